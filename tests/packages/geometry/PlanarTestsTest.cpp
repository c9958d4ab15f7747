// Segment crossing and orientation: the documented cases, non-finite input,
// and random integer segments against exact integer arithmetic.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "geometry/CVGPlanarTests.h"

namespace {

using V = CVGVector2;

// s is the expected parameter along p0-p1 and t along q0-q1, 0 at the first end and 1 at the
// second. Rows that do not cross expect -1 for both.
struct CrossCase {
  const char* name;
  V p0, p1, q0, q1;
  bool cross;
  double s, t;
};

TEST(PlanarTests, SegmentCases) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const CrossCase cases[] = {
      {"diagonals cross", {0, 0}, {2, 2}, {0, 2}, {2, 0}, true, 0.5, 0.5},
      {"meet at an end point", {0, 0}, {2, 0}, {2, 0}, {2, 2}, false, -1, -1},
      {"end point inside the other", {0, 0}, {2, 0}, {1, 0}, {1, 2}, false, -1, -1},
      {"parallel", {0, 0}, {2, 0}, {0, 1}, {2, 1}, false, -1, -1},
      {"collinear overlapping", {0, 0}, {4, 0}, {1, 0}, {3, 0}, false, -1, -1},
      {"apart", {0, 0}, {1, 1}, {3, 0}, {2, 1}, false, -1, -1},
      {"uneven crossing", {0, 0}, {4, 0}, {1, -1}, {1, 3}, true, 0.25, 0.25},
      {"crossing, reversed sense", {0, 0}, {4, 0}, {1, 3}, {1, -1}, true, 0.25, 0.75},
      {"infinite end", {0, 0}, {inf, 0}, {1, -1}, {1, 1}, false, -1, -1},
      {"not a number", {0, 0}, {2, 2}, {nan, 2}, {2, 0}, false, -1, -1},
  };
  for (const CrossCase& c : cases) {
    EXPECT_EQ(SegmentsCross(c.p0, c.p1, c.q0, c.q1), c.cross) << c.name;
    // No row expects 7, so a pair that does not cross passes only if the function itself writes -1
    // to both outputs.
    double s = 7, t = 7;
    EXPECT_EQ(SegmentIntersection(c.p0, c.p1, c.q0, c.q1, &s, &t), c.cross) << c.name;
    EXPECT_DOUBLE_EQ(s, c.s) << c.name;
    EXPECT_DOUBLE_EQ(t, c.t) << c.name;
  }
}

TEST(PlanarTests, OrientationCases) {
  EXPECT_EQ(ZELTriangleOrientation(V(0, 0), V(1, 0), V(0, 1)), -1);
  EXPECT_EQ(ZELTriangleOrientation(V(0, 0), V(0, 1), V(1, 0)), 1);
  EXPECT_EQ(ZELTriangleOrientation(V(0, 0), V(1, 1), V(3, 3)), 0);
  EXPECT_EQ(ZELTriangleOrientation(V(0, 0), V(1, 2), V(3, 6)), 0);
}

// Positive when b lies counter-clockwise of a. Coordinates here reach 1000, so differences reach
// 2000 and results at most 8,000,000: no overflow, and exact as doubles.
std::int64_t Cross64(std::int64_t ax, std::int64_t ay, std::int64_t bx, std::int64_t by) {
  return ax * by - ay * bx;
}

// Integer segments: the crossing decided with exact integer arithmetic, and
// the parameters as the correctly rounded quotients of exact integers.
TEST(PlanarTests, RandomIntegerSegmentsAgreeWithExactArithmetic) {
  std::mt19937_64 random(1107);
  int crossings = 0;
  for (int trial = 0; trial < 200000; ++trial) {
    // A small range makes touching, collinear and parallel segments common.
    const int range = trial % 2 == 0 ? 4 : 1000;
    std::uniform_int_distribution<int> u(-range, range);
    std::int64_t c[8];
    for (std::int64_t& v : c) v = u(random);
    // k is the index of an x in c, with its y right after it, so the points start at 0, 2, 4 and
    // 6.
    auto point = [&](int k) {
      return V(static_cast<double>(c[k]), static_cast<double>(c[k + 1]));
    };
    const V p0 = point(0), p1 = point(2), q0 = point(4), q1 = point(6);
    const std::int64_t ux = c[2] - c[0], uy = c[3] - c[1], vx = c[6] - c[4], vy = c[7] - c[5];
    const std::int64_t wx = c[0] - c[4], wy = c[1] - c[5];
    // From p0 + s u = q0 + t v with w = p0 - q0, the cross product with v gives s = m/h and with u
    // gives t = l/h. For (0,0)-(2,2) and (0,2)-(2,0), h = 8 and l = m = 4, so both are 0.5.
    std::int64_t h = Cross64(vx, vy, ux, uy), l = Cross64(wx, wy, ux, uy),
                 m = Cross64(wx, wy, vx, vy);
    // Flipping all three signs keeps the quotients and makes h positive, so the range tests below
    // need no division.
    if (h < 0) {
      h = -h;
      l = -l;
      m = -m;
    }
    // Strictly inside both: 0 < s = m/h < 1 and 0 < t = l/h < 1.
    const bool exact = h != 0 && l > 0 && l < h && m > 0 && m < h;
    double s, t;
    ASSERT_EQ(SegmentIntersection(p0, p1, q0, q1, &s, &t), exact) << trial;
    ASSERT_EQ(SegmentsCross(p0, p1, q0, q1), exact) << trial;
    if (exact) {
      ++crossings;
      EXPECT_EQ(s, static_cast<double>(m) / static_cast<double>(h));
      EXPECT_EQ(t, static_cast<double>(l) / static_cast<double>(h));
    }
    // The orientation of a triangle with non-zero exact area.
    const std::int64_t area2 = Cross64(c[2] - c[0], c[3] - c[1], c[4] - c[0], c[5] - c[1]);
    if (area2 != 0) {
      ASSERT_EQ(ZELTriangleOrientation(p0, p1, q0), area2 > 0 ? -1 : 1) << trial;
    }
  }
  // Fails if the parameter checks above were reached too rarely to mean much.
  EXPECT_GT(crossings, 10000);
}

}  // namespace
