// The main window on a display: pages, palette bars, menus, accelerators,
// layout, drops, help and quiet mode, with stand-in views in the slots.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabBar>
#include <QTest>
#include <QToolBar>
#include <QUrl>
#include <QDropEvent>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/core/CommandRouter.h"
#include "app/core/StoredSettings.h"
#include "app/core/StringTable.h"
#include "app/core/ZELApp.h"
#include "app/document/DocTemplate.h"
#include "app/document/ViewHints.h"
#include "app/document/ZELDoc.h"
#include "app/frame/FrameSlots.h"
#include "app/frame/MainMenu.h"
#include "app/frame/MainStatusBar.h"
#include "app/frame/Workspace.h"
#include "app/frame/ZELAppFrame.h"
#include "engine/ZEL.h"
#include "tests/support/DocumentTestSupport.h"
#include "tests/support/ScriptedPrompter.h"
#include "tests/support/ShellTestSupport.h"

namespace fs = std::filesystem;

namespace {

// TMPDIR must be set before the suite runs; there is no fallback folder.
fs::path Scratch() { return fs::path(std::getenv("TMPDIR")); }

// A working view that records what happens to it.
class StandInView : public QWidget, public CWorkspacePage {
public:
  explicit StandInView(QWidget* parent) : QWidget(parent) {}
  // Writes to the same list as the show and hide events, so a test can check the order in which a
  // view is shown and activated.
  void OnActivateView(bool activate) override { events.push_back(activate ? "activate" : "deactivate"); }
  std::vector<std::string> events;

protected:
  void showEvent(QShowEvent*) override { events.push_back("show"); }
  void hideEvent(QHideEvent*) override { events.push_back("hide"); }
};

// The document of the program with its wizard and camera hooks recorded;
// it makes new projects without asking for photographs.
class RecordingDoc : public shell_test::NewProjectDoc {
public:
  // Records the request and reports success without calculating anything, so a test can count the
  // calls and see which items each one was given.
  bool CalculateCameras(const std::vector<CZELProjectImage*>& items) override {
    calculations.push_back(items);
    return true;
  }
  // Answers from a plain flag, which lets a test hold the project occupied by a wizard and free it
  // again at will.
  bool HasCurrentWizard() const override { return wizard; }
  void OnWizardClosed(std::uintptr_t w) override { closed.push_back(w); }
  std::vector<std::vector<CZELProjectImage*>> calculations;
  std::vector<std::uintptr_t> closed;
  bool wizard = false;
};

char g_name[] = "tavo3d";

class MainFrame : public ::testing::Test {
protected:
  void SetUp() override {
    const FrameSlot viewSlots[3] = {FrameSlot::MaskView, FrameSlot::ModelView, FrameSlot::MarkerView};
    for (int i = 0; i < 3; ++i)
      RegisterFrameSlot(viewSlots[i], [this, i](const FrameSlotPlace& place) {
        // The view is handed to its Qt parent; the fixture keeps a plain pointer only for looking
        // at it, so it must not be used once the frame is gone.
        views[i] = new StandInView(place.parent);
        return views[i];
      });
    // The factory makes every document of this application a RecordingDoc, which the cast further
    // down relies on.
    app = std::make_unique<CZELApp>(argc, argv, [] { return std::make_unique<RecordingDoc>(); });
    ASSERT_NE(app->DocTemplate().NewDocument(), nullptr);
    frame = dynamic_cast<CZELAppFrame*>(app->DocTemplate().GetFrame());
    ASSERT_NE(frame, nullptr);
    workspace = frame->GetWorkspace();
    ASSERT_NE(workspace, nullptr);
    doc = dynamic_cast<RecordingDoc*>(app->DocTemplate().GetDocument());
    ASSERT_NE(doc, nullptr);
  }
  void TearDown() override {
    // Documents go first, while the application still exists, and then the application itself. The
    // slots are emptied last; their functions hold a pointer to this fixture, which does not live
    // on into the next test.
    app->DocTemplate().CloseAll();
    app.reset();
    for (FrameSlot slot : {FrameSlot::MaskView, FrameSlot::ModelView, FrameSlot::MarkerView})
      RegisterFrameSlot(slot, {});
  }
  // Shortcuts need an active window, so tests that press keys call this first. Settling at the end
  // also lets queued work run, such as the page command of the new project.
  void ShowActive() {
    frame->showMaximized();
    // Without a window manager on the test display, nobody sizes the
    // maximised window: do it as one would.
    frame->setGeometry(frame->screen()->availableGeometry());
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
    shell_test::Settle();
  }
  CCommandRouter& Router() { return app->Router(); }
  // The place must exist: value() gives null beyond the last menu, and the result is dereferenced
  // at once.
  QString MenuText(int place) const { return frame->menuBar()->actions().value(place)->text(); }

