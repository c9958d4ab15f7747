#pragma once
// The sampled Gaussian smoothing kernel: 2n + 1 taps, tap n the centre, each
// the integral of the Gaussian over one pixel, normalised to sum 1. The kernel
// is its list of taps: copies share them until one is written.

#include "core/CVGHandle.h"

class CVGGaussianKernel : public hvector<double> {
public:
  // sigma: the standard deviation in pixels; n: the half width, 0 for the
  // default (2 sigma rounded, halves up). Throws CVGNumericsException
  // "CVGGaussianKernel" for a sigma that is not positive and finite, a
  // negative n or a half width too large to index.
  explicit CVGGaussianKernel(double sigma, int n = 0);

  double Sigma() const noexcept { return sigma; }

private:
  double sigma;
};
