// Products, inverses, solves and decompositions on seeded random matrices,
// checked against long-double references and the defining identities.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "MatrixTestSupport.h"
#include "core/CVGRandom.h"

namespace {

using namespace mtest;

// Spacing of doubles just above 1, about 2.2e-16. The tolerances below are small multiples of it,
// scaled by dimension and, where needed, by norms.
constexpr double kEps = std::numeric_limits<double>::epsilon();

struct Shape {
  int rows;
  int cols;
  double decades;  // 0: well conditioned; 8: about 1e8
};

const std::vector<Shape> kSquare = {{1, 1, 0}, {2, 2, 0}, {3, 3, 8}, {7, 7, 0},
                                    {16, 16, 8}, {25, 25, 0}, {40, 40, 0}, {40, 40, 8}};
// More rows than columns, so LinearSolve has to give a least-squares solution; 40 x 39 is the
// nearly square extreme.
const std::vector<Shape> kTall = {{2, 1, 0}, {5, 3, 0}, {5, 3, 8}, {17, 9, 0}, {40, 12, 6}, {40, 39, 0}};

// Labels a failing case in the trace output; decades is cut to a whole number for display.
std::string Name(const Shape& s) {
  return std::to_string(s.rows) + "x" + std::to_string(s.cols) + " cond 1e" +
         std::to_string(static_cast<int>(s.decades));
}

CVGMatrix Identity(int n) {
  CVGMatrix i(n, n);
  i.SetIdentity();
  return i;
}

// Each way of forming a product is compared with an element-by-element reference. Operands are
// transposed beforehand where the routine transposes them again, so every variant ends with the
// same m x n shape as a * b.
TEST(MatrixAlgebra, ProductsMatchLongDoubleReference) {
  CVGRandom::Seed(11);
  const std::vector<std::vector<int>> dims = {{1, 1, 1}, {3, 4, 2}, {7, 1, 5}, {13, 17, 11}, {40, 33, 38}};
  for (const auto& d : dims) {
    const int m = d[0], k = d[1], n = d[2];
    SCOPED_TRACE(testing::Message() << m << "x" << k << " by " << k << "x" << n);
    const CVGMatrix a = RandomDense(m, k), b = RandomDense(k, n);
    // Each element sums k terms, so the rounding allowance grows with k: for k = 33 it is 4 * 33 *
    // 2.2e-16, about 2.9e-14.
    const double tol = 4 * k * kEps;
    EXPECT_LE(MaxDifference(a * b, NaiveProduct(a, false, b, false)), tol);  // DGEMM or vector path

    CVGMatrix c(m, n);
    c.SetProduct(a, b);
    EXPECT_LE(MaxDifference(c, NaiveProduct(a, false, b, false)), tol);

    const CVGMatrix at = a.Transpose();
    CVGMatrix tp(m, n);
    tp.SetTransposeProduct(at, b);
    EXPECT_LE(MaxDifference(tp, NaiveProduct(at, true, b, false)), tol);

    const CVGMatrix bt = b.Transpose();
    CVGMatrix pt(m, n);
    pt.WritableBody()->SetProductTranspose(*a.Body(), *bt.Body());
    EXPECT_LE(MaxDifference(pt, NaiveProduct(a, false, bt, true)), tol);
    CVGMatrix tpt(m, n);
    tpt.WritableBody()->SetTransposeProductTranspose(*at.Body(), *bt.Body());
    EXPECT_LE(MaxDifference(tpt, NaiveProduct(at, true, bt, true)), tol);

    CVGMatrix normal(k, k), outer(m, m);
    normal.WritableBody()->SetNormalProduct(*a.Body());
    outer.WritableBody()->SetOuterProduct(*a.Body());
    // A^T A sums over the m rows of a, so the allowance depends on m here, while A A^T sums over k
    // as before.
    EXPECT_LE(MaxDifference(normal, NaiveProduct(a, true, a, false)), 4 * m * kEps);
    EXPECT_LE(MaxDifference(outer, NaiveProduct(a, false, a, true)), tol);

    // In-place products against the same references.
    const CVGMatrix sq = RandomDense(k, k);
    // The in-place routines overwrite their target, so each works on a copy. a itself must stay
    // intact, because it is the operand of the reference products that follow.
    CVGMatrix post = a;
    post.WritableBody()->PostMultiplyInPlace(*sq.Body());
    EXPECT_LE(MaxDifference(post, NaiveProduct(a, false, sq, false)), tol);
    CVGMatrix postT = a;
    postT.WritableBody()->PostMultiplyTransposeInPlace(*sq.Body());
    EXPECT_LE(MaxDifference(postT, NaiveProduct(a, false, sq, true)), tol);
    // Multiplying from the left in place needs an m x m factor to keep the m x k shape, and the
    // sums then run over m terms.
    const CVGMatrix left = RandomDense(m, m);
    CVGMatrix pre = a;
    pre.WritableBody()->PreMultiplyInPlace(*left.Body());
    EXPECT_LE(MaxDifference(pre, NaiveProduct(left, false, a, false)), 4 * m * kEps);
    CVGMatrix preT = a;
    preT.WritableBody()->PreMultiplyTransposeInPlace(*left.Body());
    EXPECT_LE(MaxDifference(preT, NaiveProduct(left, true, a, false)), 4 * m * kEps);
  }
}

TEST(MatrixAlgebra, VectorProductsAndDot) {
  CVGRandom::Seed(12);
  const CVGMatrix a = RandomDense(9, 6);
  CVGVector x(6), y(9);
  for (int i = 0; i < 6; ++i) x.SetElement(i, Uniform());
  for (int i = 0; i < 9; ++i) y.SetElement(i, Uniform());
  const CVGMatrix ax = a * x;
  // A matrix times a vector comes back with vector storage, not as a general one-column matrix.
  EXPECT_EQ(ax.StorageType(), 2);
  EXPECT_LE(MaxDifference(ax, NaiveProduct(a, false, x, false)), 30 * kEps);

  CVGVector aty(6);
  aty.SetTransposeProduct(a, y);
  EXPECT_LE(MaxDifference(aty, NaiveProduct(a, true, y, false)), 40 * kEps);
  CVGVector out(6);
  CVGMatrix aa = a;
  aa.TransposeMultiplyInto(y, out);
  // A bound of zero demands that both routes to A^T y give equal results, not merely close ones.
  EXPECT_LE(MaxDifference(out, aty), 0.0);

  long double dot = 0;
  for (int i = 0; i < 9; ++i) dot += static_cast<long double>(y.GetElement(i)) * y.GetElement(i);
  EXPECT_NEAR(y.Dot(y), static_cast<double>(dot), 20 * kEps);

  // A square matrix times a vector in place, both ways.
  const CVGMatrix sq = RandomDense(6, 6);
  // x is the operand of the reference products, so the in-place routines get their own copies of
  // it.
  CVGVector pre = x;
  pre.WritableBody()->PreMultiplyInPlace(*sq.Body());
  EXPECT_LE(MaxDifference(pre, NaiveProduct(sq, false, x, false)), 30 * kEps);
  CVGVector preT = x;
  preT.WritableBody()->PreMultiplyTransposeInPlace(*sq.Body());
  EXPECT_LE(MaxDifference(preT, NaiveProduct(sq, true, x, false)), 30 * kEps);
}

// Multiplies each matrix by its computed inverse and measures the distance from the identity, for
// general and for symmetric positive definite input.
TEST(MatrixAlgebra, InverseGivesIdentity) {
  CVGRandom::Seed(21);
  for (const Shape& s : kSquare) {
    SCOPED_TRACE(Name(s));
    const CVGMatrix a = RandomDense(s.rows, s.cols, s.decades);
    const CVGMatrix inv = a.Inverse();
    // The product of the two norms is the condition number in the Frobenius norm. The error of an
    // inverse grows with it: at 1e8 and 16 rows the bound is about 1.8e-5, while a well
    // conditioned case is held far tighter.
    const double scale = FrobeniusNorm(a) * FrobeniusNorm(inv);
    EXPECT_LE(FrobeniusNorm(a * inv - Identity(s.rows)), 50 * s.rows * kEps * scale);

    CVGSymmetricMatrix spd = RandomSPD(s.rows, s.decades / 2, 1e-3);
    const CVGMatrix sinv = spd.Inverse();
    // The inverse of a symmetric matrix must keep symmetric storage.
    EXPECT_EQ(sinv.StorageType(), 1);
    EXPECT_LE(FrobeniusNorm(spd * sinv - Identity(s.rows)),
              50 * s.rows * kEps * FrobeniusNorm(spd) * FrobeniusNorm(sinv));
  }
}

// Judges the solution by its residual, not by its distance from a known x. A stable solver leaves
// a small residual even for ill conditioned matrices, where x itself may be well off, so the bound
// needs no condition number.
TEST(MatrixAlgebra, SquareSolveHasSmallResidual) {
  CVGRandom::Seed(31);
  for (const Shape& s : kSquare) {
    for (int nrhs : {1, 3}) {
      SCOPED_TRACE(Name(s) + " nrhs " + std::to_string(nrhs));
      const CVGMatrix a = RandomDense(s.rows, s.cols, s.decades);
      const CVGMatrix b = nrhs == 1 ? CVGMatrix(RandomDense(s.rows, 1)) : RandomDense(s.rows, nrhs);
      const CVGMatrix x = a.LinearSolve(b);
      EXPECT_EQ(x.NumRows(), s.cols);
      EXPECT_EQ(x.NumCols(), nrhs);
      // A single right-hand side gives a result with vector storage, several give a general
      // matrix.
      EXPECT_EQ(x.StorageType(), nrhs == 1 ? 2 : 0);
      const CVGMatrix r = NaiveProduct(a, false, x, false) - b;
      EXPECT_LE(FrobeniusNorm(r), 50 * s.rows * kEps * FrobeniusNorm(a) * FrobeniusNorm(x));
    }
  }
}

// At the least-squares minimum the residual is orthogonal to the columns of A, so A^T r should
// vanish up to rounding. This tests optimality without a reference solution, and r itself need not
// be small.
TEST(MatrixAlgebra, LeastSquaresResidualIsOrthogonal) {
  CVGRandom::Seed(41);
  for (const Shape& s : kTall) {
    for (int nrhs : {1, 2}) {
      SCOPED_TRACE(Name(s) + " nrhs " + std::to_string(nrhs));
      const CVGMatrix a = RandomDense(s.rows, s.cols, s.decades);
      const CVGMatrix b = RandomDense(s.rows, nrhs);
      const CVGMatrix x = a.LinearSolve(b);
      ASSERT_EQ(x.NumRows(), s.cols);
      ASSERT_EQ(x.NumCols(), nrhs);
      const CVGMatrix r = NaiveProduct(a, false, x, false) - b;
      const CVGMatrix atr = NaiveProduct(a, true, r, false);
      const double na = FrobeniusNorm(a);
      // The bound follows the size of the terms that cancel in A^T r: the norm of A times the
      // magnitudes of A x and of r.
      EXPECT_LE(FrobeniusNorm(atr),
                100 * s.rows * kEps * na * (na * FrobeniusNorm(x) + FrobeniusNorm(r)));
    }
  }
}

// Checks the columns of q, through q^T q = I. To check rows, pass the transpose, as is done for
// vt.
void CheckOrthonormal(const CVGMatrix& q, double tol) {
  const CVGMatrix qtq = NaiveProduct(q, true, q, false);
  EXPECT_LE(MaxDifference(qtq, Identity(q.NumCols())), tol);
}

TEST(MatrixAlgebra, SingularValueDecomposition) {
  CVGRandom::Seed(51);
  std::vector<Shape> shapes = kSquare;
  shapes.insert(shapes.end(), kTall.begin(), kTall.end());
  // The one case with fewer rows than columns; it yields three singular values and a 7 x 7 vt.
  shapes.push_back({3, 7, 0});  // wide
  for (const Shape& s : shapes) {
    SCOPED_TRACE(Name(s));
    const CVGMatrix a = RandomDense(s.rows, s.cols, s.decades);
    const int mn = std::min(s.rows, s.cols);
    // Both factors are full square matrices, so their orthonormality is checked for all columns,
    // including those beyond the min(rows, cols) singular values.
    CVGMatrix u(s.rows, s.rows), vt(s.cols, s.cols);
    CVGVector sv(mn);
    a.DecomposeSVD(u, sv, vt);
    // Singular values must be non-negative and in descending order; equal neighbours are allowed.
    for (int k = 0; k < mn; ++k) {
      EXPECT_GE(sv.GetElement(k), 0.0);
      if (k > 0) {
        EXPECT_LE(sv.GetElement(k), sv.GetElement(k - 1));
      }
    }
    // Sigma has the shape of a, with zeros outside its leading diagonal, so that the full u and vt
    // can be multiplied together with it.
    CVGMatrix sigma(s.rows, s.cols, 0.0);
    for (int k = 0; k < mn; ++k) sigma.SetElement(k, k, sv.GetElement(k));
    const CVGMatrix usvt = NaiveProduct(NaiveProduct(u, false, sigma, false), false, vt, false);
    const double tol = 50 * std::max(s.rows, s.cols) * kEps;
    EXPECT_LE(FrobeniusNorm(usvt - a), tol * FrobeniusNorm(a));
    CheckOrthonormal(u, tol);
    CheckOrthonormal(vt.Transpose(), tol);
  }
}

TEST(MatrixAlgebra, CholeskyAndPositiveDefiniteSolve) {
  CVGRandom::Seed(61);
  for (const Shape& s : kSquare) {
    SCOPED_TRACE(Name(s));
    const int n = s.rows;
    const CVGSymmetricMatrix a = RandomSPD(n, s.decades / 2, s.decades > 0 ? 1e-6 : double(n));
    CVGMatrix l(n, n);
    a.DecomposeCholesky(l);
    // The factor is lower triangular, and the entries above its diagonal must be exactly zero, not
    // leftovers of the input or of the workspace.
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < j; ++i) EXPECT_EQ(l.GetElement(i, j), 0.0);
    const double na = FrobeniusNorm(a);
    EXPECT_LE(FrobeniusNorm(NaiveProduct(l, false, l, true) - a), 50 * n * kEps * na);

    const CVGMatrix b = RandomDense(n, 2);
    const CVGMatrix x = a.LinearSolvePD(b);
    EXPECT_EQ(x.NumCols(), 2);
    const CVGMatrix r = NaiveProduct(a, false, x, false) - b;
    EXPECT_LE(FrobeniusNorm(r), 50 * n * kEps * na * FrobeniusNorm(x));
    // Solving for one column alone must agree with the same column of the two-column solve. The
    // tolerance is looser than for the residual, since rounding differences between the solves are
    // magnified by the conditioning.
    const CVGMatrix x1 = a.LinearSolvePD(b.GetColumn(1));
    EXPECT_EQ(x1.StorageType(), 2);
    EXPECT_LE(MaxDifference(x1, x.GetColumn(1)), 1e-9 * FrobeniusNorm(x));
  }
}

