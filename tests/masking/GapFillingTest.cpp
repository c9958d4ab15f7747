// Gap filling: the single pass, the pyramid, and bad input.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/CVGException.h"
#include "masking/ZELGapFilling.h"
#include "MaskingFixtures.h"

namespace {

using namespace maskingtest;

// Red rises by 7 per column and green by 5 per row, so a filled colour can be bounded by its
// neighbours. Red wraps from column 36 on, so range checks need narrower images.
RGBImage Ramp(int w, int h) {
  RGBImage image(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      image.Row(y)[x] = Pixel(static_cast<std::uint8_t>(10 + 7 * x), static_cast<std::uint8_t>(20 + 5 * y),
                              static_cast<std::uint8_t>((x * y) % 200));
  return image;
}

// Validity is any nonzero value, not just 1.
bool AllSet(const ByteImage& mask) {
  return std::all_of(mask.cbegin(), mask.cend(), [](const auto& p) { return p.value != 0; });
}

TEST(GapFilling, FullMaskChangesNothing) {
  RGBImage image = Ramp(6, 5);
  ByteImage mask = Bytes(6, 5, 1);
  const RGBImage before = image;
  EXPECT_TRUE(fillSmallGaps(image, mask));
  fillBigGaps(image, mask);
  // A copy shares its storage until one side is written, so still sharing proves that neither call
  // wrote to the image, which equal pixels would not.
  EXPECT_TRUE(image.SharesBodyWith(before));
}

TEST(GapFilling, SingleGapTakesTheRoundedMeanOfItsFourNeighbours) {
  RGBImage image = Colour(5, 5, Pixel(0, 0, 0));
  image.Row(1)[2] = Pixel(10, 0, 1);  // above
  image.Row(3)[2] = Pixel(11, 0, 0);  // below
  image.Row(2)[1] = Pixel(12, 0, 0);  // left
  image.Row(2)[3] = Pixel(14, 3, 0);  // right
  ByteImage mask = Bytes(5, 5, 1);
  Put(mask, 2, 2, 0);
  EXPECT_TRUE(fillSmallGaps(image, mask));
  // The added 2 rounds the division by 4 to nearest: red 47 gives 49 / 4 = 12, green 3 gives 1 and
  // blue 1 gives 0.
  EXPECT_EQ(image.ConstRow(2)[2], Pixel((10 + 11 + 12 + 14 + 2) / 4, (3 + 2) / 4, (1 + 2) / 4));
  EXPECT_EQ(At(mask, 2, 2), 1);
}

TEST(GapFilling, FirstColumnIsFilledFromTheSecondTwice) {
  // Column 0 is a gap; column 1 varies by row. Rows above count once filled,
  // so only the last row (whose reflected row below is filled) takes four.
  RGBImage image = Colour(4, 4, Pixel(0, 0, 0));
  const std::array<int, 4> v{20, 40, 60, 81};
  for (int y = 0; y < 4; ++y) image.Row(y)[1] = Pixel(static_cast<std::uint8_t>(v[y]), 0, 0);
  ByteImage mask = Bytes(4, 4, 1);
  for (int y = 0; y < 4; ++y) Put(mask, 0, y, 0);
  EXPECT_TRUE(fillSmallGaps(image, mask));
  // At the left edge the missing neighbour is reflected to column 1, so the horizontal pair is the
  // same value twice and its mean is v[y]. The pixel below is still a gap here, so the vertical
  // pair is not used: row 1 gives 40 although row 0 above it is already 20.
  for (int y = 0; y < 3; ++y) EXPECT_EQ(image.ConstRow(y)[0].r, v[y]) << y;
  // Row 2 was filled with 60 and serves as both the row above and the reflected row below, giving
  // 284 / 4 = 71.
  EXPECT_EQ(image.ConstRow(3)[0].r, (81 + 81 + 60 + 60 + 2) / 4);
}

TEST(GapFilling, NarrowAndWideVerticalBands) {
  RGBImage image = Ramp(8, 6);
  ByteImage mask = Bytes(8, 6, 1);
  for (int y = 0; y < 6; ++y) Put(mask, 3, y, 0);
  EXPECT_TRUE(fillSmallGaps(image, mask));
  EXPECT_TRUE(AllSet(mask));

  RGBImage wide = Ramp(8, 6);
  ByteImage wideMask = Bytes(8, 6, 1);
  for (int y = 0; y < 6; ++y) Put(wideMask, 3, y, 0), Put(wideMask, 4, y, 0);
  // In a gap two columns wide each pixel has just one valid side, and the pixels above and below
  // are gaps too, so the single pass cannot fill it and reports false.
  EXPECT_FALSE(fillSmallGaps(wide, wideMask));
  EXPECT_EQ(At(wideMask, 3, 0), 0);
  fillBigGaps(wide, wideMask);
  EXPECT_TRUE(AllSet(wideMask));
  for (int y = 0; y < 6; ++y) {
    // Between the neighbouring columns' colours.
    for (int x : {3, 4}) {
      const Pixel p = wide.ConstRow(y)[x];
      // In red that is 24 at column 2 to 45 at column 5.
      EXPECT_GE(p.r, wide.ConstRow(y)[2].r);
      EXPECT_LE(p.r, wide.ConstRow(y)[5].r);
    }
  }
}

TEST(GapFilling, OneValidPixelSpreadsOverTheWholeImage) {
  for (auto [w, h] : {std::pair{9, 9}, std::pair{3, 3}, std::pair{2, 7}, std::pair{40, 1}}) {
    // The gaps are black, so a gap pixel wrongly counted in a mean would darken the result and
    // fail the exact comparison below.
    RGBImage image = Colour(w, h, Pixel(0, 0, 0));
    ByteImage mask = Bytes(w, h, 0);
    const int x = w - 1, y = 0;  // a corner: the hardest case of the small levels
    image.Row(y)[x] = Pixel(77, 140, 3);
    Put(mask, x, y, 1);
    fillBigGaps(image, mask);
    EXPECT_TRUE(AllSet(mask));
    for (const Pixel* p = image.cbegin(); p != image.cend(); ++p) EXPECT_EQ(*p, Pixel(77, 140, 3)) << w << "x" << h;
  }
}

// Seeded random masks: valid pixels keep their colours, every pixel ends
// valid, and each channel stays within the valid pixels' range.
TEST(GapFilling, RandomMasksAtEverySmallSize) {
  std::mt19937 random(11);
  std::vector<std::pair<int, int>> sizes;
  for (int w = 1; w <= 6; ++w)
    for (int h = 1; h <= 6; ++h) sizes.emplace_back(w, h);
  sizes.insert(sizes.end(), {{1, 40}, {40, 1}, {64, 48}});
  for (auto [w, h] : sizes) {
    for (int trial = 0; trial < 20; ++trial) {
      RGBImage image(w, h);
      ByteImage mask(w, h);
      // Every fourth trial leaves about 5 percent of the pixels valid, so large gaps are tested as
      // well as scattered ones.
      std::bernoulli_distribution valid(trial % 4 == 0 ? 0.05 : 0.4);
      std::uniform_int_distribution<int> channel(0, 255);
      bool any = false;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          image.Row(y)[x] = Pixel(static_cast<std::uint8_t>(channel(random)),
                                  static_cast<std::uint8_t>(channel(random)),
                                  static_cast<std::uint8_t>(channel(random)));
          const bool v = valid(random);
          // Valid pixels get 1, 2 or 3 depending on the trial, so the check below can tell a kept
          // mask value from one rewritten to 1.
          Put(mask, x, y, v ? 1 + trial % 3 : 0);
          any = any || v;
        }
      // A mask without a valid pixel would make fillBigGaps throw, which is likely at sizes such
      // as 1x1.
      if (!any) Put(mask, 0, h - 1, 1);
      // The bounds start inverted, so the first valid pixel sets both.
      std::array<int, 3> lo{255, 255, 255}, hi{0, 0, 0};
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          if (At(mask, x, y) == 0) continue;
          const Pixel p = image.ConstRow(y)[x];
          const std::array<int, 3> c{p.r, p.g, p.b};
          for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], c[k]), hi[k] = std::max(hi[k], c[k]);
        }
      const RGBImage before = image;
      const ByteImage maskBefore = mask;
      fillBigGaps(image, mask);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          ASSERT_NE(At(mask, x, y), 0) << w << "x" << h << " at " << x << "," << y;
          const Pixel p = image.ConstRow(y)[x];
          if (At(maskBefore, x, y) != 0) {
            ASSERT_EQ(p, before.ConstRow(y)[x]);
            ASSERT_EQ(At(mask, x, y), At(maskBefore, x, y));
          } else {
            // Filled pixels are marked 1 even where the valid ones hold 2 or 3.
            ASSERT_EQ(At(mask, x, y), 1);
          }
          const std::array<int, 3> c{p.r, p.g, p.b};
          for (int k = 0; k < 3; ++k) {
            // A rounded mean of values between two integers cannot leave that range, so a colour
            // outside it must have come from a gap pixel.
            ASSERT_GE(c[k], lo[k]) << w << "x" << h;
            ASSERT_LE(c[k], hi[k]) << w << "x" << h;
          }
        }
    }
  }
}

