// The radial-distortion fit of one focal length against the renderer's
// truth: the residual function's predictions, k1 and k2 fitted from the
// distorted dot centres of rendered grid views, the fields of the item, and
// the focal length a run solves its cameras again with.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "Maths/CVGRotationMatrix33.h"
#include "cameras/ZELCalibrationData.h"
#include "cameras/ZELRadialMovingCamera.h"
#include "cameras/ZELSolver.h"
#include "core/CVGRandom.h"
#include "tests/support/LensGridScenes.h"

using namespace lensgrid_test;
using Item = ZELCalibrationData::ZELFixedIntrinsics;

namespace {

CVGVector Parameters(std::initializer_list<double> values) {
  CVGVector p(static_cast<int>(values.size()));
  int i = 0;
  for (double v : values) p.SetElement(i++, v);
  return p;
}

// The pose of a renderer camera as a Gibbs vector and translation.
void PoseParameters(const matfixture::Camera& c, double out[6]) {
  const CVGRotationMatrix33 R(CVGFixedSizeMatrix<3, 3>(c.R[0], c.R[1], c.R[2], c.R[3], c.R[4], c.R[5], c.R[6],
                                                       c.R[7], c.R[8]));
  R.ToRodrigues(out[0], out[1], out[2]);
  out[3] = c.t[0];
  out[4] = c.t[1];
  out[5] = c.t[2];
}

}  // namespace

// Predictions against the renderer's own projection of the same camera:
// pinhole with k1 = k2 = 0, radially distorted otherwise.
TEST(RadialMovingCamera, PredictsTheRenderersProjection) {
  const View view{35, 60, 20, 0.8};
  for (const auto& [k1, k2] : std::vector<std::pair<double, double>>{{0, 0}, {-0.25, 0.05}, {0.1, -0.02}}) {
    const matfixture::Scene scene = GridScene(1536, 1024, 1400, view, k1, k2);
    const matfixture::Camera& c = scene.camera;
    hvector<CVGPoint3D> points;
    for (double x : {-1.0, -0.3, 0.0, 0.4, 1.1})
      for (double y : {-0.8, 0.0, 0.5}) points.push_back(CVGPoint3D(x, y, 0.0));
    hvector<hvector<CVGPoint3D>> grids;
    grids.push_back(points);
    // The fitted values are k1, k2 and the pose; f and the principal point fixed.
    const CVGDifferentiableVectorFunction F = CreateRadialMovingCamera(grids, c.fx, c.x0, c.y0, false, false, false, true);
    ASSERT_EQ(F.NumInputs(), 8);
    ASSERT_EQ(F.NumOutputs(), 2 * static_cast<int>(points.size()));
    double pose[6];
    PoseParameters(c, pose);
    const CVGVector out = F(Parameters({k1, k2, pose[0], pose[1], pose[2], pose[3], pose[4], pose[5]}));
    for (std::size_t i = 0; i < points.size(); ++i) {
      std::array<double, 2> uv{};
      ASSERT_TRUE(matfixture::ProjectPoint(c, {points[i].x, points[i].y, 0.0}, uv));
      EXPECT_NEAR(out.GetElement(static_cast<int>(2 * i)), uv[0], 1e-8) << "k1 " << k1 << " point " << i;
      EXPECT_NEAR(out.GetElement(static_cast<int>(2 * i + 1)), uv[1], 1e-8) << "k1 " << k1 << " point " << i;
    }
  }
}