  int argc = 1;
  char* argv[2] = {g_name, nullptr};
  std::unique_ptr<CZELApp> app;
  CZELAppFrame* frame = nullptr;
  CWorkspace* workspace = nullptr;
  RecordingDoc* doc = nullptr;
  StandInView* views[3] = {nullptr, nullptr, nullptr};
};

TEST_F(MainFrame, StartsOnNoPageWithTheMaskViewAndNoPaletteBarUntilTheProjectChoosesOne) {
  // Before the event loop runs the new project's page command.
  EXPECT_EQ(frame->GetWorkspacePage(), 0);
  // Page 0 means that no page has been chosen, yet the mask view already fills the workspace.
  EXPECT_EQ(workspace->GetCurrentView(), views[0]);
  // isHidden and not isVisible, because a child of a window that has not been shown is never
  // visible. isHidden tells whether the view itself is hidden.
  EXPECT_FALSE(views[0]->isHidden());
  EXPECT_TRUE(views[1]->isHidden());
  EXPECT_TRUE(views[2]->isHidden());
  for (int page : CWorkspace::kPages) EXPECT_TRUE(workspace->PaletteBarOfPage(page)->isHidden());
  EXPECT_FALSE(Router().IsEnabled(40030));
  // The main menu has no window menu, and its tools place holds a
  // placeholder.
  QStringList top;
  for (QAction* action : frame->menuBar()->actions()) top << action->text();
  EXPECT_EQ(top, QStringList({"&File", "&Edit", "&View", "&Processing", "&Images", "&Tools", "&Help"}));
  QStringList images;
  // Place 4 is the Images menu. Only entries with a submenu are collected, so plain commands and
  // separators do not count.
  for (QAction* action : frame->menuBar()->actions()[4]->menu()->actions())
    if (action->menu()) images << action->text();
  EXPECT_EQ(images, QStringList({"Image &Type", "Image &Order", "&Masking"}));
  // Showing the window runs the event loop, and with it the waiting page command: the page goes
  // from 0 to 40041 and the palette command becomes available.
  ShowActive();
  EXPECT_EQ(frame->GetWorkspacePage(), 40041);
  EXPECT_TRUE(workspace->PaletteBarOfPage(40041)->isVisible());
  EXPECT_TRUE(Router().IsEnabled(40030));
  // The tabs, left to right.
  auto* tabs = dynamic_cast<QTabBar*>(workspace->TabBar());
  ASSERT_NE(tabs, nullptr);
  ASSERT_EQ(tabs->count(), 3);
  EXPECT_EQ(tabs->tabText(0), "Edit Markers");
  EXPECT_EQ(tabs->tabText(1), "Mask");
  EXPECT_EQ(tabs->tabText(2), "Model");
}

TEST_F(MainFrame, PageCommandsSwitchViewTabPaletteBarAndMenus) {
  ShowActive();
  // The view number indexes both views and kPages, while the tab number counts from the left. They
  // differ: page 40042 is view 1 but tab 2, and 40043 is view 2 but tab 0.
  struct Case {
    const char* name;
    std::function<void()> press;
    int page;
    int view;
    int tab;
    const char* edit;
    const char* tools;
  };
  // The window starts on 40041 and each case goes to a page other than the one before it, so every
  // step is a real change. Keys, a click on a tab and a sent command must all lead to the same
  // result.
  const std::vector<Case> cases = {
    {"F3", [&] { QTest::keyClick(frame, Qt::Key_F3); }, 40042, 1, 2, "&Edit Model", "Model &Tools"},
    {"markers tab", [&] { QTest::mouseClick(dynamic_cast<QTabBar*>(workspace->TabBar()), Qt::LeftButton, {},
                                            dynamic_cast<QTabBar*>(workspace->TabBar())->tabRect(0).center()); },
     40043, 2, 0, "&Edit Markers", "Mar&ker Tools"},
    {"F2", [&] { QTest::keyClick(frame, Qt::Key_F2); }, 40041, 0, 1, "&Edit Mask", "Mask &Tools"},
    {"Edit Markers", [&] { Router().Send(40043); }, 40043, 2, 0, "&Edit Markers", "Mar&ker Tools"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.press();
    shell_test::Settle();
    EXPECT_EQ(frame->GetWorkspacePage(), c.page);
    EXPECT_EQ(workspace->GetCurrentView(), views[c.view]);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(views[i]->isVisible(), i == c.view) << i;
      EXPECT_EQ(workspace->PaletteBarOfPage(CWorkspace::kPages[i])->isVisible(), i == c.view) << i;
      EXPECT_EQ(Router().Query(CWorkspace::kPages[i]).checked.value_or(false), i == c.view) << i;
    }
    // Activation has to be the last thing the view hears, after it has been shown.
    EXPECT_EQ(views[c.view]->events.back(), "activate");
    EXPECT_EQ(dynamic_cast<QTabBar*>(workspace->TabBar())->currentIndex(), c.tab);
    // Asserted before MenuText reads places up to 6. It also shows that changing the page replaces
    // menus in place and adds none.
    ASSERT_EQ(frame->menuBar()->actions().size(), 7);
    EXPECT_EQ(MenuText(1), c.edit);
    EXPECT_EQ(MenuText(5), c.tools);
    EXPECT_EQ(MenuText(2), "&View");
    EXPECT_EQ(MenuText(6), "&Help");
  }
}

TEST_F(MainFrame, TheSamePageAgainChangesNothing) {
  ShowActive();
  QTest::keyClick(frame, Qt::Key_F2);
  shell_test::Settle();
  ASSERT_EQ(frame->GetWorkspacePage(), 40041);
  // A copy, since the view goes on appending to its own list.
  const auto events = views[0]->events;
  // The actions are compared by address, because the titles would read the same after a rebuild.
  QAction* edit = frame->menuBar()->actions()[1];
  QAction* tools = frame->menuBar()->actions()[5];
  QTest::keyClick(frame, Qt::Key_F2);
  shell_test::Settle();
  EXPECT_EQ(frame->GetWorkspacePage(), 40041);
  EXPECT_EQ(views[0]->events, events);
  // The menus were not rebuilt.
  EXPECT_EQ(frame->menuBar()->actions()[1], edit);
  EXPECT_EQ(frame->menuBar()->actions()[5], tools);
}

TEST_F(MainFrame, HiddenPaletteStaysHiddenAcrossPagesAndComesBackForTheCurrentPage) {
  ShowActive();
  Router().Send(40041);
  QToolBar* mask = workspace->PaletteBarOfPage(40041);
  QToolBar* model = workspace->PaletteBarOfPage(40042);
  EXPECT_TRUE(mask->isVisible());
  EXPECT_TRUE(Router().Query(40030).checked.value_or(false));

  Router().Send(40030);
  EXPECT_FALSE(mask->isVisible());
  // The fallback is the opposite of what is expected, so a command without any check state fails
  // here as well.
  EXPECT_FALSE(Router().Query(40030).checked.value_or(true));
  Router().Send(40042);
  for (int page : CWorkspace::kPages) EXPECT_FALSE(workspace->PaletteBarOfPage(page)->isVisible()) << page;
  // The page change still picks the bar of page 40042 while the palette is hidden. That is why the
  // next 40030 brings up this bar and not the mask bar hidden earlier.
  EXPECT_EQ(workspace->GetCurrentPaletteBar(), model);

  Router().Send(40030);
  EXPECT_TRUE(model->isVisible());
  EXPECT_FALSE(mask->isVisible());

  // Re-docking brings moved bars back to their places, shown or hidden as
  // they were.
  workspace->addToolBar(Qt::RightToolBarArea, model);
  // The mask bar is moved although it is hidden, to check that docking restores the place of a
  // hidden bar without showing it.
  workspace->addToolBar(Qt::BottomToolBarArea, mask);
  workspace->addToolBar(Qt::LeftToolBarArea, workspace->TabToolBar());
  Router().Send(40032);
  EXPECT_EQ(workspace->toolBarArea(model), Qt::LeftToolBarArea);
  EXPECT_EQ(workspace->toolBarArea(mask), Qt::LeftToolBarArea);
  EXPECT_EQ(workspace->toolBarArea(workspace->TabToolBar()), Qt::TopToolBarArea);
  EXPECT_TRUE(model->isVisible());
  EXPECT_FALSE(mask->isVisible());
}

TEST_F(MainFrame, EveryKeyOfTheAcceleratorTableDispatchesItsCommand) {
  ShowActive();
  std::vector<int> dispatched;
  std::set<int> commands;
  for (const Accelerator& accelerator : AcceleratorTable()) commands.insert(accelerator.command);
  // There are 32 keys for 29 commands, so three keys repeat a command that already has one. The
  // map at the end of the test checks three such keys.
  EXPECT_EQ(AcceleratorTable().size(), 32u);
  EXPECT_EQ(commands.size(), 29u);
  // Recorded ahead of every other handler of the chain.
  for (int id : commands) {
    Router().On(CommandLevel::MatView, id, [&dispatched, id] { dispatched.push_back(id); });
    // Both levels record, but a key press must leave exactly one entry, so a command that ran
    // through both handlers would fail the comparison.
    Router().On(CommandLevel::Workspace, id, [&dispatched, id] { dispatched.push_back(id); });
  }
  // The command states are refreshed once the recording handlers are in place, as Qt does not fire
  // the shortcut of a disabled action.
  Router().UpdateAll();
  for (const Accelerator& accelerator : AcceleratorTable()) {
    SCOPED_TRACE(accelerator.key.toString().toStdString());
    dispatched.clear();
    // Shortcuts reach only the active window, and the suite's other windows
    // share the test display: one of them may have taken the focus.
    if (!frame->isActiveWindow()) ShowActive();
    QTest::keySequence(frame, accelerator.key);
    shell_test::Settle();
    EXPECT_EQ(dispatched, std::vector<int>{accelerator.command});
  }
  // The secondary keys among them.
  const std::map<QKeySequence, int> secondary = {{QKeySequence(Qt::CTRL | Qt::Key_Insert), 57634},
                                                 {QKeySequence(Qt::SHIFT | Qt::Key_Insert), 57637},
                                                 {QKeySequence(Qt::ALT | Qt::Key_Backspace), 57643}};
  for (const auto& [key, id] : secondary) {
    dispatched.clear();
    if (!frame->isActiveWindow()) ShowActive();
    QTest::keySequence(frame, key);
    shell_test::Settle();
    EXPECT_EQ(dispatched, std::vector<int>{id}) << key.toString().toStdString();
  }
}

TEST_F(MainFrame, ImageListIs120PixelsHighAndTheStatusBarHasItsPanes) {
  ShowActive();
  ASSERT_TRUE(frame->windowState() & Qt::WindowMaximized);
  // The first part of the splitter is the image list. It keeps its 120 pixels in the maximised
  // window, and the workspace gets more than that.
  EXPECT_EQ(frame->GetSplitter()->sizes().value(0), 120);
  EXPECT_EQ(frame->GetImageList()->height(), 120);
  EXPECT_GT(workspace->height(), 120);

  CMainStatusBar* bar = frame->GetMainStatusBar();
  ASSERT_NE(bar, nullptr);
  ASSERT_EQ(bar->PaneCount(), 6);
  std::vector<int> ids;
  for (int i = 0; i < bar->PaneCount(); ++i) ids.push_back(bar->GetItemId(i));
  EXPECT_EQ(ids, (std::vector<int>{0, 40013, 40016, 40001, 40002, 40003}));
  EXPECT_EQ(Router().Query(40000).text.value_or(""), "1 project(s) loaded");
  // The document fills the project's panes: a fresh project's are
  // disabled, the lens pane is always shown.
  Router().UpdateAll();
  for (int id : {40001, 40002, 40003}) EXPECT_FALSE(Router().IsEnabled(id)) << id;
  EXPECT_TRUE(Router().IsEnabled(40016));
  EXPECT_EQ(bar->GetPaneText(bar->CommandToIndex(40016)), "Lens not calibrated");
  // A document's text reaches its pane.
  Router().OnUpdate(CommandLevel::Document, 40016, [](CCmdUI& ui) { ui.SetText("Lens calibrated"); });
  // The pane read "Lens not calibrated" until here; the refresh asks the handler just added and
  // carries its text over.
  Router().UpdateAll();
  EXPECT_EQ(bar->GetPaneText(bar->CommandToIndex(40016)), "Lens calibrated");
}

TEST_F(MainFrame, WelcomeDialogFollowsTheStoredChoiceUnlessAskedForAndTheContextMenuIsTheViewMenu) {
  int shown = 0;
  RegisterWelcomeDialog([&](QWidget* owner, QWidget* bar) {
    EXPECT_EQ(owner, frame);
    EXPECT_EQ(bar, frame->GetProcessingBar());
    ++shown;
  });
  // True comes first and brings the count to 1. The round with false must leave it at 1, so the
  // same expectation serves both.
  for (bool stored : {true, false}) {
    WriteShowWelcomeDialog(stored);
    Router().Send(41250);
    EXPECT_EQ(shown, 1) << stored;
  }
  EXPECT_TRUE(Router().IsEnabled(41255));
  // The stored choice is false by now, so the second showing comes from the command alone.
  Router().Send(41255);
  EXPECT_EQ(shown, 2);
  // The registered function refers to the local counter and must be gone before the test returns.
  RegisterWelcomeDialog({});

  // createPopupMenu hands the menu over to its caller, so the test has to delete it.
  std::unique_ptr<QMenu> menu(workspace->createPopupMenu());
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->title(), "&View");
  // The entry is the router's own action and not a copy, so its enabled and checked states are the
  // same in both places.
  EXPECT_EQ(menu->actions().value(0), Router().Action(40041));
}

