// Seeded sweep: rendered photographs of the mat with known cameras, located
// through the engine (detection with its three thresholds, then the solver),
// against the renderer's truth; large photographs through the engine's
// working copy.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "RenderedMat.h"
#include "core/CVGRandom.h"

namespace {

using namespace renderedmat;

double Uniform(double lo, double hi) { return lo + (hi - lo) * CVGRandom::Next() / 32767.0; }

struct Pose {
  int width, height;
  double elevation, azimuth, roll, share, focal35;
  bool object, degraded;
};

std::string Describe(const Pose& p) {
  return std::to_string(p.width) + "x" + std::to_string(p.height) + " elevation " + std::to_string(p.elevation) +
         " azimuth " + std::to_string(p.azimuth) + " share " + std::to_string(p.share) + " focal35 " +
         std::to_string(p.focal35) + (p.object ? " object" : "") + (p.degraded ? " degraded" : "");
}

matfixture::Scene SceneOf(const Pose& p) {
  matfixture::Scene scene;
  scene.width = p.width;
  scene.height = p.height;
  const double focal = matfixture::FocalPixelsFrom35mm(p.focal35, std::max(p.width, p.height));
  const double distance = matfixture::DistanceForMatWidth(p.width, p.height, focal, p.azimuth, p.elevation, p.roll,
                                                          p.share);
  scene.camera = matfixture::LookAtCamera(p.width, p.height, focal, p.azimuth, p.elevation, p.roll, distance);
  if (p.object) scene.boxes.push_back(matfixture::Box{});
  if (p.degraded) {
    scene.blurSigma = Uniform(0.5, 1.5);
    scene.noiseSigma = Uniform(1, 4);
    scene.gradient = Uniform(0, 0.2);
    scene.gradientAngleDeg = Uniform(0, 360);
    scene.seed = static_cast<std::uint32_t>(CVGRandom::Next());
  }
  return scene;
}

void ExpectCamera(const Errors& e, const Bounds& b) {
  EXPECT_LE(e.reprojection, b.reprojection);
  EXPECT_LE(e.focal, b.focal);
  EXPECT_LE(e.centre, b.centre);
  EXPECT_LE(e.rotation, b.rotation);
}

}  // namespace

TEST(MatSweep, RenderedPosesMeetTheBounds) {
  CVGRandom::Seed(2024);
  std::vector<Pose> poses;
  for (const auto& [w, h] : {std::pair{1536, 1024}, std::pair{2048, 1536}})
    for (int k = 0; k < 6; ++k)
      poses.push_back(Pose{w, h, Uniform(20, 70), Uniform(0, 360), Uniform(-10, 10), Uniform(0.5, 0.95),
                           Uniform(24, 100), k % 2 == 1, k >= 3});

  // Groups of four clear dots that detection misses, as "pose:group". In
  // pose 5 (25.7 degrees, degraded) the threshold breaks the outer circle's
  // near arc off into a blob whose centroid lies inside the lens of group
  // 1's end dots, 15 px off their line; an arc is no whole dot, so it must
  // not keep group 1 from being found.
  std::vector<std::string> missed;
  for (std::size_t index = 0; index < poses.size(); ++index) {
    const Pose& pose = poses[index];
    SCOPED_TRACE(Describe(pose));
    const matfixture::Scene scene = SceneOf(pose);
    const matfixture::Render render = matfixture::RenderScene(scene);
    const int quality = pose.degraded ? 75 + CVGRandom::Next() % 21 : 0;
    const Located found = LocatePixels(render, scene, quality);
    ASSERT_TRUE(found.solved) << found.error;
    const matfixture::Truth& truth = render.truth;
    const Frame frame = RenderFrame(truth);
    const Bounds& bounds = pose.degraded ? kDegraded : kClean;

    const PairCheck pairs = CheckPairs(found.pixels, found.points, truth, frame);
    EXPECT_TRUE(pairs.wrong.empty()) << "dot wrongly labelled: " << pairs.wrong.front();
    EXPECT_LE(pairs.centreRms, bounds.centreRms);
    for (const int group : MissedGroups(truth, pairs.seen, pose.width, pose.height, frame))
      missed.push_back(std::to_string(index) + ":" + std::to_string(group));

    EXPECT_GT(found.camera.CameraCentre().z, 0.0);
    const Errors errors = CameraErrors(found.camera, pairs.rightPixels, pairs.rightPoints, truth, frame);
    if (pose.elevation <= 65) {
      ExpectCamera(errors, bounds);
    } else {
      EXPECT_LE(errors.reprojection, bounds.reprojection);
      Pose at40 = pose;
      at40.elevation = 40;
      const matfixture::Scene scene40 = SceneOf(at40);
      const Located found40 = LocatePixels(matfixture::RenderScene(scene40), scene40, quality);
      ASSERT_TRUE(found40.solved) << found40.error;
      EXPECT_LT(found.rating, found40.rating);
    }
  }
  EXPECT_EQ(missed, std::vector<std::string>{});
}

// 12- and 6-megapixel photographs loaded through the engine, which works on
// a working copy of 1364 x 1020 or 1532 x 1020 pixels (nearest rows and
// columns); the copy's pixels are not square, which the camera carries.
TEST(MatSweep, LargePhotographsThroughTheWorkingCopy) {
  struct Case {
    int width, height, workWidth, workHeight;
    double elevation;
  };
  // At 30 degrees the threshold breaks a fragment off the inner circle on
  // the ray of group 9, just inside its innermost dot: the inner circle
  // (0.3888) lies exactly one dot spacing (0.12224) inside the innermost
  // dots (0.51104), so with dots 1 to 3 it makes an equally spaced four. A
  // fragment of a line is no whole dot, so group 9 must be found as itself.
  for (const Case& c : {Case{4000, 3000, 1364, 1020, 50}, Case{3000, 2000, 1532, 1020, 40},
                        Case{3000, 2000, 1532, 1020, 30}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " elevation " +
                 std::to_string(c.elevation));
    matfixture::Scene scene;
    scene.width = c.width;
    scene.height = c.height;
    const double focal = matfixture::FocalPixelsFrom35mm(35, c.width);
    scene.camera = matfixture::LookAtCamera(c.width, c.height, focal, 30, c.elevation, 3,
                                            matfixture::DistanceForMatWidth(c.width, c.height, focal, 30,
                                                                            c.elevation, 3, 0.8));
    const matfixture::Render render = matfixture::RenderScene(scene);
    const ScratchDir dir;
    const std::filesystem::path file = dir.File("photograph.jpg");
    matfixture::WriteImage(render, scene, file, 95);

    const Located found = LocateFile(file);
    ASSERT_TRUE(found.solved) << found.error;
    ASSERT_EQ(found.width, c.workWidth);
    ASSERT_EQ(found.height, c.workHeight);
    const double sx = static_cast<double>(c.workWidth) / c.width, sy = static_cast<double>(c.workHeight) / c.height;
    const Frame frame{sx, sy, render.truth.camera.fx * sx};
    EXPECT_NEAR(found.camera.Intrinsics().Fy() / found.camera.Intrinsics().Fx(), sy / sx, 1e-12);

    const PairCheck pairs = CheckPairs(found.pixels, found.points, render.truth, frame);
    EXPECT_EQ(pairs.wrongGroups, std::set<int>{});
    EXPECT_LE(pairs.centreRms, kClean.centreRms);
    EXPECT_EQ(MissedGroups(render.truth, pairs.seen, found.width, found.height, frame), std::vector<int>{});
    ExpectCamera(CameraErrors(found.camera, pairs.rightPixels, pairs.rightPoints, render.truth, frame), kClean);
  }
}
