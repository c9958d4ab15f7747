// Lens calibration runs on rendered photographs of the printed grid: k1 and
// k2 against the renderer's truth, grouping by metadata focal length, the
// run's failures, cancellation at every progress point, grey photographs, and
// the correction of a distorted photograph with the fitted calibration.

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cameras/ZELCalibrationData.h"
#include "cameras/ZELMatPatternDetector.h"
#include "core/CVGException.h"
#include "core/CVGProgress.h"
#include "core/CVGRandom.h"
#include "engine/ZEL.h"
#include "imaging/CVGImageIO.h"
#include "tests/support/LensGridScenes.h"
#include "tests/support/CameraInfoFixtures.h"
#include "tests/support/TraceCapture.h"

using namespace lensgrid_test;
using Item = ZELCalibrationData::ZELFixedIntrinsics;

namespace {

// One rendered photograph of the grid.
struct Photo {
  View view;
  double k1 = 0, k2 = 0;
  int focal35 = 35;        // the focal length in pixels is focal35 / 35 of the longer side
  double focalMm = 35;     // metadata focal length; 0 leaves it out
  bool exif = true;        // a JPEG with camera information, else a PNG without
  std::string make = "Brelmont";
  int width = 1200, height = 800;
  bool degraded = true;    // blur, noise and a brightness gradient
  std::uint32_t seed = 1;
};

double FocalPixels(const Photo& p) { return p.focal35 / 35.0 * std::max(p.width, p.height); }

matfixture::Scene SceneOf(const Photo& p) {
  matfixture::Scene scene = GridScene(p.width, p.height, FocalPixels(p), p.view, p.k1, p.k2);
  if (p.degraded) {
    scene.blurSigma = 0.7;
    scene.noiseSigma = 2;
    scene.gradient = 0.1;
    scene.gradientAngleDeg = 30;
    scene.seed = p.seed;
  }
  scene.exif.write = p.exif;
  scene.exif.focalMm = p.focalMm;
  scene.exif.focal35mm = p.focal35;
  scene.exif.make = p.make;
  return scene;
}

// Writes the photograph into folder as name (".jpg" with camera information
// at quality 90, else ".png").
std::string Write(const camerainfo_test::TempDir& folder, const std::string& name, const Photo& p) {
  const matfixture::Scene scene = SceneOf(p);
  const std::string path = folder.File(name + (p.exif ? ".jpg" : ".png"));
  matfixture::WriteImage(matfixture::RenderScene(scene), scene, path, 90);
  return path;
}

hvector<CVGString> Paths(const std::vector<std::string>& paths) {
  hvector<CVGString> list;
  for (const std::string& p : paths) list.push_back(CVGString(p.c_str()));
  return list;
}

// The largest pinhole radius over the first three photographs of a group.
double GroupRadius(const std::vector<Photo>& photos) {
  double radius = 0;
  for (std::size_t i = 0; i < photos.size() && i < 3; ++i) radius = std::max(radius, PinholeRadius(SceneOf(photos[i])));
  return radius;
}

// The item against the truth of the photographs it was fitted from.
void ExpectItemMatches(const Item& item, const std::vector<Photo>& photos) {
  const Photo& p = photos.front();
  const double f = FocalPixels(p);
  EXPECT_LT(MaxDisplacementError(item.k1, item.k2, p.k1, p.k2, f, GroupRadius(photos)), 0.2)
      << "k1 " << item.k1 << " k2 " << item.k2 << " truth " << p.k1 << " " << p.k2;
  const double q = std::min(p.width, p.height) / (2 * f);
  if (std::abs(q * q * p.k1) > 0.02) {
    EXPECT_NEAR(item.k1Norm, q * q * p.k1, 0.05 * std::abs(q * q * p.k1));
  }
  EXPECT_NEAR(item.f, p.focal35 / 35.0, 1e-12);
  EXPECT_EQ(item.aspect, 1);
  EXPECT_DOUBLE_EQ(item.x0, 0.5);
  EXPECT_DOUBLE_EQ(item.y0, 0.5);
  EXPECT_DOUBLE_EQ(item.k1Norm, q * q * item.k1);
  EXPECT_DOUBLE_EQ(item.k2Norm, q * q * q * q * item.k2);
}

// Views from at least 55 degrees above the sheet: from lower, the far rows
// shrink until a diagonal dot lies nearer than a row neighbour, and the
// detector links it as one (the grid's labels then go wrong there).
std::vector<Photo> Poses(double k1, double k2, int focal35, double focalMm, std::uint32_t seed) {
  const std::vector<View> views = {
      {20, 55, 10, 0.5}, {140, 65, -25, 0.55}, {260, 60, 40, 0.5}, {80, 70, 170, 0.5}, {200, 58, -100, 0.5}};
  std::vector<Photo> photos;
  for (const View& v : views) {
    Photo p;
    p.view = v;
    p.k1 = k1;
    p.k2 = k2;
    p.focal35 = focal35;
    p.focalMm = focalMm;
    p.seed = seed++;
    photos.push_back(p);
  }
  return photos;
}

class LensCalibrationRun : public ::testing::Test {
protected:
  void SetUp() override { CVGRandom::Seed(1); }
  camerainfo_test::TempDir folder;
};

}  // namespace

