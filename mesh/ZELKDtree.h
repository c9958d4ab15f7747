#pragma once
// A tree of axis-aligned boxes (typically the boxes of triangles) answering
// which boxes overlap a query box.
//
// Items are added one at a time into every leaf they overlap; a leaf holding
// too many items is split at the median of its items' centres along the axis
// that separates them best, and an item straddling the split lies in both
// halves. A box is 2D doubles: the maximum corner first, then the minimum
// corner.
//
// Use: append each item's box to itemBoxes, Insert (Root (), index, limit)
// it (limit 0 to defer splitting, then one Build (Root (), 20); or a limit
// such as 8 to split while inserting), then FindContaining as often as
// needed. Copies of a tree share its nodes; changing a tree whose nodes are
// shared throws. A tree is used by one thread at a time.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <set>
#include <vector>

#include "core/CVGException.h"
#include "core/CVGHandle.h"
#include "core/CVGRandom.h"

template <int D>
struct ZELKDtreeNode {
  using Box = std::array<double, 2 * D>;
  using Corner = std::array<double, D>;

  // A leaf covering minimum to maximum, with no items and an empty item box.
  ZELKDtreeNode(const Corner& minimum, const Corner& maximum) {
    for (int k = 0; k < D; ++k) {
      nodeBox[k] = maximum[k];
      nodeBox[D + k] = minimum[k];
      itemBox[k] = -std::numeric_limits<double>::infinity();
      itemBox[D + k] = std::numeric_limits<double>::infinity();
    }
  }
  ~ZELKDtreeNode() {
    delete lower;
    delete upper;
  }
  ZELKDtreeNode(const ZELKDtreeNode&) = delete;
  ZELKDtreeNode& operator=(const ZELKDtreeNode&) = delete;

  bool IsLeaf() const noexcept { return lower == nullptr; }

  // Owned; both null in a leaf. The lower child covers coordinates up to the
  // split value on the split axis, the upper one from it.
  ZELKDtreeNode* lower = nullptr;
  ZELKDtreeNode* upper = nullptr;
  // Leaves only: per axis the centre of each item's box, and the item
  // indices, in insertion order (the centre lists are reordered by splits).
  std::vector<double> centres[D];
  std::vector<int> items;
  // The region the node covers.
  Box nodeBox;
  // The union of the boxes of the items inserted below the node, limited to
  // the node box; empty (minimum above maximum) while it has none.
  Box itemBox;
};

template <int D>
class ZELKDtree {
public:
  using Node = ZELKDtreeNode<D>;
  using Box = typename Node::Box;

  // No items; a root leaf covering all space (+-1e30), whose item box starts
  // as the point at the lowest corner.
  ZELKDtree() : root(NewRoot()) {}

  // Box of item i at index i; appended by the owner before Insert.
  std::vector<Box> itemBoxes;

  Node* Root() const noexcept { return root.Body(); }
  const CVGHandle<Node>& RootHandle() const noexcept { return root; }

  // Throws CVGException "programming error in ZELKDtree" when the root is
  // shared by more than one handle.
  static void CheckUnshared(const CVGHandle<Node>& handle) {
    if (handle.UseCount() > 1) throw CVGException("programming error in ZELKDtree");
  }

  // Inserts item below node into every leaf that accepts it, then builds the
  // receiving leaves with leafLimit (0: no split).
  void Insert(Node* node, int item, int leafLimit) {
    CheckUnshared(root);
    if (item < 0 || static_cast<std::size_t>(item) >= itemBoxes.size())
      throw CVGException("programming error in ZELKDtree");
    if (itemKinds.size() < itemBoxes.size()) itemKinds.resize(itemBoxes.size(), NotFinite);
    itemKinds[static_cast<std::size_t>(item)] = KindOf(itemBoxes[static_cast<std::size_t>(item)]);
    InsertInto(node, item, leafLimit);
  }

