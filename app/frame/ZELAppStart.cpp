// The application object's parts from every room of the shell: the document
// template with the project document and the main frame, the print view in
// its slot, the application's commands, the start-up's actions on the real
// windows and the splash's share of the events. And what the shell installs
// into the hooks of its lower rooms when the program starts: these parts,
// the Qt windows' prompter, the progress dialog and the printed figures.

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <filesystem>
#include <system_error>
#include <vector>

#include "app/core/CommandRouter.h"
#include "app/core/ProgressWindow.h"
#include "app/core/Startup.h"
#include "app/core/StringTable.h"
#include "app/core/ZELApp.h"
#include "app/dialogs/ProgressDialog.h"
#include "app/dialogs/QtPrompter.h"
#include "app/dialogs/SettingsDialog.h"
#include "app/document/DocTemplate.h"
#include "app/document/StepOutcome.h"
#include "app/document/ZELDoc.h"
#include "app/frame/FrameSlots.h"
#include "app/frame/ShellOpen.h"
#include "app/frame/Splash.h"
#include "app/frame/ZELAppFrame.h"
#include "app/printing/MatView.h"
#include "core/Trace.h"
#include "engine/ZELModelUndo.h"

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

class CShellAppParts : public CAppParts {
public:
  CShellAppParts(CZELApp& app, std::function<std::unique_ptr<CZELDoc>()> makeDocument)
      : app_(app),
        intake_(app),
        // The template makes the frame after the document: the frame is
        // handed the document it shows and the application's router.
        template_(std::make_unique<CZELDocTemplate>([makeDocument] { return makeDocument(); },
                                                    [this]() -> std::unique_ptr<QMainWindow> {
                                                      auto frame = std::make_unique<CZELAppFrame>(
                                                          ActiveDocument(), &app_.Router());
                                                      if (!frame->Create()) return nullptr;
                                                      // Drops wait while the program works.
                                                      frame->SetFileTaker([this](std::vector<std::filesystem::path> files) {
                                                        intake_.Take(std::move(files), false);
                                                      });
                                                      return frame;
                                                    })) {}

  CZELDocTemplate& DocTemplate() override { return *template_; }

  CZELDoc* ActiveDocument() override { return dynamic_cast<CZELDoc*>(template_->GetDocument()); }

  bool Start(const StartupRecord& record) override;

  void CloseAll() override { template_->CloseAll(); }

  bool FilterEvent(QObject* receiver, QEvent* event) override {
    return GetSplashWindow() && SplashPreTranslate(receiver, event);
  }

  ShellOpenAnswer TakeFiles(const std::vector<std::filesystem::path>& files, bool bringForward) override {
    return intake_.Take(files, bringForward);
  }
  std::vector<std::vector<std::filesystem::path>> PendingFiles() const override { return intake_.Pending(); }

private:
  CZELApp& app_;
  // Outlives the frame, which hands its drops to it.
  CFileIntake intake_;
  std::unique_ptr<CZELDocTemplate> template_;
};

bool CShellAppParts::Start(const StartupRecord& record) {
  CCommandRouter& router = app_.Router();
  // New and Open of the application.
  router.On(CommandLevel::Application, 57600, [this] { template_->NewDocument(); });
  router.On(CommandLevel::Application, 57601, [this] {
    FileRequest request;
    request.type = kFileOpenProject;
    if (const auto chosen = CZELApp::Prompter().ChooseFiles(request); chosen && !chosen->empty())
      template_->OpenDocumentFile(chosen->front());
  });
  // The recent files by their numbered names; an empty list shows its first
  // item, disabled, under the menu's own caption.
  for (int i = 0; i < 4; ++i)
    router.On(CommandLevel::Application, 57616 + i, [this, i] { template_->OpenRecentFile(i); },
              [i](CCmdUI& ui) {
                const std::vector<std::filesystem::path> files = LoadRecentFiles();
                const auto index = static_cast<std::size_t>(i);
                std::error_code error;
                const std::string text = RecentFileMenuText(files, index, std::filesystem::current_path(error));
                ui.Enable(!text.empty());
                ui.SetVisible(!text.empty() || i == 0);
                ui.SetText(text.empty() ? LoadCaption(57616) : text);
              });
  router.On(CommandLevel::Application, 57603, [this] { template_->SaveDocument(false); });
  router.On(CommandLevel::Application, 57604, [this] { template_->SaveDocument(true); });
  // Exit: the main window closes as the user would close it (the save or
  // hand-over question); a close that was refused leaves the program open
  // and ends an automatic run, cancelled, as every run ends: through the
  // document's EndRun, so that whoever started it hears.
  router.On(CommandLevel::Application, 57665, [this] {
    QWidget* main = CZELApp::GetMainWindow();
    const bool closed = main != nullptr ? main->close() : template_->CanClose();
    if (closed) {
      if (main == nullptr) QCoreApplication::quit();
      return;
    }
    if (CZELDoc* doc = CZELApp::GetActiveDocument()) doc->EndRun(CStepOutcome::Cancelled());
  });
  // Settings: always offered, editable only while the project is idle.
  router.On(CommandLevel::Frame, 40006, [] {
    if (CZELDoc* doc = CZELApp::GetActiveDocument())
      RunSettingsCommand(*doc, doc->GetEngine(), doc->GetBusyState() == kBusyIdle, CZELApp::GetMainWindow());
  });

  CAppStartup actions(app_);
  if (!RunStartup(record, actions)) {
    template_->CloseAll();
    return false;
  }
  // A main window that could not be made ends the start.
  if (!CZELApp::GetMainWindow()) {
    template_->CloseAll();
    return false;
  }
  router.SetMainWindow(CZELApp::GetMainWindow());
  return true;
}

std::unique_ptr<CAppParts> MakeAppParts(CZELApp& app, std::function<std::unique_ptr<CZELDoc>()> makeDocument) {
  if (!makeDocument) makeDocument = [] { return std::make_unique<CZELDoc>(); };
  // The project frame's print view, unless another one was registered.
  if (!IsFrameSlotRegistered(FrameSlot::MatView))
    RegisterFrameSlot(FrameSlot::MatView, [](const FrameSlotPlace& place) -> QWidget* {
      return new CMatView(place.document, place.router, place.parent);
    });
  return std::make_unique<CShellAppParts>(app, std::move(makeDocument));
}

bool InstallShellParts() {
  SetAppPartsMaker(MakeAppParts);
  SetDefaultPrompter(QtWindowsPrompter);
  SetProgressWindowOpener(OpenProgressDialog);
  SetPrintedFigureMaker(MakeMatFigure);
  return true;
}

}  // namespace

// Every program that links the shell keeps this object: tavo_shell asks the
// linker for tavo_shell_parts (app/CMakeLists.txt), so the hooks are
// installed before main runs.
extern "C" {
extern const bool tavo_shell_parts;
const bool tavo_shell_parts = InstallShellParts();
}