// Three to five poses of one lens at one focal length, blurred, noisy and in
// JPEG: the fitted distortion against the rendered one.
TEST_F(LensCalibrationRun, FitsTheRenderedDistortion) {
  struct Case {
    double k1, k2;
    int focal35;
    int poses;
  };
  for (const Case& c : std::vector<Case>{{-0.25, 0.05, 28, 3}, {-0.1, -0.03, 24, 5}, {0.1, -0.02, 35, 4}}) {
    SCOPED_TRACE("k1 " + std::to_string(c.k1) + " k2 " + std::to_string(c.k2));
    std::vector<Photo> photos = Poses(c.k1, c.k2, c.focal35, c.focal35, 11);
    photos.resize(static_cast<std::size_t>(c.poses));
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < photos.size(); ++i) paths.push_back(Write(folder, "fit" + std::to_string(i), photos[i]));
    ZELCalibrationData data;
    CVGRandom::Seed(1);
    ASSERT_TRUE(data.CalibrateRadialDistortion(Paths(paths)));
    ASSERT_EQ(data.StagedItems().size(), 1u);
    const Item& item = data.StagedItems()[0];
    ExpectItemMatches(item, photos);
    EXPECT_EQ(item.exifF, c.focal35);
    EXPECT_EQ(item.rescale, ComputeRescaleFactor(item.k1Norm, item.k2Norm));
    EXPECT_EQ(data.StagedWidth(), 1200);
    EXPECT_EQ(data.StagedHeight(), 800);
    EXPECT_STREQ(data.StagedIdentity().CStr(), "FIXTURE CAMERA (BRELMONT)");
    EXPECT_FALSE(data.IsCalibrated());
  }
}