TEST_F(MainFrame, WizardClosedGoesToTheDocument) {
  // The result 1 is the answer of the frame, and the first argument, 7, must reach OnWizardClosed
  // unchanged.
  EXPECT_EQ(SendRegisteredMessage(frame, RegisteredMessage::WizardClosed, 7, 0), 1);
  EXPECT_EQ(doc->closed, std::vector<std::uintptr_t>{7});
}

// ---- drops

class MainFrameDrop : public MainFrame {
protected:
  void SetUp() override {
    MainFrame::SetUp();
    // Each test gets a folder under its own name, so the files of one test do not turn up in
    // another.
    folder = Scratch() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(folder);
    photos = {doctest_support::WriteFlatPhoto(folder / "a.png", 64, 48),
              doctest_support::WriteFlatPhoto(folder / "b.png", 64, 48)};
  }
  // A saved project of one photograph.
  fs::path WriteProject(const fs::path& path) {
    // The folder has to exist before the photograph is written next to the project. Opening the
    // saved project gives exactly one image, which the tests use to tell it from dropped
    // photographs.
    fs::create_directories(path.parent_path());
    ZEL engine;
    engine.AddImage(doctest_support::WriteFlatPhoto(path.parent_path() / "p.png", 64, 48).c_str());
    engine.SaveProject(path);
    return path;
  }
  fs::path folder;
  std::vector<fs::path> photos;
};

