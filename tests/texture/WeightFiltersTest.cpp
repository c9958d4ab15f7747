// The weight-image filters against brute force written here.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

#include "core/CVGException.h"
#include "mesh/ZELArrayTriangulation.h"
#include "texture/ZELWeightFilters.h"
#include "tests/texture/TextureImages.h"

namespace {

using namespace teximg;

// Mostly bright pixels with scattered dark and mid values.
Grey Speckled(int w, int h, std::mt19937& random) {
  Grey image = Filled(w, h, 255);
  std::uniform_int_distribution<int> pick(0, 19);
  // One draw in twenty gives 0, one gives a dark value of 0 to 57 from a second draw (3 times 0 to
  // 19), one gives 200, and the other seventeen give 255.
  for (auto& p : image) {
    const int r = pick(random);
    p.value = static_cast<std::uint8_t>(r == 0 ? 0 : r == 1 ? 3 * pick(random) : r == 2 ? 200 : 255);
  }
  return image;
}

// The ramp table as the weight map reads it.
int Ramp(int v, int rampWidth, int inner, int plateau) {
  // With inner 2, plateau 2 and rampWidth 5, values up to 2 give 0, 3 and 4 give 1, 5 gives 51
  // (50.8 + 1, truncated), and 9 gives 255. With rampWidth 0 the reach equals inner + plateau, so
  // the line that divides by rampWidth is never evaluated.
  const int reach = inner + plateau + rampWidth;
  if (v <= inner) return 0;
  if (v <= inner + plateau) return 1;
  if (v <= reach) return std::min(255, static_cast<int>(254.0 / rampWidth * (v - inner - plateau) + 1));
  return 255;
}

TEST(DistanceRampSubsample, MatchesWindowSearch) {
  std::mt19937 random(5);
  for (int step = 1; step <= 3; ++step)
    for (int origin : {0, 1})
      for (int rampWidth : {0, 1, 5})
        for (int plateau : {0, 2}) {
          SCOPED_TRACE(testing::Message() << step << " " << origin << " " << rampWidth << " " << plateau);
          const int inner = 2, w = 13, h = 11;
          // The generator is seeded once, outside the loops, so each combination gets a different
          // image while the run stays repeatable. Adding or reordering combinations changes the
          // images of those that follow.
          const Grey source = Speckled(w, h, random);
          Grey out;
          DistanceRampSubsample(source, out, rampWidth, inner, step, origin, plateau);
          // Counts the samples origin, origin + step, ... that lie inside the image, rounding up.
          // For w 13, step 3 and origin 1 this is 14 / 3 = 4: columns 1, 4, 7 and 10.
          const int columns = (w + step - origin - 1) / step, rows = (h + step - origin - 1) / step;
          ASSERT_EQ(out.Width(), columns);
          ASSERT_EQ(out.Height(), rows);
          // A pixel farther away than this costs more than the radius by distance alone, and Ramp
          // gives 255 for any such sum, so clipping the search to this window cannot change the
          // expected value.
          const int radius = inner + plateau + rampWidth;
          for (int l = 0; l < rows; ++l)
            for (int j = 0; j < columns; ++j) {
              const int x = origin + j * step, y = origin + l * step;
              // A pixel's own value acts as a head start in distance: a pixel of value 3 on the
              // sample counts the same as a 0 three steps away. The search keeps the smallest
              // value plus city-block distance.
              int best = At(source, x, y);
              for (int yy = std::max(0, y - radius); yy <= std::min(h - 1, y + radius); ++yy)
                for (int xx = std::max(0, x - radius); xx <= std::min(w - 1, x + radius); ++xx)
                  best = std::min(best, At(source, xx, yy) + std::abs(xx - x) + std::abs(yy - y));
              ASSERT_EQ(At(out, j, l), Ramp(best, rampWidth, inner, plateau)) << j << "," << l;
            }
        }
}

TEST(DistanceRampSubsample, SizesAndArguments) {
  // Five columns at step 2 from 0: samples 0, 2 and 4.
  Grey row = FromRows({{0, 255, 255, 255, 255}});
  Grey out;
  DistanceRampSubsample(row, out, 0, 1, 2, 0, 0);
  // Sample 2 is two steps from the dark pixel, beyond inner 1, and with no plateau or ramp it goes
  // straight to 255.
  EXPECT_EQ(Pixels(out), Pixels(FromRows({{0, 255, 255}})));
  // No dark pixel in reach: 255 stays, other values pass the table.
  DistanceRampSubsample(FromRows({{255, 40, 255}}), out, 10, 3, 1, 0, 0);
  // The reach here is 10 + 3 = 13, so Ramp turns 40 into 255 as well and the expected row is 255
  // throughout.
  EXPECT_EQ(Pixels(out), Pixels(FromRows({{255, Ramp(40, 10, 3, 0), 255}})));
  // An origin past the image gives an empty output.
  DistanceRampSubsample(row, out, 0, 1, 2, 6, 0);
  // The column count is (5 + 2 - 6 - 1) / 2 = 0. The output still held three pixels from the call
  // before, so this also shows that an earlier result is cleared.
  EXPECT_EQ(out.Width() * out.Height(), 0);
  EXPECT_THROW(DistanceRampSubsample(row, out, 0, 1, 0, 0, 0), CVGException);
  EXPECT_THROW(DistanceRampSubsample(row, out, 0, 1, 1, -1, 0), CVGException);
}

TEST(ChamferRamp, LimitsByNeighboursAndMatchesCityBlockBruteForce) {
  std::mt19937 random(9);
  for (int rampWidth : {3, 10, 255}) {
    SCOPED_TRACE(rampWidth);
    // The rise per pixel, rounded to the nearest integer: 85 for width 3, 26 for width 10 (from
    // 25.5) and 1 for width 255.
    const int step = static_cast<int>(255.0 / rampWidth + 0.5);
    const Grey original = Speckled(19, 14, random);
    Grey image = original;
    ChamferRamp(image, rampWidth);
    const int w = image.Width(), h = image.Height();
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int p = At(image, x, y);
        ASSERT_LE(p, At(original, x, y));  // nothing raised
        // Each result is the minimum over all pixels of value plus step times distance. Moving to
        // a neighbour changes every such distance by at most one, so adjacent results differ by at
        // most one step.
        if (x + 1 < w) {
          ASSERT_LE(std::abs(p - At(image, x + 1, y)), step);
        }
        if (y + 1 < h) {
          ASSERT_LE(std::abs(p - At(image, x, y + 1)), step);
        }
        // The search covers the whole image because at step 1 a single 0 affects all of it: the
        // farthest corners of 19 x 14 are only 18 + 13 = 31 apart.
        int best = At(original, x, y);
        for (int yy = 0; yy < h; ++yy)
          for (int xx = 0; xx < w; ++xx)
            best = std::min(best, At(original, xx, yy) + step * (std::abs(xx - x) + std::abs(yy - y)));
        ASSERT_EQ(p, best) << x << "," << y;
      }
  }
  // Width 1: step 255, nothing changes; width 0 divides by zero.
  Grey image = Speckled(7, 5, random);
  const Grey before = image;
  // Even a neighbour of value 0 offers 0 + 255, which is no lower than any pixel can already be.
  ChamferRamp(image, 1);
  EXPECT_EQ(Pixels(image), Pixels(before));
  EXPECT_THROW(ChamferRamp(image, 0), CVGException);
}

