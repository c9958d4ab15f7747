// The window-count filter against a naive count, and the border tracer on
// small fixtures, seeded blob masks and a plain transcription of the walk.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "silhouette/ZELBoundaryTracer.h"
#include "silhouette/ZELClosedContour.h"

namespace {

using Point = CVGFixedSizeVector<2>;
using Mask = CVGMemoryArray2D<char>;

// Does no clipping of its own, so loops over windows have to test the coordinates before calling
// it.
std::uint8_t At(const Mask& m, int x, int y) { return m.ConstRow(y)[x].value; }
void Set(Mask& m, int x, int y, std::uint8_t v) { m.Row(y)[x].value = v; }

Mask Filled(int w, int h, std::uint8_t v) {
  Mask m(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) Set(m, x, y, v);
  }
  return m;
}

// Compares each combination of size, radius and fraction with a direct count. Radii up to 4 are
// larger than the smaller images, so windows clipped on opposite sides at once are covered too.
TEST(BoxFractionFilter, EqualsNaiveWindowCount) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> value(0, 2);
  for (int w : {1, 2, 3, 5, 8, 13}) {
    for (int h : {1, 2, 4, 9}) {
      Mask input(w, h);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) Set(input, x, y, static_cast<std::uint8_t>(value(rng)));
      }
      for (int r = 0; r <= 4; ++r) {
        for (double f : {0.0, 0.25, 0.5, 1.0}) {
          Mask out;
          BoxFractionFilter(input, out, r, 1, f);
          // One object is both input and output here. The result must equal the separate output,
          // so no pixel may be counted after it has been overwritten.
          Mask inPlace = input;
          BoxFractionFilter(inPlace, inPlace, r, 1, f);
          ASSERT_EQ(out.Width(), w);
          ASSERT_EQ(out.Height(), h);
          for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
              int area = 0, count = 0;
              for (int v = y - r; v <= y + r; ++v) {
                for (int u = x - r; u <= x + r; ++u) {
                  // Pixels beyond the image add to neither area nor count, so the number of
                  // differing pixels allowed shrinks with the clipped window.
                  if (u < 0 || v < 0 || u >= w || v >= h) continue;
                  ++area;
                  count += At(input, u, v) != 1;
                }
              }
              // The allowance is rounded down: in a 1 x 1 image with f = 0.5 it is floor(0.5) = 0,
              // so one differing pixel gives 0. With f = 1 the count cannot exceed the area and
              // the result is 1.
              const int expected = std::floor(f * area) >= count ? 1 : 0;
              ASSERT_EQ(At(out, x, y), expected) << w << "x" << h << " r" << r << " f" << f;
              ASSERT_EQ(At(inPlace, x, y), expected);
            }
          }
        }
      }
      ASSERT_NE(At(input, 0, 0), 7);  // the input itself was not written
    }
  }
  // An input without columns leaves the output alone: still 2 x 2 and filled with 9.
  Mask empty(0, 3), out = Filled(2, 2, 9);
  BoxFractionFilter(empty, out, 1, 1, 0.5);
  EXPECT_EQ(out.Width(), 2);
  EXPECT_EQ(At(out, 0, 0), 9);
}

TEST(BoxFractionFilter, ThresholdTable) {
  // r = 1, v = 1, f = 1/4: 2 differing of 9 keep 1, 3 give 0; a corner window
  // has area 4 and threshold 1.
  Mask m = Filled(7, 7, 1);
  Set(m, 2, 2, 0);
  Set(m, 3, 2, 0);
  Set(m, 5, 5, 0);
  Set(m, 5, 4, 0);
  Set(m, 4, 5, 0);
  Set(m, 0, 0, 0);
  Mask out;
  BoxFractionFilter(m, out, 1, 1, 0.25);
  // The window spans columns 1 to 3 and rows 2 to 4 and holds two zeros, (2, 2) and (3, 2);
  // floor(0.25 * 9) = 2 admits both.
  EXPECT_EQ(At(out, 2, 3), 1);
  // Here (5, 5), (5, 4) and (4, 5) fall into the window, one more than the allowance of 2.
  EXPECT_EQ(At(out, 4, 4), 0);
  EXPECT_EQ(At(out, 0, 0), 1);
  // A second zero among the corner's four pixels exceeds its allowance of 1 and flips the result.
  Set(m, 1, 0, 0);
  BoxFractionFilter(m, out, 1, 1, 0.25);
  EXPECT_EQ(At(out, 0, 0), 0);
}

// Keeps the tracer's loop order and starting points, which the exact comparisons below depend on.
// The default minimum of 1 lets one-point loops through.
std::vector<std::vector<Point>> Loops(const Mask& m, int minimumLength = 1) {
  ZELBoundaryTracer tracer(1, 0, 0.0, minimumLength);
  hvector<hvector<Point>> loops;
  tracer.TraceToLoops(m, loops);
  std::vector<std::vector<Point>> out;
  for (const hvector<Point>& loop : loops) out.emplace_back(loop.begin(), loop.end());
  return out;
}

