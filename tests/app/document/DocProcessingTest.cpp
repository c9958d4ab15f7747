// The project document's processing operations: cameras from rendered mat
// photographs, painting a photograph into the texture, unifying cameras,
// camera settings, the decimation set-up at open and the corrected copies
// of the lens calibration.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/DocumentTestSupport.h"
#include "app/document/ZELDoc.h"
#include "cameras/ZELCalibrationData.h"
#include "core/CVGException.h"
#include "core/CVGProgress.h"
#include "core/CVGRandom.h"
#include "core/CVGThreadPool.h"
#include "engine/ZELPrivateData.h"
#include "engine/ZELSettings.h"
#include "tests/support/BoxViews.h"
#include "tests/support/FileText.h"
#include "tests/support/MatFixture.h"
#include "tests/support/MeshFixtures.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ScriptedPrompter.h"

namespace {

using doctest_support::PostedCommands;
using doctest_support::RecordingView;

// Mat photographs at 640 x 480 from known cameras, one per azimuth, written
// as name0.extension, name1.extension, ...
std::vector<std::filesystem::path> RenderMatPhotos(const std::filesystem::path& folder, const std::string& extension,
                                                   const std::vector<double>& azimuths) {
  std::vector<std::filesystem::path> files;
  constexpr int kW = 640, kH = 480;
  const double focal = matfixture::FocalPixelsFrom35mm(35, kW);
  for (std::size_t i = 0; i < azimuths.size(); ++i) {
    const double elevation = 35.0 + 10.0 * static_cast<double>(i % 3);
    matfixture::Scene scene;
    scene.width = kW;
    scene.height = kH;
    scene.supersampling = 2;
    scene.camera = matfixture::LookAtCamera(
        kW, kH, focal, azimuths[i], elevation, 2,
        matfixture::DistanceForMatWidth(kW, kH, focal, azimuths[i], elevation, 2, 0.8));
    const auto file = folder / ("mat" + std::to_string(i) + extension);
    matfixture::WriteImage(matfixture::RenderScene(scene), scene, file);
    files.push_back(file);
  }
  return files;
}

// Three mat photographs, rendered once for the whole program.
const std::vector<std::filesystem::path>& ProcessingMatPhotos() {
  static ScratchFolder folder("tavo-doc-mat");
  static const std::vector<std::filesystem::path> files = RenderMatPhotos(folder.path, ".png", {30, 150, 270});
  return files;
}

// Cancels the run once the named step has made progress, and counts how
// often it did.
class CancelOnStep : public CVGProgressObserver {
public:
  // level: the nesting of the step's reporter (0 a step of its own, 1 one
  // inside it).
  explicit CancelOnStep(std::string step, int level = 1) : step(std::move(step)) {
    CVGProgressManager::Instance().AddObserver(this, level);
  }
  ~CancelOnStep() override { CVGProgressManager::Instance().RemoveObserver(this); }
  CancelOnStep(const CancelOnStep&) = delete;
  CancelOnStep& operator=(const CancelOnStep&) = delete;
  void Update(CVGProgressState* source) override {
    if (source->GetName() != step || source->GetPercent() <= 0) return;
    CVGProgressManager::Instance().Cancel();
    ++cancels;
  }
  std::string step;
  int cancels = 0;
};

// Cancels the running step at the first report of a step of its own after
// when() has come true.
class CancelWhen : public CVGProgressObserver {
public:
  explicit CancelWhen(std::function<bool()> when) : when(std::move(when)) {
    CVGProgressManager::Instance().AddObserver(this, 0);
  }
  ~CancelWhen() override { CVGProgressManager::Instance().RemoveObserver(this); }
  CancelWhen(const CancelWhen&) = delete;
  CancelWhen& operator=(const CancelWhen&) = delete;
  void Update(CVGProgressState*) override {
    if (cancels > 0 || !when()) return;
    CVGProgressManager::Instance().Cancel();
    ++cancels;
  }
  std::function<bool()> when;
  int cancels = 0;
};

class DocProcessing : public ::testing::Test {
protected:
  void SetUp() override {
    // The test runs the queued steps itself.
    posted.onRecorded = [this] { doc.KeepStepOpen(); };
    doc.SetSkipImageDialog(true);
    ASSERT_TRUE(doc.OnNewDocument());
    doc.AddView(&view);
    posted.Take();
  }
  void TearDown() override {
    doc.RemoveView(&view);
    posted.Take();
    posted.onRecorded = {};
  }
  std::vector<CZELProjectImage*> Items() const {
    std::vector<CZELProjectImage*> items;
    for (const auto& item : doc.GetImageItems()) items.push_back(item.get());
    return items;
  }
  void AddMatPhotos() {
    for (const auto& file : ProcessingMatPhotos()) ASSERT_TRUE(doc.AddImageFile(file));
    view.hints.clear();
  }
  // The items that got hint 5, in order.
  std::vector<CFrameworkObject*> ChangedItems() const {
    std::vector<CFrameworkObject*> items;
    for (const auto& h : view.hints)
      if (h.hint == kHintImageItemChanged) items.push_back(h.object);
    return items;
  }

