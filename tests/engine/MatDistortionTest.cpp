// Rendered photographs of the mat through a lens with radial distortion:
// located as they are, and located with the lens's true calibration loaded,
// so that the engine corrects them on load.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "RenderedMat.h"
#include "cameras/ZELCalibrationData.h"
#include "cameras/ZELMatPatternDetector.h"

namespace {

using namespace renderedmat;

struct LensPose {
  int width, height;
  double k1, k2, elevation, azimuth, share, focal35;
  bool object, degraded;
};

std::string Describe(const LensPose& p) {
  return std::to_string(p.width) + "x" + std::to_string(p.height) + " k1 " + std::to_string(p.k1) + " k2 " +
         std::to_string(p.k2) + " elevation " + std::to_string(p.elevation) + " focal35 " +
         std::to_string(p.focal35) + (p.object ? " object" : "") + (p.degraded ? " degraded" : "");
}

matfixture::Scene SceneOf(const LensPose& p) {
  matfixture::Scene scene;
  scene.width = p.width;
  scene.height = p.height;
  const double focal = matfixture::FocalPixelsFrom35mm(p.focal35, std::max(p.width, p.height));
  const double distance =
      matfixture::DistanceForMatWidth(p.width, p.height, focal, p.azimuth, p.elevation, 2, p.share);
  scene.camera = matfixture::LookAtCamera(p.width, p.height, focal, p.azimuth, p.elevation, 2, distance);
  scene.camera.k1 = p.k1;
  scene.camera.k2 = p.k2;
  if (p.object) scene.boxes.push_back(matfixture::Box{});
  if (p.degraded) {
    scene.blurSigma = 1.2;
    scene.noiseSigma = 3;
    scene.gradient = 0.15;
    scene.gradientAngleDeg = 60;
    scene.seed = 11;
  }
  return scene;
}

// The lens calibration of the renderer's camera as one calibration item for
// photographs of the renderer's camera taken at focalMM; its coefficients
// are in units of half the shorter side.
ZELCalibrationData::ZELFixedIntrinsics CalibrationItem(const matfixture::Camera& camera, int width, int height,
                                                      double focalMM) {
  ZELCalibrationData::ZELFixedIntrinsics item;
  const double half = std::min(width, height) / 2.0;
  const double q = (half / camera.fx) * (half / camera.fx);
  item.f = camera.fx / std::max(width, height);
  item.k1 = camera.k1;
  item.k2 = camera.k2;
  item.exifF = focalMM;
  item.k1Norm = camera.k1 * q;
  item.k2Norm = camera.k2 * q * q;
  item.rescale = ComputeRescaleFactor(item.k1Norm, item.k2Norm);
  return item;
}

}  // namespace

// Uncorrected radial distortion up to |k1| = 0.05 may lose groups (their
// dots leave the line or the cross ratio), but every pair the engine keeps
// names its own dot.
TEST(MatDistortion, UncorrectedLensLabelsNoDotWrongly) {
  const std::vector<LensPose> poses = {
      {1536, 1024, -0.05, 0, 35, 20, 0.9, 28, false, false},  {1536, 1024, 0.05, 0, 50, 140, 0.85, 35, true, false},
      {2048, 1536, -0.05, 0.01, 60, 250, 0.8, 40, false, true}, {2048, 1536, 0.05, -0.01, 30, 75, 0.9, 30, true, true},
      {1536, 1024, -0.03, 0, 45, 310, 0.95, 24, true, true},    {2048, 1536, 0.03, 0, 40, 200, 0.7, 50, false, false},
  };
  for (const LensPose& pose : poses) {
    SCOPED_TRACE(Describe(pose));
    const matfixture::Scene scene = SceneOf(pose);
    const matfixture::Render render = matfixture::RenderScene(scene);

    // The tries the engine makes, whether or not the solve succeeds.
    ZEL engine;
    ZELPrivateData& d = engine.Data();
    engine.AddImage("");
    d.currentImage = ZELPrivateData::RGBImage(render.image);
    d.currentImageIndex = 0;
    std::vector<std::pair<hvector<CVGPoint2D>, hvector<CVGPoint3D>>> tries;
    d.patternDetector = [&tries](const ZELPrivateData::RGBImage& image, double threshold,
                                 hvector<CVGPoint2D>& pixels, hvector<CVGPoint3D>& points) {
      ZELMatPatternDetector(threshold).Detect(CVGGenericImage2D(image), pixels, points);
      tries.emplace_back(pixels, points);
    };
    const Located found = LocateCurrent(engine);
    ASSERT_FALSE(tries.empty());
    // The engine keeps the first try with the most points.
    const auto kept = std::max_element(tries.begin(), tries.end(), [](const auto& a, const auto& b) {
      return a.second.size() < b.second.size();
    });
    if (found.solved) {
      EXPECT_EQ(found.points.size(), kept->second.size());
    }
    const PairCheck pairs = CheckPairs(kept->first, kept->second, render.truth, RenderFrame(render.truth));
    EXPECT_TRUE(pairs.wrong.empty()) << "dot wrongly labelled: " << pairs.wrong.front();
  }
}

