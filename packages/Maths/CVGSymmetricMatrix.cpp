/*
 * Keeps a symmetric matrix as a full square array with both triangles filled, so that same-kind
 * operands can be combined element by element and LAPACK can take a plain copy. SetElement writes
 * an element and its mirror, and the product and triangle setters compute one triangle and rely on
 * it for the other. The solvers and decompositions work on copies using the lower triangle,
 * leaving the matrix itself unchanged. Eigenvalues come out by decreasing absolute value, not by
 * sign.
 */
#include "Maths/CVGSymmetricMatrix.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "Maths/CVGLapack.h"
#include "core/CVGException.h"

namespace {

// LAPACK demands a leading dimension of at least 1 even for an empty matrix.
int LeadSym(int rows) { return std::max(1, rows); }

// Orders the first n values by decreasing absolute value with a selection
// sort that picks the later of equal absolute values. When vectors is given
// (n x n, column by column), its columns follow their values.
void SortByMagnitude(std::span<double> values, std::span<double> vectors, int n) {
  const std::size_t un = static_cast<std::size_t>(n);
  // Columns are read from this copy, since writing column c of vectors destroys what stood there.
  // At the start of pass c, columns c and up of the copy match values c and up; earlier ones are
  // no longer used.
  std::vector<double> copy(vectors.begin(), vectors.end());
  auto column = [un](std::span<double> m, std::size_t c) { return m.subspan(c * un, un); };
  for (std::size_t c = 0; c < un; ++c) {
    std::size_t d = c;
    // With >= the last of equal magnitudes wins: 2, -3, 3 becomes 3, -3, 2.
    for (std::size_t k = c + 1; k < un; ++k)
      if (std::fabs(values[k]) >= std::fabs(values[d])) d = k;
    const double chosen = values[d];
    if (!vectors.empty()) std::ranges::copy(column(copy, d), column(vectors, c).begin());
    if (d != c) {
      values[d] = values[c];
      values[c] = chosen;
      // Mirrors the swap of the values: the column displaced from c goes to d in the copy, where a
      // later pass will find it.
      if (!vectors.empty()) std::ranges::copy(column(copy, c), column(copy, d).begin());
    }
  }
}

}  // namespace

__CVGSymmetricMatrix::__CVGSymmetricMatrix(int n) : __CVGMatrix(n, n) {}

__CVGSymmetricMatrix::__CVGSymmetricMatrix(int n, double value) : __CVGMatrix(n, n, value) {}

__CVGSymmetricMatrix::__CVGSymmetricMatrix(const __CVGMatrix& m) : __CVGMatrix(m) {}

__CVGSymmetricMatrix::__CVGSymmetricMatrix(const __CVGSymmetricMatrix& m)
    : __CVGMatrix(m, BasePartCopy{}) {}

__CVGMatrix* __CVGSymmetricMatrix::Clone() const { return new __CVGSymmetricMatrix(*this); }

void __CVGSymmetricMatrix::Read(CVGistream& in) { ReadDenseForm(in, true); }

// Code 1 tells the methods below that an operand holds both triangles in a full array, so they may
// run over Elements() directly.
int __CVGSymmetricMatrix::StorageType() const { return 1; }

void __CVGSymmetricMatrix::Assign(const __CVGMatrix& m) {
  // An operand of any other kind leaves the matrix as it was. SetFromLower and SetFromUpper take
  // values from a dense matrix.
  if (m.StorageType() != 1) return;
  // Copies Size() elements, the size of this matrix, so m must have the same order. memmove allows
  // m to be this matrix.
  if (Size() > 0) std::memmove(first, m.Elements().data(), Size() * sizeof(double));
}

void __CVGSymmetricMatrix::SetElement(int i, int j, double v) {
  At(i, j) = v;
  At(j, i) = v;
}

void __CVGSymmetricMatrix::SetSubMatrix(const CVGIndexRange&, const CVGIndexRange&,
                                        const __CVGMatrix&) {}

// Also changes column i, through the mirrored write in SetElement; SetColumn likewise changes row
// j.
void __CVGSymmetricMatrix::SetRow(int i, const __CVGMatrix& v) {
  for (int k = 0; k < NumCols(); ++k) SetElement(i, k, VectorElement(v, k));
}

void __CVGSymmetricMatrix::SetColumn(int j, const __CVGMatrix& v) {
  for (int k = 0; k < NumRows(); ++k) SetElement(k, j, VectorElement(v, k));
}

// A symmetric result for a symmetric m, else a dense one.
__CVGMatrix* __CVGSymmetricMatrix::Combined(const __CVGMatrix& m, bool subtract) const {
  std::unique_ptr<__CVGMatrix> result;
  // The result's kind decides which AddInPlace or SubtractInPlace runs. Only an operand of code 1
  // gives a symmetric result; even a diagonal one gives a dense matrix.
  if (m.StorageType() == 1) {
    result.reset(Clone());
  } else {
    result = std::make_unique<__CVGMatrix>(NumRows(), NumCols());
    result->Assign(*this);
  }
  if (subtract)
    result->SubtractInPlace(m);
  else
    result->AddInPlace(m);
  return result.release();
}

