// The box tree: queries against a brute-force scan, the structure it keeps
// (acceptance, shared leaves, medians, flat boxes on split planes) and its
// refusals.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "core/CVGRandom.h"
#include "mesh/ZELKDtree.h"

namespace {

using Tree = ZELKDtree<3>;
using Node = ZELKDtreeNode<3>;
using Box = Tree::Box;

// Box from its minimum and maximum corners.
Box MakeBox(double x0, double y0, double z0, double x1, double y1, double z1) {
  // The maximum corner is stored first: on axis k, element k is the upper bound and element 3 + k
  // the lower. MakeBox(0, 0, -4, 1, 1, -2) becomes {1, 1, -2, 0, 0, -4}. The nodeBox checks below
  // index the same way.
  return {x1, y1, z1, x0, y0, z0};
}

// Boxes that merely touch count as overlapping. A NaN bound makes both comparisons false and so
// separates nothing, which is why this test suits finite boxes only.
bool ClosedOverlap(const Box& a, const Box& b) {
  for (int k = 0; k < 3; ++k)
    if (a[k] < b[3 + k] || a[3 + k] > b[k]) return false;
  return true;
}

// Strict on both sides, so boxes that share just a face fail. A flat box strictly inside another
// passes: on one axis 2..2 against 0..4 gives 2 > 0 and 2 < 4. Two identical flat boxes fail,
// since 2 > 2 is false.
bool PositiveOverlap(const Box& a, const Box& b) {
  for (int k = 0; k < 3; ++k)
    if (!(a[k] > b[3 + k] && a[3 + k] < b[k])) return false;
  return true;
}

// An inner node must have both children, as neither pointer is checked. An item stored in several
// leaves is seen once for each of them.
void ForEachLeaf(const Node* node, const std::function<void(const Node*)>& visit) {
  if (node->IsLeaf()) {
    visit(node);
    return;
  }
  ForEachLeaf(node->lower, visit);
  ForEachLeaf(node->upper, visit);
}

// Tiny, ordinary, huge and flat boxes, points and duplicates; coordinates on
// a half-unit grid, so that flat boxes and centres fall on split values.
std::vector<Box> RandomBoxes(unsigned seed, int count) {
  std::mt19937 random(seed);
  // With 20 cells the remainder runs from 0 to 40, giving coordinates 0, 0.5, ..., 20. The half
  // sizes on the next line run from 0.5 to 3 in the same step.
  auto grid = [&](int cells) { return 0.5 * static_cast<int>(random() % static_cast<unsigned>(2 * cells + 1)); };
  auto size = [&] { return 0.5 * (1 + static_cast<int>(random() % 6)); };
  std::vector<Box> boxes;
  while (static_cast<int>(boxes.size()) < count) {
    const double x = grid(20), y = grid(20), z = grid(20);
    switch (random() % 7) {
      case 0: boxes.push_back(MakeBox(x - 1e-3, y - 1e-3, z - 1e-3, x + 1e-3, y + 1e-3, z + 1e-3)); break;
      case 1: boxes.push_back(MakeBox(x - 60, y - 60, z - 60, x + 60, y + 60, z + 60)); break;
      case 2: {
        Box b = MakeBox(x - size(), y - size(), z - size(), x + size(), y + size(), z + size());
        const int axis = static_cast<int>(random() % 3);
        // Both bounds on the chosen axis become the centre's coordinate, which makes the box flat
        // there while the other two axes keep their extent.
        b[axis] = b[3 + axis] = axis == 0 ? x : axis == 1 ? y : z;
        boxes.push_back(b);
        break;
      }
      case 3: boxes.push_back(MakeBox(x, y, z, x, y, z)); break;
      case 4:
        // A duplicate needs an earlier box. On an empty list the case falls through to an ordinary
        // box, so every pass of the loop adds one. Appending an element of the vector to itself is
        // valid even when the storage grows.
        if (!boxes.empty()) {
          boxes.push_back(boxes[random() % boxes.size()]);
          break;
        }
        [[fallthrough]];
      default: boxes.push_back(MakeBox(x - size(), y - size(), z - size(), x + size(), y + size(), z + size()));
    }
  }
  return boxes;
}

// Points, ordinary boxes, and boxes that touch an item only at its border.
std::vector<Box> Queries(const std::vector<Box>& items, unsigned seed) {
  std::mt19937 random(seed);
  // The range reaches 2 beyond the grid of centres at either end, so queries also fall near and
  // outside its border.
  std::uniform_real_distribution<double> coordinate(-2, 22);
  std::vector<Box> queries;
  // Each round adds four queries, 480 in all. The list of items must not be empty, because its
  // size is used as a divisor below.
  for (int i = 0; i < 120; ++i) {
    const double x = coordinate(random), y = coordinate(random), z = coordinate(random);
    queries.push_back(MakeBox(x, y, z, x, y, z));
    // The x and y extents are zero whenever i is a multiple of 5 or 7, so flat queries and, at i =
    // 0, a mere segment along z are included.
    queries.push_back(MakeBox(x, y, z, x + 0.5 * (i % 5), y + 0.3 * (i % 7), z + 1.0));
    const Box& item = items[random() % items.size()];
    Box touching = item;
    const int axis = static_cast<int>(random() % 3);
    // The query starts where the item ends. An item spanning 2..5 on the axis gets the query 5..8,
    // which meets it only at 5. The minimum of 0.25 gives the query some width when the item is
    // flat.
    const double width = std::max(item[axis] - item[3 + axis], 0.25);
    touching[3 + axis] = item[axis];
    touching[axis] = item[axis] + width;
    queries.push_back(touching);
    queries.push_back(MakeBox(item[3], item[4], item[5], item[3], item[4], item[5]));  // a corner
  }
  return queries;
}

// The reference answer has the same form as the tree's, a set of item numbers, so the two can be
// compared directly.
std::set<int> Scan(const std::vector<Box>& items, const Box& query) {
  std::set<int> found;
  for (std::size_t i = 0; i < items.size(); ++i)
    if (ClosedOverlap(items[i], query)) found.insert(static_cast<int>(i));
  return found;
}

enum class Filling { DeferredThenBuild, WhileInserting };

// Each box is appended before its number is inserted, because Insert receives only the number and
// the box has to be found in itemBoxes. A limit of 0 postpones splitting; with 8 the tree splits
// as it fills.
void Fill(Tree& tree, const std::vector<Box>& boxes, Filling filling) {
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    tree.itemBoxes.push_back(boxes[i]);
    tree.Insert(tree.Root(), static_cast<int>(i), filling == Filling::WhileInserting ? 8 : 0);
  }
  if (filling == Filling::DeferredThenBuild) {
    // Nothing split until Build.
    EXPECT_TRUE(tree.Root()->IsLeaf());
    // Counted through the tree's own acceptance test, since refused boxes keep their number in
    // itemBoxes without being stored in the root.
    const auto stored = std::count_if(boxes.begin(), boxes.end(),
                                      [&](const Box& b) { return Tree::Accepts(b, tree.Root()->nodeBox); });
    EXPECT_EQ(tree.Root()->items.size(), static_cast<std::size_t>(stored));
    tree.Build(tree.Root(), 20);
  }
}

