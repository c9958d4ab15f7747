// The printed mat's pattern: cell positions, bits, circles and the bit-run
// searches, against the figure's own numbers and brute-force references.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "cameras/CMatPattern.h"

namespace {

TEST(MatPattern, CountsAndCircles) {
  const CMatPattern pattern;
  EXPECT_EQ(pattern.GetCellCount(), 60);
  EXPECT_EQ(pattern.GetCircleCount(), 2);
  // Both outputs start at -1, a value no circle has, so a call that leaves them unwritten fails
  // the checks.
  float radius = -1, pen = -1;
  pattern.GetCircle(0, radius, pen);
  EXPECT_EQ(radius, 1.0f);
  EXPECT_EQ(pen, 0.0f);
  pattern.GetCircle(1, radius, pen);
  EXPECT_EQ(radius, 0.3888f);
  EXPECT_EQ(pen, 0.0f);
  // Index 2 is one past the last circle, and the radius expected for it is that of circle 0.
  pattern.GetCircle(2, radius, pen);
  EXPECT_EQ(radius, 1.0f);
}

TEST(MatPattern, CellTable) {
  const CMatPattern pattern;
  // cell, sector, ring, bit
  struct Row {
    int cell, sector, ring, bit;
  };
  // The cell number is (sector - 1) * 4 + ring, and its bit is bit number ring of the sector
  // number. Cell 42 is sector 11, ring 2: 11 is 1011 in binary, so its bit 2 is 0.
  const Row rows[] = {
      {0, 1, 0, 1},  {1, 1, 1, 0},  {2, 1, 2, 0},  {3, 1, 3, 0},  {4, 2, 0, 0},
      {5, 2, 1, 1},  {28, 8, 0, 0}, {31, 8, 3, 1}, {40, 11, 0, 1}, {42, 11, 2, 0},
      {56, 15, 0, 1}, {59, 15, 3, 1},
  };
  // Ring r lies at 1 - (r + 1) * 0.12224, so ring 0 is the outermost.
  const double radii[] = {0.87776, 0.75552, 0.63328, 0.51104};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.cell);
    float x = 0, y = 0, size = 0;
    EXPECT_EQ(pattern.GetCell(row.cell, x, y, size), row.bit);
    EXPECT_EQ(pattern.GetCellBit(row.cell), row.bit);
    EXPECT_NEAR(std::hypot(x, y), radii[row.ring], 2e-6);
    // A cell sits at the middle of its 24 degree sector: sector 1 at 12 degrees, sector 15 at 348.
    const double angle = (row.sector - 0.5) * 24.0 * std::numbers::pi / 180.0;
    // atan2 returns angles within -pi to pi, so the expected angle is folded into that range
    // first: 348 degrees becomes -12.
    EXPECT_NEAR(std::atan2(y, x), std::remainder(angle, 2 * std::numbers::pi), 2e-5);
    EXPECT_NEAR(size, 0.12224 * 0.65, 1e-6);
    EXPECT_NEAR(size, 0.0795, 1e-4);
  }
}

TEST(MatPattern, CellsAreTheFloatFigure) {
  // The figure is computed in floats with pi as 3.14159; the detector's mat
  // points must be these very numbers.
  const CMatPattern pattern;
  for (int i = 0; i < 60; ++i) {
    // The comparisons below are exact, so these expressions must stay in float and keep their
    // order of operations; regrouping them can change the last bit.
    const float e = (1.0f - 0.3888f) / 5.0f;
    const float rho = 1.0f - static_cast<float>(i % 4 + 1) * e;
    // i / 4 must stay an integer division, as it gives all four cells of a sector the same angle.
    const float theta = (static_cast<float>(i / 4 + 1) - 0.5f) * 2.0f * 3.14159f / 15.0f;
    float x = 0, y = 0, size = 0;
    pattern.GetCell(i, x, y, size);
    EXPECT_EQ(x, rho * std::cos(theta)) << i;
    EXPECT_EQ(y, rho * std::sin(theta)) << i;
    EXPECT_EQ(size, e * 0.65f) << i;
  }
}

// Bits of the cells k .. k + length - 1 by sector arithmetic alone.
std::vector<int> BruteForceRuns(const std::vector<int>& bits) {
  std::vector<int> starts;
  const int length = static_cast<int>(bits.size());
  // Ascending sectors and rings give the starts in ascending order, which the vector comparison
  // relies on. A run longer than four bits never enters the ring loop.
  for (int sector = 1; sector <= 15; ++sector)
    for (int ring = 0; ring + length <= 4; ++ring) {
      bool same = true;
      for (int j = 0; j < length; ++j) same = same && ((sector >> (ring + j)) & 1) == bits[j];
      if (same) starts.push_back((sector - 1) * 4 + ring);
    }
  return starts;
}

TEST(MatPattern, FindBitSequence) {
  const CMatPattern pattern;
  struct Case {
    std::vector<int> bits;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {{1, 1, 1, 1}, {56}},
      {{0, 0, 0, 1}, {28}},
      {{1, 0, 0, 0}, {0}},
      {{0, 1, 1, 0}, {20}},
      {{1, 1, 1, 1, 1}, {}},
  };
  for (const Case& c : cases) {
    std::vector<int> found;
    pattern.FindBitSequence(c.bits, found);
    EXPECT_EQ(found, c.expected);
  }
  // Each sector's four bits name it alone.
  for (int sector = 1; sector <= 15; ++sector) {
    // The -7 already in the list must survive: results are appended, not written over it.
    std::vector<int> found{-7};
    pattern.FindBitSequence({sector & 1, (sector >> 1) & 1, (sector >> 2) & 1, (sector >> 3) & 1},
                            found);
    EXPECT_EQ(found, (std::vector<int>{-7, (sector - 1) * 4})) << sector;
  }
  // Every run of one to four bits: runs never cross a sector boundary.
  for (int length = 1; length <= 4; ++length)
    for (int value = 0; value < (1 << length); ++value) {
      std::vector<int> bits;
      for (int j = 0; j < length; ++j) bits.push_back((value >> j) & 1);
      std::vector<int> found;
      pattern.FindBitSequence(bits, found);
      EXPECT_EQ(found, BruteForceRuns(bits)) << length << " " << value;
    }
  std::vector<int> ones;
  pattern.FindBitSequence({1}, ones);
  // Each of the four bits is set in 8 of the numbers 1 to 15, hence 4 * 8 ones.
  EXPECT_EQ(ones.size(), 32u);
}

TEST(MatPattern, GetSectorCells) {
  const CMatPattern pattern;
  struct Case {
    int k, count;
    std::vector<int> expected;
  };
  // The count is cut at the sector's end: four cells from 5 give only 5, 6 and 7, since 8 opens
  // the next sector.
  const Case cases[] = {
      {0, 4, {0, 1, 2, 3}}, {5, 4, {5, 6, 7}}, {7, 1, {7}},
      {58, 5, {58, 59}},    {12, 0, {}},       {33, 2, {33, 34}},
  };
  for (const Case& c : cases) {
    std::vector<int> cells{99};
    pattern.GetSectorCells(c.k, c.count, cells);
    std::vector<int> expected{99};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(cells, expected) << c.k << " " << c.count;
  }
}

}  // namespace
