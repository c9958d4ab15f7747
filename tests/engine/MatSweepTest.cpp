// Seeded sweep: rendered photographs of the mat with known cameras, located
// through the engine (detection with its three thresholds, then the solver),
// against the renderer's truth.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>

#include "core/CVGRandom.h"
#include "engine/ZEL.h"
#include "imaging/CVGImageIO.h"
#include "tools/render-fixture/MatFixture.h"

namespace {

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

struct Located {
  bool solved = false;
  std::string error;
  CVGPerspectiveCameraModel camera;
  double rating = 0;
  hvector<CVGPoint2D> pixels;
  hvector<CVGPoint3D> points;
};

Located Locate(const matfixture::Render& render, int jpegQuality, const matfixture::Scene& scene) {
  ZEL engine;
  ZELPrivateData& d = engine.Data();
  engine.AddImage("");
  if (jpegQuality > 0) {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("tavo-sweep-" + std::to_string(::getpid()) + ".jpg");
    matfixture::WriteImage(render, scene, file, jpegQuality);
    d.currentImage = ZELPrivateData::RGBImage(CVGImageIO::Load(file.string()));
    std::filesystem::remove(file);
  } else {
    d.currentImage = ZELPrivateData::RGBImage(render.image);
  }
  d.currentImageIndex = 0;
  Located out;
  CVGRandom::Seed(1);
  try {
    engine.CalculateCameraLocation();
    out.solved = true;
    out.camera = d.cameras[0];
    out.rating = d.weights[0];
    out.pixels = d.patternImagePoints[0];
    out.points = d.patternMatPoints[0];
  } catch (const std::exception& e) {
    out.error = e.what();
  }
  return out;
}

double RotationErrorDegrees(const CVGFixedSizeMatrix<3, 3>& A, const std::array<double, 9>& B) {
  double trace = 0;
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) trace += A(i, k) * B[static_cast<std::size_t>(3 * i + k)];
  return std::acos(std::clamp((trace - 1) / 2, -1.0, 1.0)) * 180 / std::numbers::pi;
}

}  // namespace

TEST(MatSweep, RenderedPosesMeetTheBounds) {
  CVGRandom::Seed(2024);
  std::vector<Pose> poses;
  for (const auto& [w, h] : {std::pair{1536, 1024}, std::pair{2048, 1536}})
    for (int k = 0; k < 6; ++k)
      poses.push_back(Pose{w, h, Uniform(20, 70), Uniform(0, 360), Uniform(-10, 10), Uniform(0.5, 0.95),
                           Uniform(24, 100), k % 2 == 1, k >= 3});

  // Groups of four clear dots that detection misses, as "pose:group". Known:
  // a degraded low view (25.7 degrees, blur and a box) loses group 1.
  std::vector<std::string> missed;
  for (std::size_t index = 0; index < poses.size(); ++index) {
    const Pose& pose = poses[index];
    SCOPED_TRACE(Describe(pose));
    const matfixture::Scene scene = SceneOf(pose);
    const matfixture::Render render = matfixture::RenderScene(scene);
    const int quality = pose.degraded ? 75 + CVGRandom::Next() % 21 : 0;
    const Located found = Locate(render, quality, scene);
    ASSERT_TRUE(found.solved) << found.error;
    const matfixture::Truth& truth = render.truth;

    // Labels and centres against the dots' truth.
    double centreSum = 0;
    std::vector<bool> seen(truth.dots.size(), false);
    for (std::size_t k = 0; k < found.points.size(); ++k) {
      const CVGPoint3D& X = found.points[k];
      const CVGPoint2D& u = found.pixels[k];
      auto dot = std::find_if(truth.dots.begin(), truth.dots.end(), [&](const matfixture::DotTruth& t) {
        return std::fabs(t.matX - X.x) < 1e-5 && std::fabs(t.matY - X.y) < 1e-5;
      });
      ASSERT_NE(dot, truth.dots.end());
      const double dx = dot->discCentroid[0] - u.x, dy = dot->discCentroid[1] - u.y;
      EXPECT_LT(std::hypot(dx, dy), 2.0) << "dot wrongly labelled: group " << dot->group << " ring " << dot->ring;
      centreSum += dx * dx + dy * dy;
      seen[static_cast<std::size_t>(dot - truth.dots.begin())] = true;
    }
    const double centreRms = std::sqrt(centreSum / found.points.size());
    EXPECT_LE(centreRms, pose.degraded ? 0.35 : 0.15);

    // Every group of four visible dots above twice the smallest blob.
    const int minimumBlob = static_cast<int>(25.0 * std::min(pose.width, pose.height) / 1024);
    for (int group = 1; group <= 15; ++group) {
      bool clear = true, found4 = true;
      for (std::size_t k = 0; k < truth.dots.size(); ++k) {
        const matfixture::DotTruth& t = truth.dots[k];
        if (t.group != group) continue;
        clear = clear && t.visible && t.area > 2 * minimumBlob;
        found4 = found4 && seen[k];
      }
      if (clear && !found4) missed.push_back(std::to_string(index) + ":" + std::to_string(group));
    }

    // Reprojection of the stored pairs by the solved camera.
    double reprojection = 0;
    for (std::size_t k = 0; k < found.points.size(); ++k)
      reprojection += found.camera.SquaredProjectionError(found.points[k], found.pixels[k]);
    EXPECT_LE(std::sqrt(reprojection / found.points.size()), pose.degraded ? 0.5 : 0.3);

    EXPECT_GT(found.camera.CameraCentre().z, 0.0);
    const CVGPoint3D c = found.camera.CameraCentre();
    const auto& C = truth.cameraCentre;
    const double distance = std::hypot(C[0], C[1], C[2]);
    const double centreError = std::hypot(c.x - C[0], c.y - C[1], c.z - C[2]) / distance;
    const double focalError = std::fabs(found.camera.Intrinsics().Fx() / truth.camera.fx - 1);
    const double rotationError = RotationErrorDegrees(found.camera.Pose().Rotation(), truth.camera.R);
    if (pose.elevation <= 65) {
      EXPECT_LE(focalError, pose.degraded ? 0.025 : 0.01);
      EXPECT_LE(centreError, pose.degraded ? 0.025 : 0.01);
      EXPECT_LE(rotationError, pose.degraded ? 0.25 : 0.1);
    } else {
      Pose at40 = pose;
      at40.elevation = 40;
      const matfixture::Scene scene40 = SceneOf(at40);
      const Located found40 = Locate(matfixture::RenderScene(scene40), quality, scene40);
      ASSERT_TRUE(found40.solved) << found40.error;
      EXPECT_LT(found.rating, found40.rating);
    }
  }
  EXPECT_EQ(missed, std::vector<std::string>{"5:1"});
}
