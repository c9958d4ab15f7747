// The application object: its making with the QApplication, the command
// router and the parts of the higher rooms, its start-up, the splash's share
// of the events and the idle enabling pass; and its program-wide services:
// the prompter and the launcher, the main window, the message boxes and
// status texts, the title and the program folder.

#include "app/core/ZELApp.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <clocale>
#include <exception>
#include <functional>
#include <new>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "app/core/CommandRouter.h"
#include "app/core/Launcher.h"
#include "app/core/ProgressWindow.h"
#include "app/core/StringTable.h"
#include "app/core/ToolkitGL.h"
#include "core/CVGFailureCause.h"
#include "core/Trace.h"
#include "engine/ZELModelUndo.h"
#include "platform/CVGSettings.h"
#include "platform/ProgramFolder.h"

namespace {

CZELApp* g_app = nullptr;
QPointer<QWidget> g_mainWindow;
CZELPrompter* g_prompter = nullptr;
CZELLauncher* g_launcher = nullptr;
std::string g_title = "Zovrin Tavo 3D CX";
std::function<void(const std::string&)> g_eventFailureHandler;
bool g_eventFailureShowing = false;

// What the higher rooms install when the program starts: plain pointers,
// set before any dynamic initialisation could read them.
AppPartsMaker g_makeParts = nullptr;
CZELPrompter& (*g_defaultPrompter)() = nullptr;
std::unique_ptr<CProgressWindow> (*g_openProgressWindow)(int, int) = nullptr;

// The arguments after the program name that the toolkit left. Names of
// files stay the bytes the system gave: a name that is not valid in the
// locale's encoding would not survive a round trip through text.
std::vector<std::string> QtLeftArguments(int argc, char** argv, bool ownArguments) {
  std::vector<std::string> arguments;
  if (ownArguments) {
    // The toolkit has taken its own options out of argv.
    for (int i = 1; i < argc && argv[i] != nullptr; ++i) arguments.emplace_back(argv[i]);
    return arguments;
  }
  const QStringList list = QCoreApplication::arguments();
  for (qsizetype i = 1; i < list.size(); ++i) arguments.push_back(QFile::encodeName(list[i]).toStdString());
  return arguments;
}

std::vector<std::string> AppMessageArgs(const std::optional<std::string>& arg) {
  return arg ? std::vector<std::string>{*arg} : std::vector<std::string>{};
}

// An owner-less box: titles default to the product title.
MessageAnswer OwnerlessMessage(MessageKind kind, int textId, int titleId, MessageButtons buttons,
                               const std::vector<std::string>& args, MessageAnswer defaultAnswer,
                               const std::string& cause = {}) {
  MessageRequest request;
  request.kind = kind;
  request.textId = textId;
  request.titleId = titleId;
  request.args = args;
  request.text = MessageText(textId, args, cause);
  request.cause = cause;
  request.title = LoadString(titleId == 0 ? 57344 : titleId);
  request.buttons = buttons;
  request.defaultAnswer = defaultAnswer;
  return CZELApp::Prompter().Message(request);
}

}  // namespace

void SetAppPartsMaker(AppPartsMaker maker) { g_makeParts = maker; }

void SetDefaultPrompter(CZELPrompter& (*prompter)()) { g_defaultPrompter = prompter; }

CZELPrompter& DefaultPrompter() {
  if (!g_defaultPrompter) throw std::logic_error("no default prompter is installed");
  return g_defaultPrompter();
}

void SetProgressWindowOpener(std::unique_ptr<CProgressWindow> (*opener)(int messageId, int questionId)) {
  g_openProgressWindow = opener;
}

std::unique_ptr<CProgressWindow> OpenProgressWindow(int messageId, int questionId) {
  if (!g_openProgressWindow) throw std::logic_error("no progress window is installed");
  return g_openProgressWindow(messageId, questionId);
}

// Offers events to the parts (the splash) and marks the enabling pass as due
// after input.
class CZELApp::Filter : public QObject {
public:
  explicit Filter(CZELApp& app) : app_(app) {}
  bool eventFilter(QObject* receiver, QEvent* event) override {
    switch (event->type()) {
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::FocusIn:
      case QEvent::WindowActivate:
        app_.idleDirty_ = true;
        break;
      default:
        break;
    }
    return app_.PreTranslateMessage(receiver, event);
  }

private:
  CZELApp& app_;
};

// The application: an exception that an event's handler lets through stops
// here, where the toolkit hands the event over, instead of unwinding the
// toolkit's own frames (which ends the program).
class CZELApp::Application : public QApplication {
public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
      EventFailed(CVGRunFailureCause(e));
    } catch (...) {
      EventFailed("an unknown error");
    }
    return false;
  }
};

