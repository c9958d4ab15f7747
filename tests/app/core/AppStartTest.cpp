// The real start on windows, and the splash window's event filter.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMouseEvent>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "app/core/CommandRouter.h"
#include "app/core/StringTable.h"
#include "app/core/ZELApp.h"
#include "app/document/DocTemplate.h"
#include "app/document/StepOutcome.h"
#include "app/document/ZELDoc.h"
#include "app/frame/Splash.h"
#include "engine/ZELModelUndo.h"
#include "tests/support/ScriptedPrompter.h"
#include "tests/support/ShellTestSupport.h"

namespace {

std::filesystem::path Scratch() { return std::filesystem::path(std::getenv("TMPDIR")); }

char g_name[] = "tavo3d";

}  // namespace

TEST(RealStart, HandOverListOpensAnEmptyProjectMaximisedAndStartsTheHandOverOnce) {
  int argc = 1;
  char* argv[] = {g_name, nullptr};
  CZELApp app(argc, argv);
  const std::filesystem::path folder = Scratch() / "tavo3dXq1Z2w";
  std::filesystem::create_directories(folder);
  app.SetArguments({(folder / "tavo3d.zel_3in").string()});
  int handOvers = 0;
  app.Router().On(CommandLevel::Workspace, 41251, [&] { ++handOvers; });
  CScriptedPrompter prompter;  // no question at all

  ASSERT_TRUE(app.InitInstance());
  QMainWindow* frame = app.DocTemplate().GetFrame();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(CZELApp::GetMainWindow(), frame);
  EXPECT_TRUE(frame->isVisible());
  EXPECT_TRUE(frame->windowState() & Qt::WindowMaximized);
  EXPECT_EQ(frame->windowTitle(), "Untitled - Zovrin Tavo 3D CX");
  auto* doc = dynamic_cast<CZELDoc*>(app.DocTemplate().GetDocument());
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->GetHandOverPath(), folder / "tavo3d.zel_3in");
  EXPECT_EQ(doc->GetEngine().GetImageCount(), 0);
  EXPECT_TRUE(doc->GetPathName().empty());
  // The frame offers the settings; the document its commands.
  EXPECT_TRUE(app.Router().IsEnabled(40006));
  EXPECT_TRUE(app.Router().IsEnabled(40100));
  EXPECT_FALSE(app.Router().IsEnabled(40008));

  EXPECT_EQ(handOvers, 0);  // it runs from the event loop
  shell_test::Settle(10, 10);
  EXPECT_EQ(handOvers, 1);
  EXPECT_EQ(app.ExitInstance(), 0);
  EXPECT_EQ(CZELApp::GetMainWindow(), nullptr);
}

TEST(RealStart, MissingProjectShowsItsMessageAndLeavesNoWindow) {
  int argc = 1;
  char* argv[] = {g_name, nullptr};
  CZELApp app(argc, argv);
  // The same name in upper case is a project, and there is none.
  const std::filesystem::path path = Scratch() / "TAVO3D.ZEL_3IN";
  app.SetArguments({path.string()});
  CScriptedPrompter prompter;
  prompter.Expect(35022);
  EXPECT_FALSE(app.InitInstance());
  ASSERT_EQ(prompter.asked.size(), 1u);
  EXPECT_EQ(prompter.asked[0].args, std::vector<std::string>{path.string()});
  EXPECT_EQ(app.DocTemplate().GetFrame(), nullptr);
  EXPECT_EQ(CZELApp::GetMainWindow(), nullptr);
  for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(w->isVisible()) << w->metaObject()->className();
}