  // Splits, below node, every leaf of more than leafLimit items where a good
  // split exists; a limit of 0 does nothing.
  void Build(Node* node, int leafLimit) {
    CheckUnshared(root);
    BuildNode(node, leafLimit);
  }

  // Adds to found (not cleared) every item below node whose box overlaps
  // query, borders included.
  void FindContaining(const Box& query, const Node* node, std::set<int>& found) const {
    for (;;) {
      if (IsEmpty(node->itemBox) || !ClosedOverlap(query, node->itemBox)) return;
      if (node->IsLeaf()) break;
      FindContaining(query, node->lower, found);
      node = node->upper;
    }
    for (int item : node->items)
      if (ClosedOverlap(itemBoxes[static_cast<std::size_t>(item)], query)) found.insert(item);
  }

  // Whether a region takes an item: every coordinate finite and the boxes
  // overlapping openly, or for a flat item (minimum equal to maximum on some
  // axis) closed.
  static bool Accepts(const Box& item, const Box& region) noexcept {
    bool flat = false;
    for (int k = 0; k < 2 * D; ++k)
      if (!std::isfinite(item[k])) return false;
    for (int k = 0; k < D; ++k) flat = flat || item[k] == item[D + k];
    return flat ? ClosedOverlap(item, region) : OpenOverlap(item, region);
  }

  static bool OpenOverlap(const Box& a, const Box& b) noexcept {
    for (int k = 0; k < D; ++k)
      if (!(a[k] > b[D + k] && a[D + k] < b[k])) return false;
    return true;
  }
  static bool ClosedOverlap(const Box& a, const Box& b) noexcept {
    for (int k = 0; k < D; ++k)
      if (!(a[k] >= b[D + k] && a[D + k] <= b[k])) return false;
    return true;
  }
  static bool IsEmpty(const Box& b) noexcept { return b[D] > b[0]; }

  // Leaves of more centres than this split at a sampled median.
  static constexpr std::size_t kExactMedianLimit = 41;

private:
  static Node* NewRoot() {
    typename Node::Corner minimum, maximum;
    minimum.fill(-1e30);
    maximum.fill(1e30);
    Node* node = new Node(minimum, maximum);
    node->itemBox.fill(-1e30);
    return node;
  }

  static void Include(Box& into, const Box& b) noexcept {
    for (int k = 0; k < D; ++k) {
      into[k] = std::max(into[k], b[k]);
      into[D + k] = std::min(into[D + k], b[D + k]);
    }
  }
  static void Limit(Box& box, const Box& region) noexcept {
    if (IsEmpty(box)) return;
    for (int k = 0; k < D; ++k) {
      box[k] = std::min(box[k], region[k]);
      box[D + k] = std::max(box[D + k], region[D + k]);
    }
  }

  // What Accepts needs to know of an item's box besides the region, worked
  // out once when it is inserted: whether every coordinate is finite, and
  // whether the box is flat.
  enum : signed char { NotFinite = -1, Solid = 0, Flat = 1 };
  static signed char KindOf(const Box& item) noexcept {
    for (int k = 0; k < 2 * D; ++k)
      if (!std::isfinite(item[k])) return NotFinite;
    for (int k = 0; k < D; ++k)
      if (item[k] == item[D + k]) return Flat;
    return Solid;
  }
  // Accepts for an inserted item.
  bool TakesItem(int item, const Box& region) const noexcept {
    const signed char kind = itemKinds[static_cast<std::size_t>(item)];
    const Box& b = itemBoxes[static_cast<std::size_t>(item)];
    return kind != NotFinite && (kind == Flat ? ClosedOverlap(b, region) : OpenOverlap(b, region));
  }

  // Appends item to a leaf that accepts it.
  void Append(Node* leaf, int item) {
    const Box& b = itemBoxes[static_cast<std::size_t>(item)];
    for (int k = 0; k < D; ++k) leaf->centres[k].push_back((b[D + k] + b[k]) / 2);
    if (leaf->items.empty())
      leaf->itemBox = b;
    else
      Include(leaf->itemBox, b);
    leaf->items.push_back(item);
  }

