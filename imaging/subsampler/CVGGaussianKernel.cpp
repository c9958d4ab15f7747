/*
 * Integrates the Gaussian over the pixels on one side of the centre, mirrors the values to the
 * other side and divides by their total, once HalfWidth has checked sigma and settled the tap
 * count.
 */
#include "imaging/subsampler/CVGGaussianKernel.h"

#include <cmath>
#include <limits>

#include "Numerics/CVGIntegration.h"
#include "core/CVGException.h"

namespace {

// The half width to build: n, or 2 sigma rounded (halves up) when n is 0.
int HalfWidth(double sigma, int n) {
  constexpr int maxHalfWidth = (std::numeric_limits<int>::max() - 1) / 2;
  if (!(sigma > 0.0) || !std::isfinite(sigma) || n < 0 || n > maxHalfWidth)
    throw CVGNumericsException("CVGGaussianKernel");
  if (n > 0) return n;
  // Sigma 1.3 gives 3.1, so n is 3 and the kernel has seven taps.
  const double width = 2.0 * sigma + 0.5;
  if (!(width < static_cast<double>(maxHalfWidth) + 1.0))
    throw CVGNumericsException("CVGGaussianKernel");
  return static_cast<int>(width);
}

}  // namespace

CVGGaussianKernel::CVGGaussianKernel(double sigmaIn, int nIn)
    : hvector<double>(2 * HalfWidth(sigmaIn, nIn) + 1, 0.0), sigma(sigmaIn) {
  const int n = static_cast<int>(size() / 2);
  const double sigmaSquared = sigma * sigma;
  auto gaussian = [sigmaSquared](double x) { return std::exp(-x * x / (2.0 * sigmaSquared)); };

  double sum = 0.0;
  for (int i = 0; i <= n; ++i) {
    const double v = qsimp(gaussian, i - 0.5, i + 0.5);
    (*this)[static_cast<std::size_t>(n + i)] = v;
    (*this)[static_cast<std::size_t>(n - i)] = v;
    sum += v;
    // Away from the centre v stands for two taps, so it counts twice in the sum.
    if (i > 0) sum += v;
  }
  for (double& tap : Write()) tap /= sum;
}