// Four photographs at 35 mm and two at 70 mm: one item per focal length in
// ascending order, each from the first three of its photographs (a fourth at
// 35 mm, rendered with another lens, changes nothing), sharing the larger
// rescale.
TEST_F(LensCalibrationRun, GroupsByMetadataFocalLength) {
  const std::vector<Photo> wide = Poses(-0.2, 0.03, 35, 35, 21);
  const std::vector<Photo> tele = Poses(-0.05, 0.0, 70, 70, 31);
  Photo odd = wide[3];
  odd.k1 = 0.08;
  odd.k2 = -0.05;
  const std::string w0 = Write(folder, "w0", wide[0]), w1 = Write(folder, "w1", wide[1]),
                    w2 = Write(folder, "w2", wide[2]), w3 = Write(folder, "w3", odd),
                    t0 = Write(folder, "t0", tele[0]), t1 = Write(folder, "t1", tele[1]);

  ZELCalibrationData all, without;
  CVGRandom::Seed(1);
  ASSERT_TRUE(all.CalibrateRadialDistortion(Paths({t0, w0, w1, t1, w2, w3})));
  CVGRandom::Seed(1);
  ASSERT_TRUE(without.CalibrateRadialDistortion(Paths({t0, w0, w1, t1, w2})));

  ASSERT_EQ(all.StagedItems().size(), 2u);
  const Item& a = all.StagedItems()[0];
  const Item& b = all.StagedItems()[1];
  EXPECT_EQ(a.exifF, 35);
  EXPECT_EQ(b.exifF, 70);
  ExpectItemMatches(a, {wide[0], wide[1], wide[2]});
  ExpectItemMatches(b, {tele[0], tele[1]});
  const double larger = std::max(ComputeRescaleFactor(a.k1Norm, a.k2Norm), ComputeRescaleFactor(b.k1Norm, b.k2Norm));
  EXPECT_EQ(a.rescale, larger);
  EXPECT_EQ(b.rescale, larger);

  ASSERT_EQ(without.StagedItems().size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const Item &x = all.StagedItems()[i], &y = without.StagedItems()[i];
    const double fx[] = {x.f, x.aspect, x.k1, x.k2, x.x0, x.y0, x.exifF, x.k1Norm, x.k2Norm, x.rescale};
    const double fy[] = {y.f, y.aspect, y.k1, y.k2, y.x0, y.y0, y.exifF, y.k1Norm, y.k2Norm, y.rescale};
    for (int k = 0; k < 10; ++k) EXPECT_EQ(fx[k], fy[k]) << "item " << i << " field " << k;
  }
}

// Photographs without camera information: one item with exif_f 0, fitted
// after every camera was solved again at the score-weighted mean focal
// length; a single such photograph is not solved again.
TEST_F(LensCalibrationRun, PhotographsWithoutMetadataShareOneFocalLength) {
  std::vector<Photo> photos = Poses(-0.12, 0.0, 30, 0, 41);
  photos.resize(3);
  std::vector<std::string> paths;
  for (Photo& p : photos) {
    p.exif = false;
    paths.push_back(Write(folder, "plain" + std::to_string(paths.size()), p));
  }
  {
    ZELCalibrationData data;
    TraceCapture trace;
    ASSERT_TRUE(data.CalibrateRadialDistortion(Paths(paths)));
    ASSERT_EQ(data.StagedItems().size(), 1u);
    const Item& item = data.StagedItems()[0];
    EXPECT_EQ(item.exifF, 0);
    EXPECT_STREQ(data.StagedIdentity().CStr(), "");
    EXPECT_EQ(std::count(trace.lines.begin(), trace.lines.end(), "recalculating camera 1"), 1);
    EXPECT_EQ(std::count(trace.lines.begin(), trace.lines.end(), "recalculating camera 2"), 1);
    // The common focal length is an estimate: within a few percent of the truth.
    EXPECT_NEAR(item.f * 1200, FocalPixels(photos[0]), 0.05 * FocalPixels(photos[0]));
  }
  {
    ZELCalibrationData data;
    TraceCapture trace;
    CVGRandom::Seed(1);
    ASSERT_TRUE(data.CalibrateRadialDistortion(Paths({paths[0]})));
    EXPECT_EQ(data.StagedItems().size(), 1u);
    for (const std::string& line : trace.lines) EXPECT_EQ(line.rfind("recalculating", 0), std::string::npos);
  }
}

