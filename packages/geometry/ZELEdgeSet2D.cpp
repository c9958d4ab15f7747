/*
 * Stores segments as index pairs into a shared point list and files each one's box in a quad tree
 * under the segment's position. Queries run in two stages: the tree yields candidates whose boxes
 * overlap, then an exact test on the end points keeps the real crossings. Before BuildQuadTree the
 * tree still answers, but new edges sit in unsplit leaves that are scanned in full.
 */
#include "geometry/ZELEdgeSet2D.h"

#include <algorithm>
#include <limits>

#include "core/CVGException.h"
#include "geometry/CVGPlanarTests.h"

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

}  // namespace

ZELEdgeSet2D::ZELEdgeSet2D() : boundingBox{-kInfinity, -kInfinity, kInfinity, kInfinity} {}

void ZELEdgeSet2D::AddEdge(const Point& p, const Point& q, int index) {
  if (quadTree.SharesNodes()) throw CVGException("programming error in ZELQuadTree");
  if (points.empty()) boundingBox = {p.x, p.y, p.x, p.y};
  int start;
  // Only the last stored point is compared: a triangle added as A-B, B-C, C-A stores A, B, C and A
  // again, four points.
  if (!points.empty() && points.back().x == p.x && points.back().y == p.y) {
    start = static_cast<int>(points.size()) - 1;
  } else {
    start = static_cast<int>(points.size());
    points.push_back(p);
  }
  const int end = static_cast<int>(points.size());
  points.push_back(q);
  edges.emplace_back(start, end);
  // The box must be in place before InsertItem, which looks it up by index.
  quadTree.itemBoxes.push_back(MakeSegmentBox2D(p.x, q.x, p.y, q.y));
  quadTree.InsertItem(index, 0);
  built = false;
  boundingBox.Include(p);
  boundingBox.Include(q);
}

void ZELEdgeSet2D::GetEdge(int index, Point& p, Point& q) const {
  const std::pair<int, int>& e = edges[static_cast<std::size_t>(index)];
  p = points[static_cast<std::size_t>(e.first)];
  q = points[static_cast<std::size_t>(e.second)];
}

void ZELEdgeSet2D::BuildQuadTree() {
  if (built) return;
  quadTree.Subdivide(2);
  built = true;
}

void ZELEdgeSet2D::FindEdgesInBox(const ZELBoundingBox& box, std::set<int>& result) const {
  result.clear();
  quadTree.Query(box, result);
}

void ZELEdgeSet2D::FindEdgesInBox(const ZELBoundingBox& box, std::vector<int>& result) const {
  result.clear();
  quadTree.Query(box, quadTree.Root(), result);
  // The walk repeats an edge held by several leaves; unique drops only neighbours, so sorting
  // comes first.
  std::sort(result.begin(), result.end());
  result.erase(std::unique(result.begin(), result.end()), result.end());
}

void ZELEdgeSet2D::FindEdgesNearSegment(const Point& p, const Point& q,
                                        std::set<int>& result) const {
  FindEdgesInBox(MakeSegmentBox2D(p.x, q.x, p.y, q.y), result);
}

void ZELEdgeSet2D::FilterCrossingEdges(const std::set<int>& candidates, const Point& p,
                                       const Point& q, std::set<int>& result) const {
  // Cleared before candidates is read, so the two must be different sets.
  result.clear();
  Point a, b;
  for (int e : candidates) {
    GetEdge(e, a, b);
    if (SegmentsCross(p, q, a, b)) result.insert(e);
  }
}

void ZELEdgeSet2D::FindIntersectingEdges(const Point& p, const Point& q,
                                         std::set<int>& result) const {
  std::set<int> near;
  FindEdgesNearSegment(p, q, near);
  FilterCrossingEdges(near, p, q, result);
}

int ZELEdgeSet2D::CountCrossingsToOutside(const Point& point) const {
  const ZELBoundingBox& b = boundingBox;
  const double right = b.maxX - point.x;
  const double left = point.x - b.minX;
  const double top = b.maxY - point.y;
  const double bottom = point.y - b.minY;
  // Written as a negation so that a NaN coordinate also returns 0, as does the empty box with its
  // infinite limits.
  if (!(right >= 0.0 && left >= 0.0 && top >= 0.0 && bottom >= 0.0)) return 0;
  // The coordinate that is constant along the ray: y for a horizontal ray.
  int axis;
  Point end;
  if ((left < right ? left : right) >= (bottom < top ? bottom : top)) {
    axis = 1;
    end = right <= left ? Point(b.maxX + 1.0, point.y) : Point(b.minX - 1.0, point.y);
  } else {
    axis = 0;
    end = top >= bottom ? Point(point.x, b.minY - 1.0) : Point(point.x, b.maxY + 1.0);
  }
  const int along = 1 - axis;  // the coordinate that varies along the ray
  const double line = point[axis];
  const bool forward = end[along] > point[along];
  std::set<int> near;
  FindEdgesNearSegment(point, end, near);
  int count = 0;
  Point p, q;
  for (int e : near) {
    GetEdge(e, p, q);
    if ((p[axis] > line) == (q[axis] > line)) continue;
    // For y = 2, the edge (1, 0)-(5, 4) gives 1 + 2 * 4 / 4 = 3.
    const double at = p[along] + (line - p[axis]) * (q[along] - p[along]) / (q[axis] - p[axis]);
    if (forward ? at > point[along] : at < point[along]) ++count;
  }
  return count;
}
