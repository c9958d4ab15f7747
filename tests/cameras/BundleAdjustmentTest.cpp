// Bundle adjustment: the analytic Jacobian against differences of the
// residual function, the gauge, the ordering of measurements, failures, a
// dense least-squares reference, and a ring of cameras through a half turn.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <cmath>
#include <vector>

#include "tests/support/DenseReference.h"
#include "tests/support/SolverScenes.h"
#include "cameras/CVGPerspectiveSFMSolve.h"
#include "core/CVGException.h"

namespace {

// Builds synthetic scenes of cameras and points from a seeded random source and checks that the
// bundle adjustment solver brings a disturbed copy back. MakeScene projects known points into
// known cameras, Perturbed moves a copy away from the truth, and Solve runs the solver on that
// copy in place. Perturbed and the solver both leave camera 0 and the Z of point 0 alone, which
// removes the seven freedoms (turn, shift, scale) that pixels cannot show and makes a solved scene
// comparable with the truth. DenseReference minimises the same cost by a separate route and has to
// read the start scene before Solve overwrites it.
struct Scene {
  hvector<CVGPerspectiveCameraModel> cameras;
  hvector<CVGPoint3D> points;
  CVGSFMObservations observations;
};

// The two focal lengths differ, so a Jacobian or residual that swapped the image axes would not
// pass.
const CVGIntrinsicMatrix kIntrinsics(900, 880, 320, 240);

// Cameras on a circle of radius 5 around the z axis at height `height`,
// looking at the origin, and points in the unit cube; every camera sees every
// point. Noise: Gaussian pixel noise of that sigma.
Scene MakeScene(const std::vector<double>& azimuthsDegrees, int points, double height, double noise) {
  Scene s;
  for (const double a : azimuthsDegrees) {
    const double r = a * std::numbers::pi / 180;
    // The target is slightly off the origin, so the viewing directions do not meet in a point of
    // special symmetry. Azimuth 90 with height 2 puts the camera at (0, 5, 2).
    s.cameras.push_back(CVGPerspectiveCameraModel(
        LookAt(CVGVector3(5 * std::cos(r), 5 * std::sin(r), height), CVGVector3(0.1, -0.2, 0.05), 0.1),
        kIntrinsics));
  }
  // Point 0 gets a Z of 0.4, the coordinate that fixes the scale. It has to differ from the height
  // of camera 0: if the two were equal, scaling the scene about that camera would leave this Z
  // unchanged and the scale would stay free.
  for (int q = 0; q < points; ++q)
    s.points.push_back(CVGPoint3D(Uniform(-1, 1), Uniform(-1, 1), q == 0 ? 0.4 : Uniform(-1, 1)));
  for (const CVGPoint3D& X : s.points) {
    std::map<int, CVGPoint2D> seen;
    // The Gaussian draws are made even when noise is 0, where they add nothing and the pixels are
    // exact projections.
    for (std::size_t k = 0; k < s.cameras.size(); ++k)
      seen[static_cast<int>(k)] =
          CVGPoint2D(s.cameras[k].Project(X).Vector() + CVGVector2(noise * Gaussian(), noise * Gaussian()));
    s.observations.push_back(seen);
  }
  return s;
}

// Rotations of cameras 1.. turned by `degrees` about random axes, their
// translations scaled by 1 + `scale`, and points (but point 0's Z) moved by
// up to `move`.
Scene Perturbed(Scene s, double degrees, double scale, double move) {
  // Starts at camera 1 because the solver keeps camera 0 as it finds it; a disturbed camera 0
  // would move the minimum away from the truth.
  for (std::size_t k = 1; k < s.cameras.size(); ++k) {
    const CVGEuclideanTransformation3D& pose = s.cameras[k].Pose();
    // The turn multiplies from the left, so it acts in camera axes, and the translation is
    // stretched separately: with scale 0.02 a length of 5 becomes 5.1.
    s.cameras[k].SetPose(CVGEuclideanTransformation3D(
        AxisRotation(RandomVector(1), degrees * std::numbers::pi / 180) * pose.Rotation(),
        pose.Translation() * (1 + scale)));
  }
  for (std::size_t q = 0; q < s.points.size(); ++q) {
    s.points[q].x += Uniform(-move, move);
    s.points[q].y += Uniform(-move, move);
    if (q > 0) s.points[q].z += Uniform(-move, move);
  }
  return s;
}

// Sums squared pixel distances over the observations present, with the map key as camera index.
// DenseReference::Minimise returns the same quantity, which lets the two results be compared.
double Cost(const Scene& s) {
  double sum = 0.0;
  for (std::size_t q = 0; q < s.points.size(); ++q)
    for (const auto& [k, pixel] : s.observations[q])
      sum += s.cameras[static_cast<std::size_t>(k)].SquaredProjectionError(s.points[q], pixel);
  return sum;
}

// Replaces the points and cameras of the scene with the solution, so a test copies what it wants
// to compare beforehand. An exception from the solver reaches the caller.
void Solve(Scene& s) {
  CVGPerspectiveSFMSolveNPointLevenbergMarquardt().Solve(s.observations, s.points, s.cameras);
}

TEST(BundleAdjustment, AnalyticJacobianMatchesDifferences) {
  CVGRandom::Seed(31);
  const Scene s = MakeScene({0, 70, 150, 230}, 8, 2, 0);
  hvector<int> cameraIndices, pointIndices;
  for (int k = 0; k < 4; ++k)
    for (int q = 0; q < 8; ++q)
      if ((k + q) % 5 != 4) {  // leave some observations out
        cameraIndices.push_back(k);
        pointIndices.push_back(q);
      }
  const int m = static_cast<int>(cameraIndices.size());
  // The held Z of point 0 is passed apart from the parameters. Of the 32 camera and point pairs,
  // the 6 with (k + q) % 5 == 4 are left out, so m is 26 and there are 52 residuals.
  const __CVGPerspectiveSFMFunction F(cameraIndices, pointIndices, s.cameras, 8, s.points[0].z);
  const int n = F.NumInputs();
  // 24 camera values and 24 point values, less the 6 of camera 0 and the Z of point 0, leave 41.
  ASSERT_EQ(n, 6 * 4 + 3 * 8 - 7);
  for (int trial = 0; trial < 3; ++trial) {
    CVGVector p(n);
    for (int k = 1; k < 4; ++k)
      for (int i = 0; i < 6; ++i) {
        const CVGVector3& t = s.cameras[static_cast<std::size_t>(k)].Pose().Translation();
        // Camera k >= 1 owns six slots from 6 * (k - 1): three for rotation, then three for
        // translation. Cameras 1 to 3 fill slots 0 to 17, point 0 has X and Y in 18 and 19, and
        // point q starts at 20 + 3 * (q - 1), so point 7 ends at 40, the last slot.
        p.SetElement(6 * (k - 1) + i, i < 3 ? Uniform(-0.05, 0.05) : t[i - 3] + Uniform(-0.1, 0.1));
      }
    p.SetElement(18, s.points[0].x);
    p.SetElement(19, s.points[0].y);
    for (int q = 1; q < 8; ++q)
      for (int c = 0; c < 3; ++c)
        p.SetElement(20 + 3 * (q - 1) + c, s.points[static_cast<std::size_t>(q)][c] + Uniform(-0.1, 0.1));

    CVGMatrix J = F.Jacobian(p);
    ASSERT_EQ(J.NumRows(), 2 * m);
    ASSERT_EQ(J.NumCols(), n);
    // Column v of the differences, row by row.
    std::vector<std::vector<double>> numeric(static_cast<std::size_t>(n));
    // Central differences have an error of order h squared, while rounding grows as h shrinks;
    // this step keeps both below the tolerance used further down.
    const double h = 1e-6;
    for (int v = 0; v < n; ++v) {
      CVGVector a = p, b = p;
      a.SetElement(v, p.GetElement(v) + h);
      b.SetElement(v, p.GetElement(v) - h);
      const CVGVector fa = F.Evaluate(a), fb = F.Evaluate(b);
      for (int r = 0; r < 2 * m; ++r)
        numeric[static_cast<std::size_t>(v)].push_back((fa.GetElement(r) - fb.GetElement(r)) / (2 * h));
    }
    for (int r = 0; r < 2 * m; ++r) {
      CVGVector unit(2 * m, 0.0);
      unit.SetElement(r, 1.0);
      // Multiplying the transposed Jacobian by a unit vector picks out one row, which is how the
      // test reads entries through the product the matrix offers.
      CVGMatrix row = CVGVector(n);
      J.TransposeMultiplyInto(unit, row);
      double scale = 0.0, worst = 0.0;
      // The tolerance follows the largest entry of the row, since derivatives by rotation,
      // translation and point coordinates differ widely in size.
      for (int v = 0; v < n; ++v) scale = std::max(scale, std::fabs(row.GetElement(v, 0)));
      for (int v = 0; v < n; ++v)
        worst = std::max(worst, std::fabs(row.GetElement(v, 0) - numeric[static_cast<std::size_t>(v)][static_cast<std::size_t>(r)]));
      EXPECT_LT(worst, 1e-6 * scale) << "residual " << r;
    }
  }
}

// Without noise the true scene has cost zero, so the solver has to return to it and not just to
// some lower cost.
TEST(BundleAdjustment, GaugeStaysAndPerturbedCamerasAreRestored) {
  CVGRandom::Seed(32);
  const Scene truth = MakeScene({0, 90, 200}, 12, 2, 0);
  Scene s = Perturbed(truth, 1.0, 0.02, 0.01);
  // Taken by value, because Solve writes to the cameras this pose comes from.
  const CVGEuclideanTransformation3D pose0 = s.cameras[0].Pose();
  const double z0 = s.points[0].z;
  Solve(s);
  // Exact equality is meant here: the gauge values are no parameters, so not even rounding may
  // touch them.
  EXPECT_EQ(MaxAbsDifference(s.cameras[0].Pose().Rotation(), pose0.Rotation()), 0.0);
  EXPECT_EQ((s.cameras[0].Pose().Translation() - pose0.Translation()).Length(), 0.0);
  EXPECT_EQ(s.points[0].z, z0);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_LT(MaxAbsDifference(s.cameras[k].Pose().Rotation(), truth.cameras[k].Pose().Rotation()), 1e-7);
    EXPECT_LT((s.cameras[k].Pose().Translation() - truth.cameras[k].Pose().Translation()).Length(), 1e-7);
    EXPECT_EQ(s.cameras[k].Intrinsics().Fx(), kIntrinsics.Fx());
  }
  for (std::size_t q = 0; q < 12; ++q) EXPECT_LT((s.points[q] - truth.points[q]).Length(), 1e-7);
}

