// The welcome dialog on a display, on the real project document with an
// example folder of seventeen small photographs written by the test.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/core/CommandRouter.h"
#include "app/core/StoredSettings.h"
#include "app/core/StringTable.h"
#include "app/dialogs/WelcomeDialog.h"
#include "app/document/ZELDoc.h"
#include "app/document/ZELProjectImage.h"
#include "tests/app/ModalDialogs.h"
#include "tests/support/CameraInfoFixtures.h"
#include "tests/support/DocumentTestSupport.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ScriptedPrompter.h"
#include "tests/support/TraceCapture.h"

namespace fs = std::filesystem;
using modal::Click;
using modal::Find;
using modal::WhenModal;

namespace {

// Drives the welcome dialog against a real CZELDoc and checks what its buttons do to the document,
// the trace and the stored choice to show it. The fixture writes the example photographs, and
// PhotoName gives the names both for writing them and for the lists expected later. Each test
// queues its clicks with WhenModal before calling ShowForced, which blocks until the dialog ends
// and returns how it ended. Commands the dialog sends to the frame reach handlers that the tests
// register on posted.router. The last test needs no project and compares icons only.
std::string PhotoName(int number) {
  char name[32];
  std::snprintf(name, sizeof name, "doll_%05d.jpg", number);
  return name;
}

// The whole line has to match; a longer line that merely contains the text does not count.
bool Traced(const TraceCapture& trace, const std::string& line) {
  return std::find(trace.Lines().begin(), trace.Lines().end(), line) != trace.Lines().end();
}

// The project document of the program, the commands it posts recorded, and
// an example folder of seventeen 64 x 48 photographs whose lens needs no
// calibration.
class WelcomeFlow : public ::testing::Test {
protected:
  // The folder has to exist before the photographs are written, and a fresh set is made for each
  // test.
  void SetUp() override {
    fs::create_directory(folder);
    for (int number = 1; number <= 17; ++number)
      camerainfo_test::WriteJpeg((folder / PhotoName(number)).string(), 64, 48,
                                 {{0xFE, camerainfo_test::ToBytes("No lens distortion")}});
  }
  // Names come in the document's own order, so comparing them with ExampleNames checks the order
  // as well as the set.
  std::vector<std::string> ImageNames() const {
    std::vector<std::string> names;
    for (const auto& item : doc.GetImageItems()) names.push_back(item->GetFileName().filename().string());
    return names;
  }
  // The numbers are padded to five digits: doll_00001.jpg to doll_00017.jpg.
  static std::vector<std::string> ExampleNames() {
    std::vector<std::string> names;
    for (int number = 1; number <= 17; ++number) names.push_back(PhotoName(number));
    return names;
  }