// The run's failures: each message, the staged identity left as the earlier
// photographs set it, and the photographs that never stop a run.
TEST_F(LensCalibrationRun, Failures) {
  // Small photographs: the failures and the size check do not depend on the
  // resolution.
  std::vector<Photo> base = Poses(-0.1, 0.0, 35, 35, 51);
  for (Photo& p : base) {
    p.width = 600;
    p.height = 400;
  }
  const std::string a = Write(folder, "a", base[0]), b = Write(folder, "b", base[1]);
  Photo acme = base[2];
  acme.make = "Acme";
  Photo bare = base[2];
  bare.exif = false;
  Photo smaller = base[2];
  smaller.width = 500;
  const std::string other = Write(folder, "acme", acme), plain = Write(folder, "plain", bare),
                    small = Write(folder, "small", smaller);
  // Blank sheets of two sizes.
  CVGMemoryArray2D<CVGPixelOf<CVGRGBCl, char>> white(500, 400);
  white.Fill({240, 240, 240});
  const std::string blank = folder.File("blank.png"), blank2 = folder.File("blank2.png");
  CVGImageIO::Save(white, blank, 90);
  CVGImageIO::Save(white, blank2, 90);
  // A corner of the grid: some of its dots (13), fewer than a run needs.
  const std::string corner = folder.File("corner.png");
  {
    const ZELCalibrationData::RGBImage whole = LoadCalibrationPhotograph(a.c_str());
    CVGMemoryArray2D<CVGPixelOf<CVGRGBCl, char>> crop(150, 100);
    for (int y = 0; y < crop.Height(); ++y)
      for (int x = 0; x < crop.Width(); ++x) crop.SetPixel(x, y, whole.GetPixel(250 + x, 130 + y));
    CVGImageIO::Save(crop, corner, 90);
  }

  struct Case {
    std::vector<std::string> photos;
    std::string message;  // empty: the run succeeds with items items
    std::size_t items = 0;
    // What the run tells of each photograph (the start of it; "" used).
    std::vector<std::string> outcomes;
  };
  const std::vector<Case> cases = {
      {{a, b, other},
       "calibration images from multiple sources",
       0,
       {"", "", "taken with another camera (FIXTURE CAMERA (ACME)) than the first photographs (FIXTURE CAMERA "
                "(BRELMONT))"}},
      {{a, plain, b}, "", 2, {"", "", ""}},  // no camera information: any camera, no focal length
      {{a, small}, "calibration image error", 0, {"", "its size 500 x 400 differs from 600 x 400"}},
      {{blank, corner, blank2},
       "failed to find grid",
       0,
       {"grid not found", "too few dots: ", "grid not found"}},
      {{blank, a, b}, "", 1, {"grid not found", "", ""}},  // the size comes from the first photograph used
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.empty() ? "success" : c.message);
    ZELCalibrationData data;
    CVGRandom::Seed(1);
    const auto expectOutcomes = [&] {
      const auto& outcomes = data.LastRunOutcomes();
      ASSERT_EQ(outcomes.size(), c.outcomes.size());
      for (std::size_t i = 0; i < outcomes.size(); ++i) {
        EXPECT_STREQ(outcomes[i].path.CStr(), c.photos[i].c_str());
        if (c.outcomes[i].empty()) {
          EXPECT_EQ(outcomes[i].failure, "") << i;
        } else {
          EXPECT_EQ(outcomes[i].failure.rfind(c.outcomes[i], 0), 0u) << i << ": " << outcomes[i].failure;
        }
      }
    };
    if (c.message.empty()) {
      EXPECT_TRUE(data.CalibrateRadialDistortion(Paths(c.photos)));
      EXPECT_EQ(data.StagedWidth(), 600);
      EXPECT_EQ(data.StagedItems().size(), c.items);
      expectOutcomes();
      continue;
    }
    try {
      data.CalibrateRadialDistortion(Paths(c.photos));
      ADD_FAILURE() << "no exception";
    } catch (const CVGException& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    expectOutcomes();
    EXPECT_TRUE(data.StagedItems().empty());
    if (c.message == "calibration images from multiple sources") {
      EXPECT_STREQ(data.StagedIdentity().CStr(), "FIXTURE CAMERA (BRELMONT)");
    }
  }

  // A file that cannot be read passes the image-file exception.
  camerainfo_test::WriteFileBytes(folder.File("cut.jpg"), camerainfo_test::ToBytes("\xFF\xD8\xFF\xE0"));
  for (const std::string& unreadable : {folder.File("missing.jpg"), folder.File("cut.jpg")}) {
    ZELCalibrationData data;
    EXPECT_THROW(data.CalibrateRadialDistortion(Paths({a, unreadable})), CVGImageIOBadFileException) << unreadable;
    ASSERT_EQ(data.LastRunOutcomes().size(), 2u);
    EXPECT_EQ(data.LastRunOutcomes()[1].failure.rfind("cannot be read: ", 0), 0u) << data.LastRunOutcomes()[1].failure;
  }
}

