// Blur and subsample: sizes, identities, constants, a direct two-pass
// convolution, masks that stop the kernel, the refused limits, two
// threads at once and the rows shared out among 1, 2 and 8 threads.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "SubsamplerFixtures.h"
#include "core/CVGException.h"
#include "core/CVGThreadPool.h"
#include "imaging/subsampler/CVGGaussianKernel.h"
#include "imaging/ZELBlurAndSubsampleOp.h"

namespace {

using namespace subsamplertest;

// Reads one channel as an int, 0 for r, 1 for g and any other c for b, so the sums written out in
// the tests can loop over ch = 0..2 with a single formula.
int At(const RGBImage& image, int x, int y, int c) {
  const RGB8 p = image.GetPixel(x, y);
  return c == 0 ? p.r : c == 1 ? p.g : p.b;
}

// True when every pixel of image equals value.
template <class Image, class P>
bool AllEqual(const Image& image, P value) {
  // An image without pixels counts as equal to any value, because all_of is true on an empty
  // range; the output sizes are checked separately in OutputSizes.
  return std::all_of(image.cbegin(), image.cend(), [&](const auto& p) { return p == value; });
}

// The stored byte: clamped, truncated, integers up to rounding kept.
int Store(double v) {
  // Weights that should add up to 1 can give 96.9999999999 for a constant 97, and the cast would
  // make that 96. The small addend lifts such a sum back to 97, while a real fraction such as 96.7
  // is still stored as 96.
  v += 1e-6;
  return v < 0 ? 0 : v > 255 ? 255 : static_cast<int>(v);
}

// Gives the RGB and the grey masked calls one name, so a test can run both forms with the same op
// and mask. The choice has to be an if constexpr: each call takes its own image type, and the
// branch not taken is discarded before it could fail to compile.
template <class Image>
Image Masked(const ZELBlurAndSubsampleOp& op, const Image& source, const GreyImage& mask) {
  Image out;
  if constexpr (std::is_same_v<Image, RGBImage>)
    op.ApplyRGBMasked(source, mask, out);
  else
    op.ApplyGreyMasked(source, mask, out);
  return out;
}

// Runs the unmasked form into a fresh image. Its output can be smaller than that of Masked for the
// same op, so tests that compare the two have to check the plain size before reading a pixel.
RGBImage Plain(const ZELBlurAndSubsampleOp& op, const RGBImage& source) {
  RGBImage out;
  op.ApplyRGB(source, out);
  return out;
}

// A kernel of one tap with weight 1, so n = 0 and a sample depends on its own source pixel alone.
// One is an odd number of taps, as the operation demands.
hvector<double> OneTap() { return hvector<double>(1, 1.0); }

// The plain sizes expected here agree with (size - start) / step, rounded down to a multiple of
// four: 2998 / 2 = 1499 gives 1496, 1998 / 2 = 999 gives 996, and 19 / 3 = 6 gives 4.
TEST(BlurAndSubsample, OutputSizes) {
  const CVGGaussianKernel k2(1.958, 2);
  const CVGGaussianKernel k1(0.7, 1);
  {
    SCOPED_TRACE("plain 3000 x 2000 from (2, 2) step 2");
    const RGBImage out = Plain(ZELBlurAndSubsampleOp(2, 2, 2, k2), ConstantImage(3000, 2000, {1, 2, 3}));
    EXPECT_EQ(out.Width(), 1496);
    EXPECT_EQ(out.Height(), 996);
  }
  {
    SCOPED_TRACE("plain 20 x 13 from (1, 1) step 3");
    const RGBImage out = Plain(ZELBlurAndSubsampleOp(1, 1, 3, k1), NoiseImage(20, 13, 1));
    EXPECT_EQ(out.Width(), 4);
    EXPECT_EQ(out.Height(), 4);
  }
  // The masked form is expected to keep each sample position that lies in the source, so its size
  // is (size - start) / step rounded up: width 10 from 0 at step 3 has samples at 0, 3, 6 and 9,
  // which is 4, and height 9 from 0 at step 2 gives 5.
  const struct {
    int width, height, x0, y0, step, outWidth, outHeight;
  } masked[] = {{10, 10, 0, 0, 3, 4, 4}, {10, 10, 1, 2, 3, 3, 3}, {7, 5, 0, 0, 1, 7, 5},
                {10, 9, 1, 0, 2, 5, 5}};
  for (const auto& c : masked) {
    SCOPED_TRACE(testing::Message() << "masked " << c.width << " x " << c.height << " step " << c.step);
    const ZELBlurAndSubsampleOp op(c.x0, c.y0, c.step, k1);
    // The mask is indexed by output sample, not by source pixel. One of the source's size is
    // therefore larger than needed at steps above 1, which is allowed as long as it covers the
    // output.
    const GreyImage mask = ConstantGrey(c.width, c.height, 255);
    const GreyImage grey = Masked(op, NoiseGrey(c.width, c.height, 2), mask);
    const RGBImage rgb = Masked(op, NoiseImage(c.width, c.height, 3), mask);
    EXPECT_EQ(grey.Width(), c.outWidth);
    EXPECT_EQ(grey.Height(), c.outHeight);
    EXPECT_EQ(rgb.Width(), c.outWidth);
    EXPECT_EQ(rgb.Height(), c.outHeight);
  }
}

// With start 0, step 1 and one tap nothing is blurred or skipped, so any difference from the
// source comes from the way pixels are read, rounded or stored. The plain form still trims 13 x 10
// to 12 x 8, and only that part is compared.
TEST(BlurAndSubsample, OneTapKernelIsIdentity) {
  const ZELBlurAndSubsampleOp op(0, 0, 1, OneTap());
  const RGBImage source = NoiseImage(13, 10, 4);
  const RGBImage plain = Plain(op, source);
  ASSERT_EQ(plain.Width(), 12);
  ASSERT_EQ(plain.Height(), 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 12; ++x) ASSERT_EQ(plain.GetPixel(x, y), source.GetPixel(x, y));

  // The mask's values make no difference here: a masked-out sample keeps its source pixel, and a
  // kept one is divided by its own weight of 1. The four-iterator std::equal also fails when the
  // lengths differ, so it covers the full 13 x 10 size.
  const GreyImage mask = NoiseMask(13, 10, 5);
  const RGBImage rgb = Masked(op, source, mask);
  EXPECT_TRUE(std::equal(rgb.cbegin(), rgb.cend(), source.cbegin(), source.cend()));
  const GreyImage greySource = NoiseGrey(13, 10, 6);
  const GreyImage grey = Masked(op, greySource, mask);
  EXPECT_TRUE(std::equal(grey.cbegin(), grey.cend(), greySource.cbegin(), greySource.cend()));
}

TEST(BlurAndSubsample, ConstantImageStaysConstant) {
  const struct {
    double sigma;
    int n, x0, y0, step;
  } cases[] = {{1.958, 2, 2, 2, 2}, {2.0, 0, 0, 0, 2}, {1.2, 1, 1, 0, 3},
               {0.7, 0, 0, 0, 1},   {3.0, 3, 1, 2, 3}, {1.5, 2, 0, 1, 2}};
  for (const auto& c : cases) {
    const CVGGaussianKernel kernel(c.sigma, c.n);
    const ZELBlurAndSubsampleOp op(c.x0, c.y0, c.step, kernel);
    // The masked form refuses a start that is not below the step, which the plain form accepts.
    // The remainder makes each case valid for both: start (2, 2) at step 2 becomes (0, 0), while
    // (1, 2) at step 3 stays as it is.
    const ZELBlurAndSubsampleOp maskedOp(c.x0 % c.step, c.y0 % c.step, c.step, kernel);
    // The values include both ends of the byte range and their neighbours. A weight sum slightly
    // under 1 would show as a loss of one level, for example 254 instead of 255, and one slightly
    // over 1 must not wrap past 255.
    for (int v : {0, 1, 97, 128, 200, 254, 255}) {
      SCOPED_TRACE(testing::Message() << "sigma " << c.sigma << " step " << c.step << " value " << v);
      const auto b = static_cast<std::uint8_t>(v);
      const RGBImage plain = Plain(op, ConstantImage(31, 23, {b, b, b}));
      EXPECT_TRUE(AllEqual(plain, RGB8(b, b, b)));
      // A mask with holes cuts kernels short everywhere.
      const GreyImage mask = NoiseMask(31, 23, 7);
      const RGBImage rgb = Masked(maskedOp, ConstantImage(31, 23, {b, b, b}), mask);
      EXPECT_TRUE(AllEqual(rgb, RGB8(b, b, b)));
      const GreyImage grey = Masked(maskedOp, ConstantGrey(31, 23, b), mask);
      EXPECT_TRUE(AllEqual(grey, CVGPixelOf<CVGItCl, char>(b)));
    }
  }
}

// The plain form against the two passes written out: a full-kernel double
// sum along the row, stored as a byte, then along the column.
TEST(BlurAndSubsample, InnerSamplesEqualDirectConvolution) {
  const struct {
    double sigma;
    int n, x0, y0, step;
  } cases[] = {{1.958, 2, 2, 2, 2}, {2.0, 0, 1, 3, 3}, {1.0, 0, 0, 0, 1}};
  const RGBImage source = NoiseImage(41, 33, 8);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "sigma " << c.sigma << " step " << c.step);
    const CVGGaussianKernel t(c.sigma, c.n);
    // The reach is taken from the kernel itself, because a second argument of 0 leaves the number
    // of taps to the kernel class; five taps give n = 2, with the centre at t[2].
    const int n = static_cast<int>(t.size() / 2);
    const RGBImage out = Plain(ZELBlurAndSubsampleOp(c.x0, c.y0, c.step, t), source);
    int checked = 0;
    for (int j = 0; j < out.Height(); ++j)
      for (int k = 0; k < out.Width(); ++k) {
        const int x = c.x0 + k * c.step, y = c.y0 + j * c.step;
        // Only samples whose full kernel lies in the source are compared. With n = 2 and a width
        // of 41 these have x from 2 to 38; the sum below has no rule for missing taps and would
        // read outside the image.
        if (x < n || y < n || x > source.Width() - 1 - n || y > source.Height() - 1 - n) continue;
        for (int ch = 0; ch < 3; ++ch) {
          double column = 0.0;
          for (int v = -n; v <= n; ++v) {
            double row = 0.0;
            for (int h = -n; h <= n; ++h) row += t[n + h] * At(source, x + h, y + v, ch);
            // The row result is cut to a byte before it is weighted, as the two-pass form does it.
            // Keeping the fraction until the end could give a sample one level higher and break
            // the exact comparison.
            column += t[n + v] * Store(row);
          }
          ASSERT_EQ(At(out, k, j, ch), Store(column)) << "sample " << k << ", " << j;
        }
        ++checked;
      }
    // Guards against a test that passes because the skip above left nothing, or next to nothing,
    // to compare.
    EXPECT_GT(checked, 20);
  }
}

