/*
 * Convolves interleaved 8-bit RGB and single-channel float images with plain scalar loops. The
 * separable versions keep sums along each row in a ring of as many rows as the kernel has taps,
 * held in the caller's scratch, and combine them down the columns; the two-dimensional version
 * sums the whole window for each channel. Pixels whose window would leave the image get a sum of
 * zero.
 */
#include "ConvolveScalarLoops.h"

#include <algorithm>
#include <cstddef>

#include "imaging/CVGChannelConvert.h"

namespace convolve_scalar {

namespace {

// Widened before multiplying, so large images do not overflow int. At(2, 1, 10, 3) is (10 + 2) * 3
// = 36.
std::size_t At(int x, int y, int w, int channels) {
  return (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) *
         static_cast<std::size_t>(channels);
}

// Row r of a ring of `span` rows of w * channels doubles.
double* RingRow(std::vector<double>& ring, int r, int span, int w, int channels) {
  return ring.data() + At(0, r % span, w, channels);
}

}  // namespace

// Needs an odd number of taps: with 4, half would be 1 and the window's fourth row would not be in
// the ring yet.
void SeparableRGB8(const std::uint8_t* in, std::uint8_t* out, int w, int h, const std::vector<double>& k,
                   std::vector<double>& scratch) {
  const int taps = static_cast<int>(k.size()), half = (taps - 1) / 2;
  scratch.resize(At(0, taps, w, 3));
  int next = 0;  // the next input row whose row sums the ring lacks
  for (int y = 0; y < h; ++y) {
    std::uint8_t* o = out + At(0, y, w, 3);
    if (y < half || y >= h - half) {
      // The top rows are cleared before any input is read, so with three or more taps out must not
      // overlap in.
      std::fill(o, o + At(w, 0, w, 3), std::uint8_t{0});
      continue;
    }
    // With 5 taps, y = 2 fills rows 0 to 4; y = 3 then adds just row 5, in the slot of row 0,
    // which is no longer needed.
    for (int r = std::max(next, y - half); r <= y + half; ++r) {
      double* row = RingRow(scratch, r, taps, w, 3);
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) {
          // Each product is rounded to float before being added in double; the column pass below
          // does not round, and changing either can alter results.
          double sum = 0.0;
          if (x >= half && x < w - half)
            for (int j = 0; j < taps; ++j)
              sum += static_cast<double>(static_cast<float>(static_cast<double>(in[At(x - half + j, r, w, 3) + c]) * k[j]));
          row[At(x, 0, w, 3) + c] = sum;
        }
    }
    next = y + half + 1;
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        double sum = 0.0;
        for (int j = 0; j < taps; ++j) sum += RingRow(scratch, y - half + j, taps, w, 3)[At(x, 0, w, 3) + c] * k[j];
        o[At(x, 0, w, 3) + c] = CVGConvertChannel<std::uint8_t>(sum);
      }
  }
}

void TwoDRGB8(const std::uint8_t* in, std::uint8_t* out, int w, int h, const std::vector<double>& kernel, int kw,
              int kh) {
  const int hx = (kw - 1) / 2, hy = (kh - 1) / 2;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        // The kernel is stored row by row and applied unflipped: with kw = 3, i = 2 and j = 1 take
        // entry 5. Summing runs column by column, and another order may round differently.
        double sum = 0.0;
        if (x >= hx && x < w - hx && y >= hy && y < h - hy)
          for (int i = 0; i < kw; ++i)
            for (int j = 0; j < kh; ++j)
              sum += static_cast<double>(static_cast<float>(
                  static_cast<double>(in[At(x - hx + i, y - hy + j, w, 3) + c]) * kernel[static_cast<std::size_t>(j * kw + i)]));
        out[At(x, y, w, 3) + c] = CVGConvertChannel<std::uint8_t>(sum);
      }
}

void ThreeTapFloat(const float* in, float* out, int w, int h, const double k[3], std::vector<double>& scratch) {
  // The row pass works in float with these narrowed taps, the column pass in double with the
  // original k.
  const float k0 = static_cast<float>(k[0]), k1 = static_cast<float>(k[1]), k2 = static_cast<float>(k[2]);
  scratch.resize(At(0, 3, w, 1));
  int next = 0;
  for (int y = 0; y < h; ++y) {
    float* o = out + At(0, y, w, 1);
    if (y == 0 || y == h - 1) {
      std::fill(o, o + w, 0.0f);
      continue;
    }
    for (int r = std::max(next, y - 1); r <= y + 1; ++r) {
      double* row = RingRow(scratch, r, 3, w, 1);
      const float* s = in + At(0, r, w, 1);
      for (int x = 0; x < w; ++x)
        row[x] = x == 0 || x == w - 1 ? 0.0 : static_cast<double>((k0 * s[x - 1] + k1 * s[x]) + k2 * s[x + 1]);
    }
    next = y + 2;
    const double* a = RingRow(scratch, y - 1, 3, w, 1);
    const double* b = RingRow(scratch, y, 3, w, 1);
    const double* c = RingRow(scratch, y + 1, 3, w, 1);
    for (int x = 0; x < w; ++x) o[x] = static_cast<float>((k[0] * a[x] + k[1] * b[x]) + k[2] * c[x]);
  }
}

}  // namespace convolve_scalar
