#pragma once
// Double-precision matrices and vectors as copy-on-write values.
//
// A matrix value is a CVGHandle over a polymorphic body. __CVGMatrix is the
// dense body and the base class of every storage kind; the kinds override the
// virtual operations below, which are declared in a fixed slot order (the
// numbers in the comments) that every kind keeps:
//
//   code  kind                             body                              element array
//   0     dense                            __CVGMatrix                       column by column
//   1     symmetric                        __CVGSymmetricMatrix              column by column
//   2     vector (n x 1)                   __CVGVector                       column
//   3     structure-from-motion Jacobian   __CVGSFMJacobianMatrix            its own layout
//   4     border-block-diagonal            __CVGBorderBlockDiagonalMatrix    none
//   5     diagonal                         __CVGDiagonalMatrix               none
//
// Kinds 0 to 2 are array-backed: an operation reads such an operand through its
// array. An operand of kind 3 to 5 is read through GetElement, and a kind that
// does not support an operation refuses it with a failed check ("not allowed").
//
// A kind without an element array keeps an empty (0 x 0) base part and
// overrides at least Clone (copying its base part with BasePartCopy),
// StorageType, NumRows, NumCols and GetElement; the dense operations then read
// it through GetElement, and the solves accept it as a right-hand side through
// a dense copy. Operations on its own array (Inverse, LinearSolve,
// DecomposeSVD and the symmetric decompositions) refuse a receiver that is not
// array-backed with their usual exception.
//
// Element (i, j) lies at array[i + j * rows]. Results are written into a
// receiver that already has the right shape; element operations, products and
// Assign do not check shapes or indices. Decompositions and solves work on
// clones, check their arguments before calling LAPACK and leave the receiver
// unchanged when they throw.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/CVGHandle.h"
#include "core/CVGStream.h"

class __CVGVector;

// Selects first, first + step, ... up to and including last.
struct CVGIndexRange {
  int first;
  int step;
  int last;

  int Count() const { return (last - first) / step + 1; }
};

class __CVGMatrix {
public:
  __CVGMatrix() = default;
  __CVGMatrix(int rows, int cols);                // uninitialised elements
  __CVGMatrix(int rows, int cols, double value);  // every element := value
  // From a body of any kind: m's NumRows x NumCols, then Assign(m).
  explicit __CVGMatrix(const __CVGMatrix& m);
  __CVGMatrix& operator=(const __CVGMatrix&) = delete;