// A mask of 255 everywhere: the plain form's inner samples, and near the
// sides the weighted mean over the taps that fit in the image (taken here in
// one pass without rounding).
TEST(BlurAndSubsample, FullMaskMatchesPlainInsideAndRenormalisesAtEdges) {
  const CVGGaussianKernel t(1.958, 2);
  const int n = 2;
  const RGBImage source = NoiseImage(37, 29, 9);
  for (int step : {1, 2, 3}) {
    SCOPED_TRACE(testing::Message() << "step " << step);
    const ZELBlurAndSubsampleOp op(0, 0, step, t);
    const RGBImage plain = Plain(op, source);
    const RGBImage masked = Masked(op, source, ConstantGrey(37, 29, 255));
    // Looks the weight up by distance from the centre and so relies on a symmetric kernel: with n
    // = 2, weight(-1) and weight(1) both read t[3].
    auto weight = [&](int h) { return t[static_cast<std::size_t>(n + std::abs(h))]; };
    for (int j = 0; j < masked.Height(); ++j)
      for (int k = 0; k < masked.Width(); ++k) {
        const int x = k * step, y = j * step;
        const bool inner = x >= n && y >= n && x <= source.Width() - 1 - n && y <= source.Height() - 1 - n;
        for (int ch = 0; ch < 3; ++ch) {
          // Being inner is not enough for the exact comparison, since the plain output may end
          // before the masked one. Samples past its end fall through to the tolerance check below.
          if (inner && k < plain.Width() && j < plain.Height()) {
            ASSERT_EQ(At(masked, k, j, ch), At(plain, k, j, ch)) << k << ", " << j;
            continue;
          }
          double sum = 0.0, weights = 0.0;
          for (int v = -n; v <= n; ++v) {
            // Taps outside the image are left out together with their weight. At x = 0 with n = 2
            // only h = 0, 1 and 2 remain, and dividing by the sum of those three weights keeps the
            // border from turning darker.
            if (y + v < 0 || y + v >= source.Height()) continue;
            double row = 0.0, rowWeights = 0.0;
            for (int h = -n; h <= n; ++h) {
              if (x + h < 0 || x + h >= source.Width()) continue;
              row += weight(h) * At(source, x + h, y + v, ch);
              rowWeights += weight(h);
            }
            sum += weight(v) * row / rowWeights;
            weights += weight(v);
          }
          // Each of the two byte truncations loses less than one level.
          const double expected = sum / weights;
          // Truncation only lowers a value, so the result may not exceed the exact mean but may
          // lie up to two levels under it. For a mean of 100.4 the accepted bytes are 99 and 100.
          ASSERT_LE(At(masked, k, j, ch), expected + 1e-6) << k << ", " << j;
          ASSERT_GT(At(masked, k, j, ch), expected - 2.0) << k << ", " << j;
        }
      }
  }
}