CZELApp::CZELApp(int& argc, char** argv, std::function<std::unique_ptr<CZELDoc>()> makeDocument) {
  if (!g_makeParts) throw std::logic_error("the shell's parts are not installed");
  const bool ownArguments = !QApplication::instance();
  if (ownArguments) {
    PrepareToolkitOpenGL();
    ownedApplication_ = std::make_unique<Application>(argc, argv);
    // Numbers in files never follow the user's locale.
    std::setlocale(LC_NUMERIC, "C");
  }
  ShareThreadsWithEngineGL();
  QApplication::setOrganizationName("Brelmont, Inc.");
  QApplication::setApplicationName(QString::fromStdString(LoadString(57344)));
  arguments_ = QtLeftArguments(argc, argv, ownArguments);
  SetInstance(this);
  router_ = std::make_unique<CCommandRouter>();
  parts_ = g_makeParts(*this, std::move(makeDocument));
  filter_ = std::make_unique<Filter>(*this);
  QCoreApplication::instance()->installEventFilter(filter_.get());
  if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance()) {
    QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, filter_.get(), [this] {
      if (!idleDirty_ || idleScheduled_) return;
      idleScheduled_ = true;
      QTimer::singleShot(0, filter_.get(), [this] {
        idleScheduled_ = false;
        idleDirty_ = false;
        OnIdle();
      });
    });
  }
}

CZELApp::~CZELApp() {
  if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(filter_.get());
  parts_.reset();
  router_.reset();
  filter_.reset();
  if (Instance() == this) SetInstance(nullptr);
  ownedApplication_.reset();
}

bool CZELApp::InitInstance() {
  const CommandLine line = ParseCommandLine(arguments_);
  if (!line.error.empty() || line.help) return false;
  StartupRecord record;
  record.file = line.file;
  record.showWelcome = GetProfileString("Usage", "ShowWelcomeDialog", "true");
  record.leftoverUndoFiles = !line.file && HasLeftoverUndoFiles();
  return InitInstance(record);
}

bool CZELApp::InitInstance(const StartupRecord& record) {
  // Runs without a user that were killed left their own history behind, for
  // no one: it goes.
  RemoveUnheldRunUndoFolders();
  return parts_->Start(record);
}

int CZELApp::Run() {
  QApplication::exec();
  return ExitInstance();
}

int CZELApp::ExitInstance() {
  // The project (and with it the model history's files) goes first.
  parts_->CloseAll();
  RemoveUndoFolderWhenEmpty();
  return 0;
}

bool CZELApp::PreTranslateMessage(QObject* receiver, QEvent* event) { return parts_->FilterEvent(receiver, event); }

void CZELApp::OnIdle() { router_->UpdateAll(); }

CZELDoc* CZELApp::GetActiveDocument() {
  CZELApp* app = Instance();
  return app && app->parts_ ? app->parts_->ActiveDocument() : nullptr;
}

void CZELApp::SetInstance(CZELApp* app) { g_app = app; }

void CZELApp::SetEventFailureHandler(std::function<void(const std::string& cause)> handler) {
  g_eventFailureHandler = std::move(handler);
}

void CZELApp::EventFailed(const std::string& cause) {
  try {
    Trace("an event's handler failed: %s", cause.c_str());
    if (g_eventFailureHandler) {
      g_eventFailureHandler(cause);
      return;
    }
    // The user hears of it from the event loop, once for the failures of
    // one turn, and the program goes on: the project can still be saved.
    if (g_eventFailureShowing) return;
    g_eventFailureShowing = true;
    QTimer::singleShot(0, [cause] {
      ShowError(35062, 0, std::nullopt, cause);
      g_eventFailureShowing = false;
    });
  } catch (...) {
    // Nothing more can be done for it here; the event stays unhandled.
  }
}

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

void CZELApp::ShowError(int textId, int titleId, const std::optional<std::string>& arg, const std::string& cause) {
  if (CMainFrameMessages* frame = GetFrameMessages())
    frame->ShowError(textId, titleId, arg, cause);
  else
    OwnerlessMessage(MessageKind::Error, textId, titleId, MessageButtons::Ok, AppMessageArgs(arg), MessageAnswer::Ok,
                     cause);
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
                      const std::vector<std::string>& args, MessageAnswer defaultAnswer, const std::string& cause) {
  if (CMainFrameMessages* frame = CZELApp::GetFrameMessages())
    return frame->ShowMessage(textId, titleId, kind, buttons, args, defaultAnswer, cause);
  return OwnerlessMessage(kind, textId, titleId, buttons, args, defaultAnswer, cause);
}

std::string MessageText(int textId, const std::vector<std::string>& args, const std::string& cause) {
  const std::vector<FormatArg> inserts(args.begin(), args.end());
  const std::string text = args.empty() ? LoadString(textId) : FormatString(LoadString(textId), inserts);
  return cause.empty() ? text : text + "\n" + cause;
}

void CZELApp::SetQuietMessages(bool quiet) {
  if (CMainFrameMessages* frame = GetFrameMessages()) frame->SetQuietMessages(quiet);
}

void CZELApp::SetStatusText(int id) {
  if (CMainFrameMessages* frame = GetFrameMessages()) frame->SetStatusText(id);
}

void CZELApp::SetStatusWords(const std::string& text) {
  if (CMainFrameMessages* frame = GetFrameMessages()) frame->SetStatusWords(text);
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
