#pragma once
// The lens-calibration grid detector: dark dots of one size in a square
// lattice, found in a photograph from their spacing alone, linked into a
// lattice, given integer indices and paired with their points on the grid.
//
// Grid points: the dot with indices (column, row) lies at (0.1 row,
// 0.1 column, 0). After extraction the column index runs along the grid's
// longer side and the row index along its shorter side, both centred: a
// printed grid of 12 by 9 dots gives columns -5 .. 6 and rows -4 .. 4.

#include <cstddef>
#include <vector>

#include "cameras/ZELMatPatternDetector.h"
#include "core/CVGHandle.h"
#include "geometry/CVGSpatialObject.h"
#include "imaging/CVGGenericImage2D.h"

// One dot candidate of the lattice.
struct ConnectedBlob {
  CVGPoint2D centre{0.0, 0.0};  // x = column, y = row, in pixels
  int pixelCount = 0;
  // Accepted neighbours, nearest first; null where none.
  ConnectedBlob* neighbour[4] = {nullptr, nullptr, nullptr, nullptr};
  int column = 0;
  int row = 0;
  int visitCount = 0;  // times the lattice walk reached this dot
  // After SetUpConnections: the dot is a lattice node (four neighbours in a
  // cross). After ExtractGrid: the dot belongs to the grid.
  bool marked = false;
};

// A list of dots for the lattice walk.
using ConnectedBlobList = hvector<ConnectedBlob*>;

class ZELGridPatternDetector {
public:
  // Finds the grid in a photograph and appends, in step, one image point
  // (the dot's centre in pixels) and one grid point for every dot of the
  // grid. Nothing is cleared first. Dot pixels are those whose grey value
  // R/3 + G/3 + B/3 is at most 128; dots of fewer than 25 pixels or touching
  // the border are not used. The photograph is 8-bit RGB; any other pixel
  // type is converted to it first. Throws CVGException for an image without
  // pixels.
  static void Detect(const CVGGenericImage2D& image, hvector<CVGPoint2D>& imagePoints,
                     hvector<CVGPoint3D>& gridPoints);

  // dots becomes one dot per blob, in blob order, each with its accepted
  // neighbours and its lattice-node flag. Neighbour windows grow by doubling
  // up to largestWindow pixels in half-width.
  static void SetUpConnections(const std::vector<MatBlob>& blobs, int largestWindow,
                               std::vector<ConnectedBlob>& dots);

  // Walks every lattice piece, keeps the one with the most dots (marked,
  // every other dot unmarked), centres and orients its indices and completes
  // two corners (NeedsReverse).
  static void ExtractGrid(std::vector<ConnectedBlob>& dots);

  // Completes the corner cells (a, c) and (b, d) of the grid from dots not
  // yet in it and turns the grid by 180 degrees when the larger corner dot
  // would not end at (a, c). A corner whose three inner dots are not all in
  // the grid counts as not found. Returns whether the grid was turned.
  static bool NeedsReverse(ConnectedBlobList& list, std::vector<ConnectedBlob>& dots, int a,
                           int b, int c, int d);
};

// The lattice walk from n, depth first: appends every dot it reaches to
// list, gives it indices relative to its predecessor along the row axis and
// the column axis, which follow the lattice from dot to dot, and expands
// lattice nodes only. Runs on an explicit stack, in the order and with the
// indices of the recursive walk.
void LinkGridNodes(ConnectedBlobList& list, ConnectedBlob* n, const CVGPoint2D& rowAxis,
                   const CVGPoint2D& columnAxis);
