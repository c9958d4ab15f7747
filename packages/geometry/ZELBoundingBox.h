#pragma once
// The 2-D box of the engine's indices and texture patches.

#include "geometry/CVGFixedSize.h"

// A 2-D box: maximum x, maximum y, minimum x, minimum y.
struct ZELBoundingBox {
  double maxX = 0.0;
  double maxY = 0.0;
  double minX = 0.0;
  double minY = 0.0;

  // Raises each maximum that the point exceeds and lowers each minimum that
  // it falls below.
  void Include(const CVGFixedSizeVector<2>& p) noexcept {
    if (p.x > maxX) maxX = p.x;
    if (p.y > maxY) maxY = p.y;
    if (p.x < minX) minX = p.x;
    if (p.y < minY) minY = p.y;
  }
};

// The box whose x range spans x0..x1 and whose y range spans y0..y1, each
// from the smaller to the larger value.
inline ZELBoundingBox MakeSegmentBox2D(double x0, double x1, double y0, double y1) {
  return {x0 > x1 ? x0 : x1, y0 > y1 ? y0 : y1, x0 < x1 ? x0 : x1, y0 < y1 ? y0 : y1};
}