// The pixels are noisy, so residuals stay nonzero at the minimum and a different summation order
// could show in the last bits. A std::map iterates by key, so both scenes have to give
// bit-identical results.
TEST(BundleAdjustment, InsertionOrderOfTheMapsDoesNotMatter) {
  CVGRandom::Seed(33);
  const Scene truth = MakeScene({0, 60, 130, 250}, 10, 1, 0.3);
  const Scene start = Perturbed(truth, 1.0, 0.02, 0.01);
  Scene a = start, b = start;
  // The copied observations are emptied first; the loop then appends one rebuilt map per point,
  // keeping index q aligned with the points.
  b.observations = CVGSFMObservations();
  for (std::size_t q = 0; q < start.observations.size(); ++q) {
    std::vector<std::pair<int, CVGPoint2D>> seen(start.observations[q].begin(), start.observations[q].end());
    std::reverse(seen.begin(), seen.end());
    std::map<int, CVGPoint2D> reversed;
    for (const auto& e : seen) reversed.insert(e);
    b.observations.push_back(reversed);
  }
  Solve(a);
  Solve(b);
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(MaxAbsDifference(a.cameras[k].Pose().Rotation(), b.cameras[k].Pose().Rotation()), 0.0);
    EXPECT_EQ((a.cameras[k].Pose().Translation() - b.cameras[k].Pose().Translation()).Length(), 0.0);
  }
  for (std::size_t q = 0; q < 10; ++q) EXPECT_EQ((a.points[q] - b.points[q]).Length(), 0.0);
}