  void InsertInto(Node* node, int item, int leafLimit) {
    const Box& b = itemBoxes[static_cast<std::size_t>(item)];
    for (;;) {
      if (!TakesItem(item, node->nodeBox)) return;
      if (node->IsLeaf()) break;
      Include(node->itemBox, b);
      Limit(node->itemBox, node->nodeBox);
      InsertInto(node->lower, item, leafLimit);
      node = node->upper;
    }
    Append(node, item);
    BuildNode(node, leafLimit);
  }

  // A random position below count from the program's generator; two draws
  // make one where a single draw (0 to 32767) could not reach every entry.
  static std::size_t DrawPosition(std::size_t count) {
    std::size_t r = static_cast<std::size_t>(CVGRandom::Next());
    if (count > static_cast<std::size_t>(CVGRandom::Max) + 1)
      r = r * (static_cast<std::size_t>(CVGRandom::Max) + 1) + static_cast<std::size_t>(CVGRandom::Next());
    return r % count;
  }

  // The lower median of the centres (partially ordered in place), or for a
  // larger list the 11th smallest of 21 drawn at random.
  static double SplitValue(std::vector<double>& values) {
    const std::size_t count = values.size();
    if (count > kExactMedianLimit) {
      double sample[21];
      for (double& s : sample) s = values[DrawPosition(count)];
      std::nth_element(sample, sample + 10, sample + 21);
      return sample[10];
    }
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>((count - 1) / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
  }

  void BuildNode(Node* node, int leafLimit) {
    if (leafLimit <= 0) return;
    for (;;) {
      Limit(node->itemBox, node->nodeBox);
      if (!node->IsLeaf()) {
        BuildNode(node->lower, leafLimit);
        node = node->upper;
        continue;
      }
      const auto held = static_cast<long long>(node->items.size());
      if (held <= leafLimit) return;
      long long bestLarger = held + 1;
      Box bestLower{}, bestUpper{};
      for (int k = 0; k < D; ++k) {
        const double split = SplitValue(node->centres[k]);
        Box lowerBox = node->nodeBox, upperBox = node->nodeBox;
        lowerBox[k] = split;
        upperBox[D + k] = split;
        long long inLower = 0, inUpper = 0;
        for (int item : node->items) {
          inLower += TakesItem(item, lowerBox) ? 1 : 0;
          inUpper += TakesItem(item, upperBox) ? 1 : 0;
        }
        const long long larger = std::max(inLower, inUpper);
        if (larger < bestLarger) {
          bestLarger = larger;
          bestLower = lowerBox;
          bestUpper = upperBox;
        }
      }
      if (!(leafLimit + held / 4 < held - bestLarger)) return;
      auto lower = std::make_unique<Node>(Lowest(bestLower), Highest(bestLower));
      auto upper = std::make_unique<Node>(Lowest(bestUpper), Highest(bestUpper));
      for (int item : node->items) {
        if (TakesItem(item, lower->nodeBox)) Append(lower.get(), item);
        if (TakesItem(item, upper->nodeBox)) Append(upper.get(), item);
      }
      node->lower = lower.release();
      node->upper = upper.release();
      for (auto& list : node->centres) std::vector<double>().swap(list);
      std::vector<int>().swap(node->items);
    }
  }

  static typename Node::Corner Lowest(const Box& b) {
    typename Node::Corner c;
    for (int k = 0; k < D; ++k) c[k] = b[D + k];
    return c;
  }
  static typename Node::Corner Highest(const Box& b) {
    typename Node::Corner c;
    for (int k = 0; k < D; ++k) c[k] = b[k];
    return c;
  }

  CVGHandle<Node> root;
  // Per inserted item, its kind (see KindOf).
  std::vector<signed char> itemKinds;
};
