/*
 * Does the arithmetic of small vectors and 3 x 3 matrices in plain value types, nearly all of it
 * constexpr. The free vector operators copy one operand and change the copy through the compound
 * members or Negate, so the work on components sits in the two specializations. Matrices are given
 * row by row but stored by column, and the products, transpose and determinant index that storage
 * directly. Neither indices nor divisors are checked.
 */
#pragma once
// Fixed-size values of doubles: 2- and 3-vectors and the 3 x 3 matrix.
//
// No virtual functions and no heap storage. The matrix holds its nine values
// column by column: element (row i, column j) at index i + 3j.

#include <cmath>
#include <iosfwd>

// Sizes 2 and 3 are defined below; another N stays an incomplete type, so creating such a vector
// does not compile.
template <int N>
class CVGFixedSizeVector;

template <>
class CVGFixedSizeVector<2> {
public:
  double x, y;

  // Coordinates unset.
  CVGFixedSizeVector() = default;
  constexpr CVGFixedSizeVector(double vx, double vy) : x(vx), y(vy) {}

  // Index 0 is x and every other index is y, so an index out of range reaches y instead of
  // failing.
  constexpr double& operator[](int i) { return i == 0 ? x : y; }
  constexpr double operator[](int i) const { return i == 0 ? x : y; }

  // Avoids the square root, which is enough for comparing lengths. The squares overflow to
  // infinity for components beyond about 1e154, and Length with them.
  constexpr double SquaredLength() const { return x * x + y * y; }
  double Length() const { return std::sqrt(SquaredLength()); }
  constexpr double Dot(const CVGFixedSizeVector& v) const { return x * v.x + y * v.y; }

  // Each component depends only on the same component of a and b, so either may be this vector.
  // The same holds for SetSum and SetScaled.
  constexpr void SetDifference(const CVGFixedSizeVector& a, const CVGFixedSizeVector& b) {
    x = a.x - b.x;
    y = a.y - b.y;
  }
  constexpr void SetSum(const CVGFixedSizeVector& a, const CVGFixedSizeVector& b) {
    x = a.x + b.x;
    y = a.y + b.y;
  }
  constexpr void SetScaled(const CVGFixedSizeVector& a, double s) {
    x = s * a.x;
    y = s * a.y;
  }
  constexpr void Negate() {
    x = -x;
    y = -y;
  }

  constexpr CVGFixedSizeVector& operator+=(const CVGFixedSizeVector& v) {
    x += v.x;
    y += v.y;
    return *this;
  }
  constexpr CVGFixedSizeVector& operator-=(const CVGFixedSizeVector& v) {
    x -= v.x;
    y -= v.y;
    return *this;
  }
  constexpr CVGFixedSizeVector& operator*=(double s) {
    x *= s;
    y *= s;
    return *this;
  }
  // A zero s does not throw: with IEEE doubles, non-zero components become infinite and zero ones
  // NaN, so code that normalises a vector has to rule out zero length first.
  constexpr CVGFixedSizeVector& operator/=(double s) {
    x /= s;
    y /= s;
    return *this;
  }

  // "CVGVector2", a line end, then each component followed by a blank.
  void Print(std::ostream& out) const;
};

template <>
class CVGFixedSizeVector<3> {
public:
  double x, y, z;

  // Coordinates unset.
  CVGFixedSizeVector() = default;
  constexpr CVGFixedSizeVector(double vx, double vy, double vz) : x(vx), y(vy), z(vz) {}

  // Index 0 is x, 1 is y and any other index is z.
  constexpr double& operator[](int i) { return i == 0 ? x : i == 1 ? y : z; }
  constexpr double operator[](int i) const { return i == 0 ? x : i == 1 ? y : z; }

  constexpr double SquaredLength() const { return x * x + y * y + z * z; }
  double Length() const { return std::sqrt(SquaredLength()); }
  constexpr double Dot(const CVGFixedSizeVector& v) const { return x * v.x + y * v.y + z * v.z; }

