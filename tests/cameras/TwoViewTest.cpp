/*
 * Checks the geometry of two views against motions that are known in advance. A motion and random
 * scene points give matched normalised points, and the essential matrix built from the motion is
 * decomposed, projected or turned into a fundamental matrix for pixels. Results are compared with
 * the motion itself, with algebraic conditions, with a LAPACK computation or with a brute-force
 * search. Motions() reseeds the shared generator, so whatever a test draws after calling it
 * continues from that seed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <span>
#include <vector>

#include "tests/support/CameraGeometryFixtures.h"
#include "Maths/CVGLapack.h"
#include "cameras/CVG2ViewRelationship.h"
#include "core/CVGException.h"

namespace {

// Takes first-camera coordinates X to second-camera coordinates R X + t, so matched normalised
// points satisfy x2^T [t]x R x1 = 0.
struct Motion {
  CVGFixedSizeMatrix<3, 3> R;
  CVGVector3 t;
};

// Rotation of the quaternion (1, v) normalised: below about 70 degrees, so
// that the cameras share a scene in front of both.
CVGFixedSizeMatrix<3, 3> TurnWithin(double range) {
  // The rotation angle is 2 atan |v|, about the axis v. For v = (0, 0, 1), w and z are both 1 /
  // sqrt(2) and the matrix is a quarter turn about z.
  const CVGVector3 v = RandomVector(range);
  const double n = std::sqrt(1 + v.SquaredLength());
  const double w = 1 / n, x = v.x / n, y = v.y / n, z = v.z / n;
  return CVGFixedSizeMatrix<3, 3>(1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y),
                                  2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
                                  2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y));
}

// Random motions, then one forward and one sideways.
std::vector<Motion> Motions() {
  CVGRandom::Seed(1);
  std::vector<Motion> motions;
  for (int k = 0; k < 15; ++k) motions.push_back({TurnWithin(0.35), RandomVector(1)});
  // Moving straight ahead puts both epipoles at the image centre; the sideways motion after it
  // sends them to infinity.
  motions.push_back({CVGFixedSizeMatrix<3, 3>::Identity(), CVGVector3(0, 0, -0.5)});
  motions.push_back({CVGFixedSizeMatrix<3, 3>::Identity(), CVGVector3(1, 0, 0)});
  return motions;
}

// Normalised points of a scene in front of both cameras.
void ScenePoints(const Motion& m, hvector<CVGPoint2D>& x1, hvector<CVGPoint2D>& x2) {
  // Appends until x1 holds 20 points, so both lists should come in empty. A point is kept or
  // dropped for both views together, which keeps the indices matched.
  while (x1.size() < 20) {
    const CVGVector3 X(Uniform(-1, 1), Uniform(-1, 1), Uniform(2, 10));
    const CVGVector3 Y = m.R * X + m.t;
    // The first depth is at least 2 by construction, but the motion can bring the second near or
    // below zero, where the division would blow up or show a point from behind.
    if (Y.z <= 0.1) continue;
    x1.push_back(CVGPoint2D(X.x / X.z, X.y / X.z));
    x2.push_back(CVGPoint2D(Y.x / Y.z, Y.y / Y.z));
  }
}

double MaxDifference(const CVGFixedSizeMatrix<3, 3>& a, const CVGFixedSizeMatrix<3, 3>& b) {
  double d = 0.0;
  for (int k = 0; k < 9; ++k) d = std::max(d, std::fabs(a.Data()[k] - b.Data()[k]));
  return d;
}

CVGFixedSizeMatrix<3, 3> Scaled(const CVGFixedSizeMatrix<3, 3>& a, double s) { return s * a; }

double FrobeniusNorm(const CVGFixedSizeMatrix<3, 3>& a) {
  double s = 0.0;
  for (int k = 0; k < 9; ++k) s += a.Data()[k] * a.Data()[k];
  return std::sqrt(s);
}

TEST(TwoView, DecomposeRecoversTheMotion) {
  for (const Motion& m : Motions()) {
    hvector<CVGPoint2D> x1, x2;
    ScenePoints(m, x1, x2);
    const CVGFixedSizeMatrix<3, 3> E = CrossProductMatrix(m.t) * m.R;
    // An essential matrix does not determine the length of the translation, so the result is
    // compared with the unit vector.
    const CVGVector3 unit = m.t / m.t.Length();
    // E and -E state the same epipolar constraint, so both must give the same motion; the points
    // settle which of the candidate solutions is in front of both cameras.
    for (double sign : {1.0, -1.0}) {
      CVGEuclideanTransformation3D T;
      CVGEssentialMatrix(Scaled(E, sign)).Decompose(x1, x2, T);
      EXPECT_LT(MaxDifference(T.Rotation(), m.R), 1e-9);
      EXPECT_LT((T.Translation() - unit).Length(), 1e-9);
    }
  }
}

TEST(TwoView, DecomposeOfEmptyListsAndShortSecondList) {
  const Motion m{CVGFixedSizeMatrix<3, 3>::Identity(), CVGVector3(1, 0, 0)};
  const CVGEssentialMatrix E(CrossProductMatrix(m.t) * m.R);
  hvector<CVGPoint2D> none;
  CVGEuclideanTransformation3D T;
  E.Decompose(none, none, T);
  // s1 = s2 = 0: t = -T1 = -T, a unit vector along the motion.
  EXPECT_NEAR(std::fabs(T.Translation().x), 1.0, 1e-12);
  hvector<CVGPoint2D> one;
  one.push_back(CVGPoint2D(0, 0));
  EXPECT_THROW(E.Decompose(one, none, T), CVGException);
}

TEST(TwoView, MakeEssentialProjects) {
  for (const Motion& m : Motions()) {
    const CVGFixedSizeMatrix<3, 3> exact = CrossProductMatrix(m.t) * m.R;
    CVGEssentialMatrix E(exact);
    E.MakeEssential();
    // Up to sign and scale.
    const double scale = FrobeniusNorm(E) / FrobeniusNorm(exact);
    double dot = 0.0;
    for (int k = 0; k < 9; ++k) dot += E.Data()[k] * exact.Data()[k];
    const double sign = dot >= 0 ? 1.0 : -1.0;
    EXPECT_LT(MaxDifference(E, Scaled(exact, sign * scale)), 1e-9);

    CVGFixedSizeMatrix<3, 3> noisy = exact;
    for (int k = 0; k < 9; ++k) noisy.Data()[k] += Uniform(-0.2, 0.2);
    CVGEssentialMatrix N(noisy);
    N.MakeEssential();
    EXPECT_NEAR(N.Determinant(), 0.0, 1e-12);
    const CVGFixedSizeMatrix<3, 3> EEt = N * N.Transpose();
    const double trace = EEt(0, 0) + EEt(1, 1) + EEt(2, 2);
    // An essential matrix satisfies 2 E E^T E - trace(E E^T) E = 0. For singular values (1, s, 0)
    // the first one contributes 2 - (1 + s^2), which vanishes just when s = 1, so this checks that
    // the two values are equal.
    const CVGFixedSizeMatrix<3, 3> constraint = Scaled(EEt * N, 2.0) + Scaled(N, -trace);
    EXPECT_LT(FrobeniusNorm(constraint), 1e-12);
  }
}

// The projection as LAPACK computes it: t from DSPEV of F F^T, U and V^T
// from DGESVD of [t]x F.
CVGFixedSizeMatrix<3, 3> LapackEssential(const CVGFixedSizeMatrix<3, 3>& F) {
  const CVGLapackFailure failure{CVGLapackFailure::Kind::Singular, "reference"};
  const CVGFixedSizeMatrix<3, 3> S = F * F.Transpose();
  double packed[6] = {S(0, 0), S(0, 1), S(1, 1), S(0, 2), S(1, 2), S(2, 2)};
  double w[3], z[9];
  CVGLapack::Spev(failure, 'V', 'U', 3, packed, w, z, 3);  // increasing: z[0..2] the smallest
  // The eigenvector of the smallest eigenvalue of F F^T is the unit t for which t^T F is closest
  // to zero.
  const CVGFixedSizeMatrix<3, 3> tx = CrossProductMatrix(CVGVector3(z[0], z[1], z[2]));
  // DGESVD destroys its input, so the product gets its own matrix and tx stays intact for the last
  // step.
  CVGFixedSizeMatrix<3, 3> A = tx * F, U, Vt;
  double s[3];
  CVGLapack::Gesvd(failure, 'A', 'A', 3, 3, std::span<double>(A.Data(), 9), 3, s,
                   std::span<double>(U.Data(), 9), 3, std::span<double>(Vt.Data(), 9), 3, 0);
  // Solver sign choices cancel: singular vectors flip in pairs, and reversing t reverses both tx
  // and U V^T. The third pair drops out because its left vector is along t, which tx maps to zero.
  return tx * (U * Vt);
}

TEST(TwoView, MakeEssentialAgreesWithTheLapackProjection) {
  // General matrices, noisy essential ones and rank-2 ones as the
  // seven-point step gives them; the result has norm sqrt(2) and a sign
  // that depends on no choice of the solvers.
  CVGRandom::Seed(59);
  std::vector<CVGFixedSizeMatrix<3, 3>> inputs;
  for (int k = 0; k < 200; ++k) {
    CVGFixedSizeMatrix<3, 3> F;
    for (int i = 0; i < 9; ++i) F.Data()[i] = Uniform(-1, 1);
    inputs.push_back(F);
  }
  // Motions() reseeds with 1, so seed 59 governs just the 200 matrices above.
  for (const Motion& m : Motions()) {
    CVGFixedSizeMatrix<3, 3> noisy = CrossProductMatrix(m.t) * m.R;
    for (int k = 0; k < 9; ++k) noisy.Data()[k] += Uniform(-0.01, 0.01);
    inputs.push_back(noisy);
    // Two outer products add up to a matrix of rank at most 2, so its determinant is zero up to
    // rounding.
    const CVGVector3 a = RandomVector(1), b = RandomVector(1), c = RandomVector(1), d = RandomVector(1);
    // a b^T + c d^T
    inputs.push_back(CVGFixedSizeMatrix<3, 3>(a.x * b.x + c.x * d.x, a.x * b.y + c.x * d.y, a.x * b.z + c.x * d.z,
                                              a.y * b.x + c.y * d.x, a.y * b.y + c.y * d.y, a.y * b.z + c.y * d.z,
                                              a.z * b.x + c.z * d.x, a.z * b.y + c.z * d.y, a.z * b.z + c.z * d.z));
  }
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    CVGEssentialMatrix E(inputs[k]);
    E.MakeEssential();
    // Compared without allowing for a sign, since the projection fixes it; the tolerance is
    // relative to the norm sqrt(2).
    EXPECT_LT(MaxDifference(E, LapackEssential(inputs[k])), 1e-12 * std::sqrt(2.0)) << "input " << k;
  }
}

TEST(TwoView, MakeEssentialOfNearlyRankTwoMatrices) {
  // F = U diag(1, s2, s3) V^T of random rotations projects onto
  // -(u1 v1^T + u2 v2^T), on either side of where the projection leaves the
  // closed form for rank 2 (s3 near 1e-6 s2, s2 near 1e-4) for the general
  // decomposition.
  CVGRandom::Seed(61);
  const double secondValues[] = {1.0, 0.3, 1e-3, 2e-4, 5e-5};
  const double thirdRatios[] = {0.0, 1e-15, 1e-12, 1e-9, 3e-7, 3e-6, 1e-4};
  for (const double s2 : secondValues)
    for (const double ratio : thirdRatios)
      for (int k = 0; k < 20; ++k) {
        const CVGFixedSizeMatrix<3, 3> U = TurnWithin(3.0), V = TurnWithin(3.0);
        const CVGFixedSizeMatrix<3, 3> S(1, 0, 0, 0, s2, 0, 0, 0, ratio * s2);
        const CVGFixedSizeMatrix<3, 3> F = U * S * V.Transpose();
        CVGFixedSizeMatrix<3, 3> truth;
        // Only the first two columns count. With t = u3, applying [t]x twice turns u1 and u2 into
        // their negatives, hence the minus sign.
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j) truth(i, j) = -(U(i, 0) * V(j, 0) + U(i, 1) * V(j, 1));
        // A positive factor must cancel out and a negative one must reverse the result, so odd
        // cases are compared with -truth.
        CVGEssentialMatrix E(Scaled(F, k % 2 == 0 ? 3.0 : -0.5));
        E.MakeEssential();
        // The input's own rounding moves u2 and v2 by about 1e-16 / s2; the
        // general path's eigen-solve of F F^T loses (1 / s2)^2.
        const bool closedForm = s2 >= 1e-4 && ratio <= 3e-7;
        EXPECT_LT(MaxDifference(E, k % 2 == 0 ? truth : Scaled(truth, -1.0)),
                  closedForm ? 1e-14 / s2 : 1e-15 / (s2 * s2))
            << "s2 " << s2 << ", s3 / s2 " << ratio << ", case " << k;
      }
}

TEST(TwoView, MakeEssentialFailsOnNonFiniteInput) {
  CVGFixedSizeMatrix<3, 3> F = CVGFixedSizeMatrix<3, 3>::Identity();
  F(1, 2) = std::numeric_limits<double>::quiet_NaN();
  CVGEssentialMatrix E(F);
  EXPECT_THROW(E.MakeEssential(), CVGSingularMatrixException);
  EXPECT_TRUE(std::isnan(E(1, 2)));  // left as it was
}

TEST(TwoView, BilinearRecordOrder) {
  const CVGPoint2DBilinearPair pair =
      CVGPoint2DBilinearPair::FromPoints(CVGPoint2D(2, 3), CVGPoint2D(5, 7));
  // The coefficients of F, row by row, in x2^T F x1: 5 * 2, 5 * 3, 5, then 7 * 2, 7 * 3, 7, then
  // 2, 3. The ninth is 1 and is not stored.
  const std::array<double, 8> expected = {10, 15, 5, 14, 21, 7, 2, 3};
  EXPECT_EQ(pair.terms, expected);
}

// Pixels of a camera with intrinsics K = [[-f, 0, x0], [0, -f, y0], [0, 0, 1]].
CVGFixedSizeMatrix<3, 3> InverseK(double f, double x0, double y0) {
  // Maps a pixel u to (x0 - u) / f: with f = 800 and x0 = 320, pixel 240 becomes 0.1.
  return CVGFixedSizeMatrix<3, 3>(-1 / f, 0, x0 / f, 0, -1 / f, y0 / f, 0, 0, 1);
}

// min over the epipolar pencil of d(x1, l1)^2 + d(x2, l2)^2.
double BruteForceCorrection(const CVGFundamentalMatrix& F, const CVGPoint2D& x1,
                            const CVGPoint2D& x2) {
  const CVGPoint2D e1 = F.EpipoleInFirstImage();
  auto cost = [&](double theta) {
    const CVGVector2 d(std::cos(theta), std::sin(theta));
    // Since d is a unit vector, the cross product is the signed distance from x1 to the line
    // through e1.
    const double d1 = Cross(x1 - e1, d);
    // F sends e1 to zero, so any other point of the first line gives the matching line in the
    // second image.
    const CVGVector3 l2 = F.Matrix() * CVGVector3(e1.x + d.x, e1.y + d.y, 1.0);
    const double d2 = (l2.x * x2.x + l2.y * x2.y + l2.z) / std::hypot(l2.x, l2.y);
    return d1 * d1 + d2 * d2;
  };
  const double pi = std::acos(-1.0);
  const int steps = 20000;
  double best = 0.0, bestCost = cost(0.0);
  for (int k = 1; k < steps; ++k) {
    // Angles below pi are enough, because d and -d span the same line.
    const double c = cost(pi * k / steps);
    if (c < bestCost) {
      bestCost = c;
      best = pi * k / steps;
    }
  }
  // Narrows the bracket of one grid step on either side. Each pass keeps two thirds, and (2/3)^100
  // is about 2e-18, so the width ends at rounding level.
  double lo = best - pi / steps, hi = best + pi / steps;
  for (int k = 0; k < 100; ++k) {
    const double a = lo + (hi - lo) / 3, b = hi - (hi - lo) / 3;
    if (cost(a) < cost(b))
      hi = b;
    else
      lo = a;
  }
  return cost(0.5 * (lo + hi));
}

TEST(TwoView, ResidualsEpipolarLinesAndEpipoles) {
  for (const Motion& m : Motions()) {
    const double f = 800, x0 = 320, y0 = 240;
    const CVGFixedSizeMatrix<3, 3> Ki = InverseK(f, x0, y0);
    // The inverse camera matrices on both sides turn the constraint on normalised points into one
    // on pixels.
    const CVGFundamentalMatrix F(Ki.Transpose() * CrossProductMatrix(m.t) * m.R * Ki);
    hvector<CVGPoint2D> n1, n2;
    ScenePoints(m, n1, n2);
    const CVGPoint2D e1 = F.EpipoleInFirstImage(), e2 = F.EpipoleInSecondImage();
    // The sideways motion has its epipoles at infinity, where a distance to them means nothing.
    const bool finiteEpipoles = std::isfinite(e1.x) && std::isfinite(e2.x) &&
                                e1.Length() < 1e7 && e2.Length() < 1e7;
    for (std::size_t j = 0; j < n1.size(); ++j) {
      const CVGPoint2D p1(x0 - f * n1[j].x, y0 - f * n1[j].y);
      const CVGPoint2D p2(x0 - f * n2[j].x, y0 - f * n2[j].y);
      const double r = F.ResidualOfPoints(p1, p2);
      EXPECT_NEAR(r, 0.0, 1e-12);
      EXPECT_EQ(r, F.Residual(CVGPoint2DBilinearPair::FromPoints(p1, p2)));
      EXPECT_NEAR(F.EpipolarLineInSecondImage(p1).DistanceTo(p2), 0.0, 1e-7);
      EXPECT_NEAR(F.EpipolarLineInFirstImage(p2).DistanceTo(p1), 0.0, 1e-7);
      if (finiteEpipoles) {
        EXPECT_NEAR(F.EpipolarLineInFirstImage(p2).DistanceTo(e1), 0.0, 1e-6 * (1 + e1.Length()));
        EXPECT_NEAR(F.EpipolarLineInSecondImage(p1).DistanceTo(e2), 0.0,
                    1e-6 * (1 + e2.Length()));
      }

      // Sampson against the minimal correction, pairs moved up to 0.5 px.
      const CVGPoint2D q1(p1.x + Uniform(-0.5, 0.5), p1.y + Uniform(-0.5, 0.5));
      const CVGPoint2D q2(p2.x + Uniform(-0.5, 0.5), p2.y + Uniform(-0.5, 0.5));
      const double sampson = F.ResidualOfPoints(q1, q2);
      const double truth = BruteForceCorrection(F, q1, q2);
      // Below this the ratio would mostly compare rounding errors; a NaN fails the comparison too
      // and is skipped. The 3% margin is there because the Sampson value is a first-order
      // approximation of the minimal squared correction.
      if (truth > 1e-4) {
        EXPECT_NEAR(sampson / truth, 1.0, 0.03) << sampson << " " << truth;
      }
    }
  }
}

TEST(TwoView, DegenerateRelationsGiveNonFiniteValues) {
  const CVGFundamentalMatrix zero;
  // A zero matrix makes this 0 / 0, so callers get NaN and no exception, and have to check for it
  // themselves.
  EXPECT_TRUE(std::isnan(zero.ResidualOfPoints(CVGPoint2D(1, 2), CVGPoint2D(3, 4))));
  EXPECT_FALSE(std::isfinite(zero.EpipoleInFirstImage().x));
  EXPECT_EQ(zero.RelationKind(), 2);
  EXPECT_EQ(CVGEssentialMatrix().RelationKind(), 0);
  EXPECT_EQ(zero.RelationCode(), 1);
}

}  // namespace