// Camera 2 looks towards +x from x = -5, so a point at x = -7 has negative depth there. The
// observations still hold the pixels of the old position.
TEST(BundleAdjustment, PointBehindACameraThrowsAndChangesNothing) {
  CVGRandom::Seed(34);
  Scene s = MakeScene({0, 90, 180}, 6, 1, 0);
  // Camera 2 sits at (-5, 0, 1): a point beyond it is behind it.
  s.points[3] = CVGPoint3D(-7, 0.1, 1);
  // Copied after the point has been moved, so the comparison is with the state handed to the
  // solver.
  const Scene before = s;
  EXPECT_THROW(Solve(s), CVGPointBehindCameraException);
  for (std::size_t k = 0; k < 3; ++k)
    EXPECT_EQ(MaxAbsDifference(s.cameras[k].Pose().Rotation(), before.cameras[k].Pose().Rotation()), 0.0);
  for (std::size_t q = 0; q < 6; ++q) EXPECT_EQ((s.points[q] - before.points[q]).Length(), 0.0);
}

// Gauss-Newton in long double over the same residuals, with cameras k >= 1
// parametrised as exp(w) R0k (a different rotation parametrisation) and a
// Jacobian by central differences.
class DenseReference {
public:
  // Keeps a reference and copies nothing, so the scene must outlive this object and stay unchanged
  // while Minimise runs.
  explicit DenseReference(const Scene& s) : scene(s) {}

