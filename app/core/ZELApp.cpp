// The application object: start-up, message boxes and the program folder.

#include "app/core/ZELApp.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEvent>
#include <QLocale>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <clocale>

#include "app/core/CommandRouter.h"
#include "app/document/DocTemplate.h"
#include "app/frame/FrameSlots.h"
#include "app/core/Launcher.h"
#include "app/printing/MatView.h"
#include "app/frame/Splash.h"
#include "app/core/Startup.h"
#include "app/core/StringTable.h"
#include "app/frame/ZELAppFrame.h"
#include "app/document/ZELDoc.h"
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

std::vector<std::string> Args(const std::optional<std::string>& arg) {
  return arg ? std::vector<std::string>{*arg} : std::vector<std::string>{};
}

// An owner-less box: titles default to the product title.
MessageAnswer OwnerlessMessage(MessageKind kind, int textId, int titleId, MessageButtons buttons,
                               const std::optional<std::string>& arg, MessageAnswer defaultAnswer) {
  MessageRequest request;
  request.kind = kind;
  request.textId = textId;
  request.titleId = titleId;
  request.args = Args(arg);
  request.text = arg ? FormatString(LoadString(textId), {*arg}) : LoadString(textId);
  request.title = LoadString(titleId == 0 ? 57344 : titleId);
  request.buttons = buttons;
  request.defaultAnswer = defaultAnswer;
  return CZELApp::Prompter().Message(request);
}

std::vector<std::string> QtLeftArguments() {
  std::vector<std::string> arguments;
  const QStringList list = QCoreApplication::arguments();
  for (qsizetype i = 1; i < list.size(); ++i) arguments.push_back(list[i].toStdString());
  return arguments;
}

}  // namespace

// Offers events to the splash and marks the enabling pass as due after input.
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

CZELApp::CZELApp(int& argc, char** argv, std::function<std::unique_ptr<CZELDoc>()> makeDocument) {
  if (!QApplication::instance()) {
    ownedApplication_ = std::make_unique<QApplication>(argc, argv);
    // Numbers in files never follow the user's locale.
    std::setlocale(LC_NUMERIC, "C");
  }
  QApplication::setOrganizationName("Brelmont, Inc.");
  QApplication::setApplicationName(QString::fromStdString(LoadString(57344)));
  arguments_ = QtLeftArguments();
  g_app = this;
  router_ = std::make_unique<CCommandRouter>();
  if (!makeDocument) makeDocument = [] { return std::make_unique<CZELDoc>(); };
  // The project frame's print view, unless another one was registered.
  if (!IsFrameSlotRegistered(FrameSlot::MatView)) CMatView::Register();
  template_ = std::make_unique<CZELDocTemplate>([makeDocument] { return makeDocument(); },
                                                []() -> std::unique_ptr<QMainWindow> {
                                                  auto frame = std::make_unique<CZELAppFrame>();
                                                  if (!frame->Create()) return nullptr;
                                                  return frame;
                                                });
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
  template_.reset();
  router_.reset();
  filter_.reset();
  if (g_app == this) g_app = nullptr;
  ownedApplication_.reset();
}

CZELApp* CZELApp::Instance() { return g_app; }

namespace {

// The start-up's actions on the real windows.
class CAppStartup : public CStartupActions {
public:
  explicit CAppStartup(CZELApp& app) : app_(app) {}
  void Trace(const std::string& line) override { ::Trace("%s", line.c_str()); }
  void EnableSplash(bool enable) override { ::EnableSplash(enable); }
  void SetSplashCommand(int id) override { ::SetSplashCommand(id); }
  bool NewProject() override { return app_.DocTemplate().NewDocument() != nullptr; }
  bool OpenProject(const std::filesystem::path& path) override {
    return app_.DocTemplate().OpenDocumentFile(path) != nullptr;
  }
  void ShowMainWindow() override {
    CZELApp::SetAppTitle(LoadString(111));
    QMainWindow* frame = app_.DocTemplate().GetFrame();
    if (!frame) return;
    frame->setAcceptDrops(true);
    frame->raise();
    ::Trace("showing window");
    frame->showMaximized();
    app_.Router().UpdateAll();
  }
  void SetHandOverPath(const std::filesystem::path& path) override {
    if (CZELDoc* doc = CZELApp::GetActiveDocument()) doc->SetHandOverPath(path);
  }
  bool AskYesNo(int textId, int titleId) override { return ::AskYesNo(textId, titleId); }
  void Post(int id) override { app_.Router().Post(id, CZELApp::GetMainWindow()); }
  void Send(int id) override { app_.Router().Send(id); }
  void DeleteLeftoverUndoFiles() override { ::DeleteLeftoverUndoFiles(); }

private:
  CZELApp& app_;
};

}  // namespace

