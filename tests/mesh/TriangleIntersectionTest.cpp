#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "mesh/ZELTriangleIntersection.h"
#include "tests/support/IntegerTriangles.h"

namespace {

using exact::Point;
using exact::Triangle;

struct Result {
  int hit = 0;
  int coplanar = 0;
  std::array<double, 3> source{}, target{};
  bool touched = false;  // source or target written
};

Result Intersect(const Triangle& a, const Triangle& b) {
  double c[6][3];
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 3; ++i) {
      c[k][i] = static_cast<double>(a[k][i]);
      c[3 + k][i] = static_cast<double>(b[k][i]);
    }
  Result r;
  const double unset = -12345.0;
  double s[3] = {unset, unset, unset}, t[3] = {unset, unset, unset};
  r.hit = TriangleTriangleIntersection(c[0], c[1], c[2], c[3], c[4], c[5], &r.coplanar, s, t);
  for (int i = 0; i < 3; ++i) {
    r.source[i] = s[i];
    r.target[i] = t[i];
    r.touched = r.touched || s[i] != unset || t[i] != unset;
  }
  return r;
}

std::string Describe(const Triangle& a, const Triangle& b) {
  std::string text;
  for (const Triangle* t : {&a, &b}) {
    text += "(";
    for (const Point& p : *t)
      text += "[" + std::to_string(p[0]) + " " + std::to_string(p[1]) + " " +
              std::to_string(p[2]) + "]";
    text += ")";
  }
  return text;
}

// Distance-like check that a point lies on a closed triangle: on its plane
// and inside its three edges, each within tol (relative to the edge scale).
bool OnTriangle(const std::array<double, 3>& x, const Triangle& t, double tol) {
  double p[3][3];
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 3; ++i) p[k][i] = static_cast<double>(t[k][i]);
  auto sub = [](const double* a, const double* b, double* out) {
    for (int i = 0; i < 3; ++i) out[i] = a[i] - b[i];
  };
  auto cross = [](const double* a, const double* b, double* out) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
  };
  auto dot = [](const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
  double e1[3], e2[3], n[3], d[3];
  sub(p[1], p[0], e1);
  sub(p[2], p[0], e2);
  cross(e1, e2, n);
  const double nn = std::sqrt(dot(n, n));
  sub(x.data(), p[0], d);
  if (std::fabs(dot(d, n)) / nn > tol) return false;
  for (int k = 0; k < 3; ++k) {
    double e[3], w[3], c[3];
    sub(p[(k + 1) % 3], p[k], e);
    sub(x.data(), p[k], w);
    cross(e, w, c);
    // Signed distance of x from edge k, positive inside.
    if (dot(c, n) / nn / std::sqrt(dot(e, e)) < -tol) return false;
  }
  return true;
}

Triangle Rotated(const Triangle& t, int r) { return {t[r % 3], t[(r + 1) % 3], t[(r + 2) % 3]}; }
Triangle Reflected(const Triangle& t) { return {t[0], t[2], t[1]}; }

// Random pairs of kinds that reach every branch: small grids (touching and
// coplanar pairs are common), shared corners and edges, both triangles in one
// plane, and a wide grid at the edge of the exact range.
std::pair<Triangle, Triangle> RandomPair(std::mt19937_64& random, int kind) {
  auto coord = [&](int lo, int hi) {
    return std::uniform_int_distribution<std::int64_t>(lo, hi)(random);
  };
  auto point = [&](int lo, int hi) { return Point{coord(lo, hi), coord(lo, hi), coord(lo, hi)}; };
  Triangle a, b;
  switch (kind) {
    case 0:  // tiny grid
      for (Point& p : a) p = point(0, 2);
      for (Point& p : b) p = point(0, 2);
      break;
    case 1:  // small grid
      for (Point& p : a) p = point(-3, 3);
      for (Point& p : b) p = point(-3, 3);
      break;
    case 2:  // one shared corner
    case 3:  // a shared edge
      for (Point& p : a) p = point(-4, 4);
      for (Point& p : b) p = point(-4, 4);
      b[coord(0, 2)] = a[coord(0, 2)];
      if (kind == 3) {
        const int k = static_cast<int>(coord(0, 2));
        b[k] = a[0];
        b[(k + 1) % 3] = a[1];
      }
      break;
    case 4: {  // both in one tilted plane z = x - 2y + c
      const std::int64_t c = coord(-2, 2);
      for (Triangle* t : {&a, &b})
        for (Point& p : *t) {
          p[0] = coord(-4, 4);
          p[1] = coord(-4, 4);
          p[2] = p[0] - 2 * p[1] + c;
        }
      break;
    }
    default:  // the whole test range
      for (Point& p : a) p = point(-1024, 1024);
      for (Point& p : b) {
        p = point(-64, 64);
        for (int i = 0; i < 3; ++i) p[i] += a[0][i];
        for (int i = 0; i < 3; ++i) p[i] = std::clamp<std::int64_t>(p[i], -1024, 1024);
      }
      break;
  }
  return {a, b};
}

}  // namespace

