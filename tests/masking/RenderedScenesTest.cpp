// "Mask All" on rendered photographs of an object on the mat in front of a
// plain card, seen by known cameras: the engine's mask scored against the
// render's class of every pixel.
//
// Scored pixels are those of the object or the card, 2 pixels or more from
// their class border and one cell (the masker's block) from the image's
// edge, which the masker's cell grid leaves unlabelled. Recall: object
// pixels marked object (0), at least 0.99, since carving loses what is
// marked background; IoU of the object, at least 0.95 on clean views and 0.9
// on degraded ones (noise sigma 3, blur 1 px, JPEG quality 85). On the
// table-top ring every class is scored: the table and the mat count as
// background too.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "core/CVGThreadPool.h"
#include "engine/ZEL.h"
#include "imaging/CVGImageIO.h"
#include "masking/ZELAutoMasker.h"
#include "masking/ZELMatGuidedMasker.h"
#include "RenderedScenes.h"
#include "tests/support/MatFixture.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/TableTopScene.h"
#include "tests/support/TraceCapture.h"

namespace {

using namespace matfixture;
using namespace maskingscenes;

struct Outcome {
  bool hasMask = false, rejected = false, allZero = false;
  std::string failure;  // the masker's, when it failed
  MaskScore score;
  ZELPrivateData::MaskImage mask;
};

// "Mask All" on one photograph with its true camera, located from the mat.
Outcome MaskAll(const CVGGenericImage2D& photograph, const Camera& camera, const CVGMemoryArray2D<char>& classes,
                bool everyClass = false) {
  ZEL engine;
  ZELPrivateData& d = engine.Data();
  engine.AddImage("photograph.png");
  d.currentImage = ZELPrivateData::RGBImage(photograph);
  d.currentImageIndex = 0;
  d.cameras[0] = matfixture::CameraModelOf(camera);
  d.flags[0] = ZELPrivateData::CameraSolved;
  Outcome out;
  TraceCapture trace;
  try {
    engine.MaskImage();
  } catch (const std::exception&) {
    out.rejected = true;
    return out;
  }
  const std::string prefix = "automatic masking failed: ";
  for (const std::string& line : trace.Lines())
    if (line.rfind(prefix, 0) == 0) out.failure = line.substr(prefix.size());
  out.hasMask = d.IsImageMasked(0);
  const auto& mask = d.currentMask;
  out.mask = mask;
  out.allZero = std::all_of(mask.cbegin(), mask.cend(), [](auto p) { return p.value == 0; });
  int block = 0, step = 0;
  ZELAutoMasker::CellSizes(mask.Width(), mask.Height(), block, step);
  out.score = ScoreObjectMask(classes, mask, block, everyClass);
  return out;
}

struct View {
  Object object;
  double azimuth, elevation;
  bool degraded;
};

// The cell-grid masker, working as designed, does not find the card on ten
// of these views; the mat-guided mask stands in for it there, and they are
// scored like the others.
// - Clean views at 40 degrees: the plain cells (paper and card) of a
//   noise-free render have a colour range of 0 or 1, and at this elevation
//   the central cells that the histogram counts are mostly the printed mat.
//   The histogram's peak, searched from 1 to 252, falls on the dots' edges
//   (about 207), the level comes out above 250 and the masker throws
//   "Threshold too high".
// - The walk from the top keeps the outline that reaches the most quadrants
//   about the middle of the region. Where the card lies wholly above that
//   middle it reaches two, and another quiet region wins: the box's front
//   face (box at 315, 30 degrees, degraded; "no mask"), or the grey table
//   around the mat (blob at 165, 40 degrees, degraded; the blob taken for
//   backdrop).
TEST(RenderedScenes, MaskAllMeetsTheBoundsWithTrueCameras) {
  ScratchFolder folder{"tavo-masking-scenes"};
  std::vector<View> views;
  const double elevations[] = {20, 30, 40};
  for (int degraded = 0; degraded < 2; ++degraded)
    for (int object = 0; object < 3; ++object)
      for (int k = 0; k < 8; ++k)
        views.push_back({static_cast<Object>(object), 45.0 * k + 15.0 * object, elevations[(k + object) % 3],
                         degraded == 1});
  int standIns = 0;
  for (const View& v : views) {
    const Scene scene = SceneOf(v.object, v.azimuth, v.elevation, v.degraded);
    Render render = RenderScene(scene);
    if (v.degraded) {
      const auto file = folder.path / "view.jpg";
      WriteImage(render, scene, file, 85);
      render.image = CVGImageIO::Load(file);
    }
    const Outcome o = MaskAll(render.image, scene.camera, render.classes);
    char line[300];
    std::snprintf(line, sizeof line, "%s azimuth %g elevation %g %s: %s%s%s recall %.4f IoU %.4f over %lld pixels",
                  kObjectNames[v.object], v.azimuth, v.elevation, v.degraded ? "degraded" : "clean",
                  o.rejected ? "rejected" : o.allZero ? "all-zero fallback" : "masked",
                  o.failure.empty() ? "" : " after ", o.failure.c_str(), o.score.recall, o.score.iou,
                  o.score.scored);
    // Every view ends masked (the fallback included), never rejected.
    EXPECT_FALSE(o.rejected) << line;
    EXPECT_TRUE(o.hasMask) << line;
    if (!o.failure.empty()) {
      ++standIns;
      std::printf("cell-grid masker failed: %s\n", line);
    }
    EXPECT_GT(o.score.scored, 10000) << line;
    EXPECT_GE(o.score.recall, 0.99) << line;
    EXPECT_GE(o.score.iou, v.degraded ? 0.9 : 0.95) << line;
  }
  std::printf("%zu views scored, %d of them after the cell-grid masker failed\n", views.size(), standIns);
}

// A card printed with squares has no plain region: the cell-grid masker
// fails, and the mat-guided mask stands in, its background colours taken
// from both colours of the squares.
TEST(RenderedScenes, TexturedCardIsMaskedFromTheMat) {
  for (double elevation : {20.0, 30.0}) {
    Scene scene = SceneOf(BoxObject, 30, elevation, false);
    scene.card.checker = 0.15;
    const Render render = RenderScene(scene);
    const Outcome o = MaskAll(render.image, scene.camera, render.classes);
    SCOPED_TRACE("elevation " + std::to_string(elevation));
    EXPECT_FALSE(o.rejected);
    EXPECT_TRUE(o.hasMask);
    EXPECT_FALSE(o.failure.empty());
    EXPECT_FALSE(o.allZero);
    EXPECT_GE(o.score.recall, 0.99);
    EXPECT_GE(o.score.iou, 0.95);
  }
}

// The maskers share their pixel passes out over the threads: the same masks,
// pixel for pixel, on one, two and eight threads, on a view where the
// mat-guided mask stands in (a checkered card) and on a table-top view with
// its seams.
TEST(RenderedScenes, MasksAreTheSameOnAnyNumberOfThreads) {
  ScratchFolder folder{"tavo-masking-threads"};
  Scene checkered = SceneOf(BoxObject, 30, 20, false);
  checkered.card.checker = 0.15;
  const Scene scenes[] = {checkered, tabletop::TableTopScene(tabletop::TableTopObject::Box, 55, 35, 640, 480)};
  for (const Scene& scene : scenes) {
    Render render = RenderScene(scene);
    const auto file = folder.path / "view.jpg";
    WriteImage(render, scene, file, 85);
    const ZELMaskRGBImage image(CVGImageIO::Load(file));
    const CVGPerspectiveCameraModel camera = matfixture::CameraModelOf(scene.camera);
    // Per thread count: the mat-guided mask alone, then the engine's mask
    // (the cell-grid masker with its colour normalisation, then the
    // mat-guided one where they disagree).
    std::vector<ZELMaskImage> masks;
    for (const int threads : {1, 2, 8}) {
      CVGThreadPool pool(threads);
      const CVGThreadPool::Use use(pool);
      ZELMaskImage mask;
      ASSERT_TRUE(ZELMatGuidedMask(image, camera, mask)) << threads;
      masks.push_back(mask);
      const Outcome o = MaskAll(CVGImageIO::Load(file), scene.camera, render.classes, true);
      ASSERT_TRUE(o.hasMask) << threads;
      masks.push_back(o.mask);
    }
    for (std::size_t k = 2; k < masks.size(); ++k) {
      const ZELMaskImage& one = masks[k % 2];
      ASSERT_EQ(masks[k].Width(), one.Width());
      ASSERT_EQ(masks[k].Height(), one.Height());
      EXPECT_TRUE(std::equal(one.cbegin(), one.cend(), masks[k].cbegin(),
                             [](auto a, auto b) { return a.value == b.value; }))
          << (k % 2 ? "engine mask" : "mat-guided mask") << ", threads " << (k < 4 ? 2 : 8);
    }
  }
}

// A ring of photographs as a user takes them (the mat on a light grey table,
// a plain blue card behind, the object small in the frame with its shadow,
// noise sigma 1.5, JPEG quality 85) at elevations from 30 to 65 degrees:
// every view masked, recall at least 0.98, IoU at least 0.90 and a median IoU
// over the ring of at least 0.95.
TEST(RenderedScenes, TableTopRingIsMasked) {
  using namespace tabletop;
  ScratchFolder folder{"tavo-masking-tabletop"};
  const double elevations[] = {35, 60, 30, 65};
  std::vector<double> ious;
  std::printf("%-4s %-7s %-9s %-8s %-7s %-7s %s\n", "view", "object", "azimuth", "elev.", "recall", "IoU",
              "outcome");
  for (int k = 0; k < 8; ++k) {
    const TableTopObject object = k % 2 == 0 ? TableTopObject::Box : TableTopObject::Ball;
    const double azimuth = 45.0 * k + 10, elevation = elevations[k % 4];
    const Scene scene = TableTopScene(object, azimuth, elevation, 640, 480);
    Render render = RenderScene(scene);
    const auto file = folder.path / "view.jpg";
    WriteImage(render, scene, file, 85);
    render.image = CVGImageIO::Load(file);
    const Outcome o = MaskAll(render.image, scene.camera, render.classes, true);
    std::printf("%-4d %-7s %-9g %-8g %-7.4f %-7.4f %s%s\n", k, object == TableTopObject::Box ? "box" : "ball", azimuth,
                elevation, o.score.recall, o.score.iou, o.rejected ? "rejected" : o.allZero ? "all-zero" : "masked",
                o.failure.empty() ? "" : (" after " + o.failure).c_str());
    SCOPED_TRACE("view " + std::to_string(k));
    EXPECT_FALSE(o.rejected);
    EXPECT_FALSE(o.allZero);
    EXPECT_GT(o.score.object, 2000);
    EXPECT_GE(o.score.recall, 0.98);
    EXPECT_GE(o.score.iou, 0.90);
    ious.push_back(o.score.iou);
  }
  std::sort(ious.begin(), ious.end());
  const double median = (ious[3] + ious[4]) / 2;
  std::printf("median IoU %.4f\n", median);
  EXPECT_GE(median, 0.95);
}

// The same scene seen low along the box's faces and across its corners: the
// mat-guided mask stands in on these views, and every pixel is compared with
// the true silhouette (object where at least half of the pixel meets the
// box), its edges included. The seam where the card meets the table and the
// edge pixels that mix the box's colour with the card's are not the box.
TEST(RenderedScenes, TableTopBoxMaskFollowsTheTrueSilhouette) {
  using namespace tabletop;
  ScratchFolder folder{"tavo-masking-silhouette"};
  const struct {
    double azimuth, elevation;
  } views[] = {{0, 8}, {90, 12}, {180, 12}, {270, 8}, {45, 35}, {135, 35}};
  for (const auto& v : views) {
    Scene scene = TableTopScene(TableTopObject::Box, v.azimuth, v.elevation, 640, 480);
    scene.boxes.front().halfSize = {0.16, 0.12, 0.25};
    scene.boxes.front().centre = {0, 0, 0.25};
    Render render = RenderScene(scene);
    const auto file = folder.path / "view.jpg";
    WriteImage(render, scene, file, 90);
    render.image = CVGImageIO::Load(file);
    const Outcome o = MaskAll(render.image, scene.camera, render.classes);
    ASSERT_TRUE(o.hasMask);
    long long truth = 0, extra = 0, missed = 0;
    for (int y = 0; y < o.mask.Height(); ++y)
      for (int x = 0; x < o.mask.Width(); ++x) {
        const bool isObject = render.mask.ConstRow(y)[x].value == 0, marked = o.mask.ConstRow(y)[x].value == 0;
        truth += isObject ? 1 : 0;
        extra += marked && !isObject ? 1 : 0;
        missed += isObject && !marked ? 1 : 0;
      }
    std::printf("azimuth %g elevation %g: %lld silhouette pixels, %lld marked beyond it, %lld missed\n", v.azimuth,
                v.elevation, truth, extra, missed);
    SCOPED_TRACE("azimuth " + std::to_string(v.azimuth));
    EXPECT_GT(truth, 4000);
    EXPECT_LE(extra, truth / 100);
    EXPECT_LE(missed, truth / 50);
  }
}

}  // namespace

