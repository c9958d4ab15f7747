// The biconjugate-gradient solver alone, on small dense systems.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/support/DenseReference.h"
#include "Numerics/CVGBiconjugateGradient.h"
#include "core/CVGException.h"
#include "core/CVGRandom.h"

namespace {

// A dense nonsymmetric system with a Jacobi preconditioner, row-major.
struct Dense {
  long n;
  std::vector<double> a;
  // Counts calls of Times, so that a test can tell whether the solver multiplied at all.
  int products = 0;

  // Indices here start at 0 while dvector elements start at 1, hence the + 1 offsets in the
  // callbacks below.
  double At(long i, long j) const { return a[static_cast<std::size_t>(i * n + j)]; }

  // Matrix product callback for linbcg: a non-zero transpose multiplies by the transposed matrix,
  // which the biconjugate method needs as well. The user pointer must point to the Dense that
  // holds the system.
  static void Times(long n, const dvector& v, dvector& out, int transpose, void* user) {
    auto* self = static_cast<Dense*>(user);
    ++self->products;
    for (long i = 0; i < n; ++i) {
      double sum = 0.0;
      for (long j = 0; j < n; ++j) sum += (transpose ? self->At(j, i) : self->At(i, j)) * v[j + 1];
      out[i + 1] = sum;
    }
  }
  // The transpose flag is ignored because a diagonal matrix is its own transpose. No diagonal
  // entry may be zero.
  static void Jacobi(long n, const dvector& v, dvector& out, int, void* user) {
    auto* self = static_cast<Dense*>(user);
    for (long i = 0; i < n; ++i) out[i + 1] = v[i + 1] / self->At(i, i);
  }
};

// Maps a draw of 0 to -1 and a draw of Max to 1; the cast keeps the division in floating point.
double Uniform() { return static_cast<double>(CVGRandom::Next()) / CVGRandom::Max * 2.0 - 1.0; }

// A diagonally dominant nonsymmetric n x n matrix.
Dense RandomSystem(long n) {
  Dense d{n, std::vector<double>(static_cast<std::size_t>(n * n))};
  for (long i = 0; i < n; ++i)
    for (long j = 0; j < n; ++j)
      d.a[static_cast<std::size_t>(i * n + j)] = i == j ? 2.0 + 0.5 * n : Uniform();
  return d;
}

std::vector<double> DenseSolve(const Dense& d, const std::vector<double>& b) {
  ntest::Matrix a(static_cast<std::size_t>(d.n));
  for (long i = 0; i < d.n; ++i)
    for (long j = 0; j < d.n; ++j) a[static_cast<std::size_t>(i)].push_back(d.At(i, j));
  // The reference is solved in long double and rounded to double only on return, so its own error
  // stays small beside the test's tolerance.
  const std::vector<long double> x = ntest::DenseSolve(a, {b.begin(), b.end()});
  return {x.begin(), x.end()};
}

dvector OneBased(const std::vector<double>& v) {
  dvector out(1, static_cast<long>(v.size()));
  for (std::size_t i = 0; i < v.size(); ++i) out[static_cast<long>(i) + 1] = v[i];
  return out;
}

TEST(Linbcg, EveryStoppingTestSolvesNonsymmetricSystems) {
  CVGRandom::Seed(1);
  for (long n : {1L, 2L, 5L, 12L, 40L}) {
    for (int itol = 1; itol <= 4; ++itol) {
      SCOPED_TRACE(testing::Message() << "n " << n << " itol " << itol);
      Dense system = RandomSystem(n);
      std::vector<double> b(static_cast<std::size_t>(n));
      for (double& v : b) v = Uniform();
      const std::vector<double> expected = DenseSolve(system, b);

      dvector rhs = OneBased(b);
      dvector x(1, n);  // start at 0
      // Neither -1 is a valid result, so an output that linbcg leaves unset fails the checks
      // below.
      int iter = -1;
      double err = -1.0;
      linbcg(n, rhs, x, itol, 1e-12, 200, &iter, &err, &Dense::Jacobi, &Dense::Times, &system);
      EXPECT_GE(iter, 1);
      EXPECT_LE(err, 1e-12);
      for (long i = 0; i < n; ++i) EXPECT_NEAR(x[i + 1], expected[static_cast<std::size_t>(i)], 1e-9);
    }
  }
}

TEST(Linbcg, IterationLimitAllowsOneMoreIteration) {
  CVGRandom::Seed(1);
  Dense system = RandomSystem(30);
  std::vector<double> b(30, 1.0);
  dvector rhs = OneBased(b);
  dvector x(1, 30);
  int iter = 0;
  double err = 0.0;
  // With a tolerance of 0 the error cannot get small enough in so few steps, so the limit ends the
  // run: a limit of 2 gives iter = 3. Callers must allow for the extra iteration.
  linbcg(30, rhs, x, 1, 0.0, 2, &iter, &err, &Dense::Jacobi, &Dense::Times, &system);
  EXPECT_EQ(iter, 3);
  EXPECT_GT(err, 0.0);
}

TEST(Linbcg, TrivialRightHandSidesReturnAtOnce) {
  CVGRandom::Seed(1);
  Dense system = RandomSystem(6);
  std::vector<double> start = {0.5, -1.0, 2.0, 0.0, 3.0, -4.0};

  // b = 0: x = 0 whatever the start value.
  {
    // The right-hand side is never filled in; the test relies on a new dvector holding zeros.
    dvector rhs(1, 6);
    dvector x = OneBased(start);
    int iter = -1;
    double err = -1.0;
    linbcg(6, rhs, x, 1, 1e-6, 300, &iter, &err, &Dense::Jacobi, &Dense::Times, &system);
    EXPECT_EQ(iter, 0);
    EXPECT_EQ(err, 0.0);
    for (long i = 1; i <= 6; ++i) EXPECT_EQ(x[i], 0.0);
  }
  // A start value that already solves the system is kept.
  for (int itol = 1; itol <= 4; ++itol) {
    dvector x = OneBased(start);
    dvector rhs(1, 6);
    // The right-hand side comes from the same callback the solver gets, so the starting residual
    // can be exactly 0, as the exact checks on iter, err and x require.
    Dense::Times(6, x, rhs, 0, &system);
    int iter = -1;
    double err = -1.0;
    linbcg(6, rhs, x, itol, 1e-6, 300, &iter, &err, &Dense::Jacobi, &Dense::Times, &system);
    EXPECT_EQ(iter, 0);
    EXPECT_EQ(err, 0.0);
    for (long i = 1; i <= 6; ++i) EXPECT_EQ(x[i], start[static_cast<std::size_t>(i - 1)]);
  }
}

TEST(Linbcg, BreakdownKeepsLastFiniteIterate) {
  // A = [[0, 1], [1, 0]] with an identity preconditioner: z . (A p) vanishes
  // for b = (1, 0) on the first step, which would divide by zero.
  Dense swap{2, {0.0, 1.0, 1.0, 0.0}};
  // Dense::Jacobi cannot be used here, as it would divide by the zero diagonal of swap.
  auto identity = [](long n, const dvector& v, dvector& out, int, void*) {
    for (long i = 1; i <= n; ++i) out[i] = v[i];
  };
  dvector rhs = OneBased({1.0, 0.0});
  dvector x(1, 2);
  int iter = -1;
  double err = -1.0;
  linbcg(2, rhs, x, 1, 1e-6, 300, &iter, &err, identity, &Dense::Times, &swap);
  EXPECT_EQ(iter, 0);
  EXPECT_TRUE(std::isfinite(x[1]) && std::isfinite(x[2]));
  EXPECT_EQ(x[1], 0.0);
  EXPECT_EQ(x[2], 0.0);
  // x is still 0, so the residual is b itself and its norm relative to b is 1.
  EXPECT_DOUBLE_EQ(err, 1.0);

  // A NaN in the system never reaches x either.
  Dense poisoned{2, {2.0, std::nan(""), 0.0, 2.0}};
  dvector y(1, 2);
  // The diagonal is finite, so the preconditioner works, but the first product is already NaN: 2 *
  // 0 + NaN * 0. The solver has to notice that before updating y.
  linbcg(2, rhs, y, 1, 1e-6, 300, &iter, &err, &Dense::Jacobi, &Dense::Times, &poisoned);
  EXPECT_TRUE(std::isfinite(y[1]) && std::isfinite(y[2]));
}

TEST(Linbcg, IllegalStoppingTestReportsAndThrows) {
  Dense system{1, {2.0}};
  dvector rhs = OneBased({1.0});
  dvector x(1, 1);
  int iter = 0;
  double err = 0.0;
  // These are the nearest values on either side of the legal range 1 to 4.
  for (int itol : {0, 5}) {
    testing::internal::CaptureStderr();
    try {
      linbcg(1, rhs, x, itol, 1e-6, 300, &iter, &err, &Dense::Jacobi, &Dense::Times, &system);
      ADD_FAILURE() << "no exception for itol " << itol;
    } catch (const CVGNumericsException& e) {
      EXPECT_STREQ(e.what(), "illegal itol in linbcg");
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Numerical Recipes run-time error...\nillegal itol in linbcg\n"
              "...now exiting to system...\n");
  }
  // The stopping test must be rejected before any work is done on the system.
  EXPECT_EQ(system.products, 0);
}

TEST(Linbcg, NormsByStoppingTest) {
  dvector v = OneBased({3.0, -4.0, 4.0});
  // Tests 1 to 3 share the Euclidean norm: 9 + 16 + 16 = 41 under the root.
  for (int itol = 1; itol <= 3; ++itol) EXPECT_DOUBLE_EQ(linbcg_norm(3, v, itol), std::sqrt(41.0));
  // Test 4 uses the largest magnitude instead, so -4 counts as 4.
  EXPECT_EQ(linbcg_norm(3, v, 4), 4.0);
}

}  // namespace
