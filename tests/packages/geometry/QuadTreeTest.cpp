// The box tree: queries against a brute-force overlap search, the shape of
// its splits, and writes to a shared tree.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/CVGException.h"
#include "core/CVGRandom.h"
#include "geometry/ZELQuadTree.h"

namespace {

double Uniform(double lo, double hi) {
  return lo + (hi - lo) * CVGRandom::Next() / static_cast<double>(CVGRandom::Max);
}

// Closed overlap on both axes.
bool Overlap(const ZELBoundingBox& a, const ZELBoundingBox& b) {
  return a.maxX >= b.minX && a.minX <= b.maxX && a.maxY >= b.minY && a.minY <= b.maxY;
}

ZELQuadTree Build(const std::vector<ZELBoundingBox>& boxes, int limit) {
  ZELQuadTree tree;
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    tree.itemBoxes.push_back(boxes[i]);
    tree.InsertItem(tree.Root(), static_cast<int>(i), 0);
  }
  tree.Subdivide(tree.Root(), limit);
  return tree;
}

// Only leaves hold items; counts the leaves.
void CheckLeaves(const ZELQuadTreeNode* node, int& leaves) {
  if (!node->IsLeaf()) {
    EXPECT_TRUE(node->items.empty());
    EXPECT_TRUE(node->xCoordinates.empty());
    CheckLeaves(node->children[0], leaves);
    CheckLeaves(node->children[1], leaves);
    return;
  }
  ++leaves;
}

TEST(QuadTree, QueriesMatchBruteForceOnPointsSegmentsAndBoxes) {
  for (int limit : {0, 1, 2, 5}) {
    for (std::uint32_t seed = 1; seed <= 12; ++seed) {
      SCOPED_TRACE(testing::Message() << "limit " << limit << " seed " << seed);
      CVGRandom::Seed(seed);
      std::vector<ZELBoundingBox> boxes;
      const int n = 20 + static_cast<int>(seed) * 15;
      for (int i = 0; i < n; ++i) {
        // On a coarse lattice, so that coordinates repeat and items lie on
        // split lines.
        const double x = static_cast<int>(Uniform(0, 20)), y = static_cast<int>(Uniform(0, 20));
        switch (i % 4) {
          case 0: boxes.push_back(MakeSegmentBox2D(x, x, y, y)); break;            // point
          case 1: boxes.push_back(MakeSegmentBox2D(x, x + 3, y, y)); break;        // segment
          case 2: boxes.push_back(MakeSegmentBox2D(x, x, y, y - 2)); break;        // segment
          default: boxes.push_back(MakeSegmentBox2D(x, x + Uniform(0, 6), y, y + Uniform(0, 6)));
        }
      }
      const ZELQuadTree tree = Build(boxes, limit);
      int leaves = 0;
      CheckLeaves(tree.Root(), leaves);
      if (limit > 0) {
        EXPECT_GT(leaves, 1);
      }
      for (int q = 0; q < 60; ++q) {
        const double x = Uniform(-2, 24), y = Uniform(-2, 24);
        const ZELBoundingBox box =
            q % 3 == 0 ? MakeSegmentBox2D(x, x, y, y)
                       : MakeSegmentBox2D(x, x + Uniform(0, 8), y, y + Uniform(0, 8));
        std::set<int> expected;
        for (std::size_t i = 0; i < boxes.size(); ++i)
          if (Overlap(boxes[i], box)) expected.insert(static_cast<int>(i));
        std::set<int> found;
        tree.Query(box, tree.Root(), found);
        EXPECT_EQ(found, expected);
      }
    }
  }
}

