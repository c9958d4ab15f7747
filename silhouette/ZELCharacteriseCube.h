#pragma once
// Judges box cells against the silhouettes of all cameras for the box-cell
// visual hull.
//
// PreClassify is the cheap first test: certainly outside, certainly worth a
// vertex search, or undecided because some corner lies behind a camera.
// DetermineVertex3D finds the hull vertices in a cell: exactly (FindVertices)
// when fewer silhouette edges than the edge limit touch the cell's image,
// else by counting the silhouette vertices and crossing edges in the image,
// which finishes the cell, resolves it by one plane triple or asks for a
// split. A hull vertex is reported as three (camera, silhouette edge) pairs
// naming the cone planes that meet there.

#include <utility>
#include <vector>

#include "cameras/CVGCameraModel.h"
#include "core/CVGHandle.h"
#include "geometry/CVGSpatialObject.h"
#include "silhouette/ZELPolygonSet2D.h"
#include "silhouette/ZELRectangularBox.h"

// Three (camera index, edge index) pairs, in the order the planes were found.
struct ZELVertexPlanes {
  std::pair<int, int> planes[3];
};

// The common line of planes first and second inside a cell.
struct ZELPlanePairSegment {
  int first = 0;
  int second = 0;
  double entry[3] = {0.0, 0.0, 0.0};
  double exit[3] = {0.0, 0.0, 0.0};
};

class ZELCharacteriseCube {
public:
  // Shares both lists (index-aligned). The edge limit is read only by
  // DetermineVertex3D.
  ZELCharacteriseCube(const hvector<CVGPerspectiveCameraModel>& cameras,
                      const hvector<ZELPolygonSet2D>& silhouettes, int edgeLimit);

  // Cells whose largest side is below this go to the exact search whatever
  // their candidate count (0: no floor).
  void SetSizeFloor(double floor) { sizeFloor = floor; }

  // Projects the cell's corners through every camera of its list.
  void ProjectCorners(const ZELRectangularBox& cell);
  bool PreClassify(const ZELRectangularBox& cell, bool& undecided);
  // True when the records hold vertices to register; may shorten the cell's
  // camera list.
  bool DetermineVertex3D(ZELRectangularBox& cell, bool& undecided,
                         std::vector<ZELVertexPlanes>& records);
  // Appends the hull vertices in the cell; true when some were appended.
  // candidates[i]: the edges of camera list[i] near the cell, ascending.
  bool FindVertices(const ZELRectangularBox& cell, const std::vector<std::vector<int>>& candidates,
                    std::vector<ZELVertexPlanes>& records);

  // 0, 1 or 2 (two or more) edge end points of the set inside the cell's
  // image through camera c; with one, pair is (e, the edge after e).
  void CountSilhouetteVertices(const std::vector<int>& edges, int c, std::pair<int, int>& pair);
  // 0, 1 or 2 (two or more) edges of the set crossing the cell's projected
  // edges; with one, edge is that edge, else -1.
  void CountCrossingEdges(const std::vector<int>& edges, int c, int& edge);
  bool AreAdjacentEdges(int e1, int e2, int c) const;

  // Cells sent to FindVertices, and those sent there by the size floor.
  int ExactSearches() const { return exactSearches; }
  int FloorCells() const { return floorCells; }

  int VertexCount() const { return vertexCount; }
  int CrossingCount() const { return crossingCount; }
  bool ProjectionsValid() const { return projectionsValid; }

private:
  const CVGPerspectiveCameraModel& Camera(int c) const;
  const ZELPolygonSet2D& Silhouette(int c) const;
  // Whether the point lies in the image of one of the six faces.
  bool InFaceImage(const CVGFixedSizeVector<2>& point, int c) const;
  // Whether the segment crosses one of the twelve projected cell edges.
  bool CrossesCellEdge(const CVGFixedSizeVector<2>& p, const CVGFixedSizeVector<2>& q, int c) const;

  int edgeLimit;
  hvector<CVGPerspectiveCameraModel> cameras;
  hvector<ZELPolygonSet2D> silhouettes;
  std::vector<CVGFixedSizeVector<2>> corners[8];
  // Per camera of the cell's list, its edges near the cell: kept from cell
  // to cell so that their storage is reused.
  std::vector<std::vector<int>> edgeSets;
  bool projectionsValid = false;
  int vertexCount = -1;
  int crossingCount = -1;
  double sizeFloor = 0.0;
  int exactSearches = 0;
  int floorCells = 0;
};

// Odd crossings of the segment from the point to (1e30, 0) with the sides.
bool PointInQuadrilateral(const CVGFixedSizeVector<2>& point, const CVGFixedSizeVector<2>& q0,
                          const CVGFixedSizeVector<2>& q1, const CVGFixedSizeVector<2>& q2,
                          const CVGFixedSizeVector<2>& q3);

// The plane's crossings with the cell's edges (not sorted around the section)
// and their box (maximum x, y, z, minimum x, y, z); the box is left as it is
// when there are none.
void IntersectPlaneWithBox(const CVGFixedSizeVector<3>& normal, double distance,
                           const ZELRectangularBox& cell, std::vector<CVGFixedSizeVector<3>>& corners,
                           double box[6]);
// Whether the line meets the closed box [minimum, maximum], with the first
// and the last hit of the box faces.
bool IntersectLineWithBox(const CVGLine3D& line, const CVGFixedSizeVector<3>& minimum,
                          const CVGFixedSizeVector<3>& maximum, CVGFixedSizeVector<3>& first,
                          CVGFixedSizeVector<3>& last);
