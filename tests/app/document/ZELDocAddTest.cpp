// New projects, adding photographs, the open table's failures, the virtual
// silhouette and the window numbers of the project document.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QObject>
#include <QWidget>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/DocumentTestSupport.h"
#include "app/core/CommandRouter.h"
#include "app/core/StringTable.h"
#include "app/document/ZELDoc.h"
#include "engine/ZELPrivateData.h"
#include "tests/support/CameraInfoFixtures.h"
#include "tests/support/MeshFixtures.h"
#include "tests/support/PlacedCamera.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ScriptedPrompter.h"

namespace {

namespace fs = std::filesystem;

using doctest_support::PostedCommands;
using doctest_support::RecordingView;

// Records the wizard starts instead of running the wizard.
class WizardRecordingDoc : public CZELDoc {
public:
  // Stores the mode without calling the base class, so a test goes straight on after a Yes. The
  // length of the list counts the starts and each entry tells the mode of one.
  void RunLensCalibrationWizard(int mode) override { wizardModes.push_back(mode); }
  std::vector<int> wizardModes;
};

fs::path WriteAddPhoto(const fs::path& path, int width = 64, int height = 48) {
  return doctest_support::WriteFlatPhoto(path, width, height);
}

// CStr() may be null, and building a std::string from a null pointer is undefined, so null becomes
// "". An unset path and an empty one therefore compare equal.
std::string Text(const CVGString& s) { return s.CStr() ? s.CStr() : ""; }

// Members are destroyed in reverse order of declaration: the view goes before the document, and
// the scratch folder goes last, when nothing above it can still be using its files.
class NewProject : public ::testing::Test {
protected:
  void SetUp() override {
    doc.AddView(&view);
    // Drops whatever attaching the view may have sent, so that a test sees the hints of its own
    // steps.
    view.hints.clear();
    fs::create_directory(scratch.path / "shots");
    fs::create_directory(scratch.path / "more");
    for (const char* name : {"a.png", "b.png"}) WriteAddPhoto(scratch.path / "shots" / name);
    WriteAddPhoto(scratch.path / "more" / "c.png");
  }
  // The view is destroyed before the document, which would otherwise be left holding a pointer to
  // a dead view.
  void TearDown() override { doc.RemoveView(&view); }
  // Reads the engine's image paths, not the document's items, in image order. Comparing the result
  // therefore checks both what was added and the order it went in.
  std::vector<std::string> Paths() const {
    std::vector<std::string> paths;
    for (int i = 0; i < doc.GetEngine().GetImageCount(); ++i) paths.push_back(Text(doc.GetEngine().GetImagePath(i)));
    return paths;
  }

