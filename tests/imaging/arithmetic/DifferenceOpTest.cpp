/*
 * Checks the image difference operator, first minus second, against fixed expected values. A table
 * of single-pixel cases covers the conversions between channel types, and further tests cover
 * inputs of different precision and the direct entry for 8-bit RGB. That entry is compared with
 * the ordinary dispatched path on the same images, then given outputs and sizes it must refuse.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ArithmeticTestImages.h"
#include "imaging/arithmetic/CVGImageDifferenceOp.h"

using namespace arith_test;

namespace {

// The pinned differences, each through both colour classes and both forms.
TEST(DifferenceOp, PinnedRows) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The two numbers after each name are the input and output precision: 1 is 8-bit, 2 int, 3
  // float, 4 double. Fractions are cut towards zero, so 1.0 - 3.7 = -2.7 becomes -2, not -3.
  // Results outside the output's range stop at its nearest end, and NaN becomes 0.
  const PinnedRow rows[] = {
      {"8-bit 10 - 200 into int", 1, 2, 10, 200, -190},
      {"8-bit 200 - 10 into int", 1, 2, 200, 10, 190},
      {"8-bit 255 - 0 into int", 1, 2, 255, 0, 255},
      {"8-bit 10 - 200 into 8-bit", 1, 1, 10, 200, 0},
      {"8-bit 200 - 10 into 8-bit", 1, 1, 200, 10, 190},
      {"int 300 - 10 into 8-bit", 2, 1, 300, 10, 255},
      {"int -5 - 1 into 8-bit", 2, 1, -5, 1, 0},
      {"int 100 - 1 into 8-bit", 2, 1, 100, 1, 99},
      {"float 3.9 - 1.0 into 8-bit", 3, 1, 3.9, 1.0, 2},
      {"float 0.5 - 1.0 into 8-bit", 3, 1, 0.5, 1.0, 0},
      {"float 300.7 - 0 into 8-bit", 3, 1, 300.7, 0, 255},
      {"float 255.5 - 0 into 8-bit", 3, 1, 255.5, 0, 255},
      {"double 1.0 - 3.7 into int", 4, 2, 1.0, 3.7, -2},
      {"double 3.7 - 1.0 into int", 4, 2, 3.7, 1.0, 2},
      // Beyond the int range.
      {"int -2147483648 - 1 into int saturates", 2, 2, -2147483648.0, 1, -2147483648.0},
      {"int 2147483647 - -1 into int saturates", 2, 2, 2147483647.0, -1, 2147483647.0},
      {"int -2147483648 - 1 into 8-bit", 2, 1, -2147483648.0, 1, 0},
      {"int -2147483648 - 1 into double is exact", 2, 4, -2147483648.0, 1, -2147483649.0},
      {"double 3e9 - 0 into int saturates", 4, 2, 3e9, 0, 2147483647.0},
      {"double NaN - 0 into 8-bit", 4, 1, nan, 0, 0},
      {"double NaN - 0 into int", 4, 2, nan, 0, 0},
  };
  CheckPinnedRows<CVGImageDifferenceOp>(rows);
}

// The 8-bit 200 meets an int 250, and CreateOutput has to choose int, since an 8-bit output would
// clamp -50 to 0.
TEST(DifferenceOp, PromotedFirstInputGivesTheIntDifference) {
  CVGGenericImage2D c = MakeUniform(0, 2, 1, 200);
  CVGGenericImage2D i = MakeUniform(0, 2, 2, 250);
  CVGImageDifferenceOp op;
  CVGGenericImage2D out = op.CreateOutput(c, i);
  op.Apply(c, i, out);
  EXPECT_EQ(out.Precision(), 2);
  EXPECT_EQ(ChannelAt(out, 0, 0, 0), -50);
}

// The direct RGB 8-bit entry equals the dispatched difference, and checks its
// output's pixel type.
TEST(DifferenceOp, DirectRGB8Entry) {
  // Pixel (0, 0) gives 2, -50 and 0; the others give 255, -255 and -1, reaching both ends of what
  // two 8-bit values can differ by.
  auto first = [](int x, int y) { return x == 0 && y == 0 ? RGB8(12, 200, 7) : RGB8(255, 0, 9); };
  auto second = [](int x, int y) { return x == 0 && y == 0 ? RGB8(10, 250, 7) : RGB8(0, 255, 10); };
  CVGMemoryArray2D<RGB8> a(MakeImage<RGB8>(0, 3, 2, first));
  CVGMemoryArray2D<RGB8> b(MakeImage<RGB8>(0, 3, 2, second));
  CVGImageDifferenceOp op;
  // Starts at the wrong size on purpose: the entry must resize it to 3 x 2.
  CVGGenericImage2D direct = CVGMemoryArray2D<RGBInt>(5, 5);
  op.ApplyRGB8(a, b, direct);
  CVGGenericImage2D dispatched = op.CreateOutput(a, b);
  op.Apply(a, b, dispatched);
  ASSERT_EQ(direct.Width(), 3);
  EXPECT_EQ(PixelAt<RGBInt>(direct, 0, 0), RGBInt(2, -50, 0));
  EXPECT_EQ(PixelAt<RGBInt>(direct, 2, 1), RGBInt(255, -255, -1));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      EXPECT_EQ(PixelAt<RGBInt>(direct, x, y), PixelAt<RGBInt>(dispatched, x, y));

  // Both bad outputs already have the right size, so only the 8-bit channels of one and the
  // storage kind of the other can cause the refusal.
  CVGGenericImage2D wrongType = CVGMemoryArray2D<RGB8>(3, 2);
  CVGGenericImage2D notInMemory = MakeTestImage<RGBInt>(3, 2);
  CVGMemoryArray2D<RGB8> smaller(2, 2);
  for (auto* bad : {&wrongType, &notInMemory}) {
    ExpectCVGException([&] { op.ApplyRGB8(a, b, *bad); }, "programming error");
  }
  ExpectCVGException([&] { op.ApplyRGB8(a, smaller, direct); }, "illegal image sizes");
}

}  // namespace