std::vector<std::set<int>> Answers(const Tree& tree, const std::vector<Box>& queries) {
  std::vector<std::set<int>> answers;
  for (const Box& q : queries) {
    // Every query gets a fresh set, so nothing found for one query can show up in the answer to
    // the next.
    answers.emplace_back();
    tree.FindContaining(q, tree.Root(), answers.back());
  }
  return answers;
}

TEST(KDtree, QueriesMatchABruteForceScan) {
  for (const unsigned dataSeed : {3u, 17u}) {
    const std::vector<Box> items = RandomBoxes(dataSeed, 700);
    const std::vector<Box> queries = Queries(items, dataSeed + 1);
    for (const Filling filling : {Filling::DeferredThenBuild, Filling::WhileInserting}) {
      SCOPED_TRACE(testing::Message() << "data " << dataSeed << (filling == Filling::WhileInserting ? " limit 8" : " build 20"));
      std::vector<std::vector<std::set<int>>> bySeed;
      for (const std::uint32_t generatorSeed : {1u, 4242u}) {
        // Seeding comes before the tree is filled because splitting may draw random numbers to
        // choose its planes. Two seeds can give differently shaped trees, yet the answers must
        // agree.
        CVGRandom::Seed(generatorSeed);
        Tree tree;
        Fill(tree, items, filling);
        EXPECT_FALSE(tree.Root()->IsLeaf());
        bySeed.push_back(Answers(tree, queries));
        for (std::size_t q = 0; q < queries.size(); ++q)
          ASSERT_EQ(bySeed.back()[q], Scan(items, queries[q])) << "query " << q;
      }
      EXPECT_EQ(bySeed[0], bySeed[1]);
    }
  }
}

