#include <cmath>

#include <gtest/gtest.h>

#include "mesh/ZELFloatMath.h"

namespace {

void ExpectVector(const ZELFloatVector3& v, float x, float y, float z) {
  EXPECT_EQ(v.x, x);
  EXPECT_EQ(v.y, y);
  EXPECT_EQ(v.z, z);
}

}  // namespace

TEST(FloatMath, ScalarsAndLength) {
  EXPECT_EQ(FloatSquare(-3.0f), 9.0f);
  EXPECT_EQ(FloatLength(3.0f, 0.0f, 4.0f), 5.0f);
  EXPECT_EQ(FloatLength(0.0f, -12.0f, 5.0f), 13.0f);
  EXPECT_EQ(FloatLength(0.0f, 0.0f, 0.0f), 0.0f);

  // 4099² + (1² + 37²) = 16803171 lies between two floats; summing from the
  // last component rounds it differently from (x² + y²) + z², and the
  // difference survives the square root.
  volatile float x = 4099.0f, y = 1.0f, z = 37.0f;
  const float xy = x * x + y * y;
  const float otherOrder = std::sqrt(xy + z * z);
  EXPECT_EQ(otherOrder, 0x1.0032aap+12f);
  EXPECT_EQ(FloatLength(x, y, z), 0x1.0032acp+12f);
}

TEST(FloatMath, Normalise) {
  ExpectVector(FloatNormalise(0.0f, 0.0f, 0.0f), 0.0f, 0.0f, 0.0f);
  ExpectVector(FloatNormalise(3.0f, 0.0f, 4.0f), 0.6f, 0.0f, 0.8f);
  ExpectVector(FloatNormalise(0.0f, -2.5f, 0.0f), 0.0f, -1.0f, 0.0f);
  // Tiny but not zero: the squares underflow to a length of 0, so the
  // vector is divided by 0.1 and stays finite.
  const ZELFloatVector3 tiny = FloatNormalise(1e-30f, 0.0f, 0.0f);
  EXPECT_TRUE(std::isfinite(tiny.x));
  EXPECT_EQ(tiny.x, 1e-30f / 0.1f);
}

TEST(FloatMath, VectorOperations) {
  const ZELFloatVector3 a{1.0f, 2.0f, 3.0f}, b{4.0f, -5.0f, 6.5f};
  ExpectVector(FloatDifference(a, b), -3.0f, 7.0f, -3.5f);
  ExpectVector(FloatScale(b, -2.0f), -8.0f, 10.0f, -13.0f);
  EXPECT_EQ(FloatDot(a, b), 13.5f);

  // Divides through the reciprocal: 5 × (1/3) rounds above 5/3.
  const ZELFloatVector3 third = FloatDivide({5.0f, 3.0f, -6.0f}, 3.0f);
  EXPECT_EQ(third.x, 0x1.aaaaacp+0f);
  EXPECT_NE(third.x, 5.0f / 3.0f);
  EXPECT_EQ(third.y, 1.0f);
  EXPECT_EQ(third.z, -2.0f);

  // Summed left to right: (1 + 1e8) loses the 1 before -1e8 is added.
  EXPECT_EQ(FloatDot({1.0f, 1e8f, 1.0f}, {1.0f, 1.0f, -1e8f}), 0.0f);

  ExpectVector(FloatCross({1, 0, 0}, {0, 1, 0}), 0.0f, 0.0f, 1.0f);
  ExpectVector(FloatCross({0, 1, 0}, {1, 0, 0}), 0.0f, 0.0f, -1.0f);
  ExpectVector(FloatCross({2, 3, 4}, {5, 6, 7}), -3.0f, 6.0f, -3.0f);
}