  // Runs a fixed number of full Gauss-Newton steps without damping or a convergence test, which
  // works because the start is close to the minimum. Returns the cost at the last step and leaves
  // the scene as it was.
  double Minimise(int iterations) {
    const int C = static_cast<int>(scene.cameras.size()), P = static_cast<int>(scene.points.size());
    std::vector<long double> x;
    for (int k = 1; k < C; ++k) {
      const CVGVector3& t = scene.cameras[static_cast<std::size_t>(k)].Pose().Translation();
      // The rotation part starts at zero because it is a turn relative to the start rotation; the
      // translation is absolute. With 3 cameras and 10 points x has 12 + 29 = 41 entries.
      for (const double v : {0.0, 0.0, 0.0, t.x, t.y, t.z}) x.push_back(v);
    }
    for (int q = 0; q < P; ++q)
      for (int c = 0; c < 3; ++c)
        if (q > 0 || c < 2) x.push_back(scene.points[static_cast<std::size_t>(q)][c]);
    const std::size_t n = x.size();
    for (int it = 0; it < iterations; ++it) {
      const std::vector<long double> r = Residuals(x);
      std::vector<std::vector<long double>> J(n);
      // J[v] holds column v, the derivative of all residuals by parameter v, so the first index is
      // the parameter.
      for (std::size_t v = 0; v < n; ++v) {
        const long double h = 1e-7L;
        std::vector<long double> a = x, b = x;
        a[v] += h;
        b[v] -= h;
        const std::vector<long double> ra = Residuals(a), rb = Residuals(b);
        for (std::size_t i = 0; i < r.size(); ++i) J[v].push_back((ra[i] - rb[i]) / (2 * h));
      }
      // Normal equations: N is J^T J and g is -J^T r, so the solution dx is added to x.
      ntest::Matrix N(n, std::vector<long double>(n, 0.0L));
      std::vector<long double> g(n, 0.0L);
      for (std::size_t u = 0; u < n; ++u) {
        for (std::size_t v = 0; v < n; ++v)
          for (std::size_t i = 0; i < r.size(); ++i) N[u][v] += J[u][i] * J[v][i];
        for (std::size_t i = 0; i < r.size(); ++i) g[u] -= J[u][i] * r[i];
      }
      const std::vector<long double> dx = ntest::DenseSolve(N, g);
      for (std::size_t v = 0; v < n; ++v) x[v] += dx[v];
    }
    long double cost = 0.0L;
    for (const long double e : Residuals(x)) cost += e * e;
    return static_cast<double>(cost);
  }

private:
  using LMatrix = std::array<std::array<long double, 3>, 3>;