  /* 0 */ virtual ~__CVGMatrix();
  /* 1 */ virtual __CVGMatrix* Clone() const;  // a deep copy of the same class
  // Stream form: int rows, int cols, then the elements row by row.
  /* 2 */ virtual void Write(CVGostream& out) const;
  // Reads the stream form. A damaged stream throws CVGException
  // "__CVGMatrix::Read" and leaves the body unchanged.
  /* 3 */ virtual void Read(CVGistream& in);
  /* 4 */ virtual int StorageType() const;
  /* 5 */ virtual void Resize(int rows, int cols);  // contents lost
  /* 6 */ virtual void Assign(const __CVGMatrix& m);
  /* 7 */ virtual void SetElement(int i, int j, double v);
  /* 8 */ virtual double GetElement(int i, int j) const;
  /* 9 */ virtual int NumRows() const;
  /* 10 */ virtual int NumCols() const;
  // A __CVGVector when c selects one column, else a dense body.
  /* 11 */ virtual __CVGMatrix* GetSubMatrix(const CVGIndexRange& r, const CVGIndexRange& c) const;
  /* 12 */ virtual void SetSubMatrix(const CVGIndexRange& r, const CVGIndexRange& c,
                                     const __CVGMatrix& m);
  /* 13 */ virtual __CVGVector* GetRow(int i) const;
  /* 14 */ virtual void SetRow(int i, const __CVGMatrix& v);
  /* 15 */ virtual __CVGVector* GetColumn(int j) const;
  /* 16 */ virtual void SetColumn(int j, const __CVGMatrix& v);
  /* 17 */ virtual __CVGVector* GetDiagonal() const;
  /* 18 */ virtual void SetDiagonal(const __CVGMatrix& v);
  /* 19 */ virtual __CVGMatrix* Add(const __CVGMatrix& m) const;
  /* 20 */ virtual __CVGMatrix* Subtract(const __CVGMatrix& m) const;
  /* 21 */ virtual __CVGMatrix* Scale(double x) const;
  // A __CVGVector when m has one column, else a dense body; then SetProduct.
  /* 22 */ virtual __CVGMatrix* Multiply(const __CVGMatrix& m) const;
  /* 23 */ virtual void AddInPlace(const __CVGMatrix& m);
  /* 24 */ virtual void SubtractInPlace(const __CVGMatrix& m);
  /* 25 */ virtual void ScaleInPlace(double x);
  /* 26 */ virtual void DivideInPlace(double x);
  /* 27 */ virtual __CVGMatrix* Transpose() const;  // dense cols x rows
  // LU inverse; CVGSingularMatrixException "__CVGMatrix::Inverse".
  /* 28 */ virtual __CVGMatrix* Inverse() const;
  /* 29 */ virtual void Fill(double x);
  /* 30 */ virtual void SetIdentity();
  // Square systems by LU, tall ones by least squares; a __CVGVector result for
  // one right-hand side. CVGSingularMatrixException "__CVGMatrix::LinearSolve".
  /* 31 */ virtual __CVGMatrix* LinearSolve(const __CVGMatrix& b) const;
  // this = U diag(S) Vt with U rows x rows, S of min(rows, cols) or more
  // elements and Vt cols x cols, all array-backed and not shared with this.
  // CVGSingularMatrixException "__CVGMatrix::DecomposeSVD".
  /* 32 */ virtual void DecomposeSVD(__CVGMatrix& U, __CVGMatrix& S, __CVGMatrix& Vt) const;
  /* 33 */ virtual void PostMultiplyInPlace(const __CVGMatrix& m);           // this := this m
  /* 34 */ virtual void PostMultiplyTransposeInPlace(const __CVGMatrix& m);  // this := this m^T
  /* 35 */ virtual void PreMultiplyInPlace(const __CVGMatrix& m);            // this := m this
  /* 36 */ virtual void PreMultiplyTransposeInPlace(const __CVGMatrix& m);   // this := m^T this
  /* 37 */ virtual void SetSum(const __CVGMatrix& a, const __CVGMatrix& b);
  /* 38 */ virtual void SetDifference(const __CVGMatrix& a, const __CVGMatrix& b);
  /* 39 */ virtual void SetScaled(const __CVGMatrix& a, double x);
  /* 40 */ virtual void SetProduct(const __CVGMatrix& a, const __CVGMatrix& b);  // a b
  /* 41 */ virtual void SetTransposeProduct(const __CVGMatrix& a, const __CVGMatrix& b);  // a^T b
  /* 42 */ virtual void SetProductTranspose(const __CVGMatrix& a, const __CVGMatrix& b);  // a b^T
  /* 43 */ virtual void SetOuterProduct(const __CVGMatrix& a);   // a a^T
  /* 44 */ virtual void SetNormalProduct(const __CVGMatrix& a);  // a^T a
  /* 45 */ virtual void SetTransposeProductTranspose(const __CVGMatrix& a,
                                                     const __CVGMatrix& b);  // a^T b^T
  // A new __CVGSymmetricMatrix holding this^T W this.
  /* 46 */ virtual __CVGMatrix* WeightedNormalMatrix(const __CVGMatrix& W) const;
  // out := this^T b, through out.SetTransposeProduct(this, b).
  /* 47 */ virtual void TransposeMultiplyInto(const __CVGMatrix& b, __CVGMatrix& out) const;