TEST(TriangleIntersection, AgreesWithIntegerReferenceAndIsInvariant) {
  std::mt19937_64 random(47);
  int counts[2][2] = {{0, 0}, {0, 0}};  // [coplanar][hit]
  int failures = 0;
  for (int n = 0; n < 100000 && failures < 10; ++n) {
    const auto [a, b] = RandomPair(random, n % 6);
    if (exact::Degenerate(a) || exact::Degenerate(b)) continue;
    const bool meet = exact::TrianglesMeet(a, b);
    const bool coplanar = exact::Coplanar(a, b);
    const Result r = Intersect(a, b);
    ++counts[coplanar][meet];
    if (r.hit != (meet ? 1 : 0) || r.coplanar != (coplanar ? 1 : 0)) {
      ADD_FAILURE() << Describe(a, b) << " gives " << r.hit << " coplanar " << r.coplanar
                    << ", expected " << meet << " coplanar " << coplanar;
      ++failures;
      continue;
    }
    // Written exactly when the triangles cross; both ends on both triangles.
    EXPECT_EQ(r.touched, meet && !coplanar) << Describe(a, b);
    if (meet && !coplanar) {
      for (const auto* end : {&r.source, &r.target})
        if (!OnTriangle(*end, a, 1e-9) || !OnTriangle(*end, b, 1e-9)) {
          ADD_FAILURE() << Describe(a, b) << " segment end off a triangle: " << (*end)[0] << " "
                        << (*end)[1] << " " << (*end)[2];
          ++failures;
        }
    }
    // The same answer for any corner order of either triangle, in either
    // argument order: eight of the 72 orders, drawn per pair.
    for (int draw = 0; draw < 8; ++draw) {
      const int variant = std::uniform_int_distribution<int>(1, 71)(random);
      Triangle va = Rotated(a, variant % 3), vb = Rotated(b, (variant / 3) % 3);
      if ((variant / 9) % 2) va = Reflected(va);
      if ((variant / 18) % 2) vb = Reflected(vb);
      const Result v = variant >= 36 ? Intersect(vb, va) : Intersect(va, vb);
      if (v.hit != r.hit || v.coplanar != r.coplanar) {
        ADD_FAILURE() << Describe(a, b) << " variant " << variant << " gives " << v.hit
                      << " coplanar " << v.coplanar;
        ++failures;
        break;
      }
    }
  }
  // Every class of pair was met often enough for the comparison to matter.
  for (int c = 0; c < 2; ++c)
    for (int h = 0; h < 2; ++h) EXPECT_GT(counts[c][h], 1000) << "coplanar " << c << " hit " << h;
}

TEST(TriangleIntersection, Examples) {
  // Two triangles crossing like the links of a chain: the segment runs along
  // the line x = 0, z = 0 from y = 0 (on an edge of the second) to y = 1 (on
  // an edge of the first).
  {
    const Triangle a = {Point{-2, -1, 0}, Point{2, -1, 0}, Point{0, 1, 0}};
    const Triangle b = {Point{0, 0, -1}, Point{0, 0, 1}, Point{0, 4, 0}};
    const Result r = Intersect(a, b);
    EXPECT_EQ(r.hit, 1);
    EXPECT_EQ(r.coplanar, 0);
    std::array<double, 3> lo = r.source, hi = r.target;
    if (lo[1] > hi[1]) std::swap(lo, hi);
    EXPECT_EQ(lo, (std::array<double, 3>{0, 0, 0}));
    EXPECT_EQ(hi, (std::array<double, 3>{0, 1, 0}));
  }
  // Above the other's plane; then the same with the roles exchanged (caught
  // by the second plane test).
  {
    const Triangle low = {Point{0, 0, 0}, Point{4, 0, 0}, Point{0, 4, 0}};
    const Triangle high = {Point{0, 0, 1}, Point{1, 0, 3}, Point{0, 1, 2}};
    for (const Result& r : {Intersect(high, low), Intersect(low, high)}) {
      EXPECT_EQ(r.hit, 0);
      EXPECT_EQ(r.coplanar, 0);
      EXPECT_FALSE(r.touched);
    }
  }
  // Coplanar, overlapping and apart: flag set, segment untouched.
  {
    const Triangle a = {Point{0, 0, 5}, Point{4, 0, 5}, Point{0, 4, 5}};
    const Triangle overlapping = {Point{1, 1, 5}, Point{6, 1, 5}, Point{1, 6, 5}};
    const Triangle apart = {Point{3, 3, 5}, Point{8, 3, 5}, Point{3, 8, 5}};
    const Result over = Intersect(a, overlapping), off = Intersect(a, apart);
    EXPECT_EQ(over.hit, 1);
    EXPECT_EQ(over.coplanar, 1);
    EXPECT_FALSE(over.touched);
    EXPECT_EQ(off.hit, 0);
    EXPECT_EQ(off.coplanar, 1);
    EXPECT_FALSE(off.touched);
  }
  // The flag is only ever set, never cleared.
  {
    const Triangle a = {Point{0, 0, 0}, Point{1, 0, 0}, Point{0, 1, 0}};
    const Triangle b = {Point{5, 5, 5}, Point{6, 5, 5}, Point{5, 6, 6}};
    double c[6][3];
    for (int k = 0; k < 3; ++k)
      for (int i = 0; i < 3; ++i) {
        c[k][i] = static_cast<double>(a[k][i]);
        c[3 + k][i] = static_cast<double>(b[k][i]);
      }
    int flag = 1;
    double s[3], t[3];
    EXPECT_EQ(TriangleTriangleIntersection(c[0], c[1], c[2], c[3], c[4], c[5], &flag, s, t), 0);
    EXPECT_EQ(flag, 1);
  }
}

