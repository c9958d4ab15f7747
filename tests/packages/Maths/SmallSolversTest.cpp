// The fixed-size SVD and symmetric eigen-solvers against LAPACK (through the
// checked wrappers) on seeded random, rank-deficient and repeated-value
// matrices: values to 1e-12 of the largest, orthonormal vectors, the
// reconstruction, and the spaces of the vectors for each group of equal values.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "Maths/CVGLapack.h"
#include "Maths/CVGSmallSolvers.h"
#include "core/CVGException.h"

namespace {

using Dense = std::vector<double>;  // column by column

const CVGLapackFailure kFailure{CVGLapackFailure::Kind::Singular, "reference"};

Dense Multiply(const Dense& a, const Dense& b, int n, bool transposeB = false) {
  Dense c(static_cast<std::size_t>(n * n), 0.0);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      double sum = 0.0;
      for (int k = 0; k < n; ++k) sum += a[i + n * k] * (transposeB ? b[j + n * k] : b[k + n * j]);
      c[i + n * j] = sum;
    }
  return c;
}

double MaxAbs(const Dense& a) {
  double m = 0.0;
  for (const double x : a) m = std::max(m, std::fabs(x));
  return m;
}

double MaxDifference(const Dense& a, const Dense& b) {
  double m = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) m = std::max(m, std::fabs(a[i] - b[i]));
  return m;
}

// A random orthogonal matrix: Gram-Schmidt of Gaussian columns.
Dense RandomOrthogonal(std::mt19937_64& random, int n) {
  std::normal_distribution<double> normal;
  Dense q(static_cast<std::size_t>(n * n));
  for (int j = 0; j < n; ++j) {
    double* c = q.data() + n * j;
    for (int i = 0; i < n; ++i) c[i] = normal(random);
    for (int pass = 0; pass < 2; ++pass)
      for (int k = 0; k < j; ++k) {
        const double* p = q.data() + n * k;
        double d = 0.0;
        for (int i = 0; i < n; ++i) d += c[i] * p[i];
        for (int i = 0; i < n; ++i) c[i] -= d * p[i];
      }
    double len = 0.0;
    for (int i = 0; i < n; ++i) len += c[i] * c[i];
    for (int i = 0; i < n; ++i) c[i] /= std::sqrt(len);
  }
  return q;
}

// Q diag(d) R^T.
Dense WithValues(const Dense& q, const std::vector<double>& d, const Dense& r, int n) {
  Dense qd = q;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) qd[i + n * j] *= d[static_cast<std::size_t>(j)];
  return Multiply(qd, r, n, true);
}

// Largest deviation of M^T M from the identity.
double OrthogonalityError(const Dense& m, int n) {
  Dense t(m.size());
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) t[j + n * i] = m[i + n * j];
  Dense p = Multiply(t, m, n);
  for (int i = 0; i < n; ++i) p[i + n * i] -= 1.0;
  return MaxAbs(p);
}

// For each group of values equal to within 1e-6 of the largest, the
// projectors onto the two solvers' vectors of that group agree.
void ExpectSameSpaces(const std::vector<double>& values, const Dense& ours, const Dense& theirs, int n,
                      double tolerance) {
  const double scale = std::max(std::fabs(values.front()), std::fabs(values.back()));
  int begin = 0;
  while (begin < n) {
    int end = begin + 1;
    while (end < n && std::fabs(values[static_cast<std::size_t>(end)] - values[static_cast<std::size_t>(end - 1)]) <=
                          1e-6 * scale)
      ++end;
    Dense difference(static_cast<std::size_t>(n * n), 0.0);
    for (int k = begin; k < end; ++k)
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
          difference[i + n * j] += ours[i + n * k] * ours[j + n * k] - theirs[i + n * k] * theirs[j + n * k];
    EXPECT_LT(MaxAbs(difference), tolerance) << "values " << begin << " to " << end - 1;
    begin = end;
  }
}

// ---- 3 x 3 singular value decomposition

