// The sharpness map on masks drawn in code and on the fixture renderer's
// object masks: inside tests against the pixels, the query tables, sharpness
// at corners, edges of discs found along the scan axes, and finite answers
// everywhere, degenerate masks included.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "silhouette/ZELBoundaryTracer.h"
#include "silhouette/ZELSharpnessMap.h"
#include "tests/support/MatFixture.h"

namespace {

using Point = CVGFixedSizeVector<2>;
using Mask = CVGMemoryArray2D<char>;

// A w x h mask of background (1) with the object (0) where inObject holds.
Mask Draw(int w, int h, const std::function<bool(int, int)>& inObject) {
  Mask m(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) m.Row(y)[x].value = inObject(x, y) ? 0 : 1;
  return m;
}

bool Object(const Mask& m, int x, int y) {
  return x >= 0 && y >= 0 && x < m.Width() && y < m.Height() && m.ConstRow(y)[x].value == 0;
}

struct NamedMask {
  std::string name;
  Mask mask;
};

Mask Disc(int radius) {
  const int size = 2 * radius + 21;
  const double c = size / 2;
  return Draw(size, size, [&](int x, int y) { return std::hypot(x - c, y - c) < radius; });
}

matfixture::Camera FixtureView() { return matfixture::LookAtCamera(240, 180, 260, 30, 35, 0, 3.2); }

Mask Rendered(bool sphere) {
  matfixture::Scene scene;
  scene.width = 240;
  scene.height = 180;
  scene.camera = FixtureView();
  scene.supersampling = 4;
  if (sphere)
    scene.spheres.push_back(matfixture::Sphere{});
  else
    scene.boxes.push_back(matfixture::Box{});
  return matfixture::RenderScene(scene).mask;
}

std::vector<NamedMask> Masks() {
  std::vector<NamedMask> masks;
  masks.push_back({"bar", Draw(40, 60, [](int x, int y) { return x >= 10 && x < 16 && y >= 5 && y < 55; })});
  masks.push_back({"disc", Disc(14)});
  masks.push_back({"L", Draw(50, 50, [](int x, int y) {
                     return (x >= 8 && x < 20 && y >= 8 && y < 42) || (x >= 8 && x < 40 && y >= 30 && y < 42);
                   })});
  masks.push_back({"ring", Draw(60, 60, [](int x, int y) {
                     const double r = std::hypot(x - 30, y - 30);
                     return r < 22 && r >= 10;
                   })});
  masks.push_back({"spike", Draw(60, 70, [](int x, int y) {
                     return (x >= 10 && x < 50 && y >= 40 && y < 60) || (x >= 28 && x < 31 && y >= 8 && y < 40);
                   })});
  masks.push_back({"blobs", Draw(30, 30, [](int x, int y) {
                     return (x == 5 && y == 5) || (x >= 10 && x < 12 && y >= 10 && y < 12) ||
                            (x >= 20 && x < 23 && y == 20);
                   })});
  masks.push_back({"empty", Draw(20, 20, [](int, int) { return false; })});
  masks.push_back({"full", Draw(20, 20, [](int, int) { return true; })});
  masks.push_back({"rendered box", Rendered(false)});
  masks.push_back({"rendered sphere", Rendered(true)});
  return masks;
}

TEST(SharpnessMap, InsideAgreesWithThePixels) {
  for (const NamedMask& named : Masks()) {
    SCOPED_TRACE(named.name);
    const Mask& m = named.mask;
    const ZELSharpnessMap map(m);
    int objectPixels = 0, farPixels = 0;
    for (int y = 1; y + 1 < m.Height(); ++y)
      for (int x = 1; x + 1 < m.Width(); ++x) {
        if (Object(m, x, y)) {
          ++objectPixels;
          EXPECT_TRUE(map.IsInsideSilhouette({double(x), double(y)})) << x << "," << y;
          continue;
        }
        bool near = false;
        for (int dy = -1; dy <= 1 && !near; ++dy)
          for (int dx = -1; dx <= 1 && !near; ++dx) near = Object(m, x + dx, y + dy);
        if (near) continue;
        ++farPixels;
        EXPECT_FALSE(map.IsInsideSilhouette({double(x), double(y)})) << x << "," << y;
      }
    if (named.name.rfind("rendered", 0) == 0) {
      EXPECT_GT(objectPixels, 500);
      EXPECT_GT(farPixels, 10000);
    }
    if (named.name == "empty") {
      EXPECT_EQ(map.LoopCount(), 0);
      EXPECT_EQ(map.Silhouette().RowCount(), 0);
    }
  }
}

TEST(SharpnessMap, DirectionAndScaleTables) {
  struct DirectionCase {
    Point d;
    int j;
  };
  for (const DirectionCase& c : {DirectionCase{{1, 0.3}, 0}, {{0.3, 1}, 1}, {{1, 1}, 2}, {{1, -1}, 3},
                                 {{-1, -1}, 2}, {{-1, 1}, 3}, {{0, 0}, 2}, {{-5, 0}, 0}, {{0, -2}, 1}})
    EXPECT_EQ(ClassifyScanDirection(c.d), c.j) << c.d.x << "," << c.d.y;
  struct ScaleCase {
    double scale;
    int index;
  };
  for (const ScaleCase& c : {ScaleCase{0.5, 0}, {1.9, 0}, {2.0, 1}, {700, 9}, {1e9, 9}, {0.0, 0}, {-3, 0}})
    EXPECT_EQ(ScaleIndex(c.scale), c.index) << c.scale;
  const Point p = ToScanFrame({3, 1}, 3, 2.0);
  EXPECT_DOUBLE_EQ(p.x, 2.0 / std::sqrt(2.0));
  EXPECT_DOUBLE_EQ(p.y, 4.0 / std::sqrt(2.0) / 2.0);

  // A loop of 40 points is kept at scales 0 to 3 only.
  for (int side = 6; side <= 12; ++side) {
    const Mask m = Draw(30, 30, [&](int x, int y) { return x >= 5 && x < 5 + side && y >= 5 && y < 5 + side; });
    hvector<hvector<Point>> loops;
    ZELBoundaryTracer(1, 0, 2.0, 3).TraceToLoops(m, loops);
    ASSERT_EQ(loops.size(), 1u);
    if (loops[0].size() != 40u) continue;
    const ZELSharpnessMap map(m);
    for (int s = 0; s < ZELSharpnessMap::kScales; ++s) {
      EXPECT_EQ(map.LoopsAtScale(s), s <= 3 ? 1 : 0) << s;
      for (int j = 0; j < 4; ++j) EXPECT_EQ(map.Raster(s, j).XMinimum() < 1e6, s <= 3) << s << " " << j;
    }
    return;
  }
  ADD_FAILURE() << "no square gave a 40-point loop";
}

// Vertical bars of object pixels; bars[k] = {first column, end column}.
Mask Bars(std::vector<std::pair<int, int>> bars) {
  return Draw(80, 60, [&](int x, int y) {
    if (y < 10 || y >= 50) return false;
    for (const auto& [x0, x1] : bars)
      if (x >= x0 && x < x1) return true;
    return false;
  });
}

TEST(SharpnessMap, LocateSilhouetteEdgeTable) {
  // Crossings lie on the background pixels beside the object: a bar of
  // columns a .. b - 1 opens at a - 1 and closes at b.
  const ZELSharpnessMap map(Bars({{2, 20}, {25, 33}}));  // spans 1..20 and 24..33
  const double row = 30;
  struct Case {
    const char* name;
    double x;
    Point direction;
    double reach;
    bool found;
    double distance;
  };
  const Case cases[] = {
      {"inside, forwards: the end ahead", 8, {1, 0}, 20, true, 12},
      {"inside, backwards: the start behind", 8, {-1, 0}, 20, true, 7},
      {"gap, 3 behind and 10 ahead: behind", 23, {1, 0}, 20, true, -3},
      {"gap, backwards: the opening 1 behind, not the one 22 ahead", 23, {-1, 0}, 20, true, -1},
      {"edge 12 away, reach 5", 8, {1, 0}, 5, false, 5},
      {"edge 7 away backwards, reach 5", 8, {-1, 0}, 5, false, 5},
      {"beyond everything, forwards: the last end behind", 40, {1, 0}, 20, true, -7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool found = !c.found;
    Point target{-1, -1};
    double distance = -99, sharpness = -99;
    const Point tangent =
        map.LocateSilhouetteEdge({c.x, row}, c.direction, c.reach, 1.0, found, target, distance, sharpness);
    EXPECT_EQ(found, c.found);
    EXPECT_DOUBLE_EQ(distance, c.distance);
    EXPECT_DOUBLE_EQ(target.x, c.x + distance * c.direction.x);
    EXPECT_DOUBLE_EQ(target.y, row);
    if (c.found) {
      // A straight vertical side.
      EXPECT_NEAR(std::abs(tangent.y), 1.0, 1e-12);
      EXPECT_NEAR(sharpness, 0.0, 1e-12);
    } else {
      EXPECT_EQ(tangent.x, 0.0);
      EXPECT_EQ(tangent.y, 0.0);
      EXPECT_EQ(sharpness, 0.0);
    }
  }
  // 5 behind against 6 ahead: neither is clearly nearer.
  const ZELSharpnessMap close(Bars({{2, 20}, {27, 30}}));  // spans 1..20 and 26..30
  bool found = true;
  Point target;
  double distance;
  close.LocateSilhouetteEdge({25, row}, {1, 0}, 20, 1.0, found, target, distance);
  EXPECT_FALSE(found);
  EXPECT_EQ(distance, -20);
  // Without a crossing: -reach forwards, +reach backwards.
  for (const Point& d : {Point{1, 0}, Point{-1, 0}}) {
    map.LocateSilhouetteEdge({10, 2}, d, 6, 1.0, found, target, distance);
    EXPECT_FALSE(found);
    EXPECT_EQ(distance, d.x > 0 ? -6 : 6);
  }
}

TEST(SharpnessMap, MeasureSilhouetteSpanTable) {
  double width, gap;
  // A bar 6 pixels wide: 7 between the background pixels beside it.
  const ZELSharpnessMap bar(Bars({{10, 16}}));
  EXPECT_TRUE(bar.MeasureSilhouetteSpan({12.5, 30}, {1, 0}, 1.0, width, gap));
  EXPECT_DOUBLE_EQ(width, 7.0);
  EXPECT_EQ(gap, 0.0);
  // From the gap beside it: the nearer span, and the gap's width.
  const ZELSharpnessMap two(Bars({{10, 16}, {20, 26}}));  // spans 9..16 and 19..26
  EXPECT_TRUE(two.MeasureSilhouetteSpan({17.2, 30}, {1, 0}, 1.0, width, gap));
  EXPECT_DOUBLE_EQ(width, 7.0);
  EXPECT_DOUBLE_EQ(gap, 3.0);
  // An end farther than 10 * scale: false, width 0.
  const ZELSharpnessMap wide(Bars({{10, 40}}));
  EXPECT_FALSE(wide.MeasureSilhouetteSpan({25, 30}, {1, 0}, 1.0, width, gap));
  EXPECT_EQ(width, 0.0);
  EXPECT_TRUE(wide.MeasureSilhouetteSpan({25, 30}, {1, 0}, 2.0, width, gap));
  EXPECT_DOUBLE_EQ(width, 31.0);
  // Near a spike's tip both sides are close along the outline; lower down
  // they are not.
  const ZELSharpnessMap spike(Draw(60, 70, [](int x, int y) {
    return (x >= 10 && x < 50 && y >= 40 && y < 60) || (x >= 28 && x < 31 && y >= 8 && y < 40);
  }));
  EXPECT_FALSE(spike.MeasureSilhouetteSpan({29, 8}, {1, 0}, 1.0, width, gap));
  EXPECT_GT(width, 0.0);
  EXPECT_TRUE(spike.MeasureSilhouetteSpan({29, 25}, {1, 0}, 1.0, width, gap));
  EXPECT_DOUBLE_EQ(width, 4.0);
  // Outside every span's row.
  EXPECT_FALSE(bar.MeasureSilhouetteSpan({12, 2}, {1, 0}, 1.0, width, gap));
}

TEST(SharpnessMap, SharpnessOfLoops) {
  // A square loop through integer points, clockwise on the screen (around
  // object): convex corners +0.5, straight runs 0; run backwards (around a
  // hole) the corners are -0.5.
  ZELLoop2D square, backwards;
  for (int k = 0; k < 10; ++k) square.push_back({double(k), 0});
  for (int k = 0; k < 10; ++k) square.push_back({10, double(k)});
  for (int k = 0; k < 10; ++k) square.push_back({double(10 - k), 10});
  for (int k = 0; k < 10; ++k) square.push_back({0, double(10 - k)});
  for (std::size_t k = square.size(); k-- > 0;) backwards.push_back(square[k]);
  const std::vector<CurvNodeData> data = ComputeLoopCurvature(square, 2);
  const std::vector<CurvNodeData> reversed = ComputeLoopCurvature(backwards, 2);
  for (int i = 0; i < 40; ++i) {
    const int offset = i % 10;
    const double expected = offset == 0 ? 0.5 : offset >= 4 && offset <= 6 ? 0.0 : std::nan("");
    if (std::isnan(expected)) continue;
    EXPECT_NEAR(data[static_cast<std::size_t>(i)].sharpness, expected, 1e-12) << i;
    EXPECT_NEAR(reversed[static_cast<std::size_t>(39 - i)].sharpness, -expected, 1e-12) << i;
    EXPECT_FLOAT_EQ(data[static_cast<std::size_t>(i)].position, float(i));
    EXPECT_FLOAT_EQ(data[static_cast<std::size_t>(i)].loopLength, 40.0f);
  }
  EXPECT_NEAR(data[5].tangent.x, 1.0, 1e-12);  // along the top, to +x
  EXPECT_NEAR(data[15].tangent.y, 1.0, 1e-12);

  // Too short for the window: a / m, here 2 (8 to 11 points) and, for 4 to
  // 7 points, 2 as well instead of a division by zero.
  for (int n : {4, 6, 8, 11}) {
    ZELLoop2D loop;
    for (int k = 0; k < n; ++k)
      loop.push_back({std::cos(2 * std::numbers::pi * k / n), std::sin(2 * std::numbers::pi * k / n)});
    for (const CurvNodeData& d : ComputeLoopCurvature(loop, 2)) {
      EXPECT_EQ(std::abs(d.sharpness), 2.0) << n;
      EXPECT_TRUE(std::isfinite(d.tangent.x) && std::isfinite(d.tangent.y)) << n;
    }
  }
  // A loop doubling back on itself: the tangent across the fold is zero.
  ZELLoop2D folded;
  for (int k = 0; k < 6; ++k) folded.push_back({double(k), 0});
  for (int k = 4; k > 0; --k) folded.push_back({double(k), 0});
  const std::vector<CurvNodeData> fold = ComputeLoopCurvature(folded, 1);
  EXPECT_EQ(fold[5].tangent.x, 0.0);
  EXPECT_EQ(fold[5].tangent.y, 0.0);
}

TEST(SharpnessMap, MapSharpnessAtCornersOfAnL) {
  // Queries on an L: straight sides 0, its convex corners positive and its
  // concave corner negative (the traced outline cuts each corner with a
  // diagonal step, so a corner is two turns of 45 degrees at this scale).
  const ZELSharpnessMap map(Draw(60, 60, [](int x, int y) {
    return (x >= 10 && x < 22 && y >= 10 && y < 50) || (x >= 10 && x < 50 && y >= 38 && y < 50);
  }));
  struct Case {
    Point point, direction;
    double sign;
  };
  // Queries from inside towards the corners; the background corner pixels are at
  // (9, 9), (22, 37) (concave) and (50, 50).
  const Case cases[] = {{{15, 15}, {-1, -1}, 1}, {{15, 44}, {1, -1}, -1}, {{45, 45}, {1, 1}, 1},
                        {{16, 25}, {1, 0}, 0}};
  for (const Case& c : cases) {
    bool found;
    Point target;
    double distance, sharpness;
    map.LocateSilhouetteEdge(c.point, c.direction, 30, 1.0, found, target, distance, sharpness);
    ASSERT_TRUE(found) << c.point.x;
    if (c.sign == 0)
      EXPECT_NEAR(sharpness, 0.0, 1e-12);
    else
      EXPECT_GT(c.sign * sharpness, 0.2) << c.point.x << ": " << sharpness;
  }
}

TEST(SharpnessMap, DiscEdgesAlongTheScanAxes) {
  for (int radius : {20, 50, 120, 200}) {
    SCOPED_TRACE(radius);
    const Mask m = Disc(radius);
    const double c = m.Width() / 2;
    const ZELSharpnessMap map(m);
    for (int k = 0; k < 8; ++k) {
      const Point d{std::cos(k * std::numbers::pi / 4), std::sin(k * std::numbers::pi / 4)};
      bool found;
      Point target;
      double distance;
      const Point tangent = map.LocateSilhouetteEdge({c, c}, d, 2.0 * radius, 1.0, found, target, distance);
      ASSERT_TRUE(found) << k;
      EXPECT_NEAR(distance, radius, 1.0) << k;
      EXPECT_LT(std::abs(tangent.x * d.x + tangent.y * d.y), std::sin(10 * std::numbers::pi / 180)) << k;
    }
  }
}

// Every query over every direction class and scale answers finite values;
// points and directions that are not finite get the defaults.
TEST(SharpnessMap, QueriesStayFinite) {
  std::vector<NamedMask> masks = Masks();
  masks.push_back({"0 x 0", Mask(0, 0)});
  masks.push_back({"1 x 1", Draw(1, 1, [](int, int) { return true; })});
  masks.push_back({"touching every border", Draw(16, 12, [](int x, int y) { return x < 16 && (y == 0 || y == 11 || x == 0 || x == 15 || x == y); })});
  Mask odd(17, 13);
  for (int y = 0; y < 13; ++y)
    for (int x = 0; x < 17; ++x) odd.Row(y)[x].value = static_cast<char>((x * 7 + y * 3) % 5 == 0 ? 0 : (x + y) % 3 == 0 ? 255 : (x % 4 == 0 ? 7 : 1));
  masks.push_back({"other values", odd});
  const Point directions[] = {{1, 0}, {0, 1}, {1, 1}, {1, -1}, {-1, 0.2}, {-0.3, -1}, {0, 0}, {-2, 2}};
  const double scales[] = {0.25, 1, 1.5, 3, 7, 40, 700, 5000};
  for (const NamedMask& named : masks) {
    SCOPED_TRACE(named.name);
    const ZELSharpnessMap map(named.mask);
    const int w = std::max(named.mask.Width(), 2), h = std::max(named.mask.Height(), 2);
    const int step = std::max(1, std::max(w, h) / 12);
    for (int y = -2; y <= h + 2; y += step)
      for (int x = -2; x <= w + 2; x += step)
        for (const Point& d : directions)
          for (double scale : scales) {
            const Point p{x + 0.3, y + 0.6};
            bool found;
            Point target;
            double distance, sharpness, width, gap;
            const Point t = map.LocateSilhouetteEdge(p, d, 8.0, scale, found, target, distance, sharpness);
            ASSERT_TRUE(std::isfinite(t.x) && std::isfinite(t.y) && std::isfinite(target.x) &&
                        std::isfinite(target.y) && std::isfinite(distance) && std::isfinite(sharpness))
                << x << "," << y << " scale " << scale;
            map.MeasureSilhouetteSpan(p, d, scale, width, gap);
            ASSERT_TRUE(std::isfinite(width) && std::isfinite(gap));
            map.IsInsideSilhouette(p);
          }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    bool found = true;
    Point target;
    double distance, width, gap;
    const Point t = map.LocateSilhouetteEdge({nan, 3}, {1, 0}, 5, 1, found, target, distance);
    EXPECT_FALSE(found);
    EXPECT_EQ(t.x, 0.0);
    EXPECT_EQ(distance, -5.0);
    map.LocateSilhouetteEdge({3, 3}, {1, std::numeric_limits<double>::infinity()}, 5, 1, found, target, distance);
    EXPECT_FALSE(found);
    EXPECT_FALSE(map.IsInsideSilhouette({3, nan}));
    EXPECT_FALSE(map.IsInsideSilhouette({3, 1e300}));
    EXPECT_FALSE(map.MeasureSilhouetteSpan({nan, nan}, {1, 0}, 1, width, gap));
    EXPECT_EQ(width, 0.0);
  }
}

}  // namespace