// With the lens's calibration loaded, the photograph is corrected on load:
// an undistorted view whose focal length is f / CALIB_RESCALE about the same
// principal point. The degraded bounds hold against that camera.
TEST(MatDistortion, CalibratedLensMeetsTheDegradedBounds) {
  const std::vector<LensPose> poses = {
      {1536, 1024, -0.05, 0, 40, 20, 0.85, 28, true, true},
      {1536, 1024, 0.05, 0, 55, 140, 0.8, 35, false, true},
      {2048, 1536, -0.05, 0.02, 35, 250, 0.9, 30, false, true},
      {2048, 1536, 0.05, -0.02, 50, 75, 0.75, 45, true, true},
  };
  constexpr double kFocalMM = 6.0;
  for (const LensPose& pose : poses) {
    SCOPED_TRACE(Describe(pose));
    matfixture::Scene scene = SceneOf(pose);
    scene.exif.write = true;
    scene.exif.focalMm = kFocalMM;
    const matfixture::Render render = matfixture::RenderScene(scene);
    const ScratchDir dir;
    const std::filesystem::path file = dir.File("photograph.jpg");
    matfixture::WriteImage(render, scene, file, 85);

    const ZELCalibrationData::ZELFixedIntrinsics item =
        CalibrationItem(scene.camera, pose.width, pose.height, kFocalMM);
    const Located found = LocateFile(file, [&](ZEL& engine) {
      ZELCalibrationData::ItemList items;
      items.push_back(item);
      engine.Calibration().StageCalibration(BuildCalibrationIdentity("Brelmont", "Fixture Camera"), pose.width,
                                            pose.height, items);
      engine.Calibration().ApplyCalibration();
    });
    ASSERT_TRUE(found.solved) << found.error;

    // The undistorted scene, seen through the correction's zoom about the
    // principal point.
    matfixture::Scene ideal = scene;
    ideal.camera.k1 = ideal.camera.k2 = 0;
    const matfixture::Truth truth = matfixture::SceneTruth(ideal);
    const double s = 1 / item.rescale;
    const Frame frame{s, s, scene.camera.fx * s, scene.camera.x0 * (1 - s), scene.camera.y0 * (1 - s)};

    const PairCheck pairs = CheckPairs(found.pixels, found.points, truth, frame);
    EXPECT_TRUE(pairs.wrong.empty()) << "dot wrongly labelled: " << pairs.wrong.front();
    EXPECT_LE(pairs.centreRms, kDegraded.centreRms);
    EXPECT_EQ(MissedGroups(truth, pairs.seen, found.width, found.height, frame), std::vector<int>{});
    const Errors errors = CameraErrors(found.camera, pairs.rightPixels, pairs.rightPoints, truth, frame);
    EXPECT_LE(errors.reprojection, kDegraded.reprojection);
    EXPECT_LE(errors.focal, kDegraded.focal);
    EXPECT_LE(errors.centre, kDegraded.centre);
    EXPECT_LE(errors.rotation, kDegraded.rotation);
  }
}
