// Rotation helpers and packed eigen-solvers against independent references:
// quaternion algebra, a polar iteration, and a Jacobi eigen-solver.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "Maths/CVGRotationMatrix33.h"
#include "core/CVGException.h"

namespace {

using Mat3 = CVGFixedSizeMatrix<3, 3>;
using Quat = std::array<double, 4>;

// Checks rotation conversions, orthonormalisation and the packed symmetric eigen-solvers against
// references computed here by other means. The quaternion and axis-angle helpers rebuild a matrix
// from what a conversion returned, and Distance compares it with the matrix that went in.
// PolarFactor gives the expected result of orthonormalising a noisy rotation. Jacobi supplies
// reference eigenvalues and vectors to CheckEigenSolver, which is instantiated for sizes 3 and 4.
// The generators have fixed seeds, so a failing trial number can be reproduced.
Mat3 FromQuaternion(const Quat& q) {
  const double w = q[0], x = q[1], y = q[2], z = q[3];
  return Mat3(1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y),
              2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
              2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y));
}

Mat3 FromAxisAngle(const CVGVector3& axis, double angle) {
  // The axis must have unit length, since it is not normalised here; otherwise the quaternion is
  // not a unit one and the matrix is no rotation.
  const double h = angle / 2;
  return FromQuaternion({std::cos(h), std::sin(h) * axis.x, std::sin(h) * axis.y,
                         std::sin(h) * axis.z});
}

double Distance(const Mat3& a, const Mat3& b) {
  double d = 0;
  for (int i = 0; i < 9; ++i) d = std::max(d, std::fabs(a.Data()[i] - b.Data()[i]));
  return d;
}

Quat RandomQuaternion(std::mt19937_64& random) {
  std::normal_distribution<double> n;
  // Four independent normal draws have no preferred direction, so dividing by the length gives
  // rotations spread evenly over all orientations.
  Quat q{n(random), n(random), n(random), n(random)};
  const double l = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  for (double& v : q) v /= l;
  return q;
}

// q and -q describe the same rotation, so the smaller of the distances to b and to -b counts.
double SignFreeDistance(const Quat& a, const Quat& b) {
  double plus = 0, minus = 0;
  for (int i = 0; i < 4; ++i) {
    plus = std::max(plus, std::fabs(a[i] - b[i]));
    minus = std::max(minus, std::fabs(a[i] + b[i]));
  }
  return std::min(plus, minus);
}

TEST(Rotation, RandomRoundTrips) {
  std::mt19937_64 random(1117);
  for (int trial = 0; trial < 10000; ++trial) {
    const Quat q = RandomQuaternion(random);
    const CVGRotationMatrix33 r(FromQuaternion(q));
    ASSERT_LT(SignFreeDistance(r.ToQuaternion(), q), 1e-9) << trial;

    double angle;
    CVGVector3 axis;
    r.ToAxisAngle(angle, axis);
    EXPECT_NEAR(axis.Length(), 1.0, 1e-12);
    ASSERT_LT(Distance(FromAxisAngle(axis, angle), r), 1e-9) << trial;

    double g1, g2, g3;
    r.ToRodrigues(g1, g2, g3);
    // The Rodrigues vector is tan(angle / 2) times the axis, so w = cos(angle / 2) follows from
    // its length. For g = (1, 0, 0), w is 0.7071, a quarter turn about x.
    const double w = 1 / std::sqrt(1 + g1 * g1 + g2 * g2 + g3 * g3);
    ASSERT_LT(Distance(FromQuaternion({w, g1 * w, g2 * w, g3 * w}), r), 1e-8) << trial;
  }
}