  // Members are built in this order and destroyed in reverse. The folder path is derived from
  // scratch, so scratch must come first, and doc goes away while posted still exists.
  ScratchFolder scratch{"tavo-welcome"};
  fs::path folder = scratch.path / "Doll";
  doctest_support::PostedCommands posted{{40041, 40042, 40101, 40107}};
  CZELDoc doc;
  TraceCapture trace;
};

TEST_F(WelcomeFlow, MissingPhotographsAreTracedAndTheFirstPageStays) {
  CScriptedPrompter prompter;  // no message box
  // This folder is never created, so the load step finds nothing there.
  CWelcomeDialog dialog(nullptr, scratch.path / "Nowhere");
  dialog.SetDocument(&doc);
  WhenModal<CWelcomeDialog>([&](CWelcomeDialog& d) {
    Click(d, "1099");
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(d.Page(), 0);
    EXPECT_TRUE(Find<QPushButton>(d, "1099")->isVisible());
    // The failed load left the dialog open, so it has to be closed for ShowForced to return.
    Click(d, "2");
  });
  EXPECT_EQ(dialog.ShowForced(), CWelcomeDialog::kCancel);
  EXPECT_TRUE(Traced(trace, "Unable to locate example project files " + (scratch.path / "Nowhere").string()));
  EXPECT_TRUE(doc.GetImageItems().empty());
}

TEST_F(WelcomeFlow, LoadingTheExampleThenBuildingHandsTheProjectToMakeAll) {
  CScriptedPrompter prompter;
  int makeAll = 0;
  CWelcomeDialog dialog(nullptr, folder);
  dialog.SetDocument(&doc);
  WhenModal<CWelcomeDialog>([&](CWelcomeDialog& d) {
    Click(d, "1099");
    // Checked while the dialog is still up: the photographs are in the document as soon as the
    // click returns.
    EXPECT_EQ(ImageNames(), ExampleNames());
    // The second page, with Build the default and focused; 1099 is gone.
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(d.Page(), 1);
    auto* build = Find<QPushButton>(d, "40074");
    EXPECT_TRUE(build->isVisible());
    EXPECT_TRUE(build->isDefault());
    EXPECT_EQ(d.focusWidget(), build);
    EXPECT_FALSE(Find<QPushButton>(d, "1099")->isVisible());
    for (const char* id : {"1103", "1105", "40100", "3"}) EXPECT_TRUE(Find<QWidget>(d, id)->isVisible()) << id;
    for (const char* id : {"1102", "1", "1106", "2"}) EXPECT_FALSE(Find<QWidget>(d, id)->isVisible()) << id;

    // Make All refused: the dialog stays.
    posted.router.OnUpdate(CommandLevel::Workspace, 40100, [](CCmdUI& ui) { ui.Enable(false); });
    Click(d, "40074");
    EXPECT_TRUE(d.isVisible());
    // Taken: a changed setting is back at its factory value, and the
    // dialog ends.
    doc.GetEngine().SetBackgroundThreshold(7.0f);
    // With a handler registered for the same command, the next click goes through. The count
    // afterwards is 1, so the refused click ran nothing.
    posted.router.On(CommandLevel::Workspace, 40100, [&] { ++makeAll; });
    Click(d, "40074");
  });
  EXPECT_EQ(dialog.ShowForced(), CWelcomeDialog::kDone);
  EXPECT_EQ(makeAll, 1);
  EXPECT_EQ(doc.GetEngine().GetBackgroundThreshold(), 1.5f);
  const std::vector<int> ids = posted.Take();
  // Counting each id leaves the order and the other recorded commands out of the check, but
  // catches a command posted twice.
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 40041), 1);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 40101), 1);
  EXPECT_TRUE(prompter.asked.empty());
}

TEST_F(WelcomeFlow, OpeningTheFinishedExampleNeedsItAndGivesAProjectWithoutAPath) {
  CScriptedPrompter prompter;
  const fs::path project = folder / "doll.zel";
  CWelcomeDialog dialog(nullptr, folder);
  dialog.SetDocument(&doc);
  WhenModal<CWelcomeDialog>([&](CWelcomeDialog& d) {
    // Not there: the open step's message, the trace line, the dialog stays.
    prompter.Expect(35022);
    Click(d, "1");
    EXPECT_TRUE(d.isVisible());
    EXPECT_TRUE(Traced(trace, "Unable to locate example project " + project.string()));

    // A saved project of three photographs in its place.
    {
      // Three photographs, not the seventeen in the folder, so the names checked at the end can
      // only have come from the project file. The inner block ends this document before the dialog
      // opens the file.
      CZELDoc saved;
      for (int number = 1; number <= 3; ++number) ASSERT_TRUE(saved.AddImageFile(folder / PhotoName(number)));
      ASSERT_TRUE(saved.OnSaveDocument(project));
    }
    // A modified project asks first; Cancel keeps it.
    doc.SetPathName(scratch.path / "mine.zel");
    doc.SetModifiedFlag();
    prompter.Expect(kAskToSaveText, MessageAnswer::Cancel);
    Click(d, "1");
    EXPECT_TRUE(d.isVisible());
    // After Cancel nothing of the example may have been loaded.
    EXPECT_TRUE(doc.GetImageItems().empty());
    // No: the example opens, without the old project's path.
    prompter.Expect(kAskToSaveText, MessageAnswer::No);
    Click(d, "1");
  });
  EXPECT_EQ(dialog.ShowForced(), CWelcomeDialog::kDone);
  EXPECT_EQ(ImageNames(), (std::vector<std::string>{PhotoName(1), PhotoName(2), PhotoName(3)}));
  EXPECT_TRUE(doc.GetPathName().empty());
  EXPECT_FALSE(doc.IsModified());
}

