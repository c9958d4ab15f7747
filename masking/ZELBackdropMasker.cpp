// The backdrop masker: threshold levels from automatic masking, and the
// percentage mapping.

#include "masking/ZELBackdropMasker.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/CVGException.h"
#include "core/CVGProgress.h"
#include "core/Trace.h"
#include "masking/ZELGapFilling.h"

namespace {

int LabelAt(const CVGMemoryArray2D<char>& labels, int x, int y) { return labels.ConstRow(y)[x].value; }

}  // namespace

ZELBackdropMasker::ZELBackdropMasker() {
  helper.SetAutoMaskOption(false);
  helper.SetTraceOverflow(true);
  // These sizes hold only until the first run: AutoMask replaces them with sizes computed from the
  // photograph and keeps the new ones when it succeeds.
  helper.SetBlockSize(12);
  helper.SetStepSize(8);
}

void ZELBackdropMasker::SetBlockSize(int size) { helper.SetBlockSize(size); }
void ZELBackdropMasker::SetStepSize(int size) { helper.SetStepSize(size); }
void ZELBackdropMasker::SetRadius(int r) { helper.SetRadius(r); }
void ZELBackdropMasker::SetTopView(bool on) { helper.SetTopView(on); }
void ZELBackdropMasker::SetNormaliseColours(bool on) { helper.SetNormaliseColours(on); }
void ZELBackdropMasker::SetAutoMaskOption(bool on) { helper.SetAutoMaskOption(on); }

// ---------------------------------------------------------------- percentages

double ZELBackdropMasker::PercentToThreshold(double p, int low, int high) {
  // The mapping is quadratic, so low percentages get finer threshold steps. With low 0 and high
  // 250, 50 percent gives 0.25 * 250 = 62.5, while 10 percent gives only 2.5.
  const double f = p * 0.01;
  return (high - low) * (f * f) + low;
}

// Inverts PercentToThreshold by a square root: 62.5 in the range 0 to 250 gives sqrt(0.25) * 100 =
// 50. The fraction is cut off, not rounded. An empty range (high equal to low) gives 0.
int ZELBackdropMasker::ThresholdToPercentInRange(double t, int low, int high) {
  if (!std::isfinite(t)) return 0;
  const double percent = std::sqrt((t - low) / (high - low)) * 100.0;
  // Below low the root is not a number; above high the percentage passes 100.
  if (!std::isfinite(percent)) return t > low && high > low ? 100 : 0;
  return static_cast<int>(std::trunc(std::clamp(percent, 0.0, 100.0)));
}

// Returns a multiple of baseLevel, not a grey-level difference; ThresholdToPercent multiplies by
// baseLevel again. A windowLow of -1 means that no window is set and the full range applies, the
// state in which AutoMask leaves it.
double ZELBackdropMasker::ThresholdFromPercent(int p) const {
  if (windowLow == -1) return PercentToThreshold(p, rangeLow, rangeHigh) / baseLevel;
  return PercentToThreshold(p, windowLow, windowHigh) / baseLevel;
}

int ZELBackdropMasker::ThresholdToPercent(double t) const {
  return ThresholdToPercentInRange(t * baseLevel, rangeLow, rangeHigh);
}

// ---------------------------------------------------------------- levels

void ZELBackdropMasker::MaskImage(const RGBImage& image, const CVGPoint2D& base, const CVGPoint2D& up) {
  const int side = ZELAutoMasker::MatSide(base, up);
  AutoMask(image, static_cast<int>(std::trunc(base.x)), static_cast<int>(std::trunc(base.y)), side);
}

