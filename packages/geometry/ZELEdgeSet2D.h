#pragma once
// A set of 2-D segments over a shared point list, indexed by a quad tree that
// answers box queries, crossing queries and inside tests by ray casting.
//
// Use: AddEdge for every edge (index = its position), BuildQuadTree once,
// then query. Copies share the tree's nodes: a copy answers queries, but
// adding an edge to it throws "programming error in ZELQuadTree".

#include <set>
#include <utility>
#include <vector>

#include "geometry/CVGFixedSize.h"
#include "geometry/ZELBoundingBox.h"
#include "geometry/ZELQuadTree.h"

// True when both coordinates are exactly equal.
constexpr bool Point2DEqual(const CVGFixedSizeVector<2>& a, const CVGFixedSizeVector<2>& b) {
  return a.x == b.x && a.y == b.y;
}

class ZELEdgeSet2D {
public:
  using Point = CVGFixedSizeVector<2>;

  ZELEdgeSet2D();

  // Appends edge p-q; index must equal the number of edges added before. The
  // start shares the last stored point when it equals it exactly. Throws
  // before changing anything when the tree's nodes are shared with a copy.
  void AddEdge(const Point& p, const Point& q, int index);
  // The end points of an edge (no range check).
  void GetEdge(int index, Point& p, Point& q) const;
  int EdgeCount() const noexcept { return static_cast<int>(edges.size()); }
  int PointCount() const noexcept { return static_cast<int>(points.size()); }

  // Splits the tree's leaves down to two edges; nothing while already built.
  void BuildQuadTree();

  // The edges whose boxes overlap box (closed intervals); result cleared first.
  void FindEdgesInBox(const ZELBoundingBox& box, std::set<int>& result) const;
  // The same edges in ascending order, in a buffer the caller reuses.
  void FindEdgesInBox(const ZELBoundingBox& box, std::vector<int>& result) const;
  void FindEdgesNearSegment(const Point& p, const Point& q, std::set<int>& result) const;
  // The candidates that cross p-q strictly inside both segments.
  void FilterCrossingEdges(const std::set<int>& candidates, const Point& p, const Point& q,
                           std::set<int>& result) const;
  void FindIntersectingEdges(const Point& p, const Point& q, std::set<int>& result) const;

  // The number of edges that an axis-parallel ray from the point to just
  // beyond the nearest side of the bounding box crosses; 0 outside the box.
  // An edge counts when exactly one of its ends lies strictly beyond the
  // ray's line (greater y for a horizontal ray, greater x for a vertical one)
  // and it meets that line beyond the point, so a ray through a vertex counts
  // the vertex once or not at all, as the outline passes or touches the line.
  int CountCrossingsToOutside(const Point& point) const;

  // The box of all points; empty (minimum above maximum) before the first edge.
  ZELBoundingBox GetBoundingBox() const noexcept { return boundingBox; }

protected:
  std::vector<Point> points;
  std::vector<std::pair<int, int>> edges;
  ZELQuadTree quadTree;
  bool built = false;
  ZELBoundingBox boundingBox;
};
