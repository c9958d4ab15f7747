#pragma once
// Blur and subsample in one pass: an 8-bit image is filtered with a symmetric
// 2n + 1 tap kernel along rows, then along columns, keeping only every step-th
// column and row. Output column k is source column x0 + k * step, output row
// j source row y0 + j * step.
//
// ApplyRGB (plain form): output (4 * ((W - x0) / step / 4)) x
// (4 * ((H - y0) / step / 4)); samples closer than n to a side fold the
// kernel onto its inner half with double weight.
//
// ApplyGreyMasked, ApplyRGBMasked: output ((W - x0 + step - 1) / step) x
// ((H - y0 + step - 1) / step); the mask is read on the output grid (non-zero
// means inside the region). From each sample the taps are gathered outward
// on each side up to the image border or the first grid cell whose mask is
// 0, and a sample cut short is divided by the weight actually used, so that
// nothing from outside the region reaches it.
//
// Between the passes values are stored as bytes; each stored value is
// clamped to 0..255 and truncated, after a tolerance of 1e-6 that keeps a
// sum which is an integer up to rounding at that integer.
//
// Limits, refused with the failed-check report (CVGAssertException) before
// any pixel is read: an odd kernel, step >= 1, 0 <= x0 <= W, 0 <= y0 <= H;
// the plain form needs a source of at least 2n + 1 in both directions; the
// masked forms need x0, y0 < step and a mask of at least the output size
// with a row for every source row (at least (H - 1) / step + 1 rows).
//
// Every call keeps its scratch image to itself: one operator may be applied
// on several threads at once.

#include "core/CVGHandle.h"
#include "imaging/CVGGenericImage2D.h"

class ZELBlurAndSubsampleOp {
public:
  using RGBImage = CVGMemoryArray2D<CVGPixelOf<CVGRGBCl, char>>;
  using GreyImage = CVGMemoryArray2D<CVGPixelOf<CVGItCl, char>>;

  // Shares kernel (normally a CVGGaussianKernel) and never changes it.
  ZELBlurAndSubsampleOp(int x0, int y0, int step, hvector<double> kernel);

  void ApplyRGB(RGBImage source, RGBImage& output) const;
  void ApplyGreyMasked(GreyImage source, GreyImage mask, GreyImage& output) const;
  void ApplyRGBMasked(RGBImage source, GreyImage mask, RGBImage& output) const;

  int StartColumn() const noexcept { return x0; }
  int StartRow() const noexcept { return y0; }
  int Step() const noexcept { return step; }
  const hvector<double>& Kernel() const noexcept { return kernel; }

private:
  int x0;
  int y0;
  int step;
  hvector<double> kernel;
};
