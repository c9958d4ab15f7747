// The main window's message boxes, status texts and closing.

#include "app/ZELAppFrame.h"

#include <QCloseEvent>
#include <QStatusBar>
#include <QString>

#include "app/DocTemplate.h"
#include "app/StringTable.h"
#include "app/ZELApp.h"

// Shows the program's message boxes and status texts from string ids and decides whether the main
// window may close. ShowError, ShowInfo and AskYesNo all go through ShowMessage, which fills a
// request, hands it to the application's prompter and applies quiet mode. Status calls are
// forwarded to the status bar and do nothing until SetMainStatusBar has installed one.
CZELAppFrame::CZELAppFrame(QWidget* parent) : QMainWindow(parent) {
  setWindowTitle(QString::fromStdString(CZELApp::GetAppTitle()));
}

MessageAnswer CZELAppFrame::ShowMessage(int textId, int titleId, MessageKind kind, MessageButtons buttons,
                                        const std::vector<std::string>& args, MessageAnswer defaultAnswer) {
  // One flag for each message kind, so the enumeration's values must stay within the three slots
  // of suppressed_. The reference lets the answer below set the same flag.
  bool& suppressed = suppressed_[static_cast<int>(kind)];
  if (quiet_ && suppressed) return defaultAnswer;
  MessageRequest request;
  request.kind = kind;
  request.textId = textId;
  request.titleId = titleId;
  request.args = args;
  std::vector<FormatArg> inserts(args.begin(), args.end());
  // Without inserts the string is shown exactly as stored and does not pass through FormatString.
  request.text = args.empty() ? LoadString(textId) : FormatString(LoadString(textId), inserts);
  request.title = LoadString(titleId);
  request.buttons = buttons;
  request.defaultAnswer = defaultAnswer;
  request.owner = this;
  const MessageAnswer answer = CZELApp::Prompter().Message(request);
  if (answer == MessageAnswer::Ignore) {
    // Outside quiet mode Ignore counts for this one box only; in both cases the caller receives
    // the default answer and never sees Ignore.
    if (quiet_) suppressed = true;
    return defaultAnswer;
  }
  return answer;
}

namespace {
// Turns the optional insert into a list of one or none, the form ShowMessage takes.
std::vector<std::string> Args(const std::optional<std::string>& arg) {
  return arg ? std::vector<std::string>{*arg} : std::vector<std::string>{};
}
}  // namespace

void CZELAppFrame::ShowError(int textId, int titleId, const std::optional<std::string>& arg) {
  ShowMessage(textId, titleId == 0 ? 35000 : titleId, MessageKind::Error, MessageButtons::Ok, Args(arg));
}

void CZELAppFrame::ShowInfo(int textId, int titleId, const std::optional<std::string>& arg) {
  ShowMessage(textId, titleId, MessageKind::Info, MessageButtons::Ok, Args(arg));
}

bool CZELAppFrame::AskYesNo(int textId, int titleId, const std::optional<std::string>& arg,
                            MessageAnswer defaultAnswer) {
  // A suppressed question answers with defaultAnswer, so with the default Yes this returns true
  // without showing a box.
  return ShowMessage(textId, titleId, MessageKind::Question, MessageButtons::YesNo, Args(arg), defaultAnswer) ==
         MessageAnswer::Yes;
}

void CZELAppFrame::SetQuietMessages(bool quiet) {
  quiet_ = quiet;
  // Cleared only on leaving, so calling this again with true keeps the kinds already silenced.
  if (!quiet) suppressed_[0] = suppressed_[1] = suppressed_[2] = false;
}

void CZELAppFrame::SetMainStatusBar(CMainStatusBar* bar) {
  // QMainWindow takes ownership of the bar here; statusBar_ is a QPointer and becomes null by
  // itself when the bar is deleted.
  setStatusBar(bar);
  statusBar_ = bar;
  if (bar) bar->PushText(0);
}

void CZELAppFrame::SetStatusText(int id) {
  if (statusBar_) statusBar_->SetBaseText(id);
}

void CZELAppFrame::PushStatusText(int id) {
  if (statusBar_) statusBar_->PushText(id);
}

void CZELAppFrame::PopStatusText() {
  if (statusBar_) statusBar_->PopText(0);
}

std::string CZELAppFrame::CurrentStatusText() const {
  return statusBar_ && !statusBar_->Stack().empty() ? statusBar_->Stack().back() : std::string();
}

std::intptr_t CZELAppFrame::OnRegisteredMessage(RegisteredMessage message, std::uintptr_t wparam, std::intptr_t) {
  // Other registered messages are answered with 0, the same value a receiver gives that takes
  // none.
  if (message != RegisteredMessage::WizardClosed) return 0;
  OnWizardClosed(wparam);
  return 1;
}

void CZELAppFrame::OnWizardClosed(std::uintptr_t) {}

void CZELAppFrame::closeEvent(QCloseEvent* event) {
  // Not while an operation pumps the event loop: the program closes once it
  // has returned.
  CCommandRouter* router = CCommandRouter::Current();
  if (router && router->PumpDepth() > 0) {
    event->ignore();
    // Recorded by the router while the pump depth is above zero, and carried out once the
    // operation has returned.
    router->RequestQuit();
    return;
  }
  CZELApp* app = CZELApp::Instance();
  // The documents can refuse the closing; ignoring the event then keeps the window open.
  if (app && !app->DocTemplate().CanClose()) {
    event->ignore();
    return;
  }
  event->accept();
}
