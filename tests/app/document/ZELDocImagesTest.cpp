/*
 * Exercises the document's work on photographs that are already in a project: loading thumbnails,
 * reading pixels and bitmaps, showing a photograph on a workspace page, merging markers and
 * handing out the point cloud. One fixture joins a document to a recording view and a command
 * router, and the tests compare what these collected: commands in sent, hints in the view,
 * recalculations in the document's subclass. Photographs are written to a scratch folder and added
 * first, and the hints of adding them are dropped. The answers to questions have to be scripted
 * before the call that asks them.
 */
#include "app/document/ZELDoc.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QObject>
#include <QPushButton>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/support/DocumentTestSupport.h"
#include "app/core/CommandRouter.h"
#include "app/dialogs/ProgressDialog.h"
#include "imaging/CDIBSection.h"
#include "tests/support/PlacedCamera.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ScriptedPrompter.h"

namespace {

using doctest_support::RecordingView;

// The document with its recalculations from markers recorded (and run).
class RecalculationRecordingDoc : public CZELDoc {
public:
  // One call as it was received. The tests expect filter -2 after a thumbnail run and -1 after a
  // marker merge.
  struct Recalculation {
    CZELProjectImage* item;
    int filter;
  };
  std::vector<Recalculation> recalculations;

protected:
  // Records first and then runs the real recalculation, so the document ends up in the state it
  // would have without the recording.
  void RecalculateCamerasFromMarkers(CZELProjectImage* item, int filter) override {
    recalculations.push_back({item, filter});
    CZELDoc::RecalculateCamerasFromMarkers(item, filter);
  }
};

// A photograph whose every pixel differs: red = 6 x, green = 8 y, blue 100.
std::filesystem::path WriteGradientPhoto(const std::filesystem::path& path, int width, int height) {
  // The colours stay distinct up to 43 by 32 pixels (6 * 42 = 252, 8 * 31 = 248); beyond that the
  // remainder wraps and values repeat. The tests use at most 40 by 30.
  QImage image(width, height, QImage::Format_RGB888);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.setPixelColor(x, y, QColor((6 * x) % 256, (8 * y) % 256, 100));
  // PNG is lossless, so pixels can be compared exactly later. EXPECT is used because ASSERT does
  // not compile in a function that returns a value.
  EXPECT_TRUE(image.save(QString::fromStdString(path.string()), "PNG"));
  return path;
}

// Looks through the application's top-level windows for a progress dialog on screen. Null means
// that none is showing, which the tests use to check that a run has closed its window.
CProgressDialog* VisibleProgressWindow() {
  for (QWidget* window : QApplication::topLevelWidgets())
    if (auto* dialog = dynamic_cast<CProgressDialog*>(window); dialog && dialog->isVisible()) return dialog;
  return nullptr;
}

// The router's handlers capture this fixture and write to sent, so running a command leaves
// nothing but its id behind. The view is declared after the document and has to be detached in
// TearDown before it is destroyed.
class DocumentImages : public ::testing::Test {
protected:
  void SetUp() override {
    router.SetMainWindow(&frame);
    for (int id : {40041, 40042})
      router.On(CommandLevel::Application, id, [this, id] { sent.push_back(id); });
    // The marker page's command carries the check while the workspace shows it.
    router.On(
        CommandLevel::Application, 40043, [this] { sent.push_back(40043); },
        [this](CCmdUI& ui) { ui.SetCheck(markerPageShown); });
    doc.AddView(&view);
  }
  void TearDown() override { doc.RemoveView(&view); }