// Labels each pixel of the cells outside the model (cellMask 0) with its difference from the
// cell's filled-in colour. Cells that supplied the model are skipped and keep label 0, so they
// count as backdrop at every positive threshold.
void ZELBackdropMasker::ClassifyLevelPixels(const RGBImage& image, const RGBImage& cellColours,
                                            const ByteImage& cellMask, ByteImage& labels, int x0, int y0,
                                            int nbx, int nby) const {
  labels.Fill(CVGPixelOf<CVGItCl, char>(0));
  const int block = helper.GetBlockSize(), step = helper.GetStepSize();
  // Cells overlap, so each one labels only its central step by step square, and neighbouring
  // squares meet without gap or overlap. With block 12 and step 8 the offset is 2: cell 0 covers
  // pixels 2 to 9 and cell 1 covers 10 to 17.
  const int offset = (block - step) / 2;
  for (int i = 0; i < nby; ++i) {
    for (int j = 0; j < nbx; ++j) {
      if (cellMask.ConstRow(i)[j].value != 0) continue;
      const RGBPixel model = cellColours.ConstRow(i)[j];
      for (int v = 0; v < step; ++v) {
        const int ry = offset + step * i + v;
        const RGBPixel* row = image.ConstRow(y0 + ry) + x0;
        auto* out = labels.Row(ry + 1);
        for (int u = 0; u < step; ++u) {
          const int rx = offset + step * j + u;
          const RGBPixel p = row[rx];
          // The largest channel difference counts, not the sum: differences of 10, 30 and 5 give
          // 30.
          const int d = std::max({std::abs(p.r - model.r), std::abs(p.g - model.g), std::abs(p.b - model.b)});
          // The cap at 250 keeps measured differences below the special label values, which start
          // at 252. The + 1 skips the one-pixel border of the label image.
          out[rx + 1].value = static_cast<std::uint8_t>(std::min(250, d));
        }
      }
    }
  }
  // A backdrop rim around the picture: an outline around the subject is then
  // always one around a hole of the backdrop region.
  const int rim = offset + 1;
  const int w = labels.Width(), h = labels.Height();
  for (int y = 0; y < h; ++y) {
    auto* row = labels.Row(y);
    const bool edgeRow = y < rim || y >= h - rim;
    for (int x = 0; x < w; ++x)
      if (edgeRow || x < rim || x >= w - rim) row[x].value = 0;
  }
}

// Builds the pixel labels and the trace start for one threshold t. It finds the backdrop outline
// on the cell grid, takes the quiet cells inside it as the model, fills the model colour across
// the other cells and measures the pixels against it. Throws CVGException when the outline is too
// short, which makes AutoMask leave this level out.
ZELBackdropMasker::LevelResult ZELBackdropMasker::ComputeLevelLabels(int t, const RGBImage& image,
                                                                     RGBImage cellColours, ByteImage cellLabels,
                                                                     const ZELAutoMasker::Region& region,
                                                                     int nbx, int nby, int side) {
  // Private copies: the search and the gap filling write them.
  cellColours.Detach();
  cellLabels.Detach();
  const int q = helper.FindBackdropOutline(cellLabels, nbx, nby, region.seedX, region.seedY, side, t, false);
  int X = 0, Y = 0;
  if (q >= 1) {
    X = OutlineX()[0];
    Y = OutlineY()[0];
    // Holds the start point near the edge opposite the mat, where the walk begins. For side 1, for
    // example, X may not exceed 1, the first column inside the label border.
    switch (side) {
      case 0: Y = std::max(Y, nby - 2); break;
      case 1: X = std::min(X, 1); break;
      case 2: Y = std::min(Y, 1); break;
      case 3: X = std::max(X, nbx - 2); break;
      default: break;
    }
  }
  // A negative area means that the trace ran around a hole in the backdrop. A line of 255 from the
  // start point to the mat-side edge opens the region there and puts a non-backdrop cell beside
  // the start in direction side, as TraceOutline requires.
  if (OutlineArea() < 0) {
    auto cut = [&](int x, int y) {
      if (x >= 0 && y >= 0 && x < cellLabels.Width() && y < cellLabels.Height())
        cellLabels.Row(y)[x].value = 255;
    };
    switch (side) {
      case 0: for (int i = 0; i <= Y - 1; ++i) cut(X, i); break;
      case 1: for (int i = nbx + 1; i >= X + 1; --i) cut(i, Y); break;
      case 2: for (int i = nby + 1; i >= Y + 1; --i) cut(X, i); break;
      case 3: for (int i = 0; i <= X - 1; ++i) cut(i, Y); break;
      default: break;
    }
    TraceOutline(cellLabels, X, Y, side, t);
  }
  if (OutlineCount() < minimumRegion) throw CVGException("Cannot find backdrop ");

  ByteImage cellMask(nbx, nby);
  for (int i = 0; i < nby; ++i)
    for (int j = 0; j < nbx; ++j)
      cellMask.Row(i)[j].value = (LabelAt(cellLabels, j + 1, i + 1) < t && InsideOutline(j + 1, i + 1) != 0) ? 1 : 0;
  // The gap filling marks every cell it fills; the labels need the cells of
  // the model itself.
  ByteImage filled = cellMask;
  // Without its own pixels, the marks made by fillBigGaps would also reach cellMask, and
  // ClassifyLevelPixels would then skip the filled cells instead of measuring them.
  filled.Detach();
  fillBigGaps(cellColours, filled);

  LevelResult result;
  result.labels = ByteImage(region.width + 2, region.height + 2);
  ClassifyLevelPixels(image, cellColours, cellMask, result.labels, region.x0, region.y0, nbx, nby);
  const int block = helper.GetBlockSize(), step = helper.GetStepSize();
  // Converts a cell label to the pixel label at the middle of that cell. With block 12 and step 8,
  // c0 is 5 - 8 + 1 = -2, so X = 1 gives 6: pixel 5 of the first cell, plus 1 for the border.
  const int c0 = (block - 1) / 2 - step + 1;
  result.startX = std::clamp(step * X + c0, 0, region.width + 1);
  result.startY = std::clamp(step * Y + c0, 0, region.height + 1);
  return result;
}