TEST_F(MainFrameDrop, AProjectFirstOpensAndTheRestIsIgnored) {
  const fs::path project = WriteProject(folder / "p" / "Shoe.ZEL");
  CScriptedPrompter prompter;
  frame->DropFiles({project, photos[0], photos[1]});
  EXPECT_EQ(doc->GetPathName(), project);
  // One image is the project's own; had the two photographs been taken as well, there would be
  // three.
  EXPECT_EQ(doc->GetImageItems().size(), 1u);
  EXPECT_TRUE(doc->calculations.empty());
}

TEST_F(MainFrameDrop, PhotographsOntoAnIdleProjectAreAddedWithOneCameraCalculation) {
  CScriptedPrompter prompter;
  frame->DropFiles(photos);
  ASSERT_EQ(doc->GetImageItems().size(), 2u);
  // Both photographs go into a single call, in the order of the project's list, and not into one
  // call each.
  ASSERT_EQ(doc->calculations.size(), 1u);
  EXPECT_EQ(doc->calculations[0],
            (std::vector<CZELProjectImage*>{doc->GetImageItems()[0].get(), doc->GetImageItems()[1].get()}));
}

// Files dropped on the window while the project works wait until it is
// free: photographs while it is busy, a project while a wizard runs.
TEST_F(MainFrameDrop, DropsWaitUntilTheProjectIsFree) {
  const fs::path project = WriteProject(folder / "p" / "wizard.zel");
  CScriptedPrompter prompter;
  // Lets the work queued by the new project finish, so that it does not mix with the drops.
  shell_test::Settle();
  // The mime data lives only as long as this call, so the window has to take the paths out of it
  // before event() returns. The cast is needed because event() is public in QObject but protected
  // in QWidget; the call is virtual and still reaches the frame.
  const auto drop = [this](const std::vector<fs::path>& files) {
    QMimeData data;
    QList<QUrl> urls;
    for (const fs::path& file : files) urls << QUrl::fromLocalFile(QString::fromStdString(file.string()));
    data.setUrls(urls);
    QDropEvent event(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Straight to the window: the application hands a drop on only during
    // a drag of the desktop's.
    static_cast<QObject*>(frame)->event(&event);
  };
  // Stops as soon as the condition holds and gives up after 200 rounds, so a drop that is never
  // delivered fails the test instead of hanging it.
  const auto settleUntil = [](const std::function<bool()>& condition) {
    for (int round = 0; round < 200 && !condition(); ++round) shell_test::Settle(1, 10);
    return condition();
  };

  doc->SetBusyState(kBusyMasking);
  drop(photos);
  // Gives the event loop several rounds, so an empty project afterwards means that the files were
  // held back and not merely that nothing had run yet.
  shell_test::Settle(10, 10);
  EXPECT_TRUE(doc->GetImageItems().empty());
  // Two photographs were dropped but one entry waits: the files of a drop stay together, which is
  // also why a single camera calculation follows.
  EXPECT_EQ(app->PendingFiles().size(), 1u);
  // Nothing is dropped or sent again after this; the waiting files have to arrive through the
  // event loop alone.
  doc->SetBusyState(kBusyIdle);
  EXPECT_TRUE(settleUntil([&] { return doc->GetImageItems().size() == 2; }));
  EXPECT_EQ(doc->calculations.size(), 1u);

  doc->wizard = true;
  // The photographs added above have changed the project, so opening another one asks about
  // saving. The answer No lets it be replaced.
  prompter.Expect(kAskToSaveText, MessageAnswer::No);
  drop({project});
  shell_test::Settle(10, 10);
  EXPECT_TRUE(doc->GetPathName().empty());
  doc->wizard = false;
  EXPECT_TRUE(settleUntil([&] { return doc->GetPathName() == project; }));
  EXPECT_TRUE(app->PendingFiles().empty());
}

TEST_F(MainFrameDrop, AnUnopenableProjectShowsItsMessageAndThePhotographsStillCome) {
  const fs::path broken = folder / "broken.zel";
  { std::ofstream(broken) << "not a project"; }
  CScriptedPrompter prompter;
  prompter.Expect(35022);
  frame->DropFiles({broken, photos[0], photos[1]});
  ASSERT_EQ(prompter.asked.size(), 1u);
  EXPECT_EQ(prompter.asked[0].args, std::vector<std::string>{broken.string()});
  // Unlike a project that opens, one that fails does not swallow the files behind it: both
  // photographs are added, again with one calculation.
  EXPECT_EQ(doc->GetImageItems().size(), 2u);
  EXPECT_EQ(doc->calculations.size(), 1u);
}

TEST_F(MainFrameDrop, PathsOf400CharactersAreTakenWhole) {
  // Each round adds a separator and 40 letters, 41 characters, until the folder has at least 300.
  // What is left for the file name then stays under 100 characters, and the length comes from the
  // path as a whole.
  fs::path deep = folder;
  while (deep.string().size() < 300) deep /= std::string(40, 'd');
  // The 5 stands for the separator and the four characters of the extension. With a folder of 310
  // characters the name gets 400 - 310 - 5 = 85 letters, and 310 + 1 + 85 + 4 makes 400.
  const auto name = [&](char c, const char* extension) {
    return deep / (std::string(400 - deep.string().size() - 5, c) + extension);
  };
  const fs::path photo = name('p', ".png");
  fs::create_directories(deep);
  doctest_support::WriteFlatPhoto(photo, 64, 48);
  ASSERT_EQ(photo.string().size(), 400u);
  CScriptedPrompter prompter;
  frame->DropFiles({photo});
  ASSERT_EQ(doc->GetImageItems().size(), 1u);
  // Read back from the engine, so a path cut short anywhere between the drop and the engine would
  // show here.
  EXPECT_EQ(fs::path(doc->GetEngine().GetImagePath(0).CStr()), photo);

  const fs::path project = WriteProject(name('z', ".zel"));
  ASSERT_EQ(project.string().size(), 400u);
  // The photograph just added counts as a change, so the save question comes before the project is
  // opened.
  prompter.Expect(kAskToSaveText, MessageAnswer::No);
  frame->DropFiles({project});
  EXPECT_EQ(doc->GetPathName(), project);
}

// ---- help and quiet mode

TEST_F(MainFrame, GuidesOpenFromTheProgramFolderThroughTheLauncher) {
  CRecordingLauncher launcher;
  CScriptedPrompter prompter;
  const fs::path folder = GetProgramFolder();
  // Three different commands lead to the same user guide, so it is expected three times before the
  // quick start guide.
  for (int id : {57667, 57670, 57671}) Router().Send(id);
  Router().Send(40015);
  EXPECT_EQ(launcher.opened, (std::vector<fs::path>{folder / "UserGuide.html", folder / "UserGuide.html",
                                                    folder / "UserGuide.html", folder / "QuickStartGuide.html"}));

  // A guide whose name has its extension in upper case opens as well.
  const fs::path upper = Scratch() / "USERGUIDE.HTML";
  fs::copy_file(folder / "UserGuide.html", upper, fs::copy_options::overwrite_existing);
  EXPECT_TRUE(frame->OpenGuide(upper, 35031));
  EXPECT_EQ(launcher.opened.back(), upper);
}

TEST_F(MainFrame, GuidesThatCannotBeOpenedShowTheirMessages) {
  CRecordingLauncher launcher;
  launcher.succeed = false;
  CScriptedPrompter prompter;
  // Neither the desktop nor the program's guide window can show a PDF.
  const fs::path pdf = Scratch() / "QuickStartGuide.pdf";
  // The stream is a temporary and is closed at the end of this statement, so the file is complete
  // before the guide is opened.
  std::ofstream(pdf) << "%PDF-1.4";
  prompter.Expect(35031).Expect(35037);
  EXPECT_FALSE(frame->OpenGuide(pdf, 35031));
  EXPECT_FALSE(frame->OpenGuide(pdf, 35037));
  ASSERT_EQ(prompter.asked.size(), 2u);
  EXPECT_EQ(prompter.asked[0].title, "Zovrin Tavo 3D CX Error");
  EXPECT_EQ(prompter.asked[0].kind, MessageKind::Error);
  EXPECT_EQ(prompter.asked[1].args, std::vector<std::string>{pdf.string()});
  EXPECT_NE(prompter.asked[1].text.find(pdf.string()), std::string::npos);

  // A missing file is a failure too, without asking the desktop.
  launcher.succeed = true;
  prompter.Expect(35031);
  EXPECT_FALSE(frame->OpenGuide(Scratch() / "missing" / "UserGuide.html", 35031));
  // The launcher also records attempts that fail: the two entries are the PDF tries, and the
  // missing file has added none.
  EXPECT_EQ(launcher.opened.size(), 2u);
}

TEST_F(MainFrame, QuietModeLetsIgnoreSilenceAKindUntilItEnds) {
  CScriptedPrompter prompter;
  // Off: shown, no Ignore offered.
  prompter.Expect(35031, MessageAnswer::Ok);
  frame->ShowError(35031);
  EXPECT_FALSE(prompter.asked.back().ignorable);

  frame->SetQuietMessages(true);
  // Ignore is the answer that silences the errors after it. The next one has a different number,
  // 35038, and is still not shown, so the silence covers the kind and not just this message.
  prompter.Expect(35031, MessageAnswer::Ignore);
  frame->ShowError(35031);
  EXPECT_TRUE(prompter.asked.back().ignorable);
  // Later errors are not shown; questions still are.
  frame->ShowError(35038, 0, std::string("3"));
  prompter.Expect(33002, MessageAnswer::No);
  EXPECT_FALSE(frame->AskYesNo(33002));
  // Three were shown: the error before quiet mode, the ignored error and the question. The error
  // 35038 is not among them.
  EXPECT_EQ(prompter.asked.size(), 3u);
  // Ignore on a question answers with its default.
  prompter.Expect(33002, MessageAnswer::Ignore);
  EXPECT_TRUE(frame->AskYesNo(33002));
  // Asked a second time, the question is no longer shown and gives its default, yes, at once; the
  // count rises only from 3 to 4.
  EXPECT_TRUE(frame->AskYesNo(33002));
  EXPECT_EQ(prompter.asked.size(), 4u);

  // Ending quiet mode forgets both silences, so the error and the question are shown again and the
  // count goes from 4 to 6.
  frame->SetQuietMessages(false);
  prompter.Expect(35031).Expect(33002, MessageAnswer::No);
  frame->ShowError(35031);
  EXPECT_FALSE(frame->AskYesNo(33002));
  EXPECT_EQ(prompter.asked.size(), 6u);
  EXPECT_FALSE(prompter.asked.back().ignorable);
}

// ---- pictures for review

TEST_F(MainFrame, ScreenshotsOfEachPage) {
  ShowActive();
  const fs::path out = fs::path(TAVO_TEST_OUTPUT_DIR);
  fs::create_directories(out);
  for (const auto& [page, name] : std::vector<std::pair<int, std::string>>{
           {40043, "main-window-markers.png"}, {40041, "main-window-mask.png"}, {40042, "main-window-model.png"}}) {
    Router().Send(page);
    shell_test::Settle();
    // grab() renders the widget itself, so other windows lying over the frame do not get into the
    // picture.
    const QImage shot = frame->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    EXPECT_GE(shot.width(), 640);
    EXPECT_TRUE(shot.save(QString::fromStdString((out / name).string()), "PNG"));
  }
}

}  // namespace
