// Raster polygons with edge scan conversion and node data: the row rule,
// span resolution of loops against winding numbers computed by angle sums,
// copy on write, rejected rows, and curvature interpolation along edges.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "core/CVGException.h"
#include "silhouette/ZELRasterPolygon.h"

namespace {

using Point = CVGFixedSizeVector<2>;
using Loop = std::vector<Point>;
using CurvRaster = ZELRasterPolygon<CurvNodeData, CurvNodeInterpolate>;

// The modulo adds the edge from the last point back to the first. Without it a loop would stay
// open and its rows could hold unpaired crossings.
void AddLoop(ZELSimpleRasterPolygon& raster, const Loop& loop) {
  for (std::size_t k = 0; k < loop.size(); ++k) raster.AddEdge(loop[k], loop[(k + 1) % loop.size()]);
}

// Copies one row into (kind, x) pairs in stored order, so that a test can compare a whole row at
// once. Before resolving, that is the order in which the edges were added.
std::vector<std::pair<int, double>> RowNodes(const ZELSimpleRasterPolygon& p, int r) {
  std::vector<std::pair<int, double>> nodes;
  // A row outside the raster gives an empty list, so callers may ask for rows that no edge
  // reached.
  if (r >= p.FirstRow() && r <= p.LastRow())
    for (const auto& n : p.GetRow(r)) nodes.emplace_back(n.kind, n.x);
  return nodes;
}

// Pins down the half-open rule: an edge leaves a node on row r when its smaller v < r <= its
// larger v. With polarity false, kind 1 marks an edge running to larger v and kind 0 one running
// to smaller v.
TEST(RasterPolygonEdges, RowRuleTable) {
  using Nodes = std::vector<std::pair<int, double>>;
  struct Case {
    const char* name;
    Loop path;  // edges between consecutive points (not closed)
    int row;
    Nodes raw;  // the row's nodes before resolving
  };
  // At a maximum both edges include the shared vertex and leave opposite kinds that cancel in the
  // winding; at a minimum neither includes it; on a pass-through exactly one does. That keeps the
  // rows of closed loops balanced.
  const Case cases[] = {
      {"equal v, on the row line", {{0, 3}, {5, 3}}, 3, {}},
      {"no line in range", {{0, 2.1}, {4, 2.9}}, 2, {}},
      {"vertex on a line at a maximum", {{-1, 2}, {0, 3}, {1, 2}}, 3, {{1, 0.0}, {0, 0.0}}},
      {"vertex on a line at a minimum", {{-1, 5}, {0, 3}, {1, 5}}, 3, {}},
      {"vertex on a line, passing through", {{-1, 2}, {0, 3}, {1, 5}}, 3, {{1, 0.0}}},
      {"(0,0) to (0,2), row 0: the upper end's line", {{0, 0}, {0, 2}}, 0, {}},
      {"(0,0) to (0,2), row 1", {{0, 0}, {0, 2}}, 1, {{1, 0.0}}},
      {"(0,0) to (0,2), row 2: the lower end's line", {{0, 0}, {0, 2}}, 2, {{1, 0.0}}},
      {"(0,2) to (0,0), row 1", {{0, 2}, {0, 0}}, 1, {{0, 0.0}}},
      {"interpolated x", {{0, 0}, {4, 2}}, 1, {{1, 2.0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZELSimpleRasterPolygon raster(0, false);
    // The path stays open here and ResolveSpans is not called, because resolving would drop a lone
    // kind 1 node, which meets a winding of 0.
    for (std::size_t k = 0; k + 1 < c.path.size(); ++k) raster.AddEdge(c.path[k], c.path[k + 1]);
    EXPECT_EQ(RowNodes(raster, c.row), c.raw);
    // With polarity set the kinds swap.
    ZELSimpleRasterPolygon swapped(0, true);
    for (std::size_t k = 0; k + 1 < c.path.size(); ++k) swapped.AddEdge(c.path[k], c.path[k + 1]);
    Nodes flipped = c.raw;
    // Polarity changes the kind alone; x and the order of the nodes must stay as they were.
    for (auto& n : flipped) n.first = 1 - n.first;
    EXPECT_EQ(RowNodes(swapped, c.row), flipped);
  }
}

// Resolving walks a row by x, counting +1 for kind 0 and -1 for kind 1, and keeps the nodes where
// the count steps from 0 to 1 or back. The sense of a loop therefore decides whether it encloses
// anything.
TEST(RasterPolygonEdges, LoopsResolveToTheirRegions) {
  const Loop square{{0, 3}, {0, 0}, {4, 0}, {4, 3}};  // low-u side runs to smaller v
  const Loop backwards{{4, 3}, {4, 0}, {0, 0}, {0, 3}};
  ZELSimpleRasterPolygon a(0, false), b(0, false);
  AddLoop(a, square);
  AddLoop(b, backwards);
  a.ResolveSpans();
  b.ResolveSpans();
  for (int r = 1; r <= 3; ++r) {
    EXPECT_EQ(RowNodes(a, r), (std::vector<std::pair<int, double>>{{0, 0.0}, {1, 4.0}})) << r;
    // The reversed loop has kind 1 at x 0 and kind 0 at x 4, so the count runs 0, -1, 0 and
    // nothing is kept.
    EXPECT_TRUE(RowNodes(b, r).empty()) << r;
  }
  EXPECT_EQ(a.XMinimum(), 0.0);
  EXPECT_EQ(a.XMaximum(), 4.0);
  EXPECT_EQ(b.XMinimum(), 1e6);  // no row kept two nodes
  EXPECT_EQ(b.XMaximum(), -1e6);

  // Union of two overlapping loops of one sense; a hole of the other sense.
  ZELSimpleRasterPolygon both(0, false);
  AddLoop(both, square);
  AddLoop(both, {{2, 3}, {2, 0}, {7, 0}, {7, 3}});
  AddLoop(both, {{5, 1}, {5, 2}, {6, 2}, {6, 1}});  // opposite sense
  both.ResolveSpans();
  // Row 1 has crossings at 0, 2, 4 and 7 with counts 1, 2, 1, 0, so the inner two vanish. The
  // small loop starts at v 1, which the half-open rule leaves out of this row.
  EXPECT_EQ(RowNodes(both, 1), (std::vector<std::pair<int, double>>{{0, 0.0}, {1, 7.0}}));
  // Row 2 also crosses the small loop: the counts are 1, 2, 1, 0, 1, 0 at x 0, 2, 4, 5, 6, 7,
  // which leaves a gap from 5 to 6.
  EXPECT_EQ(RowNodes(both, 2),
            (std::vector<std::pair<int, double>>{{0, 0.0}, {1, 5.0}, {0, 6.0}, {1, 7.0}}));

  ZELSimpleRasterPolygon none(-3, false);
  none.ResolveSpans();
  EXPECT_EQ(none.RowCount(), 0);
  EXPECT_EQ(none.XMinimum(), 1e6);
  EXPECT_EQ(none.XMaximum(), -1e6);
}

// Winding number of the loops about p by summing the angles the edges
// subtend: independent of the scan conversion.
int Winding(const std::vector<Loop>& loops, const Point& p) {
  double total = 0.0;
  for (const Loop& loop : loops)
    for (std::size_t k = 0; k < loop.size(); ++k) {
      const Point& a = loop[k];
      const Point& b = loop[(k + 1) % loop.size()];
      const double ax = a.x - p.x, ay = a.y - p.y, bx = b.x - p.x, by = b.y - p.y;
      // The atan2 of cross and dot product is the signed angle from a to b as seen from p. It is
      // ill-defined when p lies on an edge, so callers pass points strictly between crossings.
      total += std::atan2(ax * by - ay * bx, ax * bx + ay * by);
    }
  // The sum is a whole number of turns up to floating-point error, which the rounding removes.
  return static_cast<int>(std::lround(total / (2 * std::numbers::pi)));
}

// Builds the expected spans of each row from edge crossings and angle sums, then compares them
// with what AddEdge and ResolveSpans produce for the same loops.
TEST(RasterPolygonEdges, ResolvedRowsAreWhereTheLoopsWindOnce) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> coordinate(0.0, 20.0), unit(0.0, 1.0);
  std::uniform_int_distribution<int> count(3, 8);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    // Every other round puts the vertices half way between row lines, at
    // whole x.
    const bool halfway = round % 2 == 0;
    std::vector<Loop> loops;
    const int loopCount = 1 + round % 3;
    for (int l = 0; l < loopCount; ++l) {
      Loop loop;
      const int n = count(rng);
      for (int k = 0; k < n; ++k) {
        Point p{coordinate(rng), coordinate(rng)};
        if (halfway) p = {std::round(p.x), std::round(p.y) + 0.5};
        loop.push_back(p);
      }
      loops.push_back(loop);
    }
    // Nested rings of random senses about one centre.
    const double cx = coordinate(rng), cy = coordinate(rng);
    // Rings of equal sense stack up windings of 2 and 3, while opposite senses cut holes, so both
    // cases of resolving are exercised.
    for (double radius : {8.0, 5.0, 2.5}) {
      Loop ring;
      const bool clockwise = unit(rng) < 0.5;
      for (int k = 0; k < 9; ++k) {
        const double angle = (clockwise ? -1 : 1) * 2 * std::numbers::pi * k / 9;
        ring.push_back({cx + radius * std::cos(angle), cy + radius * std::sin(angle)});
      }
      if (unit(rng) < 0.7) loops.push_back(ring);
    }
    for (bool polarity : {false, true}) {
      // Ring points reach v = -8 at the lowest (centre 0, radius 8). The first row must lie before
      // that, because AddEdge throws for rows ahead of it.
      ZELSimpleRasterPolygon raster(-12, polarity);
      for (const Loop& loop : loops) AddLoop(raster, loop);
      raster.ResolveSpans();
      for (int r = -12; r <= 32; ++r) {
        const double v = r;
        // Every crossing of the row line, then each interval's winding.
        std::vector<double> xs;
        for (const Loop& loop : loops)
          for (std::size_t k = 0; k < loop.size(); ++k) {
            const Point& a = loop[k];
            const Point& b = loop[(k + 1) % loop.size()];
            // This comparison is the same half-open rule as the raster's. It also skips edges of
            // equal v, so the division cannot be by zero.
            if ((a.y < v) != (b.y < v)) xs.push_back(a.x + (v - a.y) * (b.x - a.x) / (b.y - a.y));
          }
        std::sort(xs.begin(), xs.end());
        std::vector<double> expected;
        for (std::size_t k = 0; k + 1 < xs.size(); ++k) {
          // Between coinciding crossings the midpoint would fall on an edge, where the winding is
          // not defined.
          if (xs[k + 1] - xs[k] < 1e-9) continue;
          const int w = Winding(loops, {(xs[k] + xs[k + 1]) / 2, v});
          // Swapped kinds negate the count, so with polarity set the kept regions are those of
          // negative winding.
          if ((polarity ? -w : w) < 1) continue;
          // Neighbouring intervals of winding 1 and 2 belong to one span, since resolving leaves
          // no node between them.
          if (!expected.empty() && std::abs(expected.back() - xs[k]) < 1e-9)
            expected.back() = xs[k + 1];
          else
            expected.insert(expected.end(), {xs[k], xs[k + 1]});
        }
        // Resolved spans, those that touch joined and empty ones dropped.
        std::vector<double> got;
        const auto nodes = RowNodes(raster, r);
        ASSERT_EQ(nodes.size() % 2, 0u);
        for (std::size_t k = 0; k < nodes.size(); k += 2) {
          ASSERT_EQ(nodes[k].first, 0);
          ASSERT_EQ(nodes[k + 1].first, 1);
          if (nodes[k + 1].second - nodes[k].second < 1e-9) continue;
          if (!got.empty() && std::abs(got.back() - nodes[k].second) < 1e-9)
            got.back() = nodes[k + 1].second;
          else
            got.insert(got.end(), {nodes[k].second, nodes[k + 1].second});
        }
        // The sizes must agree before the loop below may index expected with got's positions.
        ASSERT_EQ(got.size(), expected.size()) << "row " << r << " polarity " << polarity;
        for (std::size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], expected[k], 1e-9) << "row " << r;
      }
    }
  }
}

// Writing to one raster must detach it from its copies: the copy keeps one node in row 1 while the
// written raster gains a second. Copying a vector of rasters shares rows in the same way.
TEST(RasterPolygonEdges, CopiesShareRowsUntilWritten) {
  ZELSimpleRasterPolygon a(0, false);
  a.AddEdge({0, 0}, {0, 4});
  const ZELSimpleRasterPolygon copy = a;
  EXPECT_TRUE(copy.SharesRowsWith(a));
  a.AddEdge({3, 4}, {3, 0});
  EXPECT_FALSE(copy.SharesRowsWith(a));
  EXPECT_EQ(copy.GetRow(1).size(), 1u);
  EXPECT_EQ(a.GetRow(1).size(), 2u);
  std::vector<ZELSimpleRasterPolygon> list{a}, listCopy = list;
  EXPECT_TRUE(listCopy[0].SharesRowsWith(list[0]));
}

// The raster starts with rows 5 and 6 filled. Some refused edges also span row 5, so a write made
// before the range check would show up as a second node there.
TEST(RasterPolygonEdges, RowsOutOfRangeAreRefusedBeforeAnyChange) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    Point p0, p1;
  };
  const Case cases[] = {
      {"below the first row", {0, 1}, {0, 9}},
      {"negative row", {0, -3}, {0, 9}},
      {"NaN", {0, nan}, {0, 9}},
      {"infinite", {0, 4}, {0, inf}},
      {"beyond int rows", {0, 4}, {0, 1e300}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZELSimpleRasterPolygon raster(5, false);
    raster.AddEdge({0, 4}, {0, 6});
    try {
      raster.AddEdge(c.p0, c.p1);
      ADD_FAILURE() << "no exception";
    } catch (const CVGException& e) {
      EXPECT_STREQ(e.what(), "raster row out of range");
    }
    EXPECT_EQ(raster.FirstRow(), 5);
    EXPECT_EQ(raster.RowCount(), 2);
    EXPECT_EQ(raster.GetRow(5).size(), 1u);
  }
}

