// Triangulation of points, the packed Cholesky solves beneath it, and the
// closed-form calibration from views of the mat plane.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/support/DenseReference.h"
#include "tests/support/SolverScenes.h"
#include "cameras/CVGLinearLeastSquares.h"
#include "cameras/CVGPerspectiveCameraCalibrate.h"
#include "cameras/CVGPoint3DSolve.h"

namespace {

// Compares the in-place packed solve with a dense solve in long double, whose own rounding is
// small beside the tolerance.
TEST(LinearSolveIP, MatchesALongDoubleSolve) {
  CVGRandom::Seed(4);
  for (const int n : {2, 3, 5}) {
    for (int trial = 0; trial < 20; ++trial) {
      // A = B^T B + I, positive definite.
      std::vector<double> B(static_cast<std::size_t>(n * n));
      for (double& v : B) v = Uniform(-3, 3);
      ntest::Matrix A(static_cast<std::size_t>(n), std::vector<long double>(static_cast<std::size_t>(n)));
      std::vector<double> packed(static_cast<std::size_t>(n * (n + 1) / 2));
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
          // The identity enters through the starting value, so the eigenvalues of A are at least 1
          // even when B is close to singular, and the factorization cannot break down.
          long double s = i == j ? 1.0L : 0.0L;
          for (int k = 0; k < n; ++k)
            s += static_cast<long double>(B[static_cast<std::size_t>(k * n + i)]) * B[static_cast<std::size_t>(k * n + j)];
          A[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = s;
        }
      // Packs the upper triangle column by column: entry (i, j) with i <= j goes to i + j (j + 1)
      // / 2, so (1, 2) lands at 1 + 3 = 4.
      for (int j = 0; j < n; ++j)
        for (int i = 0; i <= j; ++i)
          packed[static_cast<std::size_t>(i + j * (j + 1) / 2)] =
              static_cast<double>(A[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)]);
      std::vector<double> b(static_cast<std::size_t>(n));
      std::vector<long double> bl(static_cast<std::size_t>(n));
      // The right-hand side is drawn as a double and widened without loss, so both solvers start
      // from the same numbers.
      for (int i = 0; i < n; ++i) bl[static_cast<std::size_t>(i)] = b[static_cast<std::size_t>(i)] = Uniform(-5, 5);
      // The reference solves the same (rounded) matrix.
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
          A[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] =
              packed[static_cast<std::size_t>(std::min(i, j) + std::max(i, j) * (std::max(i, j) + 1) / 2)];
      const std::vector<long double> x = ntest::DenseSolve(A, bl);
      // Overwrites b with the solution. The reference has its own copies in A and bl, so nothing
      // it needs is lost here.
      LinearSolveIP(n, packed.data(), b.data());
      // The tolerance is absolute for small components and relative for large ones.
      for (int i = 0; i < n; ++i)
        EXPECT_NEAR(b[static_cast<std::size_t>(i)], static_cast<double>(x[static_cast<std::size_t>(i)]),
                    1e-12 * (1 + std::fabs(static_cast<double>(x[static_cast<std::size_t>(i)]))))
            << "n " << n;
    }
  }
}

TEST(LinearSolveIP, PackedLayoutAndRefusals) {
  // [[4, 2, 0], [2, 5, 1], [0, 1, 3]] packed as (0,0), (0,1), (1,1), (0,2), (1,2), (2,2).
  double packed[6] = {4, 2, 5, 0, 1, 3};
  // Row by row: 4 + 4 + 0 = 8, 2 + 10 + 3 = 15 and 0 + 2 + 9 = 11. A solver that read the packing
  // by rows would see another matrix and miss (1, 2, 3).
  double b[3] = {8, 15, 11};  // A (1, 2, 3)
  LinearSolveIP(3, packed, b);
  EXPECT_NEAR(b[0], 1, 1e-14);
  EXPECT_NEAR(b[1], 2, 1e-14);
  EXPECT_NEAR(b[2], 3, 1e-14);

  struct Case {
    double packed[3];
    const char* what;
  };
  // The entries are (0,0), (0,1), (1,1). The second pivot is 1 - 2 * 2 = -3 in the first case and
  // 1 - 1 * 1 = 0 in the second, and in the third the first pivot is already 0. A NaN pivot
  // compares false with everything, so a plain "pivot <= 0" check would let the last one through.
  const Case refused[] = {{{1, 2, 1}, "indefinite"},
                          {{1, 1, 1}, "singular"},
                          {{0, 0, 0}, "zero"},
                          {{1, 0, NAN}, "not a number"}};
  for (const Case& c : refused) {
    double p[3] = {c.packed[0], c.packed[1], c.packed[2]};
    double rhs[2] = {1, 2};
    try {
      LinearSolveIP(2, p, rhs);
      ADD_FAILURE() << c.what;
    } catch (const CVGNotPositiveDefiniteMatrixException& e) {
      EXPECT_STREQ(e.what(), "LinearSolveIP");
    }
    // A refused matrix must leave the right-hand side alone, so the solver may not start
    // substituting into it before the factorization has succeeded.
    EXPECT_EQ(rhs[0], 1);
    EXPECT_EQ(rhs[1], 2);
  }
}