bool CZELApp::InitInstance() {
  const CommandLine line = ParseCommandLine(arguments_);
  if (!line.error.empty() || line.help) return false;
  // New and Open of the application.
  router_->On(CommandLevel::Application, 57600, [this] { template_->NewDocument(); });
  router_->On(CommandLevel::Application, 57601, [this] {
    FileRequest request;
    request.type = kFileOpenProject;
    if (const auto chosen = Prompter().ChooseFiles(request); chosen && !chosen->empty())
      template_->OpenDocumentFile(chosen->front());
  });
  for (int i = 0; i < 4; ++i)
    router_->On(CommandLevel::Application, 57616 + i, [this, i] { template_->OpenRecentFile(i); },
                [i](CCmdUI& ui) { ui.Enable(static_cast<std::size_t>(i) < LoadRecentFiles().size()); });
  router_->On(CommandLevel::Application, 57603, [this] { template_->SaveDocument(false); });
  router_->On(CommandLevel::Application, 57604, [this] { template_->SaveDocument(true); });

  StartupRecord record;
  record.file = line.file;
  record.showWelcome = GetProfileString("Usage", "ShowWelcomeDialog", "true");
  record.leftoverUndoFiles = !line.file && HasLeftoverUndoFiles();
  CAppStartup actions(*this);
  if (!RunStartup(record, actions)) {
    template_->CloseAll();
    return false;
  }
  // A main window that could not be made ends the start.
  if (!GetMainWindow()) {
    template_->CloseAll();
    return false;
  }
  router_->SetMainWindow(GetMainWindow());
  return true;
}

int CZELApp::Run() {
  QApplication::exec();
  return ExitInstance();
}

int CZELApp::ExitInstance() {
  template_->CloseAll();
  return 0;
}

bool CZELApp::PreTranslateMessage(QObject* receiver, QEvent* event) {
  return GetSplashWindow() && SplashPreTranslate(receiver, event);
}

void CZELApp::OnIdle() { router_->UpdateAll(); }

void CZELApp::SetPrompter(CZELPrompter* prompter) { g_prompter = prompter; }

CZELPrompter& CZELApp::Prompter() {
  static CQtPrompter qt;
  return g_prompter ? *g_prompter : qt;
}

void CZELApp::SetLauncher(CZELLauncher* launcher) { g_launcher = launcher; }

CZELLauncher& CZELApp::Launcher() {
  static CQtLauncher qt;
  return g_launcher ? *g_launcher : qt;
}

void CZELApp::SetMainWindow(QWidget* window) {
  g_mainWindow = window;
  if (g_app) g_app->router_->SetMainWindow(window);
}

QWidget* CZELApp::GetMainWindow() { return g_mainWindow.data(); }

CZELDoc* CZELApp::GetActiveDocument() {
  return g_app ? dynamic_cast<CZELDoc*>(g_app->DocTemplate().GetDocument()) : nullptr;
}

CZELAppFrame* CZELApp::GetAppFrame() { return dynamic_cast<CZELAppFrame*>(g_mainWindow.data()); }

void CZELApp::ShowError(int textId, int titleId, const std::optional<std::string>& arg) {
  if (CZELAppFrame* frame = GetAppFrame())
    frame->ShowError(textId, titleId, arg);
  else
    OwnerlessMessage(MessageKind::Error, textId, titleId, MessageButtons::Ok, arg, MessageAnswer::Ok);
}

void CZELApp::ShowInfo(int textId, int titleId, const std::optional<std::string>& arg) {
  if (CZELAppFrame* frame = GetAppFrame())
    frame->ShowInfo(textId, titleId, arg);
  else
    OwnerlessMessage(MessageKind::Info, textId, titleId, MessageButtons::Ok, arg, MessageAnswer::Ok);
}

bool AskYesNo(int textId, int titleId, const std::optional<std::string>& arg, MessageAnswer defaultAnswer) {
  if (CZELAppFrame* frame = CZELApp::GetAppFrame()) return frame->AskYesNo(textId, titleId, arg, defaultAnswer);
  return OwnerlessMessage(MessageKind::Question, textId, titleId, MessageButtons::YesNo, arg, defaultAnswer) ==
         MessageAnswer::Yes;
}

void CZELApp::SetQuietMessages(bool quiet) {
  if (CZELAppFrame* frame = GetAppFrame()) frame->SetQuietMessages(quiet);
}

void CZELApp::SetStatusText(int id) {
  if (CZELAppFrame* frame = GetAppFrame()) frame->SetStatusText(id);
}

void CZELApp::PushStatusText(int id) {
  if (CZELAppFrame* frame = GetAppFrame()) frame->PushStatusText(id);
}

void CZELApp::PopStatusText() {
  if (CZELAppFrame* frame = GetAppFrame()) frame->PopStatusText();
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