  ScratchFolder scratch;
  PostedCommands posted{{40004, 40041, 40042, 40101, 40103, 40104, 40105, 40106, 40005, 40107}};
  CZELDoc doc;
  RecordingView view;
};

}  // namespace

TEST_F(DocProcessing, CamerasFromTheMatWithHintsPerPhotograph) {
  AddMatPhotos();
  CVGRandom::Seed(1);
  {
    CScriptedPrompter prompter;
    EXPECT_TRUE(doc.CalculateCameras(Items()));
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(doc.GetEngine().IsCameraSolved(i)) << i;
    EXPECT_TRUE(doc.GetEngine().IsMatImage(i)) << i;
  }
  const std::vector<CFrameworkObject*> changed = ChangedItems();
  for (CZELProjectImage* item : Items())
    EXPECT_NE(std::find(changed.begin(), changed.end(), item), changed.end());
  // Located photographs are skipped: nothing asked, nothing changed.
  view.hints.clear();
  EXPECT_TRUE(doc.CalculateCameras(Items()));
  EXPECT_TRUE(ChangedItems().empty());
}

TEST_F(DocProcessing, CancellingTheCamerasEndsTheRunAndLeavesTheRestUnlocated) {
  AddMatPhotos();
  doc.OnMakeAll();
  ASSERT_EQ(posted.Take(), std::vector<int>{40103});
  ASSERT_FALSE(doc.GetCommandQueue().empty());
  // Cancel once the second photograph has its camera.
  view.onHint = [this](long hint, CFrameworkObject* object) {
    if (hint == kHintImageItemChanged && object == doc.GetImageItem(1)) CVGProgressManager::Instance().Cancel();
  };
  CVGRandom::Seed(1);
  {
    CScriptedPrompter prompter;
    EXPECT_FALSE(doc.CalculateCameras(Items()));
  }
  view.onHint = nullptr;
  EXPECT_TRUE(doc.GetCommandQueue().empty());
  EXPECT_TRUE(posted.Take().empty());
  EXPECT_TRUE(doc.GetEngine().IsCameraSolved(0));
  EXPECT_TRUE(doc.GetEngine().IsCameraSolved(1));
  EXPECT_FALSE(doc.GetEngine().IsCameraSolved(2));
  // The status counts the views with a camera.
  EXPECT_EQ(posted.router.Query(40001).text, "Using 2 views of 3");
}

// The photographs are read and located side by side before their turn: a
// cancel meanwhile leaves every photograph as it was (no camera, no path
// changed), and so does a cancel while the masks
// are made; a later run does all.
TEST_F(DocProcessing, CancellingWhilePhotographsAreReadAheadLeavesThemAsTheyWere) {
  AddMatPhotos();
  std::vector<std::string> paths;
  for (int i = 0; i < 3; ++i) paths.emplace_back(TextOf(doc.GetEngine().GetImagePath(i)));
  CScriptedPrompter prompter;
  {
    CancelOnStep cancel("Loading images");
    EXPECT_FALSE(doc.CalculateCameras(Items()));
    EXPECT_GT(cancel.cancels, 0);
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(doc.GetEngine().IsCameraSolved(i)) << i;
    EXPECT_TRUE(doc.GetEngine().IsMatImage(i)) << i;
    EXPECT_EQ(TextOf(doc.GetEngine().GetImagePath(i)), paths[static_cast<std::size_t>(i)]) << i;
  }

  EXPECT_TRUE(doc.CalculateCameras(Items()));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(doc.GetEngine().IsCameraSolved(i)) << i;
  {
    CancelOnStep cancel("Loading images");
    EXPECT_FALSE(doc.AutoMaskImages(Items(), doc.GetEngine().GetBackgroundThreshold(),
                                    doc.GetEngine().GetColourNormalisation(), false));
    EXPECT_GT(cancel.cancels, 0);
  }
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(doc.GetEngine().HasMask(i)) << i;
  EXPECT_TRUE(doc.AutoMaskImages(Items(), doc.GetEngine().GetBackgroundThreshold(),
                                 doc.GetEngine().GetColourNormalisation(), false));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(doc.GetEngine().HasMask(i)) << i;
}