  ScratchFolder scratch;
  PostedCommands posted;
  WizardRecordingDoc doc;
  RecordingView view;
};

TEST_F(NewProject, ReadySelectionsAddWithoutADialogAndAskAboutTheLensOnce) {
  const std::string shots = (scratch.path / "shots").string(), more = (scratch.path / "more").string();
  // The list is one comma-separated string, as a file dialog's selection would be handed over; the
  // paths are what the engine must hold afterwards, in that order.
  struct Case {
    std::string list;
    std::vector<std::string> paths;
  };
  const std::vector<Case> cases = {
      // A folder, then names in it (a full path keeps its own folder).
      {shots + ",a.png,b.png", {shots + "/a.png", shots + "/b.png"}},
      {shots + ",b.png," + more + "/c.png", {shots + "/b.png", more + "/c.png"}},
      // Full paths alone.
      {shots + "/a.png," + more + "/c.png", {shots + "/a.png", more + "/c.png"}},
      {more + "/c.png", {more + "/c.png"}},
  };
  for (const Case& c : cases) {
    // Empties the project so that every row is a first batch again. Without it the second row
    // would count as a later batch and the scripted lens question would not come.
    doc.DeleteContents();
    // The script fails the test on any file dialog; the photographs carry
    // no camera data, so the first batch asks about the lens, No by default.
    CScriptedPrompter prompter;
    prompter.Expect(35044, MessageAnswer::No);
    const std::vector<CZELProjectImage*> added = doc.AddImages(c.list);
    EXPECT_EQ(Paths(), c.paths) << c.list;
    ASSERT_EQ(added.size(), c.paths.size());
    // The returned pointers are the document's own items, the first photograph of the list in
    // front.
    EXPECT_EQ(added.front(), doc.GetImageItem(0));
    EXPECT_TRUE(doc.IsFirstBatch());
    ASSERT_EQ(prompter.asked.size(), 1u);
    EXPECT_EQ(prompter.asked[0].buttons, MessageButtons::YesNo);
    EXPECT_EQ(prompter.asked[0].defaultAnswer, MessageAnswer::No);
  }
  EXPECT_TRUE(doc.wizardModes.empty());

  // A second batch asks nothing.
  CScriptedPrompter quiet;
  // The last row left c.png alone in the project, so a.png arrives as a new photograph in a batch
  // that is not the first.
  EXPECT_EQ(doc.AddImages(shots + ",a.png").size(), 1u);
  EXPECT_FALSE(doc.IsFirstBatch());

  // Nor does a first photograph whose lens needs no calibration.
  doc.DeleteContents();
  const fs::path known = scratch.path / "known.jpg";
  // The photograph carries the text "No lens distortion" in a 0xFE segment, the JPEG comment. The
  // quiet script is still in force here, so a lens question would fail the test although this is a
  // first batch.
  camerainfo_test::WriteJpeg(known.string(), 64, 48, {{0xFE, camerainfo_test::ToBytes("No lens distortion")}});
  EXPECT_EQ(doc.AddImages(known.string()).size(), 1u);
  EXPECT_TRUE(doc.IsFirstBatch());
}

TEST_F(NewProject, YesStartsTheLensWizardAndAHandOverIsNeverAsked) {
  const std::string list = (scratch.path / "shots").string() + ",a.png,b.png";
  {
    CScriptedPrompter prompter;
    prompter.Expect(35044, MessageAnswer::Yes);
    EXPECT_EQ(doc.AddImages(list).size(), 2u);
    // No camera named in the file: the wizard starts in mode 0.
    EXPECT_EQ(doc.wizardModes, std::vector<int>{0});
  }
  // With the project empty again the next batch would ask about the lens, as the one above did.
  // What keeps it quiet is the hand-over flag alone.
  doc.DeleteContents();
  doc.SetHandOverLive(true);
  CScriptedPrompter prompter;
  EXPECT_EQ(doc.AddImages(list).size(), 2u);
  // Still the one start from the Yes above: DeleteContents does not touch this list, which belongs
  // to the test's subclass, so a second start would make it two.
  EXPECT_EQ(doc.wizardModes.size(), 1u);
}

TEST_F(NewProject, CancelInTheDialogLeavesAnEmptyProjectAndPostsNothing) {
  // With the skip flag off, OnNewDocument has to ask for photographs; the std::nullopt scripted
  // below is the user's Cancel.
  doc.SetSkipImageDialog(false);
  CScriptedPrompter prompter;
  prompter.ExpectFiles(std::nullopt);
  EXPECT_FALSE(doc.OnNewDocument());
  ASSERT_EQ(prompter.fileRequests.size(), 1u);
  EXPECT_EQ(prompter.fileRequests[0].type, kFileAddImages);
  EXPECT_EQ(prompter.fileRequests[0].titleId, 30100);
  EXPECT_TRUE(prompter.fileRequests[0].multiSelection);
  EXPECT_EQ(doc.GetEngine().GetImageCount(), 0);
  EXPECT_TRUE(doc.GetImageItems().empty());
  EXPECT_FALSE(doc.IsModified());
  EXPECT_TRUE(posted.Take().empty());
}

TEST_F(NewProject, TheNewProjectFlowAddsThePhotographsThenPostsMaskPaletteAndCameras) {
  doc.SetSkipImageDialog(false);
  CScriptedPrompter prompter;
  prompter.Expect(35044, MessageAnswer::No);
  // The skip flag is off and no file dialog is scripted, so the ready list has to stand in for the
  // dialog. The lens question still comes, because this is a first batch.
  ASSERT_TRUE(doc.StartNewProject((scratch.path / "shots").string() + ",a.png,b.png"));
  EXPECT_EQ(doc.GetImageItems().size(), 2u);
  EXPECT_TRUE(doc.IsModified());
  // Take also empties the record, so the later check sees the second project's commands alone.
  // There 40101 is missing, since no photographs were added.
  EXPECT_EQ(posted.Take(), (std::vector<int>{40041, 40101}));
  const std::vector<long> numbers = view.Numbers();
  // Guards end() - 4 below. The last four hints are compared and earlier ones are left open; the
  // two kHintImageAdded at the end stand for a.png and b.png.
  ASSERT_GE(numbers.size(), 4u);
  EXPECT_EQ(std::vector<long>(numbers.end() - 4, numbers.end()),
            (std::vector<long>{kHintProjectCleared, kHintModelReplaced, kHintImageAdded, kHintImageAdded}));

  // The skip flag makes the next one without photographs, once.
  doc.SetSkipImageDialog(true);
  ASSERT_TRUE(doc.OnNewDocument());
  EXPECT_FALSE(doc.GetSkipImageDialog());
  EXPECT_TRUE(doc.GetImageItems().empty());
  EXPECT_EQ(posted.Take(), std::vector<int>{40041});
}

// The rows of the open table where the file is not a current project.
TEST_F(NewProject, NewerOrMissingProjectFiles) {
  const fs::path photo = scratch.path / "shots" / "a.png";
  const fs::path newer = scratch.path / "newer.zel";
  // The stream is a temporary, closed at the end of this statement, so the text is on disk before
  // the document opens it.
  std::ofstream(newer) << "[VERSION]\nZEL: 3.2\n[IMAGE]\nPATH: \"" << photo.string() << "\"\nSTATUS: 0\n";
  {
    // Yes keeps what was read.
    CScriptedPrompter prompter;
    prompter.Expect(33005, MessageAnswer::Yes);
    EXPECT_TRUE(doc.OnOpenDocument(newer));
    EXPECT_EQ(prompter.asked[0].buttons, MessageButtons::YesNo);
    EXPECT_EQ(prompter.asked[0].title, LoadString(30000));
    EXPECT_EQ(Paths(), std::vector<std::string>{photo.string()});
    EXPECT_EQ(doc.GetImageItems().size(), 1u);
    EXPECT_EQ(posted.Take(), (std::vector<int>{40041, 40107}));
  }
  // The prompts are the expected text ids in order. Two entries mean that the version question
  // comes first and its No leads to the failure message.
  struct Case {
    fs::path path;
    std::vector<int> prompts;
  };
  const Case cases[] = {{newer, {33005, 35022}}, {scratch.path / "missing.zel", {35022}}};
  for (const Case& c : cases) {
    // No, or a file that is not there: an empty project made without
    // asking for photographs (the script fails on a file dialog).
    CScriptedPrompter prompter;
    if (c.prompts.size() == 2) prompter.Expect(33005, MessageAnswer::No);
    prompter.Expect(35022);
    // The flag is set off for each row, so a missing file dialog cannot be put down to a skip flag
    // left over from before.
    doc.SetSkipImageDialog(false);
    EXPECT_FALSE(doc.OnOpenDocument(c.path));
    EXPECT_EQ(prompter.AskedIds(), c.prompts);
    EXPECT_EQ(prompter.asked.back().args, std::vector<std::string>{c.path.string()});
    // In the first row the document still held the photograph kept by the Yes above, so a count of
    // zero shows that the failed open cleared it.
    EXPECT_EQ(doc.GetEngine().GetImageCount(), 0);
    EXPECT_TRUE(doc.GetImageItems().empty());
    EXPECT_EQ(posted.Take(), std::vector<int>{40041});
  }
}

// A box on the mat, as the engine's model.
void SetBoxModel(ZEL& engine, std::array<double, 3> low, std::array<double, 3> high) {
  const TestMesh box = BoxTestMesh({static_cast<float>(low[0]), static_cast<float>(low[1]), static_cast<float>(low[2])},
                                   {static_cast<float>(high[0]), static_cast<float>(high[1]), static_cast<float>(high[2])});
  // The mesh goes straight into the engine's data, past the document: no hint is sent, and
  // hasModel has to be raised by hand along with the arrays.
  ZELPrivateData& d = engine.Data();
  d.vertices = box.vertices;
  d.triangles = box.triangles;
  d.hasModel = true;
}

// Adds to the base fixture one photograph with a known camera, made both current and the model
// view's image, and a box model in front of it. A silhouette made from the same eye, direction and
// up must then repeat that camera.
class VirtualSilhouette : public NewProject {
protected:
  void SetUp() override {
    NewProject::SetUp();
    // A failed ASSERT in SetUp makes GoogleTest skip the test body, so the tests can rely on image
    // 0 being this photograph.
    ASSERT_TRUE(doc.AddImageFile(WriteAddPhoto(scratch.path / "view.png", kW, kH)));
    PlaceCamera(doc.GetEngine(), 0, kEye, kDirection, kUp, kF, kF, kPx, kPy);
    ASSERT_TRUE(doc.MakeImageCurrent(doc.GetImageItem(0)));
    doc.SetModelViewImage(doc.GetImageItem(0));
    SetBoxModel(doc.GetEngine(), kLow, kHigh);
    view.hints.clear();
  }

