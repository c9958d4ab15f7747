/*
 * Turns a real-valued point into a weighted mix of a 2 x 2 pixel cell, splitting each coordinate
 * into a whole part that picks the cell and a remainder that gives the weights.
 */
#include "imaging/ZELImageSampling.h"

#include <cmath>

#include "core/CVGException.h"

namespace {

// Truncates v toward zero and clamps it to 0 .. last; a NaN gives 0.
int CellIndex(double truncated, int last) {
  if (!(truncated >= 0.0)) return 0;
  // This test must come before the cast, because converting a double beyond int's range is
  // undefined.
  if (truncated > last) return last;
  return static_cast<int>(truncated);
}

}  // namespace

ZELFloatVector3 SampleImageAtPoint(const ZELRGBImage& image, double x, double y) {
  const int w = image.Width();
  const int h = image.Height();
  if (w < 2 || h < 2) throw CVGException("array bounds error");

  const double tx = std::trunc(x);
  const double ty = std::trunc(y);
  const double fx = x - tx;
  const double fy = y - ty;
  // The limit is w - 2 because column ix + 1 is read too. With x = -0.25 the cell is 0 and fx is
  // -0.25, so its columns weigh 1.25 and -0.25.
  const int ix = CellIndex(tx, w - 2);
  const int iy = CellIndex(ty, h - 2);

  const auto p00 = image.GetPixel(ix, iy);
  const auto p10 = image.GetPixel(ix + 1, iy);
  const auto p01 = image.GetPixel(ix, iy + 1);
  const auto p11 = image.GetPixel(ix + 1, iy + 1);
  const double w11 = fx * fy;
  const double w01 = (1.0 - fx) * fy;
  const double w10 = fx * (1.0 - fy);
  const double w00 = (1.0 - fx) * (1.0 - fy);
  auto mix = [&](auto channel) {
    return static_cast<float>(channel(p11) * w11 + channel(p01) * w01 + channel(p10) * w10 +
                              channel(p00) * w00);
  };
  return {mix([](const auto& p) { return double(p.r); }),
          mix([](const auto& p) { return double(p.g); }),
          mix([](const auto& p) { return double(p.b); })};
}
