// Message boxes: titles, icons and default buttons with and without the
// main frame.

#include <gtest/gtest.h>

#include <QTest>

#include <cstdlib>
#include <filesystem>

#include "app/core/Launcher.h"
#include "app/core/ZELApp.h"
#include "app/frame/MainStatusBar.h"
#include "app/frame/ZELAppFrame.h"
#include "tests/support/FileText.h"
#include "tests/support/ScriptedPrompter.h"

// Each row runs one kind of message with or without a main frame and compares the recorded request
// with the row. Title id 0 takes the product name without a frame. With one, an error gets the
// product name plus "Error", while an information or a question gets an empty title.
TEST(Prompter, TitlesIconsAndButtonsWithAndWithoutTheFrame) {
  const struct {
    bool frame;
    MessageKind kind;
    int titleId;
    const char* title;
  } cases[] = {
      {false, MessageKind::Error, 0, "Zovrin Tavo 3D CX"},
      {false, MessageKind::Info, 0, "Zovrin Tavo 3D CX"},
      {false, MessageKind::Question, 0, "Zovrin Tavo 3D CX"},
      {false, MessageKind::Error, 30001, "Saving project..."},
      {true, MessageKind::Error, 0, "Zovrin Tavo 3D CX Error"},
      {true, MessageKind::Info, 0, ""},
      {true, MessageKind::Question, 0, ""},
      {true, MessageKind::Question, 30000, "Loading project..."},
      // A title id without a string gives an empty title through the frame.
      {true, MessageKind::Question, 100, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.frame) + " " + std::to_string(static_cast<int>(c.kind)) + " " +
                 std::to_string(c.titleId));
    std::unique_ptr<CZELAppFrame> frame;
    if (c.frame) {
      frame = std::make_unique<CZELAppFrame>();
      CZELApp::SetMainWindow(frame.get());
    }
    // Made anew for each row, so asked holds this row's message alone and asked[0] is the one to
    // check.
    CScriptedPrompter prompter;
    prompter.Expect(35022, c.kind == MessageKind::Question ? MessageAnswer::No : MessageAnswer::Ok);
    if (c.kind == MessageKind::Error) CZELApp::ShowError(35022, c.titleId, "/p/x.zel");
    if (c.kind == MessageKind::Info) CZELApp::ShowInfo(35022, c.titleId, "/p/x.zel");
    if (c.kind == MessageKind::Question) {
      EXPECT_FALSE(AskYesNo(35022, c.titleId, "/p/x.zel"));
    }
    ASSERT_EQ(prompter.asked.size(), 1u);
    const MessageRequest& r = prompter.asked[0];
    EXPECT_EQ(r.title, c.title);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.text,
              "Unable to open project /p/x.zel.\nCheck the file exists and is a valid Zovrin Tavo 3D CX project and "
              "is readable.");
    EXPECT_EQ(r.args, std::vector<std::string>{"/p/x.zel"});
    // Without a frame this compares with null: the message then has no owner window.
    EXPECT_EQ(r.owner, frame.get());
    EXPECT_EQ(r.buttons, c.kind == MessageKind::Question ? MessageButtons::YesNo : MessageButtons::Ok);
    // Cleared while the frame still lives, since the unique_ptr destroys it at the end of this
    // pass.
    CZELApp::SetMainWindow(nullptr);
  }
}

TEST(Prompter, QuestionsDefaultToYesUnlessAskedOtherwise) {
  for (bool frame : {false, true}) {
    // The window exists in both passes; only its registration as the main window differs.
    CZELAppFrame window;
    CZELApp::SetMainWindow(frame ? &window : nullptr);
    CScriptedPrompter prompter;
    prompter.Expect(33008, MessageAnswer::Yes).Expect(35044, MessageAnswer::No);
    EXPECT_TRUE(AskYesNo(33008, 100));
    // The nullopt fills the place of the file argument so that the default answer after it can be
    // given.
    EXPECT_FALSE(AskYesNo(35044, 0, std::nullopt, MessageAnswer::No));
    EXPECT_EQ(prompter.asked[0].defaultAnswer, MessageAnswer::Yes);
    EXPECT_EQ(prompter.asked[1].defaultAnswer, MessageAnswer::No);
    CZELApp::SetMainWindow(nullptr);
  }
}

