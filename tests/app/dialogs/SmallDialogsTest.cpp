// The camera settings, send-model and send-to-CAD dialogs on screen, run
// through the program's prompter.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <utility>

#include "app/dialogs/CameraSettingsDialog.h"
#include "app/dialogs/QtPrompter.h"
#include "app/dialogs/SendModelDialog.h"
#include "platform/CVGSettings.h"
#include "tests/app/ModalDialogs.h"
#include "tests/support/ScriptedPrompter.h"

namespace {

// Runs each dialog through CQtPrompter::RunDialog, which takes a DialogValues in and hands the
// user's choices back in it. RunDialog blocks while the dialog is up, so a test first queues its
// clicks and checks here, then makes the call, and looks at the result code and values afterwards.
// Message boxes raised on the way land on a CScriptedPrompter, which holds the expected ids and
// records what was asked. The tests of the Ask functions open no dialog: the scripted prompter
// answers for it, and they check how values travel to and from the caller.
void WhenAnyModal(std::function<void(QWidget&)> what) { modal::WhenModal<QWidget>(std::move(what)); }

using modal::Click;
using modal::Find;

}  // namespace

TEST(CameraSettingsDialog, AcceptsOneTo10000AndRefusesZero) {
  CScriptedPrompter prompter;
  // One message for each row of the refused table, in order. Zero and 10001 give the range
  // message, while an empty field gives a different one.
  prompter.Expect(61714).Expect(61714).Expect(61712);
  CQtPrompter qt;
  DialogValues values;
  bool checked = false;
  WhenAnyModal([&](QWidget& dialog) {
    EXPECT_EQ(dialog.windowTitle(), "Calibrating cameras....");
    auto* ccd = Find<QLineEdit>(dialog, "5067");
    auto* focal = Find<QLineEdit>(dialog, "5066");
    EXPECT_EQ(ccd->text(), "35");
    EXPECT_EQ(focal->text(), "50");
    // The last column is the field that must take the focus. In the first row both fields are bad
    // and the focus goes to ccd, so that one is checked first. In the second, 10000 passes as the
    // upper limit and 10001 fails.
    const struct {
      const char* ccd;
      const char* focal;
      QLineEdit* focused;
    } refused[] = {{"0", "0", ccd}, {"10000", "10001", focal}, {"10000", "", focal}};
    for (const auto& r : refused) {
      ccd->setText(r.ccd);
      focal->setText(r.focal);
      Click(dialog, "1");
      EXPECT_TRUE(dialog.isVisible());
      EXPECT_EQ(dialog.focusWidget(), r.focused) << r.ccd << " " << r.focal;
    }
    // Both ends of the range in one OK: 1 for the first number and 10000 for the second.
    focal->setText("10000");
    ccd->setText("1");
    // Set just before the click that ends the dialog, so the check after RunDialog fails if these
    // steps were never reached.
    checked = true;
    Click(dialog, "1");
  });
  EXPECT_EQ(qt.RunDialog(kDialogCameraSettings, values), 1);
  EXPECT_TRUE(checked);
  EXPECT_EQ(values.numbers, (std::vector<int>{1, 10000}));
  EXPECT_EQ(prompter.asked[0].text, "Please enter an integer between 1 and 10000.");

  // The caller's values are shown; Cancel changes nothing.
  values.numbers = {24, 18};
  WhenAnyModal([](QWidget& dialog) {
    EXPECT_EQ(Find<QLineEdit>(dialog, "5067")->text(), "24");
    EXPECT_EQ(Find<QLineEdit>(dialog, "5066")->text(), "18");
    // 300 is within the range, so the 18 found afterwards shows that Cancel dropped a valid edit.
    Find<QLineEdit>(dialog, "5066")->setText("300");
    Click(dialog, "2");
  });
  EXPECT_EQ(qt.RunDialog(kDialogCameraSettings, values), 2);
  EXPECT_EQ(values.numbers, (std::vector<int>{24, 18}));
}

TEST(CameraSettingsDialog, CallersScriptItThroughThePrompter) {
  CScriptedPrompter prompter;
  // The answers are used up in order: the first call gets OK with 36 and 28, the second gets
  // Cancel.
  prompter.ExpectDialog(kDialogCameraSettings, 1, DialogValues{{36, 28}, {}}).ExpectDialog(kDialogCameraSettings, 2);
  int ccd = 35, focal = 50;
  EXPECT_TRUE(AskCameraSettings(ccd, focal));
  EXPECT_EQ(ccd, 36);
  EXPECT_EQ(focal, 28);
  EXPECT_FALSE(AskCameraSettings(ccd, focal));
  // The second request carries the values the first answer left in the caller's variables, not the
  // 35 and 50 they began with.
  EXPECT_EQ(prompter.dialogRequests[1].second.numbers, (std::vector<int>{36, 28}));
}

