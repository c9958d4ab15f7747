// The wizard framework driven through stand-in pages on the offscreen
// platform: button states, automatic mode, presses deferred while a step
// runs, the dual pages' two modes and the closing notice.

#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>

#include <memory>
#include <string>

#include "WizardTestSupport.h"
#include "app/dialogs/BusyIndicator.h"
#include "core/CVGProgress.h"
#include "tests/support/ScriptedPrompter.h"

namespace {

using namespace wizard_test;

// Drives a wizard sheet and scripted pages through a real Qt event loop and checks button flags,
// page changes, cancelling and the closing notice. A test builds its sheet with Make, calls
// Create, then presses buttons; the press posts the step's start, so results are read after
// SpinUntil has pumped events. The main window owns the sheet and, unless deleteOnClose is
// cleared, destroys it inside the closing notice, after which references to the sheet and its
// pages are dead. The list of notices and the progress manager's flags outlast a sheet, so tests
// that build several clear the notices between them.
class WizardFlow : public ::testing::Test {
protected:
  // A wizard of the pages made by add, owned by the main window.
  template <class... Pages>
  TestWizard& Make(Pages*... pages) {
    // The fold below adds the pages in argument order, and that order decides which page counts as
    // first, middle or last.
    auto wizard = std::make_unique<TestWizard>();
    (wizard->AddPage(pages), ...);
    // This destroys the wizard of an earlier Make together with its pages, so references kept from
    // that call must not be used afterwards.
    main.owned = std::move(wizard);
    return static_cast<TestWizard&>(*main.owned);
  }
  // Stays true once a notice has arrived, so a test that closes several wizards must clear
  // main.notices before waiting again.
  bool Closed() const { return !main.notices.empty(); }