  // Kinds 0 to 2 keep their elements in the array.
  bool IsArrayBacked() const;
  // The element array (empty for kinds without one).
  std::span<double> Elements() { return {first, last}; }
  std::span<const double> Elements() const { return {first, last}; }

protected:
  // Copies the base part (shape and array) as it is: the start of a Clone.
  struct BasePartCopy {};
  __CVGMatrix(const __CVGMatrix& m, BasePartCopy);

  // Frees the array and allocates rows x cols uninitialised elements.
  void Allocate(int rows, int cols);
  double& At(int i, int j) { return first[Index(i, j)]; }
  double At(int i, int j) const { return first[Index(i, j)]; }
  std::size_t Index(int i, int j) const {
    return static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * static_cast<std::size_t>(rows);
  }
  std::size_t Size() const { return static_cast<std::size_t>(last - first); }
  // Stream reading for Read: an int count (negative counts refused), and
  // count doubles, read in pieces so that a count beyond the data allocates
  // only as much as the stream holds. Both throw CVGException
  // "__CVGMatrix::Read" on a short read.
  static int ReadCount(CVGistream& in);
  static std::vector<double> ReadValues(CVGistream& in, std::uint64_t count);
  // Reads the dense stream form into this body through Resize and SetElement;
  // square refuses a form whose rows and cols differ.
  void ReadDenseForm(CVGistream& in, bool square);
  // Element k of a vector operand: its array, or GetElement(k, 0).
  static double VectorElement(const __CVGMatrix& v, int k);
  // Operand element at this body's position (j, i).
  double OperandAt(const __CVGMatrix& m, int j, int i) const;
  // A writer of sums into this body's array, for the product loops.
  auto Store() {
    return [this](int j, int i, double sum) { At(j, i) = sum; };
  }
  template <class Term>
  void ProductInPlace(int inner, Term term);
  // LU inverse of a clone; failures throw CVGSingularMatrixException(text).
  __CVGMatrix* LUInverse(const char* text) const;
  // b itself when array-backed, else a dense copy read through GetElement.
  static const __CVGMatrix& ArrayOperand(const __CVGMatrix& b, std::unique_ptr<__CVGMatrix>& copy);
  // The result of a solve: a __CVGVector for one right-hand side, else dense.
  static std::unique_ptr<__CVGMatrix> NewSolution(int n, int nrhs);

  double* first = nullptr;  // the element array, owned
  double* last = nullptr;   // one past its last element
  int rows = 0;
  int cols = 0;
};

// A column of n elements: an n x 1 dense body with storage code 2. The column
// argument of element access is ignored.
class __CVGVector : public __CVGMatrix {
public:
  __CVGVector() = default;
  explicit __CVGVector(int n);
  __CVGVector(int n, double value);
  explicit __CVGVector(const __CVGMatrix& m);  // m's rows, element i := m(i, 0)
  __CVGVector(const __CVGVector& v);

  __CVGMatrix* Clone() const override;
  void Write(CVGostream& out) const override;  // int n, then the n elements
  void Read(CVGistream& in) override;
  int StorageType() const override;
  void Resize(int n, int ignored) override;  // n x 1 (0 x 0 for n = 0)
  void Assign(const __CVGMatrix& m) override;
  void SetElement(int i, int j, double v) override;
  double GetElement(int i, int j) const override;
  void AddInPlace(const __CVGMatrix& m) override;
  void SubtractInPlace(const __CVGMatrix& m) override;
  void PostMultiplyInPlace(const __CVGMatrix& m) override;           // scales by m(0, 0)
  void PostMultiplyTransposeInPlace(const __CVGMatrix& m) override;  // scales by m(0, 0)
  void PreMultiplyInPlace(const __CVGMatrix& m) override;
  void PreMultiplyTransposeInPlace(const __CVGMatrix& m) override;
  void SetSum(const __CVGMatrix& a, const __CVGMatrix& b) override;
  void SetDifference(const __CVGMatrix& a, const __CVGMatrix& b) override;
  void SetScaled(const __CVGMatrix& a, double x) override;
  void SetProduct(const __CVGMatrix& a, const __CVGMatrix& b) override;
  void SetTransposeProduct(const __CVGMatrix& a, const __CVGMatrix& b) override;
  void SetProductTranspose(const __CVGMatrix& a, const __CVGMatrix& b) override;
  void SetTransposeProductTranspose(const __CVGMatrix& a, const __CVGMatrix& b) override;
};

