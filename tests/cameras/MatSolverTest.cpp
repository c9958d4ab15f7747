// The camera of one photograph from mat correspondences, on pattern points
// projected by known cameras; the engine's three consensus scorers.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "tests/support/SolverScenes.h"
#include "tests/support/PrintedMatDots.h"
#include "cameras/ZELSolver.h"
#include "core/CVGRandom.h"

namespace {

constexpr double kDegree = std::numbers::pi / 180;


// A camera above the mat at the given elevation and azimuth, 3 units from a
// point beside the mat's centre (the plane calibration cannot place a camera
// whose image of the mat's centre lies exactly on the principal point's row
// from exact data), on a 1536 x 1024 frame.
CVGPerspectiveCameraModel MatCamera(double elevationDeg, double azimuthDeg, double focal) {
  const double e = elevationDeg * kDegree, a = azimuthDeg * kDegree;
  const CVGVector3 target(0.15, -0.1, 0);
  const CVGVector3 C = target + CVGVector3(3 * std::cos(e) * std::cos(a), 3 * std::cos(e) * std::sin(a), 3 * std::sin(e));
  return CVGPerspectiveCameraModel(LookAt(C, target, 0.1),
                                   CVGIntrinsicMatrix(focal, focal, 767.5, 511.5));
}

// The start camera of a calibration: right principal point and aspect, a
// wrong focal length, identity pose.
CVGPerspectiveCameraModel StartCamera() {
  return CVGPerspectiveCameraModel(CVGEuclideanTransformation3D(), CVGIntrinsicMatrix(1000, 1000, 767.5, 511.5));
}

hvector<CVGPoint2D> NoisyProjection(const CVGPerspectiveCameraModel& camera, const hvector<CVGPoint3D>& dots,
                                    double sigma) {
  hvector<CVGPoint2D> pixels;
  for (const CVGPoint3D& X : dots) {
    const CVGPoint2D u = camera.Project(X);
    pixels.push_back(CVGPoint2D(u.x + sigma * Gaussian(), u.y + sigma * Gaussian()));
  }
  return pixels;
}

double CentreError(const CVGPerspectiveCameraModel& a, const CVGPerspectiveCameraModel& b) {
  const CVGPoint3D ca = a.CameraCentre(), cb = b.CameraCentre();
  return std::hypot(ca.x - cb.x, ca.y - cb.y, ca.z - cb.z);
}

template <class T>
hvector<T> Head(const hvector<T>& list, int n) {
  return hvector<T>(list.data(), list.data() + n);
}

std::string MessageOf(const std::exception& e) { return e.what(); }

}  // namespace

TEST(MatSolver, RecoversKnownCamerasFromNoisyDotsWithOutliers) {
  struct Case {
    double elevation, azimuth, focal, sigma;
  };
  const Case cases[] = {{25, 10, 1400, 0.0}, {40, 100, 1100, 0.1}, {55, 200, 1800, 0.15}, {70, 300, 1400, 0.1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "elevation " << c.elevation << " focal " << c.focal);
    CVGRandom::Seed(3);
    const CVGPerspectiveCameraModel truth = MatCamera(c.elevation, c.azimuth, c.focal);
    const hvector<CVGPoint3D> dots = PrintedDots();
    hvector<CVGPoint2D> pixels = NoisyProjection(truth, dots, c.sigma);
    // Five gross outliers.
    for (int k = 0; k < 5; ++k) pixels[static_cast<std::size_t>(7 * k + 3)].x += 40 + 10 * k;

    CVGPerspectiveCameraModel camera = StartCamera();
    ZELSolver solver(1.5, 10000, 16);
    solver.Solve(dots, pixels, camera);

    const double exact = c.sigma == 0.0 ? 1e-6 : 0.01;
    EXPECT_NEAR(camera.Intrinsics().Fx() / c.focal, 1.0, exact);
    EXPECT_DOUBLE_EQ(camera.Intrinsics().Fx(), camera.Intrinsics().Fy());
    EXPECT_LT(AngleBetweenDegrees(camera.Pose().Rotation(), truth.Pose().Rotation()), c.sigma == 0.0 ? 1e-6 : 0.1);
    EXPECT_LT(CentreError(camera, truth) / 3.0, exact);
    EXPECT_GT(camera.CameraCentre().z, 0.0);
    EXPECT_EQ(solver.GetInlierCount(), 55);
    EXPECT_GT(solver.GetScore(), 0.0);
  }
}