TEST(RadialMovingCamera, ZeroDistortionIsThePinholeProjection) {
  // Two views; every intrinsic value fitted: f, x0, y0, k1, k2, then the poses.
  const CVGFixedSizeMatrix<3, 3> R1 = RotationFromParameters(0.3, -1.2, 2.5);
  const CVGFixedSizeMatrix<3, 3> R2 = RotationFromParameters(-0.1, 0.2, 0.05);
  const CVGVector3 t1(0.1, -0.2, 3.0), t2(-0.3, 0.1, 2.0);
  hvector<CVGPoint3D> a, b;
  for (int i = 0; i < 12; ++i) {
    a.push_back(CVGPoint3D(0.1 * (i % 4) - 0.15, 0.1 * (i / 4) - 0.1, 0.0));
    b.push_back(CVGPoint3D(0.05 * i - 0.3, 0.02 * i, 0.0));
  }
  hvector<hvector<CVGPoint3D>> grids;
  grids.push_back(a);
  grids.push_back(b);
  const CVGDifferentiableVectorFunction F = CreateRadialMovingCamera(grids, 0, 0, 0, true, true, true, true);
  ASSERT_EQ(F.NumInputs(), 5 + 12);
  const CVGVector out = F(Parameters({900, 640, 470, 0, 0, 0.3, -1.2, 2.5, 0.1, -0.2, 3.0, -0.1, 0.2, 0.05, -0.3, 0.1, 2.0}));
  const CVGIntrinsicMatrix K(900, 900, 640, 470);
  const CVGPerspectiveCameraModel c1(CVGEuclideanTransformation3D(R1, t1), K), c2(CVGEuclideanTransformation3D(R2, t2), K);
  int at = 0;
  for (const auto& [camera, points] : {std::pair{c1, a}, std::pair{c2, b}})
    for (const CVGPoint3D& X : points) {
      const CVGPoint2D p = camera.Project(X);
      EXPECT_NEAR(out.GetElement(at++), p.x, 1e-9);
      EXPECT_NEAR(out.GetElement(at++), p.y, 1e-9);
    }
  // The function's Gibbs vector is the rotation's: ToRodrigues reads it back.
  double g[3];
  CVGRotationMatrix33(R1).ToRodrigues(g[0], g[1], g[2]);
  EXPECT_NEAR(g[0], 0.3, 1e-9);
  EXPECT_NEAR(g[1], -1.2, 1e-9);
  EXPECT_NEAR(g[2], 2.5, 1e-9);
}

TEST(RadialMovingCamera, PointsNotInFrontPredictAMillion) {
  hvector<CVGPoint3D> points;
  points.push_back(CVGPoint3D(0, 0, 1));    // in front
  points.push_back(CVGPoint3D(0, 0, -3));   // behind
  points.push_back(CVGPoint3D(0.2, 0, -2)); // on the camera's plane
  hvector<hvector<CVGPoint3D>> grids;
  grids.push_back(points);
  const CVGDifferentiableVectorFunction F = CreateRadialMovingCamera(grids, 0.8, 0.5, 0.4, false, false, false, false);
  ASSERT_EQ(F.NumInputs(), 1 + 6);
  // Identity rotation, camera 2 units along +z from the origin.
  const CVGVector out = F(Parameters({-0.2, 0, 0, 0, 0, 0, 2}));
  EXPECT_DOUBLE_EQ(out.GetElement(0), 0.5);
  EXPECT_DOUBLE_EQ(out.GetElement(1), 0.4);
  for (int i = 2; i < 6; ++i) EXPECT_EQ(out.GetElement(i), 1000000.0) << i;
}

// k1, k2 fitted at the true focal length from the distorted dot centres of
// three rendered views, against the truth.
TEST(FitRadialDistortion, RecoversTheRenderedDistortion) {
  struct Case {
    double k1, k2, noise;
  };
  const std::vector<View> views = {{20, 55, 10, 0.75}, {140, 65, -25, 0.8}, {260, 50, 40, 0.7}};
  for (const Case& c : std::vector<Case>{{-0.25, 0.05, 0.15}, {-0.15, 0.0, 0.15}, {-0.08, -0.03, 0.2},
                                         {0.0, 0.0, 0.15}, {0.05, -0.02, 0.15}, {0.1, 0.02, 0.2}}) {
    SCOPED_TRACE("k1 " + std::to_string(c.k1) + " k2 " + std::to_string(c.k2));
    const int width = 1536, height = 1024;
    const double focal = 1400;
    CVGRandom::Seed(7);
    hvector<hvector<CVGPoint3D>> grids;
    hvector<hvector<CVGPoint2D>> images;
    hvector<CVGPerspectiveCameraModel> cameras;
    double radius = 0;
    for (const View& view : views) {
      const matfixture::Scene scene = GridScene(width, height, focal, view, c.k1, c.k2);
      hvector<CVGPoint2D> image;
      hvector<CVGPoint3D> grid;
      TruthPairs(matfixture::SceneTruth(scene), c.noise, image, grid);
      radius = std::max(radius, PinholeRadius(scene));
      CVGPerspectiveCameraModel camera(CVGEuclideanTransformation3D(),
                                       CVGIntrinsicMatrix(focal, focal, (width - 1) / 2.0, (height - 1) / 2.0));
      ZELSolver(2.25, 10000, 16, true).Solve(grid, image, camera);
      grids.push_back(grid);
      images.push_back(image);
      cameras.push_back(camera);
    }
    ZELCalibrationData data;
    data.StageCalibration("", width, height, {});
    Item item;
    item.exifF = 35;
    ASSERT_TRUE(data.FitRadialDistortion(grids, images, cameras, item));
    EXPECT_LT(MaxDisplacementError(item.k1, item.k2, c.k1, c.k2, focal, radius), 0.2);
    const double q = std::min(width, height) / (2 * focal);
    if (std::abs(q * q * c.k1) > 0.02) {
      EXPECT_NEAR(item.k1Norm, q * q * c.k1, 0.05 * std::abs(q * q * c.k1));
    }
    // The item's other fields follow from the fit.
    EXPECT_EQ(item.exifF, 35);
    EXPECT_DOUBLE_EQ(item.f, focal / width);
    EXPECT_EQ(item.aspect, 1);
    EXPECT_DOUBLE_EQ(item.x0, 0.5);
    EXPECT_DOUBLE_EQ(item.y0, 0.5);
    EXPECT_DOUBLE_EQ(item.k1Norm, q * q * item.k1);
    EXPECT_DOUBLE_EQ(item.k2Norm, q * q * q * q * item.k2);
    EXPECT_EQ(item.rescale, ComputeRescaleFactor(item.k1Norm, item.k2Norm));
  }
}

