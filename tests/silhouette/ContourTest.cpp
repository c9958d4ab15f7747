// Closed contours, polygon sets, scaling and mask reduction.

#include <gtest/gtest.h>

#include <cmath>

#include "silhouette/ZELClosedContour.h"
#include "silhouette/ZELPolygonSet2D.h"

namespace {

using Point = CVGFixedSizeVector<2>;

// Points are joined in the order given and the last one connects back to the first, so callers
// leave out a repeated closing point.
ZELSimpleClosedContour Loop(std::initializer_list<Point> points) {
  ZELSimpleClosedContour c;
  for (const Point& p : points) c.AppendPoint(p, -1);
  return c;
}

TEST(Contour, AreaBoxAndCopyOnWrite) {
  // Clockwise on the screen (y down): positive area, a hole.
  ZELSimpleClosedContour square = Loop({{0, 0}, {2, 0}, {2, 3}, {0, 3}});
  EXPECT_DOUBLE_EQ(square.GetArea(), 6.0);
  EXPECT_TRUE(square.IsHole());
  ZELSimpleClosedContour copy = square;
  EXPECT_TRUE(copy.Points().SharesBodyWith(square.Points()));
  // The new point lies between (0, 3) and (0, 0) in the loop and adds a triangle of base 3 and
  // height 1, so the area grows from 6 to 7.5. The area was read before the copy, so a stale
  // cached value would still give 6.
  copy.AppendPoint({-1, 1.5}, -1);
  EXPECT_FALSE(copy.Points().SharesBodyWith(square.Points()));
  EXPECT_EQ(square.Size(), 4);
  EXPECT_DOUBLE_EQ(copy.GetArea(), 7.5);  // the cache was dropped
  const ZELBoundingBox box = copy.GetBoundingBox();
  EXPECT_EQ(box.minX, -1.0);
  EXPECT_EQ(box.maxY, 3.0);

  ZELSimpleClosedContour empty;
  // With no points the area is zero, and computing the box leaves it marked invalid.
  EXPECT_EQ(empty.GetArea(), 0.0);
  empty.ComputeBoundingBox();
  EXPECT_FALSE(empty.BoxValid());
}

TEST(Contour, ContainsPointTable) {
  const ZELSimpleClosedContour square = Loop({{0, 0}, {4, 0}, {4, 4}, {0, 4}});
  struct Case {
    Point p;
    bool inside, onBoundary;
  };
  // Boundary points count as not inside and are told apart by the flag alone. Points such as (-1,
  // 0) and (6, 0) lie on the line through a horizontal edge but past its ends, where a ray along y
  // meets vertices.
  const Case cases[] = {
      {{2, 2}, true, false},   {{5, 2}, false, false}, {{-1, 0}, false, false},
      {{0, 0}, false, true},   // a vertex
      {{4, 2}, false, true},   // on a vertical edge
      {{2, 0}, false, true},   // on a horizontal edge between its ends
      {{2, 4}, false, true},   {{6, 0}, false, false},  // beyond a horizontal edge
      {{-2, 4}, false, false}, {{0, 2}, false, true},
  };
  for (const Case& c : cases) {
    // Starts as the opposite of the expected flag, so a call that leaves it unwritten fails.
    bool on = !c.onBoundary;
    EXPECT_EQ(square.ContainsPoint(c.p, on), c.inside) << c.p.x << ", " << c.p.y;
    EXPECT_EQ(on, c.onBoundary) << c.p.x << ", " << c.p.y;
  }
  bool on = true;
  EXPECT_FALSE(ZELSimpleClosedContour().ContainsPoint({0, 0}, on));
}

TEST(Contour, PointInContourSetCountsAllLoops) {
  hvector<ZELSimpleClosedContour> loops;
  loops.push_back(Loop({{0, 0}, {10, 0}, {10, 10}, {0, 10}}));
  // This loop runs opposite to the outer one, so (5, 5), which both enclose, cancels to outside,
  // while (1, 5) is enclosed once.
  loops.push_back(Loop({{3, 3}, {3, 7}, {7, 7}, {7, 3}}));
  EXPECT_TRUE(PointInContourSet({1, 5}, loops));
  EXPECT_FALSE(PointInContourSet({5, 5}, loops));
  EXPECT_FALSE(PointInContourSet({11, 5}, loops));
}

TEST(Contour, SimplifyKeepsCornersAndDropsCaches) {
  ZELSimpleClosedContour c;
  // Each side stops one step before its far corner, which the next side supplies, giving 16
  // distinct points on a 4 x 4 square.
  for (int x = 0; x < 4; ++x) c.AppendPoint({double(x), 0}, -1);
  for (int y = 0; y < 4; ++y) c.AppendPoint({4, double(y)}, -1);
  for (int x = 4; x > 0; --x) c.AppendPoint({double(x), 4}, -1);
  for (int y = 4; y > 0; --y) c.AppendPoint({0, double(y)}, -1);
  EXPECT_DOUBLE_EQ(c.GetArea(), 16.0);
  c.Simplify(0.5);
  ASSERT_EQ(c.Size(), 4);
  EXPECT_EQ(c.Points()[1].x, 4.0);
  EXPECT_EQ(c.Points()[1].y, 0.0);
  EXPECT_DOUBLE_EQ(c.GetArea(), 16.0);
}

// The triangles touch only at the origin. Edges 0 to 2 belong to the first and 3 to 5 to the
// second.
ZELPolygonSet2D TwoTriangles() {
  ZELPolygonSet2D set;
  set.BeginContour({0, 0});
  set.AddPoint({4, 0});
  set.AddPoint({0, 4});
  set.CloseContour();
  set.BeginContour({0, 0});  // where the first one closed
  set.AddPoint({-3, 0});
  set.AddPoint({0, -3});
  set.CloseContour();
  return set;
}

TEST(PolygonSet, ContoursEdgesAndSharedPoints) {
  ZELPolygonSet2D set = TwoTriangles();
  ASSERT_EQ(set.ContourCount(), 2);
  EXPECT_EQ(set.PolygonSizes()[0], 3u);
  EXPECT_EQ(set.PolygonSizes()[1], 3u);
  // 0,0 is stored as the first vertex and the closing end; the second
  // contour shares the latter.
  EXPECT_EQ(set.PointCount(), 7);
  Point p, q;
  set.GetEdge(2, p, q);
  EXPECT_EQ(q.x, 0.0);
  EXPECT_EQ(q.y, 0.0);
  set.GetEdge(3, p, q);
  EXPECT_EQ(p.x, 0.0);
  EXPECT_EQ(q.x, -3.0);
  // Edge 2 ends at the point where edge 3 begins, yet its successor is 0: the walk wraps within
  // its own contour.
  const int next[] = {1, 2, 0, 4, 5, 3};
  for (int e = 0; e < 6; ++e) EXPECT_EQ(set.NextEdgeInContour(e), next[e]);
  set.BuildQuadTree();
  EXPECT_FALSE(set.IsOutside({1, 1}));
  EXPECT_FALSE(set.IsOutside({-1, -1}));
  EXPECT_TRUE(set.IsOutside({1, -1}));
}

TEST(PolygonSet, ScaleThereAndBack) {
  const ZELPolygonSet2D set = TwoTriangles();
  // The factors 3 and 0.1 have no exact float reciprocal, hence the tolerances. Doubling the y
  // factor exposes swapped axes.
  for (float s : {4.0f, 3.0f, 0.1f}) {
    ZELPolygonSet2D there, back;
    ScalePolygonSet(set, there, s, 2 * s);
    ScalePolygonSet(there, back, 1 / s, 1 / (2 * s));
    ASSERT_EQ(back.EdgeCount(), set.EdgeCount());
    EXPECT_EQ(back.PolygonSizes()[1], 3u);
    Point p, q, a, b;
    for (int e = 0; e < set.EdgeCount(); ++e) {
      set.GetEdge(e, p, q);
      there.GetEdge(e, a, b);
      EXPECT_NEAR(a.x, p.x * s, 1e-5);
      EXPECT_NEAR(a.y, p.y * 2 * s, 1e-5);
      back.GetEdge(e, a, b);
      EXPECT_NEAR(a.x, p.x, 1e-5);
      EXPECT_NEAR(b.y, q.y, 1e-5);
    }
    // No quadtree is built here, so scaling has to leave a set that can answer this query.
    EXPECT_TRUE(back.IsOutside({1, -1}));
    EXPECT_FALSE(back.IsOutside({1, 1}));
  }
}

// Values identify their source pixel as long as the width is at most 16; the largest used here is
// 9 + 16 * 6 = 105.
CVGMemoryArray2D<char> Numbered(int w, int h) {
  CVGMemoryArray2D<char> mask(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) mask.Row(y)[x].value = static_cast<std::uint8_t>(x + 16 * y);
  }
  return mask;
}