__CVGMatrix* __CVGSymmetricMatrix::Add(const __CVGMatrix& m) const { return Combined(m, false); }

__CVGMatrix* __CVGSymmetricMatrix::Subtract(const __CVGMatrix& m) const {
  return Combined(m, true);
}

// With another kind the caller keeps the result symmetric.
void __CVGSymmetricMatrix::AddInPlace(const __CVGMatrix& m) {
  if (m.StorageType() == 5) {  // diagonal: the other elements are zero
    for (int k = 0; k < rows; ++k) At(k, k) += m.GetElement(k, k);
    return;
  }
  // Both arrays hold both triangles, so a plain pass over all elements keeps the sum symmetric.
  if (m.StorageType() == 1) {
    const double* other = m.Elements().data();
    for (std::size_t k = 0; k < Size(); ++k) first[k] += other[k];
    return;
  }
  // Reads through GetElement, so m needs no element array. Each element is written once through
  // At; SetElement would mirror the sum, and the operand would be added again on reaching the
  // mirrored place.
  for (int i = 0; i < cols; ++i)
    for (int j = 0; j < rows; ++j) At(j, i) += m.GetElement(j, i);
}

void __CVGSymmetricMatrix::SubtractInPlace(const __CVGMatrix& m) {
  if (m.StorageType() == 5) {  // diagonal: the other elements are zero
    for (int k = 0; k < rows; ++k) At(k, k) -= m.GetElement(k, k);
    return;
  }
  if (m.StorageType() == 1) {
    const double* other = m.Elements().data();
    for (std::size_t k = 0; k < Size(); ++k) first[k] -= other[k];
    return;
  }
  for (int i = 0; i < cols; ++i)
    for (int j = 0; j < rows; ++j) At(j, i) -= m.GetElement(j, i);
}

// Goes through LU rather than Cholesky, so the matrix may be indefinite.
__CVGMatrix* __CVGSymmetricMatrix::Inverse() const {
  return LUInverse("__CVGSymmetricMatrix::Inverse");
}

// These products are in general not symmetric, so this and the following empty overrides leave the
// elements unchanged. SetCongruence shows the other way: form them in a dense __CVGMatrix and take
// one triangle.
void __CVGSymmetricMatrix::PostMultiplyInPlace(const __CVGMatrix&) {}
void __CVGSymmetricMatrix::PostMultiplyTransposeInPlace(const __CVGMatrix&) {}
void __CVGSymmetricMatrix::PreMultiplyInPlace(const __CVGMatrix&) {}
void __CVGSymmetricMatrix::PreMultiplyTransposeInPlace(const __CVGMatrix&) {}
void __CVGSymmetricMatrix::SetTransposeProduct(const __CVGMatrix&, const __CVGMatrix&) {}
void __CVGSymmetricMatrix::SetProductTranspose(const __CVGMatrix&, const __CVGMatrix&) {}
void __CVGSymmetricMatrix::SetTransposeProductTranspose(const __CVGMatrix&, const __CVGMatrix&) {}

// Sets this to a a^T, computing the lower triangle and mirroring it. The matrix must already have
// as many rows as a, and a must not be this matrix, which is cleared first. For the column a = (1,
// 2) the elements are 1, 2, 2, 4.
void __CVGSymmetricMatrix::SetOuterProduct(const __CVGMatrix& a) {
  Fill(0.0);
  const int n = NumRows(), inner = a.NumCols();
  for (int i = 0; i < NumCols(); ++i)
    for (int j = i; j < n; ++j) {
      double sum = 0.0;
      for (int k = 0; k < inner; ++k) sum += a.GetElement(j, k) * a.GetElement(i, k);
      SetElement(j, i, sum);
    }
}

// Sets this to a^T a under the same conditions, with the order given by a's columns. Columns (1,
// 2) and (3, 4) give 5 and 25 on the diagonal and 11 beside it.
void __CVGSymmetricMatrix::SetNormalProduct(const __CVGMatrix& a) {
  Fill(0.0);
  const int n = NumRows(), inner = a.NumRows();
  for (int i = 0; i < NumCols(); ++i)
    for (int j = i; j < n; ++j) {
      double sum = 0.0;
      for (int k = 0; k < inner; ++k) sum += a.GetElement(k, j) * a.GetElement(k, i);
      SetElement(j, i, sum);
    }
}

void __CVGSymmetricMatrix::ResizeSquare(int n) { Resize(n, n); }

// Reads m on and below the diagonal only; whatever its upper triangle holds is ignored.
void __CVGSymmetricMatrix::SetFromLower(const __CVGMatrix& m) {
  const int n = NumRows();
  for (int i = 0; i < NumCols(); ++i)
    for (int j = i; j < n; ++j) SetElement(j, i, m.GetElement(j, i));
}