// A sample whose mask is 0 must be the unblurred source pixel at its own position, offset + k *
// step, and not black or a mean of its neighbours. The noise source makes a wrong position show
// up.
TEST(BlurAndSubsample, ZeroMaskKeepsSamples) {
  const CVGGaussianKernel t(2.0, 0);
  const RGBImage rgb = NoiseImage(26, 19, 10);
  const GreyImage grey = NoiseGrey(26, 19, 11);
  for (int step : {2, 3})
    for (int offset : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "step " << step << " offset " << offset);
      const ZELBlurAndSubsampleOp op(offset, offset, step, t);
      const GreyImage zero = ConstantGrey(26, 19, 0);
      const RGBImage outRGB = Masked(op, rgb, zero);
      const GreyImage outGrey = Masked(op, grey, zero);
      for (int j = 0; j < outRGB.Height(); ++j)
        for (int k = 0; k < outRGB.Width(); ++k) {
          const int x = offset + k * step, y = offset + j * step;
          ASSERT_EQ(outRGB.GetPixel(k, j), rgb.GetPixel(x, y));
          ASSERT_EQ(outGrey.GetPixel(k, j), grey.GetPixel(x, y));
        }
    }
}

// Source pixels on and between the sample positions of a masked-out block
// of grid cells are 255, all others 0: no sample outside the block may see
// them.
TEST(BlurAndSubsample, NothingLeaksOutOfAMaskedHole) {
  const CVGGaussianKernel t(2.5, 0);  // n = 5, wider than the steps
  for (int step : {1, 2, 3}) {
    SCOPED_TRACE(testing::Message() << "step " << step);
    const int cells = 12, size = cells * step;
    // The hole covers columns 4 to 7 and rows 3 to 8, both ends included, so kept cells surround
    // it on all four sides and the kernel can approach it from each direction.
    const int k0 = 4, k1 = 7, j0 = 3, j1 = 8;
    GreyImage mask = ConstantGrey(cells, cells, 255);
    for (int j = j0; j <= j1; ++j)
      for (int k = k0; k <= k1; ++k) mask.SetPixel(k, j, CVGPixelOf<CVGItCl, char>(0));
    RGBImage rgb = ConstantImage(size, size, {0, 0, 0});
    GreyImage grey = ConstantGrey(size, size, 0);
    // The bright area ends exactly on the last masked sample. At step 3 it spans x = 12..21, and
    // pixels 22 and 23, which lead to the kept sample at 24, stay black. With n = 5 that sample's
    // kernel would reach back to 19 if the mask did not stop it.
    for (int y = j0 * step; y <= j1 * step; ++y)
      for (int x = k0 * step; x <= k1 * step; ++x) {
        rgb.SetPixel(x, y, {255, 255, 255});
        grey.SetPixel(x, y, CVGPixelOf<CVGItCl, char>(255));
      }
    const ZELBlurAndSubsampleOp op(0, 0, step, t);
    const RGBImage outRGB = Masked(op, rgb, mask);
    const GreyImage outGrey = Masked(op, grey, mask);
    for (int j = 0; j < cells; ++j)
      for (int k = 0; k < cells; ++k) {
        // Samples inside the hole keep their own source value of 255, so only the kept ones can be
        // required to be black.
        if (mask.GetPixel(k, j).value == 0) continue;
        ASSERT_EQ(outRGB.GetPixel(k, j), RGB8(0, 0, 0)) << k << ", " << j;
        ASSERT_EQ(outGrey.GetPixel(k, j).value, 0) << k << ", " << j;
      }
  }
}

