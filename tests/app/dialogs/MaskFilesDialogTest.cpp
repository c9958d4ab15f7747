// The mask files dialog on a display, answered through the prompter, and the
// bitmap's drawing and clipboard.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/core/DIBSectionDrawing.h"
#include "app/dialogs/MaskFilesDialog.h"
#include "app/dialogs/ProgressDialog.h"
#include "app/document/ZELProjectImage.h"
#include "core/CVGProgress.h"
#include "engine/ZELPrivateData.h"
#include "imaging/CDIBSection.h"
#include "imaging/CVGImageIO.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ScriptedPrompter.h"

namespace fs = std::filesystem;

namespace {

// A document stand-in whose images become current with a small photograph
// and a mask of a pattern of their own.
class Project : public CZELProjectImageOwner {
public:
  // The engine gets all paths first, then each item is tied to its image by index. The photographs
  // need not exist on disk, since MakeImageCurrent makes the pixels up.
  explicit Project(const std::vector<fs::path>& files) {
    for (const fs::path& f : files) engine.AddImage(f.string().c_str());
    for (int i = 0; i < engine.GetImageCount(); ++i)
      items.push_back(std::make_unique<CZELProjectImage>(this, &engine, i));
  }
  // The pointers are borrowed; they hold as long as the project does.
  std::vector<CZELProjectImage*> Items() {
    std::vector<CZELProjectImage*> list;
    for (auto& item : items) list.push_back(item.get());
    return list;
  }
  void SetModifiedFlag(bool) override {}
  void UpdateAllViews(const void*, int, CZELProjectImage*) override {}
  void GetProjectImageSize(int& w, int& h) override { w = h = 0; }
  bool CalculateCameras(const std::vector<CZELProjectImage*>&) override { return true; }
  // Each call replaces both buffers, so whatever was changed in the mask before is gone and the
  // pattern is made anew.
  bool MakeImageCurrent(CZELProjectImage* item) override {
    ZELPrivateData& d = engine.Data();
    d.currentImage = ZELPrivateData::RGBImage(16, 12);
    d.currentMask = ZELPrivateData::MaskImage(16, 12);
    d.currentImageIndex = item->GetImageIndex();
    std::uint8_t* mask = nullptr;
    int w, h;
    engine.GetCurrentMaskBuffer(mask, w, h);
    // The step between marked pixels is the index plus 2: every second pixel for image 0, every
    // third for image 1, every fourth for image 2. A mask that ends up with the wrong image is
    // therefore noticed.
    for (int i = 0; i < w * h; ++i) mask[i] = patternMasks && (i % (item->GetImageIndex() + 2)) == 0 ? 1 : 0;
    // Comes after the new buffers are in place, as the item takes its size from them.
    item->UpdateSizeFromCurrentImage();
    return true;
  }

  ZEL engine;
  std::vector<std::unique_ptr<CZELProjectImage>> items;
  // Photographs come with a mask of their own pattern, else an empty one.
  bool patternMasks = true;
};

// The texts as shown, including the star that marks a file already on disk.
std::vector<std::string> Lines(const QListWidget* list) {
  std::vector<std::string> lines;
  for (int i = 0; i < list->count(); ++i) lines.push_back(list->item(i)->text().toStdString());
  return lines;
}

// The size of one byte is checked later to show that a file was not overwritten.
void Touch(const fs::path& path) { std::ofstream(path) << "x"; }

}  // namespace

TEST(MaskFilesDialog, ListShowsExistingFilesAndFollowsTheType) {
  ScratchFolder folder;
  const fs::path shots = folder.path / "shots";
  fs::create_directories(shots);
  // Only the PNG mask of a exists, so no name is marked while the type is TIFF and one is after
  // the change to PNG.
  Touch(shots / "a.png");
  Project project({shots / "a.jpg", shots / "b.jpg"});
  CMaskFilesDialog dialog;
  // The images are handed over directly and the dialog is shown without a modal loop, so the test
  // can work its controls step by step.
  dialog.images = project.Items();
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  EXPECT_EQ(Lines(dialog.FileList()), (std::vector<std::string>{"a.tif", "b.tif"}));
  EXPECT_EQ(dialog.windowTitle().toStdString(), "Save Masks");
  // Appending the empty name adds the closing separator that the folder box shows.
  EXPECT_EQ(fs::path(dialog.FolderEdit()->text().toStdString()), fs::weakly_canonical(shots) / "");
  EXPECT_FALSE(dialog.FolderEdit()->isEnabled());
  EXPECT_FALSE(dialog.BrowseButton()->isEnabled());

  dialog.TypeBox()->setCurrentIndex(1);
  EXPECT_EQ(Lines(dialog.FileList()), (std::vector<std::string>{"a.png *", "b.png"}));

  dialog.SingleFolderButton()->click();
  EXPECT_EQ(dialog.folderMode, 1);
  EXPECT_TRUE(dialog.FolderEdit()->isEnabled());
  EXPECT_TRUE(dialog.BrowseButton()->isEnabled());
  dialog.close();
}

