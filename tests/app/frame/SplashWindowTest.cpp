// The splash window on a display: the program's picture at its size, its
// timer, and a press while it shows.

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMainWindow>
#include <QPointer>
#include <QScreen>
#include <QTest>

#include "app/core/CommandRouter.h"
#include "app/core/ZELApp.h"
#include "app/frame/Splash.h"
#include "app/frame/SplashWindow.h"
#include "tests/support/ShellTestSupport.h"

namespace {

char g_name[] = "tavo3d";

class Target : public QWidget {
public:
  Target() { setFocusPolicy(Qt::StrongFocus); }
  int presses = 0;

protected:
  void keyPressEvent(QKeyEvent*) override { ++presses; }
};

// The program's event filter and router, a main window with a key target,
// and a count of the welcome command that the splash leaves behind.
class SplashWindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    target = new Target;
    main.setCentralWidget(target);
    main.resize(400, 300);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    main.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
    target->setFocus();
    CZELApp::SetMainWindow(&main);
    app.Router().On(CommandLevel::Frame, 41250, [this] { ++welcomes; });
    SetSplashCommand(41250);
  }
  void TearDown() override {
    HideSplash();
    SetSplashCommand(0);
    CZELApp::SetMainWindow(nullptr);
  }

  // Once the splash has gone, it is deleted and has posted the welcome
  // command once; a press afterwards reaches the main window and posts
  // nothing more.
  void ExpectGoneWithOneWelcomeAndTheNextPressArrives(const QPointer<CSplashWindow>& splash) {
    shell_test::Settle();
    EXPECT_TRUE(splash.isNull());
    EXPECT_EQ(welcomes, 1);
    QTest::keyClick(main.windowHandle(), Qt::Key_A);
    shell_test::Settle();
    EXPECT_EQ(target->presses, 1);
    EXPECT_EQ(welcomes, 1);
  }

  int argc = 1;
  char* argv[2] = {g_name, nullptr};
  CZELApp app{argc, argv};
  QMainWindow main;
  Target* target = nullptr;
  int welcomes = 0;
};

TEST_F(SplashWindowTest, ShowsThePictureUnscaledAndItsTimerPostsThePendingCommandOnce) {
  QPointer<CSplashWindow> splash = CSplashWindow::Show(&main);
  ASSERT_NE(splash, nullptr);
  EXPECT_EQ(GetSplashWindow(), splash.data());
  EXPECT_TRUE(splash->isVisible());
  EXPECT_TRUE(splash->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(splash->size(), QSize(750, 550));
  EXPECT_TRUE(splash->Timer().isActive());
  EXPECT_EQ(splash->Timer().interval(), 5000);
  // What the window paints is the picture, pixel for pixel.
  const QImage picture = QImage(QString::fromLatin1(CSplashWindow::kPicture)).convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(picture.size(), QSize(750, 550));
  EXPECT_EQ(splash->grab().toImage().convertToFormat(QImage::Format_RGB32), picture);
  // One splash at a time.
  EXPECT_EQ(CSplashWindow::Show(&main), nullptr);

  // The timer, run short, hides it and posts the command once.
  splash->Timer().start(1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return GetSplashWindow() == nullptr; }, 2000));
  ExpectGoneWithOneWelcomeAndTheNextPressArrives(splash);
}

TEST_F(SplashWindowTest, AKeyPressWhileItShowsHidesItAndIsTakenTheNextOneArrives) {
  QPointer<CSplashWindow> splash = CSplashWindow::Show(&main);
  ASSERT_NE(splash, nullptr);
  QTest::keyClick(main.windowHandle(), Qt::Key_A);
  EXPECT_EQ(GetSplashWindow(), nullptr);
  EXPECT_EQ(target->presses, 0);
  ExpectGoneWithOneWelcomeAndTheNextPressArrives(splash);
}

TEST_F(SplashWindowTest, StaysAboveTheMainWindowThatShowsAfterIt) {
  main.hide();
  QPointer<CSplashWindow> splash = CSplashWindow::Show(&main);
  ASSERT_NE(splash, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(splash.data()));
  // The main window comes up over the same place, raised as the program
  // raises it.
  main.setGeometry(splash->geometry());
  main.raise();
  main.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
  shell_test::Settle();
  const QRect place = splash->geometry();
  const QImage screen = splash->screen()->grabWindow(0, place.x(), place.y(), place.width(), place.height()).toImage();
  const QImage picture = QImage(QString::fromLatin1(CSplashWindow::kPicture)).convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(screen.convertToFormat(QImage::Format_RGB32), picture);
}

TEST_F(SplashWindowTest, ClosingTheMainWindowTakesTheSplashWithoutPostingAnything) {
  QPointer<CSplashWindow> splash = CSplashWindow::Show(&main);
  ASSERT_NE(splash, nullptr);
  main.close();
  shell_test::Settle();
  EXPECT_EQ(GetSplashWindow(), nullptr);
  EXPECT_TRUE(splash.isNull());
  EXPECT_EQ(welcomes, 0);
}

TEST_F(SplashWindowTest, AMissingPictureShowsNoWindowAndPostsNothing) {
  EXPECT_EQ(CSplashWindow::Show(&main, QStringLiteral(":/pictures/no-such-picture.png")), nullptr);
  EXPECT_EQ(GetSplashWindow(), nullptr);
  shell_test::Settle();
  EXPECT_EQ(welcomes, 0);
}

}  // namespace
