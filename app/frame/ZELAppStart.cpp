// The application object's making and start-up: the document template with
// the project document and the main frame, the print view in its slot, the
// start-up's actions on the real windows, the splash's share of the events
// and the idle enabling pass.

#include "app/core/ZELApp.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEvent>
#include <QLocale>
#include <QTimer>
#include <QWidget>

#include <clocale>
#include <filesystem>
#include <system_error>
#include <vector>

#include "app/core/CommandRouter.h"
#include "app/core/Startup.h"
#include "app/core/StringTable.h"
#include "app/core/ToolkitGL.h"
#include "app/dialogs/SettingsDialog.h"
#include "app/document/DocTemplate.h"
#include "app/document/ZELDoc.h"
#include "app/frame/FrameSlots.h"
#include "app/frame/Splash.h"
#include "app/frame/ZELAppFrame.h"
#include "app/printing/MatView.h"
#include "core/Trace.h"
#include "engine/ZELModelUndo.h"
#include "platform/CVGSettings.h"

namespace {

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
    PrepareToolkitOpenGL();
    ownedApplication_ = std::make_unique<QApplication>(argc, argv);
    // Numbers in files never follow the user's locale.
    std::setlocale(LC_NUMERIC, "C");
  }
  ShareThreadsWithEngineGL();
  QApplication::setOrganizationName("Brelmont, Inc.");
  QApplication::setApplicationName(QString::fromStdString(LoadString(57344)));
  arguments_ = QtLeftArguments();
  SetInstance(this);
  router_ = std::make_unique<CCommandRouter>();
  if (!makeDocument) makeDocument = [] { return std::make_unique<CZELDoc>(); };
  // The project frame's print view, unless another one was registered.
  if (!IsFrameSlotRegistered(FrameSlot::MatView))
    RegisterFrameSlot(FrameSlot::MatView, [](QWidget* parent, QWidget*) -> QWidget* { return new CMatView(parent); });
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
  if (Instance() == this) SetInstance(nullptr);
  ownedApplication_.reset();
}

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
  void HideSplash() override {
    ::SetSplashCommand(0);
    ::HideSplash();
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
  StartupRecord record;
  record.file = line.file;
  record.showWelcome = GetProfileString("Usage", "ShowWelcomeDialog", "true");
  record.leftoverUndoFiles = !line.file && HasLeftoverUndoFiles();
  return InitInstance(record);
}

bool CZELApp::InitInstance(const StartupRecord& record) {
  // New and Open of the application.
  router_->On(CommandLevel::Application, 57600, [this] { template_->NewDocument(); });
  router_->On(CommandLevel::Application, 57601, [this] {
    FileRequest request;
    request.type = kFileOpenProject;
    if (const auto chosen = Prompter().ChooseFiles(request); chosen && !chosen->empty())
      template_->OpenDocumentFile(chosen->front());
  });
  // The recent files by their numbered names; an empty list shows its first
  // item, disabled, under the menu's own caption.
  for (int i = 0; i < 4; ++i)
    router_->On(CommandLevel::Application, 57616 + i, [this, i] { template_->OpenRecentFile(i); },
                [i](CCmdUI& ui) {
                  const std::vector<std::filesystem::path> files = LoadRecentFiles();
                  const auto index = static_cast<std::size_t>(i);
                  std::error_code error;
                  const std::string text = RecentFileMenuText(files, index, std::filesystem::current_path(error));
                  ui.Enable(!text.empty());
                  ui.SetVisible(!text.empty() || i == 0);
                  ui.SetText(text.empty() ? LoadCaption(57616) : text);
                });
  router_->On(CommandLevel::Application, 57603, [this] { template_->SaveDocument(false); });
  router_->On(CommandLevel::Application, 57604, [this] { template_->SaveDocument(true); });
  // Exit: the main window closes as the user would close it (the save or
  // hand-over question); a close that was refused leaves the program open
  // and ends an automatic run.
  router_->On(CommandLevel::Application, 57665, [this] {
    QWidget* main = GetMainWindow();
    const bool closed = main != nullptr ? main->close() : template_->CanClose();
    if (closed) {
      if (main == nullptr) QCoreApplication::quit();
      return;
    }
    if (CZELDoc* doc = GetActiveDocument()) doc->ClearCommandQueue();
  });
  // Settings: always offered, editable only while the project is idle.
  router_->On(CommandLevel::Frame, 40006, [] {
    if (CZELDoc* doc = GetActiveDocument())
      RunSettingsCommand(*doc, doc->GetEngine(), doc->GetBusyState() == kBusyIdle, GetMainWindow());
  });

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

CZELDoc* CZELApp::GetActiveDocument() {
  CZELApp* app = Instance();
  return app ? dynamic_cast<CZELDoc*>(app->DocTemplate().GetDocument()) : nullptr;
}

CZELAppFrame* CZELApp::GetAppFrame() { return dynamic_cast<CZELAppFrame*>(GetMainWindow()); }
