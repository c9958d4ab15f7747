/*
 * Supplies the inputs, reference results and in-memory streams that the matrix tests compare
 * against. Random matrices are built from one shared generator, so a test's seed and its order of
 * calls decide the values. The reference arithmetic goes through GetElement, which lets it take
 * any storage kind that allows element reads.
 */
#include "MatrixTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/CVGException.h"
#include "core/CVGRandom.h"

namespace mtest {

double Uniform() { return 2.0 * CVGRandom::Next() / CVGRandom::Max - 1.0; }

CVGMatrix RandomDense(int rows, int cols, double decades) {
  CVGMatrix m(rows, cols);
  for (int j = 0; j < cols; ++j) {
    // A single column would divide by zero, so it stays unscaled. With decades = 4 and three
    // columns the factors are 1, 0.01 and 0.0001.
    const double scale = cols > 1 ? std::pow(10.0, -decades * j / (cols - 1)) : 1.0;
    for (int i = 0; i < rows; ++i) m.SetElement(i, j, Uniform() * scale);
  }
  return m;
}

CVGSymmetricMatrix RandomSPD(int n, double decades, double ridge) {
  const CVGMatrix b = RandomDense(n, n, decades);
  CVGSymmetricMatrix s(n);
  s.Body()->SetNormalProduct(*b.Body());
  // B^T B alone may be singular; a positive ridge lifts every eigenvalue by that amount.
  for (int i = 0; i < n; ++i) s.SetElement(i, i, s.GetElement(i, i) + ridge);
  return s;
}

double FrobeniusNorm(const CVGMatrix& m) {
  long double sum = 0;
  for (int i = 0; i < m.NumRows(); ++i)
    for (int j = 0; j < m.NumCols(); ++j) sum += static_cast<long double>(m.GetElement(i, j)) * m.GetElement(i, j);
  return static_cast<double>(std::sqrt(sum));
}

CVGMatrix NaiveProduct(const CVGMatrix& a, bool transA, const CVGMatrix& b, bool transB) {
  auto A = [&](int i, int k) { return transA ? a.GetElement(k, i) : a.GetElement(i, k); };
  auto B = [&](int k, int j) { return transB ? b.GetElement(j, k) : b.GetElement(k, j); };
  const int rows = transA ? a.NumCols() : a.NumRows();
  const int inner = transA ? a.NumRows() : a.NumCols();
  const int cols = transB ? b.NumRows() : b.NumCols();
  CVGMatrix c(rows, cols);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) {
      long double sum = 0;
      for (int k = 0; k < inner; ++k) sum += static_cast<long double>(A(i, k)) * B(k, j);
      c.SetElement(i, j, static_cast<double>(sum));
    }
  return c;
}

double MaxDifference(const CVGMatrix& a, const CVGMatrix& b) {
  double worst = 0.0;
  // Only a's shape is walked, so b must be at least as large.
  for (int i = 0; i < a.NumRows(); ++i)
    for (int j = 0; j < a.NumCols(); ++j)
      worst = std::max(worst, std::fabs(a.GetElement(i, j) - b.GetElement(i, j)));
  return worst;
}

std::vector<double> Bytes(const CVGMatrix& m) {
  const auto e = std::as_const(*m.Body()).Elements();
  return {e.begin(), e.end()};
}

void MemoryOut::Write(const void* buffer, int byteCount) {
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  bytes.insert(bytes.end(), p, p + byteCount);
}

int MemoryIn::Read(void* buffer, int byteCount) {
  // A negative count becomes 0 and a long one is cut: asking for 8 bytes with 3 left returns 3.
  const std::size_t n = std::min(static_cast<std::size_t>(std::max(byteCount, 0)), bytes.size() - position);
  if (n > 0) std::memcpy(buffer, bytes.data() + position, n);
  position += n;
  return static_cast<int>(n);
}

double FakeDiagonal::GetElement(int i, int j) const { return i == j ? d[static_cast<std::size_t>(i)] : 0.0; }

double FakeJacobian::GetElement(int, int) const { CVG_FAIL("not allowed"); }

}  // namespace mtest