void CheckSvd(const Dense& a) {
  double s[3], u[9], v[9];
  SingularValueDecomposition3x3(a.data(), s, u, v);
  Dense copy = a, rs(3), ru(9), rvt(9);
  CVGLapack::Gesvd(kFailure, 'A', 'A', 3, 3, copy, 3, rs, ru, 3, rvt, 3, 0);
  Dense rv(9);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) rv[i + 3 * j] = rvt[j + 3 * i];

  const double norm = rs[0];
  for (int k = 0; k < 3; ++k) {
    EXPECT_LE(std::fabs(s[k] - rs[static_cast<std::size_t>(k)]), 1e-12 * norm) << "singular value " << k;
    EXPECT_GE(s[k], 0.0);
    if (k > 0) {
      EXPECT_LE(s[k], s[k - 1]);
    }
  }
  const Dense U(u, u + 9), V(v, v + 9);
  EXPECT_LT(OrthogonalityError(U, 3), 1e-14);
  EXPECT_LT(OrthogonalityError(V, 3), 1e-14);
  const double detV = v[0] * (v[4] * v[8] - v[5] * v[7]) - v[3] * (v[1] * v[8] - v[2] * v[7]) +
                      v[6] * (v[1] * v[5] - v[2] * v[4]);
  EXPECT_NEAR(detV, 1.0, 1e-14);
  EXPECT_LE(MaxDifference(WithValues(U, {s[0], s[1], s[2]}, V, 3), a), 1e-14 * norm);
  // The spaces of the singular vectors; where the values are zero, only the
  // right ones are determined by the matrix alone, and the left ones then
  // follow from the rest of U.
  if (norm == 0.0) return;
  const std::vector<double> values(rs.begin(), rs.end());
  ExpectSameSpaces(values, V, rv, 3, 1e-9);
  ExpectSameSpaces(values, U, ru, 3, 1e-9);
  // Each pair (u_k, v_k) of a simple value keeps its relative sign.
  for (int k = 0; k < 3; ++k) {
    const bool simple = (k == 0 || s[k - 1] - s[k] > 1e-6 * norm) && (k == 2 || s[k] - s[k + 1] > 1e-6 * norm);
    if (!simple || s[k] <= 1e-6 * norm) continue;
    double du = 0.0, dv = 0.0;
    for (int i = 0; i < 3; ++i) {
      du += u[i + 3 * k] * ru[static_cast<std::size_t>(i + 3 * k)];
      dv += v[i + 3 * k] * rv[static_cast<std::size_t>(i + 3 * k)];
    }
    EXPECT_GT(du * dv, 0.0) << "pair " << k;
  }
}