// "Add Images" and "Mask All" read, locate and mask the photographs side by
// side ahead of their turn: on one, two and eight threads the engine ends
// with the same cameras, ratings, pattern points and masks as when it does
// every photograph itself in turn, and the work done ahead is the work used.
TEST(RenderedScenes, PhotographsAreLocatedAndMaskedAheadAlikeOnAnyNumberOfThreads) {
  ScratchFolder folder{"tavo-masking-ahead"};
  std::vector<CVGString> files;
  const double azimuths[] = {20, 110, 200, 290, 335};
  for (std::size_t k = 0; k < std::size(azimuths); ++k) {
    const Scene scene = SceneOf(static_cast<Object>(k % 3), azimuths[k], k % 2 ? 35 : 25, false);
    const auto file = folder.path / ("view" + std::to_string(k) + ".jpg");
    WriteImage(RenderScene(scene), scene, file, 90);
    files.emplace_back(file.string().c_str());
  }
  const int n = static_cast<int>(files.size());
  struct Result {
    std::vector<std::vector<double>> cameras;  // fx, fy, centre, rotation, translation, rating
    std::vector<std::vector<double>> points;
    std::vector<ZELMaskImage> masks;
    int locatedAhead = 0, maskedAhead = 0;
  };
  // ahead: through PreparePhotographs and PrepareMasks, as the document does.
  const auto run = [&](bool ahead) {
    ZEL engine;
    ZELPrivateData& d = engine.Data();
    for (const CVGString& file : files) engine.AddImage(file);
    std::vector<int> all(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) all[static_cast<std::size_t>(i)] = i;
    Result r;
    TraceCapture trace;
    // A batch at a time (as many as the pool has threads), from the
    // photograph whose turn it is.
    const auto prepare = [&](int i, auto how) {
      const std::vector<int> rest(all.begin() + i, all.end());
      const std::size_t covered = how(rest);
      EXPECT_GE(covered, 1u);
      return i + static_cast<int>(covered);
    };
    for (int i = 0, prepared = 0; i < n; ++i) {
      if (ahead && i >= prepared)
        prepared = prepare(i, [&](const std::vector<int>& rest) { return engine.PreparePhotographs(rest, true); });
      engine.LoadImage(i);
      engine.CalculateCameraLocation();
    }
    engine.DiscardPreparedPhotographs();
    for (int i = 0, prepared = 0; i < n; ++i) {
      if (ahead && i >= prepared)
        prepared = prepare(i, [&](const std::vector<int>& rest) { return engine.PrepareMasks(rest); });
      if (d.currentImageIndex != i) engine.LoadImage(i);
      engine.MaskImage();
      r.masks.push_back(d.currentMask);
    }
    engine.DiscardPreparedPhotographs();
    for (const std::string& line : trace.Lines()) {
      r.locatedAhead += line == "camera located ahead";
      r.maskedAhead += line == "mask made ahead";
    }
    for (int i = 0; i < n; ++i) {
      const auto at = static_cast<std::size_t>(i);
      const CVGPerspectiveCameraModel& c = d.cameras[at];
      std::vector<double> v = {c.Intrinsics().Fx(), c.Intrinsics().Fy(), c.Intrinsics().PrincipalPoint().x,
                               c.Intrinsics().PrincipalPoint().y, d.weights[at]};
      for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) v.push_back(c.Pose().Rotation()(row, col));
      v.insert(v.end(), {c.Pose().Translation().x, c.Pose().Translation().y, c.Pose().Translation().z});
      r.cameras.push_back(v);
      std::vector<double> p;
      for (const CVGPoint2D& q : d.patternImagePoints[at]) p.insert(p.end(), {q.x, q.y});
      r.points.push_back(p);
      EXPECT_TRUE(d.HasCamera(i)) << i;
      EXPECT_TRUE(d.IsImageMasked(i)) << i;
    }
    return r;
  };
  const Result inTurn = run(false);
  EXPECT_EQ(inTurn.locatedAhead + inTurn.maskedAhead, 0);
  for (const int threads : {1, 2, 8}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    CVGThreadPool pool(threads);
    const CVGThreadPool::Use use(pool);
    const Result ahead = run(true);
    EXPECT_EQ(ahead.locatedAhead, n);
    EXPECT_EQ(ahead.maskedAhead, n);
    EXPECT_EQ(ahead.cameras, inTurn.cameras);
    EXPECT_EQ(ahead.points, inTurn.points);
    for (int i = 0; i < n; ++i) {
      const ZELMaskImage& a = ahead.masks[static_cast<std::size_t>(i)];
      const ZELMaskImage& b = inTurn.masks[static_cast<std::size_t>(i)];
      ASSERT_EQ(a.Width(), b.Width()) << i;
      ASSERT_EQ(a.Height(), b.Height()) << i;
      EXPECT_TRUE(std::equal(a.cbegin(), a.cend(), b.cbegin(), [](auto x, auto y) { return x.value == y.value; }))
          << "mask " << i;
    }
  }
}
