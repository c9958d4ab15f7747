#pragma once
// Shared fixtures of the matrix tests: seeded random matrices, reference
// arithmetic, memory streams and stand-ins for the structured storage kinds.

#include <cstdint>
#include <vector>

#include "Maths/CVGMatrix.h"
#include "Maths/CVGSymmetricMatrix.h"
#include "core/CVGStream.h"

namespace mtest {

// Uniform in [-1, 1] from the program's generator (seed it first).
double Uniform();

// rows x cols with elements in [-1, 1]; column j scaled by
// 10^(-decades * j / (cols - 1)), so decades > 0 gives a condition number of
// about 10^decades.
CVGMatrix RandomDense(int rows, int cols, double decades = 0.0);

// B^T B + ridge I for a random n x n B with the given decades.
CVGSymmetricMatrix RandomSPD(int n, double decades, double ridge);

double FrobeniusNorm(const CVGMatrix& m);

// a b (each optionally transposed) in long double, as a dense value.
CVGMatrix NaiveProduct(const CVGMatrix& a, bool transA, const CVGMatrix& b, bool transB);

// max |a - b| over the elements.
double MaxDifference(const CVGMatrix& a, const CVGMatrix& b);

// The element array as it is.
std::vector<double> Bytes(const CVGMatrix& m);

class MemoryOut : public CVGostream {
public:
  void Write(const void* buffer, int byteCount) override;
  std::vector<std::uint8_t> bytes;
};

class MemoryIn : public CVGistream {
public:
  explicit MemoryIn(std::vector<std::uint8_t> data) : bytes(std::move(data)) {}
  int Read(void* buffer, int byteCount) override;
  std::vector<std::uint8_t> bytes;
  std::size_t position = 0;
};

// Element reads like the diagonal kind (storage code 5, no element array).
class FakeDiagonal : public __CVGMatrix {
public:
  explicit FakeDiagonal(std::vector<double> diagonal) : d(std::move(diagonal)) {}
  FakeDiagonal(const FakeDiagonal& o) : __CVGMatrix(o, BasePartCopy{}), d(o.d) {}
  __CVGMatrix* Clone() const override { return new FakeDiagonal(*this); }
  int StorageType() const override { return 5; }
  double GetElement(int i, int j) const override;
  int NumRows() const override { return static_cast<int>(d.size()); }
  int NumCols() const override { return static_cast<int>(d.size()); }
  std::vector<double> d;
};

// Element reads like the border-block kind (storage code 4): a dense copy
// behind GetElement, no element array of its own.
class FakeBorderBlock : public __CVGSymmetricMatrix {
public:
  explicit FakeBorderBlock(const CVGMatrix& whole) : m(whole) {}
  FakeBorderBlock(const FakeBorderBlock& o) : __CVGSymmetricMatrix(o), m(o.m) {}
  __CVGMatrix* Clone() const override { return new FakeBorderBlock(*this); }
  int StorageType() const override { return 4; }
  double GetElement(int i, int j) const override { return m.GetElement(i, j); }
  int NumRows() const override { return m.NumRows(); }
  int NumCols() const override { return m.NumCols(); }
  CVGMatrix m;
};

// Refuses element reads like the structure-from-motion Jacobian (code 3).
class FakeJacobian : public __CVGMatrix {
public:
  FakeJacobian(int rows, int cols) : r(rows), c(cols) {}
  FakeJacobian(const FakeJacobian& o) : __CVGMatrix(o, BasePartCopy{}), r(o.r), c(o.c) {}
  __CVGMatrix* Clone() const override { return new FakeJacobian(*this); }
  int StorageType() const override { return 3; }
  double GetElement(int i, int j) const override;
  int NumRows() const override { return r; }
  int NumCols() const override { return c; }
  int r, c;
};

}  // namespace mtest
