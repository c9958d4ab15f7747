// The progress window on screen: modality, status text, percentage,
// Cancel, its observer on the GUI thread and on a worker, and quitting while
// an operation pumps.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/core/CommandRouter.h"
#include "app/core/ZELApp.h"
#include "app/dialogs/ProgressDialog.h"
#include "app/frame/MainStatusBar.h"
#include "app/frame/ZELAppFrame.h"
#include "core/CVGProgress.h"
#include "tests/support/ScriptedPrompter.h"

namespace {

// The main window with its status bar, for one test.
class ProgressDialogTest : public ::testing::Test {
protected:
  void SetUp() override {
    frame.SetMainStatusBar(new CMainStatusBar);
    frame.show();
    CZELApp::SetMainWindow(&frame);
    // A fresh outermost reporter clears the manager's flags.
    CVGIntervalProgressReporter clear("");
  }
  void TearDown() override { CZELApp::SetMainWindow(nullptr); }

  std::string Status() const { return frame.CurrentStatusText(); }

  CZELAppFrame frame;
};

CVGProgressManager& Manager() { return CVGProgressManager::Instance(); }

void ClickCancel(CProgressDialog& dialog) {
  QTest::mouseClick(dialog.findChild<QPushButton*>("2"), Qt::LeftButton);
}

}  // namespace

TEST_F(ProgressDialogTest, ShowBlocksEveryOtherWindowAndTheStatusBarFollows) {
  QLineEdit other;
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  QTest::keyClick(other.windowHandle(), Qt::Key_A);
  ASSERT_EQ(other.text(), "a");  // keys reach it while nothing blocks it

  CZELApp::PushStatusText(30000);
  CProgressDialog dialog(30005, 32003);
  ASSERT_TRUE(dialog.Show(100));
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(dialog.windowModality(), Qt::ApplicationModal);
  EXPECT_FALSE(frame.isEnabled());
  EXPECT_EQ(dialog.windowTitle(), "Zovrin Tavo 3D CX");
  EXPECT_EQ(dialog.findChild<QLabel*>("1407")->text(), "Calculating camera positions...");
  EXPECT_EQ(Status(), "Calculating camera positions...");
  QTest::keyClick(other.windowHandle(), Qt::Key_B);
  EXPECT_EQ(other.text(), "a");

  dialog.Close();
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_FALSE(dialog.IsShown());
  EXPECT_TRUE(frame.isEnabled());
  EXPECT_EQ(Status(), "Loading project...");
}

TEST_F(ProgressDialogTest, PercentageOfTheBar) {
  CProgressDialog dialog(30020, 0);
  ASSERT_TRUE(dialog.Show(100));
  EXPECT_EQ(dialog.PercentText(), "0%");
  EXPECT_TRUE(dialog.SetPos(42));
  EXPECT_EQ(dialog.PercentText(), "42%");
  EXPECT_TRUE(dialog.SetPos(100));
  EXPECT_EQ(dialog.PercentText(), "100%");
  dialog.Close();

  // Three images stepped one by one; the text is rounded.
  ASSERT_TRUE(dialog.Show(3));
  EXPECT_EQ(dialog.PercentText(), "0%");
  const char* expected[] = {"33%", "67%", "100%"};
  for (const char* text : expected) {
    EXPECT_TRUE(dialog.StepIt());
    EXPECT_EQ(dialog.PercentText(), text);
  }
  dialog.Close();
}

TEST_F(ProgressDialogTest, CancelAsksItsQuestion) {
  CScriptedPrompter prompter;
  CProgressDialog dialog(30005, 32003);
  ASSERT_TRUE(dialog.Show(100));

  prompter.Expect(32003, MessageAnswer::No);
  ClickCancel(dialog);
  EXPECT_FALSE(dialog.IsCancelled());
  EXPECT_FALSE(Manager().IsCancelled());
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_TRUE(dialog.SetPos(10));
  EXPECT_EQ(prompter.asked.back().title, "Zovrin Tavo 3D CX");

  prompter.Expect(32003, MessageAnswer::Yes);
  ClickCancel(dialog);
  EXPECT_TRUE(dialog.IsCancelled());
  EXPECT_TRUE(Manager().IsCancelled());
  EXPECT_TRUE(dialog.isVisible());  // its owner closes it
  EXPECT_FALSE(dialog.StepIt());
  EXPECT_FALSE(dialog.SetPos(20));
  dialog.Close();

  // Each Show starts uncancelled; without a question Cancel acts at once.
  CProgressDialog quiet(30020, 0);
  ASSERT_TRUE(quiet.Show(100));
  EXPECT_TRUE(quiet.SetPos(1));
  QTest::keyClick(&quiet, Qt::Key_Escape);
  EXPECT_TRUE(quiet.IsCancelled());
  EXPECT_FALSE(quiet.SetPos(2));
  quiet.Close();
  EXPECT_EQ(prompter.asked.size(), 2u);
}