TEST(RankFilter3x3, MatchesSortingAndLeavesNarrowImages) {
  std::mt19937 random(13);
  // Positions in the nine sorted values: 0 is the minimum, 4 the median and 8 the maximum.
  for (int index : {0, 4, 8})
    for (int passes : {1, 2}) {
      const Grey source = RandomGrey(9, 7, random);
      Grey expected = source;
      for (int pass = 0; pass < passes; ++pass) {
        // Writing into a copy keeps the one-pixel border as it was and makes every window read
        // only the previous pass's values, never ones already replaced in this pass.
        Grey next = expected;
        for (int y = 1; y + 1 < 7; ++y)
          for (int x = 1; x + 1 < 9; ++x) {
            std::vector<int> values;
            for (int dy = -1; dy <= 1; ++dy)
              for (int dx = -1; dx <= 1; ++dx) values.push_back(At(expected, x + dx, y + dy));
            std::sort(values.begin(), values.end());
            Set(next, x, y, values[static_cast<std::size_t>(index)]);
          }
        expected = next;
      }
      Grey out;
      RankFilter3x3(passes, source, out, index);
      EXPECT_EQ(Pixels(out), Pixels(expected)) << index << " " << passes;
    }
  // With a side shorter than 3 no pixel has a full 3 x 3 neighbourhood, so the output must equal
  // the input whatever the number of passes.
  for (auto [w, h] : {std::pair{1, 6}, std::pair{2, 6}, std::pair{6, 2}}) {
    const Grey narrow = RandomGrey(w, h, random);
    Grey out;
    RankFilter3x3(3, narrow, out, 4);
    EXPECT_EQ(Pixels(out), Pixels(narrow));
  }
  Grey out;
  EXPECT_THROW(RankFilter3x3(1, Filled(3, 3, 0), out, 9), CVGException);
}