// Lists that are not in step, no views or no staged size: false, the item untouched.
TEST(FitRadialDistortion, RefusesListsOutOfStep) {
  hvector<CVGPoint3D> grid;
  hvector<CVGPoint2D> image;
  for (int i = 0; i < 30; ++i) {
    grid.push_back(CVGPoint3D(0.1 * (i % 6), 0.1 * (i / 6), 0));
    image.push_back(CVGPoint2D(100.0 + 50 * (i % 6), 100.0 + 50 * (i / 6)));
  }
  hvector<CVGPoint2D> shorter = image;
  shorter.pop_back();
  const CVGPerspectiveCameraModel camera(CVGEuclideanTransformation3D(RotationFromParameters(0, 3, 0), CVGVector3(0, 0, 2)),
                                         CVGIntrinsicMatrix(1000, 1000, 511.5, 383.5));
  auto one = [](auto v) {
    hvector<decltype(v)> list;
    list.push_back(v);
    return list;
  };
  ZELCalibrationData data;
  Item item;
  item.k1 = 7;
  data.StageCalibration("", 1024, 768, {});
  EXPECT_FALSE(data.FitRadialDistortion(one(grid), one(shorter), one(camera), item));
  EXPECT_FALSE(data.FitRadialDistortion({}, {}, {}, item));
  hvector<CVGPerspectiveCameraModel> two = one(camera);
  two.push_back(camera);
  EXPECT_FALSE(data.FitRadialDistortion(one(grid), one(image), two, item));
  data.StageCalibration("", 0, 0, {});
  EXPECT_FALSE(data.FitRadialDistortion(one(grid), one(image), one(camera), item));
  EXPECT_EQ(item.k1, 7);
}

// The common focal length of a run whose photographs lack metadata focal
// lengths: the score-weighted mean of the solved focal lengths, cut to ten
// times the larger image side, and whether the cameras are solved again.
TEST(CalibrationRunFocalLength, WeightedMeanAndTheTenfoldCap) {
  struct Case {
    std::vector<double> scores, focals;
    int longerSide;
    bool missing;
    double F;
    bool resolve;
  };
  const std::vector<Case> cases = {
      {{2, 1, 1}, {1000, 1200, 1400}, 1000, true, 1150, true},     // mean, several cameras
      {{2, 1, 1}, {1000, 1200, 1400}, 1000, false, 1150, false},   // all have metadata
      {{1, 3}, {12000, 12000}, 1000, true, 10000, true},           // twelve times the side, cut
      {{1}, {3000}, 1000, true, 3000, false},                      // one camera below the cap
      {{1}, {12000}, 1000, true, 10000, true},                     // one camera, cut
      {{1}, {10000}, 1000, true, 10000, true},                     // exactly ten times counts as cut
      {{0.5, 0.5}, {9000, 11000}, 1000, true, 10000, true},        // mean exactly at the cap
      {{1, 1}, {30000, 10}, 2000, true, 15005, true},              // mean below the cap
  };
  for (const Case& c : cases) {
    double focalSum = 0, weightSum = 0;
    for (std::size_t i = 0; i < c.scores.size(); ++i) {
      focalSum += c.scores[i] * c.focals[i];
      weightSum += c.scores[i];
    }
    bool resolve = !c.resolve;
    const double F = CalibrationRunFocalLength(focalSum, weightSum, static_cast<int>(c.scores.size()), c.longerSide,
                                               c.missing, resolve);
    EXPECT_DOUBLE_EQ(F, c.F) << c.focals[0] << " x" << c.scores.size();
    EXPECT_EQ(resolve, c.resolve) << c.focals[0] << " x" << c.scores.size();
  }
}
