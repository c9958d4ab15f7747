#pragma once
// The 60 dot centres of the printed mat on the plane z = 0, in cell order
// (group b's ring k is cell (b - 1) 4 + k), as the detector gives them.

#include "cameras/CMatPattern.h"
#include "core/CVGHandle.h"
#include "geometry/CVGSpatialObject.h"

inline hvector<CVGPoint3D> PrintedDots() {
  const CMatPattern pattern;
  hvector<CVGPoint3D> dots;
  for (int i = 0; i < pattern.GetCellCount(); ++i) {
    float x = 0, y = 0, size = 0;
    pattern.GetCell(i, x, y, size);
    dots.push_back(CVGPoint3D(x, y, 0.0));
  }
  return dots;
}