// Each limit refused with the failed-check report, before anything is read;
// calls exactly at the limits are accepted.
TEST(BlurAndSubsample, LimitsAreRefused) {
  const CVGGaussianKernel k2(1.0, 2);  // five taps
  const hvector<double> even(2, 0.5);
  const hvector<double> none;
  RGBImage rgbOut;
  GreyImage greyOut;
  // Each helper returns a call to be run later from the table. The arguments are captured by value
  // because they are gone by then; only the output image, which outlives the table, is captured by
  // reference.
  auto plain = [&](int x0, int y0, int step, const hvector<double>& k, int w, int h) {
    return [=, &rgbOut] { ZELBlurAndSubsampleOp(x0, y0, step, k).ApplyRGB(NoiseImage(w, h, 1), rgbOut); };
  };
  auto rgbMasked = [&](int x0, int y0, int step, const hvector<double>& k, int w, int h, int mw, int mh) {
    return [=, &rgbOut] {
      ZELBlurAndSubsampleOp(x0, y0, step, k).ApplyRGBMasked(NoiseImage(w, h, 1), ConstantGrey(mw, mh, 255), rgbOut);
    };
  };
  auto greyMasked = [&](int x0, int y0, int step, const hvector<double>& k, int w, int h, int mw, int mh) {
    return [=, &greyOut] {
      ZELBlurAndSubsampleOp(x0, y0, step, k).ApplyGreyMasked(NoiseGrey(w, h, 1), ConstantGrey(mw, mh, 255), greyOut);
    };
  };
  // Each refused row is meant to reach its own limit: start column 11 is paired with step 20 so
  // that it is still below the step and only the source width refuses it. The accepted rows show
  // that a start equal to the size is allowed, and that the masked form takes a 1 x 1 source with
  // five taps, where the plain form needs 5 x 5.
  const struct {
    const char* reason;  // empty: accepted
    std::function<void()> call;
  } rows[] = {
      {"kernel must have an odd number of taps", plain(0, 0, 1, even, 10, 10)},
      {"kernel must have an odd number of taps", greyMasked(0, 0, 1, none, 10, 10, 10, 10)},
      {"step must be at least 1", plain(0, 0, 0, k2, 10, 10)},
      {"step must be at least 1", rgbMasked(0, 0, -2, k2, 10, 10, 10, 10)},
      {"start column must lie in 0..source width", plain(-1, 0, 1, k2, 10, 10)},
      {"start column must lie in 0..source width", greyMasked(11, 0, 20, k2, 10, 10, 10, 10)},
      {"start row must lie in 0..source height", rgbMasked(0, -1, 1, k2, 10, 10, 10, 10)},
      {"start row must lie in 0..source height", plain(0, 11, 1, k2, 10, 10)},
      {"source must be at least 2n + 1 pixels wide", plain(0, 0, 1, k2, 4, 10)},
      {"source must be at least 2n + 1 pixels high", plain(0, 0, 1, k2, 10, 4)},
      {"start column must be below step", rgbMasked(2, 0, 2, k2, 10, 10, 10, 10)},
      {"start row must be below step", greyMasked(0, 3, 3, k2, 10, 10, 10, 10)},
      {"mask must be at least as wide as the output", rgbMasked(0, 0, 3, k2, 10, 10, 3, 4)},
      {"mask must be at least as high as the output", greyMasked(0, 0, 3, k2, 10, 10, 4, 3)},
      // Rows 9 reads mask row 3 although the output has 3 rows.
      {"mask must have a row for every step source rows", rgbMasked(0, 1, 3, k2, 10, 10, 4, 3)},
      {"", plain(0, 0, 1, k2, 5, 5)},
      {"", plain(5, 5, 1, k2, 5, 5)},
      {"", rgbMasked(0, 1, 3, k2, 10, 10, 4, 4)},
      {"", greyMasked(1, 1, 2, k2, 1, 1, 1, 1)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reason);
    // The reason is looked for in the text on stderr, so it is captured for each row. GoogleTest
    // allows one stderr capture at a time, and it has to be fetched before the next row starts
    // another.
    testing::internal::CaptureStderr();
    bool refused = false;
    try {
      row.call();
    } catch (const CVGAssertException&) {
      refused = true;
    }
    const std::string report = testing::internal::GetCapturedStderr();
    if (*row.reason == '\0') {
      EXPECT_FALSE(refused) << report;
      continue;
    }
    EXPECT_TRUE(refused);
    // The report is matched in two pieces, which leaves the line number between them free to
    // change when the checked source is edited.
    EXPECT_NE(report.find("failed at line "), std::string::npos) << report;
    EXPECT_NE(report.find(std::string(" - ") + row.reason), std::string::npos) << report;
  }
}