TEST(SmallSolvers, SingularValueDecomposition3x3AgainstLapack) {
  std::mt19937_64 random(59);
  std::normal_distribution<double> normal;
  struct Case {
    std::string name;
    Dense a;
  };
  std::vector<Case> cases;
  for (int k = 0; k < 300; ++k) {
    Dense a(9);
    for (double& x : a) x = normal(random);
    // Every third one far from unit scale, where squares would overflow or vanish.
    const double scale = k % 3 == 0 ? 1.0 : (k % 3 == 1 ? 1e-160 : 1e160);
    for (double& x : a) x *= scale;
    cases.push_back({"random " + std::to_string(k), a});
  }
  const std::vector<std::vector<double>> spectra = {
      {3, 1, 0}, {2, 0, 0}, {0, 0, 0}, {2, 2, 1}, {3, 1, 1}, {1, 1, 1}, {5, 5, 0}, {1, 1e-9, 0}, {1, 1e-17, 1e-30}};
  for (std::size_t k = 0; k < spectra.size(); ++k)
    for (int repeat = 0; repeat < 20; ++repeat)
      cases.push_back({"spectrum " + std::to_string(k) + " rotation " + std::to_string(repeat),
                       WithValues(RandomOrthogonal(random, 3), spectra[k], RandomOrthogonal(random, 3), 3)});
  // Axis-aligned shapes: a reflection, a permutation, one non-zero column.
  cases.push_back({"reflection", {1, 0, 0, 0, 1, 0, 0, 0, -1}});
  cases.push_back({"permutation", {0, 1, 0, 0, 0, 1, 1, 0, 0}});
  cases.push_back({"one column", {0, 0, 0, 0, 3, 4, 0, 0, 0}});
  // [t]x F for a rank-2 F, as the essential-matrix projection builds it.
  for (int repeat = 0; repeat < 20; ++repeat) {
    Dense t(3);
    for (double& x : t) x = normal(random);
    const Dense tx = {0, t[2], -t[1], -t[2], 0, t[0], t[1], -t[0], 0};
    const Dense f = WithValues(RandomOrthogonal(random, 3), {1.0, 0.7, 1e-12}, RandomOrthogonal(random, 3), 3);
    cases.push_back({"cross product " + std::to_string(repeat), Multiply(tx, f, 3)});
  }
  // [t]x F for a rank-2 F and t its left null vector: a cosine test at one
  // rounding error never settles on this one.
  cases.push_back({"unsettled", {0x1.762e0a5afd445p-3, 0x1.8a8aaa4ca586cp-3, -0x1.6625bba5f1422p-4,
                                 -0x1.0dd8d0f40995fp-1, 0x1.ec95ebd3167dp-3, -0x1.2f1fd3dff3b14p-7,
                                 -0x1.d39454f75a14p-3, 0x1.eca85691602cdp-2, -0x1.05b459b029b4ap-3}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CheckSvd(c.a);
  }
}

// ---- symmetric eigen-solvers

template <int N>
void CheckEigen(const Dense& a) {
  Dense packed;
  for (int j = 0; j < N; ++j)
    for (int i = 0; i <= j; ++i) packed.push_back(a[static_cast<std::size_t>(i + N * j)]);
  const Dense input = packed;
  double values[N], vectors[N * N];
  FixedSymmetricEigen<N>(packed.data(), values, vectors);
  EXPECT_EQ(packed, input);

  Dense rw(N), rz(N * N);
  CVGLapack::Spev(kFailure, 'V', 'U', N, packed, rw, rz, N);
  // LAPACK's order is increasing: turn it round.
  std::vector<double> reference(N);
  Dense referenceVectors(N * N);
  for (int k = 0; k < N; ++k) {
    reference[static_cast<std::size_t>(k)] = rw[static_cast<std::size_t>(N - 1 - k)];
    for (int i = 0; i < N; ++i) referenceVectors[i + N * k] = rz[static_cast<std::size_t>(i + N * (N - 1 - k))];
  }
  const double norm = std::max(std::fabs(reference.front()), std::fabs(reference.back()));
  for (int k = 0; k < N; ++k) {
    EXPECT_LE(std::fabs(values[k] - reference[static_cast<std::size_t>(k)]), 1e-12 * norm) << "value " << k;
    if (k > 0) {
      EXPECT_LE(values[k], values[k - 1]);
    }
  }
  const Dense Z(vectors, vectors + N * N);
  EXPECT_LT(OrthogonalityError(Z, N), 1e-14);
  EXPECT_LE(MaxDifference(WithValues(Z, std::vector<double>(values, values + N), Z, N), a), 1e-14 * norm);
  if (norm > 0.0) ExpectSameSpaces(reference, Z, referenceVectors, N, 1e-9);
}

template <int N>
std::vector<std::pair<std::string, Dense>> SymmetricCases(std::mt19937_64& random) {
  std::normal_distribution<double> normal;
  std::vector<std::pair<std::string, Dense>> cases;
  for (int k = 0; k < 200; ++k) {
    Dense b(N * N), a(N * N);
    for (double& x : b) x = normal(random);
    for (int j = 0; j < N; ++j)
      for (int i = 0; i < N; ++i) a[i + N * j] = b[i + N * j] + b[j + N * i];
    const double scale = k % 4 == 1 ? 1e-150 : (k % 4 == 3 ? 1e150 : 1.0);
    for (double& x : a) x *= scale;
    cases.push_back({"random " + std::to_string(k), a});
  }
  // Gram matrices of N - 2 rows (a null space of dimension 2) and of rows
  // scaled like the bilinear terms of pixel pairs.
  for (int k = 0; k < 100; ++k) {
    Dense rows((N - 2) * N), a(N * N, 0.0);
    for (int r = 0; r < N - 2; ++r)
      for (int i = 0; i < N; ++i) rows[r + (N - 2) * i] = normal(random) * (k % 2 == 0 ? 1.0 : (i < N - 1 ? 500.0 : 1.0));
    for (int j = 0; j < N; ++j)
      for (int i = 0; i < N; ++i)
        for (int r = 0; r < N - 2; ++r) a[i + N * j] += rows[r + (N - 2) * i] * rows[r + (N - 2) * j];
    cases.push_back({"null space " + std::to_string(k), a});
  }
  // Repeated eigenvalues in rotated frames.
  std::vector<std::vector<double>> spectra;
  if constexpr (N == 9) {
    spectra = {{5, 5, 5, 2, 2, 1, 0, 0, -3}, {1, 1, 1, 1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0, 0, 0, 0},
               {4, 0, 0, 0, 0, 0, 0, 0, 0},  {-1, -1, -1, -1, 2, 2, 2, 2, 2}, {1, 1e-10, 1e-10, 0, 0, 0, 0, 0, -1}};
  } else {
    spectra = {{2, 2, 1}, {1, 1, 1}, {0, 0, 0}, {3, 0, 0}, {-1, -1, 4}, {1, 1e-10, 1e-10}};
  }
  for (std::size_t s = 0; s < spectra.size(); ++s)
    for (int repeat = 0; repeat < 10; ++repeat) {
      const Dense q = RandomOrthogonal(random, N);
      Dense a = WithValues(q, spectra[s], q, N);
      for (int j = 0; j < N; ++j)
        for (int i = 0; i < j; ++i) a[j + N * i] = a[i + N * j];  // exactly symmetric
      cases.push_back({"spectrum " + std::to_string(s) + " rotation " + std::to_string(repeat), a});
    }
  // Already diagonal and already tridiagonal, with ties.
  Dense diagonal(N * N, 0.0), tridiagonal(N * N, 0.0);
  for (int i = 0; i < N; ++i) {
    diagonal[i + N * i] = static_cast<double>(i % 3);
    tridiagonal[i + N * i] = 2.0;
    if (i + 1 < N) tridiagonal[i + 1 + N * i] = tridiagonal[i + N * (i + 1)] = -1.0;
  }
  cases.push_back({"diagonal", diagonal});
  cases.push_back({"tridiagonal", tridiagonal});
  return cases;
}

TEST(SmallSolvers, SymmetricEigenAgainstLapack) {
  std::mt19937_64 random(5959);
  for (const auto& [name, a] : SymmetricCases<9>(random)) {
    SCOPED_TRACE("9 x 9 " + name);
    CheckEigen<9>(a);
  }
  for (const auto& [name, a] : SymmetricCases<3>(random)) {
    SCOPED_TRACE("3 x 3 " + name);
    CheckEigen<3>(a);
  }
}

TEST(SmallSolvers, NonFiniteInputThrows) {
  const double nan = std::nan("");
  const double inf = HUGE_VAL;
  for (const double bad : {nan, inf, -inf}) {
    double a[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    a[4] = bad;
    double s[3], u[9], v[9];
    EXPECT_THROW(SingularValueDecomposition3x3(a, s, u, v), CVGSingularMatrixException);
    double packed[45] = {};
    packed[44] = bad;
    double values[9], vectors[81];
    EXPECT_THROW(FixedSymmetricEigen<9>(packed, values, vectors), CVGSingularMatrixException);
  }
}

}  // namespace
