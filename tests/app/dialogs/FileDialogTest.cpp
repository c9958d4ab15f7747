// The file dialog by type code and the export dialog on screen: the ready
// selection, the quality panel, the change of file type and the checks of
// the accepted name.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <functional>

#include "app/dialogs/FileDialog.h"
#include "app/dialogs/QtPrompter.h"
#include "engine/ZEL.h"
#include "tests/app/ModalDialogs.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ScriptedPrompter.h"

namespace fs = std::filesystem;

namespace {

using modal::Find;
using modal::WhenModal;

// Replaces the whole name instead of adding to it. The focus moves to the name box first, which a
// later check of the focus relies on.
void Type(CZELFileDialog& dialog, const QString& name) {
  dialog.NameBox()->setFocus();
  dialog.NameBox()->setText(name);
}

// Enter in the name box presses the dialog's Save or Open button.
void Enter(CZELFileDialog& dialog) { QTest::keyClick(dialog.NameBox(), Qt::Key_Return); }

// Chooses the next entry of the file-type list as the user does.
void NextType(CZELFileDialog& dialog) {
  // One key press moves one entry on from the current one, so callers have to know which entry is
  // selected before they count steps.
  QTest::keyClick(Find<QComboBox>(dialog, "fileTypeCombo"), Qt::Key_Down);
}

// Writes a single byte. The dialog tests need the file to exist, not to be a readable image.
void Touch(const fs::path& path) { std::ofstream(path) << "x"; }

}  // namespace

TEST(FileDialog, ANameListIsTheSelectionShownOrNot) {
  ScratchFolder scratch;
  Touch(scratch.path / "a.jpg");
  Touch(scratch.path / "b.jpg");
  // The form of a name list: the folder with its closing slash, then the file names, all parted by
  // commas.
  const std::string list = scratch.path.string() + "/,a.jpg,b.jpg";

  CZELFileDialog unseen(kFileAddImages, list);
  std::vector<fs::path> walked;
  // GetNextPathName moves the position on by itself and sets it to 0 after the last name. The walk
  // works on a dialog that was never shown; without a list the start is already 0, as checked
  // below, and such a loop would not run.
  for (int position = unseen.GetStartPosition(); position != 0;) walked.push_back(unseen.GetNextPathName(position));
  EXPECT_EQ(walked, (std::vector<fs::path>{scratch.path / "a.jpg", scratch.path / "b.jpg"}));
  EXPECT_EQ(CZELFileDialog(kFileAddImages).GetStartPosition(), 0);

  CZELFileDialog shown(kFileAddImages, list);
  EXPECT_EQ(shown.fileMode(), QFileDialog::ExistingFiles);
  EXPECT_EQ(shown.acceptMode(), QFileDialog::AcceptOpen);
  // DoModal returns only when the dialog is closed, so the key press is arranged beforehand. Enter
  // without any typing accepts the ready selection.
  WhenModal<CZELFileDialog>([](CZELFileDialog& dialog) { Enter(dialog); });
  ASSERT_EQ(shown.DoModal(), QDialog::Accepted);
  EXPECT_EQ(shown.Paths(), (std::vector<fs::path>{scratch.path / "a.jpg", scratch.path / "b.jpg"}));
  // With several files chosen, the single name is that of the first.
  EXPECT_EQ(shown.GetFileName(), "a.jpg");
}

