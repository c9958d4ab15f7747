#pragma once
// The arrow-shaped normal equations of bundle adjustment and the diagonal
// matrix.
//
// __CVGBorderBlockDiagonalMatrix (storage code 4) stands for a symmetric
// matrix with square blocks on its diagonal: the leading blocks whose sizes
// add up to the border's column count Bw are the border blocks (cameras), the
// others the inner blocks (points). The border holds the coupling: border(r, c)
// is the element in row Bw + r and column c of the whole matrix (and its
// mirror). Two different border blocks, or two different inner blocks, do not
// couple. The kind keeps no element array: its elements are read through
// GetElement, and operations on an element array are refused with the failed
// check "not allowed".
//
// __CVGDiagonalMatrix (storage code 5) is the kind with a 0 x 0 border and one
// 1 x 1 block per diagonal element.

#include <vector>

#include "Maths/CVGMatrix.h"
#include "Maths/CVGSymmetricMatrix.h"
#include "Maths/CVGWithoutElementArray.h"

class __CVGBorderBlockDiagonalMatrix : public __CVGWithoutElementArray<__CVGSymmetricMatrix> {
public:
  // The border and the blocks are uninitialised.
  __CVGBorderBlockDiagonalMatrix(int borderRows, int borderCols, const std::vector<int>& sizes);
  __CVGBorderBlockDiagonalMatrix(const __CVGBorderBlockDiagonalMatrix& m);

  __CVGMatrix* Clone() const override;
  int StorageType() const override;
  void Resize(int rows, int cols) override;  // refused
  void Assign(const __CVGMatrix& m) override;  // refused
  void SetElement(int i, int j, double v) override;  // refused
  double GetElement(int i, int j) const override;
  int NumRows() const override;
  int NumCols() const override;
  // m must be a diagonal body of this dimension; the border does not change.
  void AddInPlace(const __CVGMatrix& m) override;
  void SubtractInPlace(const __CVGMatrix& m) override;
  void ScaleInPlace(double x) override;   // border and blocks
  void DivideInPlace(double x) override;  // border and blocks
  void Fill(double x) override;           // border and blocks
  void SetIdentity() override;            // border 0, blocks identity
  void ResizeSquare(int n) override;      // refused
  // The block solver: the inner blocks are eliminated and the reduced border
  // system is solved densely. Always a dense result. A singular inner block
  // throws CVGSingularMatrixException "__CVGSymmetricMatrix::Inverse", a
  // singular reduced system "__CVGMatrix::LinearSolve".
  __CVGMatrix* LinearSolvePD(const __CVGMatrix& b) const override;
  // A must be a __CVGSFMJacobianMatrix: this := A^T W A.
  void SetCongruence(const __CVGMatrix& A, const __CVGMatrix& W) override;

  // Outside this kind's contract, refused (besides those of the base).
  void DecomposeEigen(__CVGMatrix& values, __CVGMatrix& vectors) const override;
  void DecomposeCholesky(__CVGMatrix& L) const override;
  __CVGVector* EigenValues() const override;

  /* 56 */ virtual __CVGMatrix* GetBorder() const;  // a dense copy
  /* 57 */ virtual void SetBorder(const __CVGMatrix& m);  // m of the border's shape
  /* 58 */ virtual int NumBlocks() const;
  // 0 without border columns, else the fewest leading blocks whose sizes add
  // up to at least the border's column count.
  /* 59 */ virtual int NumBlocksInBorder() const;
  /* 60 */ virtual __CVGSymmetricMatrix* GetBlock(int i) const;  // a copy
  // m: a symmetric body of the block's size.
  /* 61 */ virtual void SetBlock(int i, const __CVGMatrix& m);

  // Direct access for the code that fills the matrix.
  __CVGMatrix& Border() { return border; }
  const __CVGMatrix& Border() const { return border; }
  __CVGSymmetricMatrix& Block(int i) { return blocks[static_cast<std::size_t>(i)]; }
  const __CVGSymmetricMatrix& Block(int i) const { return blocks[static_cast<std::size_t>(i)]; }
  int BlockStart(int i) const { return starts[static_cast<std::size_t>(i)]; }
  int BlockSize(int i) const { return Block(i).NumRows(); }

private:
  int BlockOf(int index) const;  // the non-empty block holding a row index
  void AddDiagonal(const __CVGMatrix& m, double sign);

  __CVGMatrix border;
  std::vector<__CVGSymmetricMatrix> blocks;
  int dimension = 0;
  std::vector<int> starts;  // first row of each block
};

class __CVGDiagonalMatrix : public __CVGBorderBlockDiagonalMatrix {
public:
  explicit __CVGDiagonalMatrix(int n);  // uninitialised
  __CVGDiagonalMatrix(const __CVGDiagonalMatrix& m) = default;

  __CVGMatrix* Clone() const override;
  int StorageType() const override;
  double GetElement(int i, int j) const override;
  /* 62 */ virtual double GetDiagonalElement(int i) const;
};

// Handles.

class CVGDiagonalMatrix : public CVGSymmetricMatrix {
public:
  explicit CVGDiagonalMatrix(int n);

  using CVGMatrix::SetElement;
  // Detaches, then element (i, i) := value.
  void SetElement(int i, double value);
  double GetDiagonalElement(int i) const { return body->GetElement(i, i); }
};

class CVGBorderBlockDiagonalMatrix : public CVGSymmetricMatrix {
public:
  explicit CVGBorderBlockDiagonalMatrix(__CVGMatrix* adopted);  // takes ownership
  // Shares m's body, which must be of this kind.
  explicit CVGBorderBlockDiagonalMatrix(const CVGMatrix& m);

  const __CVGBorderBlockDiagonalMatrix& BlockBody() const;
  int NumBlocks() const { return BlockBody().NumBlocks(); }
  int NumBlocksInBorder() const { return BlockBody().NumBlocksInBorder(); }
  CVGMatrix GetBorder() const { return CVGMatrix(BlockBody().GetBorder()); }
  CVGSymmetricMatrix GetBlock(int i) const { return CVGSymmetricMatrix(BlockBody().GetBlock(i)); }
  void SetBorder(const CVGMatrix& m);
  void SetBlock(int i, const CVGMatrix& m);
};