// Make All's first steps as the document runs them (the cameras of the
// added photographs, then their masks) on JPEG photographs: each photograph
// is read, located and masked once, the work done ahead on the pool being
// the work taken, and on one, two and eight threads the saved project is the
// same byte for byte.
TEST_F(DocProcessing, CamerasAndMasksAreMadeOnceEachAndAlikeOnAnyNumberOfThreads) {
  const std::vector<std::filesystem::path> photos =
      RenderMatPhotos(scratch.path, ".jpg", {20, 80, 140, 200, 260, 320});
  const int n = static_cast<int>(photos.size());
  const auto run = [&](int threads) {
    CVGThreadPool pool(threads);
    const CVGThreadPool::Use use(pool);
    CZELDoc document;
    document.SetSkipImageDialog(true);
    EXPECT_TRUE(document.OnNewDocument());
    for (const auto& file : photos) EXPECT_TRUE(document.AddImageFile(file));
    std::vector<CZELProjectImage*> items;
    for (const auto& item : document.GetImageItems()) items.push_back(item.get());
    CScriptedPrompter prompter;
    ZEL& engine = document.GetEngine();
    EXPECT_TRUE(document.CalculateCameras(items));
    EXPECT_TRUE(document.AutoMaskImages(items, engine.GetBackgroundThreshold(), engine.GetColourNormalisation(),
                                        false));
    for (int i = 0; i < n; ++i) {
      EXPECT_TRUE(engine.IsCameraSolved(i)) << i;
      EXPECT_TRUE(engine.HasMask(i)) << i;
    }
    const ZEL::WorkCounts work = engine.GetWorkCounts();
    EXPECT_EQ(work.photographReads, n);
    EXPECT_EQ(work.matSearches, n);
    EXPECT_EQ(work.masks, n);
    const auto project = scratch.path / ("threads" + std::to_string(threads) + ".zel");
    EXPECT_TRUE(document.OnSaveDocument(project));
    return ReadFileText(project);
  };
  std::string one;
  {
    SCOPED_TRACE("one thread");
    one = run(1);
  }
  ASSERT_FALSE(one.empty());
  for (const int threads : {2, 8}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    EXPECT_TRUE(run(threads) == one);
  }
}

TEST_F(DocProcessing, NoMatStopsTheSearchAndLargePhotographsAskOnce) {
  // A first batch of two flat photographs large enough to be subsampled
  // (the shorter side above 1536 pixels), with subsampling allowed.
  doctest_support::WriteFlatPhoto(scratch.path / "a.png", 1560, 1540);
  doctest_support::WriteFlatPhoto(scratch.path / "b.png", 1560, 1540);
  doc.GetEngine().SetUseSubsampledImages(true);
  CScriptedPrompter prompter;
  // The lens of a photograph without tags is not known.
  prompter.Expect(35044, MessageAnswer::No);
  const std::vector<CZELProjectImage*> added = doc.AddImages(scratch.path.string() + ",a.png,b.png");
  ASSERT_EQ(added.size(), 2u);
  ASSERT_TRUE(doc.IsFirstBatch());
  doc.SetModifiedFlag(false);
  view.hints.clear();
  // Full resolution asked once; no mat in the first: the search stops.
  prompter.Expect(30538, MessageAnswer::No).Expect(35006, MessageAnswer::No);
  EXPECT_TRUE(doc.CalculateCameras(added));
  EXPECT_FALSE(doc.GetEngine().GetUseSubsampledImages());
  EXPECT_FALSE(doc.IsFirstBatch());
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(doc.GetEngine().IsCameraSolved(i)) << i;
    EXPECT_FALSE(doc.GetEngine().IsMatImage(i)) << i;
  }
  EXPECT_TRUE(doc.IsModified());
  // Hint 5 for each as it was loaded (the new order follows).
  const std::vector<CFrameworkObject*> changed = ChangedItems();
  ASSERT_GE(changed.size(), 2u);
  EXPECT_EQ(changed[0], added[0]);
  EXPECT_EQ(changed[1], added[1]);
}