TEST(MatSolver, KnownIntrinsicsAreKeptAndAnAspectIsCalibratedWith) {
  CVGRandom::Seed(4);
  const hvector<CVGPoint3D> dots = PrintedDots();
  // Working-copy pixels 0.3 % off square.
  CVGPerspectiveCameraModel truth = MatCamera(45, 30, 1200);
  truth.SetIntrinsics(CVGIntrinsicMatrix(1200, 1200 * 1.003, 767.5, 511.5));
  const hvector<CVGPoint2D> pixels = NoisyProjection(truth, dots, 0.0);

  CVGPerspectiveCameraModel calibrated(CVGEuclideanTransformation3D(), CVGIntrinsicMatrix(900, 900 * 1.003, 767.5, 511.5));
  ZELSolver(1.0, 2000, 16).Solve(dots, pixels, calibrated);
  EXPECT_NEAR(calibrated.Intrinsics().Fx(), 1200, 1e-6);
  EXPECT_NEAR(calibrated.Intrinsics().Fy(), 1200 * 1.003, 1e-6);

  CVGPerspectiveCameraModel known(CVGEuclideanTransformation3D(), truth.Intrinsics());
  ZELSolver solver(1.0, 2000, 3, true);
  hvector<CVGPoint3D> four = Head(dots, 4);
  four[3] = dots[20];
  hvector<CVGPoint2D> fourPixels;
  for (const CVGPoint3D& X : four) fourPixels.push_back(truth.Project(X));
  solver.Solve(four, fourPixels, known);
  EXPECT_EQ(known.Intrinsics().Fx(), 1200);
  EXPECT_LT(CentreError(known, truth), 1e-6);
}

