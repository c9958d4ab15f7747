/*
 * Implements a dense matrix that keeps its doubles in one column-major array, and a vector that is
 * the same storage with one column. Allocate owns the array. Operations that return a pointer
 * build a new object that the caller must delete, while the Set and InPlace methods fill a body
 * that already has its final shape. Operands whose StorageType marks them as array-backed are read
 * straight from their arrays or passed to LAPACK; other kinds are read through GetElement.
 * Inverse, solves and the decomposition work on clones, so this matrix keeps its values.
 */
#include "Maths/CVGMatrix.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "Maths/CVGLapack.h"
#include "Maths/CVGSymmetricMatrix.h"
#include "core/CVGException.h"

namespace {

constexpr const char* kReadError = "__CVGMatrix::Read";
// Given to Gemm by SetProduct, so factors that do not fit are reported as a failed check and not
// as a singular matrix.
const CVGLapackFailure kProductFailure{CVGLapackFailure::Kind::FailedCheck,
                                       "matrix shapes do not agree"};

// Leading dimension of a tightly stored matrix; the wrappers refuse 0, which a matrix without rows
// would give.
int Lead(int rows) { return std::max(1, rows); }

// For every column i < cols and row j < rows: store(j, i, the sum over
// k < inner of term(j, i, k)), the terms added in order of k.
template <class Term, class Store>
void SumsInto(int rows, int cols, int inner, Term term, Store store) {
  // store runs as soon as one sum is ready, so a destination that is also a factor would feed new
  // values into later sums. With inner = 0 it stores zeros.
  for (int i = 0; i < cols; ++i)
    for (int j = 0; j < rows; ++j) {
      double sum = 0.0;
      for (int k = 0; k < inner; ++k) sum += term(j, i, k);
      store(j, i, sum);
    }
}

// The same over the lower triangle only (rows j >= i).
template <class Term, class Store>
void SymmetricSumsInto(int rows, int cols, int inner, Term term, Store store) {
  // For a 3 x 3 result this forms 6 sums instead of 9; the callers' store writes the mirrored
  // element as well.
  for (int i = 0; i < cols; ++i)
    for (int j = i; j < rows; ++j) {
      double sum = 0.0;
      for (int k = 0; k < inner; ++k) sum += term(j, i, k);
      store(j, i, sum);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction, storage and stream form

__CVGMatrix::__CVGMatrix(int rows, int cols) { Allocate(rows, cols); }

// Needed apart from the two-argument form, which leaves the elements uninitialised.
__CVGMatrix::__CVGMatrix(int rows, int cols, double value) {
  Allocate(rows, cols);
  std::fill(first, last, value);
}

// Goes through NumRows, NumCols and Assign, so a matrix of another storage kind becomes a full
// dense one.
__CVGMatrix::__CVGMatrix(const __CVGMatrix& m) {
  Allocate(m.NumRows(), m.NumCols());
  __CVGMatrix::Assign(m);
}

// Copies the stored shape and array as they are, without asking m for elements; Clone and the
// vector's copy constructor rely on it.
__CVGMatrix::__CVGMatrix(const __CVGMatrix& m, BasePartCopy) {
  Allocate(m.rows, m.cols);
  std::copy(m.first, m.last, first);
}

__CVGMatrix::~__CVGMatrix() { delete[] first; }

// Replaces the array without keeping old values or setting new ones. It deletes first, which
// therefore must be null or own an array when a constructor gets here.
void __CVGMatrix::Allocate(int newRows, int newCols) {
  delete[] first;
  // Reset before the new allocation, so that if new throws the object is empty and its destructor
  // does not delete the old array again.
  first = last = nullptr;
  rows = cols = 0;
  // Multiplied as size_t, so large shapes do not overflow int; a negative count is taken as 0 for
  // the size.
  const std::size_t n = static_cast<std::size_t>(std::max(newRows, 0)) *
                        static_cast<std::size_t>(std::max(newCols, 0));
  if (n > 0) {
    first = new double[n];
    last = first + n;
  }
  // Recorded even without an array: a 0 x 5 matrix still has five columns.
  rows = newRows;
  cols = newCols;
}

// A kind that reports 0, 1 or 2 promises that first holds its elements in the order in which the
// fast paths and LAPACK read them. The plain matrix reports 0 and the vector 2.
bool __CVGMatrix::IsArrayBacked() const {
  const int code = StorageType();
  return code >= 0 && code <= 2;
}

__CVGMatrix* __CVGMatrix::Clone() const { return new __CVGMatrix(*this, BasePartCopy{}); }

// Writes row by row although storage runs by columns: a 2 x 3 matrix gives 2, 3 and then the six
// values (0,0), (0,1), (0,2), (1,0) and so on. ReadDenseForm depends on this order.
void __CVGMatrix::Write(CVGostream& out) const {
  const int r = NumRows(), c = NumCols();
  out << r << c;
  for (int i = 0; i < r; ++i)
    for (int j = 0; j < c; ++j) out << GetElement(i, j);
}

int __CVGMatrix::ReadCount(CVGistream& in) {
  int n = 0;
  // A short read and a negative count fail alike, so callers may cast the result to an unsigned
  // type.
  if (in.Read(&n, static_cast<int>(sizeof n)) != static_cast<int>(sizeof n) || n < 0)
    throw CVGException(kReadError);
  return n;
}

std::vector<double> __CVGMatrix::ReadValues(CVGistream& in, std::uint64_t count) {
  // Beyond this limit the size in bytes would not fit in 64 bits.
  if (count > std::numeric_limits<std::uint64_t>::max() / sizeof(double))
    throw CVGException(kReadError);
  // Grows with what the stream delivers: a count beyond the data costs at
  // most one piece more than the data itself.
  constexpr std::uint64_t kPiece = 8192;
  std::vector<double> values;
  while (values.size() < count) {
    const std::size_t done = values.size();
    // A count of 20000 is read as 8192, 8192 and 3616 values.
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, count - done));
    values.resize(done + take);
    // At most 8192 * 8 = 65536 bytes, so the cast to int cannot overflow.
    const int bytes = static_cast<int>(take * sizeof(double));
    if (in.Read(values.data() + done, bytes) != bytes) throw CVGException(kReadError);
  }
  return values;
}

// Reads both counts and all values before Resize, so a stream that ends early throws while the
// matrix still has its old shape and contents. With square set, unequal counts are refused before
// any value is read.
void __CVGMatrix::ReadDenseForm(CVGistream& in, bool square) {
  const int r = ReadCount(in);
  const int c = ReadCount(in);
  if (square && r != c) throw CVGException(kReadError);
  const std::vector<double> values =
      ReadValues(in, static_cast<std::uint64_t>(r) * static_cast<std::uint64_t>(c));
  Resize(r, c);
  // The values lie by rows: with c = 3, element (1, 2) is value 1 * 3 + 2 = 5. SetElement puts it
  // in its column-major place.
  for (int i = 0; i < r; ++i)
    for (int j = 0; j < c; ++j)
      SetElement(i, j, values[static_cast<std::size_t>(i) * static_cast<std::size_t>(c) +
                              static_cast<std::size_t>(j)]);
}

void __CVGMatrix::Read(CVGistream& in) { ReadDenseForm(in, false); }

int __CVGMatrix::StorageType() const { return 0; }

void __CVGMatrix::Resize(int newRows, int newCols) { Allocate(newRows, newCols); }

// Copies values into the present shape and never resizes, so this body must be sized first and m
// must have at least as many elements.
void __CVGMatrix::Assign(const __CVGMatrix& m) {
  if (m.IsArrayBacked()) {
    // memmove allows m to be this matrix; the size test keeps null pointers of empty bodies away
    // from it.
    if (Size() > 0) std::memmove(first, m.first, Size() * sizeof(double));
    return;
  }
  for (int i = 0; i < cols; ++i)
    for (int j = 0; j < rows; ++j) At(j, i) = m.GetElement(j, i);
}

void __CVGMatrix::SetElement(int i, int j, double v) { At(i, j) = v; }

double __CVGMatrix::GetElement(int i, int j) const { return At(i, j); }

int __CVGMatrix::NumRows() const { return rows; }

int __CVGMatrix::NumCols() const { return cols; }

// ---------------------------------------------------------------------------
// Parts of the matrix

double __CVGMatrix::VectorElement(const __CVGMatrix& v, int k) {
  // Array-backed operands are read by position, so a 1 x n row serves as a vector just as an n x 1
  // column does; other kinds are read down column 0.
  return v.IsArrayBacked() ? v.first[k] : v.GetElement(k, 0);
}

__CVGMatrix* __CVGMatrix::GetSubMatrix(const CVGIndexRange& r, const CVGIndexRange& c) const {
  const int nr = r.Count(), nc = c.Count();
  std::unique_ptr<__CVGMatrix> result;
  // Integer division finds a range that selects one column: 2 to 3 in steps of 2 gives 1 / 2 = 0
  // and so a vector. The step must not be 0.
  if ((c.last - c.first) / c.step == 0)
    result = std::make_unique<__CVGVector>(nr);
  else
    result = std::make_unique<__CVGMatrix>(nr, nc);
  // The unique_ptr holds the result until it is filled, so an exception on the way does not leak
  // it.
  for (int b = 0; b < nc; ++b)
    for (int a = 0; a < nr; ++a)
      result->SetElement(a, b, GetElement(r.first + a * r.step, c.first + b * c.step));
  return result.release();
}

void __CVGMatrix::SetSubMatrix(const CVGIndexRange& r, const CVGIndexRange& c,
                               const __CVGMatrix& m) {
  const int nr = r.Count(), nc = c.Count();
  // With r.first = 1 and r.step = 2, rows 0, 1, 2 of m go to rows 1, 3, 5 here.
  for (int b = 0; b < nc; ++b)
    for (int a = 0; a < nr; ++a)
      SetElement(r.first + a * r.step, c.first + b * c.step, m.GetElement(a, b));
}

// The row comes back as a column vector with cols elements, which SetRow accepts in turn.
__CVGVector* __CVGMatrix::GetRow(int i) const {
  auto v = std::make_unique<__CVGVector>(cols);
  for (int k = 0; k < cols; ++k) v->first[k] = At(i, k);
  return v.release();
}

void __CVGMatrix::SetRow(int i, const __CVGMatrix& v) {
  for (int k = 0; k < cols; ++k) At(i, k) = VectorElement(v, k);
}

__CVGVector* __CVGMatrix::GetColumn(int j) const {
  auto v = std::make_unique<__CVGVector>(rows);
  for (int k = 0; k < rows; ++k) v->first[k] = At(k, j);
  return v.release();
}

void __CVGMatrix::SetColumn(int j, const __CVGMatrix& v) {
  for (int k = 0; k < rows; ++k) At(k, j) = VectorElement(v, k);
}

__CVGVector* __CVGMatrix::GetDiagonal() const {
  // Takes one element per row, so the matrix needs at least as many columns as rows; SetDiagonal
  // has the same need.
  auto v = std::make_unique<__CVGVector>(rows);
  for (int k = 0; k < rows; ++k) v->first[k] = At(k, k);
  return v.release();
}

void __CVGMatrix::SetDiagonal(const __CVGMatrix& v) {
  for (int k = 0; k < rows; ++k) At(k, k) = VectorElement(v, k);
}

// ---------------------------------------------------------------------------
// Element-wise arithmetic

__CVGMatrix* __CVGMatrix::Add(const __CVGMatrix& m) const {
  // The clone fixes the kind and shape of the result, and the in-place method then does the
  // arithmetic; Subtract and Scale follow the same pattern.
  std::unique_ptr<__CVGMatrix> result(Clone());
  result->AddInPlace(m);
  return result.release();
}

__CVGMatrix* __CVGMatrix::Subtract(const __CVGMatrix& m) const {
  std::unique_ptr<__CVGMatrix> result(Clone());
  result->SubtractInPlace(m);
  return result.release();
}

__CVGMatrix* __CVGMatrix::Scale(double x) const {
  std::unique_ptr<__CVGMatrix> result(Clone());
  result->ScaleInPlace(x);
  return result.release();
}

__CVGMatrix* __CVGMatrix::Multiply(const __CVGMatrix& m) const {
  std::unique_ptr<__CVGMatrix> result;
  // A right factor with one column gives a vector. Either way the result gets its shape here,
  // because SetProduct takes its loop bounds from it.
  if (m.NumCols() == 1)
    result = std::make_unique<__CVGVector>(NumRows());
  else
    result = std::make_unique<__CVGMatrix>(NumRows(), m.NumCols());
  result->SetProduct(*this, m);
  return result.release();
}

// The fast path pairs elements by position and runs over this body's size, so m must have the same
// shape.
void __CVGMatrix::AddInPlace(const __CVGMatrix& m) {
  if (m.IsArrayBacked()) {
    for (std::size_t k = 0; k < Size(); ++k) first[k] += m.first[k];
    return;
  }
  for (int i = 0; i < cols; ++i)
    for (int j = 0; j < rows; ++j) At(j, i) += m.GetElement(j, i);
}

void __CVGMatrix::SubtractInPlace(const __CVGMatrix& m) {
  if (m.IsArrayBacked()) {
    for (std::size_t k = 0; k < Size(); ++k) first[k] -= m.first[k];
    return;
  }
  for (int i = 0; i < cols; ++i)
    for (int j = 0; j < rows; ++j) At(j, i) -= m.GetElement(j, i);
}

void __CVGMatrix::ScaleInPlace(double x) {
  for (double* p = first; p != last; ++p) *p *= x;
}

void __CVGMatrix::DivideInPlace(double x) {
  // Divides element by element, since multiplying by 1 / x rounds twice: in doubles 49 * (1 / 49)
  // falls just below 1, while 49 / 49 is 1.
  for (double* p = first; p != last; ++p) *p /= x;
}

__CVGMatrix* __CVGMatrix::Transpose() const {
  const int r = NumRows(), c = NumCols();
  // A plain matrix even when this is a vector, as n rows become n columns.
  auto t = std::make_unique<__CVGMatrix>(c, r);
  for (int i = 0; i < r; ++i)
    for (int j = 0; j < c; ++j) t->At(j, i) = GetElement(i, j);
  return t.release();
}

void __CVGMatrix::Fill(double x) { std::fill(first, last, x); }

void __CVGMatrix::SetIdentity() {
  Fill(0.0);
  // In a column-major square matrix diagonal elements lie rows + 1 apart: positions 0, 4 and 8 for
  // 3 x 3.
  const std::size_t step = static_cast<std::size_t>(std::max(rows, 0)) + 1;
  for (std::size_t k = 0; k < Size(); k += step) first[k] = 1.0;
}

// Operand element at this body's position (j, i): array-backed operands by
// position, the others through GetElement.
double __CVGMatrix::OperandAt(const __CVGMatrix& m, int j, int i) const {
  return m.IsArrayBacked() ? m.first[Index(j, i)] : m.GetElement(j, i);
}

// This body may be one of the operands, because each element is read before the same position is
// written. The products below do not allow that.
void __CVGMatrix::SetSum(const __CVGMatrix& a, const __CVGMatrix& b) {
  if (a.IsArrayBacked() && b.IsArrayBacked()) {
    for (std::size_t k = 0; k < Size(); ++k) first[k] = a.first[k] + b.first[k];
    return;
  }
  for (int i = 0; i < cols; ++i)
    for (int j = 0; j < rows; ++j) At(j, i) = OperandAt(a, j, i) + OperandAt(b, j, i);
}

void __CVGMatrix::SetDifference(const __CVGMatrix& a, const __CVGMatrix& b) {
  if (a.IsArrayBacked() && b.IsArrayBacked()) {
    for (std::size_t k = 0; k < Size(); ++k) first[k] = a.first[k] - b.first[k];
    return;
  }
  for (int i = 0; i < cols; ++i)
    for (int j = 0; j < rows; ++j) At(j, i) = OperandAt(a, j, i) - OperandAt(b, j, i);
}

void __CVGMatrix::SetScaled(const __CVGMatrix& a, double x) {
  if (a.IsArrayBacked()) {
    for (std::size_t k = 0; k < Size(); ++k) first[k] = x * a.first[k];
    return;
  }
  for (int i = 0; i < cols; ++i)
    for (int j = 0; j < rows; ++j) At(j, i) = x * a.GetElement(j, i);
}

// ---------------------------------------------------------------------------
// Products

void __CVGMatrix::SetProduct(const __CVGMatrix& a, const __CVGMatrix& b) {
  // Shape errors surface in Gemm's checks: a 2 x 3 times a 2 x 2 matrix gives k = 3 against a
  // leading dimension of 2 for b and raises kProductFailure. Beta 0 keeps old contents of this
  // body out of the result.
  if (a.IsArrayBacked() && b.IsArrayBacked()) {
    CVGLapack::Gemm(kProductFailure, 'N', 'N', rows, cols, a.NumCols(), 1.0, a.Elements(),
                    Lead(a.NumRows()), b.Elements(), Lead(b.NumRows()), 0.0, Elements(),
                    Lead(rows));
    return;
  }
  Fill(0.0);
  SumsInto(rows, cols, a.NumCols(),
           [&](int j, int i, int k) { return a.GetElement(j, k) * b.GetElement(k, i); },
           [&](int j, int i, double sum) { SetElement(j, i, sum); });
}

void __CVGMatrix::SetTransposeProduct(const __CVGMatrix& a, const __CVGMatrix& b) {
  // Clears the body before the operands are read, so neither may be this matrix; the same holds
  // for the other products that start with Fill.
  Fill(0.0);
  // A diagonal operand (code 5): only its diagonal terms are not zero.
  if (b.StorageType() == 5) {
    // In the sum over k of a(k, j) * b(k, i) only k = i is left, so one multiplication per element
    // replaces a.NumRows() of them.
    for (int i = 0; i < cols; ++i)
      for (int j = 0; j < rows; ++j) At(j, i) = a.GetElement(i, j) * b.GetElement(i, i);
    return;
  }
  if (a.StorageType() == 5) {
    // Here only k = j is left, and a diagonal matrix equals its transpose.
    for (int i = 0; i < cols; ++i)
      for (int j = 0; j < rows; ++j) At(j, i) = a.GetElement(j, j) * b.GetElement(j, i);
    return;
  }
  SumsInto(rows, cols, a.NumRows(),
           [&](int j, int i, int k) { return a.GetElement(k, j) * b.GetElement(k, i); }, Store());
}

void __CVGMatrix::SetProductTranspose(const __CVGMatrix& a, const __CVGMatrix& b) {
  Fill(0.0);
  // The sum runs over a's columns: a 2 x 3 and b 4 x 3 give a 2 x 4 result with three terms per
  // element.
  SumsInto(rows, cols, a.NumCols(),
           [&](int j, int i, int k) { return a.GetElement(j, k) * b.GetElement(i, k); }, Store());
}

void __CVGMatrix::SetTransposeProductTranspose(const __CVGMatrix& a, const __CVGMatrix& b) {
  Fill(0.0);
  // Both factors are read with swapped indices: a 3 x 2 and b 4 x 3 give a 2 x 4 result with three
  // terms per element.
  SumsInto(rows, cols, a.NumRows(),
           [&](int j, int i, int k) { return a.GetElement(k, j) * b.GetElement(i, k); }, Store());
}

void __CVGMatrix::SetOuterProduct(const __CVGMatrix& a) {
  Fill(0.0);
  // a times its transpose is symmetric, so each sum is formed once and written to both halves,
  // which makes them equal to the last bit. The body must be square with a's row count.
  SymmetricSumsInto(rows, cols, a.NumCols(),
                    [&](int j, int i, int k) { return a.GetElement(j, k) * a.GetElement(i, k); },
                    [&](int j, int i, double sum) { At(j, i) = At(i, j) = sum; });
}

void __CVGMatrix::SetNormalProduct(const __CVGMatrix& a) {
  Fill(0.0);
  // The transposed order, a's transpose times a: the terms run down a's rows and the body is
  // square with a's column count.
  SymmetricSumsInto(rows, cols, a.NumRows(),
                    [&](int j, int i, int k) { return a.GetElement(k, j) * a.GetElement(k, i); },
                    [&](int j, int i, double sum) { At(j, i) = At(i, j) = sum; });
}

// The in-place products fill a zeroed temporary t of this shape, then Assign(t).
template <class Term>
void __CVGMatrix::ProductInPlace(int inner, Term term) {
  // The terms read this matrix while the sums are formed, so results wait in t until the last one
  // is done. The shape stays as it is, so the other factor must be square.
  __CVGMatrix t(rows, cols, 0.0);
  SumsInto(rows, cols, inner, term, [&](int i, int k, double sum) { t.At(i, k) = sum; });
  Assign(t);
}

void __CVGMatrix::PostMultiplyInPlace(const __CVGMatrix& m) {
  // SumsInto passes row, column and summation index in that order, so the lambda's third parameter
  // j is the one summed over.
  ProductInPlace(cols, [&](int i, int k, int j) { return At(i, j) * m.GetElement(j, k); });
}

void __CVGMatrix::PostMultiplyTransposeInPlace(const __CVGMatrix& m) {
  ProductInPlace(cols, [&](int i, int k, int j) { return At(i, j) * m.GetElement(k, j); });
}

void __CVGMatrix::PreMultiplyInPlace(const __CVGMatrix& m) {
  // The other factor stands on the left, so the sum runs over this matrix's rows.
  ProductInPlace(rows, [&](int i, int k, int j) { return m.GetElement(i, j) * At(j, k); });
}

void __CVGMatrix::PreMultiplyTransposeInPlace(const __CVGMatrix& m) {
  ProductInPlace(rows, [&](int i, int k, int j) { return m.GetElement(j, i) * At(j, k); });
}

__CVGMatrix* __CVGMatrix::WeightedNormalMatrix(const __CVGMatrix& W) const {
  // The result is symmetric with one row per column of this matrix; the caller owns it.
  auto result = std::make_unique<__CVGSymmetricMatrix>(NumCols());
  result->SetCongruence(*this, W);
  return result.release();
}

void __CVGMatrix::TransposeMultiplyInto(const __CVGMatrix& b, __CVGMatrix& out) const {
  // out must already have NumCols() rows and b.NumCols() columns, and must be neither factor.
  out.SetTransposeProduct(*this, b);
}

// ---------------------------------------------------------------------------
// Inverse, solves and the singular value decomposition

__CVGMatrix* __CVGMatrix::LUInverse(const char* text) const {
  const CVGLapackFailure failure{CVGLapackFailure::Kind::Singular, text};
  // Getrf would accept a rectangular matrix, so squareness is tested here. The LAPACK calls also
  // need an array of elements to work on.
  if (rows != cols || !IsArrayBacked()) failure.Raise();
  std::unique_ptr<__CVGMatrix> q(Clone());
  std::vector<int> pivots(static_cast<std::size_t>(rows));
  // Factors the clone and raises on a zero pivot, so Getri runs only on usable factors. The same
  // pivots must go to both calls.
  CVGLapack::Getrf(failure, rows, cols, q->Elements(), Lead(rows), pivots);
  CVGLapack::Getri(failure, cols, q->Elements(), Lead(rows), pivots, 32 * cols);
  return q.release();
}

__CVGMatrix* __CVGMatrix::Inverse() const { return LUInverse("__CVGMatrix::Inverse"); }

// Returns b itself or a dense copy held by the caller's pointer, so that pointer must live as long
// as the reference is used.
const __CVGMatrix& __CVGMatrix::ArrayOperand(const __CVGMatrix& b,
                                             std::unique_ptr<__CVGMatrix>& copy) {
  if (b.IsArrayBacked()) return b;
  copy = std::make_unique<__CVGMatrix>(b.NumRows(), b.NumCols());
  copy->Assign(b);  // element by element; a kind without elements refuses here
  return *copy;
}

std::unique_ptr<__CVGMatrix> __CVGMatrix::NewSolution(int n, int nrhs) {
  if (nrhs == 1) return std::make_unique<__CVGVector>(n);
  return std::make_unique<__CVGMatrix>(n, nrhs);
}

// Solves a square system by LU and one with more rows than columns by least squares. The result
// has cols rows, one column per right-hand side, and belongs to the caller.
__CVGMatrix* __CVGMatrix::LinearSolve(const __CVGMatrix& b) const {
  const CVGLapackFailure failure{CVGLapackFailure::Kind::Singular, "__CVGMatrix::LinearSolve"};
  std::unique_ptr<__CVGMatrix> copy;
  const __CVGMatrix& rhs = ArrayOperand(b, copy);
  const int nrhs = rhs.NumCols();
  // Fewer equations than unknowns has no least-squares solution here.
  if (!IsArrayBacked() || rhs.NumRows() != rows || rows < cols) failure.Raise();

  std::unique_ptr<__CVGMatrix> result = NewSolution(cols, nrhs);
  std::unique_ptr<__CVGMatrix> q(Clone());
  if (rows == cols) {
    // Gesv overwrites its right-hand side with the solution, so the result starts as a copy of it.
    result->Assign(rhs);
    std::vector<int> pivots(static_cast<std::size_t>(rows));
    CVGLapack::Gesv(failure, rows, nrhs, q->Elements(), Lead(rows), pivots, result->Elements(),
                    Lead(cols));
  } else {
    // Gels needs all rows of the right-hand side but leaves the solution in the first cols rows.
    // For a 5 x 3 system bb has 5 rows, of which rows 0 to 2 are copied out.
    std::unique_ptr<__CVGMatrix> bb(rhs.Clone());
    CVGLapack::Gels(failure, 'N', rows, cols, nrhs, q->Elements(), Lead(rows), bb->Elements(),
                    Lead(rows), 32 * rows + cols);
    for (int j = 0; j < nrhs; ++j)
      for (int i = 0; i < cols; ++i) result->SetElement(i, j, bb->first[bb->Index(i, j)]);
  }
  return result.release();
}

void __CVGMatrix::DecomposeSVD(__CVGMatrix& U, __CVGMatrix& S, __CVGMatrix& Vt) const {
  const CVGLapackFailure failure{CVGLapackFailure::Kind::Singular, "__CVGMatrix::DecomposeSVD"};
  const int mn = std::min(rows, cols);
  // The outputs are written in place and not resized, so the caller supplies a full square U and
  // Vt and room for min(rows, cols) singular values in S.
  if (!IsArrayBacked() || !U.IsArrayBacked() || !S.IsArrayBacked() || !Vt.IsArrayBacked() ||
      U.NumRows() != rows || U.NumCols() != rows || Vt.NumRows() != cols ||
      Vt.NumCols() != cols || S.Size() < static_cast<std::size_t>(mn))
    failure.Raise();
  // dgesvd destroys its input, hence the clone.
  std::unique_ptr<__CVGMatrix> q(Clone());
  // For 5 x 3 this requests 8 * 5 / 2 = 20 values, above the minimum of 15 that Gesvd would
  // enforce anyway.
  CVGLapack::Gesvd(failure, 'A', 'A', rows, cols, q->Elements(), Lead(rows), S.Elements(),
                   U.Elements(), Lead(rows), Vt.Elements(), Lead(cols), (rows + cols) * 5 / 2);
}

// ---------------------------------------------------------------------------
// __CVGVector

__CVGVector::__CVGVector(int n) { Allocate(n, n == 0 ? 0 : 1); }

__CVGVector::__CVGVector(int n, double value) : __CVGVector(n) { std::fill(first, last, value); }

// Takes column 0 of m through GetElement, whatever m's storage kind.
__CVGVector::__CVGVector(const __CVGMatrix& m) : __CVGVector(m.NumRows()) {
  for (int i = 0; i < rows; ++i) first[i] = m.GetElement(i, 0);
}

__CVGVector::__CVGVector(const __CVGVector& v) : __CVGMatrix(v, BasePartCopy{}) {}

__CVGMatrix* __CVGVector::Clone() const { return new __CVGVector(*this); }

void __CVGVector::Write(CVGostream& out) const {
  // Writes one count where a matrix writes two, so the stream must be read back by the vector's
  // own Read.
  out << rows;
  for (int i = 0; i < rows; ++i) out << first[i];
}

void __CVGVector::Read(CVGistream& in) {
  const int n = ReadCount(in);
  // As with the matrix, a short stream throws before the old contents are given up.
  const std::vector<double> values = ReadValues(in, static_cast<std::uint64_t>(n));
  Resize(n, 1);
  std::copy(values.begin(), values.end(), first);
}

int __CVGVector::StorageType() const { return 2; }

// The column count is ignored: a vector has one column, or none when it is empty.
void __CVGVector::Resize(int n, int) { Allocate(n, n == 0 ? 0 : 1); }

void __CVGVector::Assign(const __CVGMatrix& m) {
  // Reads by position, so a 1 x n row can be assigned to a vector of n elements.
  for (int i = 0; i < rows; ++i) first[i] = VectorElement(m, i);
}

// The column index is ignored here and in GetElement, since there is one column at most.
void __CVGVector::SetElement(int i, int, double v) { first[i] = v; }

double __CVGVector::GetElement(int i, int) const { return first[i]; }

void __CVGVector::AddInPlace(const __CVGMatrix& m) {
  for (int i = 0; i < rows; ++i) first[i] += VectorElement(m, i);
}

void __CVGVector::SubtractInPlace(const __CVGMatrix& m) {
  for (int i = 0; i < rows; ++i) first[i] -= VectorElement(m, i);
}

// An n x 1 body keeps its shape only if the right factor is 1 x 1, so the product is a scaling by
// m's single element.
void __CVGVector::PostMultiplyInPlace(const __CVGMatrix& m) { ScaleInPlace(m.GetElement(0, 0)); }

void __CVGVector::PostMultiplyTransposeInPlace(const __CVGMatrix& m) {
  ScaleInPlace(m.GetElement(0, 0));
}

void __CVGVector::PreMultiplyInPlace(const __CVGMatrix& m) {
  // Every row needs all the old elements, so the zero-filled t collects the sums and first is
  // overwritten at the end.
  std::vector<double> t(static_cast<std::size_t>(rows));
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < rows; ++j) t[static_cast<std::size_t>(i)] += m.GetElement(i, j) * first[j];
  std::copy(t.begin(), t.end(), first);
}

