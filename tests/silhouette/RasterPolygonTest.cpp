// Raster polygons: the row rule of polygon-set scan conversion, span
// resolution, areas and weighted differences, and the raster of traced masks
// against the masks themselves.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "silhouette/ZELBoundaryTracer.h"
#include "silhouette/ZELPolygonSet2D.h"
#include "silhouette/ZELRasterPolygon.h"
#include "tests/silhouette/MaskSpans.h"

namespace {

using Point = CVGFixedSizeVector<2>;
using Mask = CVGMemoryArray2D<char>;

ZELPolygonSet2D Polygon(std::initializer_list<Point> points) {
  ZELPolygonSet2D set;
  auto it = points.begin();
  set.BeginContour(*it);
  for (++it; it != points.end(); ++it) set.AddPoint(*it);
  set.CloseContour();
  set.BuildQuadTree();
  return set;
}

// A rectangle, clockwise on the screen: its left side runs up.
ZELPolygonSet2D Rectangle(double x0, double y0, double x1, double y1) {
  return Polygon({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
}

TEST(RasterisePolygonSet, RowRuleTable) {
  struct Case {
    double y0, y1;
    int first, last;  // rows that get a node; last < first for none
  };
  const Case cases[] = {
      {2.0, 5.0, 3, 5},  // rows 3, 4, 5: a top end on a row line gives no node, a bottom end does
      {2.1, 2.9, 0, -1},
      {2.5, 3.5, 3, 3},
      {2.6, 2.9, 0, -1},
      {-1.2, 1.0, -1, 1},  // rows above the first row are added in front
  };
  for (const Case& c : cases) {
    ZELSimpleRasterPolygon polygon(0, true);
    // A thin upright parallelogram: each sample line crosses both long sides.
    RasterisePolygonSet(Polygon({{0, c.y0}, {1, c.y0}, {1, c.y1}, {0, c.y1}}), polygon);
    int first = 1000, last = -1000;
    for (int r = polygon.FirstRow(); r <= polygon.LastRow(); ++r) {
      if (!polygon.HasNodes(r)) continue;
      EXPECT_EQ(polygon.GetRow(r).size(), 2u);
      first = std::min(first, r);
      last = std::max(last, r);
    }
    if (c.last < c.first) {
      EXPECT_EQ(first, 1000) << c.y0 << ".." << c.y1;
    } else {
      EXPECT_EQ(first, c.first) << c.y0 << ".." << c.y1;
      EXPECT_EQ(last, c.last) << c.y0 << ".." << c.y1;
      EXPECT_DOUBLE_EQ(RasterPolygonArea(polygon), c.last - c.first + 1.0);
    }
  }
}

TEST(RasterPolygon, ResolveSpansKeepsWindingOneOrMore) {
  struct Case {
    std::vector<std::pair<int, double>> nodes;
    std::vector<std::pair<int, double>> kept;
  };
  const Case cases[] = {
      {{{1, 4}, {0, 1}}, {{0, 1}, {1, 4}}},                          // sorted
      {{{0, 1}, {0, 2}, {1, 3}, {1, 5}}, {{0, 1}, {1, 5}}},          // nested
      {{{1, 0}, {0, 1}, {0, 2}, {1, 3}}, {{0, 2}, {1, 3}}},          // starts negative
      {{{0, 1}, {1, 2}, {0, 3}, {1, 4}}, {{0, 1}, {1, 2}, {0, 3}, {1, 4}}},
  };
  for (const Case& c : cases) {
    ZELSimpleRasterPolygon p(3, true);
    for (const auto& [kind, x] : c.nodes) p.AppendNode(4, kind, x);
    const ZELSimpleRasterPolygon copy = p;
    p.ResolveSpans();
    EXPECT_FALSE(p.SharesRowsWith(copy));
    EXPECT_EQ(copy.GetRow(4).size(), c.nodes.size());  // the copy kept its rows
    ASSERT_EQ(p.GetRow(4).size(), c.kept.size());
    for (std::size_t i = 0; i < c.kept.size(); ++i) {
      EXPECT_EQ(p.GetRow(4)[i].kind, c.kept[i].first);
      EXPECT_EQ(p.GetRow(4)[i].x, c.kept[i].second);
    }
    EXPECT_TRUE(p.GetRow(3).empty());
    EXPECT_EQ(p.XMinimum(), c.kept.front().second);
  }
  ZELSimpleRasterPolygon empty(0, true);
  empty.ResolveSpans();
  EXPECT_EQ(empty.XMinimum(), 1e6);
  EXPECT_EQ(empty.XMaximum(), -1e6);
  EXPECT_EQ(RasterPolygonArea(empty), 0.0);
}

// Rows of every length (short rows are sorted in place, long ones by the
// library's stable sort), with many crossings at equal x whose order decides
// the winding, against a resolution written from the rule.
TEST(RasterPolygon, ResolveSpansMatchesAStableSortReference) {
  std::mt19937 random(7);
  for (int length = 0; length <= 80; ++length) {
    ZELSimpleRasterPolygon p(0, true);
    std::vector<std::pair<int, double>> nodes;
    for (int i = 0; i < length; ++i) {
      const int kind = static_cast<int>(random() % 2);
      const double x = static_cast<double>(random() % 9);  // ties on purpose
      nodes.emplace_back(kind, x);
      p.AppendNode(2, kind, x);
    }
    std::stable_sort(nodes.begin(), nodes.end(),
                     [](const auto& a, const auto& b) { return a.second < b.second; });
    std::vector<std::pair<int, double>> kept;
    int winding = 0;
    for (const auto& n : nodes) {
      if ((winding == 0 && n.first == 0) || (winding == 1 && n.first == 1)) kept.push_back(n);
      winding += n.first == 0 ? 1 : -1;
    }
    p.ResolveSpans();
    const auto& row = p.HasNodes(2) ? p.GetRow(2) : ZELSimpleRasterPolygon::Row();
    ASSERT_EQ(row.size(), kept.size()) << "length " << length;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      EXPECT_EQ(row[i].kind, kept[i].first) << "length " << length << " node " << i;
      EXPECT_EQ(row[i].x, kept[i].second) << "length " << length << " node " << i;
    }
  }
}

TEST(RasterPolygon, AreasAndWeightedDifferences) {
  ZELSimpleRasterPolygon a(0, true), b(0, true), none(0, true);
  RasterisePolygonSet(Rectangle(0, 0, 4, 3), a);   // 4 x 3
  RasterisePolygonSet(Rectangle(2, 1, 7, 5), b);   // 5 x 4, 2 x 2 shared
  EXPECT_DOUBLE_EQ(RasterPolygonArea(a), 12.0);
  EXPECT_DOUBLE_EQ(RasterPolygonArea(b), 20.0);
  const double aOnly = 8.0, bOnly = 16.0;
  struct Case {
    double w, expected;
  };
  for (const Case& c : {Case{0.5, aOnly + 0.5 * bOnly}, Case{1.0, aOnly + bOnly},
                        Case{2.0, (aOnly + 2 * bOnly) / 2}}) {
    EXPECT_DOUBLE_EQ(CompareRasterPolygons(a, b, c.w), c.expected) << c.w;
    EXPECT_DOUBLE_EQ(CompareRasterPolygons(a, a, c.w), 0.0);
    EXPECT_DOUBLE_EQ(CompareRasterPolygons(a, none, c.w), 12.0 / std::max(1.0, c.w));
    EXPECT_DOUBLE_EQ(CompareRasterPolygons(none, a, c.w), c.w * 12.0 / std::max(1.0, c.w));
    EXPECT_DOUBLE_EQ(CompareRasterPolygons(none, none, c.w), 0.0);
  }
  // A rectangle with a rectangular hole (anticlockwise inner loop).
  ZELPolygonSet2D holed;
  holed.BeginContour({0, 0});
  for (Point p : {Point(10, 0), Point(10, 10), Point(0, 10)}) holed.AddPoint(p);
  holed.CloseContour();
  holed.BeginContour({3, 3});
  for (Point p : {Point(3, 7), Point(7, 7), Point(7, 3)}) holed.AddPoint(p);
  holed.CloseContour();
  ZELSimpleRasterPolygon h(0, true);
  RasterisePolygonSet(holed, h);
  EXPECT_DOUBLE_EQ(RasterPolygonArea(h), 100.0 - 16.0);
}

TEST(RasterisePolygonSet, TracedMasksMatchTheirPixels) {
  std::mt19937 rng(4);
  std::uniform_real_distribution<double> cx(-2, 30), cy(-2, 22), radius(1.0, 6.0);
  for (int round = 0; round < 40; ++round) {
    Mask m(28, 20);
    for (int y = 0; y < 20; ++y) {
      for (int x = 0; x < 28; ++x) m.Row(y)[x].value = 1;
    }
    for (int disc = 0; disc < 3; ++disc) {
      const double x0 = cx(rng), y0 = cy(rng), r = radius(rng);
      for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 28; ++x) {
          if ((x - x0) * (x - x0) + (y - y0) * (y - y0) <= r * r) m.Row(y)[x].value = 0;
        }
      }
    }
    // Traced points are pixel centres, as the raster's rows are.
    ZELBoundaryTracer tracer(1, 0, 0.0, 1);
    hvector<hvector<Point>> loops;
    tracer.TraceToLoops(m, loops);
    ZELPolygonSet2D set;
    double perimeter = 0.0;
    for (const hvector<Point>& loop : loops) {
      set.BeginContour(loop[0]);
      for (std::size_t k = 1; k < loop.size(); ++k) set.AddPoint(loop[k]);
      set.CloseContour();
      perimeter += static_cast<double>(loop.size());
    }
    ZELSimpleRasterPolygon traced(0, true);
    RasterisePolygonSet(set, traced);
    const ZELSimpleRasterPolygon pixels = maskspans::MaskRaster(m);
    const double difference = CompareRasterPolygons(traced, pixels, 1.0);
    EXPECT_LE(difference, 1.5 * perimeter) << round;
    // The outline runs through the background next to the subject, so it
    // covers every subject pixel.
    EXPECT_NEAR(CompareRasterPolygons(traced, pixels, 0.0) -
                    CompareRasterPolygons(traced, pixels, 1.0), 0.0, 1e-9) << round;
  }
}

}  // namespace
