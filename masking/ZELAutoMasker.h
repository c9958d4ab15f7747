#pragma once
// The automatic masker: separates the subject standing on the mat from a
// plain backdrop in one photograph.
//
// On a coarse grid of overlapping square cells (block pixels wide, step
// pixels apart) it measures the colour range of each cell, takes a threshold
// from the histogram of the ranges, walks in from the edge of the picture
// opposite the mat until it meets the outline of the quiet (backdrop) cells,
// and fills a model of the backdrop colour under the whole picture from the
// quiet cells inside it. At pixel scale it labels every pixel by its
// difference from that model, traces the backdrop outline again, smooths it,
// marks enclosed pockets of backdrop and writes the result.
//
// The result has the photograph's size: 0 on the traced backdrop region (and
// any other pixel inside its smoothed outline that the fill did not reach), 1
// on the outline, on everything outside it, in marked pockets and everywhere
// outside the outline's bounding box (the cut-away mat side included).
//
// Mat side (0 to 3): the side of the picture toward which the mat lies, also
// the direction of the walks: 0 toward row 0 (-y), 1 toward the last column
// (+x), 2 toward the last row (+y), 3 toward column 0 (-x). Tracer directions
// use the same coding.
//
// Failures are CVGException: "Illegal threshold value", "Illegal step
// value", "Illegal block value", "Illegal radius value", "Threshold too
// high", "Cannot find backdrop <count> <seed x> <seed y> <side> <threshold>",
// "no mask", "Error separating subject and backdrop outlines", "Illegal mat
// side number". Nothing is written to the mask out when one is thrown.

#include <array>
#include <vector>

#include "geometry/CVGSpatialObject.h"
#include "imaging/CVGGenericImage2D.h"

class ZELAutoMasker {
public:
  using RGBPixel = CVGPixelOf<CVGRGBCl, char>;
  using RGBImage = CVGMemoryArray2D<RGBPixel>;
  using ByteImage = CVGMemoryArray2D<char>;
  using Histogram = std::array<int, 256>;

  // Pixel label values of the work images.
  static constexpr int kSample = 252;
  static constexpr int kDifferent = 253;
  static constexpr int kOutline = 254;
  static constexpr int kFilled = 255;
  // Longest outline plus one: a trace reaching it counts as not found.
  static constexpr int kOutlineCap = 200000;

  // The region of interest of one run: origin and size in the photograph,
  // and the seed in photograph pixels.
  struct Region {
    int x0 = 0, y0 = 0, width = 0, height = 0;
    int seedX = 0, seedY = 0;
  };

  ZELAutoMasker() = default;

  void SetThresholdFactor(float factor) { thresholdFactor = factor; }
  void SetBlockSize(int size) { block = size; }
  void SetStepSize(int size) { step = size; }
  void SetRadius(int r) { radius = r; }
  void SetTopView(bool on) { topView = on; }
  void SetNormaliseColours(bool on) { normaliseColours = on; }
  void SetAutoMaskOption(bool on) { autoMaskOption = on; }
  int GetBlockSize() const { return block; }
  bool GetNormaliseColours() const { return normaliseColours; }
  int GetStepSize() const { return step; }

  // The mat side and seed from the base point and the up point.
  static int MatSide(const CVGPoint2D& base, const CVGPoint2D& up);
  // Chooses the mat side and runs AutoMask from the base point.
  void MaskImage(ByteImage& maskOut, const RGBImage& image, const CVGPoint2D& base, const CVGPoint2D& up);
  // The whole algorithm; maskOut receives an image of the photograph's size.
  void AutoMask(ByteImage& maskOut, const RGBImage& image, int seedX, int seedY, int matSide);
  // Block and step of a photograph of the given size (at least 13 and 9).
  static void CellSizes(int width, int height, int& blockOut, int& stepOut);

