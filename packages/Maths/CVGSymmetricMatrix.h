#pragma once
// The symmetric matrix: a square array-backed body (storage code 1) whose
// writes keep both triangles equal, with congruences, positive-definite solves,
// Cholesky and symmetric eigen-decompositions. It is the base of the
// bundle-adjustment kinds, which take over slots 48 to 55 below (the slot
// numbers continue those of __CVGMatrix).
//
// Differences from the dense body:
//   - SetElement(i, j) also writes (j, i); SetRow and SetColumn write through it.
//   - Assign copies only from another symmetric body (code 1); from any other
//     kind it does nothing.
//   - SetSubMatrix (12), the in-place products (33 to 36), SetTransposeProduct
//     (41), SetProductTranspose (42) and SetTransposeProductTranspose (45) do
//     nothing.
//   - Add and Subtract return a symmetric body for a symmetric operand and a
//     dense one otherwise.
//   - Read refuses a stream form that is not square.

#include "Maths/CVGMatrix.h"

class __CVGSymmetricMatrix : public __CVGMatrix {
public:
  __CVGSymmetricMatrix() = default;
  explicit __CVGSymmetricMatrix(int n);  // uninitialised
  __CVGSymmetricMatrix(int n, double value);
  // m's shape and elements, of any kind (m should be symmetric).
  explicit __CVGSymmetricMatrix(const __CVGMatrix& m);
  __CVGSymmetricMatrix(const __CVGSymmetricMatrix& m);

  __CVGMatrix* Clone() const override;
  void Read(CVGistream& in) override;
  int StorageType() const override;
  void Assign(const __CVGMatrix& m) override;
  void SetElement(int i, int j, double v) override;
  void SetSubMatrix(const CVGIndexRange& r, const CVGIndexRange& c,
                    const __CVGMatrix& m) override;
  void SetRow(int i, const __CVGMatrix& v) override;
  void SetColumn(int j, const __CVGMatrix& v) override;
  __CVGMatrix* Add(const __CVGMatrix& m) const override;
  __CVGMatrix* Subtract(const __CVGMatrix& m) const override;
  void AddInPlace(const __CVGMatrix& m) override;
  void SubtractInPlace(const __CVGMatrix& m) override;
  // CVGSingularMatrixException "__CVGSymmetricMatrix::Inverse".
  __CVGMatrix* Inverse() const override;
  void PostMultiplyInPlace(const __CVGMatrix& m) override;
  void PostMultiplyTransposeInPlace(const __CVGMatrix& m) override;
  void PreMultiplyInPlace(const __CVGMatrix& m) override;
  void PreMultiplyTransposeInPlace(const __CVGMatrix& m) override;
  void SetTransposeProduct(const __CVGMatrix& a, const __CVGMatrix& b) override;
  void SetProductTranspose(const __CVGMatrix& a, const __CVGMatrix& b) override;
  void SetOuterProduct(const __CVGMatrix& a) override;   // through SetElement
  void SetNormalProduct(const __CVGMatrix& a) override;  // through SetElement
  void SetTransposeProductTranspose(const __CVGMatrix& a, const __CVGMatrix& b) override;

  /* 48 */ virtual void ResizeSquare(int n);  // Resize(n, n)
  // From the lower (upper) triangle of m, both halves written.
  /* 49 */ virtual void SetFromLower(const __CVGMatrix& m);
  /* 50 */ virtual void SetFromUpper(const __CVGMatrix& m);
  // Solves this x = b by Cholesky; a __CVGVector result for one right-hand
  // side. CVGNotPositiveDefiniteMatrixException
  // "__CVGSymmetricMatrix::LinearSolvePD".
  /* 51 */ virtual __CVGMatrix* LinearSolvePD(const __CVGMatrix& b) const;
  // this := A^T W A.
  /* 52 */ virtual void SetCongruence(const __CVGMatrix& A, const __CVGMatrix& W);
  // values (n elements) and the columns of vectors (dense n x n) receive the
  // eigenpairs by decreasing absolute eigenvalue, the later of equal absolute
  // values first. CVGSingularMatrixException
  // "__CVGSymmetricMatrix::DecomposeEigen".
  /* 53 */ virtual void DecomposeEigen(__CVGMatrix& values, __CVGMatrix& vectors) const;
  // L (dense n x n) := the lower Cholesky factor, zero above the diagonal.
  // CVGNotPositiveDefiniteMatrixException
  // "__CVGSymmetricMatrix::DecomposeCholesky".
  /* 54 */ virtual void DecomposeCholesky(__CVGMatrix& L) const;
  // The eigenvalues ordered as by DecomposeEigen. CVGSingularMatrixException
  // "__CVGSymmetricMatrix::EigenValues".
  /* 55 */ virtual __CVGVector* EigenValues() const;

private:
  __CVGMatrix* Combined(const __CVGMatrix& m, bool subtract) const;
};

// The symmetric matrix value; its body is a __CVGSymmetricMatrix or a kind
// derived from it.
class CVGSymmetricMatrix : public CVGMatrix {
public:
  CVGSymmetricMatrix();  // 0 x 0
  explicit CVGSymmetricMatrix(int n);
  CVGSymmetricMatrix(int n, double value);
  explicit CVGSymmetricMatrix(__CVGMatrix* adopted);  // takes ownership
  // Shares m's body; fails its check unless the body is symmetric or derived.
  explicit CVGSymmetricMatrix(const CVGMatrix& m);

  CVGMatrix LinearSolvePD(const CVGMatrix& b) const;
  // values and vectors (and L) are detached before they are written.
  void DecomposeEigen(CVGVector& values, CVGMatrix& vectors) const;
  void DecomposeCholesky(CVGMatrix& L) const;
  CVGVector EigenValues() const;

  const __CVGSymmetricMatrix& SymmetricBody() const;
};