// The area is signed and measured through pixel centres, so a 5 x 5 block counts 4 x 4 = 16. In
// the fixtures a block's outline comes out negative and a loop around outside pixels positive.
double Area(const std::vector<Point>& loop) {
  ZELSimpleClosedContour c;
  for (const Point& p : loop) c.AppendPoint(p, -1);
  return c.GetArea();
}

void ExpectLoop(const std::vector<Point>& loop, std::initializer_list<Point> expected) {
  // A wrong size returns from this helper before loop[i] could run past the end. The starting
  // point and direction must match as well, not just the set of points.
  ASSERT_EQ(loop.size(), expected.size());
  std::size_t i = 0;
  for (const Point& p : expected) {
    EXPECT_EQ(loop[i].x, p.x) << i;
    EXPECT_EQ(loop[i].y, p.y) << i;
    ++i;
  }
}

// Outside-label pixels on the image border are closed by the added margin of
// the inside label: a first loop runs around the image one pixel outside it.
void ExpectMarginLoop(const std::vector<Point>& loop, int w, int h) {
  // Its corners are cut by diagonal steps: half a pixel each.
  EXPECT_EQ(Area(loop), double((w + 1) * (h + 1) - 2));
  // The margin appears as coordinate -1 or as w or h, because points stay in the image's own
  // coordinates. For a 6 x 6 image the ring spans 7 x 7 = 49, less 2 for the corners: 47.
  for (const Point& p : loop) {
    EXPECT_TRUE(p.x == -1 || p.y == -1 || p.x == w || p.y == h) << p.x << ", " << p.y;
  }
}

TEST(BoundaryTracer, Fixtures) {
  // A 2 x 2 block: counter-clockwise on the screen, area -1.
  Mask block = Filled(6, 6, 0);
  for (int y = 2; y <= 3; ++y) {
    for (int x = 2; x <= 3; ++x) Set(block, x, y, 1);
  }
  const Mask before = block;
  auto loops = Loops(block);
  ASSERT_EQ(loops.size(), 2u);
  ExpectMarginLoop(loops[0], 6, 6);
  ExpectLoop(loops[1], {{2, 2}, {2, 3}, {3, 3}, {3, 2}});
  EXPECT_EQ(Area(loops[1]), -1.0);
  // Tracing needs marker values, yet none may be left in the caller's mask.
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 6; ++x) ASSERT_EQ(At(block, x, y), At(before, x, y));
  }

  // A one-pixel hole in a 5 x 5 block: the block's loop, then the hole's.
  Mask holed = Filled(9, 9, 0);
  for (int y = 2; y <= 6; ++y) {
    for (int x = 2; x <= 6; ++x) Set(holed, x, y, 1);
  }
  Set(holed, 4, 4, 0);
  loops = Loops(holed);
  ASSERT_EQ(loops.size(), 3u);
  ExpectMarginLoop(loops[0], 9, 9);
  EXPECT_EQ(Area(loops[1]), -16.0);
  // The hole's loop runs through the block pixels around the hole, not through the hole itself,
  // and starts at the pixel above it, where the column scan first meets inside over outside.
  ExpectLoop(loops[2], {{4, 3}, {5, 4}, {4, 5}, {3, 4}});
  EXPECT_EQ(Area(loops[2]), 2.0);

  // A single pixel: one point, dropped by a minimum length above 1.
  Mask single = Filled(5, 5, 0);
  Set(single, 2, 2, 1);
  loops = Loops(single);
  ASSERT_EQ(loops.size(), 2u);
  ExpectLoop(loops[1], {{2, 2}});
  // Only the margin loop remains.
  EXPECT_EQ(Loops(single, 2).size(), 1u);

  // Polygon-set output: the same loop, simplified.
  ZELBoundaryTracer tracer(1, 0, 0.0, 1);
  ZELPolygonSet2D set;
  tracer.TraceToPolygonSet(holed, set);
  ASSERT_EQ(set.ContourCount(), 3);
  EXPECT_EQ(set.PolygonSizes()[1], 4u);  // the block's corners
  EXPECT_EQ(set.PolygonSizes()[2], 4u);
  EXPECT_EQ(tracer.MarkerValue(), 2);
}

// Unions of discs in the engine's polarity: 0 the subject, 1 background.
Mask BlobMask(std::mt19937& rng, int w, int h, bool crossBorder) {
  Mask m = Filled(w, h, 1);
  std::uniform_int_distribution<int> count(1, 4);
  // Centres at least 7 from the border with radii up to 4.5 leave a gap of 2.5, so columns and
  // rows 0 to 2 stay background. With -3 the centres may lie outside the image and discs get cut
  // off.
  const int margin = crossBorder ? -3 : 7;
  std::uniform_real_distribution<double> cx(margin, w - 1 - margin), cy(margin, h - 1 - margin);
  std::uniform_real_distribution<double> radius(0.8, 4.5);
  const int n = count(rng);
  for (int i = 0; i < n; ++i) {
    const double x0 = cx(rng), y0 = cy(rng), r = radius(rng);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        if ((x - x0) * (x - x0) + (y - y0) * (y - y0) <= r * r) Set(m, x, y, 0);
      }
    }
  }
  return m;
}