// Zero-area triangles follow the sign tables as they stand: a degenerate
// second triangle has no plane, so every pair with it counts as coplanar and
// is decided by the 2-D overlap of the projections onto the first triangle's
// plane; a degenerate first triangle leaves all distances to its plane zero
// and runs the interval step.
TEST(TriangleIntersection, DegenerateTriangles) {
  const Triangle base = {Point{0, 0, 0}, Point{4, 0, 0}, Point{0, 4, 0}};
  struct Case {
    const char* name;
    Triangle first, second;
    int hit, coplanar;
  };
  const Case cases[] = {
      // Second triangle a segment piercing the first: projected overlap.
      {"segment through the face", base, {Point{1, 1, -1}, Point{1, 1, 1}, Point{1, 1, 0}}, 1, 1},
      // Its projection overlaps the first triangle although it meets the
      // plane outside: still reported as a coplanar overlap.
      {"segment whose shadow overlaps", base,
       {Point{1, 1, -1}, Point{5, 5, 1}, Point{3, 3, 0}}, 1, 1},
      {"segment wholly above", base, {Point{1, 1, 1}, Point{2, 1, 2}, Point{3, 1, 3}}, 0, 0},
      {"point on the face", base, {Point{1, 1, 0}, Point{1, 1, 0}, Point{1, 1, 0}}, 1, 1},
      // A single point makes every 2-D orientation against it zero, which
      // the overlap test accepts: it meets anything in its plane.
      {"point beside the face", base, {Point{5, 5, 0}, Point{5, 5, 0}, Point{5, 5, 0}}, 1, 1},
      // First triangle degenerate: the interval step on the second one's
      // plane decides, the flag stays clear.
      {"first a segment through the face",
       {Point{1, 1, -1}, Point{1, 1, 1}, Point{1, 1, 0}}, base, 1, 0},
      {"first a segment beside the face",
       {Point{5, 5, -1}, Point{5, 5, 1}, Point{5, 5, 0}}, base, 0, 0},
      {"first a segment in the plane", {Point{1, 1, 0}, Point{2, 1, 0}, Point{3, 1, 0}}, base, 1, 1},
  };
  for (const Case& c : cases) {
    const Result r = Intersect(c.first, c.second);
    EXPECT_EQ(r.hit, c.hit) << c.name;
    EXPECT_EQ(r.coplanar, c.coplanar) << c.name;
  }
}

TEST(TriangleIntersection, Overlap2DTakesEitherOrientation) {
  // A tiny brute force: on a 3x3 grid of 2-D points, every pair of
  // non-degenerate triangles against the integer reference lifted to z = 0.
  std::vector<Triangle> all;
  for (int a = 0; a < 9; ++a)
    for (int b = 0; b < 9; ++b)
      for (int c = 0; c < 9; ++c) {
        const Triangle t = {Point{a % 3, a / 3, 0}, Point{b % 3, b / 3, 0}, Point{c % 3, c / 3, 0}};
        if (!exact::Degenerate(t)) all.push_back(t);
      }
  int wrong = 0;
  for (const Triangle& s : all)
    for (const Triangle& t : all) {
      double p[6][2];
      for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 2; ++i) {
          p[k][i] = static_cast<double>(s[k][i]);
          p[3 + k][i] = static_cast<double>(t[k][i]);
        }
      const int got = TriangleOverlap2D(p[0], p[1], p[2], p[3], p[4], p[5]);
      if (got != (exact::TrianglesMeet(s, t) ? 1 : 0) && ++wrong < 5)
        ADD_FAILURE() << Describe(s, t) << " gives " << got;
    }
  EXPECT_EQ(wrong, 0);
}
