#pragma once
// The box-cell visual hull: the polyhedral intersection of the silhouette
// cones of all cameras.
//
// Every silhouette edge spans, with its camera's centre, one cone plane. A
// starting cube is split into box cells: a coarse first stage keeps the cells
// that every camera sees and whose images meet every silhouette's rectangle;
// the second stage finds the hull vertices in those cells (each the meeting
// point of three cone planes) and splits cells until each is resolved. The
// polygon generator then walks and tessellates the faces.

#include "cameras/CVGCameraModel.h"
#include "core/CVGHandle.h"
#include "silhouette/ZELPolygonGenerator.h"
#include "silhouette/ZELPolygonSet2D.h"
#include "silhouette/ZELRectangularBox.h"

// Cell counts of the last search that ran to its end (also when the
// generator then failed), for diagnostics and benchmarks.
struct ZELHullStatistics {
  int stageOneCells = 0;   // cells characterised in stage one
  int candidates = 0;      // cells kept by stage one
  int stageTwoCells = 0;   // cells characterised in stage two
  int exactSearches = 0;   // cells resolved by the exact vertex search
  int floorCells = 0;      // cells that reached the size floor
  int records = 0;         // vertex records registered (before duplicates merge)
};

class ZELProcessPolygons : public ZELMeshArrays {
public:
  // Builds the hull of the cameras' silhouettes (silhouette c in camera c's
  // image coordinates, closed contours free of crossings) inside the cube of
  // the given side centred at (0, 0, r), 0 <= r <= 1 drawn from the program's
  // random generator. On success the five lists hold the new hull. Cancelled
  // in the vertex search, it returns at once and keeps the previous lists. A
  // failure of the polygon generator is thrown as ZELTriangulationException
  // "Rethrow an exception from ZELProcessPolygons::CalculateGeometry"; other
  // exceptions pass; both keep the previous lists.
  void CalculateGeometry(const hvector<CVGPerspectiveCameraModel>& cameras,
                         const hvector<ZELPolygonSet2D>& silhouettes, double side, int edgeLimit);

  const ZELHullStatistics& Statistics() const { return statistics; }

private:
  ZELHullStatistics statistics;
};

// Splits a cell in two along its longest axis (y before x before z on
// ties): the upper half first, both sharing the cell's camera list.
void SplitCell(const ZELRectangularBox& cell, ZELRectangularBox& upper, ZELRectangularBox& lower);
// The axis SplitCell cuts: 0, 1 or 2.
int SplitAxis(const CVGFixedSizeVector<3>& size);
