/*
 * Picks sample points on contour edges that lie on the projected outline. The edges are drawn into
 * two rasters, one by image rows and one by columns. Each edge is then sampled, and a sample is
 * kept if a crossing lies near it in the raster that cuts the edge more steeply. Sampling needs
 * both rasters resolved first, and the row raster stays behind in outline.
 */
#include "silhouette/ZELKeyPointDetector.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "cameras/CVGCameraModel.h"
#include "mesh/ZELTriangulation.h"

namespace {

using Point = CVGFixedSizeVector<2>;

// Whether a crossing of raster row `row` (the row line nearest to the sample)
// lies closer than threshold to u; a row outside the raster has none.
bool NearCrossing(const ZELSimpleRasterPolygon& raster, double u, double row, double threshold) {
  // Written as a negation so that a NaN row fails too and is not cast to int.
  if (!(row >= raster.FirstRow() && row <= raster.LastRow())) return false;
  const ZELSimpleRasterPolygon::Row& nodes = raster.GetRow(static_cast<int>(row));
  // Needs nodes sorted by x; the nearest crossing is then the first one beyond u or the one just
  // before it.
  const auto next = std::upper_bound(nodes.begin(), nodes.end(), u,
                                     [](double value, const auto& node) { return value < node.x; });
  if (next != nodes.end() && std::abs(next->x - u) < threshold) return true;
  return next != nodes.begin() && std::abs(std::prev(next)->x - u) < threshold;
}

}  // namespace

ZELKeyPointDetector::ZELKeyPointDetector(double scale, double threshold, int maximum, int minimum)
    : ZELSilhouetteRasteriser(scale), distanceThreshold(threshold), maxSamples(maximum), minSamples(minimum) {}

ZELKeyPointDetector::~ZELKeyPointDetector() = default;

void ZELKeyPointDetector::RasteriseOutline(const CVGCameraModel* camera, const EdgeList& edges,
                                           ZELSimpleRasterPolygon& rowRaster,
                                           ZELSimpleRasterPolygon& columnRaster) {
  ZELBoundingBox box;
  ProjectBounds(camera, box);
  rowRaster = ZELSimpleRasterPolygon(static_cast<int>(std::floor(box.minY)), true);
  columnRaster = ZELSimpleRasterPolygon(static_cast<int>(std::floor(box.minX)), true);
  for (const Edge& edge : edges) {
    const Point a = camera->Project(CVGPoint3D(mesh->GetVertex(edge.first)));
    const Point b = camera->Project(CVGPoint3D(mesh->GetVertex(edge.second)));
    rowRaster.AddEdge({a.x, a.y / scale}, {b.x, b.y / scale});
    // Mapping (x, y) to (-y, x) is a quarter turn without mirroring, so the edges keep their
    // winding.
    columnRaster.AddEdge({-a.y, a.x}, {-b.y, b.x});
  }
  rowRaster.ResolveSpans();
  columnRaster.ResolveSpans();
}

void ZELKeyPointDetector::FindKeyPoints(const CVGCameraModel* camera, std::vector<ZELEdgeKeyPoints>& keyPoints) {
  EdgeList edges;
  FindSilhouetteEdges(camera, edges);
  ZELSimpleRasterPolygon columns(0, true);
  RasteriseOutline(camera, edges, outline, columns);
  for (const Edge& edge : edges) {
    const Point a = camera->Project(CVGPoint3D(mesh->GetVertex(edge.first)));
    const Point b = camera->Project(CVGPoint3D(mesh->GetVertex(edge.second)));
    const double length = std::hypot(b.x - a.x, b.y - a.y);
    const double rounded = std::floor(length + 0.5);
    // The limits are compared as doubles, so a huge length is clamped before the cast to int.
    const int n = rounded < minSamples ? minSamples
                  : rounded > maxSamples ? maxSamples
                                         : static_cast<int>(rounded);
    // A flat edge meets few row lines, so its crossings are looked up by column.
    const bool mostlyHorizontal = std::abs(b.y - a.y) < std::abs(b.x - a.x);
    ZELEdgeKeyPoints record;
    for (int i = 0; i < n; ++i) {
      // Starts at vertex A and stops short of B: n = 4 gives the weights 1, 0.75, 0.5 and 0.25.
      const double w = 1.0 - static_cast<double>(i) / n;
      const Point s{w * a.x + (1.0 - w) * b.x, w * a.y + (1.0 - w) * b.y};
      const bool kept = mostlyHorizontal
                            ? NearCrossing(columns, -s.y, std::floor(s.x + 0.5), distanceThreshold)
                            : NearCrossing(outline, s.x, std::floor(s.y / scale + 0.5), distanceThreshold);
      if (kept) {
        record.weights.push_back(w);
        record.offsets.push_back(0.0);
      }
    }
    if (record.weights.empty()) continue;
    record.vertexA = edge.first;
    record.vertexB = edge.second;
    record.sampleCount = n;
    keyPoints.push_back(record);
  }
}
