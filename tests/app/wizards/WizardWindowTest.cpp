// Wizard windows on the display: where they open, and the modal run.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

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

// A wizard opened while a modal window is up (Make All from the welcome
// window) is modal above it; once that window has closed, or gone, the
// wizard is as one opened over the main window: the main window takes
// input while the wizard stays open.
TEST(WizardWindow, AWizardOverAModalWindowFreesTheMainWindowOnceThatWindowCloses) {
  for (const bool deleted : {false, true}) {
    SCOPED_TRACE(deleted ? "the modal window deleted" : "the modal window closed");
    MainWindow main;
    int presses = 0;
    auto* button = new QPushButton("Press", &main);
    QObject::connect(button, &QPushButton::clicked, [&] { ++presses; });
    main.resize(320, 240);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));

    auto* welcome = new QDialog(&main);
    welcome->setWindowModality(Qt::ApplicationModal);
    welcome->resize(200, 120);
    welcome->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(welcome));
    ASSERT_EQ(QApplication::activeModalWidget(), welcome);

    // A click as the window system delivers it, which a modal window blocks.
    const auto click = [&] {
      QTest::mouseClick(main.windowHandle(), Qt::LeftButton, Qt::NoModifier, button->geometry().center());
      QCoreApplication::processEvents();
    };
    WizardWindowOpen(main, 2);
    ASSERT_TRUE(main.owned);
    EXPECT_EQ(main.owned->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(QApplication::activeModalWidget(), main.owned.get());
    click();
    EXPECT_EQ(presses, 0) << "the main window is blocked while the modal window is open";

    const QPoint at = main.owned->pos();
    if (deleted)
      delete welcome;
    else
      welcome->accept();
    ASSERT_TRUE(SpinUntil([&] { return main.owned->windowModality() == Qt::NonModal; }, 2000));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(main.owned->isVisible());
    EXPECT_EQ(main.owned->pos(), at);
    click();
    EXPECT_EQ(presses, 1) << "the main window takes input with the wizard open";

    main.owned->CloseWindow();
    ASSERT_TRUE(SpinUntil([&] { return !main.owned; }));
    if (!deleted) delete welcome;
  }
}

}  // namespace
