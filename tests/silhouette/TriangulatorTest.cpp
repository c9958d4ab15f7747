// The GLU triangulator: index numbering, holes, crossing and touching
// contours, errors raised by the receiver, and the coverage of seeded star
// polygons with star holes against the test's own point-in-polygon.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/CVGRandom.h"
#include "silhouette/ZELTriangulator.h"
#include "tests/support/TraceCapture.h"

namespace {

using Point = std::array<double, 2>;
using Contour = std::vector<Point>;

// Stores the indices in the order delivered, so the winding of each triangle can be checked later.
struct Collector : TriangleAcceptor {
  std::vector<std::array<int, 3>> triangles;
  void Accept(int i, int j, int k) override { triangles.push_back({i, j, k}); }
};

// Shoelace sum, positive for counter-clockwise contours with y upwards: kSquare gives 1 and the
// clockwise kSquareHole -0.25.
double SignedArea(const Contour& c) {
  double sum = 0.0;
  for (std::size_t i = 0; i < c.size(); ++i) {
    const Point& a = c[i];
    const Point& b = c[(i + 1) % c.size()];
    sum += a[0] * b[1] - b[0] * a[1];
  }
  return sum / 2.0;
}

// Even-odd rule over all contours.
bool Inside(const std::vector<Contour>& contours, const Point& p) {
  bool inside = false;
  for (const Contour& c : contours)
    for (std::size_t i = 0, j = c.size() - 1; i < c.size(); j = i++) {
      const Point& a = c[i];
      const Point& b = c[j];
      // Comparing both ends with the same strict test skips horizontal edges, which would divide
      // by zero, and counts a vertex shared by two edges consistently. A point in a hole toggles
      // twice and ends outside.
      if ((a[1] > p[1]) != (b[1] > p[1]) &&
          p[0] < (b[0] - a[0]) * (p[1] - a[1]) / (b[1] - a[1]) + a[0])
        inside = !inside;
    }
  return inside;
}

// Feeds the contours (one NextContour after each) and tessellates; returns
// the triangles as points.
std::vector<std::array<Point, 3>> Tessellate(ZELGLTriangulator& t, const std::vector<Contour>& contours) {
  std::vector<Point> points;
  // The first index is taken as the base because numbering may continue from an earlier polygon;
  // subtracting it turns delivered indices into positions in points.
  const int base = t.AddVertex(contours[0][0][0], contours[0][0][1]);
  points.push_back(contours[0][0]);
  for (std::size_t c = 0; c < contours.size(); ++c) {
    // The first vertex of the first contour was already added to obtain the base.
    for (std::size_t i = c == 0 ? 1 : 0; i < contours[c].size(); ++i) {
      EXPECT_EQ(t.AddVertex(contours[c][i][0], contours[c][i][1]), base + static_cast<int>(points.size()));
      points.push_back(contours[c][i]);
    }
    t.NextContour();
  }
  Collector collector;
  t.EndPolygon(&collector);
  std::vector<std::array<Point, 3>> out;
  for (const auto& tri : collector.triangles)
    out.push_back({points[static_cast<std::size_t>(tri[0] - base)],
                   points[static_cast<std::size_t>(tri[1] - base)],
                   points[static_cast<std::size_t>(tri[2] - base)]});
  return out;
}

double TriangleArea(const std::array<Point, 3>& t) {
  return ((t[1][0] - t[0][0]) * (t[2][1] - t[0][1]) - (t[2][0] - t[0][0]) * (t[1][1] - t[0][1])) / 2.0;
}

// Every triangle counter-clockwise with its centroid inside, and the areas
// summing to the polygon's.
void ExpectCoverage(const std::vector<std::array<Point, 3>>& triangles,
                    const std::vector<Contour>& contours, std::size_t expectedCount = 0) {
  // Zero means that the number of triangles is not checked.
  if (expectedCount != 0) {
    EXPECT_EQ(triangles.size(), expectedCount);
  }
  double polygonArea = 0.0;
  // Holes must be passed clockwise so that their negative areas subtract: the square with its hole
  // gives 1 - 0.25 = 0.75.
  for (const Contour& c : contours) polygonArea += SignedArea(c);
  double sum = 0.0;
  for (const auto& t : triangles) {
    const double area = TriangleArea(t);
    EXPECT_GT(area, 0.0);
    sum += area;
    const Point centroid{(t[0][0] + t[1][0] + t[2][0]) / 3, (t[0][1] + t[1][1] + t[2][1]) / 3};
    EXPECT_TRUE(Inside(contours, centroid)) << centroid[0] << ", " << centroid[1];
  }
  // The sum catches what the checks on single triangles miss: a gap makes it too small,
  // overlapping triangles too large. The tolerance scales with the polygon's area.
  EXPECT_NEAR(sum, polygonArea, 1e-9 * std::fabs(polygonArea));
}

const Contour kSquare{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
// Clockwise: a hole.
const Contour kSquareHole{{0.25, 0.25}, {0.25, 0.75}, {0.75, 0.75}, {0.75, 0.25}};

TEST(GLTriangulator, SquareAndSquareWithHole) {
  // Declared outside the inner block so that it outlives the triangulator, whose clean-up line
  // must be the last one traced.
  TraceCapture trace;
  {
    ZELGLTriangulator t;
    Collector collector;
    for (const Point& p : kSquare) t.AddVertex(p[0], p[1]);
    t.NextContour();
    t.EndPolygon(&collector);
    ASSERT_EQ(collector.triangles.size(), 2u);
    std::vector<int> used;
    // Two triangles name six indices; sorted and without duplicates they must be exactly the four
    // corners.
    for (const auto& tri : collector.triangles) used.insert(used.end(), tri.begin(), tri.end());
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    EXPECT_EQ(used, (std::vector<int>{0, 1, 2, 3}));

    t.Reset();
    ExpectCoverage(Tessellate(t, {kSquare}), {kSquare}, 2);
    t.Reset();
    // A polygon with holes needs vertices + 2 * holes - 2 triangles: 8 + 2 - 2 = 8.
    ExpectCoverage(Tessellate(t, {kSquare, kSquareHole}), {kSquare, kSquareHole}, 8);
  }
  ASSERT_FALSE(trace.lines.empty());
  EXPECT_EQ(trace.lines.front().rfind("GL version is ", 0), 0u);
  EXPECT_EQ(trace.lines.back(), "end clean up ZELGLTrianulator.");
}

TEST(GLTriangulator, NumberingRunsOnAcrossPolygonsAndRestartsAfterReset) {
  ZELGLTriangulator t;
  Collector empty;
  t.EndPolygon(&empty);  // no vertices: nothing, and still ready
  EXPECT_TRUE(empty.triangles.empty());
  // No NextContour follows these vertices; EndPolygon closes the contour that is still open.
  for (const Point& p : kSquare) t.AddVertex(p[0], p[1]);
  Collector first;
  t.EndPolygon(&first);
  EXPECT_EQ(first.triangles.size(), 2u);
  // The first polygon used indices 0 to 3, and ending it does not restart the count.
  EXPECT_EQ(t.AddVertex(0, 0), 4);
  // Only the last three corners are shifted, giving (0, 0), (6, 0), (6, 1), (5, 1), still a simple
  // counter-clockwise polygon.
  for (int i = 1; i < 4; ++i) t.AddVertex(kSquare[i][0] + 5, kSquare[i][1]);
  Collector second;
  t.EndPolygon(&second);
  for (const auto& tri : second.triangles)
    for (int index : tri) EXPECT_GE(index, 4);
  t.Reset();
  EXPECT_EQ(t.AddVertex(0, 0), 0);
}

TEST(GLTriangulator, CrossingAndTouchingContoursFailWithNothingDelivered) {
  const std::vector<std::vector<Contour>> cases = {
      // Two squares that cross.
      {kSquare, {{0.5, 0.5}, {0.5, 1.5}, {1.5, 1.5}, {1.5, 0.5}}},
      // A hole touching the outer contour at its corner.
      {kSquare, {{0.0, 0.0}, {0.5, 0.25}, {0.5, 0.75}}},
      // Two squares sharing an edge.
      {kSquare, {{1, 0}, {2, 0}, {2, 1}, {1, 1}}},
      // A figure of eight.
      {{{0, 0}, {1, 1}, {1, 0}, {0, 1}}},
  };
  for (const auto& contours : cases) {
    ZELGLTriangulator t;
    for (const Contour& c : contours) {
      for (const Point& p : c) t.AddVertex(p[0], p[1]);
      t.NextContour();
    }
    Collector collector;
    // Caught by hand rather than with EXPECT_THROW so that the text and the code can be compared.
    try {
      t.EndPolygon(&collector);
      ADD_FAILURE() << "no error";
    } catch (const ZELTriangulationException& e) {
      EXPECT_STREQ(e.what(), "ZELGLTriangulator: Error - Polygons segments cross.");
      EXPECT_EQ(e.Code(), 0);
    }
    // The receiver must not see a partial result, even where some triangles could have been formed
    // before the crossing.
    EXPECT_TRUE(collector.triangles.empty());
    // Ready again: the next polygon tessellates.
    t.Reset();
    ExpectCoverage(Tessellate(t, {kSquare}), {kSquare}, 2);
  }
}

TEST(GLTriangulator, ReceiverErrorStopsDeliveryAndReachesTheCaller) {
  struct Throwing : TriangleAcceptor {
    int calls = 0;
    void Accept(int, int, int) override {
      // Counted before the throw, as nothing after it runs.
      ++calls;
      throw std::runtime_error("receiver failed");
    }
  };
  ZELGLTriangulator t;
  for (int i = 0; i < 12; ++i) {
    const double a = 2 * std::numbers::pi * i / 12;
    t.AddVertex(std::cos(a), std::sin(a));
  }
  Throwing receiver;
  EXPECT_THROW(t.EndPolygon(&receiver), std::runtime_error);
  // A 12-sided polygon makes 10 triangles, so a single call shows that delivery stopped at the
  // first error. No Reset follows, which the next tessellation copes with by measuring indices
  // from its own base.
  EXPECT_EQ(receiver.calls, 1);
  // The error was thrown once; the triangulator goes on.
  ExpectCoverage(Tessellate(t, {kSquare}), {kSquare}, 2);
}

// A star-shaped loop about c with n radii drawn from [r0, r1], counter-
// clockwise (or clockwise for a hole).
Contour Star(Point c, int n, double r0, double r1, bool clockwise) {
  Contour out;
  for (int i = 0; i < n; ++i) {
    // Evenly spaced, increasing angles keep the loop from crossing itself whatever radii are
    // drawn.
    const double a = 2 * std::numbers::pi * i / n;
    // The product with the double r1 - r0 is formed before the division, so the quotient is not
    // cut to an integer.
    const double r = r0 + (r1 - r0) * CVGRandom::Next() / CVGRandom::Max;
    out.push_back({c[0] + r * std::cos(a), c[1] + r * std::sin(a)});
  }
  if (clockwise) std::reverse(out.begin(), out.end());
  return out;
}

TEST(GLTriangulator, SeededStarsWithStarHolesAreCoveredExactly) {
  // A fixed seed gives the same stars on each run.
  CVGRandom::Seed(17);
  ZELGLTriangulator t;
  for (int trial = 0; trial < 40; ++trial) {
    const Point centre{trial * 0.37, -trial * 0.11};
    // The outer star has at least 5 points with radii of 1 or more, so its edges stay at least
    // cos(36 degrees) = 0.809 from the centre. That is the room the holes below must fit into.
    std::vector<Contour> contours{Star(centre, 5 + trial % 23, 1.0, 2.0, false)};
    const int holes = trial % 3;
    // A single hole reaches at most 0.7 from the centre, inside the 0.809.
    if (holes == 1) contours.push_back(Star(centre, 4 + trial % 9, 0.2, 0.7, true));
    if (holes == 2) {
      // Each of the two holes reaches at most 0.45 + 0.35 = 0.8 outwards, just inside the outer
      // star, and 0.1 short of the centre line inwards, so they stay 0.2 apart. Larger radii or
      // offsets could make contours touch, which EndPolygon rejects.
      contours.push_back(Star({centre[0] - 0.45, centre[1]}, 3 + trial % 7, 0.15, 0.35, true));
      contours.push_back(Star({centre[0] + 0.45, centre[1]}, 6 + trial % 5, 0.15, 0.35, true));
    }
    t.Reset();
    SCOPED_TRACE(trial);
    ExpectCoverage(Tessellate(t, contours), contours);
  }
}

}  // namespace
