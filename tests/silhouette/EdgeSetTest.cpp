// The edge set's box, crossing and inside queries against brute force.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/CVGException.h"
#include "geometry/CVGPlanarTests.h"
#include "silhouette/ZELClosedContour.h"
#include "silhouette/ZELPolygonSet2D.h"

namespace {

using Point = CVGFixedSizeVector<2>;
struct Segment {
  Point p, q;
};

// Closed comparison: boxes that merely touch overlap, so the zero-width box of a vertical segment
// can still be found.
bool Overlap(const ZELBoundingBox& a, const ZELBoundingBox& b) {
  return a.maxX >= b.minX && a.minX <= b.maxX && a.maxY >= b.minY && a.minY <= b.maxY;
}

// Long, short, axis-parallel, zero-length and collinear segments on a coarse
// grid, so that many share coordinates and split lines.
std::vector<Segment> MixedSegments(std::mt19937& rng, int n) {
  std::uniform_int_distribution<int> coord(0, 40);
  std::uniform_int_distribution<int> kind(0, 4);
  std::uniform_int_distribution<int> step(-3, 3);
  std::vector<Segment> out;
  // Counted by stored segments and not by passes, because a pass that finds nothing to be
  // collinear with stores none.
  while (static_cast<int>(out.size()) < n) {
    Point p(coord(rng) * 0.5, coord(rng) * 0.5);
    Point q;
    switch (kind(rng)) {
      case 0: q = Point(coord(rng) * 0.5, coord(rng) * 0.5); break;       // long
      case 1: q = Point(p.x + step(rng) * 0.5, p.y + step(rng) * 0.5); break;  // short
      case 2: q = Point(p.x, coord(rng) * 0.5); break;                     // vertical
      case 3: q = p; break;                                                // zero length
      default: {  // collinear with the previous segment
        // This continue leaves the switch and restarts the while loop, so the first segment is
        // never of the collinear kind.
        if (out.empty()) continue;
        const Segment& s = out.back();
        // The new piece is half as long as the previous segment and starts at t, from -1.5 to 1.5
        // in halves. With t = 0 it covers the first half, with t = 1 it starts at the far end and
        // only touches. It may leave the grid.
        const double t = step(rng) * 0.5;
        p = Point(s.p.x + t * (s.q.x - s.p.x), s.p.y + t * (s.q.y - s.p.y));
        q = Point(s.p.x + (t + 0.5) * (s.q.x - s.p.x), s.p.y + (t + 0.5) * (s.q.y - s.p.y));
      }
    }
    out.push_back({p, q});
  }
  return out;
}

TEST(EdgeSet, BoxAndCrossingQueriesMatchBruteForce) {
  std::mt19937 rng(7);
  for (int round = 0; round < 4; ++round) {
    const std::vector<Segment> segments = MixedSegments(rng, 150);
    ZELEdgeSet2D set;
    for (std::size_t i = 0; i < segments.size(); ++i) {
      // The edge's number is its index here, so the sets that the queries return compare directly
      // with the brute-force ones.
      set.AddEdge(segments[i].p, segments[i].q, static_cast<int>(i));
    }
    // Before and after the build: the same answers.
    for (int build = 0; build < 2; ++build) {
      if (build) set.BuildQuadTree();
      std::uniform_real_distribution<double> coord(-1.0, 21.0);
      for (int probe = 0; probe < 150; ++probe) {
        const Point a(coord(rng), coord(rng));
        // Every other probe on the grid, to hit shared coordinates.
        const Point b = probe % 2 ? Point(std::round(coord(rng)), std::round(coord(rng)))
                                  : Point(coord(rng), coord(rng));
        // One random segment a-b serves both queries: its box for the box query, the segment
        // itself for the crossing query.
        const ZELBoundingBox box = MakeSegmentBox2D(a.x, b.x, a.y, b.y);
        std::set<int> inBox, crossing, expectBox, expectCross;
        for (std::size_t i = 0; i < segments.size(); ++i) {
          const Segment& s = segments[i];
          // The box query is held to box against box: a diagonal edge is expected when its box
          // overlaps, even if the line itself misses the probe box.
          if (Overlap(MakeSegmentBox2D(s.p.x, s.q.x, s.p.y, s.q.y), box)) {
            expectBox.insert(static_cast<int>(i));
          }
          if (SegmentsCross(a, b, s.p, s.q)) expectCross.insert(static_cast<int>(i));
        }
        set.FindEdgesInBox(box, inBox);
        set.FindIntersectingEdges(a, b, crossing);
        ASSERT_EQ(inBox, expectBox);
        ASSERT_EQ(crossing, expectCross);
      }
    }
  }
}

TEST(EdgeSet, FindEdgesInBoxClearsAndPointsShareStarts) {
  ZELEdgeSet2D set;
  set.AddEdge({0, 0}, {1, 0}, 0);
  set.AddEdge({1, 0}, {1, 1}, 1);  // starts at the last point: shared
  set.AddEdge({0, 0}, {0, 1}, 2);  // equal to an earlier point only: stored again
  // The first edge stores two points, the second only (1, 1), and the third both its ends, since
  // its start differs from the last point (1, 1): 2 + 1 + 2 = 5.
  EXPECT_EQ(set.PointCount(), 5);
  set.BuildQuadTree();
  // 99 is no edge's number, so it can vanish only if the query clears the set it is given.
  std::set<int> result{99};
  set.FindEdgesInBox({0.5, 0.5, 0.5, 0.5}, result);
  EXPECT_TRUE(result.empty());
  // A box shrunk to the point (1, 0), where edge 0 ends and edge 1 starts; touching is enough for
  // both.
  set.FindEdgesInBox({1, 0, 1, 0}, result);
  EXPECT_EQ(result, (std::set<int>{0, 1}));
  Point p, q;
  set.GetEdge(1, p, q);
  EXPECT_EQ(p.x, 1.0);
  EXPECT_EQ(q.y, 1.0);
}

TEST(EdgeSet, CopyAnswersQueriesButRefusesEdges) {
  ZELEdgeSet2D set;
  for (int i = 0; i < 10; ++i) set.AddEdge({double(i), 0.0}, {double(i), 5.0}, i);
  set.BuildQuadTree();
  ZELEdgeSet2D copy = set;
  std::set<int> crossing;
  // The row y = 2.5 from x = -1 to 3.5 passes the vertical edges at x = 0, 1, 2 and 3.
  copy.FindIntersectingEdges({-1.0, 2.5}, {3.5, 2.5}, crossing);
  EXPECT_EQ(crossing, (std::set<int>{0, 1, 2, 3}));
  try {
    copy.AddEdge({20, 0}, {20, 5}, 10);
    FAIL() << "no exception";
  } catch (const CVGException& e) {
    EXPECT_NE(std::string(e.what()).find("programming error in ZELQuadTree"), std::string::npos);
  }
  // The refused edge must leave no trace: still 10 edges, two points for each, and a box that ends
  // at x = 9 and not 20.
  EXPECT_EQ(copy.EdgeCount(), 10);
  EXPECT_EQ(copy.PointCount(), 20);
  EXPECT_EQ(copy.GetBoundingBox().maxX, 9.0);
  // The line runs on to x = 30, so an edge left behind at x = 20 would be an eleventh crossing.
  copy.FindIntersectingEdges({-1.0, 2.5}, {30.0, 2.5}, crossing);
  EXPECT_EQ(crossing.size(), 10u);
}

TEST(EdgeSet, EmptySetHasEmptyBoxAndNothingInside) {
  ZELPolygonSet2D set;
  const ZELBoundingBox box = set.GetBoundingBox();
  EXPECT_GT(box.minX, box.maxX);
  EXPECT_GT(box.minY, box.maxY);
  for (const Point& p : {Point(0, 0), Point(1e9, -1e9)}) {
    EXPECT_EQ(set.CountCrossingsToOutside(p), 0);
    EXPECT_TRUE(set.IsOutside(p));
  }
}

// Parity of the winding number, computed by summing signed turns through the
// upward and downward edge crossings of the point's row.
bool WindingOdd(const std::vector<std::vector<Point>>& loops, const Point& pt) {
  int winding = 0;
  for (const std::vector<Point>& loop : loops) {
    for (std::size_t k = 0; k < loop.size(); ++k) {
      const Point& a = loop[k];
      const Point& b = loop[(k + 1) % loop.size()];
      const double side = (b.x - a.x) * (pt.y - a.y) - (pt.x - a.x) * (b.y - a.y);
      // Only edges at larger x than the point count. The half-open test in y counts a vertex on
      // the point's row once: with pt.y = 5, an edge from y = 3 to 5 is skipped and the next, from
      // 5 to 8, counts.
      if (a.y <= pt.y && b.y > pt.y && side > 0) ++winding;
      if (a.y > pt.y && b.y <= pt.y && side < 0) --winding;
    }
  }
  // Compared with 0 and not 1, because -1 % 2 is -1 in C++.
  return winding % 2 != 0;
}

bool OnOutline(const std::vector<std::vector<Point>>& loops, const Point& pt) {
  for (const std::vector<Point>& loop : loops) {
    for (std::size_t k = 0; k < loop.size(); ++k) {
      const Point& a = loop[k];
      const Point& b = loop[(k + 1) % loop.size()];
      const double cross = (b.x - a.x) * (pt.y - a.y) - (pt.x - a.x) * (b.y - a.y);
      // A zero cross product only puts the point on the edge's infinite line; the range checks
      // limit it to the edge.
      if (cross == 0 && pt.x >= std::min(a.x, b.x) && pt.x <= std::max(a.x, b.x) &&
          pt.y >= std::min(a.y, b.y) && pt.y <= std::max(a.y, b.y)) {
        return true;
      }
    }
  }
  return false;
}

// Star-shaped loops with integer vertices, many on shared rows and columns.
std::vector<std::vector<Point>> IntegerLoops(std::mt19937& rng) {
  std::vector<std::vector<Point>> loops;
  // With radii up to 9 the loops span x from 1 to 19 and from 23 to 41, so they never overlap.
  const Point centres[2] = {{10, 10}, {32, 14}};
  for (const Point& c : centres) {
    std::uniform_int_distribution<int> radius(4, 9);
    std::vector<Point> loop;
    const int n = 10;
    for (int k = 0; k < n; ++k) {
      const double angle = 6.283185307179586 * k / n;
      const int r = radius(rng);
      loop.emplace_back(std::round(c.x + r * std::cos(angle)), std::round(c.y + r * std::sin(angle)));
    }
    loops.push_back(loop);
  }
  return loops;
}

TEST(EdgeSet, InsideTestsMatchWindingParity) {
  std::mt19937 rng(11);
  for (int round = 0; round < 20; ++round) {
    const std::vector<std::vector<Point>> loops = IntegerLoops(rng);
    ZELPolygonSet2D set;
    for (const std::vector<Point>& loop : loops) {
      set.BeginContour(loop[0]);
      for (std::size_t k = 1; k < loop.size(); ++k) set.AddPoint(loop[k]);
      set.CloseContour();
    }
    set.BuildQuadTree();
    std::vector<ZELSimpleClosedContour> contours(loops.size());
    for (std::size_t c = 0; c < loops.size(); ++c) {
      for (const Point& p : loops[c]) contours[c].AppendPoint(p, -1);
    }
    std::uniform_real_distribution<double> x(-3.0, 45.0), y(-3.0, 27.0);
    std::uniform_int_distribution<int> ix(-3, 45), iy(-3, 27);
    for (int probe = 0; probe < 400; ++probe) {
      Point pt;
      switch (probe % 4) {
        case 0: pt = Point(x(rng), y(rng)); break;
        case 1: pt = Point(x(rng), iy(rng)); break;  // on vertex rows
        case 2: pt = Point(ix(rng), y(rng)); break;  // on vertex columns
        default: pt = Point(ix(rng), iy(rng));        // lattice points
      }
      // Points on the outline are neither clearly inside nor outside, and the check of onBoundary
      // below relies on their being skipped.
      if (OnOutline(loops, pt)) continue;
      const bool inside = WindingOdd(loops, pt);
      ASSERT_EQ(!set.IsOutside(pt), inside) << pt.x << ", " << pt.y;
      // Starts as true so that the assertion below fails unless ContainsPoint sets it.
      bool onBoundary = true;
      bool inAny = false;
      for (std::size_t c = 0; c < loops.size(); ++c) {
        // On bools, != is exclusive or: inAny ends up true when an odd number of contours contain
        // the point, the same parity as WindingOdd.
        inAny = inAny != contours[c].ContainsPoint(pt, onBoundary);
        ASSERT_FALSE(onBoundary);
      }
      ASSERT_EQ(inAny, inside) << pt.x << ", " << pt.y;
    }
  }
}

}  // namespace
