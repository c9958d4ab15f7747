// Failures, pinned cases, copy on write and structured right-hand sides.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Maths/CVGLapack.h"
#include "MatrixTestSupport.h"
#include "core/CVGException.h"
#include "core/CVGRandom.h"

namespace {

using namespace mtest;

// Values are listed row by row and stored through SetElement, so the list reads like the matrix
// whatever the storage order. The list must hold rows * cols values, since the iterator is not
// checked against its end.
CVGMatrix FromRows(int rows, int cols, std::initializer_list<double> values) {
  CVGMatrix m(rows, cols);
  auto it = values.begin();
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) m.SetElement(i, j, *it++);
  return m;
}

// Takes the full square so that the literal reads like the matrix, but stores just the entries on
// and below the diagonal and leaves the mirror to SetElement.
CVGSymmetricMatrix SymmetricFromRows(int n, std::initializer_list<double> values) {
  CVGSymmetricMatrix m(n);
  auto it = values.begin();
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      // The iterator advances for skipped entries too, otherwise the later rows would shift. For n
      // = 2 and {1, 0, 0, -1} the second value is read and dropped.
      const double v = *it++;
      if (j <= i) m.SetElement(i, j, v);
    }
  return m;
}

// Compares bit patterns, so a NaN matches itself, which == on doubles would deny; the NaN
// receivers below depend on that. The sizes are compared first so that memcmp stays inside both
// arrays.
bool SameBytes(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

enum class Kind { Singular, NotPositiveDefinite };

// Each row runs one failing operation and checks the exception type, its text, that the receiver
// kept its elements, and that no LAPACK argument error was recorded.
TEST(MatrixFailures, ExceptionTable) {
  // A zero column gives an exact zero pivot and an exactly zero R diagonal.
  const CVGMatrix singular = FromRows(3, 3, {1, 0, 2, 3, 0, 4, 5, 0, 6});
  const CVGMatrix rankDeficient = FromRows(5, 3, {1, 0, 2, 3, 0, 4, 5, 0, 6, 7, 0, 9, 2, 0, 1});
  const CVGMatrix wide = FromRows(3, 5, {1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 2, 3, 5, 7, 11});
  // Eliminating the first column leaves 1 - 1 * 1 / 1 = 0, an exact zero pivot without rounding.
  const CVGSymmetricMatrix singularSym = SymmetricFromRows(2, {1, 1, 1, 1});
  // Eigenvalues 1 and -1: invertible, so it is only the sign of the second pivot that makes a
  // Cholesky factorization fail.
  const CVGSymmetricMatrix indefinite = SymmetricFromRows(2, {1, 0, 0, -1});
  CVGMatrix nanDense(3, 3);
  // Maps k to row k % 3 and column k / 3 with value row + 1; k = 5 sets element (2, 1) to 3.
  for (int k = 0; k < 9; ++k) nanDense.SetElement(k % 3, k / 3, k % 3 + 1.0);
  nanDense.SetElement(0, 0, kNaN);
  CVGSymmetricMatrix nanSym(3);
  // Visits the lower triangle only, as SetElement mirrors it: the diagonal is 2, 3, 4 and element
  // (2, 1) is 1 / (1 + 2 + 1) = 0.25. The NaN then replaces the 2.
  for (int j = 0; j < 3; ++j)
    for (int i = j; i < 3; ++i) nanSym.SetElement(i, j, i == j ? i + 2.0 : 1.0 / (1 + i + j));
  nanSym.SetElement(0, 0, kNaN);

  struct Case {
    const char* name;
    // Symmetric receivers are held through the general handle as well. The symmetric inverse row
    // expects the symmetric class's text from a plain m.Inverse(), so the call has to follow the
    // body's kind.
    CVGMatrix receiver;
    std::function<void(const CVGMatrix&)> op;
    Kind kind;
    const char* text;
  };
  // Gives back a symmetric handle for the operations that the rows call on CVGSymmetricMatrix. The
  // rows capture it by reference, so it must outlive the loop below.
  auto sym = [](const CVGMatrix& m) { return CVGSymmetricMatrix(m); };
  const std::vector<Case> cases = {
      {"dense inverse", singular, [](const CVGMatrix& m) { m.Inverse(); }, Kind::Singular,
       "__CVGMatrix::Inverse"},
      {"symmetric inverse", singularSym, [](const CVGMatrix& m) { m.Inverse(); }, Kind::Singular,
       "__CVGSymmetricMatrix::Inverse"},
      {"square solve", singular, [](const CVGMatrix& m) { m.LinearSolve(CVGVector(3, 1.0)); },
       Kind::Singular, "__CVGMatrix::LinearSolve"},
      {"rank-deficient least squares", rankDeficient,
       [](const CVGMatrix& m) { m.LinearSolve(CVGVector(5, 1.0)); }, Kind::Singular,
       "__CVGMatrix::LinearSolve"},
      {"3 x 5 solve", wide, [](const CVGMatrix& m) { m.LinearSolve(CVGVector(3, 1.0)); },
       Kind::Singular, "__CVGMatrix::LinearSolve"},
      {"right-hand side of other height", singular,
       [](const CVGMatrix& m) { m.LinearSolve(CVGVector(2, 1.0)); }, Kind::Singular,
       "__CVGMatrix::LinearSolve"},
      {"Cholesky", indefinite,
       [&](const CVGMatrix& m) {
         CVGMatrix l(2, 2);
         sym(m).DecomposeCholesky(l);
       },
       Kind::NotPositiveDefinite, "__CVGSymmetricMatrix::DecomposeCholesky"},
      {"positive-definite solve", indefinite,
       [&](const CVGMatrix& m) { sym(m).LinearSolvePD(CVGVector(2, 1.0)); },
       Kind::NotPositiveDefinite, "__CVGSymmetricMatrix::LinearSolvePD"},
      {"SVD of NaN", nanDense,
       [](const CVGMatrix& m) {
         CVGMatrix u(3, 3), vt(3, 3);
         CVGVector s(3);
         m.DecomposeSVD(u, s, vt);
       },
       Kind::Singular, "__CVGMatrix::DecomposeSVD"},
      {"SVD into a U of the wrong shape", nanDense,
       [](const CVGMatrix& m) {
         // The receiver is 3 x 3, so this U is one row short; the row expects the same exception
         // type and text as the one above.
         CVGMatrix u(2, 3), vt(3, 3);
         CVGVector s(3);
         m.DecomposeSVD(u, s, vt);
       },
       Kind::Singular, "__CVGMatrix::DecomposeSVD"},
      {"eigen of NaN", nanSym,
       [&](const CVGMatrix& m) {
         CVGVector values(3);
         CVGMatrix vectors(3, 3);
         sym(m).DecomposeEigen(values, vectors);
       },
       Kind::Singular, "__CVGSymmetricMatrix::DecomposeEigen"},
      {"eigenvalues of NaN", nanSym, [&](const CVGMatrix& m) { sym(m).EigenValues(); },
       Kind::Singular, "__CVGSymmetricMatrix::EigenValues"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> before = Bytes(c.receiver);
    std::string text;
    try {
      c.op(c.receiver);
      // ADD_FAILURE records the failure without leaving the loop. The text then stays empty, so
      // the comparison below fails too. An exception of another type is not caught here and ends
      // the test.
      ADD_FAILURE() << "no exception";
    } catch (const CVGSingularMatrixException& e) {
      EXPECT_EQ(c.kind, Kind::Singular);
      text = e.what();
    } catch (const CVGNotPositiveDefiniteMatrixException& e) {
      EXPECT_EQ(c.kind, Kind::NotPositiveDefinite);
      text = e.what();
    }
    EXPECT_EQ(text, c.text);
    EXPECT_TRUE(SameBytes(Bytes(c.receiver), before));
    EXPECT_EQ(CVGLapackTakeArgumentError().argument, 0);
  }
}

// A product whose shapes do not agree is stopped before BLAS reads past an
// array.
TEST(MatrixFailures, MisshapedProductFailsItsCheck) {
  // The two factors agree with each other; it is the 3 x 3 destination that does not fit their 2 x
  // 2 product.
  CVGMatrix c(3, 3);
  // Capturing has to start before the failing call, because the check's message is looked for on
  // stderr and not in the exception.
  testing::internal::CaptureStderr();
  EXPECT_THROW(c.SetProduct(CVGMatrix(2, 2, 1.0), CVGMatrix(2, 2, 1.0)), CVGAssertException);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("matrix shapes do not agree"),
            std::string::npos);
}

TEST(MatrixPinned, CasesTable) {
  struct Case {
    const char* name;
    std::function<void()> check;
  };
  const std::vector<Case> cases = {
      {"sub-matrix of one column is a vector, of two dense",
       [] {
         const CVGMatrix m = FromRows(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
         // The first triple selects rows 0 and 2, the second column 1, so the result is the vector
         // {2, 8}.
         const CVGMatrix one = m.GetSubMatrix({0, 2, 2}, {1, 1, 1});
         EXPECT_EQ(one.StorageType(), 2);
         EXPECT_EQ(one.NumRows(), 2);
         EXPECT_EQ(one.GetElement(1, 0), 8.0);
         // Rows 1 and 2 with columns 0 and 2 pick 4, 6, 7 and 9, and two columns are stored as a
         // dense matrix.
         const CVGMatrix two = m.GetSubMatrix({1, 1, 2}, {0, 2, 2});
         EXPECT_EQ(two.StorageType(), 0);
         EXPECT_EQ(MaxDifference(two, FromRows(2, 2, {4, 6, 7, 9})), 0.0);
       }},
      {"identity of 2 x 3 and 3 x 3",
       [] {
         // Starting from 5.0 shows any off-diagonal element that SetIdentity fails to clear.
         CVGMatrix m(2, 3, 5.0);
         m.SetIdentity();
         EXPECT_EQ(MaxDifference(m, FromRows(2, 3, {1, 0, 0, 0, 1, 0})), 0.0);
         CVGMatrix s(3, 3, 5.0);
         s.SetIdentity();
         EXPECT_EQ(MaxDifference(s, FromRows(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1})), 0.0);
       }},
      {"symmetric SetElement writes the mirror",
       [] {
         CVGSymmetricMatrix s(3, 0.0);
         s.SetElement(0, 2, 7.5);
         EXPECT_EQ(s.GetElement(2, 0), 7.5);
         EXPECT_EQ(s.GetElement(0, 2), 7.5);
       }},
      {"symmetric Assign ignores a dense body, copies a symmetric one",
       [] {
         CVGSymmetricMatrix s(2, 1.0);
         s.Assign(FromRows(2, 2, {9, 9, 9, 9}));
         EXPECT_EQ(MaxDifference(s, FromRows(2, 2, {1, 1, 1, 1})), 0.0);
         s.Assign(CVGSymmetricMatrix(2, 4.0));
         EXPECT_EQ(MaxDifference(s, FromRows(2, 2, {4, 4, 4, 4})), 0.0);
       }},
      {"EigenValues of diag(1, -3, 2)",
       [] {
         // The order is by falling magnitude with the sign kept, so -3 comes before 2 and 1.
         const CVGVector v = SymmetricFromRows(3, {1, 0, 0, 0, -3, 0, 0, 0, 2}).EigenValues();
         EXPECT_EQ(MaxDifference(v, FromRows(3, 1, {-3, 2, 1})), 0.0);
       }},
      {"DecomposeEigen of diag(2, -2, 1) puts the later of equal magnitudes first",
       [] {
         const CVGSymmetricMatrix d = SymmetricFromRows(3, {2, 0, 0, 0, -2, 0, 0, 0, 1});
         CVGVector values(3);
         CVGMatrix vectors(3, 3);
         // In rising order the eigenvalues are -2, 1, 2. Of the two with magnitude 2, the later in
         // that order is 2, so it takes the first place.
         d.DecomposeEigen(values, vectors);
         EXPECT_EQ(MaxDifference(values, FromRows(3, 1, {2, -2, 1})), 0.0);
         // An eigenvector is determined only up to its sign, hence fabs. Vector k lies along axis
         // k because the input is diagonal.
         for (int k = 0; k < 3; ++k) EXPECT_EQ(std::fabs(vectors.GetElement(k, k)), 1.0);
         EXPECT_EQ(MaxDifference(d.EigenValues(), values), 0.0);
       }},
      {"Write of a 2 x 2 matrix and a 3-vector",
       [] {
         MemoryOut m, v;
         FromRows(2, 2, {1, 2, 3, 4}).Body()->Write(m);
         CVGVector x(3);
         for (int i = 0; i < 3; ++i) x.SetElement(i, 5.0 + i);
         x.Body()->Write(v);
         // Builds the expected bytes with the same stream operators, so these comparisons pin the
         // header and the element order (row by row), while the size and first-byte checks below
         // pin the encoding itself.
         auto bytes = [](std::initializer_list<int> ints, std::initializer_list<double> doubles) {
           MemoryOut out;
           for (int i : ints) out << i;
           for (double d : doubles) out << d;
           return out.bytes;
         };
         EXPECT_EQ(m.bytes, bytes({2, 2}, {1, 2, 3, 4}));
         EXPECT_EQ(v.bytes, bytes({3}, {5, 6, 7}));
         // Two 4-byte dimensions and four 8-byte elements make 40 bytes.
         EXPECT_EQ(m.bytes.size(), 8u + 4 * 8);
         // The length 3 in the very first byte means that the low byte of an int is written first.
         EXPECT_EQ(v.bytes[0], 3);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.check();
  }
}

// Each row mutates a copy that shares its body with the original. The original must keep its bytes
// and become sole owner of its body again. Several rows pass the target as an operand too, so
// detaching must not lose the input.
TEST(MatrixCopyOnWrite, EveryMutatorDetaches) {
  CVGRandom::Seed(5);
  const CVGMatrix other = RandomDense(3, 3);
  const CVGVector column(3, 2.0);
  struct Case {
    const char* name;
    std::function<void(CVGMatrix&)> mutate;
  };
  const std::vector<Case> cases = {
      {"Resize", [](CVGMatrix& m) { m.Resize(2, 2); }},
      {"Assign", [&](CVGMatrix& m) { m.Assign(other); }},
      {"SetElement", [](CVGMatrix& m) { m.SetElement(1, 1, 42.0); }},
      {"SetSubMatrix", [&](CVGMatrix& m) { m.SetSubMatrix({0, 1, 1}, {0, 1, 1}, other); }},
      {"SetColumn", [&](CVGMatrix& m) { m.SetColumn(2, column); }},
      {"+=", [&](CVGMatrix& m) { m += other; }},
      {"-=", [&](CVGMatrix& m) { m -= other; }},
      {"*=", [](CVGMatrix& m) { m *= 3.0; }},
      {"/=", [](CVGMatrix& m) { m /= 3.0; }},
      {"Fill", [](CVGMatrix& m) { m.Fill(0.5); }},
      {"SetIdentity", [](CVGMatrix& m) { m.SetIdentity(); }},
      {"SetSum", [&](CVGMatrix& m) { m.SetSum(m, other); }},
      {"SetDifference", [&](CVGMatrix& m) { m.SetDifference(other, m); }},
      {"SetProduct", [&](CVGMatrix& m) { m.SetProduct(m, m); }},
      {"SetTransposeProduct", [&](CVGMatrix& m) { m.SetTransposeProduct(m, other); }},
      {"TransposeMultiplyInto", [&](CVGMatrix& m) {
         // The output here is the second argument, not the receiver, so m is the handle that has
         // to detach.
         CVGMatrix a = other;
         a.TransposeMultiplyInto(other, m);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CVGMatrix original = RandomDense(3, 3);
    const std::vector<double> before = Bytes(original);
    CVGMatrix copy = original;
    // Without a shared body at the start the checks after the mutation would prove nothing, so
    // this stops the test.
    ASSERT_EQ(original.UseCount(), 2);
    c.mutate(copy);
    EXPECT_TRUE(SameBytes(Bytes(original), before));
    EXPECT_EQ(original.UseCount(), 1);
    EXPECT_FALSE(copy.SharesBodyWith(original));
  }
  // The vector's own mutators.
  CVGVector v(3, 1.0);
  CVGVector w = v;
  w.SetElement(0, 9.0);
  EXPECT_EQ(v.GetElement(0), 1.0);
  // w has already detached, so u shares with v alone; resizing u must leave v at length 3.
  CVGVector u = v;
  u.Resize(5);
  EXPECT_EQ(v.Size(), 3);
  EXPECT_EQ(u.Size(), 5);
}

TEST(MatrixCopyOnWrite, SolvesAndDecompositionsLeaveOperandsUnchanged) {
  CVGRandom::Seed(6);
  const CVGSymmetricMatrix a = RandomSPD(4, 0, 4.0);
  const CVGMatrix b = RandomDense(4, 2);
  const CVGMatrix tall = RandomDense(6, 4);
  // The second handles serve two checks: a write into a shared body would show in their bytes, and
  // an operand that detached needlessly would drop the use count from 2 to 1.
  const CVGMatrix aShare = a, bShare = b, tallShare = tall;
  const auto ab = Bytes(a), bb = Bytes(b), tb = Bytes(tall);

  a.Inverse();
  a.LinearSolve(b);
  tall.LinearSolve(RandomDense(6, 2));
  a.LinearSolvePD(b);
  CVGMatrix u(6, 6), vt(4, 4), l(4, 4), vectors(4, 4);
  CVGVector s(4), values(4);
  tall.DecomposeSVD(u, s, vt);
  a.DecomposeCholesky(l);
  a.DecomposeEigen(values, vectors);
  a.EigenValues();
  // Another handle on tall's body, so anything the call wrote in place would show through
  // tallShare.
  CVGMatrix tallWriter = tall;
  tallWriter.WeightedNormalMatrix(CVGMatrix(6, 6, 1.0));

  EXPECT_TRUE(SameBytes(Bytes(aShare), ab));
  EXPECT_TRUE(SameBytes(Bytes(bShare), bb));
  EXPECT_TRUE(SameBytes(Bytes(tallShare), tb));
  EXPECT_EQ(a.UseCount(), 2);
  EXPECT_EQ(b.UseCount(), 2);
}

TEST(MatrixCopyOnWrite, OutputsThatShareABodyAreDetached) {
  CVGRandom::Seed(7);
  const CVGMatrix a = RandomDense(3, 3);
  const CVGMatrix keepU = RandomDense(3, 3), keepVt = RandomDense(3, 3);
  const CVGVector keepS(3, 8.0);
  const auto ub = Bytes(keepU), vb = Bytes(keepVt), sb = Bytes(keepS);
  // The outputs start out sharing the bodies of the constants, so the decomposition has to detach
  // them before it writes.
  CVGMatrix u = keepU, vt = keepVt;
  CVGVector s = keepS;
  a.DecomposeSVD(u, s, vt);
  EXPECT_TRUE(SameBytes(Bytes(keepU), ub));
  EXPECT_TRUE(SameBytes(Bytes(keepVt), vb));
  EXPECT_TRUE(SameBytes(Bytes(keepS), sb));
  // Shows that U was really written, as untouched outputs would pass the three checks above.
  EXPECT_GT(MaxDifference(u, keepU), 0.0);

  // The receiver as its own output.
  CVGMatrix self = a;
  const auto selfBytes = Bytes(a);
  CVGVector s2(3);
  CVGMatrix vt2(3, 3);
  // U goes into the matrix being decomposed, so the input must be taken before it is overwritten.
  // The result has to equal the U computed from a separate receiver exactly.
  self.DecomposeSVD(self, s2, vt2);
  EXPECT_TRUE(SameBytes(Bytes(a), selfBytes));
  EXPECT_EQ(MaxDifference(self, u), 0.0);

  const CVGSymmetricMatrix spd = RandomSPD(3, 0, 3.0);
  const CVGMatrix keepL = RandomDense(3, 3);
  const auto lb = Bytes(keepL);
  // l and vectors share one body with keepL, so each decomposition has to detach its own output.
  CVGMatrix l = keepL, vectors = keepL;
  CVGVector values(3);
  spd.DecomposeCholesky(l);
  spd.DecomposeEigen(values, vectors);
  EXPECT_TRUE(SameBytes(Bytes(keepL), lb));
}

// Solves with a structured right-hand side and with its dense copy must agree to the last bit,
// hence the bound of 0.0.
TEST(MatrixStructuredOperands, RightHandSideOfEveryKind) {
  CVGRandom::Seed(8);
  const int n = 5;
  const CVGSymmetricMatrix a = RandomSPD(n, 0, n);
  const CVGMatrix whole = RandomDense(n, n);
  const std::vector<double> diagonal = {1, -2, 3, 0.5, 7};
  const CVGMatrix diag(new FakeDiagonal(diagonal));
  const CVGMatrix border(new FakeBorderBlock(whole));
  for (const CVGMatrix& b : {diag, border}) {
    SCOPED_TRACE(b.StorageType());
    CVGMatrix dense(n, n);
    dense.Assign(b);  // element by element
    // Guards the comparisons below: had Assign copied nothing, dense would not hold b's values.
    // For the diagonal kind this element is -2.
    EXPECT_EQ(dense.GetElement(1, 1), b.GetElement(1, 1));
    EXPECT_EQ(MaxDifference(a.LinearSolve(b), a.LinearSolve(dense)), 0.0);
    EXPECT_EQ(MaxDifference(a.LinearSolvePD(b), a.LinearSolvePD(dense)), 0.0);
  }
  // Least squares with a right-hand side read through GetElement.
  const CVGMatrix tall = RandomDense(n + 2, n), tallDense = RandomDense(n + 2, 2);
  // The wrapper reports the shape of the matrix it holds, so it can stand for a 7 x 2 right-hand
  // side although it derives from the symmetric class.
  const CVGMatrix tallStructured(new FakeBorderBlock(tallDense));
  EXPECT_EQ(MaxDifference(tall.LinearSolve(tallStructured), tall.LinearSolve(tallDense)), 0.0);
  const CVGMatrix jacobian(new FakeJacobian(n, n));
  testing::internal::CaptureStderr();
  EXPECT_THROW(a.LinearSolve(jacobian), CVGAssertException);
  EXPECT_THROW(a.LinearSolvePD(jacobian), CVGAssertException);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("not allowed"), std::string::npos) << err;
}

TEST(MatrixStructuredOperands, ElementWiseAndWeightedNormal) {
  CVGRandom::Seed(9);
  const std::vector<double> w = {2, 3, 0.5, 1};
  const CVGMatrix weights(new FakeDiagonal(w));
  CVGMatrix j = RandomDense(4, 3);
  // Forms J^T W J, 3 x 3 from a 4 x 3 J and a 4 x 4 diagonal W, and stores it as a symmetric
  // matrix.
  const CVGMatrix normal = j.WeightedNormalMatrix(weights);
  EXPECT_EQ(normal.StorageType(), 1);
  CVGMatrix wDense(4, 4);
  wDense.Assign(weights);
  const CVGMatrix ref = NaiveProduct(NaiveProduct(j, true, wDense, false), false, j, false);
  // The reference sums in long double, so the two may differ by rounding. Elements are at most 2 +
  // 3 + 0.5 + 1 = 6.5 in size, which keeps 1e-14 a tight bound.
  EXPECT_LE(MaxDifference(normal, ref), 1e-14);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(normal.GetElement(r, c), normal.GetElement(c, r));

  CVGMatrix sum(4, 4);
  sum.SetSum(wDense, weights);
  // Adding a value to itself and doubling it are both exact in binary, so no tolerance is needed.
  EXPECT_EQ(MaxDifference(sum, wDense * 2.0), 0.0);
  CVGMatrix plus = wDense;
  plus += weights;
  EXPECT_EQ(MaxDifference(plus, sum), 0.0);
}

}  // namespace