  // Rodrigues' formula, I + s W + k W^2. For (0, 0, pi/2), s is 2/pi and k is 4/pi^2, so R[1][0]
  // becomes 1 and R[0][0] becomes 1 - 1 = 0.
  static LMatrix Exp(long double a, long double b, long double c) {
    const long double th = std::sqrt(a * a + b * b + c * c);
    // At angle zero both quotients would be 0/0; their limits 1 and 0.5 are used. The first
    // iteration needs this, as it starts with zero turns.
    const long double s = th > 0 ? std::sin(th) / th : 1.0L, k = th > 0 ? (1 - std::cos(th)) / (th * th) : 0.5L;
    const LMatrix W = {{{0, -c, b}, {c, 0, -a}, {-b, a, 0}}};
    LMatrix R{};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        long double w2 = 0.0L;
        for (int l = 0; l < 3; ++l) w2 += W[i][l] * W[l][j];
        R[i][j] = (i == j ? 1.0L : 0.0L) + s * W[i][j] + k * w2;
      }
    return R;
  }

  // Lists two residuals per observation, by point and then by camera index. The order is the same
  // for any x, so the differences in Minimise subtract matching entries.
  std::vector<long double> Residuals(const std::vector<long double>& x) const {
    const int C = static_cast<int>(scene.cameras.size());
    std::vector<long double> r;
    for (std::size_t q = 0; q < scene.points.size(); ++q) {
      long double X[3];
      if (q == 0) {
        X[0] = x[static_cast<std::size_t>(6 * (C - 1))];
        X[1] = x[static_cast<std::size_t>(6 * (C - 1) + 1)];
        X[2] = scene.points[0].z;
      } else {
        // Points follow the 6 * (C - 1) camera values, and point 0 takes two slots. With 3 cameras
        // point 0 uses 12 and 13, and point 1 starts at 14.
        for (int c = 0; c < 3; ++c) X[c] = x[static_cast<std::size_t>(6 * (C - 1) + 2 + 3 * (static_cast<int>(q) - 1) + c)];
      }
      for (const auto& [k, pixel] : scene.observations[q]) {
        const CVGPerspectiveCameraModel& camera = scene.cameras[static_cast<std::size_t>(k)];
        const CVGFixedSizeMatrix<3, 3>& R0 = camera.Pose().Rotation();
        LMatrix R{};
        long double t[3];
        if (k == 0) {
          for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) R[i][j] = R0(i, j);
          for (int i = 0; i < 3; ++i) t[i] = camera.Pose().Translation()[i];
        } else {
          const std::size_t o = static_cast<std::size_t>(6 * (k - 1));
          const LMatrix E = Exp(x[o], x[o + 1], x[o + 2]);
          for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
              // The turn multiplies the start rotation from the left, R = E R0, so a zero turn
              // gives back the start pose.
              R[i][j] = 0.0L;
              for (int l = 0; l < 3; ++l) R[i][j] += E[i][l] * R0(l, j);
            }
          for (int i = 0; i < 3; ++i) t[i] = x[o + 3 + static_cast<std::size_t>(i)];
        }
        long double Xc[3];
        for (int i = 0; i < 3; ++i) Xc[i] = R[i][0] * X[0] + R[i][1] * X[1] + R[i][2] * X[2] + t[i];
        const CVGIntrinsicMatrix& K = camera.Intrinsics();
        // Pixels run against the camera axes, hence the minus: with centre 320 and Fx 900, Xc/Zc =
        // 0.1 lands at 230. The sign has to agree with the camera model's projection, or the two
        // costs could not match.
        r.push_back(K.PrincipalPoint().x - K.Fx() * Xc[0] / Xc[2] - pixel.x);
        r.push_back(K.PrincipalPoint().y - K.Fy() * Xc[1] / Xc[2] - pixel.y);
      }
    }
    return r;
  }

  const Scene& scene;
};

