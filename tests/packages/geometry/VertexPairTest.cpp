/*
 * Checks ZELVertexPair as a key for ordered containers. The third constructor argument chooses
 * between keeping the given order and putting the smaller index first, and equality and ordering
 * then look at the stored values alone.
 */
#include <cstdint>
#include <vector>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "geometry/ZELVertexPair.h"

TEST(VertexPair, DirectedKeepsOrderSortedStoresMinMax) {
  const ZELVertexPair directed(7, 3, false);
  EXPECT_EQ(directed.first, 7);
  EXPECT_EQ(directed.second, 3);
  const ZELVertexPair sorted(7, 3, true);
  EXPECT_EQ(sorted.first, 3);
  EXPECT_EQ(sorted.second, 7);
  EXPECT_EQ(ZELVertexPair(3, 7, true), sorted);
  EXPECT_NE(ZELVertexPair(3, 7, false), directed);
  EXPECT_EQ(ZELVertexPair(-4, -4, true), ZELVertexPair(-4, -4, false));
}

TEST(VertexPair, OrdersByFirstThenSecond) {
  // Includes negative and extreme indices, so a comparison by a packed or
  // unsigned form would misplace them.
  const std::set<ZELVertexPair> pairs = {
      {2, 1, false}, {1, 5, false}, {-3, 9, false}, {1, -2, false},
      {INT32_MAX, INT32_MIN, false}, {INT32_MIN, INT32_MAX, false}, {1, 5, false}};
  // Seven pairs go in and six come out, as (1, 5) is given twice.
  const std::vector<ZELVertexPair> expected = {
      {INT32_MIN, INT32_MAX, false}, {-3, 9, false}, {1, -2, false},
      {1, 5, false}, {2, 1, false}, {INT32_MAX, INT32_MIN, false}};
  EXPECT_EQ(std::vector<ZELVertexPair>(pairs.begin(), pairs.end()), expected);

  std::map<ZELVertexPair, int> edges;
  edges.emplace(ZELVertexPair(4, 9, false), 1);
  EXPECT_FALSE(edges.emplace(ZELVertexPair(4, 9, false), 2).second);
  // The directed pair (9, 4) is a different key from (4, 9), while the sorted one is stored as (4,
  // 9) and finds the entry.
  EXPECT_EQ(edges.count(ZELVertexPair(9, 4, false)), 0u);
  EXPECT_EQ(edges.count(ZELVertexPair(9, 4, true)), 1u);
}