TEST(QuadTree, SplitShapes) {
  // Boxes with equal coordinates are never split.
  {
    const ZELQuadTree tree =
        Build({MakeSegmentBox2D(1, 2, 1, 2), MakeSegmentBox2D(1, 2, 1, 2), MakeSegmentBox2D(1, 2, 1, 2)}, 1);
    EXPECT_TRUE(tree.Root()->IsLeaf());
    EXPECT_EQ(tree.Root()->items.size(), 3u);
  }
  // Three boxes straddling the median (5) stay one leaf of three.
  {
    const ZELQuadTree tree = Build({MakeSegmentBox2D(0, 10, 0, 1), MakeSegmentBox2D(1, 9, 2, 3),
                                    MakeSegmentBox2D(2, 8, 4, 5)},
                                   2);
    EXPECT_TRUE(tree.Root()->IsLeaf());
    EXPECT_EQ(tree.Root()->items, (std::vector<int>{0, 1, 2}));
  }
  // Point items split at the median x = 1: the one on the line goes to both
  // halves and is reported once.
  {
    const ZELQuadTree tree =
        Build({MakeSegmentBox2D(0, 0, 0, 0), MakeSegmentBox2D(1, 1, 0, 0), MakeSegmentBox2D(2, 2, 0, 0)}, 2);
    const ZELQuadTreeNode* root = tree.Root();
    ASSERT_FALSE(root->IsLeaf());
    EXPECT_EQ(root->children[0]->box.maxX, 1.0);
    EXPECT_EQ(root->children[1]->box.minX, 1.0);
    EXPECT_EQ(root->children[0]->items, (std::vector<int>{0, 1}));
    EXPECT_EQ(root->children[1]->items, (std::vector<int>{1, 2}));
    std::set<int> found;
    tree.Query(MakeSegmentBox2D(0.5, 1.5, -1, 1), found);
    EXPECT_EQ(found, (std::set<int>{1}));
  }
  // Proper boxes touching the split line go to one half only: distinct x
  // coordinates 0, 1, 3 -> median 1.
  {
    const ZELQuadTree tree = Build(
        {MakeSegmentBox2D(0, 1, 0, 1), MakeSegmentBox2D(1, 3, 0, 1), MakeSegmentBox2D(0, 1, 0.5, 1)}, 2);
    const ZELQuadTreeNode* root = tree.Root();
    ASSERT_FALSE(root->IsLeaf());
    EXPECT_EQ(root->children[0]->items, (std::vector<int>{0, 2}));
    EXPECT_EQ(root->children[1]->items, (std::vector<int>{1}));
  }
}

TEST(QuadTree, QueryAddsToResultAndFarBoxesAreNotIndexed) {
  ZELQuadTree tree = Build({MakeSegmentBox2D(0, 0, 0, 0), MakeSegmentBox2D(2e30, 2e30, 0, 0)}, 2);
  std::set<int> found{7};
  tree.Query(MakeSegmentBox2D(-1e31, 1e31, -1e31, 1e31), found);
  EXPECT_EQ(found, (std::set<int>{0, 7}));
}

TEST(QuadTree, SharedTreeIsReadOnly) {
  ZELQuadTree tree = Build({MakeSegmentBox2D(0, 0, 0, 0), MakeSegmentBox2D(1, 1, 1, 1)}, 0);
  {
    ZELQuadTree copy = tree;
    std::set<int> found;
    copy.Query(MakeSegmentBox2D(-1, 2, -1, 2), found);
    EXPECT_EQ(found, (std::set<int>{0, 1}));
    for (ZELQuadTree* t : {&tree, &copy}) {
      try {
        t->Subdivide(t->Root(), 1);
        ADD_FAILURE() << "a shared tree was split";
      } catch (const CVGException& e) {
        EXPECT_EQ(std::string(e.what()), "programming error in ZELQuadTree");
      }
      t->itemBoxes.push_back(MakeSegmentBox2D(3, 3, 3, 3));
      EXPECT_THROW(t->InsertItem(t->Root(), 2, 0), CVGException);
    }
  }
  // The last sharer gone, the tree can change again.
  tree.Subdivide(tree.Root(), 1);
  EXPECT_FALSE(tree.Root()->IsLeaf());
}

}  // namespace

namespace {

// A box grown point by point spans exactly the points' ranges, whatever their
// order, and a point already inside changes nothing.
TEST(BoundingBox, IncludeGrowsToThePointsRange) {
  ZELBoundingBox box{2.0, 3.0, 2.0, 3.0};
  box.Include({-1.0, 5.0});
  box.Include({4.0, -2.0});
  box.Include({0.0, 0.0});
  EXPECT_EQ(box.maxX, 4.0);
  EXPECT_EQ(box.maxY, 5.0);
  EXPECT_EQ(box.minX, -1.0);
  EXPECT_EQ(box.minY, -2.0);
}

// Copies share the nodes; the original then reports them shared.
TEST(QuadTree, CopySharesNodes) {
  ZELQuadTree tree;
  EXPECT_FALSE(tree.SharesNodes());
  {
    ZELQuadTree copy = tree;
    EXPECT_TRUE(tree.SharesNodes());
  }
  EXPECT_FALSE(tree.SharesNodes());
}

}  // namespace