TEST(Rotation, SpecialAngles) {
  const double pi = std::numbers::pi;
  double angle;
  CVGVector3 axis;

  // No turn determines no axis; the expected convention is exactly (1, 0, 0), so callers still get
  // a unit vector.
  CVGRotationMatrix33(Mat3::Identity()).ToAxisAngle(angle, axis);
  EXPECT_EQ(angle, 0.0);
  EXPECT_EQ(axis.x, 1.0);
  EXPECT_EQ(axis.y, 0.0);
  EXPECT_EQ(axis.z, 0.0);

  const CVGRotationMatrix33 quarter(Mat3(0, -1, 0, 1, 0, 0, 0, 0, 1));  // 90 degrees about z
  quarter.ToAxisAngle(angle, axis);
  // A turn by 90 degrees about z equals one by 270 degrees about -z, so either answer is accepted
  // if angle and axis agree.
  if (axis.z > 0) {
    EXPECT_NEAR(angle, pi / 2, 1e-12);
  } else {
    EXPECT_NEAR(angle, 3 * pi / 2, 1e-12);
  }
  EXPECT_NEAR(std::fabs(axis.z), 1.0, 1e-12);
  EXPECT_LT(Distance(FromAxisAngle(axis, angle), quarter), 1e-12);

  // Half turns: w is zero, and the angle is pi, not a turn by nothing.
  const CVGVector3 axes[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, CVGVector3(1, 2, -2) / 3.0};
  for (const CVGVector3& a : axes) {
    const CVGRotationMatrix33 half(FromAxisAngle(a, pi));
    half.ToAxisAngle(angle, axis);
    EXPECT_NEAR(angle, pi, 1e-9);
    // A half turn about a equals one about -a, so the sign of the axis is left open.
    EXPECT_NEAR(std::fabs(axis.Dot(a)), 1.0, 1e-9);
    EXPECT_LT(Distance(FromAxisAngle(axis, angle), half), 1e-9);
  }
  double g1, g2, g3;
  // This is a half turn about x, where tan(angle / 2) has no finite value; g1 may be infinite with
  // either sign.
  CVGRotationMatrix33(Mat3(1, 0, 0, 0, -1, 0, 0, 0, -1)).ToRodrigues(g1, g2, g3);
  EXPECT_TRUE(std::isinf(g1));
}

// The orthogonal polar factor: R <- (R + R^-T) / 2 until it settles.
Mat3 PolarFactor(Mat3 r) {
  for (int i = 0; i < 100; ++i) {
    const double det = r.Determinant();
    // Inverse transpose = cofactor matrix / det.
    Mat3 cof;
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) {
        // Cyclic indices build the cofactor's sign in. For a = 0, b = 1 they give r(1,2) r(2,0) -
        // r(1,0) r(2,2), already negated, so no (-1)^(a+b) is needed.
        const int a1 = (a + 1) % 3, a2 = (a + 2) % 3, b1 = (b + 1) % 3, b2 = (b + 2) % 3;
        cof(a, b) = (r(a1, b1) * r(a2, b2) - r(a1, b2) * r(a2, b1)) / det;
      }
    // Each step takes a singular value s to (s + 1/s) / 2 and leaves the singular vectors alone:
    // 1.05 becomes about 1.0012, then nearly 1. The determinant must not be zero.
    Mat3 next = r + cof;
    next /= 2.0;
    const double change = Distance(next, r);
    r = next;
    if (change < 1e-15) break;
  }
  return r;
}

TEST(Rotation, OrthonormaliseMatchesPolarFactor) {
  std::mt19937_64 random(3117);
  std::uniform_real_distribution<double> noise(-0.05, 0.05);
  for (int trial = 0; trial < 10000; ++trial) {
    Mat3 m = FromQuaternion(RandomQuaternion(random));
    // Nine changes of at most 0.05 move a singular value by at most 0.15, so the determinant stays
    // positive and the polar factor is a rotation.
    for (int i = 0; i < 9; ++i) m.Data()[i] += noise(random);
    CVGRotationMatrix33 r(m);
    r.Orthonormalise();
    ASSERT_LT(Distance(r, PolarFactor(m)), 1e-9) << trial;
    ASSERT_NEAR(r.Determinant(), 1.0, 1e-12);
  }
}