TEST(BlurAndSubsample, OutputSharedWithAnotherHandleKeepsItsPixels) {
  const RGBImage before = NoiseImage(9, 9, 12);
  // The output starts out as a second handle on the pixels of before. Writing the result has to
  // give it a body of its own, or before would change along with it.
  RGBImage output = before;
  ZELBlurAndSubsampleOp(0, 0, 2, CVGGaussianKernel(1.0, 1)).ApplyRGB(NoiseImage(20, 20, 13), output);
  EXPECT_EQ(output.Width(), 8);
  EXPECT_FALSE(output.SharesBodyWith(before));
  // Compares with newly generated pixels from the same seed; a copy of before could share its body
  // and would then change together with it.
  EXPECT_TRUE(std::equal(before.cbegin(), before.cend(), NoiseImage(9, 9, 12).cbegin()));
}

TEST(BlurAndSubsample, TwoThreadsGiveTheirSingleThreadOutput) {
  const CVGGaussianKernel t(2.0, 0);
  const ZELBlurAndSubsampleOp op(0, 0, 2, t);
  const RGBImage a = NoiseImage(640, 480, 14), b = NoiseImage(500, 700, 15);
  const GreyImage ma = NoiseMask(320, 240, 16), mb = NoiseMask(250, 350, 17);
  // The expected images are made before a thread starts. Both threads then use the same op on
  // sources of different sizes, so working state shared between two calls would mix their rows,
  // and the rounds repeat the overlap.
  const RGBImage expectA = Masked(op, a, ma), expectB = Masked(op, b, mb);
  for (int round = 0; round < 3; ++round) {
    RGBImage outA, outB;
    std::thread first([&] { op.ApplyRGBMasked(a, ma, outA); });
    std::thread second([&] { op.ApplyRGBMasked(b, mb, outB); });
    first.join();
    second.join();
    EXPECT_TRUE(std::equal(outA.cbegin(), outA.cend(), expectA.cbegin(), expectA.cend()));
    EXPECT_TRUE(std::equal(outB.cbegin(), outB.cend(), expectB.cbegin(), expectB.cend()));
  }
}