  static constexpr int kW = 640, kH = 480;
  // The principal point lies off the centre (320, 240) on purpose: in -1..1 it is 2*300/640 - 1 =
  // -0.0625 and 2*250/480 - 1 = 0.0417, so a swapped axis or a lost offset would show.
  static constexpr double kF = 800, kPx = 300, kPy = 250;
  // The direction is not of unit length (about 1.151) and the up vector is not perpendicular to
  // it, so the code under test has to normalise and square the axes itself. The box has three
  // different side lengths.
  static constexpr std::array<double, 3> kEye = {0.4, -2.0, 1.2}, kDirection = {-0.15, 1.0, -0.55},
                                         kUp = {0, 0, 1}, kLow = {-0.2, -0.15, 0}, kHigh = {0.25, 0.2, 0.35};
};

TEST_F(VirtualSilhouette, SeenThroughTheModelViewImagesCamera) {
  CScriptedPrompter prompter;  // an untextured model asks nothing
  ASSERT_TRUE(doc.CreateSilhouetteFromView(kEye.data(), kDirection.data(), kUp.data()));
  ZEL& engine = doc.GetEngine();
  ASSERT_EQ(engine.GetImageCount(), 2);
  CZELProjectImage* item = doc.GetImageItem(1);
  EXPECT_EQ(view.Numbers(), (std::vector<long>{kHintImageAdded, kHintCurrentImage}));
  EXPECT_EQ(view.hints[0].object, item);
  EXPECT_EQ(doc.GetCurrentImageItem(), item);
  EXPECT_EQ(item->GetWidth(), kW);
  EXPECT_EQ(item->GetHeight(), kH);
  EXPECT_TRUE(doc.IsModified());

  // Focal length (h/2)/tan(fov/2) and the principal point back from -1..1
  // give the photograph's own intrinsics; the pose is the view's.
  float centre[3], direction[3], yAxis[3], fx, fy, px, py;
  engine.GetCameraGeometry(1, centre, direction, yAxis, fx, fy, px, py);
  // With h = 480 and f = 800, tan(fov/2) is 240/800 = 0.3, an angle of about 33.4 degrees; going
  // back, 240/0.3 gives 800 again. The tolerance allows for the trip through float.
  EXPECT_NEAR(fx, kF, 1e-2);
  EXPECT_NEAR(fy, kF, 1e-2);
  EXPECT_NEAR(px, kPx, 1e-3);
  EXPECT_NEAR(py, kPy, 1e-3);
  const double length = std::hypot(kDirection[0], kDirection[1], kDirection[2]);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(centre[k], kEye[static_cast<std::size_t>(k)], 1e-4);
    EXPECT_NEAR(direction[k], kDirection[static_cast<std::size_t>(k)] / length, 1e-5);
  }