TEST(RealStart, LeftoverHistoryFilesAreOfferedAndDeletedOnRequest) {
  const std::filesystem::path leftover = GetUndoFolder() / "ZELq7Rt2a.tmp";
  std::ofstream(leftover) << "model of an earlier run";
  int argc = 1;
  char* argv[] = {g_name, nullptr};
  CZELApp app(argc, argv);
  app.SetArguments({});
  SetSplashCommand(0);
  CScriptedPrompter prompter;
  prompter.Expect(33014, MessageAnswer::No).Expect(33016, MessageAnswer::Yes);
  ASSERT_TRUE(app.InitInstance());
  EXPECT_FALSE(std::filesystem::exists(leftover));
  // The welcome dialog follows the questions, not the splash.
  EXPECT_EQ(GetSplashCommand(), 0);
  EXPECT_EQ(prompter.asked[0].title, "Loading project...");
  SetSplashCommand(0);
  app.ExitInstance();
  // Nothing is left in the history folder: a clean exit removes it.
  EXPECT_FALSE(std::filesystem::exists(leftover.parent_path()));
}

// What a run without a user leaves when it is killed (its own history
// folder, which nothing holds) is not offered: the start asks nothing and
// removes it.
TEST(RealStart, TheHistoryOfAKilledRunWithoutAUserIsRemovedWithoutAQuestion) {
  const std::filesystem::path run = GetUndoFolder() / "run-k1Ll3d";
  std::filesystem::create_directory(run);
  std::ofstream(run / "ZELw2Qx9c.tmp") << "model of a killed run";
  std::ofstream(run / "ZELw2Qx9c.jpg") << "its map";
  int argc = 1;
  char* argv[] = {g_name, nullptr};
  CZELApp app(argc, argv);
  app.SetArguments({});
  SetSplashCommand(0);
  CScriptedPrompter prompter;  // no question at all
  ASSERT_TRUE(app.InitInstance());
  EXPECT_TRUE(prompter.asked.empty());
  EXPECT_FALSE(std::filesystem::exists(run));
  SetSplashCommand(0);
  app.ExitInstance();
  EXPECT_FALSE(std::filesystem::exists(run.parent_path()));
}

TEST(RealStart, LeftoverHistoryFilesKeptAtStartKeepTheirFolderAtExit) {
  const std::filesystem::path leftover = GetUndoFolder() / "ZELk3Pw8b.tmp";
  std::ofstream(leftover) << "model of an earlier run";
  {
    int argc = 1;
    char* argv[] = {g_name, nullptr};
    CZELApp app(argc, argv);
    app.SetArguments({});
    SetSplashCommand(0);
    CScriptedPrompter prompter;
    prompter.Expect(33014, MessageAnswer::No).Expect(33016, MessageAnswer::No);
    ASSERT_TRUE(app.InitInstance());
    SetSplashCommand(0);
    app.ExitInstance();
  }
  EXPECT_TRUE(std::filesystem::exists(leftover));
  DeleteLeftoverUndoFiles();
}

// Exit during a run, its close refused at the save question: the program
// stays, and the run ends there, cancelled, through the document, so that
// whoever started it (the window's Make All, --make-all) hears how it
// ended, once.
TEST(RealStart, ExitRefusedDuringARunEndsTheRunForItsListener) {
  int argc = 1;
  char* argv[] = {g_name, nullptr};
  CZELApp app(argc, argv);
  app.SetArguments({});
  SetSplashCommand(0);
  CScriptedPrompter prompter;
  ASSERT_TRUE(app.InitInstance());
  auto* doc = dynamic_cast<CZELDoc*>(app.DocTemplate().GetDocument());
  ASSERT_NE(doc, nullptr);
  // The run's first step waits in the event loop; here it does nothing.
  int addImages = 0;
  app.Router().On(CommandLevel::Workspace, 40004, [&] { ++addImages; });
  std::vector<CStepOutcome> heard;
  doc->SetRunListener([&](const CStepOutcome& outcome) { heard.push_back(outcome); });
  doc->OnMakeAll();
  ASSERT_TRUE(doc->IsRunActive());
  ASSERT_FALSE(doc->GetCommandQueue().empty());

  doc->SetModifiedFlag();
  prompter.Expect(kAskToSaveText, MessageAnswer::Cancel);
  EXPECT_TRUE(app.Router().Send(57665));
  EXPECT_NE(CZELApp::GetMainWindow(), nullptr);
  EXPECT_TRUE(CZELApp::GetMainWindow()->isVisible());
  EXPECT_FALSE(doc->IsRunActive());
  EXPECT_TRUE(doc->GetCommandQueue().empty());
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_TRUE(heard[0].IsCancelled());
  shell_test::Settle(10, 10);
  EXPECT_EQ(heard.size(), 1u);

  doc->SetRunListener({});
  doc->SetModifiedFlag(false);
  SetSplashCommand(0);
  app.ExitInstance();
}

