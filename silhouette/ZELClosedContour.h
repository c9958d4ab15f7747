#pragma once
// One closed 2-D loop of points with a cached signed area and box.
//
// The loop closes from the last point back to the first; the first point is
// not repeated. Signed area = 1/2 sum of x(k) y(k+1) - x(k+1) y(k); a loop of
// positive area is a hole (clockwise on the screen in image coordinates).
// Copies share the point list until one of them writes.

#include "core/CVGHandle.h"
#include "geometry/CVGFixedSize.h"
#include "geometry/ZELBoundingBox.h"

class ZELSimpleClosedContour {
public:
  using Point = CVGFixedSizeVector<2>;

  ZELSimpleClosedContour() = default;
  ZELSimpleClosedContour(const ZELSimpleClosedContour&) = default;
  ZELSimpleClosedContour& operator=(const ZELSimpleClosedContour&) = default;
  virtual ~ZELSimpleClosedContour() = default;

  // Appends a point; the label is for labelled subclasses (-1 otherwise).
  virtual void AppendPoint(const Point& point, int label);

  const hvector<Point>& Points() const noexcept { return points; }
  int Size() const noexcept { return static_cast<int>(points.size()); }

  double GetArea();
  void ComputeArea();
  bool IsHole() { return GetArea() > 0.0; }
  // Leaves box and flag untouched for an empty loop.
  void ComputeBoundingBox();
  ZELBoundingBox GetBoundingBox() {
    if (!boxValid) ComputeBoundingBox();
    return box;
  }
  bool BoxValid() const noexcept { return boxValid; }

  // Crossing-number test: true inside; false with onBoundary set when the
  // point lies on the loop.
  bool ContainsPoint(const Point& point, bool& onBoundary) const;

  // Keeps the points that SimplifyClosedPolygon keeps with this tolerance.
  void Simplify(double tolerance);

protected:
  hvector<Point> points;
  double area = 0.0;
  ZELBoundingBox box;
  bool areaValid = false;
  bool boxValid = false;
};

// One edge v -> w of the even-odd crossing count of a point-in-contour test:
// counts a crossing of the ray from point towards +x; false when the point
// lies on the edge (or is its start vertex), where the count stops.
bool ZELCountEdgeCrossing(const ZELSimpleClosedContour::Point& v, const ZELSimpleClosedContour::Point& w,
                          const ZELSimpleClosedContour::Point& point, int& crossings);

// True when a ray to the right crosses the contours' edges an odd number of
// times in all; no on-boundary handling.
bool PointInContourSet(const CVGFixedSizeVector<2>& point,
                       const hvector<ZELSimpleClosedContour>& contours);