  // Names follow the number of items, so a second call goes on from the first without overwriting
  // files. A failed ASSERT leaves this helper but not the calling test.
  void AddPhotos(int count, int width = 32, int height = 24) {
    for (int i = 0; i < count; ++i) {
      const auto name = "photo" + std::to_string(doc.GetImageItems().size()) + ".png";
      ASSERT_TRUE(doc.AddImageFile(WriteGradientPhoto(scratch.path / name, width, height)));
    }
    view.hints.clear();
  }
  // A snapshot of pointers that the document owns; they hold until their items are deleted.
  std::vector<CZELProjectImage*> Items() const {
    std::vector<CZELProjectImage*> items;
    for (const auto& item : doc.GetImageItems()) items.push_back(item.get());
    return items;
  }
  // An item's size is zero until its photograph has been read, so a non-zero area serves as the
  // sign that it was loaded.
  std::vector<bool> Loaded() const {
    std::vector<bool> loaded;
    for (const auto& item : doc.GetImageItems()) loaded.push_back(item->GetWidth() * item->GetHeight() != 0);
    return loaded;
  }
  std::vector<long> Hints() const {
    std::vector<long> numbers;
    for (const auto& h : view.hints) numbers.push_back(h.hint);
    return numbers;
  }

  ScratchFolder scratch;
  QObject frame;
  CCommandRouter router;
  std::vector<int> sent;
  // Read by the 40043 handler when the command's state is asked for, so a test sets it before the
  // call that looks.
  bool markerPageShown = false;
  RecalculationRecordingDoc doc;
  RecordingView view;
};

TEST_F(DocumentImages, ThumbnailsCancelledFromTheProgressWindowLeaveTheRestUnloaded) {
  AddPhotos(6);
  CZELProjectImage* second = Items()[1];
  // Once the second photograph is current, the user presses Cancel in the
  // window and confirms.
  view.onHint = [&](long hint, CFrameworkObject* object) {
    // Other hints pass through untouched; the click has to come at this one moment, while the run
    // is still going on.
    if (hint != kHintCurrentImage || object != second) return;
    CProgressDialog* window = VisibleProgressWindow();
    ASSERT_NE(window, nullptr);
    // The button is found by its object name. click() acts at once, so the confirming question is
    // asked from inside the running load and must have been scripted before it.
    window->findChild<QPushButton*>("2")->click();
  };
  CScriptedPrompter prompter;
  prompter.Expect(32002, MessageAnswer::Yes);
  doc.LoadThumbnails(Items());
  // The second photograph had already become current when Cancel was pressed, so it keeps its
  // size; the four after it are not read.
  EXPECT_EQ(Loaded(), (std::vector<bool>{true, true, false, false, false, false}));
  EXPECT_TRUE(doc.recalculations.empty());
  EXPECT_EQ(VisibleProgressWindow(), nullptr);
  // The handler would press Cancel again, or fail for want of a window, if the second photograph
  // became current later on.
  view.onHint = nullptr;

  // Loading the missing ones later takes exactly the four, and that run,
  // not cancelled, recalculates from its first item's markers.
  EXPECT_EQ(doc.LoadMissingThumbnails(Items()), 4);
  EXPECT_EQ(Loaded(), std::vector<bool>(6, true));
  ASSERT_EQ(doc.recalculations.size(), 1u);
  // Photographs 0 and 1 were loaded before the Cancel, so the first item of this run is the third
  // of the project.
  EXPECT_EQ(doc.recalculations[0].item, Items()[2]);
  EXPECT_EQ(doc.recalculations[0].filter, -2);
  // With nothing missing the call returns 0 and starts no further recalculation.
  EXPECT_EQ(doc.LoadMissingThumbnails(Items()), 0);
  EXPECT_EQ(doc.recalculations.size(), 1u);
  EXPECT_EQ(VisibleProgressWindow(), nullptr);
}

TEST_F(DocumentImages, ThumbnailsShareOneStopAskingFlagForMissingPhotographs) {
  AddPhotos(4);
  // The files go after the photographs were added, so the items exist and it is the load that
  // finds them gone.
  std::filesystem::remove(scratch.path / "photo1.png");
  std::filesystem::remove(scratch.path / "photo3.png");
  CScriptedPrompter prompter;
  // Cancel at the first missing photograph: the second is not asked about.
  prompter.Expect(35005, MessageAnswer::Cancel);
  doc.LoadThumbnails(Items());
  // The third photograph is loaded after the Cancel: the answer stops the questions, not the run.
  EXPECT_EQ(Loaded(), (std::vector<bool>{true, false, true, false}));
  // A Cancel in the question is not a Cancel of the run.
  ASSERT_EQ(doc.recalculations.size(), 1u);
  EXPECT_EQ(doc.recalculations[0].item, Items()[0]);
  EXPECT_EQ(doc.recalculations[0].filter, -2);
}

TEST_F(DocumentImages, PixelsAndBitmapMatchThePhotographFile) {
  const auto path = WriteGradientPhoto(scratch.path / "pixels.png", 40, 30);
  const QImage truth(QString::fromStdString(path.string()));
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  ASSERT_TRUE(doc.LoadImagePixels(path, pixels, width, height));
  ASSERT_EQ(width, 40);
  ASSERT_EQ(height, 30);
  // One point in the last row, so that rows in the wrong order show: (7, 29) is red 42, green 232,
  // while the top row has green 0.
  for (auto [x, y] : {std::pair{0, 0}, std::pair{39, 0}, std::pair{7, 29}}) {
    const QColor c = truth.pixelColor(x, y);
    // Three bytes per pixel with rows directly after one another: (7, 29) starts at byte 3 * (29 *
    // 40 + 7) = 3501.
    const unsigned char* p = pixels + 3 * (y * width + x);
    EXPECT_EQ((std::vector<int>{p[0], p[1], p[2]}), (std::vector<int>{c.red(), c.green(), c.blue()})) << x << "," << y;
  }
  // The buffer belongs to the document, which hands out a pointer into it; after this call pixels
  // must not be read any more.
  doc.ReleaseImagePixels();
  EXPECT_FALSE(doc.LoadImagePixels(scratch.path / "missing.png", pixels, width, height));

  // Without a model and without tone correction the bitmap is the
  // photograph itself, top row first.
  doc.GetEngine().Data().toneCorrectTexture = false;
  ASSERT_TRUE(doc.AddImageFile(path));
  CDIBSection dib;
  ASSERT_TRUE(doc.GetImageAsDIB(doc.GetImageItem(0), dib));
  ASSERT_EQ(dib.Width(), 40);
  ASSERT_EQ(dib.Height(), 30);
  for (auto [x, y] : {std::pair{0, 0}, std::pair{39, 0}, std::pair{7, 29}}) {
    std::uint8_t r = 0, g = 0, b = 0;
    ASSERT_TRUE(dib.GetPixel(x, y, r, g, b));
    const QColor c = truth.pixelColor(x, y);
    EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{c.red(), c.green(), c.blue()})) << x << "," << y;
  }
  // The call that worked a moment ago now fails, so the bitmap is read from the file each time and
  // not taken from a kept copy.
  std::filesystem::remove(path);
  EXPECT_FALSE(doc.GetImageAsDIB(doc.GetImageItem(0), dib));
}

