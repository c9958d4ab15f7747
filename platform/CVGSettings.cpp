#include "platform/CVGSettings.h"

#include <QSettings>
#include <QString>
#include <QVariant>

namespace {

QString Text(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

QString Key(std::string_view section, std::string_view key) { return Text(section) + '/' + Text(key); }

QSettings Store() { return QSettings(QStringLiteral("Brelmont, Inc."), QStringLiteral("Zovrin Tavo 3D CX")); }

}  // namespace

std::string GetProfileString(std::string_view section, std::string_view key,
                             std::string_view defaultValue) {
  const QVariant value = Store().value(Key(section, key));
  if (!value.isValid()) return std::string(defaultValue);
  return value.toString().toStdString();
}

void WriteProfileString(std::string_view section, std::string_view key, std::string_view value) {
  Store().setValue(Key(section, key), Text(value));
}

int GetProfileInt(std::string_view section, std::string_view key, int defaultValue) {
  const QVariant value = Store().value(Key(section, key));
  bool ok = false;
  const int n = value.toInt(&ok);
  return value.isValid() && ok ? n : defaultValue;
}

void WriteProfileInt(std::string_view section, std::string_view key, int value) {
  Store().setValue(Key(section, key), value);
}

std::string GetProjectFilePassword(std::string_view defaultValue) {
  return GetProfileString("Settings", "ProjectFilePassword", defaultValue);
}