// The masked forms split their rows among the pool's threads: with 1, 2
// and 8 threads (every loop split) the outputs are the same bytes, for
// steps, offsets and kernels whose reach crosses the bands, over a mask
// with holes.
TEST(BlurAndSubsample, MaskedOutputDoesNotDependOnTheThreads) {
  const RGBImage rgb = NoiseImage(97, 83, 21);
  const GreyImage grey = NoiseGrey(97, 83, 22);
  struct Case {
    int step, offset;
    double sigma;
  };
  for (const Case c : {Case{1, 0, 1.5}, Case{2, 1, 2.0}, Case{3, 2, 3.5}}) {
    SCOPED_TRACE(testing::Message() << "step " << c.step << " offset " << c.offset);
    const ZELBlurAndSubsampleOp op(c.offset, c.offset, c.step, CVGGaussianKernel(c.sigma, 0));
    // The mask size is rounded up and ignores the offset, because the masked form wants a mask row
    // for every step source rows. At step 3 that is 33 x 28, although offset 2 leaves 27 output
    // rows.
    const GreyImage mask = NoiseMask((97 + c.step - 1) / c.step, (83 + c.step - 1) / c.step, 23);
    std::vector<RGBImage> rgbOut;
    std::vector<GreyImage> greyOut;
    for (const int threads : {1, 2, 8}) {
      CVGThreadPool pool(threads, 1);
      // Must be declared after the pool: locals are destroyed in reverse order, so the use ends
      // before the pool itself goes away.
      const CVGThreadPool::Use use(pool);
      rgbOut.push_back(Masked(op, rgb, mask));
      greyOut.push_back(Masked(op, grey, mask));
    }
    // Output 0 comes from the single thread and serves as the reference for those of 2 and 8
    // threads.
    for (std::size_t r = 1; r < rgbOut.size(); ++r) {
      EXPECT_TRUE(std::equal(rgbOut[0].cbegin(), rgbOut[0].cend(), rgbOut[r].cbegin(), rgbOut[r].cend())) << r;
      EXPECT_TRUE(std::equal(greyOut[0].cbegin(), greyOut[0].cend(), greyOut[r].cbegin(), greyOut[r].cend())) << r;
    }
  }
}

}  // namespace