TEST(DownsampleMask, SamplesNearestAndClampsTheFactor) {
  const CVGMemoryArray2D<char> mask = Numbered(10, 7);
  CVGMemoryArray2D<char> out;
  DownsampleMask(mask, out, 3);
  ASSERT_EQ(out.Width(), 3);
  ASSERT_EQ(out.Height(), 2);
  // The step is the ratio of the sizes, not the factor: 10 / 3 gives 0, 3.33 and 6.67, rounded to
  // 0, 3 and 7, and 7 / 2 gives 3.5, rounded to 4.
  const int columns[] = {0, 3, 7}, rows[] = {0, 4};
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_EQ(out.ConstRow(i)[j].value, columns[j] + 16 * rows[i]);
  }
  // Factors below 1 copy; factors beyond the smaller side give one pixel.
  DownsampleMask(mask, out, 0);
  EXPECT_EQ(out.Width(), 10);
  EXPECT_EQ(out.ConstRow(6)[9].value, 9 + 16 * 6);
  DownsampleMask(mask, out, 100);
  EXPECT_EQ(out.Width(), 1);
  EXPECT_EQ(out.Height(), 1);
  // In place.
  CVGMemoryArray2D<char> same = Numbered(10, 7);
  DownsampleMask(same, same, 2);
  EXPECT_EQ(same.Width(), 5);
  EXPECT_EQ(same.ConstRow(1)[1].value, 2 + 16 * 2);
}

}  // namespace
