/*
 * Checks the block-structured Jacobian, border-block and diagonal matrices against plain dense
 * counterparts. A random bundle is written both into the sparse Jacobian and into ordinary
 * vectors, the vectors are expanded into a long double Jacobian with the same row and column
 * order, and normal matrices, gradients and damped solves from the two routes must agree. Smaller
 * hand-made matrices pin block counts, singular-system exceptions and the exact text of refused
 * operations. The random tests seed the shared generator first, so the order of draws decides the
 * data.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Maths/CVGBorderBlockDiagonalMatrix.h"
#include "Maths/CVGSFMJacobianMatrix.h"
#include "tests/support/DenseReference.h"
#include "MatrixTestSupport.h"
#include "core/CVGException.h"
#include "core/CVGRandom.h"

namespace {

using mtest::Uniform;
using LMatrix = std::vector<std::vector<long double>>;

// A random bundle Jacobian with the same blocks kept for a dense assembly.
struct Bundle {
  int nC, nP, nX;
  // A false entry means that the camera-point pair adds no rows to the Jacobian and that its
  // vector in blocks stays empty.
  std::vector<std::vector<bool>> present;     // [c][p]
  std::vector<std::vector<bool>> cameraFixed;  // [c][k]
  std::vector<std::vector<bool>> pointFixed;   // [p][u]
  std::vector<std::vector<std::vector<double>>> blocks;  // [c][p]: 2 x (nP + 3), row by row
  // A placeholder size that lets the struct be default constructed; MakeBundle replaces it once
  // the real dimensions are drawn.
  CVGSFMJacobianMatrix J{1, 1, 1};
};

// Draws 3 to 6 cameras of six parameters and 20 to 60 points. Every fixing and every block goes
// into both b.J and the plain vectors; an update made to one side only would make the later
// comparisons fail.
Bundle MakeBundle(unsigned seed) {
  CVGRandom::Seed(seed);
  Bundle b;
  b.nC = 3 + CVGRandom::Next() % 4;
  b.nP = 6;
  b.nX = 20 + CVGRandom::Next() % 41;
  b.J = CVGSFMJacobianMatrix(b.nC, b.nP, b.nX);
  b.cameraFixed.assign(b.nC, std::vector<bool>(b.nP, false));
  b.pointFixed.assign(b.nX, std::vector<bool>(3, false));
  b.present.assign(b.nC, std::vector<bool>(b.nX, false));
  b.blocks.assign(b.nC, std::vector<std::vector<double>>(b.nX));
  // Two degenerate cases are put into each bundle: a camera without free parameters, whose
  // diagonal block has order 0, and a point without observations, whose free columns are zero in
  // every row.
  const int fullyFixed = CVGRandom::Next() % b.nC;
  const int unseen = CVGRandom::Next() % b.nX;
  b.J.FixCameraParameters(fullyFixed, 0, b.nP - 1);
  b.cameraFixed[fullyFixed].assign(b.nP, true);
  for (int c = 0; c < b.nC; ++c)
    if (c != fullyFixed && CVGRandom::Next() % 2 == 0) {
      const int k = CVGRandom::Next() % b.nP;
      b.J.FixCameraParameters(c, k, k);
      b.cameraFixed[c][k] = true;
    }
  for (int p = 0; p < b.nX; ++p)
    if (CVGRandom::Next() % 5 == 0) {
      // The fixed coordinates form one contiguous run. With first = 1 the remainder is taken
      // modulo 2, so last is 1 or 2 and can't pass the final coordinate.
      const int first = CVGRandom::Next() % 3, last = first + CVGRandom::Next() % (3 - first);
      b.J.FixPointParameters(p, first, last);
      for (int u = first; u <= last; ++u) b.pointFixed[p][u] = true;
    }
  for (int c = 0; c < b.nC; ++c)
    for (int p = 0; p < b.nX; ++p) {
      // About three in ten of the other pairs are left out too, so the sparse code has to cope
      // with gaps in the visibility pattern.
      if (p == unseen || CVGRandom::Next() % 10 < 3) continue;
      CVGMatrix block(2, b.nP + 3);
      std::vector<double> values;
      for (int r = 0; r < 2; ++r)
        for (int k = 0; k < b.nP + 3; ++k) {
          // Values are drawn for fixed parameters as well. They must vanish from the results,
          // which shows that the Jacobian drops those columns instead of relying on zeros in the
          // block.
          values.push_back(Uniform());
          block.SetElement(r, k, values.back());
        }
      b.J.SetBlock(c, p, block);
      b.present[c][p] = true;
      b.blocks[c][p] = values;
    }
  return b;
}

// Column of each free variable: cameras first, then points.
struct Columns {
  // Indexed like cameraFixed and pointFixed; -1 marks a fixed variable, which has no column.
  std::vector<std::vector<int>> camera, point;
  int count = 0;
};

// Numbers the free variables consecutively. If camera 0 has only parameter 2 fixed, its entries
// become 0, 1, -1, 2, 3, 4 and camera 1 starts at column 5.
Columns ColumnsOf(const Bundle& b) {
  Columns cols;
  cols.camera.assign(b.nC, std::vector<int>(b.nP, -1));
  cols.point.assign(b.nX, std::vector<int>(3, -1));
  for (int c = 0; c < b.nC; ++c)
    for (int k = 0; k < b.nP; ++k)
      if (!b.cameraFixed[c][k]) cols.camera[c][k] = cols.count++;
  for (int p = 0; p < b.nX; ++p)
    for (int u = 0; u < 3; ++u)
      if (!b.pointFixed[p][u]) cols.point[p][u] = cols.count++;
  return cols;
}

// The dense Jacobian, residuals camera by camera.
LMatrix DenseJacobian(const Bundle& b) {
  const Columns cols = ColumnsOf(b);
  LMatrix J;
  for (int c = 0; c < b.nC; ++c)
    for (int p = 0; p < b.nX; ++p) {
      if (!b.present[c][p]) continue;
      // Each present pair gives two consecutive rows, ordered by camera and then by point. The
      // weights and residuals in the tests are indexed by this row number, so the order must match
      // that of CVGSFMJacobianMatrix.
      for (int r = 0; r < 2; ++r) {
        std::vector<long double> row(cols.count, 0.0L);
        // Values are stored row by row with the camera part first: for six parameters the second
        // residual starts at offset 9 and its point derivatives at offset 15.
        const double* v = b.blocks[c][p].data() + r * (b.nP + 3);
        for (int k = 0; k < b.nP; ++k)
          if (cols.camera[c][k] >= 0) row[cols.camera[c][k]] = v[k];
        for (int u = 0; u < 3; ++u)
          if (cols.point[p][u] >= 0) row[cols.point[p][u]] = v[b.nP + u];
        J.push_back(row);
      }
    }
  return J;
}

// Forms J^T W J by adding one weighted outer product per row. Skipping zero J[r][i] saves most of
// the work, as a row has at most nP + 3 nonzeros. An empty J gives an empty matrix.
LMatrix NormalMatrix(const LMatrix& J, const std::vector<double>& w) {
  const std::size_t n = J.empty() ? 0 : J[0].size();
  LMatrix N(n, std::vector<long double>(n, 0.0L));
  for (std::size_t r = 0; r < J.size(); ++r)
    for (std::size_t i = 0; i < n; ++i)
      if (J[r][i] != 0)
        for (std::size_t j = 0; j < n; ++j) N[i][j] += J[r][i] * w[r] * J[r][j];
  return N;
}

CVGSymmetricMatrix ScaledIdentity(int n, double x) {
  CVGSymmetricMatrix m(n, 0.0);
  for (int i = 0; i < n; ++i) m.SetElement(i, i, x);
  return m;
}

CVGDiagonalMatrix Diagonal(const std::vector<double>& d) {
  CVGDiagonalMatrix D(static_cast<int>(d.size()));
  for (std::size_t i = 0; i < d.size(); ++i) D.SetElement(static_cast<int>(i), d[i]);
  return D;
}

// Runs f and returns what it wrote to stderr. If no assertion exception arrives, a prefix is added
// so that an exact comparison with the expected message fails even when the text was printed.
std::string Report(const std::function<void()>& f) {
  testing::internal::CaptureStderr();
  bool thrown = false;
  try {
    f();
  } catch (const CVGAssertException&) {
    thrown = true;
  }
  const std::string err = testing::internal::GetCapturedStderr();
  return thrown ? err : "(nothing thrown) " + err;
}

TEST(DiagonalMatrix, Elements) {
  CVGDiagonalMatrix D(4);
  D.SetIdentity();
  D.SetElement(2, 5.0);
  EXPECT_EQ(D.GetElement(1, 2), 0.0);
  EXPECT_EQ(D.GetElement(2, 2), 5.0);
  EXPECT_EQ(D.GetDiagonalElement(3), 1.0);
  EXPECT_EQ(D.NumRows(), 4);
  EXPECT_EQ(D.NumCols(), 4);
  EXPECT_EQ(D.StorageType(), 5);
  // Copy on write through the handle.
  CVGDiagonalMatrix E = D;
  E.SetElement(2, 7.0);
  EXPECT_EQ(D.GetElement(2, 2), 5.0);
  // Scaling and products walk the diagonal.
  D *= 2.0;
  // The doubling turns the diagonal 1, 1, 5, 1 into 2, 2, 10, 2, so multiplying by a vector of
  // threes gives 30 in row 2 and 6 in row 0.
  EXPECT_EQ(D.GetElement(2, 2), 10.0);
  CVGVector v(4, 3.0);
  const CVGMatrix Dv = D * v;
  EXPECT_EQ(Dv.GetElement(2, 0), 30.0);
  EXPECT_EQ(Dv.GetElement(0, 0), 6.0);
}

// Two cameras of six parameters and three points: camera 0 wholly fixed and
// one coordinate of point 0 fixed leave 6 + 8 columns over 12 rows, and the
// normal matrix's blocks and border follow the free parameters.
TEST(SFMJacobian, CountsWithFixedParameters) {
  CVGSFMJacobianMatrix J(2, 6, 3);
  J.FixCameraParameters(0, 0, 5);
  J.FixPointParameters(0, 2, 2);
  CVGMatrix block(2, 9, 1.0);
  for (int c = 0; c < 2; ++c)
    for (int p = 0; p < 3; ++p) J.SetBlock(c, p, block);
  EXPECT_EQ(J.NumRows(), 12);
  EXPECT_EQ(J.NumCols(), 14);
  J.SetBlock(1, 1, block);  // setting a block again adds no rows
  // Fixing parameters that are already fixed must not subtract them from the column count a second
  // time.
  J.FixCameraParameters(0, 2, 4);
  J.FixPointParameters(0, 2, 2);
  EXPECT_EQ(J.NumRows(), 12);
  EXPECT_EQ(J.NumCols(), 14);
  EXPECT_EQ(J.JacobianBody().NumFreeCameraParameters(), 6);
  EXPECT_EQ(J.JacobianBody().NumFreePointCoordinates(), 8);

  const CVGBorderBlockDiagonalMatrix N(J.WeightedNormalMatrix(Diagonal(std::vector<double>(12, 1.0))));
  EXPECT_EQ(N.StorageType(), 4);
  // One block per camera and then one per point, each sized by its free parameters. The wholly
  // fixed camera keeps its place as a block of order 0, so block indices still follow camera and
  // point numbers.
  ASSERT_EQ(N.NumBlocks(), 5);
  const std::vector<int> sizes = {0, 6, 2, 3, 3};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(N.GetBlock(i).NumRows(), sizes[i]);
  // The border couples the 8 free point coordinates (rows) with the 6 free camera parameters
  // (columns). The two camera blocks, 0 + 6, make up its width.
  EXPECT_EQ(N.GetBorder().NumRows(), 8);
  EXPECT_EQ(N.GetBorder().NumCols(), 6);
  EXPECT_EQ(N.NumBlocksInBorder(), 2);
  EXPECT_EQ(N.NumRows(), 14);
}

TEST(SFMJacobian, NormalEquationsMatchDenseAssembly) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    Bundle b = MakeBundle(seed);
    const LMatrix J = DenseJacobian(b);
    const int rows = static_cast<int>(J.size());
    const int n = ColumnsOf(b).count;
    ASSERT_EQ(b.J.NumRows(), rows);
    ASSERT_EQ(b.J.NumCols(), n);
    std::vector<double> w(rows), r(rows);
    for (int i = 0; i < rows; ++i) {
      // The offset keeps the weights positive: a draw of -1 gives 0.25 and a draw of 1 gives 4.25.
      w[i] = 0.25 + 2 * (Uniform() + 1);
      r[i] = Uniform();
    }
    const CVGDiagonalMatrix W = Diagonal(w);
    const CVGBorderBlockDiagonalMatrix N(b.J.WeightedNormalMatrix(W));
    const LMatrix expected = NormalMatrix(J, w);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        ASSERT_NEAR(N.GetElement(i, j), (double)expected[i][j], 1e-12 * (1 + std::fabs((double)expected[i][j])))
            << i << ", " << j;

    // J^T r in residual order.
    CVGVector rv(rows), out(n);
    for (int i = 0; i < rows; ++i) rv.SetElement(i, r[i]);
    b.J.TransposeMultiplyInto(rv, out);
    for (int j = 0; j < n; ++j) {
      long double s = 0;
      for (int i = 0; i < rows; ++i) s += J[i][j] * r[i];
      EXPECT_NEAR(out.GetElement(j), (double)s, 1e-12);
    }

    // Damping changes only the diagonal; the block solver agrees with a long
    // double solve of the damped assembly.
    std::vector<double> damping(n);
    for (int i = 0; i < n; ++i) damping[i] = 0.5 + (Uniform() + 1);
    // N is read again below as the undamped reference, so adding to this copy must leave N as it
    // was.
    CVGMatrix damped = N;
    damped += Diagonal(damping);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        ASSERT_EQ(damped.GetElement(i, j), N.GetElement(i, j) + (i == j ? damping[i] : 0.0));
    LMatrix A = expected;
    // Without damping the system would be singular, because the unseen point contributes zero rows
    // and columns to the normal matrix.
    for (int i = 0; i < n; ++i) A[i][i] += damping[i];
    std::vector<long double> rhs(n);
    CVGVector bv(n);
    for (int i = 0; i < n; ++i) {
      rhs[i] = Uniform();
      bv.SetElement(i, (double)rhs[i]);
    }
    const std::vector<long double> x = ntest::DenseSolve(A, rhs);
    const CVGMatrix solved = CVGSymmetricMatrix(damped).LinearSolvePD(bv);
    // The block solve returns a general matrix even for a single right-hand side.
    EXPECT_EQ(solved.StorageType(), 0);
    ASSERT_EQ(solved.NumRows(), n);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(solved.GetElement(i, 0), (double)x[i], 1e-10 * (1 + std::fabs((double)x[i])));
    damped -= Diagonal(damping);
    // Adding and then subtracting the damping can round, so the diagonal is compared within a
    // tolerance this time.
    for (int i = 0; i < n; ++i) EXPECT_NEAR(damped.GetElement(i, i), N.GetElement(i, i), 1e-12);
  }
}

// A border-block matrix from random blocks and border, with its dense twin.
CVGBorderBlockDiagonalMatrix RandomBorderBlock(const std::vector<int>& sizes, int width, CVGMatrix& dense) {
  // The border has dim - width rows, one for each row below the leading blocks. Sizes 3, 2, 2, 3
  // with width 3 give dim = 10 and a 7 x 3 border.
  int dim = 0;
  for (int s : sizes) dim += s;
  CVGBorderBlockDiagonalMatrix M(new __CVGBorderBlockDiagonalMatrix(dim - width, width, sizes));
  dense = CVGMatrix(dim, dim, 0.0);
  int start = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const CVGSymmetricMatrix block = mtest::RandomSPD(sizes[i], 0.0, 1.0);
    M.SetBlock(static_cast<int>(i), block);
    for (int r = 0; r < sizes[i]; ++r)
      for (int c = 0; c < sizes[i]; ++c) dense.SetElement(start + r, start + c, block.GetElement(r, c));
    start += sizes[i];
  }
  const CVGMatrix border = mtest::RandomDense(dim - width, width);
  M.SetBorder(border);
  for (int r = 0; r < dim - width; ++r)
    for (int c = 0; c < width; ++c) {
      // Border row r belongs to matrix row width + r, and each value is mirrored above the
      // diagonal. With width 3, border element (0, 0) lands at (3, 0) and (0, 3).
      dense.SetElement(width + r, c, border.GetElement(r, c));
      dense.SetElement(c, width + r, border.GetElement(r, c));
    }
  return M;
}

TEST(BorderBlockDiagonal, ElementsAndSolveWithBordersOfOneAndSeveralBlocks) {
  CVGRandom::Seed(3);
  struct Case {
    std::vector<int> sizes;
    int width, borderBlocks;
  };
  // The last number is how many leading blocks fill the width: 3 = 3, 2 + 1 = 3 and 0 + 4 + 2 = 6,
  // where the empty leading block counts but the empty one after the width is reached does not.
  // Width 0 means no border at all.
  const std::vector<Case> cases = {
      {{3, 2, 2, 3}, 3, 1}, {{2, 1, 3, 3, 3}, 3, 2}, {{0, 4, 2, 0, 3, 3}, 6, 3}, {{2, 3}, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    CVGMatrix dense;
    const CVGBorderBlockDiagonalMatrix M = RandomBorderBlock(c.sizes, c.width, dense);
    EXPECT_EQ(M.NumBlocksInBorder(), c.borderBlocks);
    for (int i = 0; i < dense.NumRows(); ++i)
      for (int j = 0; j < dense.NumCols(); ++j) ASSERT_EQ(M.GetElement(i, j), dense.GetElement(i, j)) << i << ", " << j;
    // Inherited reads through the element mapping.
    const CVGMatrix t = M.Transpose();
    // The matrix is symmetric, so its transpose must equal the untransposed dense twin exactly.
    EXPECT_EQ(mtest::MaxDifference(t, dense), 0.0);
    // Block solve of a system made positive definite, two right-hand sides.
    CVGMatrix shifted = M;
    // Positive definite diagonal blocks alone don't make the whole matrix positive definite once a
    // random border couples them; the shift of 10 outweighs that coupling.
    shifted += Diagonal(std::vector<double>(dense.NumRows(), 10.0));
    CVGMatrix denseShifted = dense;
    for (int i = 0; i < dense.NumRows(); ++i) denseShifted.SetElement(i, i, dense.GetElement(i, i) + 10.0);
    const CVGMatrix rhs = mtest::RandomDense(dense.NumRows(), 2);
    const CVGMatrix x = CVGSymmetricMatrix(shifted).LinearSolvePD(rhs);
    EXPECT_LT(mtest::MaxDifference(x, denseShifted.LinearSolve(rhs)), 1e-12);
  }
}

TEST(BorderBlockDiagonal, SingularBlocksAndSystems) {
  // A singular inner (point) block.
  CVGBorderBlockDiagonalMatrix A(new __CVGBorderBlockDiagonalMatrix(3, 2, {2, 3}));
  A.SetBlock(0, ScaledIdentity(2, 1.0));
  A.SetBlock(1, CVGSymmetricMatrix(3, 0.0));
  A.SetBorder(CVGMatrix(3, 2, 0.1));
  const CVGMatrix before = A.Transpose();
  try {
    CVGSymmetricMatrix(A).LinearSolvePD(CVGVector(5, 1.0));
    FAIL() << "no exception";
  } catch (const CVGSingularMatrixException& e) {
    // The message tells which stage failed: here inverting the zero 3 x 3 inner block, before any
    // reduced system can be formed.
    EXPECT_STREQ(e.what(), "__CVGSymmetricMatrix::Inverse");
  }
  // A failed solve must leave its operand unchanged.
  EXPECT_EQ(mtest::MaxDifference(before, A.Transpose()), 0.0);

  // A singular reduced (camera) system.
  CVGBorderBlockDiagonalMatrix B(new __CVGBorderBlockDiagonalMatrix(3, 2, {2, 3}));
  // With a zero border nothing is subtracted from the leading block, so the reduced system is this
  // zero block itself. The identity inner block inverts without trouble, which moves the failure
  // to the second stage.
  B.SetBlock(0, CVGSymmetricMatrix(2, 0.0));
  B.SetBlock(1, ScaledIdentity(3, 1.0));
  B.SetBorder(CVGMatrix(3, 2, 0.0));
  try {
    CVGSymmetricMatrix(B).LinearSolvePD(CVGVector(5, 1.0));
    FAIL() << "no exception";
  } catch (const CVGSingularMatrixException& e) {
    EXPECT_STREQ(e.what(), "__CVGMatrix::LinearSolve");
  }
}

TEST(BorderBlockDiagonal, RefusedOperations) {
  CVGBorderBlockDiagonalMatrix M(new __CVGBorderBlockDiagonalMatrix(3, 2, {2, 3}));
  // Calls go through base class pointers, so the checks reach the overrides chosen by the body's
  // actual type.
  __CVGMatrix* body = M.Body();
  auto* symmetric = static_cast<__CVGSymmetricMatrix*>(body);
  const std::string source = " in packages\\Maths\\src\\__CVGBorderBlockDiagonalMatrix - not allowed\n";
  const __CVGMatrix dense(2, 2, 0.0);
  EXPECT_EQ(Report([&] { symmetric->ResizeSquare(2); }), "failed at line 201" + source);
  EXPECT_EQ(Report([&] { body->Resize(2, 2); }), "failed at line 296" + source);
  EXPECT_EQ(Report([&] { body->Assign(dense); }), "failed at line 303" + source);
  EXPECT_EQ(Report([&] { body->SetElement(0, 0, 1.0); }), "failed at line 312" + source);
  // Operations on an element array the kind does not have.
  const std::vector<std::function<void()>> others = {
      [&] { delete body->GetRow(0); },         [&] { delete body->GetColumn(0); },
      [&] { delete body->GetDiagonal(); },     [&] { delete body->Inverse(); },
      [&] { delete body->LinearSolve(dense); }, [&] { body->SetProduct(dense, dense); },
      [&] { symmetric->DecomposeCholesky(*body); }};
  // Only the ending of the message is compared here, so the reporting source file and line are
  // left open.
  for (const auto& f : others) EXPECT_NE(Report(f).find(" - not allowed\n"), std::string::npos);

  CVGSFMJacobianMatrix J(2, 6, 3);
  __CVGMatrix* jb = J.Body();
  const std::string jsource = " in packages\\Maths\\src\\__CVGSFMJacobianMatrix - ";
  EXPECT_EQ(Report([&] { jb->Resize(1, 1); }), "failed at line 466" + jsource + "not allowed\n");
  EXPECT_EQ(Report([&] { jb->Assign(dense); }), "failed at line 473" + jsource + "not allowed\n");
  EXPECT_EQ(Report([&] { jb->SetElement(0, 0, 1); }), "failed at line 482" + jsource + "not allowed\n");
  EXPECT_EQ(Report([&] { jb->GetElement(0, 0); }), "failed at line 490" + jsource + "not allowed\n");
  const __CVGMatrix W(0, 0);
  EXPECT_EQ(Report([&] { delete jb->WeightedNormalMatrix(W); }),
            "failed at line 455" + jsource + "not finished\n");
}

}  // namespace