  // The same camera as the photograph's: same axes, and its mask is the box
  // as the photograph's camera sees it (the object's pixels span the box
  // corners projected through that camera).
  float centre0[3], direction0[3], yAxis0[3];
  // fx, fy, px and py are overwritten with the photograph's values here, so the checks on the new
  // camera's intrinsics have to come before this call.
  engine.GetCameraGeometry(0, centre0, direction0, yAxis0, fx, fy, px, py);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(yAxis[k], yAxis0[k], 1e-5);
  double minU = 1e9, maxU = -1e9, minV = 1e9, maxV = -1e9;
  // The bits of k choose the corner: bit 0 for x, bit 1 for y, bit 2 for z. For k = 5 that is high
  // x, low y, high z: (0.25, -0.15, 0.35).
  for (int k = 0; k < 8; ++k) {
    const CVGPoint2D p = engine.Data().cameras[0].Project(
        CVGPoint3D((k & 1 ? kHigh : kLow)[0], (k & 2 ? kHigh : kLow)[1], (k & 4 ? kHigh : kLow)[2]));
    minU = std::min(minU, p.x), maxU = std::max(maxU, p.x), minV = std::min(minV, p.y), maxV = std::max(maxV, p.y);
  }
  // The whole box must lie inside the picture. If it were cut off at an edge, the mask's extent
  // would no longer match the projected corners.
  ASSERT_GT(minU, 1);
  ASSERT_GT(minV, 1);
  ASSERT_LT(maxU, kW - 1);
  ASSERT_LT(maxV, kH - 1);
  std::uint8_t* mask = nullptr;
  int width = 0, height = 0;
  // This reads the current image's mask, which is the new silhouette's, as checked above. It holds
  // one byte per pixel, row by row, with 0 for the object.
  engine.GetCurrentMaskBuffer(mask, width, height);
  ASSERT_EQ(width, kW);
  ASSERT_EQ(height, kH);
  // The range starts out empty, so a mask without any object pixel leaves 640 and -1 here and
  // fails the comparisons below.
  int lowU = kW, highU = -1, lowV = kH, highV = -1;
  for (int v = 0; v < kH; ++v)
    for (int u = 0; u < kW; ++u)
      if (mask[v * kW + u] == 0) {
        lowU = std::min(lowU, u), highU = std::max(highU, u), lowV = std::min(lowV, v), highV = std::max(highV, v);
      }
  EXPECT_NEAR(lowU, minU, 1.5);
  // Pixel u covers u to u + 1, so the right and lower edges lie one past the last object pixel.
  EXPECT_NEAR(highU + 1, maxU, 1.5);
  EXPECT_NEAR(lowV, minV, 1.5);
  EXPECT_NEAR(highV + 1, maxV, 1.5);
}

