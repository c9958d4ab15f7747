#pragma once
// Finds the pairs of triangles of one mesh that intersect each other: a box
// tree over the triangles' bounding boxes limits the exact triangle-triangle
// test to triangles that share a leaf and whose boxes overlap. Neighbours
// across an edge, triangles that only touch at their one shared vertex and
// coplanar triangles are not reported; a doubled triangle is.
//
// Use: construct over the mesh lists, BuildTree once, then
// FindIntersectingPairs, which searches the leaves over the current thread
// pool. One caller at a time.

#include <array>
#include <set>
#include <vector>

#include "core/CVGHandle.h"
#include "geometry/CVGSpatialObject.h"
#include "geometry/ZELFloatVector3.h"
#include "geometry/ZELSimpleTriangle.h"
#include "mesh/ZELKDtree.h"

class ZELMeshOctTree {
public:
  // Shares the two lists; the tree starts empty.
  ZELMeshOctTree(const hvector<ZELFloatVector3>& vertices,
                 const hvector<ZELSimpleTriangle>& triangles);

  // Puts every triangle's box into the tree and splits it to leaves of about
  // 20. Throws CVGException "triangle names a missing vertex" when a
  // triangle's index is outside the vertex list, and "programming error in
  // ZELKDtree" when the tree's nodes are shared.
  void BuildTree();

  // Inserts into pairs both triangle indices of every intersecting pair.
  void FindIntersectingPairs(std::set<int>& pairs) const;

  // Whether triangles f and e cross (not merely lie in one plane), with the
  // end points of their segment of intersection in start and end.
  static bool IntersectTriangles(const std::array<CVGPoint3D, 3>& f,
                                 const std::array<CVGPoint3D, 3>& e, CVGPoint3D& start,
                                 CVGPoint3D& end);

  // Segment ends closer than this on every axis make a pair sharing one
  // vertex touch only at it.
  static constexpr double kTouchTolerance = 1e-10;

  const ZELKDtree<3>& Tree() const noexcept { return tree; }

private:
  void SearchLeaf(const ZELKDtreeNode<3>& leaf, std::vector<int>& pairs) const;
  std::array<CVGPoint3D, 3> Corners(int t) const;

  ZELKDtree<3> tree;
  hvector<ZELFloatVector3> vertices;
  hvector<ZELSimpleTriangle> triangles;
};