TEST_F(DocumentImages, ShowImageInWorkspacePicksPageAndHint) {
  AddPhotos(2);
  CZELProjectImage* item = Items()[1];

  // A page of 0 leaves the choice to the document. The sent and hints lists are compared whole, so
  // an empty list means that nothing may go out.
  struct Case {
    const char* what;
    int page;
    int busy;
    bool markerPage;
    std::vector<int> sent;
    std::vector<long> hints;
  };
  const std::vector<Case> cases = {
      {"mask page", 40041, kBusyIdle, false, {40041}, {kHintCurrentImage, kHintShowForMasking}},
      {"mask page while masking", 40041, kBusyMasking, false, {}, {}},
      {"marker page", 40043, kBusyIdle, false, {40043}, {kHintShowForMasking}},
      {"marker page while masking", 40043, kBusyMasking, false, {}, {}},
      {"automatic, markers shown", 0, kBusyIdle, true, {40043}, {kHintShowForMasking}},
      {"automatic, masks shown", 0, kBusyIdle, false, {40041}, {kHintCurrentImage, kHintShowForMasking}},
  };
  {
  CScriptedPrompter quiet;  // none of these asks
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Makes the other photograph current first, so that a change to item is visible as
    // kHintCurrentImage. This and the busy state can send hints themselves, so the records are
    // cleared after them.
    ASSERT_TRUE(doc.MakeImageCurrent(Items()[0]));
    doc.SetBusyState(c.busy);
    markerPageShown = c.markerPage;
    sent.clear();
    view.hints.clear();
    doc.ShowImageInWorkspace(item, c.page);
    EXPECT_EQ(sent, c.sent);
    EXPECT_EQ(Hints(), c.hints);
    // back() on an empty vector is undefined, and the masking rows expect no hints.
    if (!c.hints.empty()) {
      EXPECT_EQ(view.hints.back().object, item);
    }
  }
  }
  doc.SetBusyState(kBusyIdle);

  // The model page: an uncalibrated photograph cannot be matched; a located
  // one is viewed from.
  {
    CScriptedPrompter prompter;
    prompter.Expect(35024);
    sent.clear();
    view.hints.clear();
    doc.ShowImageInWorkspace(item, 40042);
    // The page is changed even though the photograph cannot be matched; the message replaces the
    // hint, not the command.
    EXPECT_EQ(sent, std::vector<int>{40042});
    EXPECT_TRUE(view.hints.empty());
  }
  // Image 1 is item's image in the engine. With a camera in place the same call asks nothing and
  // sends the view hint.
  PlaceCamera(doc.GetEngine(), 1, {0, 0, 5}, {0, 0, -1}, {0, 1, 0});
  view.hints.clear();
  doc.ShowImageInWorkspace(item, 40042);
  EXPECT_EQ(Hints(), std::vector<long>{kHintViewFromImage});

  // A top view of a project with a model goes to the model page by itself.
  doc.GetEngine().SetTopView(1, true);
  doc.GetEngine().Data().hasModel = true;
  sent.clear();
  doc.ShowImageInWorkspace(item, 0);
  EXPECT_EQ(sent, std::vector<int>{40042});
  doc.GetEngine().Data().hasModel = false;

  // While the alignment wizard runs, it is told none, then the photograph
  // once it is current.
  std::vector<CZELProjectImage*> shown;
  doc.SetAlignmentImageShower([&](CZELProjectImage* image) { shown.push_back(image); });
  // The other photograph has to be current, or showing item would not change the current image and
  // its hint would be absent.
  ASSERT_TRUE(doc.MakeImageCurrent(Items()[0]));
  view.hints.clear();
  doc.ShowImageInWorkspace(item, 40042);
  EXPECT_EQ(shown, (std::vector<CZELProjectImage*>{nullptr, item}));
  EXPECT_EQ(Hints(), (std::vector<long>{kHintCurrentImage, kHintShowInAlignment}));
}