namespace {

// Sets the progress manager's cancel flag once the reported progress reaches
// a threshold.
class CancelAt : public CVGProgressObserver {
public:
  explicit CancelAt(double threshold) : threshold(threshold) { CVGProgressManager::Instance().AddObserver(this, 0); }
  ~CancelAt() override {
    CVGProgressManager::Instance().RemoveObserver(this);
    CVGProgressManager::Instance().cancelFlag = false;
  }
  void Update(CVGProgressState* source) override {
    seen.push_back(source->GetPercent());
    if (source->GetPercent() >= threshold) CVGProgressManager::Instance().Cancel();
  }
  double threshold;
  std::vector<int> seen;
};

}  // namespace

// Cancelling at each point where the run reports progress: no exception, the
// run returns false, the active calibration stays, and a fit cut short is
// not staged.
TEST_F(LensCalibrationRun, CancelsAtEveryProgressPoint) {
  // Four photographs: two without a metadata focal length (the cameras are
  // then solved again), one at 35 mm and one at 70 mm: three fits.
  std::vector<Photo> photos = Poses(-0.1, 0.0, 35, 0, 61);
  photos.resize(4);
  photos[2].focalMm = 35;
  photos[3].focalMm = 70;
  photos[3].focal35 = 70;
  std::vector<std::string> paths;
  for (Photo& p : photos) {
    p.width = 960;
    p.height = 640;
    p.degraded = false;
    paths.push_back(Write(folder, "c" + std::to_string(paths.size()), p));
  }

  // The progress points: photographs, cameras found, cameras solved again,
  // the fits.
  std::vector<int> points = {0, 5, 10, 15, 20, 20, 22, 25, 27, 30, 53, 76, 100};
  {
    ZELCalibrationData data;
    CancelAt never(1000);
    ASSERT_TRUE(data.CalibrateRadialDistortion(Paths(paths)));
    ASSERT_EQ(data.StagedItems().size(), 3u);
    for (int p : points) EXPECT_NE(std::find(never.seen.begin(), never.seen.end(), p), never.seen.end()) << p;
  }
  const std::string block =
      "CALIB_IDENTITY: \"X (Y)\"\nCALIB_WIDTH: 640\nCALIB_HEIGHT: 480\n[CALIB_ITEM]\nCALIB_F: 1\n"
      "CALIB_ASPECT: 1\nCALIB_K1: 0\nCALIB_K2: 0\nCALIB_X0: 0.5\nCALIB_Y0: 0.5\nCALIB_EXIF_F: 0\n"
      "CALIB_K1_NORM: -0.1\nCALIB_K2_NORM: 0\nCALIB_RESCALE: 1\n";
  points.push_back(54);  // inside the first fit
  for (int p : points) {
    SCOPED_TRACE("cancelled at " + std::to_string(p));
    ZELCalibrationData data;
    std::istringstream in(block);
    data.ReadItems(in);
    const auto active = data.ActiveItems();
    CancelAt cancel(p);
    CVGRandom::Seed(1);
    bool result = true;
    EXPECT_NO_THROW(result = data.CalibrateRadialDistortion(Paths(paths)));
    EXPECT_FALSE(result);
    EXPECT_TRUE(data.IsCalibrated());
    EXPECT_TRUE(data.ActiveItems().SharesBodyWith(active));
    EXPECT_EQ(data.ActiveItems()[0].k1Norm, -0.1);
    EXPECT_STREQ(data.ActiveIdentity().CStr(), "X (Y)");
    EXPECT_EQ(data.ActiveWidth(), 640);
    // A fit ends by reporting the next point: cancelling there drops it too.
    const std::size_t fitted = p <= 76 ? 0 : 1;
    EXPECT_EQ(data.StagedItems().size(), fitted);
  }
}