TEST(Rotation, OrthonormaliseTurnsReflectionsIntoRotations) {
  std::mt19937_64 random(4117);
  std::uniform_real_distribution<double> noise(-0.05, 0.05);
  for (int trial = 0; trial < 1000; ++trial) {
    // A rotation times a mirror, exact and noisy.
    Mat3 m = FromQuaternion(RandomQuaternion(random)) * Mat3(1, 0, 0, 0, 1, 0, 0, 0, -1);
    if (trial % 2 == 1)
      for (int i = 0; i < 9; ++i) m.Data()[i] += noise(random);
    CVGRotationMatrix33 r(m);
    r.Orthonormalise();
    // The polar factor of such an input is itself a reflection, so it cannot serve as the
    // reference. Only determinant 1 and orthogonality are required, not a particular rotation.
    ASSERT_NEAR(r.Determinant(), 1.0, 1e-12) << trial;
    ASSERT_LT(Distance(r * r.Transpose(), Mat3::Identity()), 1e-12) << trial;
  }
}

// Cyclic Jacobi: plane rotations until the off-diagonal part vanishes.
// Returns the values in decreasing order, vector k in column k.
template <int N>
void Jacobi(std::array<double, N * N> a, std::array<double, N>& values,
            std::array<double, N * N>& vectors) {
  std::array<double, N * N> v{};
  // Both arrays are stored column by column. v starts as the identity and collects every plane
  // rotation.
  for (int i = 0; i < N; ++i) v[i + N * i] = 1;
  for (int sweep = 0; sweep < 100; ++sweep) {
    double off = 0;
    for (int p = 0; p < N; ++p)
      for (int q = p + 1; q < N; ++q) off += a[p + N * q] * a[p + N * q];
    if (off < 1e-30) break;
    for (int p = 0; p < N; ++p)
      for (int q = p + 1; q < N; ++q) {
        const double apq = a[p + N * q];
        // A zero entry needs no rotation, and theta would divide by it.
        if (apq == 0) continue;
        const double theta = (a[q + N * q] - a[p + N * p]) / (2 * apq);
        // Of the two tangents that zero a(p, q), this is the smaller, so the turn is at most 45
        // degrees. With both diagonal entries 2 and apq = 1, theta is 0, t is 1, and the diagonal
        // becomes 1 and 3.
        const double t = (theta >= 0 ? 1 : -1) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
        const double c = 1 / std::sqrt(t * t + 1), s = t * c;
        for (int k = 0; k < N; ++k) {  // columns p, q
          const double akp = a[k + N * p], akq = a[k + N * q];
          a[k + N * p] = c * akp - s * akq;
          a[k + N * q] = s * akp + c * akq;
        }
        // This pass must read the columns already updated above; the two together form J^T A J,
        // which keeps the eigenvalues.
        for (int k = 0; k < N; ++k) {  // rows p, q
          const double apk = a[p + N * k], aqk = a[q + N * k];
          a[p + N * k] = c * apk - s * aqk;
          a[q + N * k] = s * apk + c * aqk;
        }
        for (int k = 0; k < N; ++k) {
          const double vkp = v[k + N * p], vkq = v[k + N * q];
          v[k + N * p] = c * vkp - s * vkq;
          v[k + N * q] = s * vkp + c * vkq;
        }
      }
  }
  std::array<int, N> order;
  // Indices are sorted instead of values, so each vector can follow its eigenvalue into place.
  for (int i = 0; i < N; ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](int x, int y) { return a[x + N * x] > a[y + N * y]; });
  for (int k = 0; k < N; ++k) {
    values[k] = a[order[k] + N * order[k]];
    for (int i = 0; i < N; ++i) vectors[i + N * k] = v[i + N * order[k]];
  }
}

