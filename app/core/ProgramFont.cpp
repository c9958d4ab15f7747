// The built-in font.

#include "app/core/ProgramFont.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QStringList>

namespace {

// The family of the built-in font, loaded on first use; empty when it
// could not be loaded.
QString ProgramFamily() {
  static const QString family = [] {
    const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/DejaVuSans.ttf"));
    const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
    return families.isEmpty() ? QString() : families.front();
  }();
  return family;
}

}  // namespace

QFont ProgramFont(int pixelSize) {
  const QString family = ProgramFamily();
  QFont font = family.isEmpty() ? QGuiApplication::font() : QFont(family);
  font.setPixelSize(pixelSize);
  return font;
}
