/*
 * Files item boxes in a binary tree of regions, each split in two at a median coordinate along x
 * or y. Only leaves hold items, together with the sorted distinct coordinates from which the next
 * split is taken. An item reaching over a split goes into both halves, so a walk can meet it more
 * than once. Inserting and splitting first check that no other tree shares the nodes; queries need
 * no such check.
 */
#include "geometry/ZELQuadTree.h"

#include <cstddef>
#include <iterator>

#include "core/CVGException.h"

namespace {

// The median of distinct ascending values: the middle one, or the mean of
// the two middle ones.
double Median(const std::set<double>& values) {
  const std::size_t m = values.size();
  // The set must not be empty. {1, 3, 4, 10} starts at index 1 and gives (3 + 4) / 2 = 3.5; {1, 3,
  // 10} gives 3.
  auto at = std::next(values.begin(), static_cast<std::ptrdiff_t>((m - 1) / 2));
  if (m % 2 == 1) return *at;
  const double lower = *at;
  return (lower + *std::next(at)) / 2;
}

bool Overlaps(const ZELBoundingBox& a, const ZELBoundingBox& b) noexcept {
  return a.maxX >= b.minX && a.minX <= b.maxX && a.maxY >= b.minY && a.minY <= b.maxY;
}

}  // namespace

ZELQuadTreeNode::ZELQuadTreeNode() : box{1e30, 1e30, -1e30, -1e30} {}

ZELQuadTreeNode::~ZELQuadTreeNode() {
  delete children[0];
  delete children[1];
}

ZELQuadTree::ZELQuadTree() : root(new ZELQuadTreeNode()) {}

void ZELQuadTree::CheckWritable() const {
  // Changing shared nodes would also change the tree of every other holder.
  if (root.UseCount() > 1) throw CVGException("programming error in ZELQuadTree");
}

bool ZELQuadTree::Belongs(const ZELBoundingBox& item, const ZELBoundingBox& region) const noexcept {
  // With a split at x = 5, a box over 2..5 belongs to the lower half only. A vertical edge at x =
  // 5 would fail the strict test on both sides and be lost, so flat boxes use the closed test and
  // enter both halves.
  if (item.maxX == item.minX || item.maxY == item.minY) return Overlaps(item, region);
  return item.maxX > region.minX && item.minX < region.maxX && item.maxY > region.minY &&
         item.minY < region.maxY;
}

void ZELQuadTree::InsertItem(ZELQuadTreeNode* node, int item, int limit) {
  CheckWritable();
  InsertInto(node, item, limit);
}

void ZELQuadTree::Subdivide(ZELQuadTreeNode* node, int limit) {
  CheckWritable();
  SubdivideNode(node, limit);
}

void ZELQuadTree::InsertInto(ZELQuadTreeNode* node, int item, int limit) {
  const ZELBoundingBox& b = itemBoxes[static_cast<std::size_t>(item)];
  if (!Belongs(b, node->box)) return;
  if (!node->IsLeaf()) {
    InsertInto(node->children[0], item, limit);
    InsertInto(node->children[1], item, limit);
    return;
  }
  node->xCoordinates.insert(b.minX);
  node->xCoordinates.insert(b.maxX);
  node->yCoordinates.insert(b.minY);
  node->yCoordinates.insert(b.maxY);
  node->items.push_back(item);
  // With limit 0 this returns at once and the leaf just grows.
  SubdivideNode(node, limit);
}

void ZELQuadTree::SubdivideNode(ZELQuadTreeNode* node, int limit) {
  if (limit == 0) return;
  for (;;) {
    // A split node: its lower half here, its upper half by the loop.
    while (!node->IsLeaf()) {
      SubdivideNode(node->children[0], limit);
      node = node->children[1];
    }
    const std::size_t n = node->items.size();
    if (n <= static_cast<std::size_t>(limit)) return;
    const double xSpread = *node->xCoordinates.rbegin() - *node->xCoordinates.begin();
    const double ySpread = *node->yCoordinates.rbegin() - *node->yCoordinates.begin();
    // All boxes are the same single point, which no split can separate.
    if (xSpread == 0 && ySpread == 0) return;
    const bool onX = xSpread >= ySpread;
    const double split = Median(onX ? node->xCoordinates : node->yCoordinates);

    auto* lower = new ZELQuadTreeNode();
    auto* upper = new ZELQuadTreeNode();
    lower->box = upper->box = node->box;
    if (onX) {
      lower->box.maxX = split;
      upper->box.minX = split;
    } else {
      lower->box.maxY = split;
      upper->box.minY = split;
    }
    node->children[0] = lower;
    node->children[1] = upper;
    // Limit 0 keeps the new halves from splitting before the check below has judged this split.
    for (int item : node->items) {
      InsertInto(lower, item, 0);
      InsertInto(upper, item, 0);
    }
    // Three diagonals with the same box 0..10 all enter both halves at split 5; going on would
    // repeat this without end. The node still has its items and coordinates, as they are cleared
    // only after this check.
    if (lower->items.size() == n || upper->items.size() == n) {
      // Nothing separated: the node stays a leaf.
      delete lower;
      delete upper;
      node->children[0] = node->children[1] = nullptr;
      return;
    }
    node->xCoordinates.clear();
    node->yCoordinates.clear();
    node->items.clear();
  }
}

namespace {

// Hands add every item under node whose box overlaps box, in the order of
// the walk (an item in several leaves more than once).
template <class Add>
void WalkOverlapping(const std::vector<ZELBoundingBox>& itemBoxes, const ZELBoundingBox& box,
                     const ZELQuadTreeNode* node, Add& add) {
  // A split empties the node's items, so a single item means a leaf, and the item's own box
  // settles the answer without the region test.
  if (node->items.size() == 1) {
    if (Overlaps(itemBoxes[static_cast<std::size_t>(node->items[0])], box)) add(node->items[0]);
    return;
  }
  // The test is closed because a box over 2..5 may be filed only below a split at 5, yet touches a
  // query starting at 5.
  if (!Overlaps(node->box, box)) return;
  if (!node->IsLeaf()) {
    WalkOverlapping(itemBoxes, box, node->children[0], add);
    WalkOverlapping(itemBoxes, box, node->children[1], add);
    return;
  }
  for (int item : node->items)
    if (Overlaps(itemBoxes[static_cast<std::size_t>(item)], box)) add(item);
}

}  // namespace

void ZELQuadTree::Query(const ZELBoundingBox& box, const ZELQuadTreeNode* node,
                        std::set<int>& result) const {
  auto add = [&result](int item) { result.insert(item); };
  WalkOverlapping(itemBoxes, box, node, add);
}

// Appends without clearing, and keeps the repeats that the set version absorbs.
void ZELQuadTree::Query(const ZELBoundingBox& box, const ZELQuadTreeNode* node,
                        std::vector<int>& result) const {
  auto add = [&result](int item) { result.push_back(item); };
  WalkOverlapping(itemBoxes, box, node, add);
}
