#pragma once
// The spans of a mask's subject as a raster polygon: the pixel-exact truth
// that traced, rasterised and rendered outlines are compared with.

#include "imaging/CVGGenericImage2D.h"
#include "silhouette/ZELRasterPolygon.h"

namespace maskspans {

// The subject (value 0) of a mask as spans per row: row y of the raster is
// pixel row y, and pixel x covers x - 0.5 .. x + 0.5 (pixel centres at
// integers).
inline ZELSimpleRasterPolygon MaskRaster(const CVGMemoryArray2D<char>& m) {
  ZELSimpleRasterPolygon p(0, true);
  for (int y = 0; y < m.Height(); ++y) {
    for (int x = 0; x < m.Width(); ++x) {
      const bool in = m.ConstRow(y)[x].value == 0;
      const bool before = x > 0 && m.ConstRow(y)[x - 1].value == 0;
      if (in && !before) p.AppendNode(y, 0, x - 0.5);
      if (!in && before) p.AppendNode(y, 1, x - 0.5);
    }
    if (m.Width() > 0 && m.ConstRow(y)[m.Width() - 1].value == 0) p.AppendNode(y, 1, m.Width() - 0.5);
  }
  p.ResolveSpans();
  return p;
}

}  // namespace maskspans