// The function builds its own output and returns it, so one loop can check filters with different
// signatures. The functions capture the test's locals by reference and must run before that test
// returns.
struct FilterCase {
  const char* name;
  std::function<Grey()> run;
  Grey expected;
};

TEST(WeightFilters, SmallCases) {
  // The 0 sits in column 3, row 3, directly above the bottom border. One dilation would reach row
  // 4, but the border is kept, so only rows 2 and 3 change.
  const Grey spot = FromRows({{9, 9, 9, 9, 9, 9},
                              {9, 9, 9, 9, 9, 9},
                              {9, 9, 9, 9, 9, 9},
                              {9, 9, 9, 0, 9, 9},
                              {9, 9, 9, 9, 9, 9}});
  const std::vector<FilterCase> cases{
      {"dilate value 0 once: 3 x 3 around it, border kept",
       [&] {
         Grey out;
         DilateValue(1, 0, spot, out);
         return out;
       },
       FromRows({{9, 9, 9, 9, 9, 9},
                 {9, 9, 9, 9, 9, 9},
                 {9, 9, 0, 0, 0, 9},
                 {9, 9, 0, 0, 0, 9},
                 {9, 9, 9, 9, 9, 9}})},
      {"dilate twice, in place",
       [&] {
         Grey image = spot;
         // Source and output are the same image here, so the filter must not read pixels it has
         // already overwritten, or the value would spread too far.
         DilateValue(2, 0, image, image);
         return image;
       },
       FromRows({{9, 9, 9, 9, 9, 9},
                 {9, 0, 0, 0, 0, 9},
                 {9, 0, 0, 0, 0, 9},
                 {9, 0, 0, 0, 0, 9},
                 {9, 9, 9, 9, 9, 9}})},
      {"dilate a value the image lacks",
       [&] {
         Grey out;
         DilateValue(3, 4, spot, out);
         return out;
       },
       spot},
      {"fill a border of width 1",
       [&] {
         Grey image = Filled(4, 4, 7);
         FillBorder(1, 2, image);
         return image;
       },
       FromRows({{2, 2, 2, 2}, {2, 7, 7, 2}, {2, 7, 7, 2}, {2, 2, 2, 2}})},
      {"fill a border wider than half",
       [&] {
         Grey image = Filled(5, 3, 7);
         // In three rows, a top and a bottom border of two rows overlap and leave no interior.
         FillBorder(2, 1, image);
         return image;
       },
       Filled(5, 3, 1)},
      {"threshold",
       [&] {
         Grey out;
         // The limit 1 itself falls on the low side: 0 and 1 become 3, while 2 and 255 become 200.
         ThresholdImage(FromRows({{0, 1, 2, 255}}), out, 1, 200, 3);
         return out;
       },
       FromRows({{3, 3, 200, 200}})},
      {"invert",
       [&] {
         Grey out;
         InvertMask(FromRows({{0, 1, 255}, {0, 0, 9}}), out);
         return out;
       },
       FromRows({{255, 0, 0}, {255, 255, 0}})},
      {"footprint at step 1 gets two empty rows and columns",
       [&] {
         int x = 10, y = 4;
         Grey out;
         // x and y go in as the footprint's position and come back as the output's, moved by the
         // two added cells: 10 to 8 and 4 to 2. At step 1 the footprint's values are copied, so
         // the 1s stay 1 instead of becoming 255.
         FootprintToGrid(FromRows({{1, 0}, {1, 1}}), x, y, 1, 0, out);
         EXPECT_EQ(x, 8);
         EXPECT_EQ(y, 2);
         return out;
       },
       FromRows({{0, 0, 0, 0, 0, 0},
                 {0, 0, 0, 0, 0, 0},
                 {0, 0, 1, 0, 0, 0},
                 {0, 0, 1, 1, 0, 0},
                 {0, 0, 0, 0, 0, 0},
                 {0, 0, 0, 0, 0, 0}})},
  };
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Grey out = c.run();
    EXPECT_EQ(out.Width(), c.expected.Width());
    EXPECT_EQ(Pixels(out), Pixels(c.expected));
  }
  Grey out;
  int x = 0, y = 0;
  EXPECT_THROW(FootprintToGrid(spot, x, y, 0, 0, out), CVGException);
  EXPECT_THROW(FootprintToGrid(spot, x, y, 2, -1, out), CVGException);
}