// Computes up to ten label images, one per threshold, in local variables and stores them in the
// members only at the end. An exception that leaves this method therefore keeps the previous
// levels, range and base level.
void ZELBackdropMasker::AutoMask(const RGBImage& photo, int seedX, int seedY, int side) {
  CVGIntervalProgressReporter progress("Auto-masking image");
  progress.NextInterval(20);

  const int W = photo.Width(), H = photo.Height();
  int block = 0, step = 0;
  ZELAutoMasker::CellSizes(W, H, block, step);
  if (step < 1) throw CVGException("Illegal step value");
  if (block - step < 2) throw CVGException("Illegal block value");
  if (helper.GetRadius() < 0) throw CVGException("Illegal radius value");
  const int oldBlock = helper.GetBlockSize(), oldStep = helper.GetStepSize();
  helper.SetBlockSize(block);
  helper.SetStepSize(step);

  ZELAutoMasker::Region region{0, 0, W, H, seedX, seedY};
  std::vector<ByteImage> newLevels;
  std::vector<int> newStartX, newStartY, newThresholds;
  double level = 0.0;
  // Starting from the current range means that a run can widen it but never narrow it.
  int low = rangeLow, high = rangeHigh;
  try {
    helper.CropToMatSide(region, side);
    progress.NextInterval(30);
    RGBImage image = photo;
    if (helper.GetNormaliseColours()) {
      // NormaliseColours writes into the image, so the run needs its own pixels first; photo must
      // stay unchanged.
      image.Detach();
      helper.NormaliseColours(image, region);
    }
    // Counts only cells that fit completely: width 100 with block 13 and step 9 gives 87 / 9 + 1 =
    // 10. A region narrower than one block gives 0.
    const int nbx = region.width >= block ? (region.width - block) / step + 1 : 0;
    const int nby = region.height >= block ? (region.height - block) / step + 1 : 0;
    RGBImage cellColours(nbx, nby);
    ByteImage cellLabels(nbx + 2, nby + 2);
    // The 255 border lies above every threshold used here, so it bounds the backdrop region at the
    // grid's edge.
    cellLabels.Fill(CVGPixelOf<CVGItCl, char>(255));
    progress.NextInterval(40);
    const ZELAutoMasker::Histogram counts =
        helper.MeasureCellRanges(image, cellColours, cellLabels, region.x0, region.y0, nbx, nby);
    level = helper.HistogramLevel(counts, 254);
    // The level later divides thresholds in ThresholdFromPercent, so it must be finite and
    // positive.
    if (!std::isfinite(level) || level <= 0.0) throw CVGException("Threshold too high");

    progress.NextInterval(100);
    CVGIterativeProgressReporter levelsProgress(10, "");
    for (int p = 0; p < 100; p += 10) {
      // The levels follow the percentage curve: p = 50 gives t = 62, and its top, taken at 55
      // percent, is trunc(75.625 - 1) = 74.
      const int t = static_cast<int>(std::trunc(PercentToThreshold(p, 0, 250)));
      const int top = static_cast<int>(std::trunc(PercentToThreshold(p + 5, 0, 250) - 1));
      try {
        LevelResult r = ComputeLevelLabels(t, image, cellColours, cellLabels, region, nbx, nby, side);
        newLevels.push_back(r.labels);
        newStartX.push_back(r.startX);
        newStartY.push_back(r.startY);
        newThresholds.push_back(t);
        low = std::min(low, t);
        high = std::max(high, top);
      } catch (const CVGException& e) {
        Trace("level %d left out: %s", t, e.what());
      }
      levelsProgress.NextIteration();
    }
  } catch (...) {
    // The new cell sizes must not outlive a failed run, because the levels still stored belong to
    // the old ones.
    helper.SetBlockSize(oldBlock);
    helper.SetStepSize(oldStep);
    throw;
  }

  keepThreshold = false;
  workingWidth = W;
  workingHeight = H;
  regionXmin = 0, regionXmax = W - 1, regionYmin = 0, regionYmax = H - 1;
  matSide = side;
  // Label images are relative to the cropped region: photograph pixel x has label column x -
  // originX + 1.
  originX = region.x0;
  originY = region.y0;
  baseLevel = level;
  levels = std::move(newLevels);
  startX = std::move(newStartX);
  startY = std::move(newStartY);
  levelThresholds = std::move(newThresholds);
  rangeLow = low;
  rangeHigh = high;
  windowLow = windowHigh = -1;
  smallRegionMode = false;
}
