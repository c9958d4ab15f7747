#pragma once
// Mask cleaning by window counts, and the tracer that walks the borders
// between two labels of a mask into closed loops.
//
// Pixel frame: the cameras', pixel centres at integers; a traced point (x, y)
// is the centre of pixel column x, row y.
//
// Chain directions (x the column, y the row, rows growing downwards):
// 0 (+1, 0), 1 (+1, -1), 2 (0, -1), 3 (-1, -1), 4 (-1, 0), 5 (-1, +1),
// 6 (0, +1), 7 (+1, +1); increasing the direction turns counter-clockwise on
// the screen.

#include <cstdint>
#include <vector>

#include "core/CVGHandle.h"
#include "geometry/CVGFixedSize.h"
#include "imaging/CVGGenericImage2D.h"
#include "silhouette/ZELPolygonSet2D.h"

// Writes into every output pixel 1 when at most the fraction f of the pixels
// of its (2r + 1)^2 window, clipped to the image, differ from v
// (floor(f * area) >= count), else 0. The output takes the input's size and
// may be the input itself; an empty input leaves the output untouched.
void BoxFractionFilter(const CVGMemoryArray2D<char>& input, CVGMemoryArray2D<char>& output,
                       int radius, std::uint8_t value, double fraction);

class ZELBoundaryTracer {
public:
  // Loops run through the pixels of the inside label next to the outside
  // label; loops of fewer than minimumLength pixels are dropped.
  ZELBoundaryTracer(std::uint8_t insideLabel, std::uint8_t outsideLabel, double tolerance,
                    int minimumLength);

  // Every border loop, simplified to the tolerance, as closed contours; the
  // set's quad tree is left for the caller to build.
  void TraceToPolygonSet(const CVGMemoryArray2D<char>& image, ZELPolygonSet2D& polygons);
  // Every border loop's raw pixel positions, one list per loop.
  void TraceToLoops(const CVGMemoryArray2D<char>& image,
                    hvector<hvector<CVGFixedSizeVector<2>>>& loops);

  std::uint8_t MarkerValue() const noexcept { return marker; }

  // The image is traced as a private copy with two rows and columns of the
  // inside label added on every side, so that a region reaching the image
  // border is closed one pixel outside it; the caller's image is not written.
  static constexpr int kPadding = 2;

private:
  void ScanImage(const CVGMemoryArray2D<char>& image);
  void TraceLoop(int x, int y, int direction);
  std::uint8_t At(int x, int y) const;

  std::uint8_t inside;
  std::uint8_t outside;
  std::uint8_t marker;
  double tolerance;
  int minimumLength;

  // During a run: the padded copy, and one of the outputs.
  std::vector<std::uint8_t> work;
  int width = 0;
  int height = 0;
  ZELPolygonSet2D* polygonOutput = nullptr;
  hvector<hvector<CVGFixedSizeVector<2>>>* loopOutput = nullptr;
};
