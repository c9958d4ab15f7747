// The application object's program-wide services: the prompter and the
// launcher, the main window, the message boxes and status texts, the title
// and the program folder. Its making and start-up, which know every room of
// the shell, are in app/frame/ZELAppStart.cpp.

#include "app/core/ZELApp.h"

#include <QPointer>
#include <QWidget>

#include "app/core/CommandRouter.h"
#include "app/core/Launcher.h"
#include "app/core/StringTable.h"
#include "platform/ProgramFolder.h"

namespace {

CZELApp* g_app = nullptr;
QPointer<QWidget> g_mainWindow;
CZELPrompter* g_prompter = nullptr;
CZELLauncher* g_launcher = nullptr;
std::string g_title = "Zovrin Tavo 3D CX";

std::vector<std::string> AppMessageArgs(const std::optional<std::string>& arg) {
  return arg ? std::vector<std::string>{*arg} : std::vector<std::string>{};
}

// An owner-less box: titles default to the product title.
MessageAnswer OwnerlessMessage(MessageKind kind, int textId, int titleId, MessageButtons buttons,
                               const std::vector<std::string>& args, MessageAnswer defaultAnswer) {
  MessageRequest request;
  request.kind = kind;
  request.textId = textId;
  request.titleId = titleId;
  request.args = args;
  const std::vector<FormatArg> inserts(args.begin(), args.end());
  request.text = args.empty() ? LoadString(textId) : FormatString(LoadString(textId), inserts);
  request.title = LoadString(titleId == 0 ? 57344 : titleId);
  request.buttons = buttons;
  request.defaultAnswer = defaultAnswer;
  return CZELApp::Prompter().Message(request);
}

}  // namespace

void CZELApp::SetInstance(CZELApp* app) { g_app = app; }

CZELApp* CZELApp::Instance() { return g_app; }

void CZELApp::SetPrompter(CZELPrompter* prompter) { g_prompter = prompter; }

CZELPrompter& CZELApp::Prompter() { return g_prompter ? *g_prompter : DefaultPrompter(); }

void CZELApp::SetLauncher(CZELLauncher* launcher) { g_launcher = launcher; }

CZELLauncher& CZELApp::Launcher() {
  static CQtLauncher qt;
  return g_launcher ? *g_launcher : qt;
}

void CZELApp::SetMainWindow(QWidget* window) {
  g_mainWindow = window;
  if (g_app) g_app->Router().SetMainWindow(window);
}

QWidget* CZELApp::GetMainWindow() { return g_mainWindow.data(); }

CMainFrameMessages* CZELApp::GetFrameMessages() { return dynamic_cast<CMainFrameMessages*>(g_mainWindow.data()); }

void CZELApp::ShowError(int textId, int titleId, const std::optional<std::string>& arg) {
  if (CMainFrameMessages* frame = GetFrameMessages())
    frame->ShowError(textId, titleId, arg);
  else
    OwnerlessMessage(MessageKind::Error, textId, titleId, MessageButtons::Ok, AppMessageArgs(arg), MessageAnswer::Ok);
}

void CZELApp::ShowInfo(int textId, int titleId, const std::optional<std::string>& arg) {
  if (CMainFrameMessages* frame = GetFrameMessages())
    frame->ShowInfo(textId, titleId, arg);
  else
    OwnerlessMessage(MessageKind::Info, textId, titleId, MessageButtons::Ok, AppMessageArgs(arg), MessageAnswer::Ok);
}

bool AskYesNo(int textId, int titleId, const std::optional<std::string>& arg, MessageAnswer defaultAnswer) {
  if (CMainFrameMessages* frame = CZELApp::GetFrameMessages())
    return frame->AskYesNo(textId, titleId, arg, defaultAnswer);
  return OwnerlessMessage(MessageKind::Question, textId, titleId, MessageButtons::YesNo, AppMessageArgs(arg),
                          defaultAnswer) == MessageAnswer::Yes;
}

MessageAnswer AskUser(MessageKind kind, int textId, int titleId, MessageButtons buttons,
                      const std::vector<std::string>& args, MessageAnswer defaultAnswer) {
  if (CMainFrameMessages* frame = CZELApp::GetFrameMessages())
    return frame->ShowMessage(textId, titleId, kind, buttons, args, defaultAnswer);
  return OwnerlessMessage(kind, textId, titleId, buttons, args, defaultAnswer);
}

void CZELApp::SetQuietMessages(bool quiet) {
  if (CMainFrameMessages* frame = GetFrameMessages()) frame->SetQuietMessages(quiet);
}

void CZELApp::SetStatusText(int id) {
  if (CMainFrameMessages* frame = GetFrameMessages()) frame->SetStatusText(id);
}

void CZELApp::PushStatusText(int id) {
  if (CMainFrameMessages* frame = GetFrameMessages()) frame->PushStatusText(id);
}

void CZELApp::PopStatusText() {
  if (CMainFrameMessages* frame = GetFrameMessages()) frame->PopStatusText();
}

void CZELApp::SetAppTitle(const std::string& title) {
  g_title = title;
  if (QWidget* main = GetMainWindow()) {
    main->setWindowTitle(QString::fromStdString(title));
    main->update();
  }
}

std::string CZELApp::GetAppTitle() { return g_title; }

std::string GetProgramFolder() {
  const std::filesystem::path folder = tavo::platform::ProgramFolder();
  if (folder.empty()) return {};
  std::string text = folder.string();
  if (text.back() != '/') text += '/';
  return text;
}
