#include "silhouette/ZELProcessPolygons.h"

#include <cmath>
#include <vector>

#include "core/CVGProgress.h"
#include "core/CVGRandom.h"
#include "core/Trace.h"
#include "silhouette/ZELCharacteriseCube.h"
#include "silhouette/ZELTriangulator.h"

namespace {

// Cells smaller than this part of the starting side go to the exact search
// whatever their candidate count: where the silhouette-vertex rays of three
// or more cameras meet in one point the counting test would split forever.
constexpr double kSizeFloor = 1e-9;

// Cells of stage one no longer than this along every axis are dropped.
constexpr double kStageOneMinimum = 0.1;

}  // namespace

int SplitAxis(const CVGFixedSizeVector<3>& size) {
  if (size.x > size.y) return size.z > size.x ? 2 : 0;
  return size.z > size.y ? 2 : 1;
}

void SplitCell(const ZELRectangularBox& cell, ZELRectangularBox& upper, ZELRectangularBox& lower) {
  const CVGFixedSizeVector<3> size = cell.GetSize();
  const int axis = SplitAxis(size);
  CVGFixedSizeVector<3> half = size;
  half[axis] = size[axis] / 2;
  CVGFixedSizeVector<3> centre = cell.GetCentre();
  upper = cell;
  lower = cell;
  upper.SetSize(half);
  lower.SetSize(half);
  centre[axis] += size[axis] / 4;
  upper.SetCentre(centre);
  centre[axis] -= size[axis] / 2;
  lower.SetCentre(centre);
}

void ZELProcessPolygons::CalculateGeometry(const hvector<CVGPerspectiveCameraModel>& cameras,
                                           const hvector<ZELPolygonSet2D>& silhouettes,
                                           double side, int edgeLimit) {
  if (cameras.size() != silhouettes.size())
    throw CVGException("ZELProcessPolygons::CalculateGeometry: one silhouette per camera");
  CVGIntervalProgressReporter reporter("Calculating geometry");
  ZELHullStatistics counts;
  ZELGLTriangulator triangulator;
  ZELPolygonGenerator generator(&triangulator);
  const int n = static_cast<int>(cameras.size());
  hvector<int> allCameras;
  for (int c = 0; c < n; ++c) allCameras.push_back(c);

  // One cone plane per silhouette edge.
  std::vector<std::vector<int>> planeTable(static_cast<std::size_t>(n));
  int nextPlane = 0;
  for (int c = 0; c < n; ++c) {
    const CVGPerspectiveCameraModel& camera = cameras[static_cast<std::size_t>(c)];
    const ZELPolygonSet2D& silhouette = silhouettes[static_cast<std::size_t>(c)];
    int edges = 0;
    const hvector<unsigned int> sizes = silhouette.PolygonSizes();
    for (const unsigned int size : sizes) edges += static_cast<int>(size);
    const CVGEuclideanTransformation3D T = camera.GetInversePose();
    const CVGFixedSizeVector<3> C = T.Translation();
    for (int e = 0; e < edges; ++e) {
      CVGFixedSizeVector<2> p0, p1;
      silhouette.GetEdge(e, p0, p1);
      const CVGFixedSizeVector<3> P0 =
          T.TransformPoint(camera.ImageToCamera(CVGPoint2D(p0))).Vector();
      const CVGFixedSizeVector<3> P1 =
          T.TransformPoint(camera.ImageToCamera(CVGPoint2D(p1))).Vector();
      CVGFixedSizeVector<3> normal = Cross(P1 - C, P0 - C);
      normal /= normal.Length();
      const double values[3] = {normal.x, normal.y, normal.z};
      generator.AddPlane(nextPlane, values, normal.Dot(C));
      planeTable[static_cast<std::size_t>(c)].push_back(nextPlane++);
    }
  }

  // Stage one: the coarse pre-pass.
  std::vector<ZELRectangularBox> candidates;
  double totalVolume = 0.0;
  {
    ZELCharacteriseCube I(cameras, silhouettes, 0);
    ZELRectangularBox start;
    start.SetCentre({0.0, 0.0, static_cast<double>(CVGRandom::Next()) / 32767.0});
    start.SetSize({side, side, side});
    start.SetCameraList(allCameras);
    std::vector<ZELRectangularBox> work{start};
    while (!work.empty()) {
      ZELRectangularBox cell = work.back();
      work.pop_back();
      ++counts.stageOneCells;
      bool undecided = false;
      if (I.PreClassify(cell, undecided)) {
        candidates.push_back(cell);
        totalVolume += cell.Volume();
      } else if (undecided) {
        const CVGFixedSizeVector<3> size = cell.GetSize();
        if (size.x > kStageOneMinimum || size.y > kStageOneMinimum || size.z > kStageOneMinimum) {
          ZELRectangularBox upper, lower;
          SplitCell(cell, upper, lower);
          work.push_back(upper);
          work.push_back(lower);
        }
      }
    }
  }
  for (ZELRectangularBox& cell : candidates) cell.SetCameraList(allCameras);
  counts.candidates = static_cast<int>(candidates.size());

  // Stage two: the vertex search.
  ZELCharacteriseCube H(cameras, silhouettes, edgeLimit);
  H.SetSizeFloor(kSizeFloor * side);
  Trace("%d cubes", static_cast<int>(candidates.size()));
  double doneVolume = 0.0;
  std::vector<ZELVertexPlanes> records;
  while (!candidates.empty()) {
    ZELRectangularBox cell = candidates.back();
    candidates.pop_back();
    ++counts.stageTwoCells;
    bool undecided = false;
    const bool found = H.DetermineVertex3D(cell, undecided, records);
    if (!undecided) doneVolume += cell.Volume();
    reporter.NextInterval(static_cast<int>(100.0 * doneVolume / totalVolume));
    if (CVGProgressManager::Instance().IsCancelled()) return;
    if (found) {
      for (const ZELVertexPlanes& record : records) {
        int plane[3];
        for (int r = 0; r < 3; ++r)
          plane[r] = planeTable[static_cast<std::size_t>(record.planes[r].first)]
                               [static_cast<std::size_t>(record.planes[r].second)];
        generator.AddVertex(plane[0], plane[1], plane[2]);
        ++counts.records;
      }
    } else if (undecided) {
      ZELRectangularBox upper, lower;
      SplitCell(cell, upper, lower);
      candidates.push_back(upper);
      candidates.push_back(lower);
    }
  }

  counts.exactSearches = H.ExactSearches();
  counts.floorCells = H.FloorCells();
  statistics = counts;
  Trace("Before polygonGenerator.generate()");
  try {
    generator.generate();
  } catch (const ZELTriangulationException& e) {
    Trace("Caught an exception after called polygonGenerator.generate - %s", e.what());
    throw ZELTriangulationException("Rethrow an exception from ZELProcessPolygons::CalculateGeometry");
  }
  Trace("After polygonGenerator.generate()");
  Assign(generator.GetVertices(), generator.GetTriangles(), generator.GetPolygons(),
         generator.GetPolygonNormals(), generator.GetPolygonDistances());
}
