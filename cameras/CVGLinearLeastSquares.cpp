/*
 * Solves a small symmetric positive-definite system by factoring the packed matrix with LAPACK and
 * running two triangular solves on the factor. The diagonal is saved before factoring, because the
 * pivot test afterwards compares each squared pivot with it. LinearSolve runs the same steps on
 * copies, so its caller's matrix and right-hand side stay intact.
 */
#include "cameras/CVGLinearLeastSquares.h"

#include <cmath>
#include <span>
#include <vector>

#include "Maths/CVGLapack.h"

namespace {

constexpr CVGLapackFailure kFailure{CVGLapackFailure::Kind::NotPositiveDefinite, "LinearSolveIP"};

// Below this fraction of its diagonal element a Cholesky pivot is rounding
// noise of a singular matrix. The ratio does not change when the unknowns are
// rescaled.
constexpr double kRelativePivot = 1e-12;

std::size_t PackedSize(int n) { return static_cast<std::size_t>(n) * static_cast<std::size_t>(n + 1) / 2; }

}  // namespace

void LinearSolveIP(int n, double* packed, double* b) {
  if (n < 1) kFailure.Raise();
  const std::size_t size = PackedSize(n);
  std::vector<double> diagonal(static_cast<std::size_t>(n));
  for (std::size_t k = 0; k < size; ++k)
    if (!std::isfinite(packed[k])) kFailure.Raise();
  for (int k = 0; k < n; ++k) {
    // Element (k, k) ends column k, so k = 2 reads index 5. It must be read before Pptrf
    // overwrites packed with U.
    diagonal[static_cast<std::size_t>(k)] = packed[k + k * (k + 1) / 2];
    if (!std::isfinite(b[k])) kFailure.Raise();
  }
  const std::span<double> ap(packed, size);
  CVGLapack::Pptrf(kFailure, 'U', n, ap);
  for (int k = 0; k < n; ++k) {
    const double u = packed[k + k * (k + 1) / 2];
    // The negated comparison also raises for a NaN pivot.
    if (!(u * u > kRelativePivot * diagonal[static_cast<std::size_t>(k)])) kFailure.Raise();
  }
  std::vector<double> x(b, b + n);
  // First U^T y = b, then U x = y; working in x keeps b unchanged if either call raises.
  CVGLapack::Tptrs(kFailure, 'U', 'T', 'N', n, 1, ap, x, n);
  CVGLapack::Tptrs(kFailure, 'U', 'N', 'N', n, 1, ap, x, n);
  std::copy(x.begin(), x.end(), b);
}

void LinearSolve(int n, const double* packed, const double* b, double* x) {
  if (n < 1) kFailure.Raise();
  std::vector<double> copy(packed, packed + PackedSize(n));
  std::vector<double> rhs(b, b + n);
  LinearSolveIP(n, copy.data(), rhs.data());
  std::copy(rhs.begin(), rhs.end(), x);
}