TEST_F(ProgressDialogTest, TheOutermostReporterClosesTheWindowBeforeItsOwner) {
  CZELApp::PushStatusText(30000);
  {
    CProgressDialogObserver observer(30005, 32003);
    CProgressDialog& dialog = observer.Dialog();
    ASSERT_TRUE(dialog.Show(100));
    Manager().AddObserver(&observer, 0);
    {
      CVGIntervalProgressReporter step("Calculating");
      step.SetPercent(40.5f);
      EXPECT_EQ(dialog.Position(), 40);
      EXPECT_EQ(dialog.PercentText(), "40%");
      EXPECT_TRUE(dialog.IsShown());
    }
    EXPECT_FALSE(dialog.IsShown());
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(frame.isEnabled());
    // The owner's close is skipped because the window is no longer shown.
    if (dialog.IsShown()) dialog.Close();
    Manager().RemoveObserver(&observer);
  }
  // One pop only: the text pushed before the operation is still there.
  EXPECT_EQ(Status(), "Loading project...");
}

TEST_F(ProgressDialogTest, AThrowingOperationLeavesTheWindowClosedAndTheObserverRemoved) {
  CVGIntervalProgressReporter outer("outer");
  try {
    CProgressDialogObserver observer(30010, 32004);
    ASSERT_TRUE(observer.Dialog().Show(100));
    Manager().AddObserver(&observer, 0);
    outer.SetPercent(10.0f);
    EXPECT_EQ(observer.Dialog().Position(), 10);
    throw std::runtime_error("clipping failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(frame.isEnabled());
  EXPECT_EQ(Status(), "Ready (for Help, press F1)");
  for (QWidget* window : QApplication::topLevelWidgets())
    EXPECT_FALSE(dynamic_cast<CProgressDialog*>(window) && window->isVisible());
  // The reporter goes on without the destroyed observer (the sanitizer
  // would report a call into it).
  outer.SetPercent(60.0f);

  // A window driven directly, left by an exception.
  try {
    CProgressDialog dialog(30004, 32005);
    ASSERT_TRUE(dialog.Show(3));
    dialog.StepIt();
    throw std::runtime_error("image failed to load");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(frame.isEnabled());
  EXPECT_EQ(Status(), "Ready (for Help, press F1)");
}

TEST_F(ProgressDialogTest, AnUpdateFromAWorkerWaitsForTheGuiThread) {
  CProgressDialogObserver observer(30036, 0);
  CProgressDialog& dialog = observer.Dialog();
  ASSERT_TRUE(dialog.Show(100));
  Manager().AddObserver(&observer, 0);

  std::mutex mutex;
  std::condition_variable changed;
  int stage = 0;
  auto waitFor = [&](int value) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return stage >= value; });
  };
  auto advance = [&](int value) {
    {
      std::lock_guard lock(mutex);
      stage = value;
    }
    changed.notify_all();
  };
  std::thread worker([&] {
    CVGIntervalProgressReporter step("Updating");
    step.SetPercent(70.0f);
    advance(1);
    waitFor(2);
  });
  waitFor(1);
  EXPECT_EQ(dialog.Position(), 0);  // not touched from the worker
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(dialog.Position(), 70);
  EXPECT_EQ(dialog.PercentText(), "70%");
  advance(2);
  worker.join();
  EXPECT_TRUE(dialog.IsShown());
  QCoreApplication::sendPostedEvents();
  EXPECT_FALSE(dialog.IsShown());
  EXPECT_TRUE(frame.isEnabled());
}

TEST_F(ProgressDialogTest, AQuitDuringAnOperationEndsTheProgramAfterIt) {
  CCommandRouter router;
  for (bool byClosingTheWindow : {false, true}) {
    std::vector<bool> pumps;
    bool returned = false;
    bool frameStayed = false;
    QTimer::singleShot(0, [&] {
      CProgressDialog dialog(30003, 0);
      dialog.Show(100);
      // The request arrives while the operation pumps.
      if (byClosingTheWindow)
        QTimer::singleShot(0, [&] { frameStayed = !frame.close() && frame.isVisible(); });
      else
        QTimer::singleShot(0, [] { QCoreApplication::quit(); });
      for (int i = 1; i <= 4; ++i) {
        dialog.SetPos(25 * i);
        pumps.push_back(PumpWaitingMessages());
      }
      dialog.Close();
      returned = true;
    });
    // A run that hangs ends here; the timer goes with the test, so that it
    // never ends a later test's event loop.
    QTimer hung;
    hung.setSingleShot(true);
    QObject::connect(&hung, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    hung.start(5000);
    EXPECT_EQ(QApplication::exec(), 0) << byClosingTheWindow;
    EXPECT_TRUE(returned);
    EXPECT_EQ(pumps, std::vector<bool>(4, false)) << byClosingTheWindow;
    if (byClosingTheWindow) {
      EXPECT_TRUE(frameStayed);
      EXPECT_FALSE(frame.isVisible());  // closed by the quit afterwards
    }
    frame.show();
  }
}