TEST(MatSolver, TooFewOrUnusablePairsThrowAndLeaveTheCamera) {
  const hvector<CVGPoint3D> dots = PrintedDots();
  const CVGPerspectiveCameraModel truth = MatCamera(45, 30, 1200);
  struct Case {
    const char* what;
    hvector<CVGPoint3D> points;
    bool known;
    int minimum;
  };
  // One ray of eight collinear dots: every five-point calibration fails.
  hvector<CVGPoint3D> line;
  for (int k = 0; k < 8; ++k) line.push_back(CVGPoint3D(0.3 + 0.1 * k, 0.2 + 0.05 * k, 0.0));
  const Case cases[] = {
      {"four pairs to calibrate from", Head(dots, 4), false, 1},
      {"two pairs with known intrinsics", Head(dots, 2), true, 1},
      {"collinear dots", line, false, 1},
      {"two groups against a consensus of 16", Head(dots, 8), false, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CVGRandom::Seed(1);
    hvector<CVGPoint2D> pixels;
    for (const CVGPoint3D& X : c.points) pixels.push_back(truth.Project(X));
    CVGPerspectiveCameraModel camera = c.known ? truth : StartCamera();
    const CVGPerspectiveCameraModel before = camera;
    try {
      ZELSolver(1.0, 500, c.minimum, c.known).Solve(c.points, pixels, camera);
      ADD_FAILURE() << "no exception";
    } catch (const CVGException& e) {
      EXPECT_EQ(MessageOf(e), "Solver: not enough correspondences");
    }
    EXPECT_EQ(camera.Intrinsics().Fx(), before.Intrinsics().Fx());
    EXPECT_EQ(camera.Pose().Translation().z, before.Pose().Translation().z);
  }
}

TEST(MatSolver, CalibrationTrialsDrawFromTheGeneratorWithoutReseeding) {
  const hvector<CVGPoint3D> dots = PrintedDots();
  CVGRandom::Seed(9);
  const hvector<CVGPoint2D> pixels = NoisyProjection(MatCamera(35, 60, 1300), dots, 0.4);
  auto focalAfterSeed = [&](std::uint32_t seed) {
    CVGRandom::Seed(seed);
    CVGPerspectiveCameraModel camera = StartCamera();
    ZELSolver(1.0, 2, 16).Solve(dots, pixels, camera);
    return camera.Intrinsics().Fx();
  };
  EXPECT_EQ(focalAfterSeed(5), focalAfterSeed(5));
  EXPECT_NE(focalAfterSeed(5), focalAfterSeed(6));
}

// The rating against a numerical Hessian of the summed squared reprojection
// error in focal length and distance along the optical axis.
TEST(MatSolver, RatingIsTheFlattestCurvaturePerUnitFocalLength) {
  CVGRandom::Seed(11);
  const hvector<CVGPoint3D> dots = PrintedDots();
  const CVGPerspectiveCameraModel camera = MatCamera(50, 15, 1500);
  const hvector<CVGPoint2D> pixels = NoisyProjection(camera, dots, 0.3);
  CVGPoint3D2DSet pairs;
  for (std::size_t k = 0; k < dots.size(); ++k) pairs.push_back({dots[k], pixels[k]});

  auto error = [&](double df, double dz) {
    CVGPerspectiveCameraModel c = camera;
    const CVGIntrinsicMatrix& K = camera.Intrinsics();
    c.SetIntrinsics(CVGIntrinsicMatrix(K.Fx() + df, K.Fy() + df, K.PrincipalPoint().x, K.PrincipalPoint().y));
    CVGVector3 t = camera.Pose().Translation();
    t.z += dz;
    c.SetPose(CVGEuclideanTransformation3D(camera.Pose().Rotation(), t));
    double s = 0;
    for (const CVGPoint3D2D& p : pairs) s += c.SquaredProjectionError(p.world, p.pixel);
    return s;
  };
  const double hf = 0.5, hz = 1e-4;
  const double Hff = (error(hf, 0) - 2 * error(0, 0) + error(-hf, 0)) / (hf * hf);
  const double Hzz = (error(0, hz) - 2 * error(0, 0) + error(0, -hz)) / (hz * hz);
  const double Hfz = (error(hf, hz) - error(hf, -hz) - error(-hf, hz) + error(-hf, -hz)) / (4 * hf * hz);
  const double T = Hff + Hzz;
  const double lambda = (T - std::sqrt(T * T - 4 * (Hff * Hzz - Hfz * Hfz))) / 2;
  const double w = (lambda - Hff) / Hfz;
  const double expected = lambda * (1 + w * w);
  EXPECT_NEAR(ZELSolver::Rating(pairs, camera) / expected, 1.0, 1e-4);

  // A pixel where the mixed derivative vanishes: the focal curvature alone.
  CVGPoint3D2DSet one;
  one.push_back({CVGPoint3D(1, 0, 1), CVGPoint2D(-200, 0)});
  const CVGPerspectiveCameraModel unit(CVGEuclideanTransformation3D(), CVGIntrinsicMatrix(100, 100, 0, 0));
  EXPECT_EQ(ZELSolver::Rating(one, unit), 2.0);
}

namespace {

// Identity pose, f = 100, principal point 0: the world point (x, y, 1) is seen
// at (-100 x, -100 y). A record with squared error e along x.
CVGPoint3D2D RecordWithError(double e) { return {CVGPoint3D(0.01, 0.02, 1), CVGPoint2D(-1 + std::sqrt(e), -2)}; }
CVGPoint3D2D RecordBehind() { return {CVGPoint3D(0.01, 0.02, -1), CVGPoint2D(1, 2)}; }
const CVGPerspectiveCameraModel kUnitCamera(CVGEuclideanTransformation3D(), CVGIntrinsicMatrix(100, 100, 0, 0));

// E = [t]x for t = (1, 0, 0): the squared Sampson distance of (x1, y1) and
// (x2, y2) is (y1 - y2)^2 / 2.
CVGPoint2DBilinearPair PairWithError(double e) {
  return CVGPoint2DBilinearPair::FromPoints(CVGPoint2D(0.3, 0.1 + std::sqrt(2 * e)), CVGPoint2D(0.5, 0.1));
}
const CVGEssentialMatrix kSideways(CrossProductMatrix(CVGVector3(1, 0, 0)));

}  // namespace

TEST(MatScorers, ScoresAndThresholds) {
  // Tolerance 1: thr = 9. Errors 0, 4 and 8 count; 9 and a point behind do not.
  CVGPoint3D2DSet data;
  for (const double e : {0.0, 4.0, 9.0, 8.0}) data.push_back(RecordWithError(e));
  data.push_back(RecordBehind());
  const double s = 12.0, n = 3.0;

  ZELPerspectiveModelCountInliers solverScorer(1.0);
  EXPECT_NEAR(solverScorer.Count(data, kUnitCamera), n + 0.5 - 0.5 * s / (n * 9), 1e-9);
  EXPECT_EQ(solverScorer.GetInlierCount(), 3);
  CVGPoint3D2DSet inliers;
  solverScorer.Reset();
  EXPECT_NEAR(solverScorer.CollectInliers(data, kUnitCamera, inliers), n + 0.5 - 0.5 * s / (n * 9), 1e-9);
  EXPECT_EQ(inliers.size(), 3u);
  EXPECT_FALSE(solverScorer.IsInlier(RecordBehind(), kUnitCamera));
  EXPECT_TRUE(solverScorer.IsInlier(RecordWithError(8.9), kUnitCamera));
  solverScorer.Reset();
  CVGPoint3D2DSet none;
  none.push_back(RecordWithError(10));
  EXPECT_EQ(solverScorer.Count(none, kUnitCamera), 0.5);

  ZELPerspectiveCameraModelCountInlierPoints markerScorer(1.0);
  EXPECT_NEAR(markerScorer.Count(data, kUnitCamera), n - 0.5 * s / (n * 9), 1e-9);
  EXPECT_FALSE(markerScorer.IsInlier(RecordBehind(), kUnitCamera));
  markerScorer.Reset();
  EXPECT_EQ(markerScorer.Count(none, kUnitCamera), 0.0);

  CVGPoint2DBilinearSet pairs;
  for (const double e : {0.0, 4.0, 9.5, 8.0, 12.0}) pairs.push_back(PairWithError(e));
  ZELEssentialMatrixCountInlierPoints twoView(1.0);
  EXPECT_NEAR(twoView.Count(pairs, kSideways), n - 0.5 * s / (n * 9), 1e-9);
  EXPECT_TRUE(twoView.IsInlier(pairs[3], kSideways));
  EXPECT_FALSE(twoView.IsInlier(pairs[2], kSideways));
  twoView.EnforceConstraint();
  twoView.Reset();
  EXPECT_NEAR(twoView.Count(pairs, kSideways), n - 0.5 * s / (n * 9), 1e-9);
  twoView.LoosenThreshold();
  EXPECT_NEAR(twoView.Tolerance(), std::sqrt(2.0), 1e-15);
  EXPECT_EQ(twoView.GetInlierCount(), 0);
  // thr = 18: all five count.
  EXPECT_NEAR(twoView.Count(pairs, kSideways), 5 - 0.5 * 33.5 / (5 * 18.0), 1e-9);
}

TEST(MatScorers, EarlyStops) {
  // After a model with three inliers, a model whose fourth record is an
  // outlier with two records left: the solver's scorer goes on while
  // remaining >= best, the marker scorer stops at remaining <= best, the
  // two-view scorer gives -1 once remaining < best.
  CVGPoint3D2DSet good;
  for (int k = 0; k < 3; ++k) good.push_back(RecordWithError(1));
  CVGPoint3D2DSet worse;
  worse.push_back(RecordWithError(20));
  worse.push_back(RecordWithError(1));
  worse.push_back(RecordWithError(1));

  ZELPerspectiveModelCountInliers solverScorer(1.0);
  solverScorer.Count(good, kUnitCamera);
  // remaining 2 < best 3 at the first record: stop with nothing counted.
  EXPECT_EQ(solverScorer.Count(worse, kUnitCamera), 0.5);
  solverScorer.Reset();
  solverScorer.Count(Head(good, 2), kUnitCamera);
  // remaining 2 == best 2: goes on and counts both.
  EXPECT_NEAR(solverScorer.Count(worse, kUnitCamera), 2 + 0.5 - 0.5 * 2 / (2 * 9.0), 1e-12);

  ZELPerspectiveCameraModelCountInlierPoints markerScorer(1.0);
  markerScorer.Count(Head(good, 2), kUnitCamera);
  EXPECT_EQ(markerScorer.Count(worse, kUnitCamera), 0.0);

  CVGPoint2DBilinearSet twoGood, twoWorse;
  for (int k = 0; k < 3; ++k) twoGood.push_back(PairWithError(1));
  twoWorse.push_back(PairWithError(20));
  twoWorse.push_back(PairWithError(1));
  twoWorse.push_back(PairWithError(1));
  ZELEssentialMatrixCountInlierPoints twoView(1.0);
  twoView.Count(twoGood, kSideways);
  EXPECT_EQ(twoView.Count(twoWorse, kSideways), -1.0);
  EXPECT_EQ(twoView.GetInlierCount(), 3);
}