  constexpr void SetDifference(const CVGFixedSizeVector& a, const CVGFixedSizeVector& b) {
    x = a.x - b.x;
    y = a.y - b.y;
    z = a.z - b.z;
  }
  constexpr void SetSum(const CVGFixedSizeVector& a, const CVGFixedSizeVector& b) {
    x = a.x + b.x;
    y = a.y + b.y;
    z = a.z + b.z;
  }
  constexpr void SetScaled(const CVGFixedSizeVector& a, double s) {
    x = s * a.x;
    y = s * a.y;
    z = s * a.z;
  }
  // this := a x b (a and b may be this).
  constexpr void SetCrossProduct(const CVGFixedSizeVector& a, const CVGFixedSizeVector& b) {
    // The results wait in locals because writing x at once would spoil the other two formulas when
    // a or b is this vector. (1, 0, 0) x (0, 1, 0) gives (0, 0, 1).
    const double cx = a.y * b.z - a.z * b.y;
    const double cy = a.z * b.x - a.x * b.z;
    const double cz = a.x * b.y - a.y * b.x;
    x = cx;
    y = cy;
    z = cz;
  }
  constexpr void Negate() {
    x = -x;
    y = -y;
    z = -z;
  }

  constexpr CVGFixedSizeVector& operator+=(const CVGFixedSizeVector& v) {
    x += v.x;
    y += v.y;
    z += v.z;
    return *this;
  }
  constexpr CVGFixedSizeVector& operator-=(const CVGFixedSizeVector& v) {
    x -= v.x;
    y -= v.y;
    z -= v.z;
    return *this;
  }
  constexpr CVGFixedSizeVector& operator*=(double s) {
    x *= s;
    y *= s;
    z *= s;
    return *this;
  }
  constexpr CVGFixedSizeVector& operator/=(double s) {
    x /= s;
    y /= s;
    z /= s;
    return *this;
  }

  // "CVGVector3", a line end, then each component followed by a blank.
  void Print(std::ostream& out) const;
};

using CVGVector2 = CVGFixedSizeVector<2>;
using CVGVector3 = CVGFixedSizeVector<3>;

// N is deduced from both operands, so adding a 2-vector to a 3-vector does not compile.
template <int N>
constexpr CVGFixedSizeVector<N> operator+(CVGFixedSizeVector<N> a, const CVGFixedSizeVector<N>& b) {
  return a += b;
}
template <int N>
constexpr CVGFixedSizeVector<N> operator-(CVGFixedSizeVector<N> a, const CVGFixedSizeVector<N>& b) {
  return a -= b;
}
template <int N>
constexpr CVGFixedSizeVector<N> operator-(CVGFixedSizeVector<N> a) {
  a.Negate();
  return a;
}
template <int N>
constexpr CVGFixedSizeVector<N> operator*(CVGFixedSizeVector<N> a, double s) {
  return a *= s;
}
template <int N>
constexpr CVGFixedSizeVector<N> operator*(double s, CVGFixedSizeVector<N> a) {
  return a *= s;
}
template <int N>
constexpr CVGFixedSizeVector<N> operator/(CVGFixedSizeVector<N> a, double s) {
  return a /= s;
}

// a.x * b.y - a.y * b.x
constexpr double Cross(const CVGVector2& a, const CVGVector2& b) { return a.x * b.y - a.y * b.x; }

// The order matters: swapping a and b negates the result.
constexpr CVGVector3 Cross(const CVGVector3& a, const CVGVector3& b) {
  CVGVector3 c(0.0, 0.0, 0.0);
  c.SetCrossProduct(a, b);
  return c;
}

template <int R, int C>
class CVGFixedSizeMatrix;

template <>
class CVGFixedSizeMatrix<3, 3> {
public:
  // Elements unset.
  CVGFixedSizeMatrix() = default;
  // Nine values given row by row.
  constexpr CVGFixedSizeMatrix(double m00, double m01, double m02, double m10, double m11,
                               double m12, double m20, double m21, double m22)
      : m{m00, m10, m20, m01, m11, m21, m02, m12, m22} {}

  static constexpr CVGFixedSizeMatrix Identity() {
    return CVGFixedSizeMatrix(1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0);
  }

