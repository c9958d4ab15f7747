/*
 * Checks a pixel whose colour class and precision are known only at run time: its product with an
 * int, its conversion between precisions, and reading it back as a concrete type. As names the
 * type to read and hands it to Get, which takes the stored bytes as they are, so a test must ask
 * for the type the pixel holds.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>

#include "imaging/CVGGenericPixel.h"
#include "imaging/CVGPixelTypeList.h"

namespace {

using namespace cvgpx;

template <class P>
P As(const CVGGenericPixel& g) {
  P p;
  return g.Get(p);
}

TEST(GenericPixel, Product) {
  const CVGGenericPixel grey = G8(200);
  const CVGGenericPixel tripled = grey * 3;
  // A byte pixel times an int becomes an int pixel, so 200 * 3 stays 600 and is not clamped to
  // 255.
  EXPECT_EQ(tripled.ColourClass(), 2);
  EXPECT_EQ(tripled.Precision(), 2);
  EXPECT_EQ(As<GI>(tripled).value, 600);

  // int products wrap modulo 2^32 instead of overflowing.
  const CVGGenericPixel big = RI(std::numeric_limits<int>::max(), -3, 7);
  const auto wrapped = As<RI>(big * 2);
  EXPECT_EQ(wrapped.r, -2);
  EXPECT_EQ(wrapped.g, -6);
  EXPECT_EQ(wrapped.b, 14);
  const auto bytes = As<GI>(CVGGenericPixel(G8(255)) *
                                                 std::numeric_limits<int>::max());
  // 255 * (2^31 - 1) modulo 2^32 is 2^31 - 255, or 2147483393.
  EXPECT_EQ(bytes.value, static_cast<int>(255u * 0x7fffffffu));

  const auto f = As<GF>(CVGGenericPixel(GF(0.1f)) * 3);
  EXPECT_EQ(f.value, 0.1f * 3.0f);
  EXPECT_EQ(As<GD>(CVGGenericPixel(GD(0.5)) * -4).value,
            -2.0);

  const CVGGenericPixel invalid;
  EXPECT_EQ((invalid * 2).Precision(), 0);
}

TEST(GenericPixel, ToPrecisionAndGet) {
  const CVGGenericPixel rgb = RD(300.7, -2.0, 127.99);
  // Going to bytes clamps and then drops the fraction: 300.7 gives 255, -2.0 gives 0 and 127.99
  // gives 127.
  EXPECT_EQ(As<R8>(rgb.ToPrecision(1)), (R8(255, 0, 127)));

  const CVGGenericPixel minusOne = GI(-1);
  EXPECT_EQ(As<G8>(minusOne.ToPrecision(1)).value, 0);
  EXPECT_EQ(As<GD>(minusOne.ToPrecision(4)).value, -1.0);

  const CVGGenericPixel bytes = R8(255, 128, 0);
  EXPECT_EQ(As<RF>(bytes.ToPrecision(3)),
            (RF(255.f, 128.f, 0.f)));

  // Precision 5 leaves the pixel unchanged, still double.
  const CVGGenericPixel same = rgb.ToPrecision(5);
  EXPECT_EQ(same.ColourClass(), 3);
  EXPECT_EQ(same.Precision(), 4);
  EXPECT_EQ(As<RD>(same).r, 300.7);

  // Get does not convert: the int getter reads the float's bits.
  const CVGGenericPixel real = GF(1.5f);
  int bits;
  const float value = 1.5f;
  std::memcpy(&bits, &value, sizeof bits);
  EXPECT_EQ(As<GI>(real).value, bits);
}

}  // namespace