CurvNodeData Data(float position, float length, double sharpness, Point tangent) {
  CurvNodeData d;
  d.position = position;
  d.loopLength = length;
  // The plain and wide fields get equal values, so one expected number can check both.
  d.sharpness = d.wideSharpness = sharpness;
  d.tangent = d.wideTangent = tangent;
  return d;
}

TEST(RasterPolygonEdges, CurvatureInterpolation) {
  // Positions unwrap the short way and are not reduced: 1 and 99 of 100 meet at 100.
  const CurvNodeInterpolate wrap(Data(1, 100, 0, {1, 0}), Data(99, 100, 0, {1, 0}));
  // Position 1 is taken as 101, and the mean of 101 and 99 is 100; a plain mean would give 50, on
  // the far side of the loop.
  EXPECT_FLOAT_EQ(wrap(0.5).position, 100.0f);
  EXPECT_FLOAT_EQ(wrap(0.5).loopLength, 100.0f);
  const CurvNodeInterpolate plain(Data(10, 100, 0, {1, 0}), Data(14, 100, 0, {1, 0}));
  // The weight belongs to the first argument: 0.25 * 10 + 0.75 * 14 = 13.
  EXPECT_FLOAT_EQ(plain(0.25).position, 13.0f);

  // Sharpness of opposite signs takes the nearer end (t is the lower end's weight).
  struct Case {
    double t, expected;
  };
  const CurvNodeInterpolate opposite(Data(0, 10, 0.4, {1, 0}), Data(1, 10, -0.2, {0, 1}));
  // At exactly 0.5 neither end is nearer, and the second argument's value is taken.
  for (const Case& c : {Case{0.3, -0.2}, Case{0.5, -0.2}, Case{0.7, 0.4}}) {
    EXPECT_EQ(opposite(c.t).sharpness, c.expected) << c.t;
    EXPECT_EQ(opposite(c.t).wideSharpness, c.expected) << c.t;
  }
  const CurvNodeInterpolate same(Data(0, 10, 0.4, {1, 0}), Data(1, 10, 0.2, {0, 1}));
  EXPECT_DOUBLE_EQ(same(0.25).sharpness, 0.25 * 0.4 + 0.75 * 0.2);
  const Point mid = same(0.5).tangent;
  // The blended tangent (0.5, 0.5) is scaled back to unit length.
  EXPECT_NEAR(mid.x, std::sqrt(0.5), 1e-12);
  EXPECT_NEAR(mid.y, std::sqrt(0.5), 1e-12);
  // Opposite tangents meeting halfway: zero, not NaN.
  const CurvNodeInterpolate folded(Data(0, 10, 0.9, {1, 0}), Data(1, 10, 0.9, {-1, 0}));
  // The blend cancels to a zero vector, which has no length to divide by.
  EXPECT_EQ(folded(0.5).tangent.x, 0.0);
  EXPECT_EQ(folded(0.5).tangent.y, 0.0);

  // Through AddEdge: the lower end's data has weight t at each crossing.
  CurvRaster raster(1, false);
  // The edge runs to smaller v, so its second point is the lower end, and its data must take the
  // weight t although it is passed last.
  raster.AddEdge({0, 4.5}, {0, 0.5}, Data(8, 10, 0.4, {0, -1}), Data(12, 10, -0.2, {0, -1}));
  ASSERT_EQ(raster.RowCount(), 4);
  // The lower end is (0, 0.5), with position 12 and sharpness -0.2; rows 1
  // to 4 lie 0.5 to 3.5 from it.
  const float expectedPositions[4] = {11.5f, 10.5f, 9.5f, 8.5f};
  for (int r = 0; r < 4; ++r) {
    const auto& node = raster.GetRow(r + 1)[0];
    EXPECT_EQ(node.kind, 0);
    EXPECT_FLOAT_EQ(node.data.position, expectedPositions[r]) << r;
    // The lower end's weights on the four rows are 0.875, 0.625, 0.375 and 0.125, so the sharpness
    // switches ends after the second. The first position is 0.875 * 12 + 0.125 * 8 = 11.5.
    EXPECT_EQ(node.data.sharpness, r < 2 ? -0.2 : 0.4) << r;
  }
}

}  // namespace