TEST(KDtree, LeavesHoldAcceptedItemsAndOverlappingPairsShareALeaf) {
  const std::vector<Box> items = RandomBoxes(29, 500);
  for (const Filling filling : {Filling::DeferredThenBuild, Filling::WhileInserting}) {
    Tree tree;
    Fill(tree, items, filling);
    // The leaves of each item are kept as sets of pointers in the same order, which the
    // set_intersection below needs to find common ones.
    std::vector<std::set<const Node*>> leavesOf(items.size());
    int leaves = 0;
    ForEachLeaf(tree.Root(), [&](const Node* leaf) {
      ++leaves;
      // Each leaf keeps one list of centres per axis, as long as its list of items.
      for (int k = 0; k < 3; ++k) EXPECT_EQ(leaf->centres[k].size(), leaf->items.size());
      for (int item : leaf->items) {
        EXPECT_TRUE(Tree::Accepts(items[static_cast<std::size_t>(item)], leaf->nodeBox));
        leavesOf[static_cast<std::size_t>(item)].insert(leaf);
      }
    });
    EXPECT_GT(leaves, 2);
    for (std::size_t a = 0; a < items.size(); ++a) {
      EXPECT_FALSE(leavesOf[a].empty()) << a;
      for (std::size_t b = a + 1; b < items.size(); ++b) {
        // Boxes that only touch may end up on opposite sides of a split plane, so no common leaf
        // is demanded of them.
        if (!PositiveOverlap(items[a], items[b])) continue;
        std::vector<const Node*> shared;
        std::set_intersection(leavesOf[a].begin(), leavesOf[a].end(), leavesOf[b].begin(), leavesOf[b].end(),
                              std::back_inserter(shared));
        EXPECT_FALSE(shared.empty()) << a << " and " << b;
      }
    }
  }
}

// Boxes of half-width 0.25 centred at x = 0, 1, ..., count - 1.
Tree Row(int count) {
  // The limit of 0 leaves all items in the root for the caller to build. Neighbouring boxes are
  // 0.5 apart in x, while all centres coincide in y and z, so only x can tell them apart.
  Tree tree;
  for (int i = 0; i < count; ++i) {
    tree.itemBoxes.push_back(MakeBox(i - 0.25, -0.25, -0.25, i + 0.25, 0.25, 0.25));
    tree.Insert(tree.Root(), i, 0);
  }
  return tree;
}

TEST(KDtree, ExactMedianUpTo41CentresSampledAbove) {
  // 41 centres: the lower median, 20, whatever the generator's state, and
  // no draws.
  for (const std::uint32_t seed : {1u, 99u}) {
    CVGRandom::Seed(seed);
    Tree tree = Row(41);
    tree.Build(tree.Root(), 1);
    ASSERT_FALSE(tree.Root()->IsLeaf());
    // The centres are 0 to 40, so the middle one is 20. The plane is the lower child's upper x
    // bound and the upper child's lower x bound.
    EXPECT_EQ(tree.Root()->lower->nodeBox[0], 20.0);
    EXPECT_EQ(tree.Root()->upper->nodeBox[3], 20.0);
    // Had Build drawn a number, this value would differ from the first one drawn after seeding
    // again.
    const int next = CVGRandom::Next();
    CVGRandom::Seed(seed);
    EXPECT_EQ(next, CVGRandom::Next());
  }
  // 42 centres: 21 drawn per axis (positions modulo the count) and the 11th
  // smallest of them; the children, of at most 41, draw nothing.
  int splits = 0;
  for (std::uint32_t seed = 1; seed <= 8; ++seed) {
    CVGRandom::Seed(seed);
    std::vector<double> sample;
    // In this row the item at position i has its centre at x = i, so a draw modulo 42 is both the
    // position and the sampled centre.
    for (int i = 0; i < 21; ++i) sample.push_back(CVGRandom::Next() % 42);
    // Skips the 21 draws for each of the other two axes. The next number is therefore the 64th,
    // and the build must leave the generator at that same point.
    for (int i = 0; i < 42; ++i) CVGRandom::Next();
    const int after = CVGRandom::Next();
    std::sort(sample.begin(), sample.end());

    CVGRandom::Seed(seed);
    Tree tree = Row(42);
    tree.Build(tree.Root(), 1);
    EXPECT_EQ(CVGRandom::Next(), after) << seed;
    // Some samples may leave the root unsplit. Those seeds still check the number of draws, and
    // the counter makes sure that the plane itself was checked at least once.
    if (tree.Root()->IsLeaf()) continue;
    ++splits;
    // Index 10 of the 21 sorted values has ten below it and ten above.
    EXPECT_EQ(tree.Root()->lower->nodeBox[0], sample[10]) << seed;
  }
  EXPECT_GT(splits, 0);
}

TEST(KDtree, IdenticalSolidBoxesNeverSplit) {
  Tree tree;
  for (int i = 0; i < 30; ++i) {
    tree.itemBoxes.push_back(MakeBox(0, 0, 0, 1, 2, 3));
    tree.Insert(tree.Root(), i, 0);
  }
  // A plane through the common centre (0.5, 1, 1.5) cuts all thirty boxes. Both children would
  // receive the full list, so splitting gains nothing and the root stays a leaf despite the limit
  // of 1.
  tree.Build(tree.Root(), 1);
  EXPECT_TRUE(tree.Root()->IsLeaf());
  EXPECT_EQ(tree.Root()->items.size(), 30u);
}