// A mat search that runs out of memory is no verdict on the photograph:
// the run's step fails naming memory and the photograph, and no photograph
// is marked without the mat, nor the project modified.
TEST_F(DocProcessing, AMatSearchWithoutMemoryFailsTheStepAndMarksNoPhotograph) {
  AddMatPhotos();
  doc.GetEngine().Data().patternDetector = [](const ZELPrivateData::RGBImage&, double, hvector<CVGPoint2D>&,
                                              hvector<CVGPoint3D>&) { throw std::bad_alloc(); };
  doc.SetModifiedFlag(false);
  doc.OnMakeAll();
  ASSERT_EQ(posted.Take(), std::vector<int>{40103});
  std::vector<CStepOutcome> ended;
  doc.SetRunListener([&](const CStepOutcome& outcome) { ended.push_back(outcome); });
  {
    CScriptedPrompter prompter;
    prompter.Expect(35074);
    EXPECT_FALSE(doc.CalculateCameras(Items()));
    EXPECT_EQ(prompter.asked.size(), 1u);
    const std::string cause = prompter.asked.empty() ? std::string() : prompter.asked[0].cause;
    EXPECT_NE(cause.find("not enough memory for the mat search in"), std::string::npos) << cause;
    EXPECT_NE(cause.find("mat0.png"), std::string::npos) << cause;
  }
  doc.SetRunListener({});
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_TRUE(ended[0].IsFailed());
  EXPECT_NE(ended[0].failure.find("not enough memory for the mat search in"), std::string::npos) << ended[0].failure;
  EXPECT_TRUE(doc.GetCommandQueue().empty());
  EXPECT_TRUE(posted.Take().empty());
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(doc.GetEngine().IsMatImage(i)) << i;
    EXPECT_FALSE(doc.GetEngine().IsCameraSolved(i)) << i;
    EXPECT_FALSE(doc.GetEngine().IsImageRejected(i)) << i;
  }
  EXPECT_FALSE(doc.IsModified());
}

// A setting the mat search refuses (here a lens of 3e9 mm, outside its
// row) is no verdict on the photograph either: the camera step is refused
// with the refusal's words, naming the setting and its range, and no
// photograph is marked without the mat nor the project modified.
TEST_F(DocProcessing, ARefusedLensRefusesTheCameraStepAndMarksNoPhotograph) {
  AddMatPhotos();
  ZEL& engine = doc.GetEngine();
  engine.Data().lensMM = 3e9;
  std::string refusal;
  try {
    ZELCheckLens(3e9, engine.GetCcdSize());
  } catch (const ZELSettingRefusal& e) {
    refusal = e.what();
  }
  ASSERT_NE(refusal.find("(LENS_MM) 3000000000 is outside"), std::string::npos) << refusal;
  doc.SetModifiedFlag(false);
  doc.OnMakeAll();
  ASSERT_EQ(posted.Take(), std::vector<int>{40103});
  std::vector<CStepOutcome> ended;
  doc.SetRunListener([&](const CStepOutcome& outcome) { ended.push_back(outcome); });
  {
    CScriptedPrompter prompter;
    prompter.Expect(0);
    EXPECT_FALSE(doc.CalculateCameras(Items()));
    ASSERT_EQ(prompter.asked.size(), 1u);
    EXPECT_EQ(prompter.asked[0].text, refusal);
  }
  doc.SetRunListener({});
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_TRUE(ended[0].IsFailed());
  EXPECT_EQ(ended[0].failure, refusal);
  EXPECT_TRUE(doc.GetCommandQueue().empty());
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(engine.IsMatImage(i)) << i;
    EXPECT_FALSE(engine.IsCameraSolved(i)) << i;
    EXPECT_FALSE(engine.IsImageRejected(i)) << i;
  }
  EXPECT_FALSE(doc.IsModified());
}

// The same for the mask step: a background threshold outside its row is
// refused, naming it, and no photograph is rejected or loses its mask.
TEST_F(DocProcessing, ARefusedThresholdRefusesTheMaskStepAndRejectsNoPhotograph) {
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(
        doc.AddImageFile(doctest_support::WriteFlatPhoto(scratch.path / ("box" + std::to_string(i) + ".png"), 160, 120)));
  ZEL& engine = doc.GetEngine();
  boxviews::SeeABoxOnTheMat(engine.Data(), 3, 160, 120);
  std::string refused;
  {
    CScriptedPrompter prompter;
    const CStepOutcome outcome = doc.AutoMaskImagesStep(Items(), 3e9f, engine.GetColourNormalisation(), true);
    EXPECT_TRUE(outcome.IsFailed());
    refused = outcome.failure;
    EXPECT_TRUE(prompter.asked.empty());
  }
  EXPECT_NE(refused.find("(BACKGROUND_THRESHOLD) 3000000000 is outside 0 to 250"), std::string::npos) << refused;
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(engine.IsImageRejected(i)) << i;
    EXPECT_TRUE(engine.HasMask(i)) << i;
  }
}

