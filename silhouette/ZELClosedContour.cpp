/*
 * Keeps a closed point loop with lazily computed area and box, and answers point-in-loop questions
 * by counting edge crossings of a ray to the right. Changing the points clears both cache flags,
 * and the next getter call recomputes.
 */
#include "silhouette/ZELClosedContour.h"

#include <list>

#include "silhouette/ZELSimplifyPolygon.h"

void ZELSimpleClosedContour::AppendPoint(const Point& point, int) {
  points.push_back(point);
  areaValid = false;
  boxValid = false;
}

double ZELSimpleClosedContour::GetArea() {
  if (!areaValid) ComputeArea();
  return area;
}

// The square (0,0), (1,0), (1,1), (0,1) sums to 2, giving area 1, which counts as a hole.
void ZELSimpleClosedContour::ComputeArea() {
  const hvector<Point>& pts = points;  // reads only: keep the list shared
  const std::size_t n = pts.size();
  double sum = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    const Point& a = pts[k];
    const Point& b = pts[(k + 1) % n];
    sum += a.x * b.y - b.x * a.y;
  }
  area = 0.5 * sum;
  areaValid = true;
}

void ZELSimpleClosedContour::ComputeBoundingBox() {
  const hvector<Point>& pts = points;  // reads only: keep the list shared
  if (pts.empty()) return;
  const Point& first = pts[0];
  box = {first.x, first.y, first.x, first.y};
  for (const Point& p : pts) box.Include(p);
  boxValid = true;
}

bool ZELCountEdgeCrossing(const ZELSimpleClosedContour::Point& v, const ZELSimpleClosedContour::Point& w,
                          const ZELSimpleClosedContour::Point& point, int& crossings) {
  if (v.x == point.x && v.y == point.y) return false;
  ZELSimpleClosedContour::Point a, b;
  a.SetDifference(v, point);
  b.SetDifference(w, point);
  // An end level with the point counts as below, so a vertex on the ray is not counted twice where
  // the loop passes through it.
  if ((a.y > 0.0) != (b.y > 0.0)) {
    // With a = (2,-1) and b = (4,1) this gives 6 / 2 = 3, a crossing to the right.
    const double xc = (a.x * b.y - b.x * a.y) / (b.y - a.y);
    if (xc > 0.0)
      ++crossings;
    else if (xc == 0.0)
      return false;
  } else if (a.y == 0.0 && b.y == 0.0 && ((a.x < 0.0) != (b.x < 0.0))) {
    return false;
  }
  return true;
}

bool ZELSimpleClosedContour::ContainsPoint(const Point& point, bool& onBoundary) const {
  onBoundary = false;
  const std::size_t n = points.size();
  int crossings = 0;
  for (std::size_t k = 0; k < n; ++k) {
    if (!ZELCountEdgeCrossing(points[k], points[(k + 1) % n], point, crossings)) {
      onBoundary = true;
      return false;
    }
  }
  return crossings % 2 == 1;
}

void ZELSimpleClosedContour::Simplify(double tolerance) {
  std::list<int> kept;
  const Point* first = points.data();
  SimplifyClosedPolygon(first, first + points.size(), kept, tolerance);
  hvector<Point> simplified;
  simplified.reserve(kept.size());
  for (int i : kept) simplified.push_back(first[i]);
  // Assigned only now because first points into the old list.
  points = simplified;
  areaValid = false;
  boxValid = false;
}

// Crossings are summed over all loops, so a point in a hole inside an outer loop gets an even
// total and is outside.
bool PointInContourSet(const CVGFixedSizeVector<2>& point,
                       const hvector<ZELSimpleClosedContour>& contours) {
  int crossings = 0;
  for (const ZELSimpleClosedContour& c : contours) {
    const hvector<CVGFixedSizeVector<2>>& pts = c.Points();
    const std::size_t n = pts.size();
    for (std::size_t k = 0; k < n; ++k) {
      CVGFixedSizeVector<2> a, b;
      a.SetDifference(pts[k], point);
      b.SetDifference(pts[(k + 1) % n], point);
      if ((a.y > 0.0) != (b.y > 0.0) && (a.x * b.y - b.x * a.y) / (b.y - a.y) > 0.0) ++crossings;
    }
  }
  return crossings % 2 == 1;
}