namespace {

class Target : public QWidget {
public:
  Target() {
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
  }
  int presses = 0, releases = 0, clicks = 0, moves = 0;

protected:
  void keyPressEvent(QKeyEvent*) override { ++presses; }
  void keyReleaseEvent(QKeyEvent*) override { ++releases; }
  void mousePressEvent(QMouseEvent*) override { ++clicks; }
  void mouseMoveEvent(QMouseEvent*) override { ++moves; }
};

}  // namespace

TEST(Splash, KeyAndClickCloseItAndNeverReachTheMainWindow) {
  int argc = 1;
  char* argv[] = {g_name, nullptr};
  CZELApp app(argc, argv);
  QMainWindow main;
  auto* target = new Target;
  main.setCentralWidget(target);
  int pages = 0;
  auto* action = new QAction(&main);
  action->setShortcut(QKeySequence(Qt::Key_F2));
  QObject::connect(action, &QAction::triggered, [&] { ++pages; });
  main.addAction(action);
  main.resize(400, 300);
  main.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
  main.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
  target->setFocus();
  CZELApp::SetMainWindow(&main);
  int welcomes = 0;
  app.Router().On(CommandLevel::Frame, 41250, [&] { ++welcomes; });
  SetSplashCommand(41250);

  const auto showSplash = [&] {
    auto* splash = new QWidget(&main, Qt::Window | Qt::FramelessWindowHint);
    splash->resize(100, 80);
    splash->show();
    SetSplashWindow(splash);
    return QPointer<QWidget>(splash);
  };

  // Other events pass while the splash shows.
  QPointer<QWidget> splash = showSplash();
  QTest::mouseMove(target, QPoint(20, 20));
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier);
  QApplication::sendEvent(target, &release);
  EXPECT_EQ(GetSplashWindow(), splash.data());
  EXPECT_EQ(target->releases, 1);

  // A key press (also a shortcut's) closes it and is taken.
  QTest::keyPress(main.windowHandle(), Qt::Key_F2);
  EXPECT_EQ(GetSplashWindow(), nullptr);
  EXPECT_EQ(target->presses, 0);
  EXPECT_EQ(pages, 0);
  shell_test::Settle(10, 10);
  EXPECT_TRUE(splash.isNull());
  EXPECT_EQ(welcomes, 1);

  // A click likewise.
  splash = showSplash();
  QTest::mouseClick(main.windowHandle(), Qt::LeftButton, Qt::NoModifier, target->mapTo(&main, QPoint(30, 30)));
  EXPECT_EQ(GetSplashWindow(), nullptr);
  EXPECT_EQ(target->clicks, 0);
  shell_test::Settle(10, 10);
  EXPECT_EQ(welcomes, 2);

  // Without a splash everything arrives.
  QTest::keyPress(main.windowHandle(), Qt::Key_F2);
  EXPECT_EQ(pages, 1);
  QTest::keyClick(main.windowHandle(), Qt::Key_A);
  QTest::mouseClick(main.windowHandle(), Qt::LeftButton, Qt::NoModifier, target->mapTo(&main, QPoint(30, 30)));
  EXPECT_EQ(target->presses, 1);  // F2 went to its shortcut
  EXPECT_EQ(target->clicks, 1);
  SetSplashCommand(0);
  CZELApp::SetMainWindow(nullptr);
}