TEST_F(WelcomeFlow, TheStoredChoiceGatesDoModalAndTheCheckBoxIsWrittenBack) {
  CScriptedPrompter prompter;
  WriteShowWelcomeDialog(false);
  {
    CWelcomeDialog dialog(nullptr, folder);
    // No steps are queued, because with the stored choice off DoModal must return without opening
    // the dialog.
    EXPECT_EQ(dialog.DoModal(), CWelcomeDialog::kNotShown);
    EXPECT_FALSE(ReadShowWelcomeDialog());
  }
  // Forced: shown checked; Close (3) and Esc end with Cancel and keep the
  // check box.
  struct Case {
    // The cases are the box left checked and closed by button, unchecked and closed by button, and
    // unchecked and closed with Esc.
    bool uncheck;
    bool escape;
  };
  for (const Case c : {Case{false, false}, Case{true, false}, Case{true, true}}) {
    // Stored as false before every case. In the first one the choice read back is true, which can
    // only come from the checked box being written when the dialog ends.
    WriteShowWelcomeDialog(false);
    CWelcomeDialog dialog(nullptr, folder);
    dialog.SetDocument(&doc);
    WhenModal<CWelcomeDialog>([&](CWelcomeDialog& d) {
      auto* check = Find<QCheckBox>(d, "4901");
      // A forced dialog shows the box checked although the stored choice is false.
      EXPECT_TRUE(check->isChecked());
      if (c.uncheck) check->setChecked(false);
      if (c.escape)
        QTest::keyClick(&d, Qt::Key_Escape);
      else
        Click(d, "2");
    });
    EXPECT_EQ(dialog.ShowForced(), CWelcomeDialog::kCancel);
    EXPECT_EQ(ReadShowWelcomeDialog(), !c.uncheck);
  }
  // The stored choice outlives this test, so it is turned on again at the end.
  WriteShowWelcomeDialog(true);
}

TEST_F(WelcomeFlow, TheGuideAndMakeAllButtonsGoToTheFrameAndTheDialogStays) {
  CScriptedPrompter prompter;
  std::vector<int> sent;
  // The handler copies id, because the loop variable is gone by the time a click runs it, but
  // refers to sent, which lives until the end of the test.
  for (int id : {40015, 40100}) posted.router.On(CommandLevel::Workspace, id, [&, id] { sent.push_back(id); });
  CWelcomeDialog dialog(nullptr, folder);
  dialog.SetDocument(&doc);
  WhenModal<CWelcomeDialog>([&](CWelcomeDialog& d) {
    Click(d, "40015");
    // Loading the example leads to the second page, where 40100 is on show.
    Click(d, "1099");
    Click(d, "40100");
    EXPECT_TRUE(d.isVisible());
    Click(d, "3");
  });
  EXPECT_EQ(dialog.ShowForced(), CWelcomeDialog::kCancel);
  // Both commands arrive once, in the order clicked. Button 3 then ended the dialog with the same
  // result as a cancel.
  EXPECT_EQ(sent, (std::vector<int>{40015, 40100}));
}

TEST_F(WelcomeFlow, TheMainWindowClosingEndsTheDialogWithCancel) {
  CScriptedPrompter prompter;
  // Declared before the dialog that has it as parent, so the dialog is destroyed first. In the
  // other order the parent would try to delete a child that lives on the stack.
  QWidget main;
  main.show();
  CWelcomeDialog dialog(&main, folder);
  dialog.SetDocument(&doc);
  // Nothing is clicked in the dialog itself; closing its parent has to end the modal loop.
  WhenModal<CWelcomeDialog>([&](CWelcomeDialog&) { main.close(); });
  EXPECT_EQ(dialog.ShowForced(), CWelcomeDialog::kCancel);
  EXPECT_FALSE(dialog.isVisible());
}

TEST(WelcomeIcon, WithoutTheBarsImagesMakeAllShowsImage12OfTheFallbackStrip) {
  const QList<QPixmap> strip = WelcomeFallbackImages();
  // Index 12 is read below, so a shorter strip must stop the test here.
  ASSERT_GE(strip.size(), 13);
  // Light grey is transparent.
  const QImage icon = strip[12].toImage().convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(icon.size(), QSize(16, 16));
  EXPECT_EQ(qAlpha(icon.pixel(15, 0)), 0);
  // No image list is set, so the button has to take its icon from the fallback strip.
  CWelcomeDialog dialog;
  const QImage shown =
      Find<QPushButton>(dialog, "40100")->icon().pixmap(QSize(16, 16)).toImage().convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(shown, icon);
  // Too short a list counts as none.
  const QList<QPixmap> few(3, QPixmap(16, 16));
  dialog.SetImageList(&few);
  EXPECT_EQ(Find<QPushButton>(dialog, "40100")->icon().pixmap(QSize(16, 16)).toImage().convertToFormat(
                QImage::Format_ARGB32),
            icon);
}

}  // namespace
