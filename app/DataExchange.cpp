// Whole numbers between edits and members.

#include "app/DataExchange.h"

#include <QLineEdit>
#include <QLocale>

#include <string>
#include <vector>

#include "app/Prompter.h"
#include "app/StringTable.h"
#include "app/ZELApp.h"

namespace {

// The framework's data-exchange messages.
constexpr int kParseInt = 61712;
constexpr int kParseIntRange = 61714;

}  // namespace

// On any failure value keeps its old content, so a caller can stop on false and leave the member
// as it was.
bool ExchangeIntInRange(QLineEdit* edit, int low, int high, int& value, QWidget* owner) {
  bool ok = false;
  // The C locale makes the reading independent of the user's regional settings.
  const int read = QLocale::c().toInt(edit->text().trimmed(), &ok);
  if (ok && read >= low && read <= high) {
    value = read;
    return true;
  }
  MessageRequest request;
  request.kind = MessageKind::Error;
  // Here ok still tells the two failures apart: with limits 1 and 10, "12" reports the range with
  // both limits inserted, "abc" only the parse error.
  request.textId = ok ? kParseIntRange : kParseInt;
  const std::vector<FormatArg> inserts = ok ? std::vector<FormatArg>{low, high} : std::vector<FormatArg>{};
  request.text = FormatString(LoadString(request.textId), inserts);
  for (const FormatArg& a : inserts) request.args.push_back(a.text);
  request.title = LoadString(57344);
  request.owner = owner;
  CZELApp::Prompter().Message(request);
  edit->setFocus();
  edit->selectAll();
  return false;
}