class CVGVector;

// The matrix value. Reading never copies; every mutator detaches first.
class CVGMatrix : public CVGHandle<__CVGMatrix> {
public:
  CVGMatrix();                             // empty dense 0 x 0
  CVGMatrix(int rows, int cols);           // dense, uninitialised
  CVGMatrix(int rows, int cols, double value);
  explicit CVGMatrix(__CVGMatrix* adopted);  // takes ownership

  void Resize(int rows, int cols);
  void Assign(const CVGMatrix& m);
  void SetElement(int i, int j, double v);
  double GetElement(int i, int j) const { return body->GetElement(i, j); }
  int NumRows() const { return body->NumRows(); }
  int NumCols() const { return body->NumCols(); }
  int StorageType() const { return body->StorageType(); }

  CVGMatrix GetSubMatrix(const CVGIndexRange& r, const CVGIndexRange& c) const;
  void SetSubMatrix(const CVGIndexRange& r, const CVGIndexRange& c, const CVGMatrix& m);
  CVGVector GetColumn(int j) const;
  void SetColumn(int j, const CVGVector& v);

  CVGMatrix operator+(const CVGMatrix& m) const;
  CVGMatrix operator-(const CVGMatrix& m) const;
  CVGMatrix operator*(double x) const;
  CVGMatrix operator*(const CVGMatrix& m) const;
  CVGMatrix& operator+=(const CVGMatrix& m);
  CVGMatrix& operator-=(const CVGMatrix& m);
  CVGMatrix& operator*=(double x);
  CVGMatrix& operator/=(double x);

  CVGMatrix Transpose() const;
  CVGMatrix Inverse() const;
  void Fill(double x);
  void SetIdentity();
  CVGMatrix LinearSolve(const CVGMatrix& b) const;
  // U, S and Vt are detached before they are written, so no other value that
  // shared their bodies changes.
  void DecomposeSVD(CVGMatrix& U, CVGVector& S, CVGMatrix& Vt) const;

  void SetSum(const CVGMatrix& a, const CVGMatrix& b);
  void SetDifference(const CVGMatrix& a, const CVGMatrix& b);
  void SetProduct(const CVGMatrix& a, const CVGMatrix& b);
  void SetTransposeProduct(const CVGMatrix& a, const CVGMatrix& b);
  // this^T W this (detaches this handle, as the structured kinds may write).
  CVGMatrix WeightedNormalMatrix(const CVGMatrix& W);
  // out := this^T b; detaches out, then this.
  void TransposeMultiplyInto(const CVGMatrix& b, CVGMatrix& out);
};

CVGMatrix operator*(double x, const CVGMatrix& m);

class CVGVector : public CVGMatrix {
public:
  CVGVector();  // empty
  explicit CVGVector(int n);
  CVGVector(int n, double value);
  explicit CVGVector(__CVGMatrix* adopted);  // takes ownership

  using CVGMatrix::GetElement;
  using CVGMatrix::Resize;
  using CVGMatrix::SetElement;
  void Resize(int n);
  void SetElement(int i, double v);
  double GetElement(int i) const { return body->GetElement(i, 0); }
  int Size() const { return body->NumRows(); }
  // The sum of this[k] v[k] over this vector's elements; v must be array-backed.
  double Dot(const CVGVector& v) const;
};
