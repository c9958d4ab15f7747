#pragma once
// A mask's outline prepared for repeated questions: its border loops as
// raster polygons at 10 scales (step h = 2^s pixels across the rows) and 4
// scan directions, whose crossings carry the position along the loop and the
// outline's signed sharpness and tangent there.
//
// Masks hold 0 on the object and 1 elsewhere. Points and directions are
// pixels of the mask, x the column and y the row, pixel centres at integers.
// The resolved spans cover the object and reach to the centres of the
// background pixels beside it. Built once, then only read; not copied.

#include <vector>

#include "core/CVGHandle.h"
#include "geometry/CVGFixedSize.h"
#include "imaging/CVGGenericImage2D.h"
#include "silhouette/ZELRasterPolygon.h"

using ZELCurvRasterPolygon = ZELRasterPolygon<CurvNodeData, CurvNodeInterpolate>;
using ZELLoop2D = hvector<CVGFixedSizeVector<2>>;

// The scan direction whose rows run most nearly along d: 0 along x, 1 along
// y, 2 along (1, 1), 3 along (1, -1); the zero vector gives 2.
int ClassifyScanDirection(const CVGFixedSizeVector<2>& d);
// p in the plane of direction j: (u along the rows, v across them / h).
CVGFixedSizeVector<2> ToScanFrame(const CVGFixedSizeVector<2>& p, int j, double h);
// Per loop point: its index, the loop's length, the signed sharpness with the
// short window (0 straight, 0.5 at a right angle, towards 1 folded back;
// positive where the outlined region is convex) and the double window, and
// the unit tangents of both windows. The window reaches d = min(m, a) points
// to either side, m = n / 4 - 1 (at least 1); where a > m the sharpness is
// a / m instead, marking a loop too short for the window.
std::vector<CurvNodeData> ComputeLoopCurvature(const ZELLoop2D& loop, int a);
// The scale index of a query scale: the largest s < 10 with 2^s <= scale, 0
// below 1.
int ScaleIndex(double scale);

class ZELSharpnessMap {
public:
  static constexpr int kScales = 10;
  static constexpr int kDirections = 4;

  // Traces the mask ("found %d loops" on the trace channel) and builds every
  // raster. The mask is not changed.
  explicit ZELSharpnessMap(const CVGMemoryArray2D<char>& mask);
  virtual ~ZELSharpnessMap();
  ZELSharpnessMap(const ZELSharpnessMap&) = delete;
  ZELSharpnessMap& operator=(const ZELSharpnessMap&) = delete;

  // Along the scan row through point (direction and scale chosen from the
  // arguments), the crossing where a walk along direction leaves the
  // silhouette: the end of the span ahead, or one behind when it is clearly
  // nearer (closer than 0.8 times the other). distance is the signed offset
  // along the row (limited to reach in size; -reach forwards and +reach
  // backwards without a crossing), target = point + distance * direction and
  // found tells whether the crossing lies within reach. Returns the unit
  // tangent of the outline there, or (0, 0) when not found; sharpness is its
  // signed sharpness, blended between the scale's two windows.
  CVGFixedSizeVector<2> LocateSilhouetteEdge(const CVGFixedSizeVector<2>& point,
                                             const CVGFixedSizeVector<2>& direction, double reach,
                                             double scale, bool& found, CVGFixedSizeVector<2>& target,
                                             double& distance, double& sharpness) const;
  CVGFixedSizeVector<2> LocateSilhouetteEdge(const CVGFixedSizeVector<2>& point,
                                             const CVGFixedSizeVector<2>& direction, double reach,
                                             double scale, bool& found, CVGFixedSizeVector<2>& target,
                                             double& distance) const;
  // Whether the point lies in a span of the finest x-scan raster.
  bool IsInsideSilhouette(const CVGFixedSizeVector<2>& point) const;
  // The span holding the point, or the nearer span beside it: width is its
  // length along the row, gap the length of the outside gap holding the
  // point (0 inside). True when both ends lie within 10 * scale of the point
  // and belong to stretches of outline more than 8 * scale pixels apart.
  bool MeasureSilhouetteSpan(const CVGFixedSizeVector<2>& point, const CVGFixedSizeVector<2>& direction,
                             double scale, double& width, double& gap) const;

  // The outline at full resolution, rows along x, without node data.
  const ZELSimpleRasterPolygon& Silhouette() const noexcept { return silhouette; }
  // Raster of scale index s (0 to 9) and direction j (0 to 3).
  const ZELCurvRasterPolygon& Raster(int s, int j) const {
    return scales[static_cast<std::size_t>(s)][static_cast<std::size_t>(j)];
  }
  int LoopCount() const noexcept { return loopCount; }
  // The crossings of one raster laid out flat for the look-ups, which read
  // only a row's start and its x positions and kinds: per row its first
  // crossing in xs and kinds (one more entry closing the last row).
  struct FlatRaster {
    std::vector<int> starts;
    std::vector<double> xs;
    std::vector<unsigned char> kinds;
  };
  const FlatRaster& Flat(int s, int j) const {
    return flats[static_cast<std::size_t>(s * kDirections + j)];
  }
  // Loops kept at scale index s.
  int LoopsAtScale(int s) const { return loopsAtScale[static_cast<std::size_t>(s)]; }

private:
  hvector<std::vector<ZELCurvRasterPolygon>> scales;
  ZELSimpleRasterPolygon silhouette;
  std::vector<FlatRaster> flats;  // scale by scale, direction by direction
  int loopCount = 0;
  std::vector<int> loopsAtScale;
};

// True when the two crossings lie on loops of different lengths, or farther
// apart along their loop (the short way round) than limit points.
bool AreFarApartOnOutline(const CurvNodeData& a, const CurvNodeData& b, double limit);
