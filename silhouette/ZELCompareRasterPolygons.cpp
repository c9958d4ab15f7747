/*
 * Measures raster silhouettes row by row: the area one polygon covers, and the weighted difference
 * between two. A row is read as nodes ordered along x, kind 0 opening a covered span and kind 1
 * closing it.
 */
#include <algorithm>

#include "silhouette/ZELRasterPolygon.h"

double RasterPolygonArea(const ZELSimpleRasterPolygon& polygon) {
  double area = 0.0;
  for (int r = polygon.FirstRow(); r <= polygon.LastRow(); ++r) {
    const ZELSimpleRasterPolygon::Row& row = polygon.GetRow(r);
    for (std::size_t k = 0; k + 1 < row.size(); ++k) {
      if (row[k].kind == 0) area += row[k + 1].x - row[k].x;
    }
  }
  return area;
}

double CompareRasterPolygons(const ZELSimpleRasterPolygon& a, const ZELSimpleRasterPolygon& b,
                             double w) {
  using Row = ZELSimpleRasterPolygon::Row;
  static const Row kNone;
  double aOnly = 0.0, bOnly = 0.0;
  const int first = std::min(a.FirstRow(), b.FirstRow());
  const int last = std::max(a.LastRow(), b.LastRow());
  for (int r = first; r <= last; ++r) {
    const Row& ra = a.HasNodes(r) ? a.GetRow(r) : kNone;
    const Row& rb = b.HasNodes(r) ? b.GetRow(r) : kNone;
    const std::size_t na = ra.size(), nb = rb.size();
    if (na == 0 && nb == 0) continue;
    std::size_t ia = 0, ib = 0;
    // The list whose pending node comes next; b's on equal x.
    auto nextIsB = [&] { return ib < nb && (ia >= na || rb[ib].x <= ra[ia].x); };
    bool fromB = nextIsB();
    double position = fromB ? rb[ib++].x : ra[ia++].x;
    while (ia < na || ib < nb) {
      fromB = nextIsB();
      const double next = fromB ? rb[ib].x : ra[ia].x;
      // A pending closing node means the stretch up to next lies inside that polygon. With nodes
      // at 1 and 4 in a, 2 and 6 in b, aOnly gets 1 and bOnly gets 2.
      const bool inA = ia < na && ra[ia].kind == 1;
      const bool inB = ib < nb && rb[ib].kind == 1;
      if (inA && !inB) aOnly += next - position;
      if (inB && !inA) bOnly += next - position;
      position = next;
      if (fromB) {
        ++ib;
      } else {
        ++ia;
      }
    }
  }
  // For those sums and w = 2 this gives (1 + 4) / 2 = 2.5.
  return (aOnly + w * bOnly) / std::max(1.0, w);
}
