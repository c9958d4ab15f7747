// Wizard windows on the display: where they open, and the modal run.

#include <gtest/gtest.h>

#include <QTimer>

#include <memory>

#include "WizardTestSupport.h"

namespace {

using namespace wizard_test;

// A wizard of plain pages that wait for the user, shown modeless.
void WizardWindowOpen(MainWindow& main, int pages) {
  auto wizard = std::make_unique<TestWizard>();
  for (int id = 1; id <= pages; ++id) {
    auto* page = new PlainPage(id);
    page->automate = false;
    wizard->AddPage(page);
  }
  main.owned = std::move(wizard);
  ASSERT_TRUE(main.owned->Create());
}

TEST(WizardWindow, TheFirstOpensAt22ThenWhereThePreviousClosed) {
  MainWindow main;
  WizardWindowOpen(main, 2);
  EXPECT_EQ(main.owned->pos(), QPoint(22, 22));
  main.owned->move(140, 90);
  ASSERT_TRUE(SpinUntil([&] { return main.owned->pos() == QPoint(140, 90); }, 2000));
  main.owned->PressButton(CWizard::kCancel);
  ASSERT_TRUE(SpinUntil([&] { return !main.owned; }));

  WizardWindowOpen(main, 2);
  EXPECT_EQ(main.owned->pos(), QPoint(140, 90));
  main.owned->CloseWindow();
}

// The owner of a modal wizard handles its end after the run; the wizard
// sends no closing notice, whichever way it closes.
TEST(WizardWindow, AModalWizardSendsNoClosingNotice) {
  MainWindow main;
  {
    TestWizard wizard;
    for (int id : {1, 2, 3}) wizard.AddPage(new PlainPage(id));
    wizard.SetAutomatic(true);
    EXPECT_EQ(wizard.RunModal(), QDialog::Accepted);
    EXPECT_FALSE(wizard.IsCancelled());
    EXPECT_EQ(wizard.closedCalls, 1);
  }
  {
    TestWizard wizard;
    for (int id : {1, 2}) {
      auto* page = new PlainPage(id);
      page->automate = false;
      wizard.AddPage(page);
    }
    QTimer::singleShot(0, &wizard, [&] { ButtonOf(wizard, "2")->click(); });
    EXPECT_EQ(wizard.RunModal(), QDialog::Rejected);
    EXPECT_TRUE(wizard.IsCancelled());
  }
  EXPECT_TRUE(main.notices.empty());
}

}  // namespace