// Compares the whole message, not just the type. It must return void because FAIL returns from the
// function, and any other exception type passes through to the test framework.
void ExpectThrowText(const std::string& text, auto&& call) {
  try {
    call();
    FAIL() << "no exception, expected " << text;
  } catch (const CVGException& e) {
    EXPECT_EQ(std::string(e.what()), text);
  }
}

TEST(GapFilling, AllZeroMaskThrowsAndLeavesBothUntouched) {
  for (auto [w, h] : {std::pair{1, 1}, std::pair{3, 3}, std::pair{5, 4}, std::pair{64, 48}}) {
    RGBImage image = Ramp(w, h);
    ByteImage mask = Bytes(w, h, 0);
    const RGBImage imageCopy = image;
    const ByteImage maskCopy = mask;
    // The message names fillSmallGaps although fillBigGaps was called; the size error further down
    // carries the name of the function called.
    ExpectThrowText("fillSmallGaps: No true values in mask", [&] { fillBigGaps(image, mask); });
    EXPECT_TRUE(image.SharesBodyWith(imageCopy));
    EXPECT_TRUE(mask.SharesBodyWith(maskCopy));
  }
  RGBImage empty(0, 0);
  ByteImage emptyMask(0, 0);
  // An image without pixels has no valid pixel either, so it is refused rather than reported as
  // filled.
  ExpectThrowText("fillSmallGaps: No true values in mask", [&] { fillSmallGaps(empty, emptyMask); });
}

