/*
 * Reduces its own copy of the matrix to upper triangular form, then solves from the last unknown
 * up, overwriting the right-hand side with the solution.
 */
#pragma once
// The independent reference of the solver tests: Gaussian elimination with
// partial pivoting in long double.

#include <cmath>
#include <utility>
#include <vector>

namespace ntest {

using Matrix = std::vector<std::vector<long double>>;

inline std::vector<long double> DenseSolve(Matrix a, std::vector<long double> x) {
  const std::size_t n = x.size();
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t pivot = k;
    for (std::size_t i = k + 1; i < n; ++i)
      if (std::fabs(a[i][k]) > std::fabs(a[pivot][k])) pivot = i;
    // With the largest remaining entry of column k on the diagonal, each f below stays within -1
    // to 1; the matrix must be non-singular.
    std::swap(a[k], a[pivot]);
    std::swap(x[k], x[pivot]);
    for (std::size_t i = k + 1; i < n; ++i) {
      const long double f = a[i][k] / a[k][k];
      if (f == 0.0L) continue;
      for (std::size_t j = k; j < n; ++j) a[i][j] -= f * a[k][j];
      x[i] -= f * x[k];
    }
  }
  for (std::size_t k = n; k-- > 0;) {
    for (std::size_t j = k + 1; j < n; ++j) x[k] -= a[k][j] * x[j];
    x[k] /= a[k][k];
  }
  return x;
}

}  // namespace ntest