TEST(SendModelDialog, ResultsByFormModelAndChanges) {
  // Each row is one form, project state and button. Without texture, button 1 is greyed and a
  // click leaves the dialog open. On the hand-over form, button 3 asks question 33019 only for a
  // modified project: No keeps the dialog open, Yes ends it with 3.
  const struct {
    int dialogId;
    bool modified;
    bool textured;
    const char* button;
    std::optional<MessageAnswer> question;  // 33019 asked, with this answer
    bool tick;
    int result;                             // 0: the dialog stays open
  } cases[] = {
      {kDialogSendModel, false, true, "1", std::nullopt, true, 1},
      {kDialogSendModel, true, true, "1", std::nullopt, false, 1},
      {kDialogSendModel, true, false, "1", std::nullopt, false, 0},  // greyed
      {kDialogSendModel, true, true, "2", std::nullopt, false, 2},
      {kDialogSendModelHandOver, false, true, "1", std::nullopt, true, 1},
      {kDialogSendModelHandOver, false, false, "1", std::nullopt, false, 0},
      {kDialogSendModelHandOver, false, false, "3", std::nullopt, false, 3},
      {kDialogSendModelHandOver, true, true, "3", MessageAnswer::No, false, 0},
      {kDialogSendModelHandOver, true, true, "3", MessageAnswer::Yes, true, 3},
      {kDialogSendModelHandOver, true, true, "2", std::nullopt, false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.dialogId) + " modified " + std::to_string(c.modified) + " textured " +
                 std::to_string(c.textured) + " button " + c.button);
    CScriptedPrompter prompter;
    if (c.question) prompter.Expect(33019, *c.question);
    CQtPrompter qt;
    DialogValues values;
    // The three numbers are modified, textured and the check box. The last starts at 0 and is the
    // one read back at the end.
    values.numbers = {c.modified ? 1 : 0, c.textured ? 1 : 0, 0};
    WhenAnyModal([&c](QWidget& dialog) {
      EXPECT_EQ(dialog.windowTitle(), c.dialogId == kDialogSendModel ? "Send Model" : "Zovrin Tavo 3D CX");
      EXPECT_EQ(Find<QPushButton>(dialog, "1")->isEnabled(), c.textured);
      EXPECT_EQ(dialog.findChild<QPushButton*>("3") != nullptr, c.dialogId == kDialogSendModelHandOver);
      EXPECT_EQ(Find<QCheckBox>(dialog, "5063")->text(), "DidoredEvade ready");
      // The box starts clear, so a single press of the space bar ticks it.
      if (c.tick) QTest::keyClick(Find<QCheckBox>(dialog, "5063"), Qt::Key_Space);
      Click(dialog, c.button);
      EXPECT_EQ(dialog.isVisible(), c.result == 0);
      // Where the button was refused, the dialog must still be closed, or RunDialog would not
      // return.
      if (dialog.isVisible()) Click(dialog, "2");
    });
    const int result = qt.RunDialog(c.dialogId, values);
    // A row with result 0 was closed through button 2 just above, so RunDialog reports 2 for it.
    EXPECT_EQ(result, c.result == 0 ? 2 : c.result);
    EXPECT_EQ(values.numbers.at(2), c.tick ? 1 : 0);
    EXPECT_EQ(prompter.asked.size(), c.question ? 1u : 0u);
  }
}

// The banner is built into the program (no file beside it is copied
// beside this test): both forms show it.
TEST(SendModelDialog, TheBannerIsBuiltIn) {
  // The prefix \":/\" marks a path in Qt's resource system, not one on disk.
  ASSERT_TRUE(CSendModelDialog::BannerResource().startsWith(":/"));
  EXPECT_TRUE(QFile::exists(CSendModelDialog::BannerResource()));
  for (const bool palette : {true, false}) {
    CSendModelDialog dialog(false, true, palette);
    // The dialog is neither shown nor run here, so its set-up step is called by hand.
    dialog.OnInitDialog();
    auto* label = Find<QLabel>(dialog, "5062");
    // A child of a dialog that was never shown does not count as visible, so the test asks whether
    // the label was hidden explicitly.
    EXPECT_FALSE(label->isHidden());
    EXPECT_EQ(label->pixmap().size(), QSize(824, 86));
    EXPECT_FALSE(Find<QCheckBox>(dialog, "5063")->toolTip().isEmpty());
  }
}

TEST(SendModelDialog, CallersScriptItThroughThePrompter) {
  CScriptedPrompter prompter;
  // The third number of the answer is what sets paintReady. The request checked below carries 0
  // there, from the false it held before the call.
  prompter.ExpectDialog(kDialogSendModelHandOver, 1, DialogValues{{1, 1, 1}, {}});
  bool paintReady = false;
  EXPECT_EQ(AskSendModel(true, true, true, paintReady), 1);
  EXPECT_TRUE(paintReady);
  EXPECT_EQ(prompter.dialogRequests[0].second.numbers, (std::vector<int>{1, 1, 0}));
}

// No copy of the CAD program is asked over a conversation: the dialog starts
// the program on the file as it opens and ends at once, with OK only when
// the program started.
TEST(SendToCADDialog, StartsTheProgramAndEndsAtOnce) {
  CRecordingLauncher launcher;
  CQtPrompter qt;
  // The quotes belong to the command line only: below, the program is started with the bare file
  // path as its single argument.
  WriteProfileString("Settings", "CADOpenCommand", "/opt/cad/bin/cad \"%1\"");
  DialogValues values;
  values.texts = {"/tmp/tavo3dAbC123/output.wrl"};
  {
    CScriptedPrompter prompter;
    // No steps are queued for this dialog, since it has to end without a click.
    EXPECT_EQ(qt.RunDialog(kDialogSendToCAD, values), 1);
  }
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  ASSERT_EQ(launcher.started.size(), 1u);
  EXPECT_EQ(launcher.started[0].first, std::filesystem::path("/opt/cad/bin/cad"));
  EXPECT_EQ(launcher.started[0].second, std::vector<std::string>{"/tmp/tavo3dAbC123/output.wrl"});

  // From here the launcher reports failure, so the same request must end with 2 and a message.
  launcher.succeed = false;
  {
    CScriptedPrompter prompter;
    prompter.Expect(0);
    EXPECT_EQ(qt.RunDialog(kDialogSendToCAD, values), 2);
    EXPECT_EQ(prompter.asked.at(0).text, "Unable to start the CAD program.");
  }
  // The stored command outlives this test, so it is emptied again.
  WriteProfileString("Settings", "CADOpenCommand", "");
}
