// The box sweep against a brute-force pair search, and its report order
// against the plain two-axis sweep.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "core/CVGException.h"
#include "geometry/ZELBoxSweep.h"

namespace {

using Pair = std::pair<std::intptr_t, std::intptr_t>;

void Record(void* user, void* a, void* b) {
  static_cast<std::vector<Pair>*>(user)->emplace_back(reinterpret_cast<std::intptr_t>(a),
                                                       reinterpret_cast<std::intptr_t>(b));
}

void* Id(std::size_t i) { return reinterpret_cast<void*>(static_cast<std::intptr_t>(i + 1)); }

std::vector<Pair> Sweep(ZELBoxSweep& sweep) {
  std::vector<Pair> pairs;
  sweep.FindOverlaps(Record, &pairs);
  return pairs;
}

std::vector<Pair> Sweep(const std::vector<std::array<int, 4>>& boxes) {
  ZELBoxSweep sweep(static_cast<int>(boxes.size()));
  for (std::size_t i = 0; i < boxes.size(); ++i) EXPECT_TRUE(sweep.AddBox(boxes[i].data(), Id(i)));
  return Sweep(sweep);
}

// Every overlapping pair, named as (the box whose lower y end sorts first,
// the other): lower y, then the order of adding.
std::vector<Pair> BruteForce(const std::vector<std::array<int, 4>>& boxes) {
  std::vector<Pair> pairs;
  for (std::size_t i = 0; i < boxes.size(); ++i)
    for (std::size_t j = i + 1; j < boxes.size(); ++j) {
      const auto& a = boxes[i];
      const auto& b = boxes[j];
      if (a[0] <= b[2] && b[0] <= a[2] && a[1] <= b[3] && b[1] <= a[3]) {
        const bool aFirst = a[1] <= b[1];
        pairs.emplace_back(aFirst ? Pair(i + 1, j + 1) : Pair(j + 1, i + 1));
      }
    }
  return pairs;
}

// The sweep as first built, kept as the reference for the order of the
// reports: x ends sorted and swept with a table of the pairs that meet on x,
// then y ends sorted and swept, each opening box paired with the open boxes
// (most recently opened first) that the table holds.
std::vector<Pair> BoxSweepReference(const std::vector<std::array<int, 4>>& boxes) {
  struct End {
    int coordinate;
    bool upper;
    int box;
  };
  const int n = static_cast<int>(boxes.size());
  std::set<std::pair<int, int>> onX;
  std::vector<int> inPlay(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) inPlay[static_cast<std::size_t>(i)] = i;
  std::vector<Pair> pairs;
  for (int axis = 0; axis < 2; ++axis) {
    std::vector<End> ends;
    for (const int i : inPlay) {
      ends.push_back({boxes[static_cast<std::size_t>(i)][static_cast<std::size_t>(axis)], false, i});
      ends.push_back({boxes[static_cast<std::size_t>(i)][static_cast<std::size_t>(axis + 2)], true, i});
    }
    std::sort(ends.begin(), ends.end(), [](const End& a, const End& b) {
      if (a.coordinate != b.coordinate) return a.coordinate < b.coordinate;
      if (a.upper != b.upper) return !a.upper;
      return a.box < b.box;
    });
    std::vector<int> active;  // most recently opened last
    std::vector<char> open(static_cast<std::size_t>(n), 0), overlap(static_cast<std::size_t>(n), 0);
    for (const End& end : ends) {
      if (!open[static_cast<std::size_t>(end.box)]) {
        for (auto it = active.rbegin(); it != active.rend(); ++it) {
          const std::pair<int, int> key = std::minmax(*it, end.box);
          if (axis == 0) {
            if (onX.insert(key).second) overlap[static_cast<std::size_t>(*it)] = overlap[static_cast<std::size_t>(end.box)] = 1;
          } else if (onX.count(key)) {
            pairs.emplace_back(*it + 1, end.box + 1);
          }
        }
        open[static_cast<std::size_t>(end.box)] = 1;
        active.push_back(end.box);
      } else {
        active.erase(std::find(active.begin(), active.end(), end.box));
      }
    }
    std::erase_if(inPlay, [&](int i) { return !overlap[static_cast<std::size_t>(i)]; });
  }
  return pairs;
}

std::vector<Pair> Sorted(std::vector<Pair> pairs) {
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

TEST(BoxSweep, DocumentedCases) {
  struct Case {
    const char* name;
    std::vector<std::array<int, 4>> boxes;
    std::vector<Pair> expected;
  };
  const Case cases[] = {
      {"touching at a corner", {{0, 0, 2, 2}, {2, 2, 4, 4}}, {{1, 2}}},
      {"apart on x", {{0, 0, 1, 1}, {2, 0, 3, 1}}, {}},
      {"overlap on x only", {{0, 0, 4, 1}, {1, 3, 2, 5}}, {}},
      {"overlap on y only", {{0, 0, 1, 4}, {3, 1, 5, 2}}, {}},
      {"three mutually overlapping", {{0, 0, 4, 4}, {1, 1, 5, 5}, {2, 2, 6, 6}},
       {{1, 2}, {1, 3}, {2, 3}}},
      {"opened later is reported second", {{0, 5, 4, 9}, {1, 1, 2, 6}}, {{2, 1}}},
      {"duplicates", {{1, 1, 1, 1}, {1, 1, 1, 1}}, {{1, 2}}},
      {"no boxes", {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Sorted(Sweep(c.boxes)), Sorted(c.expected)) << c.name;
}

TEST(BoxSweep, RandomBoxSetsMatchBruteForce) {
  std::mt19937_64 random(117);
  for (int set = 0; set < 1000; ++set) {
    const int count = 1 + set % 60;
    const int range = set % 3 == 0 ? 6 : 60;  // small ranges: many touching boxes
    std::uniform_int_distribution<int> position(0, range), size(0, range / 3);
    std::vector<std::array<int, 4>> boxes;
    for (int i = 0; i < count; ++i) {
      if (i > 0 && position(random) % 8 == 0) {
        boxes.push_back(boxes[static_cast<std::size_t>(position(random)) % boxes.size()]);
        continue;
      }
      const int x = position(random), y = position(random);
      boxes.push_back({x, y, x + size(random), y + size(random)});
      if (set % 5 == 4 && i % 7 == 0) boxes.back()[2] += 3 * range;  // a few long boxes
    }
    ZELBoxSweep sweep(count);
    for (std::size_t i = 0; i < boxes.size(); ++i) ASSERT_TRUE(sweep.AddBox(boxes[i].data(), Id(i)));
    const std::vector<Pair> found = Sweep(sweep);
    // Equal as multisets: each pair once, in the expected order; and
    // reported in the order of the reference sweep.
    ASSERT_EQ(Sorted(found), Sorted(BruteForce(boxes))) << "set " << set;
    ASSERT_EQ(found, BoxSweepReference(boxes)) << "set " << set;
    ASSERT_TRUE(Sweep(sweep).empty()) << "set " << set;
  }
}

TEST(BoxSweep, FullPoolAndBadInput) {
  ZELBoxSweep sweep(2);
  const int a[4] = {0, 0, 5, 5}, b[4] = {1, 1, 2, 2}, c[4] = {0, 0, 9, 9};
  EXPECT_TRUE(sweep.AddBox(a, Id(0)));
  EXPECT_TRUE(sweep.AddBox(b, Id(1)));
  EXPECT_FALSE(sweep.AddBox(c, Id(2)));
  EXPECT_EQ(sweep.Count(), 2);
  EXPECT_EQ(Sweep(sweep), (std::vector<Pair>{{1, 2}}));

  const int inverted[4] = {3, 0, 2, 1};
  ZELBoxSweep other(1);
  EXPECT_THROW(other.AddBox(inverted, Id(0)), CVGException);
  EXPECT_THROW(ZELBoxSweep(-1), CVGException);
}

// Contour uncrossing gives every contour point a box; a large pool must not
// cost the square of its capacity.
TEST(BoxSweep, LargePoolOfChainedBoxes) {
  const int n = 20000;
  ZELBoxSweep sweep(n);
  std::vector<std::array<int, 4>> boxes;
  for (int i = 0; i < n; ++i) {
    boxes.push_back({i, i + i % 3, i + 1, i + i % 3 + 1});
    ASSERT_TRUE(sweep.AddBox(boxes.back().data(), Id(static_cast<std::size_t>(i))));
  }
  // Only neighbours overlap on x.
  std::vector<Pair> expected;
  for (std::size_t i = 0; i + 1 < boxes.size(); ++i) {
    const std::vector<Pair> pair = BruteForce({boxes[i], boxes[i + 1]});
    for (const Pair& p : pair) expected.emplace_back(p.first + i, p.second + i);
  }
  EXPECT_EQ(Sorted(Sweep(sweep)), Sorted(expected));
}

}  // namespace