// Spaces n cameras evenly on a circle of radius 5, aimed at the origin. For n = 2 they stand
// opposite each other, at angles 0 and pi. Heights from 1 to 3 keep the line between them at z >=
// 1, at or above the cube of test points; a point on that line would have no determined depth.
hvector<CVGPerspectiveCameraModel> CamerasAround(int n) {
  hvector<CVGPerspectiveCameraModel> cameras;
  for (int k = 0; k < n; ++k) {
    const double a = 2 * std::numbers::pi * k / n;
    cameras.push_back(CVGPerspectiveCameraModel(
        LookAt(CVGVector3(5 * std::cos(a), 5 * std::sin(a), Uniform(1, 3)), CVGVector3(0, 0, 0),
               Uniform(-0.3, 0.3)),
        CVGIntrinsicMatrix(Uniform(800, 1200), Uniform(800, 1200), 320, 240)));
  }
  return cameras;
}

TEST(Triangulation, ExactFromTwoToEightCameras) {
  CVGRandom::Seed(9);
  for (int n = 2; n <= 8; ++n) {
    const hvector<CVGPerspectiveCameraModel> cameras = CamerasAround(n);
    // One solver serves five points in turn, so Solve must not carry sums over from an earlier
    // call.
    CVGPoint3DSolvePerspectiveCameraModel solver(cameras);
    for (int trial = 0; trial < 5; ++trial) {
      const CVGPoint3D truth(Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1));
      hvector<CVGPoint2D> pixels;
      // Pixels are matched to cameras by position, so they are pushed in camera order.
      for (const CVGPerspectiveCameraModel& c : cameras) pixels.push_back(c.Project(truth));
      CVGPoint3D X(0, 0, 0);
      solver.Solve(pixels, X);
      EXPECT_LT((X - truth).Length(), 1e-10) << n << " cameras";
    }
  }
}

TEST(Triangulation, SingularRaysThrowAndLeaveThePoint) {
  const CVGIntrinsicMatrix K(1000, 1000, 320, 240);
  const CVGPerspectiveCameraModel a(CVGEuclideanTransformation3D(), K);
  // Same orientation and intrinsics as a, with a shifted centre, so equal pixels give parallel
  // rays that meet only at infinity.
  const CVGPerspectiveCameraModel b(
      CVGEuclideanTransformation3D(CVGFixedSizeMatrix<3, 3>::Identity(), CVGVector3(-1, 0, 0)), K);
  struct Case {
    hvector<CVGPerspectiveCameraModel> cameras;
    hvector<CVGPoint2D> pixels;
    const char* what;
  };
  hvector<CVGPerspectiveCameraModel> none, one, two;
  one.push_back(a);
  two.push_back(a);
  two.push_back(b);
  hvector<CVGPoint2D> pixel, twice;
  pixel.push_back(CVGPoint2D(300, 200));
  twice = pixel;
  twice.push_back(CVGPoint2D(300, 200));  // the same pixel: parallel rays
  // No camera gives no equations, one camera fixes two of the three coordinates, and parallel rays
  // leave the distance along them open. The three cases must end in the same refusal by the packed
  // solve.
  const Case cases[] = {{none, pixel, "no camera"}, {one, pixel, "one camera"}, {two, twice, "parallel rays"}};
  for (const Case& c : cases) {
    CVGPoint3DSolvePerspectiveCameraModel solver(c.cameras);
    // Recognisable values that must survive the exception: the point may be written only once the
    // solve has succeeded.
    CVGPoint3D X(7, 8, 9);
    try {
      solver.Solve(c.pixels, X);
      ADD_FAILURE() << c.what;
    } catch (const CVGNotPositiveDefiniteMatrixException& e) {
      EXPECT_STREQ(e.what(), "LinearSolveIP") << c.what;
    }
    EXPECT_EQ(X.x, 7);
    EXPECT_EQ(X.y, 8);
    EXPECT_EQ(X.z, 9);
  }
}

// Ratio Fx / Fy. Calibration is given this and the principal point, and finds the focal length and
// the poses.
constexpr double kAspect = 1.1;
const CVGPoint2D kPrincipal(350, 210);