TEST(MatrixAlgebra, SymmetricEigenDecomposition) {
  CVGRandom::Seed(71);
  for (const Shape& s : kSquare) {
    SCOPED_TRACE(Name(s));
    const int n = s.rows;
    CVGSymmetricMatrix a(n);
    const CVGMatrix g = RandomDense(n, n, s.decades);
    for (int i = 0; i < n; ++i)
      for (int j = i; j < n; ++j) a.SetElement(j, i, g.GetElement(j, i) + g.GetElement(i, j));
    // Adding g and its transpose gives a symmetric matrix that is not positive definite in
    // general, so eigenvalues of both signs can occur. Setting only j >= i is enough, as the
    // symmetric storage supplies the other half.
    CVGVector values(n);
    CVGMatrix vectors(n, n);
    a.DecomposeEigen(values, vectors);
    const double na = FrobeniusNorm(a), tol = 50 * n * kEps;
    for (int k = 0; k < n; ++k) {
      if (k > 0) {
        // The order is by descending magnitude, regardless of sign: -5, 3, 1 is valid, while 3, 1,
        // -5 is not.
        EXPECT_LE(std::fabs(values.GetElement(k)), std::fabs(values.GetElement(k - 1)));
      }
      const CVGVector v = vectors.GetColumn(k);
      const CVGMatrix av = NaiveProduct(a, false, v, false);
      // Tests A v = lambda v for each pair. This holds whichever sign the solver picks for v, so
      // the vectors need no reference values.
      EXPECT_LE(FrobeniusNorm(av - v * values.GetElement(k)), tol * na);
    }
    CheckOrthonormal(vectors, tol);
    const CVGVector only = a.EigenValues();
    // Values are compared position by position, so the values-only call must use the same ordering
    // as the full decomposition.
    EXPECT_LE(MaxDifference(only, values), tol * na);
  }
}

}  // namespace