  // Row 1, column 2 is m[1 + 3 * 2] = m[7]. A row index of 3 would land silently in row 0 of the
  // next column.
  constexpr double operator()(int i, int j) const { return m[i + 3 * j]; }
  constexpr double& operator()(int i, int j) { return m[i + 3 * j]; }
  constexpr double GetElement(int i, int j) const { return m[i + 3 * j]; }
  constexpr void SetElement(int i, int j, double value) { m[i + 3 * j] = value; }
  // Nine values given row by row.
  constexpr void SetElements(double m00, double m01, double m02, double m10, double m11,
                             double m12, double m20, double m21, double m22) {
    *this = CVGFixedSizeMatrix(m00, m01, m02, m10, m11, m12, m20, m21, m22);
  }
  // The elements of a row lie three apart: row 1 fills m[1], m[4] and m[7].
  constexpr void SetRow(int r, double a, double b, double c) {
    m[r] = a;
    m[r + 3] = b;
    m[r + 6] = c;
  }

  // The nine values column by column.
  constexpr double* Data() { return m; }
  // Points into the matrix itself, so the pointer must not be used after the matrix is gone.
  constexpr const double* Data() const { return m; }

  // Takes v as a column: each result component is one row of the matrix times v, hence the steps
  // of three between indices.
  constexpr CVGVector3 operator*(const CVGVector3& v) const {
    return CVGVector3(m[0] * v.x + m[3] * v.y + m[6] * v.z, m[1] * v.x + m[4] * v.y + m[7] * v.z,
                      m[2] * v.x + m[5] * v.y + m[8] * v.z);
  }
  // Element (i, j) is row i of this matrix times column j of b. The sums go to a separate c, so a
  // = a * b reads only the old values. In (a * b) * v, b acts on v first.
  constexpr CVGFixedSizeMatrix operator*(const CVGFixedSizeMatrix& b) const {
    CVGFixedSizeMatrix c;
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i)
        c.m[i + 3 * j] = m[i] * b.m[3 * j] + m[i + 3] * b.m[1 + 3 * j] + m[i + 6] * b.m[2 + 3 * j];
    return c;
  }
  constexpr CVGFixedSizeMatrix operator+(const CVGFixedSizeMatrix& b) const {
    CVGFixedSizeMatrix c;
    for (int k = 0; k < 9; ++k) c.m[k] = m[k] + b.m[k];
    return c;
  }
  // s is a copy, so an element of this matrix may be the divisor without changing midway.
  constexpr CVGFixedSizeMatrix& operator/=(double s) {
    for (double& v : m) v /= s;
    return *this;
  }
  // The constructor reads its arguments as rows, so passing the stored columns in order turns them
  // into rows: m[1], element (1, 0), becomes element (0, 1).
  constexpr CVGFixedSizeMatrix Transpose() const {
    return CVGFixedSizeMatrix(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]);
  }
  // Expands along the first row, m[0], m[3] and m[6]. For the diagonal 2, 3, 4 only the first term
  // remains: 2 * (3 * 4) = 24. Rounding can leave a small non-zero value for a singular matrix.
  constexpr double Determinant() const {
    return m[0] * (m[4] * m[8] - m[7] * m[5]) - m[3] * (m[1] * m[8] - m[7] * m[2]) +
           m[6] * (m[1] * m[5] - m[4] * m[2]);
  }

private:
  double m[9];
};

// Every element is scaled alike, so the storage order does not matter here.
constexpr CVGFixedSizeMatrix<3, 3> operator*(double s, const CVGFixedSizeMatrix<3, 3>& a) {
  CVGFixedSizeMatrix<3, 3> c;
  for (int k = 0; k < 9; ++k) c.Data()[k] = s * a.Data()[k];
  return c;
}

// Element (i, j) of a 4 x 4 matrix of doubles held column by column.
constexpr void SetMatrix4Element(double* matrix, int i, int j, double value) {
  // Element (1, 2) goes to matrix[9]; the array must hold 16 doubles.
  matrix[i + 4 * j] = value;
}
