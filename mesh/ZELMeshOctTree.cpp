/*
 * Reports which triangles of a mesh cross one another. BuildTree checks the indices, turns each
 * triangle into a box and fills the tree; FindIntersectingPairs then gathers the leaves and has
 * SearchLeaf compare the triangles inside each one, first by box, then by shared corners, last by
 * IntersectTriangles. A triangle's number is also the number of its box, so the two lists must
 * stay in step. BuildTree has to come before the search, which otherwise sees a single empty root
 * leaf.
 */
#include "mesh/ZELMeshOctTree.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "core/CVGException.h"
#include "core/CVGThreadPool.h"
#include "core/Trace.h"
#include "mesh/ZELTriangleIntersection.h"

ZELMeshOctTree::ZELMeshOctTree(const hvector<ZELFloatVector3>& vertexList,
                               const hvector<ZELSimpleTriangle>& triangleList)
    : vertices(vertexList), triangles(triangleList) {}

// Runs once per object: a second run would append the boxes again and insert every triangle number
// a second time.
void ZELMeshOctTree::BuildTree() {
  const std::size_t vertexCount = vertices.size(), triangleCount = triangles.size();
  Trace("building tree ...%d %d", static_cast<int>(vertexCount), static_cast<int>(triangleCount));
  for (const ZELSimpleTriangle& t : triangles)
    for (int k = 0; k < 3; ++k)
      if (t[k] < 0 || static_cast<std::size_t>(t[k]) >= vertexCount)
        throw CVGException("triangle names a missing vertex");

  tree.itemBoxes.reserve(triangleCount);
  for (std::size_t i = 0; i < triangleCount; ++i) {
    const ZELSimpleTriangle& t = triangles[i];
    ZELKDtree<3>::Box box;
    for (int axis = 0; axis < 3; ++axis) {
      double largest = vertices[static_cast<std::size_t>(t[0])][axis], smallest = largest;
      for (int k = 1; k < 3; ++k) {
        const double c = vertices[static_cast<std::size_t>(t[k])][axis];
        largest = std::max(largest, c);
        smallest = std::min(smallest, c);
      }
      box[static_cast<std::size_t>(axis)] = largest;
      box[static_cast<std::size_t>(3 + axis)] = smallest;
    }
    tree.itemBoxes.push_back(box);
    // The box must already be in itemBoxes, because Insert reads it by index. With limit 0 nothing
    // splits yet, so the triangles gather in the root leaf and Build chooses its first split with
    // the whole mesh in view.
    tree.Insert(tree.Root(), static_cast<int>(i), 0);
  }

  Trace("expanding tree ...");
  ZELKDtree<3>::CheckUnshared(tree.RootHandle());
  // A split must pay for itself, so leaves can stay above 20: one of 100 triangles is divided only
  // if 20 + 100 / 4 < 100 - larger half, that is, if the fuller half gets fewer than 55.
  tree.Build(tree.Root(), 20);
  Trace("done");
}

void ZELMeshOctTree::FindIntersectingPairs(std::set<int>& pairs) const {
  // The leaves, the first child's subtree in full before the second child.
  std::vector<const ZELKDtreeNode<3>*> leaves, pending;
  std::size_t work = 0;
  for (const ZELKDtreeNode<3>* node = tree.Root();;) {
    while (!node->IsLeaf()) {
      pending.push_back(node->upper);
      node = node->lower;
    }
    leaves.push_back(node);
    // SearchLeaf compares the items of a leaf pairwise, so its cost grows with the square of their
    // number.
    work += node->items.size() * node->items.size();
    if (pending.empty()) break;
    node = pending.back();
    pending.pop_back();
  }

  // Leaves are searched side by side, each into a list of its own; the set
  // of triangles found does not depend on the order.
  const int count = static_cast<int>(leaves.size());
  std::vector<std::vector<int>> found(leaves.size());
  CVGParallelRows(count, work, [&](int begin, int end) {
    for (int i = begin; i < end; ++i)
      SearchLeaf(*leaves[static_cast<std::size_t>(i)], found[static_cast<std::size_t>(i)]);
  });
  // A pair whose triangles lie together in several leaves can be found in each of them; the set
  // merges the repeats. What the caller already had in pairs stays.
  for (const std::vector<int>& list : found) pairs.insert(list.begin(), list.end());
}

