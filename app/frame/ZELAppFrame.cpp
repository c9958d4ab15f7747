// The main window: its creation, menus, commands, message boxes, status
// texts, drops and closing.

#include "app/frame/ZELAppFrame.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMenuBar>
#include <QMimeData>
#include <QStatusBar>
#include <QString>
#include <QToolBar>
#include <QUrl>

#include <algorithm>
#include <cctype>

#include "app/core/ImageDrag.h"
#include "app/core/Launcher.h"
#include "app/core/StoredSettings.h"
#include "app/core/StringTable.h"
#include "app/core/ZELApp.h"
#include "app/dialogs/GuideWindow.h"
#include "app/document/DocTemplate.h"
#include "app/document/ZELDoc.h"
#include "app/frame/ContextHelp.h"
#include "app/frame/FrameSlots.h"
#include "app/frame/MainMenu.h"
#include "app/frame/Splash.h"
#include "app/frame/Workspace.h"
#include "core/Trace.h"

namespace {

// The menu bar's places that the pages fill.
constexpr int kEditPlace = 1;
// Both places count from zero in the menu bar, so they depend on the order of the popups in menu
// 101.
constexpr int kToolsPlace = 5;

// A project by its name: longer than three characters and ending in ".zel",
// whatever the case.
bool IsProjectFile(const std::filesystem::path& path) {
  const std::string name = path.string();
  // Also guards the substr below: for a shorter name, size() - 4 would wrap round to a huge
  // position and throw.
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  // The unsigned char matters: tolower is undefined for the negative values that bytes of
  // non-ASCII names can have as plain char.
  std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
  return tail == ".zel";
}

}  // namespace

CZELAppFrame::CZELAppFrame(CZELDoc* document, CCommandRouter* router, QWidget* parent)
    : CZELProjectFrame(document, router, parent) {
  setWindowTitle(QString::fromStdString(CZELApp::GetAppTitle()));
}

CZELAppFrame::~CZELAppFrame() = default;

// Builds the window on top of the base frame, which must succeed first. Menus, accelerators,
// context help and commands all need the current router, so creation fails without one; a status
// bar that cannot be made fails it too.
bool CZELAppFrame::Create() {
  if (!CZELProjectFrame::Create()) return false;
  CCommandRouter* router = CCommandRouter::Current();
  if (!router) return false;

  // The processing tool bar across the top; the window goes on without it
  // when it cannot be made.
  if (QWidget* processing = MakeFrameSlot(FrameSlot::ProcessingBar, {this, nullptr, GetDocument(), GetRouter()})) {
    // A widget that is not itself a tool bar is put into one, since only a tool bar can be docked
    // by addToolBar.
    auto* bar = dynamic_cast<QToolBar*>(processing);
    if (!bar) {
      bar = new QToolBar(this);
      bar->addWidget(processing);
    }
    bar->setObjectName("ProcessingBar");
    addToolBar(Qt::TopToolBarArea, bar);
    processingBar_ = bar;
  }

  // The status bar with its six panes.
  auto* status = new CMainStatusBar(this);
  if (!status->Create(this, kMainIndicators, static_cast<int>(std::size(kMainIndicators)))) {
    // The status bar has not been handed to the window yet, so it is deleted here rather than left
    // lying under the frame.
    delete status;
    return false;
  }
  SetMainStatusBar(status);

  // The main menu without a window menu, and table 100.
  BuildMenuBar(menuBar(), 101, *router);
  InstallAccelerators(this, *router);
  InstallContextHelp(this, *router);
  RegisterCommands();
  // Keeps the panes and the title in step with the program's state: both are worked out anew on
  // the router's updates, and each is written only where it differs.
  router->AddUpdateListener(
      [this] {
        UpdateIndicators();
        UpdateFrameTitle();
      },
      this);

  // A minimised window comes back when the program is activated.
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive && isMinimized()) showNormal();
  });

  // Comes last, when the window has its bars, menus and commands; a splash already showing is left
  // as it is.
  if (IsSplashEnabled() && !GetSplashWindow()) ShowRegisteredSplash(this);
  return true;
}

QToolBar* CZELAppFrame::GetProcessingBar() const { return processingBar_; }

