/*
 * Stores closed contours as one run of edges, and scales, rasterises or thins shapes.
 * BeginContour, AddPoint and CloseContour share firstPoint, lastEdge and the last size entry, so
 * one contour must be closed before the next begins. ScalePolygonSet writes through the same
 * calls, while RasterisePolygonSet reads the edges singly and needs no contour order.
 */
#include "silhouette/ZELPolygonSet2D.h"

#include <algorithm>
#include <cmath>

void ZELPolygonSet2D::BeginContour(const Point& point) {
  firstPoint = point;
  open = true;
  contourSizes.push_back(0u);
}

void ZELPolygonSet2D::AddPoint(const Point& point) {
  Point from = firstPoint;
  // While the contour has no edge, lastEdge still names the previous contour's last edge, so the
  // start must come from firstPoint.
  if (contourSizes.back() != 0u) {
    Point start;
    GetEdge(lastEdge, start, from);
  }
  AddEdge(from, point, lastEdge + 1);
  ++lastEdge;
  ++contourSizes.back();
}

void ZELPolygonSet2D::CloseContour() {
  AddPoint(firstPoint);
  open = false;
}

int ZELPolygonSet2D::NextEdgeInContour(int e) const {
  int start = 0;
  for (unsigned int size : contourSizes) {
    const int end = start + static_cast<int>(size);
    // With sizes 3 and 4, edge 1 gives 2, edge 2 wraps to 0 and edge 6 wraps to 3.
    if (e < end) return e + 1 < end ? e + 1 : start;
    start = end;
  }
  return e + 1;
}

void ScalePolygonSet(const ZELPolygonSet2D& source, ZELPolygonSet2D& out, float sx, float sy) {
  const double fx = sx, fy = sy;
  auto scaled = [&](const CVGFixedSizeVector<2>& p) {
    return CVGFixedSizeVector<2>(p.x * fx, p.y * fy);
  };
  int e = 0;
  CVGFixedSizeVector<2> p, q;
  for (unsigned int size : source.PolygonSizes()) {
    for (unsigned int k = 0; k < size; ++k, ++e) {
      source.GetEdge(e, p, q);
      if (k == 0) out.BeginContour(scaled(p));
      // The last edge ends at the first vertex, which CloseContour adds; adding it here too would
      // leave an extra edge of no length.
      if (k + 1 < size) out.AddPoint(scaled(q));
    }
    if (size > 0) out.CloseContour();
  }
  out.BuildQuadTree();
}

void RasterisePolygonSet(ZELPolygonSet2D set, ZELSimpleRasterPolygon& polygon) {
  const int polarity = polygon.Polarity() ? 1 : 0;
  CVGFixedSizeVector<2> s, e;
  for (int k = 0; k < set.EdgeCount(); ++k) {
    set.GetEdge(k, s, e);
    const bool down = s.y < e.y;
    const CVGFixedSizeVector<2> lo = down ? s : e, hi = down ? e : s;
    const int kind = down ? polarity : 1 - polarity;
    const int j1 = static_cast<int>(std::floor(hi.y));
    // Takes rows with lo.y < j <= hi.y, so two edges that pass through a vertex on a row count it
    // once: y 1 to 3 gives rows 2 and 3. A horizontal edge gets no row, which also keeps the zero
    // height out of the division.
    for (int j = static_cast<int>(std::floor(lo.y)) + 1; j <= j1; ++j) {
      const double t = (hi.y - j) / (hi.y - lo.y);
      polygon.AppendNode(j, kind, (1 - t) * hi.x + t * lo.x);
    }
  }
  polygon.ResolveSpans();
}

void DownsampleMask(const CVGMemoryArray2D<char>& mask, CVGMemoryArray2D<char>& out, int factor) {
  const int w = mask.Width(), h = mask.Height();
  if (w == 0 || h == 0) {
    out.Resize(0, 0);
    return;
  }
  const int f = std::clamp(factor, 1, std::min(w, h));
  const int ow = w / f, oh = h / f;
  // Width 10 and factor 3 give 3 columns at a step of 3.33, read from columns 0, 3 and 7.
  const double sx = static_cast<double>(w) / ow;
  const double sy = static_cast<double>(h) / oh;
  // Read through a handle of its own, so that out may be the mask itself.
  const CVGMemoryArray2D<char> source = mask;
  out.Resize(ow, oh);
  for (int i = 0; i < oh; ++i) {
    const int row = std::min(h - 1, static_cast<int>(std::floor(i * sy + 0.5)));
    const auto* in = source.ConstRow(row);
    auto* o = out.Row(i);
    for (int j = 0; j < ow; ++j) {
      o[j] = in[std::min(w - 1, static_cast<int>(std::floor(j * sx + 0.5)))];
    }
  }
}
