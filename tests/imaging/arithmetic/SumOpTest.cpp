/*
 * Checks the image sum operator against pinned values and a small reference formula. Apart from
 * the pinned table, which CheckPinnedRows runs, the tests build images with MakeImage, whose first
 * argument picks the memory form (0) or the general form (1), run the operator, and read the
 * output's size and pixels back. Outputs mostly start at a size other than the first input's, so a
 * correct size also shows that the operator resized them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ArithmeticReference.h"
#include "ArithmeticTestImages.h"
#include "imaging/arithmetic/CVGImageSumOp.h"

using namespace arith_test;

namespace {

// The pinned sums, each through both colour classes and both forms.
TEST(SumOp, PinnedRows) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A row holds a label, the input precision, the output precision, two input values and the
  // expected result. Int inputs are added in 32 bits before the store, so 2147483647 + 1 arrives
  // as -2147483648 even in a double, while a double sum of 3e9 saturates at 2147483647 in an int.
  const PinnedRow rows[] = {
      {"8-bit 200 + 100 into int", 1, 2, 200, 100, 300},
      {"8-bit 200 + 100 into 8-bit", 1, 1, 200, 100, 255},
      {"int -7 + 2 into 8-bit", 2, 1, -7, 2, 0},
      {"int 2147483647 + 1 into int wraps", 2, 2, 2147483647.0, 1, -2147483648.0},
      {"int 2147483647 + 1 into double wraps", 2, 4, 2147483647.0, 1, -2147483648.0},
      {"int 16777217 + 0 into float", 2, 3, 16777217.0, 0, 16777216.0},
      {"float 2.9 into int", 3, 2, 2.9, 0, 2},
      {"float -2.9 into int", 3, 2, -2.9, 0, -2},
      {"float 254.9 into 8-bit", 3, 1, 254.9, 0, 254},
      {"float 255.5 into 8-bit", 3, 1, 255.5, 0, 255},
      {"float -0.5 into 8-bit", 3, 1, -0.5, 0, 0},
      {"double 1e300 + 1e300 into float", 4, 3, 1e300, 1e300,
       std::numeric_limits<double>::infinity()},
      {"double NaN into 8-bit", 4, 1, nan, 1, 0},
      {"float NaN into 8-bit", 3, 1, nan, 1, 0},
      {"double 3e9 into int saturates", 4, 2, 1.5e9, 1.5e9, 2147483647.0},
      {"double -3e9 into int saturates", 4, 2, -1.5e9, -1.5e9, -2147483648.0},
  };
  CheckPinnedRows<CVGImageSumOp>(rows);
}

// A second input wider and higher than the first is read at (x, y), in the
// memory form, the general form and a mix of the two.
TEST(SumOp, LargerSecondInputIsReadByPosition) {
  // The two patterns use separate digits, so a sum names its sources: at (2, 1) it is 102 + 12000
  // = 12102. Reading b by the first input's running index would fetch b(3, 0) = 3000 for (0, 1)
  // instead of 10000.
  auto a = [](int x, int y) { return GreyInt(100 * y + x); };
  auto b = [](int x, int y) { return GreyInt(10000 * y + 1000 * x); };
  // Body kinds of the first input, the second input and the output.
  const int kinds[][3] = {{0, 0, 0}, {1, 1, 1}, {0, 1, 0}, {0, 0, 1}};
  for (const auto& k : kinds) {
    CVGGenericImage2D first = MakeImage<GreyInt>(k[0], 3, 2, a);
    CVGGenericImage2D second = MakeImage<GreyInt>(k[1], 5, 4, b);
    CVGGenericImage2D out = MakeImage<GreyInt>(k[2], 1, 1);
    CVGImageSumOp().Apply(first, second, out);
    ASSERT_EQ(out.Width(), 3);
    ASSERT_EQ(out.Height(), 2);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x)
        EXPECT_EQ(PixelAt<GreyInt>(out, x, y).value, a(x, y).value + b(x, y).value)
            << "kinds " << k[0] << k[1] << k[2] << " at " << x << ", " << y;
  }
}

// Texture generation's sum: RGB 8-bit plus RGB int into RGB 8-bit, clamped,
// through the named entry (memory) and the typed sum of mixed inputs.
TEST(SumOp, MixedTypeRGB8PlusIntIntoRGB8) {
  const RGB8 maps[] = {RGB8(0, 128, 255), RGB8(10, 20, 30), RGB8(255, 255, 0)};
  // Pixel 0 gives -5, 255 and 256, stored as 0, 255 and 255. In pixel 2, 255 + 2147483647 wraps to
  // -2147483394 and is stored as 0.
  const RGBInt deltas[] = {RGBInt(-5, 127, 1), RGBInt(-10, -21, 300),
                           RGBInt(2147483647, -2147483647 - 1, 0)};
  // The sum is formed in long long, so the reference itself cannot overflow before RefWrap32 wraps
  // it.
  auto ref = [](std::uint8_t c, int d) {
    return RefStoreExact<std::uint8_t>(RefWrap32(static_cast<long long>(c) + d));
  };
  for (int kind = 0; kind <= 1; ++kind) {
    CVGGenericImage2D map = MakeImage<RGB8>(kind, 3, 1, [&](int x, int) { return maps[x]; });
    // The delta is larger than the map; x % 3 keeps its fourth column inside the array.
    CVGGenericImage2D delta =
        MakeImage<RGBInt>(kind, 4, 2, [&](int x, int) { return deltas[x % 3]; });
    CVGGenericImage2D out = MakeImage<RGB8>(kind, 1, 1);
    CVGImageSumOp op;
    if (kind == 0)
      op.ApplyRGB8IntToRGB8(CVGMemoryArray2D<RGB8>(map), CVGMemoryArray2D<RGBInt>(delta), out);
    else
      op.AddArrays<RGB8, RGBInt, RGB8>(CVGArray2D<RGB8>(map), CVGArray2D<RGBInt>(delta), out);
    ASSERT_EQ(out.Width(), 3);
    for (int x = 0; x < 3; ++x) {
      const RGB8 want(ref(maps[x].r, deltas[x].r), ref(maps[x].g, deltas[x].g),
                      ref(maps[x].b, deltas[x].b));
      EXPECT_EQ(PixelAt<RGB8>(out, x, 0), want) << "kind " << kind << " pixel " << x;
    }
  }
  // Literal checks of the reference, so that the loop above does not rest on an untested formula.
  EXPECT_EQ(ref(0, -5), 0);
  EXPECT_EQ(ref(128, 127), 255);

  // In place on the map: sharers keep the old map.
  CVGGenericImage2D map = MakeImage<RGB8>(0, 1, 1, [](int, int) { return RGB8(100, 100, 100); });
  // Taken before the call, so it shares the map's body when the operator starts writing.
  const CVGGenericImage2D sharer = map;
  CVGGenericImage2D delta = MakeImage<RGBInt>(0, 1, 1, [](int, int) { return RGBInt(1, -1, 200); });
  CVGImageSumOp().ApplyRGB8IntToRGB8(CVGMemoryArray2D<RGB8>(map), CVGMemoryArray2D<RGBInt>(delta),
                                     map);
  EXPECT_EQ(PixelAt<RGB8>(map, 0, 0), RGB8(101, 99, 255));
  EXPECT_EQ(PixelAt<RGB8>(sharer, 0, 0), RGB8(100, 100, 100));

  // The named entry checks its output's type.
  CVGGenericImage2D wrong = CVGMemoryArray2D<RGBInt>(1, 1);
  EXPECT_THROW(CVGImageSumOp().ApplyRGB8IntToRGB8(CVGMemoryArray2D<RGB8>(map),
                                                  CVGMemoryArray2D<RGBInt>(delta), wrong),
               CVGException);
}

TEST(SumOp, EmptyFirstInputGivesEmptyOutput) {
  for (int kind = 0; kind <= 1; ++kind) {
    CVGGenericImage2D empty = MakeImage<Grey8>(kind, 0, 0);
    CVGGenericImage2D other = MakeImage<Grey8>(kind, 3, 3);
    // Starts at 2 x 2, so 0 x 0 shows that the size came from the empty first input and not from
    // the 3 x 3 one.
    CVGGenericImage2D out = MakeImage<GreyInt>(kind, 2, 2);
    CVGImageSumOp().Apply(empty, other, out);
    EXPECT_EQ(out.Width(), 0);
    EXPECT_EQ(out.Height(), 0);
  }
}

}  // namespace