// Six calls are made and five messages appear: the second 35021 in quiet mode is the one left out.
TEST(Prompter, QuietModeSuppressesOnlyTheKindEndedWithIgnore) {
  CZELAppFrame frame;
  CZELApp::SetMainWindow(&frame);
  CScriptedPrompter prompter;
  // Ignore outside quiet mode suppresses nothing.
  prompter.Expect(35021, MessageAnswer::Ignore).Expect(35021);
  frame.ShowError(35021);
  frame.ShowError(35021);
  frame.SetQuietMessages(true);
  // 35021 is scripted once for two calls. The Ignore given before quiet mode is not remembered, so
  // the first call still asks; the question has another id and kind and is asked as well.
  prompter.Expect(35021, MessageAnswer::Ignore).Expect(33006, MessageAnswer::No);
  frame.ShowError(35021);
  frame.ShowError(35021);  // not shown
  EXPECT_FALSE(frame.AskYesNo(33006));
  frame.SetQuietMessages(false);
  // Suppression ends with quiet mode, so the same error is shown again.
  prompter.Expect(35021);
  frame.ShowError(35021);
  EXPECT_EQ(prompter.AskedIds(), (std::vector<int>{35021, 35021, 35021, 33006, 35021}));
  CZELApp::SetMainWindow(nullptr);
}

TEST(Prompter, StatusTextsGoToTheFramesStatusBarOnly) {
  CZELApp::PushStatusText(30000);  // no frame: nothing happens
  CZELAppFrame frame;
  CZELApp::SetMainWindow(&frame);
  CZELApp::PushStatusText(30000);  // no status bar yet: nothing happens
  EXPECT_EQ(frame.CurrentStatusText(), "");
  frame.SetMainStatusBar(new CMainStatusBar);
  // The two earlier pushes left nothing behind: the new bar starts with the ready text, not with
  // text 30000.
  EXPECT_EQ(frame.CurrentStatusText(), "Ready (for Help, press F1)");
  CZELApp::PushStatusText(30000);
  CZELApp::PushStatusText(30001);
  EXPECT_EQ(frame.CurrentStatusText(), "Saving project...");
  // Pushed texts stack up: taking 30001 off brings back 30000 below it.
  CZELApp::PopStatusText();
  EXPECT_EQ(frame.CurrentStatusText(), "Loading project...");
  // Set while 30000 is still pushed, this text outlasts the pop that follows, and the bar does not
  // return to the ready text.
  CZELApp::SetStatusText(30104);
  CZELApp::PopStatusText();
  EXPECT_EQ(frame.CurrentStatusText(), "Please wait...");
  CZELApp::SetMainWindow(nullptr);
}

TEST(Launcher, StartsAProgramWithItsArgumentsWithoutAShell) {
  // TMPDIR must be set, as a path cannot be built from the null that getenv gives otherwise.
  const std::filesystem::path out = std::filesystem::path(std::getenv("TMPDIR")) / "started.txt";
  CQtLauncher launcher;
  // The argument reaches the program as one word, shell characters and all.
  ASSERT_TRUE(launcher.StartProgram("/bin/sh", {"-c", "printf '%s' \"$1\" > " + out.string(), "sh", "a b; $(x)"}));
  // The program runs on its own, so its file is awaited for up to 100 times 20 ms, about two
  // seconds.
  for (int i = 0; i < 100 && !std::filesystem::exists(out); ++i) QTest::qWait(20);
  // The shell creates the file for the redirection before printf writes to it, so existing does
  // not yet mean filled.
  QTest::qWait(50);
  EXPECT_EQ(ReadFileText(out), "a b; $(x)");
  EXPECT_FALSE(launcher.StartProgram("/no/such/program", {}));
}