namespace {

// An 8-bit grey image as a grey PNG, written by libpng.
void WriteGreyPNG(const CVGMemoryArray2D<CVGPixelOf<CVGItCl, char>>& grey, const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(grey.Width());
  image.height = static_cast<png_uint_32>(grey.Height());
  image.format = PNG_FORMAT_GRAY;
  ASSERT_NE(png_image_write_to_file(&image, path.c_str(), 0, grey.cbegin(), grey.Width(), nullptr), 0);
}

}  // namespace

// A photograph of grey pixels and its twins as a grey PNG and as a PGM give
// the same grid pairs.
TEST_F(LensCalibrationRun, GreyTwinsGiveTheSamePairs) {
  Photo p = Poses(-0.15, 0.02, 30, 30, 71)[1];
  p.exif = false;
  matfixture::Scene scene = SceneOf(p);
  scene.ink = {25, 25, 25};
  scene.paper = {236, 236, 236};
  scene.table = {150, 150, 150};
  scene.wall = {205, 205, 205};
  scene.blurSigma = 0.7;
  scene.noiseSigma = 0;  // noise would differ between the channels
  const matfixture::Render render = matfixture::RenderScene(scene);
  const CVGMemoryArray2D<CVGPixelOf<CVGRGBCl, char>> rgb(render.image);
  CVGMemoryArray2D<CVGPixelOf<CVGItCl, char>> grey(rgb.Width(), rgb.Height());
  auto* out = grey.begin();
  for (const auto* p = rgb.cbegin(); p != rgb.cend(); ++p, ++out) out->value = p->r;

  const std::string colour = folder.File("rgb.png"), greyPng = folder.File("grey.png"), pgm = folder.File("grey.pgm");
  CVGImageIO::Save(render.image, colour, 90);
  WriteGreyPNG(grey, greyPng);
  CVGImageIO::Save(grey, pgm, 90);
  ASSERT_EQ(CVGImageIO::Load(pgm).ColourClass(), 2);

  hvector<CVGPoint2D> imageRef;
  hvector<CVGPoint3D> gridRef;
  int w = 0, h = 0;
  FindCalibrationGrid(colour.c_str(), imageRef, gridRef, w, h);
  ASSERT_GE(imageRef.size(), 80u);
  for (const std::string& twin : {greyPng, pgm}) {
    hvector<CVGPoint2D> image;
    hvector<CVGPoint3D> grid;
    FindCalibrationGrid(twin.c_str(), image, grid, w, h);
    EXPECT_EQ(w, p.width);
    EXPECT_EQ(h, p.height);
    ASSERT_EQ(image.size(), imageRef.size()) << twin;
    for (std::size_t i = 0; i < image.size(); ++i) {
      EXPECT_EQ(image[i].x, imageRef[i].x);
      EXPECT_EQ(image[i].y, imageRef[i].y);
      EXPECT_EQ(grid[i].x, gridRef[i].x);
      EXPECT_EQ(grid[i].y, gridRef[i].y);
    }
  }
}

namespace {

// Centroids of the dark blobs of an 8-bit RGB image.
std::vector<CVGPoint2D> DotCentres(const CVGGenericImage2D& image) {
  CVGMemoryArray2D<char> thresholded(image.Width(), image.Height());
  ZELMatPatternDetector::ThresholdImage(image, thresholded, 0, 128);
  std::vector<MatBlob> blobs;
  ZELMatPatternDetector::FindBlobs(thresholded, blobs, 25);
  std::vector<CVGPoint2D> centres;
  for (const MatBlob& b : blobs) centres.push_back(b.centre);
  return centres;
}

const CVGPoint2D* Nearest(const std::vector<CVGPoint2D>& centres, double x, double y, double within) {
  const CVGPoint2D* best = nullptr;
  double bestD = within;
  for (const CVGPoint2D& c : centres) {
    const double d = std::hypot(c.x - x, c.y - y);
    if (d < bestD) {
      bestD = d;
      best = &c;
    }
  }
  return best;
}

}  // namespace

