#pragma once
// The backdrop masker behind "Auto Mask Image" and "Shrink Wrap Mask".
//
// The expensive work is done once per photograph and kept as one or more
// threshold levels: label images in which every pixel carries its difference
// from a model of the backdrop. Automatic masking (AutoMask) builds ten
// levels from the cell-grid search of the automatic masker, each at its own
// threshold; shrink-wrap set-up (SetupShrinkWrap) builds one level from a
// colour model of the pixels that a work mask marks as backdrop. Every slider
// move or dragged rectangle (SetRegion, then ShrinkWrap) then picks a level
// and writes the current mask inside the region from it.
//
// A level's label pixel (u, v) lies at photograph pixel (u + origin x - 1,
// v + origin y - 1). The masks written hold 1 outside the subject's outline
// (background) and 0 on the subject.
//
// Slider percentages p map to thresholds on a squared curve,
// (high - low) (p / 100)^2 + low, so the lower half of the slider covers the
// lowest quarter of the range.
//
// The outline helpers are the automatic masker's, run on this masker's own
// outline; the differences are the graded pixel labels (ClassifyLevelPixels)
// and the histogram over bins 1 to 254 whose level, not multiplied by a
// factor, is the base level by which the engine's stored threshold is
// divided.

#include <vector>

#include "geometry/CVGSpatialObject.h"
#include "imaging/CVGGenericImage2D.h"
#include "masking/ZELAutoMasker.h"

class ZELBackdropMasker {
public:
  using RGBPixel = ZELAutoMasker::RGBPixel;
  using RGBImage = ZELAutoMasker::RGBImage;
  using ByteImage = ZELAutoMasker::ByteImage;

  // Value of the crossing-encoded work image where no outline passes.
  static constexpr int kNoCrossing = 64;
  static constexpr int kOutlineBit = 0x80;
  // Outlines of this many points or more are not smoothed.
  static constexpr int kSmoothingLimit = 8000;

  ZELBackdropMasker();

  // ---- settings
  void SetBlockSize(int size);
  void SetStepSize(int size);
  void SetRadius(int r);
  void SetTopView(bool on);
  void SetNormaliseColours(bool on);
  void SetAutoMaskOption(bool on);
  void SetAllowHoles(bool on) { allowHoles = on; }
  bool AllowHoles() const { return allowHoles; }
  int GetBlockSize() const { return helper.GetBlockSize(); }
  int GetStepSize() const { return helper.GetStepSize(); }

  // ---- percentage mapping
  static double PercentToThreshold(double p, int low, int high);
  // The inverse, truncated and clamped to 0 .. 100; 0 for a value that is
  // not finite.
  static int ThresholdToPercentInRange(double t, int low, int high);
  // The threshold that the engine stores for a slider percentage: the
  // window's (the range's while the window is unset) over the base level.
  double ThresholdFromPercent(int p) const;
  // The slider percentage of a stored threshold.
  int ThresholdToPercent(double t) const;

  // ---- automatic masking
  // Mat side and seed from the two points (as the automatic masker), then
  // AutoMask.
  void MaskImage(const RGBImage& image, const CVGPoint2D& base, const CVGPoint2D& up);
  // Computes the ten levels of the image; writes no mask. Throws
  // CVGException "Illegal step value", "Illegal block value", "Illegal radius
  // value" or "Threshold too high", the previous state then kept. A level
  // whose search fails is left out; all failing leave no level.
  void AutoMask(const RGBImage& image, int seedX, int seedY, int matSide);

  // ---- shrink-wrap
  // Learns the backdrop's colours from the image's pixels under the work
  // mask's non-zero pixels within a sub-image found with the margin, and
  // keeps the distance map as the single level. Throws CVGException "no
  // backdrop samples in the mask" (or "mask and image differ in size"),
  // the state then unchanged; a cancelled model changes nothing either.
  void SetupShrinkWrap(const ByteImage& workMask, const RGBImage& image, int margin);
  // The backdrop distance map of the sub-image (0 on samples, 0 to 249
  // elsewhere, growing with the distance from the backdrop's colours); the
  // sub-image's pixels become palette colours. 250, or -1 when cancelled.
  int BuildColourModel(RGBImage& subImage, const ByteImage& samples, ByteImage& map);
  // The rectangle of the next steps (ordered corners, photograph pixels);
  // equal corners mean the whole photograph. A narrow rectangle (less than
  // 128 pixels across) switches to direct thresholding and narrows the
  // window to the percentages that split it, found by a probe of twenty
  // steps unless the rectangle is the one of the previous call.
  void SetRegion(int xmin, int xmax, int ymin, int ymax);
  // One step: writes the mask inside the region from the level that the
  // percentage selects; outside the region the mask keeps its pixels. The
  // mask takes the working size.
  void ShrinkWrap(int percent, ByteImage& mask);
  // The threshold of a step at the percentage (window, or range while the
  // window is unset), clamped to 1 .. 250, and the level it selects: the
  // last of the leading levels whose threshold is below it.
  int StepThreshold(int percent) const;
  int LevelFor(int threshold) const;