std::array<CVGPoint3D, 3> ZELMeshOctTree::Corners(int t) const {
  const ZELSimpleTriangle& tri = triangles[static_cast<std::size_t>(t)];
  std::array<CVGPoint3D, 3> corners;
  for (int k = 0; k < 3; ++k) {
    const ZELFloatVector3& v = vertices[static_cast<std::size_t>(tri[k])];
    corners[static_cast<std::size_t>(k)] = CVGPoint3D(v.x, v.y, v.z);
  }
  return corners;
}

void ZELMeshOctTree::SearchLeaf(const ZELKDtreeNode<3>& leaf, std::vector<int>& pairs) const {
  const std::vector<int>& items = leaf.items;
  for (std::size_t p = 0; p < items.size(); ++p) {
    const int f = items[p];
    const ZELKDtree<3>::Box& fb = tree.itemBoxes[static_cast<std::size_t>(f)];
    const ZELSimpleTriangle& ft = triangles[static_cast<std::size_t>(f)];
    for (std::size_t q = p + 1; q < items.size(); ++q) {
      const int e = items[q];
      const ZELKDtree<3>::Box& eb = tree.itemBoxes[static_cast<std::size_t>(e)];
      // Boxes that only touch go on to the exact test.
      if (!(eb[0] >= fb[3] && eb[3] <= fb[0] && eb[1] >= fb[4] && eb[4] <= fb[1] &&
            eb[2] >= fb[5] && eb[5] <= fb[2]))
        continue;
      const ZELSimpleTriangle& et = triangles[static_cast<std::size_t>(e)];
      int shared = 0;
      // Corners are compared by index, not by position, so two vertices at the same place count as
      // different.
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) shared += ft[i] == et[j] ? 1 : 0;
      if (shared == 2) continue;  // neighbours across an edge
      // A doubled triangle skips the exact test: it is coplanar with its twin, and
      // IntersectTriangles would turn it down.
      if (shared == 3) Trace("warning 3 shared");
      if (shared < 2) {
        CVGPoint3D start, end;
        if (!IntersectTriangles(Corners(f), Corners(e), start, end)) continue;
        // Sharing a vertex, a segment of no length is that vertex: the
        // triangles touch there and nowhere else.
        if (shared == 1 && std::fabs(start[0] - end[0]) < kTouchTolerance &&
            std::fabs(start[1] - end[1]) < kTouchTolerance &&
            std::fabs(start[2] - end[2]) < kTouchTolerance)
          continue;
      }
      pairs.push_back(f);
      pairs.push_back(e);
    }
  }
}

bool ZELMeshOctTree::IntersectTriangles(const std::array<CVGPoint3D, 3>& f,
                                        const std::array<CVGPoint3D, 3>& e, CVGPoint3D& start,
                                        CVGPoint3D& end) {
  double c[6][3];
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 3; ++i) {
      c[k][i] = f[static_cast<std::size_t>(k)][i];
      c[3 + k][i] = e[static_cast<std::size_t>(k)][i];
    }
  int coplanar = 0;
  double source[3], target[3];
  if (!TriangleTriangleIntersection(c[0], c[1], c[2], c[3], c[4], c[5], &coplanar, source, target))
    return false;
  // start and end are left untouched here, so callers may read them only after a true result.
  if (coplanar) {
    Trace("WARNING COPLANAR TRIANGLES");
    return false;
  }
  start = CVGPoint3D(source[0], source[1], source[2]);
  end = CVGPoint3D(target[0], target[1], target[2]);
  return true;
}