TEST(MaskFilesDialog, SavingOverPhotographsIsRefusedAndTheDialogOpensAgain) {
  ScratchFolder folder;
  const fs::path shots = folder.path / "shots";
  fs::create_directories(shots / "more");
  Touch(shots / "a.jpg");
  Touch(shots / "a.tif");
  Touch(shots / "more" / "a.jpg");
  Project project({shots / "a.jpg", shots / "a.tif", shots / "more" / "a.jpg"});
  // The three numbers of a mask dialog's answer are save (1) or load (0), one folder (1) or beside
  // the photographs (0), and the type: 0 TIFF, 1 PNG, 2 PGM. The text is the folder.
  CScriptedPrompter prompter;
  // Beside the photographs as TIFF: a.jpg's mask would be the photograph
  // a.tif. Then all into one folder: two masks named a.pgm. Then Cancel.
  prompter.ExpectDialog(kDialogMaskFiles, 1, {{1, 0, 0}, {shots.string()}})
      .Expect(33007)
      .ExpectDialog(kDialogMaskFiles, 1, {{1, 1, 2}, {(folder.path / "masks").string()}})
      .Expect(33007)
      .ExpectDialog(kDialogMaskFiles, 2);
  CMaskFilesDialog dialog;
  // The result is true only when the run was cancelled in the progress window, as the next test
  // shows; leaving the dialog by Cancel gives false.
  EXPECT_FALSE(dialog.SaveMasks(project.Items()));
  EXPECT_EQ(prompter.asked[0].titleId, 30020);
  // The choices made are offered again.
  ASSERT_EQ(prompter.dialogRequests.size(), 3u);
  EXPECT_EQ(prompter.dialogRequests[2].second.numbers, (std::vector<int>{1, 1, 2}));
  // The refusal comes before anything is written: the photograph still has its one byte, and the
  // folder for the masks was not even made.
  EXPECT_EQ(fs::file_size(shots / "a.tif"), 1u);
  EXPECT_FALSE(fs::exists(folder.path / "masks"));
}

TEST(MaskFilesDialog, CancelInTheProgressWindowStopsTheRun) {
  ScratchFolder folder;
  const fs::path masks = folder.path / "masks";
  fs::create_directories(masks);
  Project project({folder.path / "a.jpg", folder.path / "b.jpg", folder.path / "c.jpg"});

  // Presses Cancel in the progress window once the run passed a third.
  struct CancelAfterFirst : CVGProgressObserver {
    void Update(CVGProgressState* source) override {
      // With three images the first brings the run to about 33 percent, so the press falls after
      // a.pgm is written. The flag keeps later updates from pressing again.
      if (pressed || source->GetPercent() < 33) return;
      // SaveMasks opens the progress window itself and hands out no pointer to it, so it is looked
      // for among the application's windows.
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* progress = dynamic_cast<CProgressDialog*>(w);
        if (progress == nullptr || !progress->isVisible()) continue;
        for (QPushButton* button : progress->findChildren<QPushButton*>())
          if (button->isVisible()) {
            QTest::mouseClick(button, Qt::LeftButton);
            pressed = true;
          }
      }
    }
    bool pressed = false;
  } canceller;
  // The manager keeps the address of a local object, so it has to be removed again before the test
  // ends.
  CVGProgressManager::Instance().AddObserver(&canceller, 0);

  CScriptedPrompter prompter;
  prompter.ExpectDialog(kDialogMaskFiles, 1, {{1, 1, 2}, {masks.string()}});
  CMaskFilesDialog dialog;
  const bool cancelled = dialog.SaveMasks(project.Items());
  CVGProgressManager::Instance().RemoveObserver(&canceller);
  EXPECT_TRUE(canceller.pressed);
  EXPECT_TRUE(cancelled);
  // Cancelling keeps what was already saved; only the images still to come are left out.
  EXPECT_TRUE(fs::exists(masks / "a.pgm"));
  EXPECT_FALSE(fs::exists(masks / "b.pgm"));
  EXPECT_FALSE(fs::exists(masks / "c.pgm"));
}

TEST(MaskFilesDialog, SavedMasksLoadBackAndMissingOnesAreCounted) {
  ScratchFolder folder;
  const fs::path masks = folder.path / "masks";
  fs::create_directories(masks);
  Project project({folder.path / "a.jpg", folder.path / "b.jpg", folder.path / "c.jpg"});
  std::vector<CZELProjectImage*> items = project.Items();
  {
    CScriptedPrompter prompter;
    prompter.ExpectDialog(kDialogMaskFiles, 1, {{1, 1, 1}, {masks.string()}});
    CMaskFilesDialog dialog;
    // The second image is left out, so b.png is the file missing when loading below.
    EXPECT_FALSE(dialog.SaveMasks({items[0], items[2]}));
  }
  ASSERT_TRUE(fs::exists(masks / "a.png"));
  ASSERT_TRUE(fs::exists(masks / "c.png"));
  // c's mask is loaded into c, which now comes with an empty mask.
  project.patternMasks = false;
  // Makes b current, so that loading has to switch to c before it can put c's mask in place.
  project.MakeImageCurrent(items[1]);
  CScriptedPrompter prompter;
  prompter.ExpectDialog(kDialogMaskFiles, 1, {{0, 1, 1}, {masks.string()}}).Expect(35038);
  CMaskFilesDialog dialog;
  EXPECT_FALSE(dialog.LoadMasks({items[1], items[2]}));
  ASSERT_EQ(prompter.asked.size(), 1u);
  // Of the two images asked for, only b got no mask.
  EXPECT_EQ(prompter.asked[0].args, std::vector<std::string>{"1"});
  EXPECT_EQ(prompter.asked[0].titleId, 30021);
  const std::uint8_t* mask = items[2]->GetMask();
  ASSERT_NE(mask, nullptr);
  // The image has index 2, so its saved pattern marks every fourth pixel. An empty mask, or one
  // with another step, fails at the first pixel that differs.
  for (int i = 0; i < 16 * 12; ++i) ASSERT_EQ(mask[i], i % 4 == 0 ? 1 : 0) << i;
}