// A document titled "House" gives "House - " followed by the application title. Without a
// document, or with an empty document title, the application title stands alone.
void CZELAppFrame::UpdateFrameTitle() {
  CZELApp* app = CZELApp::Instance();
  const CFrameworkDocument* doc = app ? app->DocTemplate().GetDocument() : nullptr;
  const std::string application = CZELApp::GetAppTitle();
  const QString title = QString::fromStdString(
      doc && !doc->GetTitle().empty() ? doc->GetTitle() + " - " + application : application);
  // This runs on router updates, so an unchanged title is not set again.
  if (windowTitle() != title) setWindowTitle(title);
}

void CZELAppFrame::RegisterCommands() {
  // Used without a test: Create has already returned if there is no current router.
  CCommandRouter* router = CCommandRouter::Current();
  for (int id : {57667, 57670, 57671}) router->On(CommandLevel::Frame, id, [this] { OnHelp(); }, {}, this);
  router->On(CommandLevel::Frame, 40015, [this] { OnQuickStartGuide(); }, {}, this);
  router->On(CommandLevel::Frame, 41250, [this] { OnDemoWizard(); }, {}, this);
  // The update handler enables the command whatever the state, unlike 41250 above, which has none.
  router->On(CommandLevel::Frame, 41255, [this] { OnResetDemoWizard(); }, [](CCmdUI& ui) { ui.Enable(); }, this);
  router->OnUpdate(
      CommandLevel::Frame, 40000,
      [](CCmdUI& ui) {
        CZELApp* app = CZELApp::Instance();
        const int open = app && app->DocTemplate().GetDocument() ? 1 : 0;
        // Text 31001 is filled with 1 when the template has a document and with 0 when it has
        // none.
        ui.SetText(FormatString(LoadString(31001), {open}));
      },
      this);
  // The project's panes are empty and disabled unless a view or the
  // document fills them first.
  for (int id : {40001, 40002, 40003, 40013, 40016})
    router->OnUpdate(
        CommandLevel::Frame, id,
        [](CCmdUI& ui) {
          ui.Enable(false);
          ui.SetText({});
        },
        this);
}

// Asks the router for the state of each pane's command and copies the text into the status bar.
// The handlers from RegisterCommands supply the fallback answers.
void CZELAppFrame::UpdateIndicators() {
  CMainStatusBar* bar = GetMainStatusBar();
  CCommandRouter* router = CCommandRouter::Current();
  if (!bar || !router) return;
  // Pane 0 is left out; the loop fills the panes after it.
  for (int index = 1; index < bar->PaneCount(); ++index) {
    const CCmdUI ui = router->Query(bar->GetItemId(index));
    // A disabled command, or one that set no text, empties its pane instead of leaving the old
    // words there.
    const std::string text = ui.enabled && ui.text ? *ui.text : std::string();
    if (bar->GetPaneText(index) != text) bar->SetPaneText(index, text);
  }
}

// Called by the workspace on a page switch. The resource's first popup goes to place 5 and its
// second to place 1; a resource with fewer than two popups leaves the menu bar as it was.
void CZELAppFrame::SetPaletteMenus(int menuResource) {
  CCommandRouter* router = CCommandRouter::Current();
  const std::vector<MenuNode>& popups = MenuResource(menuResource);
  QMenuBar* bar = menuBar();
  if (!router || popups.size() < 2) return;
  const auto replace = [&](int place, const MenuNode& popup) {
    // Read afresh for each replacement, because the one before has changed the list.
    const QList<QAction*> items = bar->actions();
    if (place >= items.size()) return;
    QAction* old = items[place];
    QMenu* menu = BuildPopupMenu(popup, *router, bar);
    // Inserting before the old entry and then removing that entry keeps the count and the places.
    // At place 5 the new menu becomes 5 and the old one, pushed to 6, goes, so place 1 is still
    // right for the next call.
    bar->insertMenu(old, menu);
    bar->removeAction(old);
    // Deleted later, not at once, so that a menu still handling an event is not destroyed under
    // it.
    if (QMenu* oldMenu = old->menu()) oldMenu->deleteLater();
  };
  replace(kToolsPlace, popups[0]);
  replace(kEditPlace, popups[1]);
  bar->update();
}