  // ---- outline helpers (on the masker's outline)
  // Traces the outline of the 4-connected region of labels below threshold
  // that holds (x, y), starting toward d0 + 1; (x, y) must be in the region
  // and its neighbour toward d0 outside it. The point count; 0 when there is
  // no such start or the outline reaches kOutlineCap points.
  int TraceOutline(const ByteImage& labels, int x, int y, int d0, int threshold);
  // The offset k (searched back from half the count) of a point inside the
  // box of half-size a about point index.
  int FarthestInBox(int index, int a) const;
  // Replaces loops and excursions that return within a box of half-size
  // 0 .. r by straight lines.
  void SmoothOutline(int r);
  // Twice the signed area, halved toward zero: positive around the outer
  // boundary of a region, negative around a hole in it.
  int OutlineArea() const;
  // Non-zero when (x, y) lies inside the outline and is not one of its
  // points. Answered from crossings tabled once per outline.
  int InsideOutline(int x, int y) const;
  // The same answer summed directly over the outline points.
  int InsideOutlineBySum(int x, int y) const;
  // True when a 4-neighbour of an outline point has the label value.
  bool TouchesLabel(const ByteImage& labels, int value) const;
  // Gives a point inside the outline the value; false when none is found.
  bool MarkInsidePoint(ByteImage& labels, int value);

  int OutlineCount() const { return static_cast<int>(xs.size()); }
  const std::vector<int>& OutlineX() const { return xs; }
  const std::vector<int>& OutlineY() const { return ys; }
  void SetOutline(std::vector<int> x, std::vector<int> y);

  // ---- region helpers
  // Clamps the seed to the photograph and cuts the region to the side of
  // the seed away from the mat.
  void CropToMatSide(Region& region, int side) const;
  void NormaliseColours(RGBImage& image, const Region& region) const;
  // Cell colours and ranges (cell (j, i) at label (j + 1, i + 1)) and the
  // histogram of the counted cells' ranges; the threshold J.
  int MeasureCells(const RGBImage& image, RGBImage& cellColours, ByteImage& cellLabels, int x0, int y0,
                   int nbx, int nby, Histogram* histogramOut = nullptr) const;
  // The cell colours and ranges alone; the histogram of the counted cells.
  Histogram MeasureCellRanges(const RGBImage& image, RGBImage& cellColours, ByteImage& cellLabels, int x0,
                              int y0, int nbx, int nby) const;
  // The level before the threshold factor: the half-height crossing after
  // the histogram's peak (searched over bins 1 .. lastBin), or with
  // normalised colours the mean with the quarter point (counted over bins
  // 0 .. lastBin). Throws "Threshold too high" when it does not exist.
  double HistogramLevel(const Histogram& counts, int lastBin = 252) const;
  // Traces "PATH OVERFLOW <points>" when a trace reaches kOutlineCap.
  void SetTraceOverflow(bool on) { traceOverflow = on; }
  int GetRadius() const { return radius; }
  int GetMinimumRegion() const { return minimumRegion; }
  // The walk from the edge opposite the mat; the number of quadrants about
  // the centre that the best outline reaches (0 to 4).
  int FindBackdropOutline(ByteImage& cellLabels, int nbx, int nby, int seedX, int seedY, int side, int threshold,
                          bool retry);
  void ClassifyPixels(const RGBImage& image, const RGBImage& cellColours, ByteImage& pixelLabels, int x0, int y0,
                      int nbx, int nby, int threshold) const;
  // From each sample point, traces the region left of the first
  // non-backdrop pixel within a step to its right; a region of positive area
  // that is closed off by non-backdrop pixels (its outline touches no marked
  // outline) gets a fill seed and its outline marked.
  void MarkBackdropPockets(ByteImage& pixelLabels, int xmin, int xmax, int ymin, int ymax);
  static void WriteMask(const ByteImage& pixelLabels, ByteImage& result, int xmin, int xmax, int ymin, int ymax,
                        int x0, int y0);

private:
  void OutlineChanged() { crossingsValid = false; }
  void BuildCrossings() const;

  float thresholdFactor = 1.5f;
  int radius = 2;
  std::vector<int> xs, ys;
  bool topView = false;
  bool normaliseColours = false;
  bool autoMaskOption = true;
  bool cropToMatSide = true;
  bool traceOverflow = false;
  int minimumRegion = 80;
  int block = 12;
  int step = 8;

  // Crossing table of the outline: per column the points' rows (sorted) with
  // the running sum of their contributions.
  mutable bool crossingsValid = false;
  mutable int crossingMinX = 0;
  mutable std::vector<std::vector<std::array<int, 2>>> crossings;
};

// Sets the rectangle's pixels outside the outline (value outline) to fill:
// alternate column and row passes, each setting the segments before the first
// and after the last outline pixel and every inner segment that holds a fill
// pixel, until a pass writes as many pixels as the one before.
void FillOutside(CVGMemoryArray2D<char>& labels, int fill, int outline, int xmin, int xmax, int ymin, int ymax);