  MainWindow main;
};

std::string StatusText(QWidget* page) { return StatusOf(page)->text().toStdString(); }

// ---- buttons

struct ButtonCase {
  const char* name;
  int page;  // 0 first, 1 middle, 2 last
  // The back and next arguments given to UpdateButtons; flags and cancelEnabled below are the
  // expected outcome.
  bool back, next;
  int flags;
  bool cancelEnabled;
};

TEST_F(WizardFlow, UpdateButtonsTable) {
  // On the last page a permitted Next turns into Finish and Cancel is disabled; without Next,
  // Finish stays visible but disabled and Cancel remains usable. The first page never gets Back,
  // even when it is asked for.
  const ButtonCase cases[] = {
      {"first back next", 0, true, true, CWizard::kFlagNext, true},
      {"first nothing", 0, false, false, 0, true},
      {"middle back next", 1, true, true, CWizard::kFlagBack | CWizard::kFlagNext, true},
      {"middle back only", 1, true, false, CWizard::kFlagBack, true},
      {"last back next", 2, true, true, CWizard::kFlagBack | CWizard::kFlagFinish, false},
      {"last back only", 2, true, false, CWizard::kFlagBack | CWizard::kFlagDisabledFinish, true},
      {"last next only", 2, false, true, CWizard::kFlagFinish, false},
  };
  PlainPage* pages[3] = {new PlainPage(1), new PlainPage(2), new PlainPage(3)};
  TestWizard& wizard = Make(pages[0], pages[1], pages[2]);
  for (const ButtonCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Both values must give the same flags: in these cases the finish argument changes nothing,
    // and the page's position with back and next decides.
    for (bool finish : {false, true}) {
      wizard.UpdateButtons(pages[c.page], c.back, c.next, finish);
      EXPECT_EQ(wizard.GetButtonFlags(), c.flags);
      EXPECT_EQ(ButtonOf(wizard, "2")->isEnabled(), c.cancelEnabled);
      // The sheet has not been created or shown here, so isVisible would be false for each button;
      // isVisibleTo asks whether the button would show along with the sheet.
      EXPECT_EQ(ButtonOf(wizard, "12325")->isVisibleTo(&wizard),
                (c.flags & (CWizard::kFlagFinish | CWizard::kFlagDisabledFinish)) != 0);
      EXPECT_EQ(ButtonOf(wizard, "12325")->isEnabled(), (c.flags & CWizard::kFlagFinish) != 0);
    }
  }

  // A dual page alone in its sheet: first in settings mode, last in
  // processing mode.
  auto* dual = new InlinePage(7);
  // Replaces the three-page wizard, so wizard and pages from above are dangling from here on.
  TestWizard& single = Make(dual);
  single.UpdateButtons(dual, true, true, false);
  EXPECT_EQ(single.GetButtonFlags(), CWizard::kFlagNext);
  EXPECT_TRUE(ButtonOf(single, "2")->isEnabled());
  ASSERT_TRUE(single.Create());
  dual->script.reports = 1;
  single.PressButton(CWizard::kNext);  // to processing mode; the step runs from the event loop
  // The mode changes within PressButton itself, while the step still waits in the event queue. The
  // flag checks below therefore run before any step does.
  ASSERT_FALSE(dual->IsSettingsMode());
  single.UpdateButtons(dual, true, true, false);
  EXPECT_EQ(single.GetButtonFlags(), CWizard::kFlagBack | CWizard::kFlagFinish);
  EXPECT_FALSE(ButtonOf(single, "2")->isEnabled());
  single.UpdateButtons(dual, true, false, false);
  EXPECT_EQ(single.GetButtonFlags(), CWizard::kFlagBack | CWizard::kFlagDisabledFinish);
  EXPECT_TRUE(ButtonOf(single, "2")->isEnabled());
  // Lets the posted step run to its end before the fixture goes away. The runs check is needed
  // because IsProcessing is also false before the step has started.
  ASSERT_TRUE(SpinUntil([&] { return dual->runs == 1 && !dual->IsProcessing(); }));
}

TEST_F(WizardFlow, NextBecomesFinishOnlyWhenTheFlagsHoldFinishAndNotNext) {
  auto* first = new PlainPage(1);
  auto* second = new PlainPage(2);
  // Stops the pages from asking for Next when they become active, so the presses below are the
  // ones being tested.
  first->automate = second->automate = false;
  TestWizard& wizard = Make(first, second);
  ASSERT_TRUE(wizard.Create());
  wizard.SetWizardButtons(CWizard::kFlagFinish | CWizard::kFlagNext);
  wizard.PressButton(CWizard::kNext);  // stays Next: runs at once
  EXPECT_EQ(wizard.GetActivePage(), second);
  wizard.SetWizardButtons(CWizard::kFlagBack | CWizard::kFlagFinish);
  wizard.PressButton(CWizard::kNext);  // Finish, posted
  EXPECT_FALSE(Closed());
  ASSERT_TRUE(SpinUntil([&] { return Closed(); }));
  EXPECT_FALSE(main.cancelledAtClose);
}

// ---- automatic mode

TEST_F(WizardFlow, AnAutomaticWizardReachesFinishByItself) {
  auto* inlinePage = new InlinePage(2);
  auto* workerPage = new WorkerPage(3);
  TestWizard& wizard = Make(new PlainPage(1), inlinePage, workerPage);
  // Taken while the wizard is alive, because it is deleted during the notice. The cast goes
  // through CDocumentWizard as in MainWindow, since a pointer to another base could hold a
  // different address.
  const auto expected = reinterpret_cast<std::uintptr_t>(static_cast<CDocumentWizard*>(&wizard));
  wizard.SetAutomatic(true);
  ASSERT_TRUE(wizard.Create());
  ASSERT_TRUE(SpinUntil([&] { return Closed(); }));
  ASSERT_EQ(main.notices.size(), 1u);
  EXPECT_EQ(main.notices[0], expected);
  EXPECT_FALSE(main.cancelledAtClose);
  EXPECT_FALSE(main.owned);
}

TEST_F(WizardFlow, AUsersPressEndsAutomaticModeAndTheWizardsOwnDoesNot) {
  auto* first = new PlainPage(1);
  auto* second = new PlainPage(2);
  auto* third = new PlainPage(3);
  first->automate = second->automate = third->automate = false;
  TestWizard& wizard = Make(first, second, third);
  wizard.SetAutomatic(true);
  ASSERT_TRUE(wizard.Create());
  // Delivers the message form of a press, which counts as the wizard's own; the click further down
  // takes the user's path and must end automatic mode.
  wizard.OnRegisteredMessage(RegisteredMessage::WizardAutomate, 0, CWizard::kNext);
  EXPECT_EQ(wizard.GetActivePage(), second);
  EXPECT_TRUE(wizard.IsAutomatic());
  ButtonOf(wizard, "12324")->click();
  EXPECT_EQ(wizard.GetActivePage(), third);
  EXPECT_FALSE(wizard.IsAutomatic());
}

TEST_F(WizardFlow, AFailingInlineStepEndsAutomaticModeWithoutDone) {
  // RunStep tests throws before it returns result, so the second round leaves by the exception and
  // the first by returning false.
  for (const bool throws : {false, true}) {
    SCOPED_TRACE(throws ? "throws" : "fails");
    auto* page = new InlinePage(2);
    page->script.result = false;
    page->script.throws = throws;
    TestWizard& wizard = Make(new PlainPage(1), page, new PlainPage(3));
    // Cleared after Make, which has just destroyed the previous round's wizard, so that what is
    // counted belongs to this one.
    main.notices.clear();
    wizard.SetAutomatic(true);
    ASSERT_TRUE(wizard.Create());
    ASSERT_TRUE(SpinUntil([&] { return page->runs == 1 && !page->IsProcessing(); }));
    SpinUntil([] { return false; }, 50);  // any automatic press would have run
    EXPECT_FALSE(wizard.IsAutomatic());
    EXPECT_EQ(wizard.GetActivePage(), page);
    EXPECT_FALSE(page->IsSettingsMode());
    EXPECT_FALSE(page->IsFinished());
    EXPECT_NE(StatusText(page), "Done.");
    EXPECT_FALSE(Closed());
  }
}

// ---- presses while a step runs

TEST_F(WizardFlow, BackDuringInlineProcessingWaitsForTheStep) {
  auto* page = new InlinePage(2);
  TestWizard& wizard = Make(new PlainPage(1), page);
  ASSERT_TRUE(wizard.Create());
  wizard.PressButton(CWizard::kNext);  // plain page → dual page (settings)
  ASSERT_EQ(wizard.GetActivePage(), page);
  page->script.reports = 50;
  std::string statusWhileStopping;
  // Starts as true so that the check below fails if the callback never runs.
  bool settingsWhileStopping = true;
  // An inline step runs on the GUI thread, so this callback may click buttons and read widgets. At
  // i == 2 three reports are already made; if the next NextIteration sees the cancel, made stays
  // at 3, well under the 50 planned.
  page->script.atReport = [&](int i) {
    if (i != 2) return;
    ButtonOf(wizard, "12323")->click();
    EXPECT_TRUE(page->findChild<CBusyIndicator*>("1406")->IsRunning());
    statusWhileStopping = StatusText(page);
    settingsWhileStopping = page->IsSettingsMode();
  };
  wizard.PressButton(CWizard::kNext);  // processing mode; the step starts from the event loop
  ASSERT_TRUE(SpinUntil([&] { return page->runs == 1 && page->IsSettingsMode(); }));
  EXPECT_EQ(statusWhileStopping, "Stopping...");
  EXPECT_FALSE(settingsWhileStopping);
  EXPECT_TRUE(page->script.sawCancel);
  EXPECT_LT(page->script.made.load(), 50);
  EXPECT_TRUE(CVGProgressManager::Instance().markedFlag.load());
  // Back from processing mode returns to the same page's settings, not to the plain page before
  // it.
  EXPECT_EQ(wizard.GetActivePage(), page);
  EXPECT_EQ(page->PendingButton(), CWizardProgressPage::kNoButtonPending);
}

TEST_F(WizardFlow, BackDuringThreadedProcessingWaitsForTheWorker) {
  auto* page = new WorkerPage(3);
  TestWizard& wizard = Make(page);
  ASSERT_TRUE(wizard.Create());
  // Keeps the worker inside its first report until a cancel arrives, so the step cannot finish
  // before Back is clicked.
  std::atomic<bool> hold{true};
  page->script.reports = 1000;
  page->script.atReport = [&](int) {
    while (hold && !CVGCancelled()) std::this_thread::yield();
  };
  wizard.PressButton(CWizard::kNext);
  // Waiting for a report ensures the step's reporter has begun, since its beginning clears the
  // cancel flag.
  ASSERT_TRUE(SpinUntil([&] { return page->IsProcessing() && page->script.made > 0; }));
  ButtonOf(wizard, "12323")->click();
  EXPECT_EQ(StatusText(page), "Stopping...");
  // The click merely asks the worker to stop; the page changes mode later, from the event loop,
  // once the worker has ended.
  EXPECT_FALSE(page->IsSettingsMode());
  ASSERT_TRUE(SpinUntil([&] { return page->IsSettingsMode(); }));
  EXPECT_TRUE(page->script.sawCancel);
  EXPECT_FALSE(page->IsProcessing());
  EXPECT_TRUE(CVGProgressManager::Instance().markedFlag.load());
  hold = false;
}

TEST_F(WizardFlow, CancelDuringProcessingEndsUnfinishedAndCloses) {
  auto* page = new InlinePage(2);
  TestWizard& wizard = Make(page);
  // Keeps the wizard and its page alive after the notice, because the checks below read both.
  main.deleteOnClose = false;
  ASSERT_TRUE(wizard.Create());
  page->script.reports = 50;
  page->script.atReport = [&](int i) {
    if (i == 1) ButtonOf(wizard, "2")->click();
  };
  wizard.PressButton(CWizard::kNext);
  ASSERT_TRUE(SpinUntil([&] { return Closed(); }));
  EXPECT_TRUE(page->script.sawCancel);
  EXPECT_FALSE(page->IsFinished());
  EXPECT_TRUE(main.cancelledAtClose);
  EXPECT_EQ(wizard.closedCalls, 1);
}

TEST_F(WizardFlow, HelpAndNoButtonPressNothingAfterTheStep) {
  for (const int code : {CWizard::kHelp, CWizard::kNoButton}) {
    SCOPED_TRACE(code);
    auto* page = new WorkerPage(3);
    TestWizard& wizard = Make(page);
    ASSERT_TRUE(wizard.Create());
    page->script.reports = 3;
    page->script.atReport = [](int) {
      while (!CVGCancelled()) std::this_thread::yield();
    };
    wizard.PressButton(CWizard::kNext);
    ASSERT_TRUE(SpinUntil([&] { return page->IsProcessing() && page->script.made > 0; }));
    // Called directly with the code, as no button click is involved. The step is cancelled, but
    // afterwards the page must stay in processing mode, with no Back, Next or Close carried out.
    page->QueryStop(code);
    ASSERT_TRUE(SpinUntil([&] { return !page->IsProcessing(); }));
    SpinUntil([] { return false; }, 30);
    EXPECT_FALSE(page->IsSettingsMode());
    EXPECT_EQ(wizard.GetActivePage(), page);
    EXPECT_FALSE(Closed());
  }
}

// The progress manager clears its cancel flag when a step's first reporter
// begins: a Close pressed before that report must still stop the step there.
TEST_F(WizardFlow, CloseBeforeTheFirstReportStopsTheStepThere) {
  main.deleteOnClose = false;
  {
    SCOPED_TRACE("inline");
    auto* page = new InlinePage(2);
    TestWizard& wizard = Make(page);
    ASSERT_TRUE(wizard.Create());
    page->script.reports = 100;
    wizard.PressButton(CWizard::kNext);  // the start command is posted first,
    ButtonOf(wizard, "2")->click();      // the Close press after it
    ASSERT_TRUE(SpinUntil([&] { return Closed(); }));
    EXPECT_EQ(page->script.made.load(), 0);
  }
  {
    SCOPED_TRACE("worker");
    // The inline part left its notice behind; without this, Closed() would be true at once.
    main.notices.clear();
    auto* page = new WorkerPage(3);
    TestWizard& wizard = Make(page);
    ASSERT_TRUE(wizard.Create());
    std::atomic<bool> go{false};
    page->script.reports = 100;
    // Holds the worker before its reporter exists, which is the moment this test is about.
    page->script.beforeFirstReport = [&] {
      while (!go) std::this_thread::yield();
    };
    wizard.PressButton(CWizard::kNext);
    ASSERT_TRUE(SpinUntil([&] { return page->IsProcessing(); }));
    ButtonOf(wizard, "2")->click();
    // The worker is released only after the Close is recorded as pending, so the press surely
    // comes before the reporter begins and clears the flag.
    ASSERT_TRUE(SpinUntil([&] { return page->PendingButton() == CWizard::kCancel; }));
    go = true;
    ASSERT_TRUE(SpinUntil([&] { return Closed(); }));
    EXPECT_EQ(page->script.made.load(), 0);
  }
}

// ---- dual pages

TEST_F(WizardFlow, DualPageRunsOnItselfAndReturnsToItsSettings) {
  auto* dual = new InlinePage(2);
  auto* last = new PlainPage(3);
  last->automate = false;
  TestWizard& wizard = Make(dual, last);
  ASSERT_TRUE(wizard.Create());
  EXPECT_TRUE(dual->IsSettingsMode());
  dual->edit->setText("42");
  wizard.PressButton(CWizard::kNext);
  EXPECT_EQ(wizard.GetActivePage(), dual);
  EXPECT_FALSE(dual->IsSettingsMode());
  // Next stores the edit's text through DoDataExchange before the step starts, replacing the
  // initial 10.
  EXPECT_EQ(dual->value, 42);
  ASSERT_TRUE(SpinUntil([&] { return dual->IsFinished(); }));
  EXPECT_EQ(StatusText(dual), "Done.");
  const auto* busy = dual->findChild<CBusyIndicator*>("1406");
  EXPECT_FALSE(busy->IsRunning());
  EXPECT_EQ(busy->Frame(), 0);
  wizard.PressButton(CWizard::kBack);
  EXPECT_EQ(wizard.GetActivePage(), dual);
  EXPECT_TRUE(dual->IsSettingsMode());
  EXPECT_FALSE(dual->IsFinished());
  wizard.PressButton(CWizard::kNext);
  // Back cleared the finished state, so a second Next runs the step again instead of moving on.
  // Once it has finished, the following Next leaves the page, which returns to settings mode.
  ASSERT_TRUE(SpinUntil([&] { return dual->runs == 2 && dual->IsFinished(); }));
  wizard.PressButton(CWizard::kNext);
  EXPECT_EQ(wizard.GetActivePage(), last);
  EXPECT_TRUE(dual->IsSettingsMode());
}

TEST_F(WizardFlow, AnOutOfRangeSettingKeepsSettingsMode) {
  CScriptedPrompter prompter;
  prompter.Expect(kParseIntRange);
  auto* dual = new InlinePage(2);
  TestWizard& wizard = Make(dual);
  ASSERT_TRUE(wizard.Create());
  // One above the upper limit of 1 to 100, so the exchange fails: value keeps its 10 and no step
  // is started.
  dual->edit->setText("101");
  wizard.PressButton(CWizard::kNext);
  EXPECT_TRUE(dual->IsSettingsMode());
  EXPECT_EQ(dual->value, 10);
  // Gives a wrongly posted start command time to run before runs is checked.
  SpinUntil([] { return false; }, 20);
  EXPECT_EQ(dual->runs, 0);
  ASSERT_EQ(prompter.asked.size(), 1u);
  EXPECT_EQ(prompter.asked[0].args, (std::vector<std::string>{"1", "100"}));
}

// ---- closing

TEST_F(WizardFlow, EveryWayOfClosingSendsOneNoticeToADeletingReceiver) {
  struct Way {
    const char* name;
    std::function<void(TestWizard&)> close;
    bool cancelled;
  };
  // The last member is what IsCancelled must answer during the notice. Destroying the window
  // counts as not cancelled, just as Finish does.
  const Way ways[] = {
      {"Finish", [](TestWizard& w) { w.PressButton(CWizard::kFinish); }, false},
      {"Cancel button", [](TestWizard& w) { ButtonOf(w, "2")->click(); }, true},
      {"title bar", [](TestWizard& w) { w.close(); }, true},
      {"Esc",
       [](TestWizard& w) {
         QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
         QCoreApplication::sendEvent(&w, &escape);
       },
       true},
      {"window destroyed (project reset)", [](TestWizard& w) { w.CloseWindow(); }, false},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    main.notices.clear();
    auto* page = new PlainPage(1);
    auto* last = new PlainPage(2);
    page->automate = last->automate = false;
    TestWizard& wizard = Make(page, last);
    const auto expected = reinterpret_cast<std::uintptr_t>(static_cast<CDocumentWizard*>(&wizard));
    ASSERT_TRUE(wizard.Create());
    way.close(wizard);
    ASSERT_TRUE(SpinUntil([&] { return Closed(); }));
    // Pumps events a little longer so that a second notice, if one were sent, would be counted
    // below.
    SpinUntil([] { return false; }, 20);
    ASSERT_EQ(main.notices.size(), 1u);
    EXPECT_EQ(main.notices[0], expected);
    // Read from the main window's copy, taken before it deleted the wizard; the wizard reference
    // is no longer valid here.
    EXPECT_EQ(main.cancelledAtClose, way.cancelled);
    EXPECT_FALSE(main.owned);
  }
}

}  // namespace
