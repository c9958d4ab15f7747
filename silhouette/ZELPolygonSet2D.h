#pragma once
// A set of closed contours stored as one edge set plus each contour's number
// of edges. Contour c owns the run of edges that starts at the sum of the
// sizes before it; its vertices are the start points of its edges, and its
// last edge ends at its first vertex.
//
// Writers: BeginContour (first vertex), AddPoint for each further vertex,
// CloseContour; BuildQuadTree when all contours are in.

#include "core/CVGHandle.h"
#include "imaging/CVGGenericImage2D.h"
#include "geometry/ZELEdgeSet2D.h"
#include "silhouette/ZELRasterPolygon.h"

class ZELPolygonSet2D : public ZELEdgeSet2D {
public:
  ZELPolygonSet2D() = default;

  void BeginContour(const Point& point);
  void AddPoint(const Point& point);
  void CloseContour();

  // Shares the list of contour sizes (number of edges of each contour).
  hvector<unsigned int> PolygonSizes() const { return contourSizes; }
  int ContourCount() const noexcept { return static_cast<int>(contourSizes.size()); }

  // True when the crossing count to outside is even.
  bool IsOutside(const Point& point) const { return CountCrossingsToOutside(point) % 2 == 0; }
  // The edge after e in its contour: e + 1, or the contour's first edge.
  int NextEdgeInContour(int e) const;

private:
  hvector<unsigned int> contourSizes;
  bool open = false;
  Point firstPoint{0.0, 0.0};
  int lastEdge = -1;
};

// Appends to out every contour of source with x scaled by sx and y by sy,
// then builds out's quad tree.
void ScalePolygonSet(const ZELPolygonSet2D& source, ZELPolygonSet2D& out, float sx, float sy);

// Appends the crossings of every edge with the raster rows (row j at y = j,
// through the centres of pixel row j: pixel centres at integers, as the
// tracer gives them) to the polygon and resolves its spans. Edges towards larger y
// get the kind polarity (1 when set), the others its negation; horizontal
// edges add nothing. Rows before the polygon's first row are added in front.
void RasterisePolygonSet(ZELPolygonSet2D set, ZELSimpleRasterPolygon& polygon);

// Nearest-neighbour reduction of an 8-bit mask by an integer factor, clamped
// to 1..min(width, height): output (w / f) x (h / f), pixel (j, i) taken from
// column floor(j * w / (w / f) + 0.5) and row floor(i * h / (h / f) + 0.5).
void DownsampleMask(const CVGMemoryArray2D<char>& mask, CVGMemoryArray2D<char>& out, int factor);