TEST(FileDialog, SavingAnImageTakesTheTypesExtensionAndAsksBeforeReplacing) {
  ScratchFolder scratch;
  Touch(scratch.path / "view.png");
  CScriptedPrompter prompter;
  // The answers are used in order: No to the first Enter leaves the dialog open, Yes to the second
  // accepts.
  prompter.Expect(33006, MessageAnswer::No).Expect(33006, MessageAnswer::Yes);
  CZELFileDialog dialog(kFileSaveImage);
  // Only view.png exists, so the question about replacing can come only from the name as changed
  // by the file type.
  dialog.SelectStartName(scratch.path / "view.jpg");
  bool checked = false;
  WhenModal<CZELFileDialog>([&](CZELFileDialog& d) {
    EXPECT_EQ(d.NameBox()->text(), "view.jpg");
    for (int i = 0; i < 3; ++i) NextType(d);  // JPEG, PPM, BMP, PNG
    // Entries count from 1: the start at JPEG plus three steps gives 4.
    EXPECT_EQ(d.SelectedEntry(), 4);
    EXPECT_EQ(d.NameBox()->text(), "view.png");
    Enter(d);  // replace? No
    EXPECT_TRUE(d.isVisible());
    checked = true;
    Enter(d);  // Yes
  });
  ASSERT_EQ(dialog.DoModal(), QDialog::Accepted);
  EXPECT_TRUE(checked);
  EXPECT_EQ(dialog.GetPathName(), scratch.path / "view.png");
  EXPECT_EQ(prompter.asked[0].text, (scratch.path / "view.png").string() + " already exists.\nDo you want to replace it?");
}

TEST(ExportDialog, StartsAt90WithTheProjectNameAndEnablesByTypeAndModel) {
  ScratchFolder scratch;
  const struct {
    bool textured;
    bool orientation;
  } cases[] = {{false, false}, {true, true}};
  // The two flags go to RunModal and are not known to the constructor. Both qualities read 90 in
  // either case; only what is enabled differs.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.textured) + " " + std::to_string(c.orientation));
    CExportDialog dialog(scratch.path / "Cup.zel");
    bool checked = false;
    WhenModal<CExportDialog>([&](CExportDialog& d) {
      EXPECT_EQ(d.windowTitle(), "Export Model As");
      EXPECT_EQ(d.NameBox()->text(), "Cup.wrl");
      EXPECT_EQ(fs::path(d.directory().absolutePath().toStdString()), scratch.path);
      EXPECT_EQ(Find<QLineEdit>(d, "4001")->text(), "90");
      EXPECT_EQ(Find<QLineEdit>(d, "4003")->text(), "90");
      EXPECT_EQ(Find<QLineEdit>(d, "4001")->isEnabled(), c.textured);
      EXPECT_FALSE(Find<QLineEdit>(d, "4003")->isEnabled());
      EXPECT_FALSE(Find<QCheckBox>(d, "4005")->isChecked());
      // The orientation applies to VRML and COLLADA, never to 3DS.
      const struct {
        const char* name;
        bool orientation;
      } types[] = {{"Cup.wrl", true}, {"Cup.wrz", true}, {"Cup.3ds", false}, {"Cup.dae", true}};
      for (int entry = 0; entry < 4; ++entry) {
        // The first entry is selected from the start, so the step is left out for it. Going from
        // 3DS on to COLLADA also shows that the orientation box is enabled again after having been
        // disabled.
        if (entry > 0) NextType(d);
        EXPECT_EQ(d.NameBox()->text(), types[entry].name);
        EXPECT_EQ(Find<QCheckBox>(d, "4006")->isEnabled(), c.orientation && types[entry].orientation) << entry;
      }
      checked = true;
      d.reject();
    });
    // Cancelling gives 2, not the 0 of QDialog::Rejected; an accepted dialog gives 1, as the next
    // test shows.
    EXPECT_EQ(dialog.RunModal(c.textured, c.orientation), 2);
    EXPECT_TRUE(checked);
  }
}