void __CVGVector::PreMultiplyTransposeInPlace(const __CVGMatrix& m) {
  std::vector<double> t(static_cast<std::size_t>(rows));
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < rows; ++j) t[static_cast<std::size_t>(i)] += m.GetElement(j, i) * first[j];
  std::copy(t.begin(), t.end(), first);
}

void __CVGVector::SetSum(const __CVGMatrix& a, const __CVGMatrix& b) {
  for (int i = 0; i < rows; ++i) first[i] = VectorElement(a, i) + VectorElement(b, i);
}

void __CVGVector::SetDifference(const __CVGMatrix& a, const __CVGMatrix& b) {
  for (int i = 0; i < rows; ++i) first[i] = VectorElement(a, i) - VectorElement(b, i);
}

void __CVGVector::SetScaled(const __CVGMatrix& a, double x) {
  for (int i = 0; i < rows; ++i) first[i] = x * VectorElement(a, i);
}

void __CVGVector::SetProduct(const __CVGMatrix& a, const __CVGMatrix& b) {
  if (a.StorageType() == 5) {  // diagonal: one term per row
    // The remaining elements of row i are zero, so this replaces a.NumCols() terms per row with
    // one.
    for (int i = 0; i < rows; ++i) first[i] = a.GetElement(i, i) * b.GetElement(i, 0);
    return;
  }
  // No clearing is needed first, as each element gets a complete sum. b must be a different
  // object, because later rows still read it.
  SumsInto(rows, 1, a.NumCols(),
           [&](int i, int, int j) { return a.GetElement(i, j) * b.GetElement(j, 0); }, Store());
}

void __CVGVector::SetTransposeProduct(const __CVGMatrix& a, const __CVGMatrix& b) {
  // Sums down column i of a, so b needs as many rows as a has.
  SumsInto(rows, 1, a.NumRows(),
           [&](int i, int, int j) { return a.GetElement(j, i) * b.GetElement(j, 0); }, Store());
}

void __CVGVector::SetProductTranspose(const __CVGMatrix& a, const __CVGMatrix& b) {
  // The transposed b has to be a single column, so b is a row and its elements are read from row
  // 0.
  SumsInto(rows, 1, a.NumCols(),
           [&](int i, int, int j) { return a.GetElement(i, j) * b.GetElement(0, j); }, Store());
}

void __CVGVector::SetTransposeProductTranspose(const __CVGMatrix& a, const __CVGMatrix& b) {
  // With a 3 x 2 and b 1 x 3 this gives two elements of three terms each.
  SumsInto(rows, 1, a.NumRows(),
           [&](int i, int, int j) { return a.GetElement(j, i) * b.GetElement(0, j); }, Store());
}