TEST(KDtree, FlatBoxOnTheSplitPlaneIsInBothChildren) {
  // Centres z = -3 (ten), 0 (the flat box) and 3 (ten): the lower median is 0.
  Tree tree;
  for (int i = 0; i < 10; ++i) tree.itemBoxes.push_back(MakeBox(0, 0, -4, 1, 1, -2));
  tree.itemBoxes.push_back(MakeBox(0, 0, 0, 1, 1, 0));
  for (int i = 0; i < 10; ++i) tree.itemBoxes.push_back(MakeBox(0, 0, 2, 1, 1, 4));
  // Items 0 to 9 lie below the plane, item 10 is the flat box and items 11 to 20 lie above.
  for (int i = 0; i < 21; ++i) tree.Insert(tree.Root(), i, 0);
  tree.Build(tree.Root(), 1);
  const Node* root = tree.Root();
  ASSERT_FALSE(root->IsLeaf());
  EXPECT_EQ(root->lower->nodeBox[2], 0.0);
  for (const Node* child : {root->lower, root->upper}) {
    ASSERT_TRUE(child->IsLeaf());
    // Ten boxes of the child's own side plus the flat one. The children remain leaves even with a
    // limit of 1, as their ten solid boxes are identical.
    EXPECT_EQ(child->items.size(), 11u);
    EXPECT_NE(std::find(child->items.begin(), child->items.end(), 10), child->items.end());
    std::set<int> found;
    // The search starts at the child instead of the root, which shows that either side finds the
    // flat box without help from the other.
    tree.FindContaining(MakeBox(0.5, 0.5, 0, 0.5, 0.5, 0), child, found);
    EXPECT_EQ(found, std::set<int>{10});
  }
  std::set<int> none;
  tree.FindContaining(MakeBox(5, 5, 5, 5, 5, 5), root, none);
  EXPECT_TRUE(none.empty());
}

TEST(KDtree, ChangingASharedTreeThrows) {
  Tree tree = Row(5);
  // The copy shares its nodes with the original, so changing them through one tree would also
  // change the other. It has to stay alive for the refusals below to occur.
  const Tree copy = tree;
  tree.itemBoxes.push_back(MakeBox(0, 0, 0, 1, 1, 1));
  try {
    tree.Insert(tree.Root(), 5, 0);
    ADD_FAILURE() << "no exception";
  } catch (const CVGException& e) {
    EXPECT_STREQ(e.what(), "programming error in ZELKDtree");
  }
  EXPECT_THROW(tree.Build(tree.Root(), 2), CVGException);
  EXPECT_THROW(Tree::CheckUnshared(copy.RootHandle()), CVGException);
  // The refusals must come before any change: the root still holds its first five items and has
  // not been split, although itemBoxes now has a sixth box.
  EXPECT_EQ(tree.Root()->items.size(), 5u);
  EXPECT_TRUE(tree.Root()->IsLeaf());
}

TEST(KDtree, NonFiniteBoxesAreNotStored) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Box> bad = {MakeBox(-inf, 0, 0, 1, 1, 1), MakeBox(0, 0, 0, inf, 1, 1),
                                MakeBox(-inf, -inf, -inf, inf, inf, inf), MakeBox(0, nan, 0, 1, 1, 1),
                                MakeBox(0, 0, 0, 1, 1, nan)};
  for (const Filling filling : {Filling::DeferredThenBuild, Filling::WhileInserting}) {
    std::vector<Box> items = RandomBoxes(5, 100);
    // The five bad boxes take the numbers 50 to 54, and later items move up by five. Refused items
    // thus keep their number, and the 105 boxes leave 100 that can be found.
    items.insert(items.begin() + 50, bad.begin(), bad.end());
    Tree tree;
    Fill(tree, items, filling);
    ForEachLeaf(tree.Root(), [&](const Node* leaf) {
      for (int item : leaf->items) EXPECT_TRUE(item < 50 || item >= 55) << item;
      for (int k = 0; k < 3; ++k)
        for (double c : leaf->centres[k]) EXPECT_TRUE(std::isfinite(c));
    });
    std::set<int> everything;
    // Finite bounds far outside the generated boxes, which span at most -60 to 80, so every stored
    // item must be returned.
    tree.FindContaining(MakeBox(-1e30, -1e30, -1e30, 1e30, 1e30, 1e30), tree.Root(), everything);
    EXPECT_EQ(everything.size(), 100u);
  }
}

}  // namespace