TEST_F(DocProcessing, DropViewChecksThePhotographAndRestoresTheRejections) {
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(doc.AddImageFile(doctest_support::WriteFlatPhoto(scratch.path / (std::to_string(i) + ".png"), 8, 6)));
  ZEL& engine = doc.GetEngine();
  const TestMesh mesh = Icosphere(1);
  engine.Data().SetModelGeometry(mesh.triangles, mesh.vertices);
  CZELProjectImage* item = doc.GetImageItem(1);
  {
    CScriptedPrompter prompter;
    prompter.Expect(35033);
    doc.DropView(item);
  }
  for (int i = 0; i < 3; ++i) engine.Data().flags[static_cast<std::size_t>(i)] |= ZELPrivateData::CameraSolved;
  doc.SetImageUse({item}, true, false);
  {
    CScriptedPrompter prompter;
    prompter.Expect(35032);
    doc.DropView(item);
  }
  doc.SetImageUse({item}, true, true);
  engine.SetImageRejected(2, true);

  // The texture is made from the dropped photograph alone; it fails here.
  std::vector<bool> seen;
  doc.EngineSteps().generateTexture = [&seen](ZEL& e) -> bool {
    for (int i = 0; i < e.GetImageCount(); ++i) seen.push_back(e.IsImageRejected(i));
    throw CVGException("no texture here");
  };
  view.hints.clear();
  {
    CScriptedPrompter prompter;
    prompter.Expect(35025);
    doc.DropView(item);
  }
  EXPECT_EQ(seen, (std::vector<bool>{true, false, true}));
  EXPECT_FALSE(engine.IsImageRejected(0));
  EXPECT_FALSE(engine.IsImageRejected(1));
  EXPECT_TRUE(engine.IsImageRejected(2));
  ASSERT_FALSE(view.hints.empty());
  EXPECT_EQ(view.hints.back().hint, kHintModelReframe);
  EXPECT_EQ(view.hints.back().object, doc.GetModel());
}

TEST_F(DocProcessing, UnifyingCamerasRejectsPhotographsThatDoNotLoad) {
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(doc.AddImageFile(doctest_support::WriteFlatPhoto(scratch.path / (std::to_string(i) + ".png"), 8, 6)));
  std::filesystem::remove(scratch.path / "1.png");
  doc.SetModifiedFlag(false);
  view.hints.clear();
  {
    CScriptedPrompter prompter;
    prompter.Expect(35005, MessageAnswer::No);
    doc.OnUnifyCameras();
  }
  ZEL& engine = doc.GetEngine();
  EXPECT_FALSE(engine.IsImageRejected(0));
  EXPECT_TRUE(engine.IsImageRejected(1));
  EXPECT_FALSE(engine.IsImageRejected(2));
  EXPECT_EQ(doc.GetImageItem(2)->GetWidth(), 8);
  EXPECT_TRUE(doc.IsModified());
  const std::vector<CFrameworkObject*> changed = ChangedItems();
  EXPECT_NE(std::find(changed.begin(), changed.end(), doc.GetImageItem(1)), changed.end());
}

TEST_F(DocProcessing, CameraSettingsWriteBackOnlyWhatChanged) {
  ZEL& engine = doc.GetEngine();
  engine.SetCcdSize(23.5f);
  engine.SetLensFocalLength(50.7f);
  {
    CScriptedPrompter prompter;
    prompter.ExpectDialog(kDialogCameraSettings, 1, DialogValues{{23, 60}, {}});
    doc.OnCameraSettings();
    ASSERT_EQ(prompter.dialogRequests.size(), 1u);
    EXPECT_EQ(prompter.dialogRequests[0].second.numbers, (std::vector<int>{23, 50}));
  }
  EXPECT_DOUBLE_EQ(engine.GetCcdSize(), 23.5);
  EXPECT_DOUBLE_EQ(engine.GetLensFocalLength(), 60.0);
  {
    CScriptedPrompter prompter;
    prompter.ExpectDialog(kDialogCameraSettings, 1, DialogValues{{36, 60}, {}});
    doc.OnCameraSettings();
  }
  EXPECT_DOUBLE_EQ(engine.GetCcdSize(), 36.0);
  // Cancel changes nothing.
  {
    CScriptedPrompter prompter;
    prompter.ExpectDialog(kDialogCameraSettings, 2, DialogValues{{10, 10}, {}});
    doc.OnCameraSettings();
  }
  EXPECT_DOUBLE_EQ(engine.GetCcdSize(), 36.0);
  EXPECT_DOUBLE_EQ(engine.GetLensFocalLength(), 60.0);
}