TEST(ExportDialog, RefusesUnlistedTypesAndQualitiesAndTakesTheTypeFromTheName) {
  ScratchFolder scratch;
  CScriptedPrompter prompter;
  // Two refusals of the type come first, then two of the quality, in the order of the Enter
  // presses below.
  prompter.Expect(35016).Expect(35016).Expect(61714).Expect(61714);
  CExportDialog dialog(scratch.path / "Cup.zel");
  bool checked = false;
  WhenModal<CExportDialog>([&](CExportDialog& d) {
    Type(d, "Cup.WRL");  // the comparison is exact
    Enter(d);
    EXPECT_TRUE(d.isVisible());
    // After a refusal the name is put back with the extension of the selected entry, here still
    // the first one.
    EXPECT_EQ(d.NameBox()->text(), "Cup.wrl");
    Type(d, "Cup.obj");
    Enter(d);
    EXPECT_EQ(d.NameBox()->text(), "Cup.wrl");
    auto* quality = Find<QLineEdit>(d, "4001");
    // The values just outside the range of 1 to 100. The name typed with them is acceptable, so
    // only the quality can be refused. Typing moves the focus to the name box, so finding it in
    // the quality box afterwards shows that the dialog put it there.
    for (const char* bad : {"0", "101"}) {
      quality->setText(bad);
      Type(d, "Cup.3ds");
      Enter(d);
      EXPECT_TRUE(d.isVisible());
      EXPECT_EQ(d.focusWidget(), quality);
    }
    quality->setText("75");
    QTest::keyClick(Find<QCheckBox>(d, "4005"), Qt::Key_Space);
    Type(d, "Cup.3ds");  // with the VRML entry still selected
    checked = true;
    Enter(d);
  });
  ASSERT_EQ(dialog.RunModal(true, false), 1);
  EXPECT_TRUE(checked);
  EXPECT_EQ(prompter.asked[0].text, "Please choose one of the supported file types.");
  EXPECT_EQ(prompter.asked[2].text, "Please enter an integer between 1 and 100.");
  EXPECT_EQ(dialog.GetExportType(), 3);
  EXPECT_EQ(dialog.GetExportPath(), scratch.path / "Cup.3ds");
  EXPECT_EQ(dialog.GetTexturePath(), scratch.path / "Cup.jpg");
  // The closing slash counts: paths with and without it compare unequal.
  EXPECT_EQ(dialog.GetExportFolder(), fs::path(scratch.path.string() + "/"));
  EXPECT_EQ(dialog.GetTextureQuality(), 75);
  EXPECT_TRUE(dialog.GetLaunchViewer());
  EXPECT_FALSE(dialog.GetUseCurrentOrientation());

  ZEL engine;
  // The engine already holds the dialog's values, 75 and 90, so nothing is applied and the result
  // is false. Each later step changes one value only: geometry 60 goes back to 90, then texture 40
  // to 75, and each gives true.
  engine.SetTextureQuality(75);
  engine.SetGeometryQuality(90);
  EXPECT_FALSE(dialog.ApplyQualities(engine));
  engine.SetGeometryQuality(60);
  EXPECT_TRUE(dialog.ApplyQualities(engine));
  EXPECT_EQ(engine.GetGeometryQuality(), 90);
  engine.SetTextureQuality(40);
  EXPECT_TRUE(dialog.ApplyQualities(engine));
  EXPECT_EQ(engine.GetTextureQuality(), 75);
}

TEST(ExportDialog, ANameWithoutExtensionTakesTheSelectedType) {
  ScratchFolder scratch;
  CScriptedPrompter prompter;
  CQtPrompter qt;
  ExportRequest request;
  request.startName = scratch.path / "Cup.zel";
  request.textured = false;
  WhenModal<CExportDialog>([](CExportDialog& d) {
    NextType(d);  // compressed VRML
    Type(d, "Bowl");
    Enter(d);
  });
  const std::optional<ExportChoice> choice = qt.ChooseExport(request);
  // The choice is empty when none was made, so it is checked before it is read.
  ASSERT_TRUE(choice);
  EXPECT_EQ(choice->path, scratch.path / "Bowl.wrz");
  // The type is not the position in the list: compressed VRML is the second entry but has the
  // number 4.
  EXPECT_EQ(choice->type, 4);
  // An untextured model keeps 90, which the export then stores.
  EXPECT_EQ(choice->textureQuality, 90);
  EXPECT_EQ(choice->geometryQuality, 90);
}