// A mask file without a mask says so: a PNG without an alpha channel at an
// image's mask path is refused with its name and the cause, the image keeps
// its mask, and the image counts among those that got none.
TEST(MaskFilesDialog, AFileWithoutAnAlphaChannelIsNamedAndLeavesTheMask) {
  ScratchFolder folder;
  Project project({folder.path / "a.jpg", folder.path / "b.jpg"});
  std::vector<CZELProjectImage*> items = project.Items();
  // The last argument leaves the mask out of the file, so a.png holds colours only.
  CVGImageIO::SavePNG(folder.path / "a.png", ZELPrivateData::RGBImage(16, 12), ZELPrivateData::MaskImage(16, 12),
                      false);
  project.MakeImageCurrent(items[0]);
  // A copy, because the buffer behind GetMask is replaced whenever an image becomes current.
  const std::vector<std::uint8_t> before(items[0]->GetMask(), items[0]->GetMask() + 16 * 12);
  CScriptedPrompter prompter;
  prompter.ExpectDialog(kDialogMaskFiles, 1, {{0, 0, 1}, {folder.path.string()}}).Expect(35021).Expect(35038);
  CMaskFilesDialog dialog;
  EXPECT_FALSE(dialog.LoadMasks(items));
  ASSERT_EQ(prompter.asked.size(), 2u);
  const std::string file = (folder.path / "a.png").string();
  EXPECT_EQ(prompter.asked[0].args, std::vector<std::string>{file});
  EXPECT_EQ(prompter.asked[0].cause, file + ": no alpha channel");
  // Both images count: a because its file was refused, b because it has no file at all.
  EXPECT_EQ(prompter.asked[1].args, std::vector<std::string>{"2"});
  EXPECT_EQ(std::vector<std::uint8_t>(items[0]->GetMask(), items[0]->GetMask() + 16 * 12), before);
}

TEST(DIBSectionDrawing, ClipboardAndDrawingKeepTheRightWayUp) {
  CDIBSection dib;
  dib.Create(3, 2, 24);
  // Indexed by row and column with the top row first, as on screen.
  const std::array<std::array<QRgb, 3>, 2> colours{{{qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)},
                                                     {qRgb(10, 20, 30), qRgb(40, 50, 60), qRgb(70, 80, 90)}}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      // The bitmap stores its bottom row first, so the top row, y = 0, goes to the second row in
      // memory. Rows are stepped by the stride because those of a DIB are padded to four bytes:
      // three pixels take 9 bytes but fill 12.
      std::uint8_t* p = dib.Bits() + (1 - y) * dib.Stride() + 3 * x;
      // The bytes of a pixel run blue, green, red.
      p[0] = static_cast<std::uint8_t>(qBlue(colours[y][x]));
      p[1] = static_cast<std::uint8_t>(qGreen(colours[y][x]));
      p[2] = static_cast<std::uint8_t>(qRed(colours[y][x]));
    }
  // The image shares the bitmap's memory, so it must not be used after the bitmap is gone.
  EXPECT_EQ(DIBMemoryImage(dib).constBits(), dib.Bits()) << "no copy";

  ASSERT_TRUE(CopyToClipboard(dib));
  const QImage pasted = QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB888);
  ASSERT_EQ(pasted.size(), QSize(3, 2));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(pasted.pixel(x, y), colours[y][x]) << x << "," << y;

  // Larger than the bitmap on every side, so that drawing at (1, 1) leaves a white border; the
  // corner checked at the end shows that nothing was drawn outside.
  QImage canvas(5, 4, QImage::Format_RGB32);
  canvas.fill(Qt::white);
  {
    QPainter painter(&canvas);
    DrawDIB(painter, dib, QPoint(1, 1));
  }
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(canvas.pixel(x + 1, y + 1), colours[y][x]) << x << "," << y;
  EXPECT_EQ(canvas.pixel(0, 0), qRgb(255, 255, 255));

  // Without pixels the clipboard is left empty.
  CDIBSection empty;
  // The picture copied above is still on the clipboard at this point, so a null image shows that
  // it was cleared. Having nothing to copy still counts as success.
  EXPECT_TRUE(CopyToClipboard(empty));
  EXPECT_TRUE(QGuiApplication::clipboard()->image().isNull());
}