void __CVGSymmetricMatrix::SetFromUpper(const __CVGMatrix& m) {
  for (int i = 0; i < NumCols(); ++i)
    for (int j = 0; j <= i && j < NumRows(); ++j) SetElement(j, i, m.GetElement(j, i));
}

__CVGMatrix* __CVGSymmetricMatrix::LinearSolvePD(const __CVGMatrix& b) const {
  // Raised for unsuitable shapes as well as handed to the LAPACK call, so callers meet one kind of
  // failure from this method.
  const CVGLapackFailure failure{CVGLapackFailure::Kind::NotPositiveDefinite,
                                 "__CVGSymmetricMatrix::LinearSolvePD"};
  std::unique_ptr<__CVGMatrix> copy;
  const __CVGMatrix& rhs = ArrayOperand(b, copy);
  const int nrhs = rhs.NumCols();
  if (!IsArrayBacked() || rows != cols || rhs.NumRows() != rows) failure.Raise();
  std::unique_ptr<__CVGMatrix> result = NewSolution(cols, nrhs);
  // Posv overwrites the matrix with its Cholesky factor and the right-hand sides with the
  // solution, hence a clone for the one and result, loaded with b, for the other.
  std::unique_ptr<__CVGMatrix> q(Clone());
  result->Assign(rhs);
  CVGLapack::Posv(failure, 'L', rows, nrhs, q->Elements(), LeadSym(rows), result->Elements(),
                  LeadSym(cols));
  return result.release();
}

// Computes A^T W A in two dense steps. Rounding can make the two triangles of p differ slightly,
// so the lower one is taken for both. W has to be symmetric for the result to be the full product,
// and this matrix must already have order A.NumCols().
void __CVGSymmetricMatrix::SetCongruence(const __CVGMatrix& A, const __CVGMatrix& W) {
  __CVGMatrix t(A.NumCols(), W.NumCols());
  t.SetTransposeProduct(A, W);
  __CVGMatrix p(A.NumCols(), A.NumCols());
  p.SetProduct(t, A);
  SetFromLower(p);
}

void __CVGSymmetricMatrix::DecomposeEigen(__CVGMatrix& values, __CVGMatrix& vectors) const {
  const CVGLapackFailure failure{CVGLapackFailure::Kind::Singular,
                                 "__CVGSymmetricMatrix::DecomposeEigen"};
  const int n = rows;
  // values may be longer than n, in which case only its first n elements are sorted; vectors must
  // be exactly n x n.
  if (!IsArrayBacked() || rows != cols || !values.IsArrayBacked() || !vectors.IsArrayBacked() ||
      values.Elements().size() < static_cast<std::size_t>(n) || vectors.NumRows() != n ||
      vectors.NumCols() != n)
    failure.Raise();
  vectors.Assign(*this);
  // Syev replaces the copy in vectors by the eigenvectors and gives the values in ascending order.
  // The sort then turns -5, 1, 3 into -5, 3, 1 and moves the columns along.
  CVGLapack::Syev(failure, 'V', 'L', n, vectors.Elements(), LeadSym(n), values.Elements(), 3 * n);
  SortByMagnitude(values.Elements(), vectors.Elements().first(static_cast<std::size_t>(n) * n), n);
}

void __CVGSymmetricMatrix::DecomposeCholesky(__CVGMatrix& L) const {
  const CVGLapackFailure failure{CVGLapackFailure::Kind::NotPositiveDefinite,
                                 "__CVGSymmetricMatrix::DecomposeCholesky"};
  const int n = rows;
  if (!IsArrayBacked() || rows != cols || !L.IsArrayBacked() || L.NumRows() != n || L.NumCols() != n)
    failure.Raise();
  L.Assign(*this);
  std::span<double> l = L.Elements();
  CVGLapack::Potrf(failure, 'L', n, l, LeadSym(n));
  const std::size_t un = static_cast<std::size_t>(n);
  // Potrf leaves the strict upper triangle as it was, so the copied elements there must be cleared
  // for L to be truly lower triangular. Column 0 has none above its diagonal.
  for (std::size_t j = 1; j < un; ++j)
    for (std::size_t i = 0; i < j; ++i) l[i + j * un] = 0.0;
}

__CVGVector* __CVGSymmetricMatrix::EigenValues() const {
  const CVGLapackFailure failure{CVGLapackFailure::Kind::Singular,
                                 "__CVGSymmetricMatrix::EigenValues"};
  const int n = rows;
  if (!IsArrayBacked() || rows != cols) failure.Raise();
  // Syev destroys its input even when only values are wanted, so it gets a scratch copy.
  __CVGMatrix work(n, n);
  work.Assign(*this);
  auto values = std::make_unique<__CVGVector>(n);
  CVGLapack::Syev(failure, 'N', 'L', n, work.Elements(), LeadSym(n), values->Elements(), 3 * n);
  // The empty span makes the sort move values only, in the same order DecomposeEigen uses.
  SortByMagnitude(values->Elements(), {}, n);
  return values.release();
}