TEST_F(VirtualSilhouette, ATexturedModelOffersToSaveTheVirtualImage) {
  doc.GetEngine().Data().textured = true;
  {
    // No, and Yes then Cancel in the save dialog: the image keeps no file.
    CScriptedPrompter prompter;
    prompter.Expect(33013, MessageAnswer::No);
    ASSERT_TRUE(doc.CreateSilhouetteFromView(kEye.data(), kDirection.data(), kUp.data()));
    EXPECT_EQ(prompter.asked[0].title, LoadString(30025));
    // Queued after the first question has been used up. Cancel in the save dialog still leaves the
    // silhouette made, so the call returns true.
    prompter.Expect(33013, MessageAnswer::Yes).ExpectFiles(std::nullopt);
    ASSERT_TRUE(doc.CreateSilhouetteFromView(kEye.data(), kDirection.data(), kUp.data()));
    ASSERT_EQ(prompter.fileRequests.size(), 1u);
    EXPECT_EQ(prompter.fileRequests[0].type, kFileSaveImage);
    // The photograph is image 0 and the two calls added images 1 and 2, so the dialog proposes the
    // name of the second silhouette.
    EXPECT_EQ(prompter.fileRequests[0].startName, doc.GetImageItem(2)->GetDisplayName());
  }
  for (int i = 1; i < 3; ++i) {
    EXPECT_EQ(Text(doc.GetEngine().GetSilhouettePath(i)), "");
    EXPECT_EQ(Text(doc.GetEngine().GetImagePath(i)), "");
  }
}

// A view that is also a widget, so the document can find the window it lives in. Updates are
// ignored, as the test looks at window titles alone.
class TitledView : public QWidget, public CFrameworkView {
public:
  using QWidget::QWidget;
  void OnUpdate(CFrameworkView*, long, CFrameworkObject*) override {}
};

TEST(ProjectWindows, NumbersOnlyWhenTheViewsLiveInSeveralFrames) {
  CZELDoc doc;
  QWidget main, second;
  main.setWindowTitle("Main");
  second.setWindowTitle("Other");
  // Declared after their parents so that they are destroyed first; a parent widget deletes the
  // children it still has, which would be wrong for objects on the stack.
  TitledView a(&main), b(&main), c(&second);
  for (CFrameworkView* view : {static_cast<CFrameworkView*>(&a), static_cast<CFrameworkView*>(&b),
                               static_cast<CFrameworkView*>(&c)})
    doc.AddView(view);
  // Two views share this window and the third sits in a hidden one, so one frame counts and its
  // title stays bare.
  main.show();
  doc.UpdateFrameCounts();
  EXPECT_EQ(main.windowTitle(), "Main");
  // Now two frames are visible. Numbers go by frame and not by view: the third view's window is 2.
  second.show();
  doc.UpdateFrameCounts();
  EXPECT_EQ(main.windowTitle(), "Main:1");
  EXPECT_EQ(second.windowTitle(), "Other:2");
  second.hide();
  doc.UpdateFrameCounts();
  EXPECT_EQ(main.windowTitle(), "Main");
  for (CFrameworkView* view : {static_cast<CFrameworkView*>(&a), static_cast<CFrameworkView*>(&b),
                               static_cast<CFrameworkView*>(&c)})
    doc.RemoveView(view);
}

}  // namespace