// The masking and texture steps give the engine their settings, and the
// project counts as modified only when one of them differs from the
// engine's own.
TEST_F(DocProcessing, AStepsSettingsMarkTheProjectOnlyWhenOneDiffers) {
  ZEL& engine = doc.GetEngine();
  const auto baseline = [&] {
    engine.SetTextureMapSize(768);
    engine.SetTextureBoosting(true);
    engine.SetToneCorrectTexture(false);
    engine.SetBackgroundThreshold(1.5f);
    engine.SetColourNormalisation(true);
  };
  const struct {
    const char* name;
    std::function<void()> step;
    std::function<bool()> taken;
    bool modified;
  } cases[] = {
      {"texture, as the engine has it", [&] { doc.GenerateTextureBegin(768, true, false); },
       [&] { return engine.GetTextureMapSize() == 768; }, false},
      {"texture map size", [&] { doc.GenerateTextureBegin(1024, true, false); },
       [&] { return engine.GetTextureMapSize() == 1024 && engine.GetTextureBoosting(); }, true},
      {"texture boosting", [&] { doc.GenerateTextureBegin(768, false, false); },
       [&] { return !engine.GetTextureBoosting() && !engine.GetToneCorrectTexture(); }, true},
      {"tone correction", [&] { doc.GenerateTextureBegin(768, true, true); },
       [&] { return engine.GetToneCorrectTexture() && engine.GetTextureMapSize() == 768; }, true},
      {"masking, as the engine has it", [&] { doc.AutoMaskImages({}, 1.5f, true, false); },
       [&] { return engine.GetBackgroundThreshold() == 1.5f; }, false},
      {"background threshold", [&] { doc.AutoMaskImages({}, 2.25f, true, false); },
       [&] { return engine.GetBackgroundThreshold() == 2.25f && engine.GetColourNormalisation(); }, true},
      {"colour normalisation", [&] { doc.AutoMaskImages({}, 1.5f, false, false); },
       [&] { return !engine.GetColourNormalisation() && engine.GetBackgroundThreshold() == 1.5f; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    baseline();
    doc.SetModifiedFlag(false);
    c.step();
    EXPECT_TRUE(c.taken());
    EXPECT_EQ(doc.IsModified(), c.modified);
  }
}

TEST_F(DocProcessing, OpeningAModelShownWithFewerTrianglesSetsUpItsDetailLevels) {
  ASSERT_TRUE(doc.AddImageFile(doctest_support::WriteFlatPhoto(scratch.path / "a.png", 8, 6)));
  const TestMesh mesh = Icosphere(2);
  doc.GetEngine().Data().SetModelGeometry(mesh.triangles, mesh.vertices);
  doc.GetEngine().SetInitTriangles(120);
  const auto project = scratch.path / "model.zel";
  ASSERT_TRUE(doc.OnSaveDocument(project));
  posted.Take();

  view.hints.clear();
  ASSERT_TRUE(doc.OnOpenDocument(project));
  ASSERT_NE(doc.GetModel(), nullptr);
  EXPECT_TRUE(doc.GetModel()->HasDecimation());
  EXPECT_NEAR(doc.GetModel()->GetTargetTriangles(), 120.0, 2.0);
  EXPECT_EQ(doc.GetModel()->GetMaximumTriangles(), 320u);
  EXPECT_EQ(posted.Take(), (std::vector<int>{40042, 40107}));
  bool modelHint = false;
  for (const auto& h : view.hints) modelHint = modelHint || (h.hint == kHintModelReplaced && h.object == doc.GetModel());
  EXPECT_TRUE(modelHint);
}

TEST_F(DocProcessing, DeleteContentsRemovesTheCorrectedCopies) {
  ASSERT_TRUE(doc.AddImageFile(doctest_support::WriteFlatPhoto(scratch.path / "a.png", 8, 6)));
  ZELCalibrationData::RGBImage image(4, 3);
  const CVGString photo((scratch.path / "a.png").string().c_str());
  doc.GetEngine().Calibration().SaveCorrectedImage(image, photo);
  bool found = false;
  const std::string copy = TextOf(doc.GetEngine().Calibration().GetCorrectedImagePath(photo, found));
  ASSERT_TRUE(found);
  ASSERT_TRUE(std::filesystem::exists(copy));
  doc.DeleteContents();
  EXPECT_FALSE(std::filesystem::exists(copy));
}

TEST_F(DocProcessing, LensCalibrationFilesAndGridPhotographs) {
  CScriptedPrompter prompter;
  // Cancel in the photograph dialog; then two grid photographs that hold no
  // grid: the calibration fails with 35041.
  prompter.ExpectFiles(std::nullopt);
  EXPECT_FALSE(doc.CalibrateLens(true));
  const auto grid = doctest_support::WriteFlatPhoto(scratch.path / "grid.png", 64, 48);
  prompter.ExpectFiles(std::vector<std::filesystem::path>{grid, grid});
  EXPECT_TRUE(doc.CalibrateLens(true));
  EXPECT_EQ(doc.GetEngine().Calibration().CalibrationImages().size(), 2u);
  prompter.Expect(35041);
  EXPECT_FALSE(doc.CalibrateLens(false));

  // Saved where it can be; a folder that does not exist and a file that is
  // not calibration data are refused with their messages.
  const auto saved = scratch.path / "calibration.txt";
  prompter.ExpectFiles(std::vector<std::filesystem::path>{saved});
  doc.SaveLensCalibration();
  EXPECT_TRUE(std::filesystem::exists(saved));
  EXPECT_EQ(prompter.fileRequests.back().startName, "calibration.txt");
  prompter.ExpectFiles(std::nullopt);
  EXPECT_FALSE(doc.LoadLensCalibration());
  prompter.ExpectFiles(std::vector<std::filesystem::path>{scratch.path / "missing" / "calibration.txt"});
  prompter.Expect(35042);
  doc.SaveLensCalibration();
  prompter.ExpectFiles(std::vector<std::filesystem::path>{grid});
  prompter.Expect(35043);
  EXPECT_FALSE(doc.LoadLensCalibration());
  EXPECT_EQ(prompter.asked.back().args, std::vector<std::string>{grid.string()});

  // A lens file whose coefficient is not a number is refused by that
  // record, in a box titled for the lens calibration; nothing comes into
  // force.
  const auto lens = scratch.path / "nan.txt";
  {
    ZELCalibrationData written;
    ZELCalibrationData::ItemList items;
    items.push_back(ZELCalibrationData::ZELFixedIntrinsics());
    items[0].f = 1.2;
    items[0].k1Norm = -0.125;
    written.StageCalibration("X 100 (ACME)", 640, 480, items);
    written.SaveCalibrationFile(lens);
    std::string text = ReadFileText(lens);
    const std::size_t at = text.find("CALIB_K1_NORM: -0.125");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 21, "CALIB_K1_NORM: nan");
    std::ofstream(lens, std::ios::binary | std::ios::trunc) << text;
  }
  prompter.ExpectFiles(std::vector<std::filesystem::path>{lens});
  prompter.Expect(35043);
  EXPECT_FALSE(doc.LoadLensCalibration());
  ASSERT_FALSE(prompter.asked.empty());
  EXPECT_EQ(prompter.asked.back().title, "Loading lens calibration...");
  EXPECT_NE(prompter.asked.back().text.find(lens.string() + ": CALIB_K1_NORM of item 1: \"nan\" is not a finite number"),
            std::string::npos)
      << prompter.asked.back().text;
  EXPECT_FALSE(doc.GetEngine().HasLensCalibration());
}

// The mask step ends through SettleStep. A step that changes no mask leaves
// the project unmarked; one refused on its first photograph leaves it as it
// was, unmarked; one stopped after its first mask keeps that mask, by
// design, and marks the project for it.
TEST_F(DocProcessing, TheMaskStepMarksOnlyWhatItChangedAndKeepsTheMasksMadeBeforeAStop) {
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(
        doc.AddImageFile(doctest_support::WriteFlatPhoto(scratch.path / ("box" + std::to_string(i) + ".png"), 160, 120)));
  ZEL& engine = doc.GetEngine();
  boxviews::SeeABoxOnTheMat(engine.Data(), 3, 160, 120);
  const float threshold = engine.GetBackgroundThreshold();
  const bool normalise = engine.GetColourNormalisation();
  CScriptedPrompter prompter;

  doc.SetModifiedFlag(false);
  CStepOutcome outcome = doc.AutoMaskImagesStep(Items(), threshold, normalise, false);
  EXPECT_TRUE(outcome.IsDone());
  EXPECT_FALSE(doc.IsModified()) << "every photograph had its mask";

  // A threshold in force that the masker refuses: the step changes no
  // setting and fails on its first photograph.
  engine.SetBackgroundThreshold(3e9f);
  doc.SetModifiedFlag(false);
  outcome = doc.AutoMaskImagesStep(Items(), 3e9f, normalise, true);
  EXPECT_TRUE(outcome.IsFailed());
  EXPECT_NE(outcome.failure.find("BACKGROUND_THRESHOLD"), std::string::npos) << outcome.failure;
  EXPECT_FALSE(doc.IsModified()) << "a refused step changed nothing";
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(engine.HasMask(i)) << i;
  engine.SetBackgroundThreshold(threshold);

  for (int i = 0; i < 3; ++i) engine.Data().flags[static_cast<std::size_t>(i)] &= ~ZELPrivateData::HasMask;
  doc.SetModifiedFlag(false);
  {
    CancelWhen cancel([&] { return engine.HasMask(0); });
    outcome = doc.AutoMaskImagesStep(Items(), threshold, normalise, false);
    EXPECT_GT(cancel.cancels, 0);
  }
  EXPECT_TRUE(outcome.IsCancelled());
  EXPECT_TRUE(engine.HasMask(0));
  EXPECT_FALSE(engine.HasMask(2));
  EXPECT_EQ(outcome.photographsKept, 1);
  EXPECT_TRUE(doc.IsModified()) << "the mask kept marks the project";

  // Clearing the masks ends the same way: marked for the mask cleared, and
  // unmarked when there was none to clear.
  doc.SetModifiedFlag(false);
  doc.UnmaskImages(Items());
  EXPECT_FALSE(engine.HasMask(0));
  EXPECT_TRUE(doc.IsModified());
  doc.SetModifiedFlag(false);
  doc.UnmaskImages(Items());
  EXPECT_FALSE(doc.IsModified());
  EXPECT_TRUE(prompter.asked.empty());
}

// A lens calibration cancelled part way is no failure: no message, the
// page's failure is not shown, and the project and its flag stay as they
// were.
TEST_F(DocProcessing, ACancelledLensCalibrationSaysNothingAndChangesNothing) {
  ZEL& engine = doc.GetEngine();
  for (const char* name : {"gridA.png", "gridB.png", "gridC.png"})
    engine.AddCalibrationImage(CVGString(doctest_support::WriteFlatPhoto(scratch.path / name, 64, 48).string().c_str()));
  doc.SetModifiedFlag(false);
  CScriptedPrompter prompter;
  bool failed = false;
  CStepOutcome outcome;
  {
    CancelOnStep cancel("", 0);
    outcome = doc.CalibrateLensStep([&] { failed = true; });
    EXPECT_GT(cancel.cancels, 0);
  }
  EXPECT_TRUE(outcome.IsCancelled());
  EXPECT_FALSE(failed);
  EXPECT_TRUE(prompter.asked.empty());
  EXPECT_FALSE(doc.IsModified());
  EXPECT_FALSE(engine.Calibration().IsCalibrated());
}

// A photograph that cannot be made current for no fault of its file (here
// the project's mask is far beyond it) fails the step with that cause: the
// user is not asked to locate the photograph, and nothing is rejected or
// marked.
TEST_F(DocProcessing, ALoadThatFailsForNoFaultOfTheFileFailsTheStepWithoutTheLocateQuestion) {
  ASSERT_TRUE(doc.AddImageFile(doctest_support::WriteFlatPhoto(scratch.path / "small.png", 8, 6)));
  ZELPrivateData& d = doc.GetEngine().Data();
  d.masks[0] = ZELPrivateData::PackedMask(ZELPrivateData::MaskImage(64, 48));
  d.flags[0] |= ZELPrivateData::HasMask;
  d.maskPixelsHeldByFile = 0;
  doc.SetModifiedFlag(false);
  CScriptedPrompter prompter;
  prompter.Expect(35062);
  EXPECT_FALSE(doc.CalculateCameras(Items()));
  ASSERT_EQ(prompter.asked.size(), 1u);
  EXPECT_NE(prompter.asked[0].cause.find("far beyond its photograph"), std::string::npos) << prompter.asked[0].cause;
  EXPECT_TRUE(prompter.fileRequests.empty());
  EXPECT_FALSE(doc.GetEngine().IsImageRejected(0));
  EXPECT_TRUE(doc.GetEngine().IsMatImage(0));
  EXPECT_FALSE(doc.IsModified());
}