TEST_F(DocumentImages, MergeMarkersMovesTheLargerNumberOntoTheSmaller) {
  AddPhotos(3);
  // No photograph is loaded in this test, so the items would have no size, and the move through
  // display coordinates needs one.
  for (CZELProjectImage* item : Items()) item->SetSize(32, 24);  // as once their thumbnails are in
  ZEL& engine = doc.GetEngine();
  // The arguments are image, x, y and marker number: marker 2 is in image 0, and marker 5 in
  // images 1 and 2.
  engine.SetMarker(0, 3, 4, 2);
  engine.SetMarker(1, 10, 11, 5);
  engine.SetMarker(2, 20, 21, 5);
  // Copies number and position out of the engine's arrays, so that a result can still be compared
  // after a later edit.
  auto markers = [&](int i) {
    const ZELFloatVector2* positions = nullptr;
    const int* ids = nullptr;
    int count = 0;
    engine.GetMarkers(i, positions, ids, count);
    std::vector<std::tuple<int, float, float>> out;
    for (int k = 0; k < count; ++k) out.emplace_back(ids[k], positions[k].x, positions[k].y);
    return out;
  };
  using M = std::vector<std::tuple<int, float, float>>;

  {
    CScriptedPrompter prompter;  // none of these asks
    EXPECT_FALSE(doc.MergeMarkers(-1, 2));
    EXPECT_FALSE(doc.MergeMarkers(5, -1));
    // Puts 9 beside 2 in image 0 for a moment. Merging them would leave one image with two places
    // for the same marker, so it is refused without a question.
    engine.SetMarker(0, 6, 7, 9);
    EXPECT_FALSE(doc.MergeMarkers(9, 2));  // image 0 holds both
    engine.DeleteMarker(0, 9);
  }
  {
    CScriptedPrompter prompter;
    prompter.Expect(33020, MessageAnswer::No);
    EXPECT_FALSE(doc.MergeMarkers(5, 2));
    EXPECT_EQ(markers(1), (M{{5, 10.f, 11.f}}));
    EXPECT_TRUE(doc.recalculations.empty());
  }
  CScriptedPrompter prompter;
  prompter.Expect(33020, MessageAnswer::Yes);
  CMarkerHistory& history = doc.MarkerHistory();
  // The merge touches images 1 and 2; the group around it is what makes both moves a single undo
  // step.
  history.BeginMarkerGroup();
  EXPECT_TRUE(doc.MergeMarkers(5, 2));
  history.EndMarkerGroup();
  EXPECT_EQ(prompter.asked.back().text, "Are you sure you wish to merge marker 5 with marker 2?");
  // Moved through display coordinates: the same place within rounding.
  auto expectMarkers = [&](int i, const M& expected) {
    const M got = markers(i);
    ASSERT_EQ(got.size(), expected.size()) << "image " << i;
    for (std::size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(std::get<0>(got[k]), std::get<0>(expected[k])) << "image " << i;
      EXPECT_NEAR(std::get<1>(got[k]), std::get<1>(expected[k]), 1e-4) << "image " << i;
      EXPECT_NEAR(std::get<2>(got[k]), std::get<2>(expected[k]), 1e-4) << "image " << i;
    }
  };
  // Image 0 had no marker 5, so its marker 2 stays where it was.
  expectMarkers(0, M{{2, 3.f, 4.f}});
  expectMarkers(1, M{{2, 10.f, 11.f}});
  expectMarkers(2, M{{2, 20.f, 21.f}});
  EXPECT_TRUE(doc.IsModified());
  ASSERT_EQ(doc.recalculations.size(), 1u);
  EXPECT_EQ(doc.recalculations[0].item, Items()[0]);
  EXPECT_EQ(doc.recalculations[0].filter, -1);
  // The merge undoes in one step and is done again in one.
  EXPECT_EQ(history.Groups().size(), 1u);
  // The returned number is the one the moved markers carry after the step: 5 once undone, 2 once
  // redone.
  EXPECT_EQ(history.UndoMarkerEdit(), 5);
  expectMarkers(0, M{{2, 3.f, 4.f}});
  expectMarkers(1, M{{5, 10.f, 11.f}});
  expectMarkers(2, M{{5, 20.f, 21.f}});
  EXPECT_EQ(history.RedoMarkerEdit(), 2);
  expectMarkers(1, M{{2, 10.f, 11.f}});
  expectMarkers(2, M{{2, 20.f, 21.f}});
}