bool CZELAppFrame::OpenGuide(const std::filesystem::path& file, int failureText) {
  // With the error code given, is_regular_file does not throw; a path that cannot be examined
  // counts as no file, and the failure text is shown.
  std::error_code error;
  // The desktop's program for the file; without one, the program's own
  // window.
  const bool opened = std::filesystem::is_regular_file(file, error) &&
                      (CZELApp::Launcher().OpenWithDesktop(file) || CGuideWindow::Show(file, this) != nullptr);
  if (!opened) {
    // Text 35037 gets the file's path as its argument; another text, such as 35031 from OnHelp, is
    // shown without one.
    if (failureText == 35037)
      ShowError(failureText, 0, file.string());
    else
      ShowError(failureText);
  }
  return opened;
}

// The string table holds the file's name, which is looked for in the program's folder.
void CZELAppFrame::OnHelp() { OpenGuide(std::filesystem::path(GetProgramFolder()) / LoadString(57671), 35031); }

void CZELAppFrame::OnQuickStartGuide() {
  OpenGuide(std::filesystem::path(GetProgramFolder()) / LoadString(57673), 35037);
}

void CZELAppFrame::OnDemoWizard() {
  Trace("on demo wizard");
  // The stored setting decides here whether the dialog appears; OnResetDemoWizard shows it without
  // asking the setting.
  if (ReadShowWelcomeDialog()) ShowRegisteredWelcomeDialog(this, processingBar_);
}

void CZELAppFrame::OnResetDemoWizard() {
  Trace("on reset demo wizard");
  Trace("forcing modal");
  ShowRegisteredWelcomeDialog(this, processingBar_);
}

void CZELAppFrame::DropFiles(const std::vector<std::filesystem::path>& files) {
  CZELApp* app = CZELApp::Instance();
  CZELDoc* doc = CZELApp::GetActiveDocument();
  std::vector<CZELProjectImage*> dropped;
  for (const std::filesystem::path& file : files) {
    if (IsProjectFile(file)) {
      if (!app) continue;
      app->DocTemplate().OpenDocumentFile(file);
      doc = CZELApp::GetActiveDocument();
      // Once the active document after opening is no longer fresh, the rest of the list is not
      // looked at. While it is fresh, or there is none, the next file gets its turn.
      if (doc && !doc->IsFresh()) break;
      continue;
    }
    // Without an active document a photograph is passed over, but a project later in the list is
    // still opened.
    if (!doc) continue;
    if (doc->AddImageFile(file) && !doc->GetImageItems().empty()) dropped.push_back(doc->GetImageItems().back().get());
  }
  if (doc && !dropped.empty()) doc->CalculateCameras(dropped);
  UpdateFrameTitle();
}

// Images dragged out of this program's own image list also carry their
// files: taking those would add the photographs again.
void CZELAppFrame::dragEnterEvent(QDragEnterEvent* event) {
  if (CarriesOwnImageDrag(event->mimeData())) {
    event->ignore();
    return;
  }
  // Only a drag with URLs is accepted here; whether they are local files is sorted out in
  // dropEvent.
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void CZELAppFrame::dropEvent(QDropEvent* event) {
  if (CarriesOwnImageDrag(event->mimeData())) {
    event->ignore();
    return;
  }
  std::vector<std::filesystem::path> files;
  // URLs that are not local files, such as web addresses, are left out, so the list can come out
  // empty.
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) files.emplace_back(url.toLocalFile().toStdString());
  event->acceptProposedAction();
  if (fileTaker_)
    fileTaker_(std::move(files));
  else
    DropFiles(files);
}

// The other message methods all come through here. In quiet mode, ignoring one Error box makes
// later Error messages return their default answer unseen, while Info and Question boxes still
// appear until one of theirs is ignored.
MessageAnswer CZELAppFrame::ShowMessage(int textId, int titleId, MessageKind kind, MessageButtons buttons,
                                        const std::vector<std::string>& args, MessageAnswer defaultAnswer,
                                        const std::string& cause) {
  // A reference, so that setting it below is remembered for the next message of this kind.
  bool& suppressed = suppressed_[static_cast<int>(kind)];
  if (quiet_ && suppressed) return defaultAnswer;
  MessageRequest request;
  request.kind = kind;
  request.textId = textId;
  request.titleId = titleId;
  request.args = args;
  request.text = MessageText(textId, args, cause);
  request.cause = cause;
  request.title = LoadString(titleId);
  request.buttons = buttons;
  request.defaultAnswer = defaultAnswer;
  request.owner = this;
  // In quiet mode every box can be ignored, and with it its kind.
  request.ignorable = quiet_;
  const MessageAnswer answer = CZELApp::Prompter().Message(request);
  // Callers get their default answer in place of Ignore, so they need not handle it. The kind is
  // silenced only in quiet mode.
  if (answer == MessageAnswer::Ignore) {
    if (quiet_) suppressed = true;
    return defaultAnswer;
  }
  return answer;
}

