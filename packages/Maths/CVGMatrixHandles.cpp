// The front-end values: every mutator detaches its handle before it writes,
// and every result is a new handle of count 1.

#include <utility>

#include "Maths/CVGMatrix.h"
#include "Maths/CVGSymmetricMatrix.h"
#include "core/CVGException.h"

// ---------------------------------------------------------------------------
// CVGMatrix

CVGMatrix::CVGMatrix() : CVGHandle(new __CVGMatrix()) {}

CVGMatrix::CVGMatrix(int rows, int cols) : CVGHandle(new __CVGMatrix(rows, cols)) {}

CVGMatrix::CVGMatrix(int rows, int cols, double value)
    : CVGHandle(new __CVGMatrix(rows, cols, value)) {}

CVGMatrix::CVGMatrix(__CVGMatrix* adopted) : CVGHandle(adopted) {}

// A shared body is detached before it is reshaped, so the other handles keep the old shape and
// contents. The storage kind stays as it was, because the call is dispatched to this handle's own
// body class.
void CVGMatrix::Resize(int rows, int cols) { WritableBody()->Resize(rows, cols); }

void CVGMatrix::Assign(const CVGMatrix& m) {
  const CVGMatrix keep(m);  // m may be this handle
  // If m is this handle, the reference held by keep makes the body shared, so detaching gives this
  // handle its own copy to write while the source stays unchanged. The mutators below that take
  // matrix operands rely on the same step.
  WritableBody()->Assign(*keep.body);
}

void CVGMatrix::SetElement(int i, int j, double v) { WritableBody()->SetElement(i, j, v); }

// The static type of the result is plain, but its body follows the selection: rows {0, 2, 4} count
// (4 - 0) / 2 + 1 = 3, and with a single column the result is 3 x 1 with a vector body.
CVGMatrix CVGMatrix::GetSubMatrix(const CVGIndexRange& r, const CVGIndexRange& c) const {
  return CVGMatrix(body->GetSubMatrix(r, c));
}

void CVGMatrix::SetSubMatrix(const CVGIndexRange& r, const CVGIndexRange& c, const CVGMatrix& m) {
  const CVGMatrix keep(m);
  WritableBody()->SetSubMatrix(r, c, *keep.body);
}

CVGVector CVGMatrix::GetColumn(int j) const { return CVGVector(body->GetColumn(j)); }

void CVGMatrix::SetColumn(int j, const CVGVector& v) {
  const CVGMatrix keep(v);
  WritableBody()->SetColumn(j, *keep.body);
}

CVGMatrix CVGMatrix::operator+(const CVGMatrix& m) const { return CVGMatrix(body->Add(*m.body)); }

CVGMatrix CVGMatrix::operator-(const CVGMatrix& m) const {
  return CVGMatrix(body->Subtract(*m.body));
}

CVGMatrix CVGMatrix::operator*(double x) const { return CVGMatrix(body->Scale(x)); }

CVGMatrix operator*(double x, const CVGMatrix& m) { return m * x; }

// The left operand's storage kind selects the implementation. A 3 x 4 matrix times a 4 x 1 one
// gives a 3 x 1 value with a vector body.
CVGMatrix CVGMatrix::operator*(const CVGMatrix& m) const {
  return CVGMatrix(body->Multiply(*m.body));
}

// A += A is allowed: keep forces a detach, so each sum reads the old values, at the cost of one
// clone.
CVGMatrix& CVGMatrix::operator+=(const CVGMatrix& m) {
  const CVGMatrix keep(m);
  WritableBody()->AddInPlace(*keep.body);
  return *this;
}

CVGMatrix& CVGMatrix::operator-=(const CVGMatrix& m) {
  const CVGMatrix keep(m);
  WritableBody()->SubtractInPlace(*keep.body);
  return *this;
}

CVGMatrix& CVGMatrix::operator*=(double x) {
  WritableBody()->ScaleInPlace(x);
  return *this;
}

CVGMatrix& CVGMatrix::operator/=(double x) {
  WritableBody()->DivideInPlace(x);
  return *this;
}

CVGMatrix CVGMatrix::Transpose() const { return CVGMatrix(body->Transpose()); }

CVGMatrix CVGMatrix::Inverse() const { return CVGMatrix(body->Inverse()); }

void CVGMatrix::Fill(double x) { WritableBody()->Fill(x); }

void CVGMatrix::SetIdentity() { WritableBody()->SetIdentity(); }

CVGMatrix CVGMatrix::LinearSolve(const CVGMatrix& b) const {
  return CVGMatrix(body->LinearSolve(*b.body));
}

// U, S and Vt must be three different handles, since detaching one handle twice still leaves a
// single body to write to.
void CVGMatrix::DecomposeSVD(CVGMatrix& U, CVGVector& S, CVGMatrix& Vt) const {
  const CVGMatrix self(*this);  // stays readable if this is one of the outputs
  U.Detach();
  S.Detach();
  Vt.Detach();
  self.body->DecomposeSVD(*U.body, *S.body, *Vt.body);
}

void CVGMatrix::SetSum(const CVGMatrix& a, const CVGMatrix& b) {
  const CVGMatrix ka(a), kb(b);
  WritableBody()->SetSum(*ka.body, *kb.body);
}