// Poses of every branch of the radial-alignment solution. The world origin
// must not lie on the camera's x z plane (ty = 0 makes the first stage
// singular).
CVGFixedSizeMatrix<3, 3> Tilted();

// Order matters to callers: the tests below pick the oblique view by index 0 and the nearly
// head-on one by index 5, so new poses belong at the end.
std::vector<std::pair<const char*, CVGEuclideanTransformation3D>> CalibrationPoses() {
  const CVGVector3 X(1, 0, 0), Y(0, 1, 0), Z(0, 0, 1);
  // A turn by 0.5 radians about the viewing axis. In the two "looking along" poses it keeps the
  // other entries of the first two rows away from zero, so just the named pair vanishes.
  const double c = std::cos(0.5), s = std::sin(0.5);
  // The three axis arguments of PoseFromAxes become the rows of the rotation. With Z as the first
  // row, (r11, r12) is (0, 0), which is the case the first label names. The axes form a
  // right-handed set in each of these poses.
  return {
      {"oblique", LookAt(CVGVector3(3, -4, 4), CVGVector3(0.4, 0.3, 0), 0.4)},
      {"x axis vertical", PoseFromAxes(CVGVector3(0.7, -6, 2), Z, X, Y)},     // r11 = r12 = 0
      {"y axis vertical", PoseFromAxes(CVGVector3(0.7, -6, 2), X, -Z, Y)},    // r21 = r22 = 0
      {"looking along X", PoseFromAxes(CVGVector3(-6, 0.5, 2), CVGVector3(0, c, s),
                                       CVGVector3(0, -s, c), X)},             // r11 = r21 = 0
      {"looking along Y", PoseFromAxes(CVGVector3(0.7, -6, 2), CVGVector3(c, 0, s),
                                       CVGVector3(s, 0, -c), Y)},             // r12 = r22 = 0
      {"nearly head-on", PoseFromAxes(CVGVector3(0.2, 0.1, 5), Tilted() * X, Tilted() * -Y, Tilted() * -Z)},
  };
}

// 5 degrees off a view straight down, turned by 40 degrees.
CVGFixedSizeMatrix<3, 3> Tilted() {
  // The right factor acts first: a turn of 0.7 radians about z, then the tilt. The tilt makes
  // depth vary over the plane; without it this would be the head-on view, whose focal length
  // cannot be found.
  return AxisRotation(CVGVector3(1, 1, 0), 5 * std::numbers::pi / 180) *
         AxisRotation(CVGVector3(0, 0, 1), 0.7);
}

TEST(Calibrate, EveryBranchGivesBackTheCamera) {
  const hvector<CVGPoint3D> dots = MatDots();
  for (const auto& [name, pose] : CalibrationPoses()) {
    const double f = 900;
    const CVGPerspectiveCameraModel truth(
        pose, CVGIntrinsicMatrix(kAspect * f, f, kPrincipal.x, kPrincipal.y));
    hvector<CVGPoint3D> visible;
    // A point behind the camera would still project to some pixel, so the assertion below makes
    // sure that the pose really sees all the dots.
    for (const CVGPoint3D& X : dots)
      if (truth.Depth(X) > 0) visible.push_back(X);
    ASSERT_EQ(visible.size(), dots.size()) << name;
    CVGPerspectiveCameraModel camera;
    CVGPerspectiveCameraCalibrateKViewNCoplanarPoints::Calibrate(kAspect, kPrincipal, dots,
                                                                 Project(truth, dots), camera);
    EXPECT_LT(MaxAbsDifference(camera.Pose().Rotation(), pose.Rotation()), 1e-9) << name;
    EXPECT_LT((camera.Pose().Translation() - pose.Translation()).Length(), 1e-9) << name;
    EXPECT_NEAR(camera.Intrinsics().Fy(), f, 1e-9 * f) << name;
    EXPECT_NEAR(camera.Intrinsics().Fx(), kAspect * f, 1e-9 * f) << name;
  }
}