// On coarser grids a cell is 255 exactly when its sample lies within
// city-block distance 2 step - 1 of a footprint pixel.
TEST(FootprintToGrid, CoarseGridMatchesDistance) {
  std::mt19937 random(21);
  for (int step : {2, 3})
    for (int origin : {0, 1}) {
      SCOPED_TRACE(testing::Message() << step << " " << origin);
      Grey footprint = Filled(9, 7, 0);
      std::bernoulli_distribution on(0.15);
      for (auto& p : footprint) p.value = on(random) ? 1 : 0;
      const int fx = 17, fy = 12;
      int x = fx, y = fy;
      Grey out;
      FootprintToGrid(footprint, x, y, step, origin, out);
      // The first grid sample at or after the footprint's edge, less two cells of margin. At step
      // 3 and origin 0, pixel 17 gives cell 6 and then 4, whose sample at 12 is exactly 5 away,
      // the furthest distance that still counts.
      EXPECT_EQ(x, (fx + step - origin - 1) / step - 2);
      EXPECT_EQ(y, (fy + step - origin - 1) / step - 2);
      EXPECT_EQ(x + out.Width() - 1, (fx + 9 - origin - 1) / step + 2);
      EXPECT_EQ(y + out.Height() - 1, (fy + 7 - origin - 1) / step + 2);
      for (int r = 0; r < out.Height(); ++r)
        for (int c = 0; c < out.Width(); ++c) {
          // Converts the output cell back to its sample's image pixel, using the x and y the call
          // returned, so a wrong returned position would also show up as wrong cells.
          const int sx = origin + step * (x + c), sy = origin + step * (y + r);
          bool near = false;
          for (int j = 0; j < 7; ++j)
            for (int i = 0; i < 9; ++i)
              if (At(footprint, i, j) != 0 && std::abs(fx + i - sx) + std::abs(fy + j - sy) <= 2 * step - 1)
                near = true;
          ASSERT_EQ(At(out, c, r), near ? 255 : 0) << c << "," << r;
        }
    }
}

TEST(ComputeTriangleAreas, DegenerateTriangleAndResize) {
  hvector<ZELFloatVector3> vertices;
  for (ZELFloatVector3 v : {ZELFloatVector3{0, 0, 0}, ZELFloatVector3{3, 0, 0}, ZELFloatVector3{0, 4, 0},
                            ZELFloatVector3{6, 0, 0}, ZELFloatVector3{0, 0, 2}})
    vertices.push_back(v);
  hvector<ZELSimpleTriangle> triangles;
  triangles.push_back(ZELSimpleTriangle(0, 1, 2));  // right angle, legs 3 and 4
  triangles.push_back(ZELSimpleTriangle(3, 1, 0));  // three points on a line
  triangles.push_back(ZELSimpleTriangle(1, 4, 2));  // edges (-3,0,2), (-3,4,0): |(-8,-6,-12)| / 2
  ZELArrayTriangulation mesh(vertices, triangles);
  // Starts longer than the triangle count and filled with 99, so a list that is not shortened, or
  // an entry left unwritten for the degenerate triangle, is noticed.
  std::vector<float> areas(7, 99.0f);
  ComputeTriangleAreas(mesh, areas);
  ASSERT_EQ(areas.size(), 3u);
  EXPECT_FLOAT_EQ(areas[0], 6.0f);
  EXPECT_EQ(areas[1], 0.0f);
  EXPECT_FLOAT_EQ(areas[2], static_cast<float>(0.5 * std::sqrt(64.0 + 36.0 + 144.0)));
}

}  // namespace