TEST(GapFilling, DifferentSizesAreRefused) {
  // 5x4 and 4x5 both hold 20 pixels, so comparing pixel counts alone would not catch the mismatch.
  RGBImage image = Ramp(5, 4);
  ByteImage mask = Bytes(4, 5, 1);
  ExpectThrowText("fillSmallGaps: Image and mask are different sizes", [&] { fillSmallGaps(image, mask); });
  ExpectThrowText("fillBigGaps: Image and mask are different sizes", [&] { fillBigGaps(image, mask); });
}

TEST(GapFilling, CallerCopiesAreNotWritten) {
  RGBImage image = Ramp(7, 7);
  ByteImage mask = Bytes(7, 7, 1);
  // Two adjacent gap rows are too thick for the single pass, so the pyramid has to write as well.
  for (int x = 0; x < 7; ++x) Put(mask, x, 3, 0), Put(mask, x, 4, 0);
  const RGBImage imageCopy = image;
  const ByteImage maskCopy = mask;
  fillBigGaps(image, mask);
  // The copies share storage with the originals up to the call, so filling must first give the
  // image and mask storage of their own.
  EXPECT_EQ(At(maskCopy, 0, 3), 0);
  EXPECT_EQ(At(mask, 0, 3), 1);
  EXPECT_FALSE(image.SharesBodyWith(imageCopy));
}

}  // namespace