// The views are made with focal lengths 800 and 1000, so the shared result must be their mean,
// 900, with Fx = 1.1 * 900 = 990.
TEST(Calibrate, ViewsShareTheMeanFocalLength) {
  const hvector<CVGPoint3D> dots = MatDots();
  const auto poses = CalibrationPoses();
  const double f1 = 800, f2 = 1000;
  CVGPerspectiveCameraCalibrateKViewNCoplanarPoints calibration(kAspect, kPrincipal);
  const CVGPerspectiveCameraModel a(poses[0].second, CVGIntrinsicMatrix(kAspect * f1, f1, kPrincipal.x, kPrincipal.y));
  const CVGPerspectiveCameraModel b(poses[5].second, CVGIntrinsicMatrix(kAspect * f2, f2, kPrincipal.x, kPrincipal.y));
  calibration.AddView(dots, Project(a, dots));
  calibration.AddView(dots, Project(b, dots));
  CVGIntrinsicMatrix K;
  calibration.Solve(K);
  EXPECT_NEAR(K.Fy(), 900, 1e-6);
  EXPECT_NEAR(K.Fx(), kAspect * 900, 1e-6);
  EXPECT_EQ(K.PrincipalPoint().x, kPrincipal.x);
  for (int i = 0; i < 2; ++i) {
    CVGPerspectiveCameraModel camera;
    // Cameras are fetched after Solve: they combine the shared intrinsics with the pose of their
    // own view, in the order of the AddView calls.
    calibration.GetCamera(i, camera);
    EXPECT_EQ(camera.Intrinsics().Fy(), K.Fy());
    EXPECT_EQ(camera.Intrinsics().Fx(), K.Fx());
    // The rotation still matches although 900 is the true focal length of neither view, so
    // averaging must not feed back into it. The translation is not compared.
    EXPECT_LT(MaxAbsDifference(camera.Pose().Rotation(), (i == 0 ? a : b).Pose().Rotation()), 1e-9);
  }
  CVGPerspectiveCameraModel unused;
  // Two views have indices 0 and 1, so 2 is the first index out of range.
  EXPECT_THROW(calibration.GetCamera(2, unused), CVGException);
}

// Seen straight down, every point has the same depth: the image fixes only
// f / tz, so the second stage is singular.
TEST(Calibrate, HeadOnViewLeavesTheFocalLengthOpen) {
  const hvector<CVGPoint3D> dots = MatDots();
  // Turning about z leaves the viewing axis along -z, so the plane stays parallel to the image.
  // Doubling both f and tz would then give the same pixels.
  const CVGFixedSizeMatrix<3, 3> turn = AxisRotation(CVGVector3(0, 0, 1), 0.7);
  const CVGPerspectiveCameraModel truth(
      PoseFromAxes(CVGVector3(0.2, 0.1, 5), turn * CVGVector3(1, 0, 0), turn * CVGVector3(0, -1, 0),
                   CVGVector3(0, 0, -1)),
      CVGIntrinsicMatrix(kAspect * 900, 900, kPrincipal.x, kPrincipal.y));
  CVGPerspectiveCameraModel camera;
  try {
    CVGPerspectiveCameraCalibrateKViewNCoplanarPoints::Calibrate(kAspect, kPrincipal, dots,
                                                                 Project(truth, dots), camera);
    ADD_FAILURE() << "no exception";
  } catch (const CVGNotPositiveDefiniteMatrixException& e) {
    EXPECT_STREQ(e.what(), "LinearSolveIP");
  }
  // The camera still has the zero focal length it was constructed with, so a failed calibration
  // writes no partial result.
  EXPECT_EQ(camera.Intrinsics().Fy(), 0.0);
}

TEST(Calibrate, TooFewCorrespondencesThrow) {
  const hvector<CVGPoint3D> dots = MatDots();
  const CVGPerspectiveCameraModel truth(CalibrationPoses()[0].second,
                                        CVGIntrinsicMatrix(kAspect * 900, 900, kPrincipal.x, kPrincipal.y));
  const hvector<CVGPoint2D> pixels = Project(truth, dots);
  // With coplanar points the radial-alignment stage has five unknowns and gets one equation per
  // point, so four points are one too few.
  for (const std::size_t n : {0u, 4u}) {
    const hvector<CVGPoint3D> few(dots.data(), dots.data() + n);
    const hvector<CVGPoint2D> fewPixels(pixels.data(), pixels.data() + n);
    // Starts as a valid camera, so the comparison after the exception can tell that it was left
    // alone.
    CVGPerspectiveCameraModel camera = truth;
    EXPECT_THROW(CVGPerspectiveCameraCalibrateKViewNCoplanarPoints::Calibrate(kAspect, kPrincipal, few,
                                                                              fewPixels, camera),
                 CVGNotPositiveDefiniteMatrixException)
        << n << " points";
    EXPECT_EQ(MaxAbsDifference(camera.Pose().Rotation(), truth.Pose().Rotation()), 0.0);
  }
  CVGPerspectiveCameraCalibrateKViewNCoplanarPoints empty(kAspect, kPrincipal);
  CVGIntrinsicMatrix K(1, 2, 3, 4);
  // Solving without views must be refused instead of averaging over nothing, and K keeps the
  // values it had.
  EXPECT_THROW(empty.Solve(K), CVGNotPositiveDefiniteMatrixException);
  EXPECT_EQ(K.Fy(), 2);
}

}  // namespace