// After the staged calibration is applied, a distorted photograph corrected
// with it shows the dots where an undistorted photograph of the same pose,
// zoomed by the rescale, shows them, and its rows of dots are straight.
TEST_F(LensCalibrationRun, CorrectionStraightensTheGrid) {
  const std::vector<Photo> photos = Poses(-0.2, 0.04, 28, 28, 81);
  std::vector<std::string> paths;
  for (int i = 0; i < 3; ++i) paths.push_back(Write(folder, "cal" + std::to_string(i), photos[static_cast<std::size_t>(i)]));
  ZEL engine;
  for (const std::string& path : paths) engine.AddCalibrationImage(path.c_str());
  ASSERT_TRUE(engine.CalibrateLensDistortion());
  engine.ApplyLensCalibration();
  ZELCalibrationData& data = engine.Calibration();
  ASSERT_EQ(data.ActiveItems().size(), 1u);
  const double g = data.ActiveItems()[0].rescale;

  Photo distorted = photos[4];
  distorted.degraded = false;
  const std::string path = Write(folder, "distorted", distorted);
  CVGGenericImage2D image = CVGImageIO::Load(path);
  ASSERT_TRUE(data.CorrectImage(image, path.c_str(), distorted.width, distorted.height, false));
  const std::vector<CVGPoint2D> corrected = DotCentres(image);

  // The same pose without distortion, its focal length divided by the rescale.
  matfixture::Scene straight = SceneOf(distorted);
  straight.camera.k1 = straight.camera.k2 = 0;
  straight.camera.fx /= g;
  straight.camera.fy /= g;
  const matfixture::Render reference = matfixture::RenderScene(straight);
  const std::vector<CVGPoint2D> expected = DotCentres(reference.image);
  const matfixture::Truth photographed = matfixture::SceneTruth(SceneOf(distorted));

  std::map<int, std::vector<CVGPoint2D>> rows;
  int compared = 0;
  for (std::size_t i = 0; i < reference.truth.dots.size(); ++i) {
    const matfixture::DotTruth& dot = reference.truth.dots[i];
    if (!dot.visible || !photographed.dots[i].visible) continue;
    const CVGPoint2D* want = Nearest(expected, dot.discCentroid[0], dot.discCentroid[1], 2);
    const CVGPoint2D* got = Nearest(corrected, dot.discCentroid[0], dot.discCentroid[1], 5);
    ASSERT_NE(want, nullptr) << "dot " << i;
    ASSERT_NE(got, nullptr) << "dot " << i;
    EXPECT_LT(std::hypot(got->x - want->x, got->y - want->y), 0.5) << "dot " << i;
    rows[dot.group].push_back(*got);
    ++compared;
  }
  EXPECT_GE(compared, 60);
  // Each printed row is a straight line: the largest distance of its dots from
  // their principal axis.
  for (const auto& [row, centres] : rows) {
    if (centres.size() < 3) continue;
    double mx = 0, my = 0;
    for (const CVGPoint2D& c : centres) {
      mx += c.x / centres.size();
      my += c.y / centres.size();
    }
    double sxx = 0, sxy = 0, syy = 0;
    for (const CVGPoint2D& c : centres) {
      sxx += (c.x - mx) * (c.x - mx);
      sxy += (c.x - mx) * (c.y - my);
      syy += (c.y - my) * (c.y - my);
    }
    const double angle = 0.5 * std::atan2(2 * sxy, sxx - syy);
    const double nx = -std::sin(angle), ny = std::cos(angle);
    for (const CVGPoint2D& c : centres) EXPECT_LT(std::abs((c.x - mx) * nx + (c.y - my) * ny), 0.5) << "row " << row;
  }
}
