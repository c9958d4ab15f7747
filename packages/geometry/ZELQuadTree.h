#pragma once
// A 2-D index of numbered boxes: a tree of axis-aligned regions, each split
// in two at the median of its items' distinct box coordinates along the
// wider axis, answering which items have a box overlapping a given box.
//
// Use: append each item's box to itemBoxes, InsertItem (root, i, 0) for it,
// Subdivide (root, limit) once, then Query as often as needed. Copies of a
// tree share its nodes; changing a tree whose nodes are shared throws.

#include <set>
#include <vector>

#include "core/CVGHandle.h"
#include "geometry/ZELBoundingBox.h"

struct ZELQuadTreeNode {
  ZELQuadTreeNode();
  ~ZELQuadTreeNode();
  ZELQuadTreeNode(const ZELQuadTreeNode&) = delete;
  ZELQuadTreeNode& operator=(const ZELQuadTreeNode&) = delete;

  bool IsLeaf() const noexcept { return children[0] == nullptr; }

  // Owned; the lower half first; both null for a leaf.
  ZELQuadTreeNode* children[2] = {nullptr, nullptr};
  // Leaves only: the minimum and maximum x (y) of every item box, and the
  // item numbers in insertion order.
  std::set<double> xCoordinates;
  std::set<double> yCoordinates;
  std::vector<int> items;
  // The node's region; the root's is the whole plane (+-1e30).
  ZELBoundingBox box;
};

class ZELQuadTree {
public:
  ZELQuadTree();

  // Box of item i at index i; appended by the user before InsertItem.
  std::vector<ZELBoundingBox> itemBoxes;

  ZELQuadTreeNode* Root() const noexcept { return root.Body(); }
  // True when another tree shares the nodes, so that writes would throw.
  bool SharesNodes() const noexcept { return root.UseCount() > 1; }

  // Inserts item into every leaf under node that its box overlaps, then
  // subdivides each receiving leaf with limit (0: no split). An item belongs
  // to a region when the boxes overlap strictly on both axes, or, for a box
  // of zero width or height, with closed intervals.
  void InsertItem(ZELQuadTreeNode* node, int item, int limit);
  void InsertItem(int item, int limit) { InsertItem(Root(), item, limit); }

  // Splits the leaves under node until each holds at most limit items or
  // cannot be split usefully; a limit of 0 does nothing.
  void Subdivide(ZELQuadTreeNode* node, int limit);
  void Subdivide(int limit) { Subdivide(Root(), limit); }

  // Adds to result (not cleared) the items under node whose boxes overlap
  // box, closed intervals on both axes.
  void Query(const ZELBoundingBox& box, const ZELQuadTreeNode* node, std::set<int>& result) const;
  void Query(const ZELBoundingBox& box, std::set<int>& result) const { Query(box, Root(), result); }
  // The same items appended to result in the order of the walk; an item that
  // lies in several leaves may come more than once.
  void Query(const ZELBoundingBox& box, const ZELQuadTreeNode* node, std::vector<int>& result) const;

private:
  // Throws CVGException when the nodes are shared with another tree.
  void CheckWritable() const;
  bool Belongs(const ZELBoundingBox& item, const ZELBoundingBox& region) const noexcept;
  void InsertInto(ZELQuadTreeNode* node, int item, int limit);
  void SubdivideNode(ZELQuadTreeNode* node, int limit);

  CVGHandle<ZELQuadTreeNode> root;
};
