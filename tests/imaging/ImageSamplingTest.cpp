// Float vectors of the engine and bilinear sampling of RGB photographs.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/CVGException.h"
#include "geometry/ZELFloatVector2.h"
#include "imaging/ZELImageSampling.h"

namespace {

using RGB8 = CVGPixelOf<CVGRGBCl, char>;

// 4 x 3 image whose pixel (c, r) is (10c + r, 100 + c, 200 - 3r): every channel is
// affine in column and row, so the bilinear value at (x, y) inside is exact.
CVGMemoryArray2D_Pixel<RGB8> Ramp() {
  CVGMemoryArray2D_Pixel<RGB8> image(4, 3);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c)
      image.SetPixel(c, r, RGB8(std::uint8_t(10 * c + r), std::uint8_t(100 + c),
                                std::uint8_t(200 - 3 * r)));
  return image;
}

ZELFloatVector3 RampAt(double c, double r) {
  return {float(10 * c + r), float(100 + c), float(200 - 3 * r)};
}

void ExpectNear(const ZELFloatVector3& got, const ZELFloatVector3& want) {
  EXPECT_NEAR(got.x, want.x, 1e-4);
  EXPECT_NEAR(got.y, want.y, 1e-4);
  EXPECT_NEAR(got.z, want.z, 1e-4);
}

}  // namespace

TEST(FloatVector, ArithmeticAndComponents) {
  const ZELFloatVector3 a{1.5f, -2.0f, 4.0f}, b{0.5f, 1.0f, -1.0f};
  const ZELFloatVector3 sum = a + b, diff = a - b, scaled = a * 0.5;
  EXPECT_EQ(sum.x, 2.0f); EXPECT_EQ(sum.y, -1.0f); EXPECT_EQ(sum.z, 3.0f);
  EXPECT_EQ(diff.x, 1.0f); EXPECT_EQ(diff.y, -3.0f); EXPECT_EQ(diff.z, 5.0f);
  EXPECT_EQ(scaled.x, 0.75f); EXPECT_EQ(scaled.y, -1.0f); EXPECT_EQ(scaled.z, 2.0f);
  EXPECT_EQ(a.SquaredLength(), 2.25 + 4.0 + 16.0);

  // Beyond float range the squares still sum: the length is computed wider.
  const ZELFloatVector3 big{3e30f, 4e30f, 0.0f};
  EXPECT_NEAR(big.SquaredLength() / 25e60, 1.0, 1e-6);

  ZELFloatVector3 v = a;
  EXPECT_EQ(v[0], 1.5f); EXPECT_EQ(v[1], -2.0f); EXPECT_EQ(v[2], 4.0f);
  v[1] = 7.0f;
  EXPECT_EQ(v.y, 7.0f);
  for (int bad : {3, -1}) {
    try {
      (void)v[bad];
      FAIL() << bad;
    } catch (const CVGException& e) {
      EXPECT_STREQ(e.what(), "array bounds error");
    }
  }

  const CVGFixedSizeVector<2> d = ZELFloatVector2{0.25f, -3.5f}.ToDouble();
  EXPECT_EQ(d.x, 0.25);
  EXPECT_EQ(d.y, -3.5);
}

TEST(FloatVector, PixelBytesReadUnsigned) {
  const RGB8 p(200, 0, 255);
  const ZELFloatVector3 v = p.ToFloatVector(1.0);
  EXPECT_EQ(v.x, 200.0f);
  EXPECT_EQ(v.y, 0.0f);
  EXPECT_EQ(v.z, 255.0f);
  EXPECT_EQ(p.ToFloatVector(1.0 / 255.0).z, 1.0f);
}

TEST(ImageSampling, Table) {
  const auto image = Ramp();
  struct Case {
    double x, y;
    ZELFloatVector3 want;
  } cases[] = {
      {0, 0, RampAt(0, 0)},
      {2, 1, RampAt(2, 1)},
      {0.5, 0.5, RampAt(0.5, 0.5)},      // mean of the four
      {2.25, 1.75, RampAt(2.25, 1.75)},  // interior, unequal weights
      {3, 1, RampAt(2, 1)},              // last column reads as column W - 2
      {1, 2, RampAt(1, 1)},              // last row reads as row H - 2
      {-0.5, 0, RampAt(-0.5, 0)},        // columns 0 and 1 weighed 1.5 and -0.5
      {5.5, 0, RampAt(2.5, 0)},          // beyond the right: cell W - 2, weights from 0.5
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "(" << c.x << ", " << c.y << ")");
    ExpectNear(SampleImageAtPoint(image, c.x, c.y), c.want);
  }

  // The -0.5 case against the four-pixel formula spelled out.
  const auto p0 = image.GetPixel(0, 0), p1 = image.GetPixel(1, 0);
  EXPECT_NEAR(SampleImageAtPoint(image, -0.5, 0).x, 1.5 * p0.r - 0.5 * p1.r, 1e-4);
}

TEST(ImageSampling, NeedsTwoByTwo) {
  for (auto [w, h] : {std::pair{1, 5}, std::pair{5, 1}, std::pair{1, 1}}) {
    CVGMemoryArray2D_Pixel<RGB8> image(w, h);
    try {
      SampleImageAtPoint(image, 0, 0);
      FAIL() << w << " x " << h;
    } catch (const CVGException& e) {
      EXPECT_STREQ(e.what(), "array bounds error");
    }
  }
  CVGMemoryArray2D_Pixel<RGB8> tiny(2, 2);
  EXPECT_NO_THROW(SampleImageAtPoint(tiny, 1, 1));
}

TEST(ImageSampling, HugeAndNonFinitePointsReadInside) {
  const auto image = Ramp();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(std::isnan(SampleImageAtPoint(image, nan, 0).x));
  EXPECT_FALSE(std::isfinite(SampleImageAtPoint(image, 0, inf).z));
  ExpectNear(SampleImageAtPoint(image, 1e300, 0), RampAt(2, 0));  // no fraction left
}