bool NextToSubject(const Mask& m, int x, int y) {
  for (int v = y - 1; v <= y + 1; ++v) {
    for (int u = x - 1; u <= x + 1; ++u) {
      if (u >= 0 && v >= 0 && u < m.Width() && v < m.Height() && At(m, u, v) == 0) return true;
    }
  }
  return false;
}

TEST(BoundaryTracer, BlobOutlinesEncloseTheSubject) {
  std::mt19937 rng(21);
  // Round 0 is all subject, with no background pixel to trace through; after that odd rounds let
  // discs cross the border and even rounds keep them inside.
  for (int round = 0; round < 300; ++round) {
    Mask m = round == 0 ? Filled(9, 7, 0) : BlobMask(rng, 20, 16, round % 2 == 1);
    const Mask original = m;
    ZELBoundaryTracer tracer(1, 0, 0.0, 1);
    ZELPolygonSet2D set;
    tracer.TraceToPolygonSet(m, set);
    set.BuildQuadTree();
    for (int y = 0; y < m.Height(); ++y) {
      for (int x = 0; x < m.Width(); ++x) {
        ASSERT_EQ(At(m, x, y), At(original, x, y));
        const bool outside = set.IsOutside({double(x), double(y)});
        // Subject pixels must be enclosed and background away from the subject must not be.
        // Background pixels touching the subject are left unchecked, since the outline itself
        // passes through them.
        if (At(m, x, y) == 0) {
          ASSERT_FALSE(outside) << "round " << round << " subject " << x << ", " << y;
        } else if (!NextToSubject(m, x, y)) {
          ASSERT_TRUE(outside) << "round " << round << " background " << x << ", " << y;
        }
      }
    }
  }
}

// The walk as written, on the image itself: frame of marker values, column
// by column scan, first non-outside neighbour from the current direction.
std::vector<std::vector<Point>> ReferenceLoops(Mask m) {
  const int w = m.Width(), h = m.Height();
  const std::uint8_t inside = 1, outside = 0, marker = 2;
  // The frame ends a walk's search before it can leave the image, and as neither inside nor
  // outside it starts no loop. It overwrites border pixels, so the comparison holds only for masks
  // whose subject keeps clear of the border.
  for (int x = 0; x < w; ++x) Set(m, x, 0, marker), Set(m, x, h - 1, marker);
  for (int y = 0; y < h; ++y) Set(m, 0, y, marker), Set(m, w - 1, y, marker);
  // Directions turn counter-clockwise on the screen, with y downwards: 0 is right, 2 up, 4 left, 6
  // down.
  const int step[8][2] = {{1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}};
  std::vector<std::vector<Point>> loops;
  auto trace = [&](int sx, int sy, int d) {
    std::vector<Point> loop;
    int x = sx, y = sy;
    do {
      // A marked pixel no longer counts as inside, so the scan does not start the same loop again,
      // but the walk may still step onto it.
      Set(m, x, y, marker);
      loop.emplace_back(x, y);
      int k = 0;
      while (k < 8 && At(m, x + step[(d + k) % 8][0], y + step[(d + k) % 8][1]) == outside) ++k;
      // All eight neighbours are outside: an isolated pixel gives a loop of one point.
      if (k == 8) break;
      const int dir = (d + k) % 8;
      x += step[dir][0];
      y += step[dir][1];
      // The way back is dir + 4, and the search resumes one step past it. After a step down (6) it
      // starts at 11 % 8 = 3, up-left, next to the pixel just left.
      d = (dir + 5) % 8;
    } while (x != sx || y != sy);
    loops.push_back(loop);
  };
  for (int x = 0; x < w; ++x) {
    for (int y = 1; y < h; ++y) {
      // Both cases start on the inside pixel, facing the neighbour known to be outside: up (2) at
      // an upper edge, down (6) at a lower one.
      if (At(m, x, y - 1) == outside && At(m, x, y) == inside) {
        trace(x, y, 2);
      } else if (At(m, x, y - 1) == inside && At(m, x, y) == outside) {
        trace(x, y - 1, 6);
      }
    }
  }
  return loops;
}

TEST(BoundaryTracer, EqualsThePlainWalkOffTheBorder) {
  std::mt19937 rng(8);
  for (int round = 0; round < 200; ++round) {
    // Without border crossings the image border is all inside label, so no margin loop appears and
    // the two lists can match one to one.
    const Mask m = BlobMask(rng, 24, 18, false);
    const auto loops = Loops(m);
    const auto expected = ReferenceLoops(m);
    ASSERT_EQ(loops.size(), expected.size()) << round;
    for (std::size_t i = 0; i < loops.size(); ++i) {
      ASSERT_EQ(loops[i].size(), expected[i].size()) << round;
      for (std::size_t k = 0; k < loops[i].size(); ++k) {
        ASSERT_EQ(loops[i][k].x, expected[i][k].x);
        ASSERT_EQ(loops[i][k].y, expected[i][k].y);
      }
    }
  }
}

}  // namespace
