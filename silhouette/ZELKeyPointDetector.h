#pragma once
// The points of a mesh's contour edges that lie on the outline of its
// projected silhouette, for one camera. Contour edges hidden behind other
// parts of the mesh project inside the silhouette and are left out.

#include <vector>

#include "core/CVGHandle.h"
#include "silhouette/ZELRasterPolygon.h"
#include "silhouette/ZELSilhouetteRasteriser.h"

// One contour edge with samples on the outline. A sample is
// w * A + (1 - w) * B of the projected end points A (vertexA) and B.
struct ZELEdgeKeyPoints {
  int vertexA = 0;
  int vertexB = 0;
  int sampleCount = 0;         // samples taken along the edge, kept or not
  hvector<double> weights;     // w of every kept sample
  hvector<double> offsets;     // 0.0 per kept sample
};

class ZELKeyPointDetector : public ZELSilhouetteRasteriser {
public:
  // The mesh optimiser's settings: scale 1, threshold 0.5 pixels, 2 to 8
  // samples per edge.
  explicit ZELKeyPointDetector(double scale = 1.0, double distanceThreshold = 0.5, int maxSamples = 8,
                               int minSamples = 2);
  ~ZELKeyPointDetector() override;

  // Scan-converts the projected edges into rowRaster (rows along image x, y
  // divided by the scale) and columnRaster (rows along image y: u = -y, the
  // row number the image x), both replaced with first rows from the projected
  // bounds and resolved. A vertex behind the camera throws
  // CVGPointBehindCameraException.
  void RasteriseOutline(const CVGCameraModel* camera, const EdgeList& edges, ZELSimpleRasterPolygon& rowRaster,
                        ZELSimpleRasterPolygon& columnRaster);
  // Finds the contour edges, rasterises them into outline and a column
  // raster, samples every edge (its projected length in pixels, rounded and
  // clamped to minSamples .. maxSamples) and appends a record for every edge
  // with a sample closer than distanceThreshold to a crossing of its row (of
  // its column for a mostly horizontal edge). Records appended before a
  // throw stay.
  void FindKeyPoints(const CVGCameraModel* camera, std::vector<ZELEdgeKeyPoints>& keyPoints);

  double distanceThreshold;
  int maxSamples;
  int minSamples;
  // The mesh's resolved silhouette from the last FindKeyPoints.
  ZELSimpleRasterPolygon outline{0, true};
};