  // ---- helpers of the step
  // Adds the outline's winding value to each of its pixels in the work image
  // (0x80 | (value + s) & 0x7f), s decided from the neighbouring points.
  static void MarkCrossings(ByteImage& work, const std::vector<int>& xs, const std::vector<int>& ys);
  // Sum over the points of min(18 dx / (W - 1) + 1, 18 dy / (H - 1) + 1),
  // dx, dy the distances to the nearer column and row border.
  static int BorderScore(const std::vector<int>& xs, const std::vector<int>& ys, int width, int height);
  // Marks the backdrop pockets inside the outline, on the rows of the box
  // from its first plus step, every step rows.
  void MarkShrinkWrapPockets(const ByteImage& labels, int bxmin, int bxmax, int bymin, int bymax, int threshold);
  // Sets the region of the mask to 1 and copies the work image's rows and
  // columns of the box into it, clipped to the region and the mask.
  void WriteRegion(ByteImage& mask, int bxmin, int bxmax, int bymin, int bymax) const;

  // ---- outline helpers (the automatic masker's, on this masker's outline)
  int TraceOutline(const ByteImage& labels, int x, int y, int d0, int threshold) {
    return helper.TraceOutline(labels, x, y, d0, threshold);
  }
  void SmoothOutline(int r) { helper.SmoothOutline(r); }
  int OutlineArea() const { return helper.OutlineArea(); }
  int InsideOutline(int x, int y) const { return helper.InsideOutline(x, y); }
  int FarthestInBox(int index, int a) const { return helper.FarthestInBox(index, a); }
  int OutlineCount() const { return helper.OutlineCount(); }
  const std::vector<int>& OutlineX() const { return helper.OutlineX(); }
  const std::vector<int>& OutlineY() const { return helper.OutlineY(); }

  // Graded pixel labels of one level: 0 on the model's own cells, elsewhere
  // min(250, largest channel difference from the modelled backdrop colour),
  // and 0 on a border of (block - step) / 2 + 1 pixels.
  void ClassifyLevelPixels(const RGBImage& image, const RGBImage& cellColours, const ByteImage& cellMask,
                           ByteImage& labels, int x0, int y0, int nbx, int nby) const;

  // ---- state
  const std::vector<ByteImage>& Levels() const { return levels; }
  const std::vector<int>& LevelThresholds() const { return levelThresholds; }
  const std::vector<int>& StartX() const { return startX; }
  const std::vector<int>& StartY() const { return startY; }
  double BaseLevel() const { return baseLevel; }
  int RangeLow() const { return rangeLow; }
  int RangeHigh() const { return rangeHigh; }
  int WindowLow() const { return windowLow; }
  int WindowHigh() const { return windowHigh; }
  bool KeepThreshold() const { return keepThreshold; }
  bool SmallRegionMode() const { return smallRegionMode; }
  int MatSide() const { return matSide; }
  int WorkingWidth() const { return workingWidth; }
  int WorkingHeight() const { return workingHeight; }
  int OriginX() const { return originX; }
  int OriginY() const { return originY; }
  void GetRegion(int& xmin, int& xmax, int& ymin, int& ymax) const {
    xmin = regionXmin, xmax = regionXmax, ymin = regionYmin, ymax = regionYmax;
  }
  // Shrink-wrap steps run so far (the probe's included).
  long StepCount() const { return stepCount; }

  // The image (and its size) the levels were prepared for, recorded by the
  // engine; -1 before any preparation.
  void SetPreparedImage(int index, int width, int height) {
    preparedImage = index, preparedWidth = width, preparedHeight = height;
  }
  bool PreparedFor(int index, int width, int height) const {
    return preparedImage >= 0 && preparedImage == index && preparedWidth == width && preparedHeight == height;
  }

private:
  struct LevelResult {
    ByteImage labels;
    int startX = 0, startY = 0;
  };
  LevelResult ComputeLevelLabels(int threshold, const RGBImage& image, RGBImage cellColours, ByteImage cellLabels,
                                 const ZELAutoMasker::Region& region, int nbx, int nby, int side);
  void DirectThreshold(const ByteImage& level, int threshold, ByteImage& mask) const;
  void OutlineStep(int d, int threshold, ByteImage& mask);
  void SizeMask(ByteImage& mask) const;

  ZELAutoMasker helper;  // outline lists, cell search and settings
  double baseLevel = 1.5;
  int radius = 2;
  int matSide = 0;
  std::vector<ByteImage> levels;
  ByteImage work;
  std::vector<int> startX, startY;
  int originX = 0, originY = 0;
  int workingWidth = 0, workingHeight = 0;
  int rangeLow = 0, rangeHigh = 250;
  int windowLow = -1, windowHigh = -1;
  std::vector<int> levelThresholds;
  bool keepThreshold = false;
  int regionXmin = 0, regionXmax = 0, regionYmin = 0, regionYmax = 0;
  bool allowHoles = true;
  int minimumRegion = 80;
  bool smallRegionMode = false;
  long stepCount = 0;
  int preparedImage = -1, preparedWidth = 0, preparedHeight = 0;
};

// Summed-area table of the samples of one palette entry: table has
// (w + 1) x (h + 1) entries, entry (x + 1, y + 1) counting the pixels
// (u <= x, v <= y) whose sample mask is non-zero and whose index is entry.
void CountSamplesOfColour(const CVGMemoryArray2D<char>& index, const CVGMemoryArray2D<char>& samples,
                          std::vector<int>& table, int entry);

// The ring sum of pixel (x, y) of a w x h image from such a table (total its
// whole count): over radii r = 1, 2, 4, ... below max(w, h) / 2, the window
// count C(r) of the pixels (x - r, x + r] x (y - r, y + r] (clipped to the
// image), each ring's new count over (r^2 - previous r^2) times its number,
// and a last ring to L = max(w, h) holding at least one sample.
double RingSum(const std::vector<int>& table, int w, int h, int x, int y, int total);