// Random symmetric matrices, some with repeated eigenvalues, against Jacobi.
template <int N>
void CheckEigenSolver(void (*solver)(double*, double*, double*), unsigned seed) {
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> u(-3.0, 3.0);
  std::uniform_int_distribution<int> small(-2, 2);
  for (int trial = 0; trial < 10000; ++trial) {
    // Q diag(d) Q^T with Q from Jacobi's vectors of a random matrix; every
    // third matrix has integer eigenvalues, so ties are common.
    std::array<double, N * N> a;
    for (int i = 0; i < N; ++i)
      for (int j = 0; j <= i; ++j) a[i + N * j] = a[j + N * i] = u(random);
    if (trial % 3 == 0) {
      std::array<double, N> ignored;
      std::array<double, N * N> q;
      Jacobi<N>(a, ignored, q);
      std::array<double, N> d;
      // Only five values are possible, so among four draws at least two coincide about 81% of the
      // time, among three 52%.
      for (double& x : d) x = small(random);
      for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j) {
          double s = 0;
          for (int k = 0; k < N; ++k) s += q[i + N * k] * d[k] * q[j + N * k];
          a[i + N * j] = s;
        }
      // Rounding can differ between s for (i, j) and for (j, i); copying the upper triangle down
      // makes the matrix exactly symmetric.
      for (int i = 0; i < N; ++i)
        for (int j = 0; j < i; ++j) a[i + N * j] = a[j + N * i];
    }
    // The packed form is the upper triangle column by column; for N = 3 that is a00, a01, a11,
    // a02, a12, a22.
    double packed[N * (N + 1) / 2];
    for (int j = 0, k = 0; j < N; ++j)
      for (int i = 0; i <= j; ++i) packed[k++] = a[i + N * j];
    double values[N], vectors[N * N];
    solver(packed, values, vectors);

    std::array<double, N> refValues;
    std::array<double, N * N> refVectors;
    Jacobi<N>(a, refValues, refVectors);
    for (int k = 0; k < N; ++k) {
      ASSERT_NEAR(values[k], refValues[k], 1e-9) << trial;
      if (k > 0) {
        ASSERT_GE(values[k - 1], values[k]) << trial;
      }
    }
    // Each eigenspace (values equal within 1e-6) spans the same subspace:
    // equal projectors.
    for (int k = 0; k < N;) {
      // Within a repeated eigenvalue any orthonormal basis is valid, so single vectors cannot be
      // compared. Values 2, 2, -1 form the groups [0, 2) and [2, 3). The projector also cancels
      // the free sign of a lone vector.
      int end = k + 1;
      while (end < N && std::fabs(refValues[end] - refValues[k]) < 1e-6) ++end;
      for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j) {
          double p = 0, r = 0;
          for (int m = k; m < end; ++m) {
            p += vectors[i + N * m] * vectors[j + N * m];
            r += refVectors[i + N * m] * refVectors[j + N * m];
          }
          ASSERT_NEAR(p, r, 1e-7) << trial;
        }
      k = end;
    }
  }

  double bad[N * (N + 1) / 2] = {};
  // Entry 1 is the off-diagonal a01, so a check of the diagonal alone would not notice it.
  bad[1] = std::numeric_limits<double>::quiet_NaN();
  double values[N], vectors[N * N];
  EXPECT_THROW(solver(bad, values, vectors), CVGSingularMatrixException);
}

TEST(EigenSolvers, Symmetric3x3AgainstJacobi) { CheckEigenSolver<3>(EigenSymmetric3x3, 33); }

TEST(EigenSolvers, Symmetric4AgainstJacobi) { CheckEigenSolver<4>(SymmetricEigen4, 44); }

TEST(EigenSolvers, NamedFailures) {
  // The bad value sits last here and first in packed4, so both ends of the input are covered.
  double packed3[6] = {1, 0, 1, 0, 0, std::numeric_limits<double>::infinity()};
  double packed4[10] = {std::numeric_limits<double>::quiet_NaN()};
  double values[4], vectors[16];
  try {
    EigenSymmetric3x3(packed3, values, vectors);
    ADD_FAILURE();
  } catch (const CVGSingularMatrixException& e) {
    EXPECT_STREQ(e.what(), "EigenSymmetric3x3");
  }
  try {
    SymmetricEigen4(packed4, values, vectors);
    ADD_FAILURE();
  } catch (const CVGSingularMatrixException& e) {
    EXPECT_STREQ(e.what(), "SymmetricEigen4");
  }
}

TEST(EigenSolvers, PackedFill) {
  double out[10];
  // Each argument equals its expected position, so a misplaced one shows up at its index.
  FillPackedSymmetric4(out, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i], i);
}

}  // namespace