namespace {
std::vector<std::string> MessageArgs(const std::optional<std::string>& arg) {
  // An argument that is present but empty still counts as one argument; only a missing one gives
  // an empty list.
  return arg ? std::vector<std::string>{*arg} : std::vector<std::string>{};
}
}  // namespace

void CZELAppFrame::ShowError(int textId, int titleId, const std::optional<std::string>& arg, const std::string& cause) {
  // A title id of 0 stands for title 35000, so callers with no title of their own pass 0.
  ShowMessage(textId, titleId == 0 ? 35000 : titleId, MessageKind::Error, MessageButtons::Ok, MessageArgs(arg),
              MessageAnswer::Ok, cause);
}

void CZELAppFrame::ShowInfo(int textId, int titleId, const std::optional<std::string>& arg) {
  ShowMessage(textId, titleId, MessageKind::Info, MessageButtons::Ok, MessageArgs(arg));
}

bool CZELAppFrame::AskYesNo(int textId, int titleId, const std::optional<std::string>& arg,
                            MessageAnswer defaultAnswer) {
  // Anything but Yes counts as no. When the question is suppressed or ignored, defaultAnswer
  // decides: with Yes as default the result is true without the user having agreed.
  return ShowMessage(textId, titleId, MessageKind::Question, MessageButtons::YesNo, MessageArgs(arg), defaultAnswer) ==
         MessageAnswer::Yes;
}

void CZELAppFrame::SetQuietMessages(bool quiet) {
  quiet_ = quiet;
  // Leaving quiet mode forgets which kinds were ignored, so the next quiet run shows each kind
  // again until it is ignored anew.
  if (!quiet) suppressed_[0] = suppressed_[1] = suppressed_[2] = false;
}

void CZELAppFrame::SetMainStatusBar(CMainStatusBar* bar) {
  // QMainWindow takes ownership of the bar and disposes of an earlier one, so statusBar_ has to be
  // changed along with it.
  setStatusBar(bar);
  statusBar_ = bar;
  if (bar) bar->PushText(0);
}

void CZELAppFrame::SetStatusText(int id) {
  // Without a status bar this does nothing, as do the status calls below, so callers need not
  // check.
  if (statusBar_) statusBar_->SetBaseText(id);
}

void CZELAppFrame::SetStatusWords(const std::string& text) {
  if (statusBar_) statusBar_->SetBaseWords(text);
}

void CZELAppFrame::PushStatusText(int id) {
  if (statusBar_) statusBar_->PushText(id);
}

void CZELAppFrame::PopStatusText() {
  if (statusBar_) statusBar_->PopText(0);
}

std::string CZELAppFrame::CurrentStatusText() const {
  // The newest entry on the stack is the current text; without a bar or with an empty stack the
  // result is an empty string.
  return statusBar_ && !statusBar_->Stack().empty() ? statusBar_->Stack().back() : std::string();
}

void CZELAppFrame::closeEvent(QCloseEvent* event) {
  // Not while an operation pumps the event loop: the program closes once it
  // has returned.
  CCommandRouter* router = CCommandRouter::Current();
  if (router && router->PumpDepth() > 0) {
    event->ignore();
    router->RequestQuit();
    return;
  }
  CZELApp* app = CZELApp::Instance();
  // A refusal by the document template keeps the window open. The splash window's event filter
  // sees the close before this is settled, which is why it checks afterwards whether its owner is
  // still visible.
  if (app && !app->DocTemplate().CanClose()) {
    event->ignore();
    return;
  }
  event->accept();
}

// Null when there is no main window or when it is of another class, so callers have to test the
// result.
CZELAppFrame* GetAppFrame() { return dynamic_cast<CZELAppFrame*>(CZELApp::GetMainWindow()); }