TEST_F(DocumentImages, MarkerSetsAreThePointCloud) {
  // Starts at -1 so that the 0 expected below shows the call wrote it even though it returned
  // false.
  int count = -1;
  ZELFloatVector3* positions = nullptr;
  ZELFloatVector3* normals = nullptr;
  ZEL::RGBPixel* colours = nullptr;
  EXPECT_FALSE(doc.HasMarkerSets());
  EXPECT_FALSE(doc.GetMarkerSets(count, positions, normals, colours));
  EXPECT_EQ(count, 0);
  EXPECT_EQ(positions, nullptr);
  ZELPrivateData& data = doc.GetEngine().Data();
  data.pointCloudPositions.resize(2);
  data.pointCloudNormals.resize(2);
  // Pushed one by one: GCC 12 at -O3 warns falsely (stringop-overflow) about
  // resizing a vector of three-byte pixels.
  for (int k = 0; k < 2; ++k) data.pointCloudColours.push_back(ZEL::RGBPixel{});
  // A mark on the second point, read back through the returned pointer to show that the positions
  // arrive in order.
  data.pointCloudPositions[1].z = 7;
  EXPECT_TRUE(doc.HasMarkerSets());
  ASSERT_TRUE(doc.GetMarkerSets(count, positions, normals, colours));
  EXPECT_EQ(count, 2);
  EXPECT_EQ(positions[1].z, 7);
}

}  // namespace