// Noise of 0.5 pixels keeps the minimum cost above zero, which the relative tolerance at the end
// needs.
TEST(BundleAdjustment, ReachesTheCostOfADenseReference) {
  CVGRandom::Seed(35);
  const Scene truth = MakeScene({0, 100, 210}, 10, 1.5, 0.5);
  Scene s = Perturbed(truth, 1.0, 0.02, 0.01);
  // Has to run before Solve, which overwrites the scene that this object refers to.
  const double reference = DenseReference(s).Minimise(12);
  const double start = Cost(s);
  Solve(s);
  const double solved = Cost(s);
  EXPECT_LT(solved, start);
  EXPECT_NEAR(solved, reference, 1e-6 * reference) << "start " << start;
}

TEST(BundleAdjustment, RingThroughAHalfTurnConverges) {
  CVGRandom::Seed(36);
  // Camera 0 has rows (1, 0, 0), (0, 0, -1), (0, 1, 0) and looks along +y
  // from (0, -5, 0); camera k at azimuth a is it turned about the z axis, so
  // the camera at 180 degrees has a rotation by exactly a half turn.
  const CVGFixedSizeMatrix<3, 3> R0(1, 0, 0, 0, 0, -1, 0, 1, 0);
  const CVGVector3 C0(0, -5, 0);
  Scene truth;
  for (const double a : {0.0, 60.0, 120.0, 179.0, 180.0, 181.0, 240.0, 300.0}) {
    const double r = a * std::numbers::pi / 180;
    // The half turn is written out because the sine of a rounded pi is not exactly 0, and the
    // trace check below asks for exactly -1.
    const CVGFixedSizeMatrix<3, 3> Rz = a == 180.0 ? CVGFixedSizeMatrix<3, 3>(-1, 0, 0, 0, -1, 0, 0, 0, 1)
                                                   : AxisRotation(CVGVector3(0, 0, 1), r);
    // The centre is Rz * C0, so the translation comes to -(R0 * C0) = (0, 0, 5) for each camera,
    // up to rounding.
    const CVGFixedSizeMatrix<3, 3> R = R0 * Rz.Transpose();
    truth.cameras.push_back(CVGPerspectiveCameraModel(
        CVGEuclideanTransformation3D(R, -(R * (Rz * C0))), kIntrinsics));
  }
  const CVGFixedSizeMatrix<3, 3>& half = truth.cameras[4].Pose().Rotation();
  // The trace of a rotation is 1 + 2 cos(angle), which is -1 at 180 degrees. There the matrix is
  // symmetric, so its antisymmetric part no longer gives the axis.
  ASSERT_EQ(half(0, 0) + half(1, 1) + half(2, 2), -1.0);  // a half turn
  for (int q = 0; q < 20; ++q)
    truth.points.push_back(CVGPoint3D(Uniform(-1, 1), Uniform(-1, 1), q == 0 ? 0.4 : Uniform(-1, 1)));
  for (const CVGPoint3D& X : truth.points) {
    std::map<int, CVGPoint2D> seen;
    for (std::size_t k = 0; k < truth.cameras.size(); ++k) seen[static_cast<int>(k)] = truth.cameras[k].Project(X);
    truth.observations.push_back(seen);
  }
  // Turning by one degree moves the cameras at 179, 180 and 181 degrees around the half turn, so
  // the solver has to work in that neighbourhood.
  Scene s = Perturbed(truth, 1.0, 0.02, 0.01);
  Solve(s);
  for (std::size_t k = 0; k < truth.cameras.size(); ++k) {
    EXPECT_LT(MaxAbsDifference(s.cameras[k].Pose().Rotation(), truth.cameras[k].Pose().Rotation()), 1e-7) << k;
    EXPECT_LT((s.cameras[k].Pose().Translation() - truth.cameras[k].Pose().Translation()).Length(), 1e-7) << k;
  }
  for (std::size_t q = 0; q < truth.points.size(); ++q) EXPECT_LT((s.points[q] - truth.points[q]).Length(), 1e-7);
}

}  // namespace
