// The greeting windows in the main window as the program wires them: the
// welcome commands with the processing bar's Make All image, the about
// command and the splash at the frame's creation.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QPushButton>
#include <QTimer>

#include <memory>

#include "app/core/CommandRouter.h"
#include "app/core/StoredSettings.h"
#include "app/core/ZELApp.h"
#include "app/dialogs/AboutDialog.h"
#include "app/dialogs/WelcomeDialog.h"
#include "app/document/DocTemplate.h"
#include "app/frame/FrameSlots.h"
#include "app/frame/Splash.h"
#include "app/frame/SplashWindow.h"
#include "app/frame/ZELAppFrame.h"
#include "tests/app/ModalDialogs.h"
#include "tests/support/ScriptedPrompter.h"
#include "views/ProgramGreetings.h"
#include "views/bars/BarSlots.h"
#include "views/bars/ProcessingBar.h"

using modal::Click;
using modal::Find;
using modal::WhenModal;

namespace {

// A writable array, because argv holds plain char pointers and a string literal does not convert
// to one.
char g_program[] = "tavo3d";

// Brings both pictures to one pixel format, so that comparing two results compares their pixels
// and not the formats their pixmaps happen to convert to.
QImage Argb(const QPixmap& pixmap) { return pixmap.toImage().convertToFormat(QImage::Format_ARGB32); }

// SetUp registers the bars and greetings before any frame exists; each test then makes its frame
// with MakeFrame. TearDown closes the documents while the application still exists and puts empty
// registrations back, so nothing is carried into the next test.
class GreetingsWiring : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterBarSlots();
    app = std::make_unique<CZELApp>(argc, argv);
    RegisterProgramGreetings(app->Router());
  }
  void TearDown() override {
    if (app) app->DocTemplate().CloseAll();
    app.reset();
    RegisterFrameSlot(FrameSlot::ProcessingBar, {});
    RegisterSplashShower({});
    RegisterWelcomeDialog({});
    EnableSplash(false);
  }
  // Gives null when there is no frame or it is of another type, so the tests assert the result
  // before they use it.
  CZELAppFrame* MakeFrame() {
    EXPECT_NE(app->DocTemplate().NewDocument(), nullptr);
    return dynamic_cast<CZELAppFrame*>(app->DocTemplate().GetFrame());
  }

  int argc = 1;
  char* argv[2] = {g_program, nullptr};
  std::unique_ptr<CZELApp> app;
  CScriptedPrompter prompter;
};

TEST_F(GreetingsWiring, WelcomeCommandsFollowTheStoredChoiceAndShowTheBarsMakeAllImage) {
  CZELAppFrame* frame = MakeFrame();
  ASSERT_NE(frame, nullptr);
  auto* bar = dynamic_cast<CProcessingBar*>(frame->GetProcessingBar());
  ASSERT_NE(bar, nullptr);
  ASSERT_GT(bar->GetImageList().size(), CWelcomeDialog::kMakeAllImage);
  const QPixmap& makeAll = bar->GetImageList()[CWelcomeDialog::kMakeAllImage];

  // Stored "false": 41250 shows nothing.
  WriteShowWelcomeDialog(false);
  bool shown = false;
  // The timer fires in the loop of a dialog that 41250 might open, or else in processEvents below.
  // Closing the dialog from here turns a wrong showing into a failed check instead of a test that
  // hangs.
  QTimer::singleShot(0, [&] {
    if (QWidget* dialog = QApplication::activeModalWidget()) {
      shown = true;
      dialog->close();
    }
  });
  app->Router().Send(41250);
  QApplication::processEvents();
  EXPECT_FALSE(shown);

  // 41255 shows it, checked, with the bar's image on Make All; closing it
  // stores the check box.
  for (const bool uncheck : {false, true}) {
    // Starting from false shows that 41255 ignores the stored choice. In the first round the box
    // stays checked, so true must be read back afterwards.
    WriteShowWelcomeDialog(false);
    bool seen = false;
    // Set up before the command is sent, because the handler has to act while the dialog is open
    // inside Send.
    WhenModal<CWelcomeDialog>([&](CWelcomeDialog& d) {
      seen = true;
      auto* check = Find<QCheckBox>(d, "4901");
      EXPECT_TRUE(check->isChecked());
      const QPushButton* button = Find<QPushButton>(d, "40100");
      // QIcon::pixmap takes a device-independent size, so the picture is asked for by that size
      // and not by its pixel count.
      EXPECT_EQ(Argb(button->icon().pixmap(makeAll.deviceIndependentSize().toSize())), Argb(makeAll));
      if (uncheck) check->setChecked(false);
      Click(d, "2");
    });
    EXPECT_TRUE(app->Router().Send(41255));
    EXPECT_TRUE(seen);
    EXPECT_EQ(ReadShowWelcomeDialog(), !uncheck);
  }
  // Stored "true": 41250 shows it.
  WriteShowWelcomeDialog(true);
  bool seen = false;
  WhenModal<CWelcomeDialog>([&](CWelcomeDialog& d) {
    seen = true;
    Click(d, "2");
  });
  app->Router().Send(41250);
  EXPECT_TRUE(seen);
}

TEST_F(GreetingsWiring, TheAboutCommandOpensTheAboutBox) {
  ASSERT_NE(MakeFrame(), nullptr);
  bool seen = false;
  WhenModal<CAboutDialog>([&](CAboutDialog& about) {
    seen = true;
    EXPECT_EQ(about.parentWidget(), CZELApp::GetMainWindow());
    QTest::mouseClick(Find<QWidget>(about, "1"), Qt::LeftButton);
  });
  EXPECT_TRUE(app->Router().Send(57664));
  EXPECT_TRUE(seen);
}

TEST_F(GreetingsWiring, WithTheSplashEnabledMakingTheFrameShowsIt) {
  // Has to come before MakeFrame, since the splash is shown while the frame is being made.
  EnableSplash(true);
  CZELAppFrame* frame = MakeFrame();
  ASSERT_NE(frame, nullptr);
  auto* splash = dynamic_cast<CSplashWindow*>(GetSplashWindow());
  ASSERT_NE(splash, nullptr);
  EXPECT_EQ(splash->parentWidget(), frame);
  EXPECT_TRUE(splash->isVisible());
  HideSplash();
}

}  // namespace