void CVGMatrix::SetDifference(const CVGMatrix& a, const CVGMatrix& b) {
  const CVGMatrix ka(a), kb(b);
  WritableBody()->SetDifference(*ka.body, *kb.body);
}

void CVGMatrix::SetProduct(const CVGMatrix& a, const CVGMatrix& b) {
  // Writing over an operand would corrupt later sums. With this = a = b = [1 1; 1 0], storing
  // element (0, 0) = 2 first would turn element (1, 0) into 1 * 2 + 0 * 1 = 2 instead of 1; ka and
  // kb keep the old elements readable.
  const CVGMatrix ka(a), kb(b);
  WritableBody()->SetProduct(*ka.body, *kb.body);
}

void CVGMatrix::SetTransposeProduct(const CVGMatrix& a, const CVGMatrix& b) {
  const CVGMatrix ka(a), kb(b);
  WritableBody()->SetTransposeProduct(*ka.body, *kb.body);
}

CVGMatrix CVGMatrix::WeightedNormalMatrix(const CVGMatrix& W) {
  const CVGMatrix kw(W);
  // The result can be passed on to CVGSymmetricMatrix, because its body has the class that
  // SymmetricBody tests for.
  return CVGMatrix(WritableBody()->WeightedNormalMatrix(*kw.body));
}

void CVGMatrix::TransposeMultiplyInto(const CVGMatrix& b, CVGMatrix& out) {
  // kb keeps b readable even if b is also out or this handle. No such copy is held of this handle,
  // so out has to be a different handle.
  const CVGMatrix kb(b);
  out.Detach();
  Detach();
  body->TransposeMultiplyInto(*kb.body, *out.body);
}

// ---------------------------------------------------------------------------
// CVGVector

CVGVector::CVGVector() : CVGMatrix(new __CVGVector()) {}

CVGVector::CVGVector(int n) : CVGMatrix(new __CVGVector(n)) {}

CVGVector::CVGVector(int n, double value) : CVGMatrix(new __CVGVector(n, value)) {}

CVGVector::CVGVector(__CVGMatrix* adopted) : CVGMatrix(adopted) {}

void CVGVector::Resize(int n) { WritableBody()->Resize(n, 1); }

void CVGVector::SetElement(int i, double v) { WritableBody()->SetElement(i, 0, v); }

// The loop length comes from this vector, so v needs at least as many elements. An empty vector
// gives 0; (1, 2, 3) with (4, 5, 6) gives 4 + 10 + 18 = 32. Neither handle is detached.
double CVGVector::Dot(const CVGVector& v) const {
  const std::span<const double> a = std::as_const(*body).Elements();
  const std::span<const double> b = std::as_const(*v.body).Elements();
  double sum = 0.0;
  for (std::size_t k = 0; k < a.size(); ++k) sum += a[k] * b[k];
  return sum;
}

// ---------------------------------------------------------------------------
// CVGSymmetricMatrix

CVGSymmetricMatrix::CVGSymmetricMatrix() : CVGMatrix(new __CVGSymmetricMatrix()) {}

CVGSymmetricMatrix::CVGSymmetricMatrix(int n) : CVGMatrix(new __CVGSymmetricMatrix(n)) {}

CVGSymmetricMatrix::CVGSymmetricMatrix(int n, double value)
    : CVGMatrix(new __CVGSymmetricMatrix(n, value)) {}

// The base handle already owns adopted when the class check runs, so the caller must not delete it
// if the check fails.
CVGSymmetricMatrix::CVGSymmetricMatrix(__CVGMatrix* adopted) : CVGMatrix(adopted) {
  SymmetricBody();
}

// Nothing is converted: a dense body is refused even when its elements happen to be symmetric.
CVGSymmetricMatrix::CVGSymmetricMatrix(const CVGMatrix& m) : CVGMatrix(m) { SymmetricBody(); }

// Tests the real class of the body, not its values, before the operations that only symmetric
// bodies offer.
const __CVGSymmetricMatrix& CVGSymmetricMatrix::SymmetricBody() const {
  const auto* symmetric = dynamic_cast<const __CVGSymmetricMatrix*>(body);
  if (symmetric == nullptr) CVG_FAIL("not a symmetric matrix");
  return *symmetric;
}

CVGMatrix CVGSymmetricMatrix::LinearSolvePD(const CVGMatrix& b) const {
  return CVGMatrix(SymmetricBody().LinearSolvePD(*b.Body()));
}

void CVGSymmetricMatrix::DecomposeEigen(CVGVector& values, CVGMatrix& vectors) const {
  // Holding a second reference lets vectors be this same handle: its detach then makes a copy, and
  // the decomposition reads the original.
  const CVGSymmetricMatrix self(*this);
  values.Detach();
  vectors.Detach();
  self.SymmetricBody().DecomposeEigen(*values.Body(), *vectors.Body());
}

void CVGSymmetricMatrix::DecomposeCholesky(CVGMatrix& L) const {
  const CVGSymmetricMatrix self(*this);
  L.Detach();
  self.SymmetricBody().DecomposeCholesky(*L.Body());
}

CVGVector CVGSymmetricMatrix::EigenValues() const {
  return CVGVector(SymmetricBody().EigenValues());
}
