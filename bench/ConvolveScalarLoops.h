#pragma once
// Plain scalar loops of the convolution bench's three operations, each with
// the same IEEE operations in the same order as the operators (so the same
// bytes): the floor that the vectorised loops are held against. Compiled
// without the vectoriser. Scratch is the caller's, allocated once.

#include <cstdint>
#include <vector>

namespace convolve_scalar {

// The separable convolution of RGB 8-bit pixels with the odd kernel k along
// both axes: row sums of products rounded to float into double rows, then
// column sums of plain products, stored as 8-bit; border pixels zero.
void SeparableRGB8(const std::uint8_t* in, std::uint8_t* out, int w, int h, const std::vector<double>& k,
                   std::vector<double>& scratch);

// The two-dimensional convolution of RGB 8-bit pixels with the kernel K (kw x
// kh odd, K(i, j) at kernel[j * kw + i]), products rounded to float, summed
// columns outer and rows inner; border pixels zero.
void TwoDRGB8(const std::uint8_t* in, std::uint8_t* out, int w, int h, const std::vector<double>& kernel, int kw,
              int kh);

// Three taps along both axes of an intensity float image: the row pass in
// float into double rows, the column pass in double; border pixels zero.
void ThreeTapFloat(const float* in, float* out, int w, int h, const double k[3], std::vector<double>& scratch);

}  // namespace convolve_scalar
