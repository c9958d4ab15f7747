// Whole numbers between edits and members.

#include "app/core/DataExchange.h"

#include <QLineEdit>
#include <QLocale>
#include <QVariant>

#include <string>
#include <vector>

#include "app/core/Prompter.h"
#include "app/core/StringTable.h"
#include "app/core/ZELApp.h"

namespace {

// The edit's property that keeps the text of the value it was given.
constexpr const char* kHeldText = "tavoHeldText";

// Ends a failed exchange. The request carries both the finished text and the separate inserts. It
// returns false in every case, so a caller can return its result directly.
bool Refuse(QLineEdit* edit, int textId, const std::vector<FormatArg>& inserts, QWidget* owner) {
  MessageRequest request;
  request.kind = MessageKind::Error;
  request.textId = textId;
  request.text = FormatString(LoadString(request.textId), inserts);
  for (const FormatArg& a : inserts) request.args.push_back(a.text);
  request.title = LoadString(57344);
  request.owner = owner;
  CZELApp::Prompter().Message(request);
  edit->setFocus();
  edit->selectAll();
  return false;
}

}  // namespace

bool ExchangeIntInRange(QLineEdit* edit, int low, int high, int& value, QWidget* owner) {
  bool ok = false;
  const int read = QLocale::c().toInt(edit->text().trimmed(), &ok);
  if (ok && read >= low && read <= high) {
    value = read;
    return true;
  }
  // For a range of 1 to 10, typing 12 parses and gives the range message with inserts 1 and 10;
  // typing abc does not parse and gives the plain message, without inserts.
  const std::vector<FormatArg> inserts = ok ? std::vector<FormatArg>{low, high} : std::vector<FormatArg>{};
  return Refuse(edit, ok ? kParseIntRange : kParseInt, inserts, owner);
}

bool ExchangeFloatInRange(QLineEdit* edit, float low, float high, float& value, QWidget* owner) {
  bool ok = false;
  const float read = QLocale::c().toFloat(edit->text().trimmed(), &ok);
  // A NaN fails both comparisons, so it is refused like a number outside the range.
  if (ok && read >= low && read <= high) {
    value = read;
    return true;
  }
  auto text = [](float v) { return QString::number(static_cast<double>(v), 'g', 6).toStdString(); };
  const std::vector<FormatArg> inserts =
      ok ? std::vector<FormatArg>{text(low), text(high)} : std::vector<FormatArg>{};
  return Refuse(edit, ok ? kParseRealRange : kParseReal, inserts, owner);
}

// Typing changes the edit's text but not the property, and that difference is how ShowsHeld
// notices a change. The property is set after the text, so a slot run by setText still sees the
// previous held text.
void ShowHeld(QLineEdit* edit, const QString& text) {
  edit->setText(text);
  edit->setProperty(kHeldText, text);
}

// An edit that was never given a held text has no such property, so even an empty one does not
// count as held. The comparison is exact: an added space is a change, while retyping the same text
// is not.
bool ShowsHeld(const QLineEdit* edit) {
  const QVariant held = edit->property(kHeldText);
  return held.isValid() && edit->text() == held.toString();
}

namespace {

bool KeepsHeld(ZELSettingId id) { return ZELSetting(id).heldValue != ZELHeldValue::Refused; }

// The edit's text as the row's kind reads it: false, with the message shown,
// when it holds no number of that kind or one outside the typed range.
bool ReadSetting(QLineEdit* edit, ZELSettingId id, double& read, QWidget* owner) {
  const ZELSettingRow& row = ZELSetting(id);
  const bool whole = ZELWholeNumbered(row.kind);
  bool ok = false;
  const QString text = edit->text().trimmed();
  if (whole) {
    read = QLocale::c().toInt(text, &ok);
  } else if (row.kind == ZELSettingKind::Real) {
    // A Real is rounded to float before it is widened, so the range check sees the nearest float:
    // 0.1 arrives as about 0.1000000015.
    read = QLocale::c().toFloat(text, &ok);
  } else {
    read = QLocale::c().toDouble(text, &ok);
  }
  // Must come before the range check: a failed conversion leaves 0 in read, which may well lie
  // within the range.
  if (!ok) return Refuse(edit, whole ? kParseInt : kParseReal, {}, owner);
  if (!row.typed.Holds(read)) return RefuseOutsideRange(edit, id, owner);
  return true;
}

template <typename Value>
bool ExchangeSettingAs(QLineEdit* edit, ZELSettingId id, Value& value, QWidget* owner) {
  // Skipping the parse keeps digits the edit does not show: if a row shows two decimals, 1.2345
  // appears as 1.23 and would otherwise come back as 1.23.
  if (KeepsHeld(id) && ShowsHeld(edit)) return true;
  double read = 0;
  if (!ReadSetting(edit, id, read, owner)) return false;
  // The overload called decides the stored type, not the row's kind. An int member needs a
  // whole-numbered row, since the cast drops a fraction: 2.7 would become 2.
  value = static_cast<Value>(read);
  return true;
}

}  // namespace

bool RefuseOutsideRange(QLineEdit* edit, ZELSettingId id, QWidget* owner) {
  const ZELSettingRow& row = ZELSetting(id);
  const bool whole = ZELWholeNumbered(row.kind);
  const std::vector<FormatArg> inserts = {ZELShownSetting(row, row.typed.low), ZELShownSetting(row, row.typed.high)};
  return Refuse(edit, whole ? kParseIntRange : kParseRealRange, inserts, owner);
}

void ShowSetting(QLineEdit* edit, ZELSettingId id, double value) {
  const QString text = QString::fromStdString(ZELShownSetting(ZELSetting(id), value));
  // Without a held text, ExchangeSetting parses and checks the field even if the user never
  // touched it.
  if (KeepsHeld(id))
    ShowHeld(edit, text);
  else
    edit->setText(text);
}

bool ExchangeSetting(QLineEdit* edit, ZELSettingId id, int& value, QWidget* owner) {
  return ExchangeSettingAs(edit, id, value, owner);
}

bool ExchangeSetting(QLineEdit* edit, ZELSettingId id, float& value, QWidget* owner) {
  return ExchangeSettingAs(edit, id, value, owner);
}

bool ExchangeSetting(QLineEdit* edit, ZELSettingId id, double& value, QWidget* owner) {
  return ExchangeSettingAs(edit, id, value, owner);
}
