// The automatic masker.

#include "masking/ZELAutoMasker.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/CVGException.h"
#include "core/CVGProgress.h"
#include "core/CVGThreadPool.h"
#include "core/CVGTimer.h"
#include "core/Trace.h"
#include "masking/ZELGapFilling.h"

namespace {

// Adding 1 mod 4 turns clockwise in the image and adding 2 reverses; TraceOutline relies on both.
// Direction 0 goes to the row before, and mat sides use the same numbers.
constexpr int kDx[4] = {0, 1, 0, -1};
constexpr int kDy[4] = {-1, 0, 1, 0};

int Sign(int v) { return (v > 0) - (v < 0); }

bool Inside(const CVGMemoryArray2D<char>& labels, int x, int y) {
  return x >= 0 && y >= 0 && x < labels.Width() && y < labels.Height();
}

int Label(const CVGMemoryArray2D<char>& labels, int x, int y) { return labels.ConstRow(y)[x].value; }

void SetLabel(CVGMemoryArray2D<char>& labels, int x, int y, int value) {
  labels.Row(y)[x].value = static_cast<std::uint8_t>(value);
}

}  // namespace

// ---------------------------------------------------------------- outlines

void ZELAutoMasker::SetOutline(std::vector<int> x, std::vector<int> y) {
  xs = std::move(x);
  ys = std::move(y);
  // Other methods index ys by positions in xs, so a missing row becomes 0 and a surplus one goes.
  ys.resize(xs.size());
  OutlineChanged();
}

// Follows the border of the region of labels below threshold into xs and ys, as a closed chain of
// neighbouring pixels. The start must lie in the region with its neighbour in direction d0
// outside, otherwise the outline is empty. An outer border runs clockwise and the border of a hole
// counterclockwise, so OutlineArea gives them opposite signs.
int ZELAutoMasker::TraceOutline(const ByteImage& labels, int x, int y, int d0, int threshold) {
  xs.clear();
  ys.clear();
  OutlineChanged();
  auto inRegion = [&](int px, int py) { return Inside(labels, px, py) && Label(labels, px, py) < threshold; };
  if (!inRegion(x, y) || d0 < 0 || d0 > 3 || inRegion(x + kDx[d0], y + kDy[d0])) return 0;

  int firstDirection = -1;
  for (int k = 1; k <= 3; ++k) {
    const int d = (d0 + k) % 4;
    if (inRegion(x + kDx[d], y + kDy[d])) {
      firstDirection = d;
      break;
    }
  }
  if (firstDirection < 0) {
    xs.push_back(x);
    ys.push_back(y);
    return 1;
  }
  const int firstX = x + kDx[firstDirection];
  const int firstY = y + kDy[firstDirection];
  int cx = firstX, cy = firstY, d = firstDirection;
  for (;;) {
    xs.push_back(cx);
    ys.push_back(cy);
    if (static_cast<int>(xs.size()) >= kOutlineCap) {
      if (traceOverflow) Trace("PATH OVERFLOW %d", static_cast<int>(xs.size()));
      xs.clear();
      ys.clear();
      return 0;
    }
    // Turns clockwise from the way back. After a move in direction 1 the tries are 0, 1, 2 and 3;
    // the last leads to the pixel just left, so the search ends.
    d = (d + 2) % 4;
    do {
      d = (d + 1) % 4;
    } while (!inRegion(cx + kDx[d], cy + kDy[d]));
    const int nx = cx + kDx[d];
    const int ny = cy + kDy[d];
    // On a strip one pixel wide a pixel is passed once each way, so testing the position alone
    // could end the outline too early.
    if (nx == firstX && ny == firstY && d == firstDirection) return static_cast<int>(xs.size());
    cx = nx;
    cy = ny;
  }
}

// Returns the largest k up to n / 2 whose point lies within a pixels of point index in both axes.
// Neighbouring points are taken to differ by at most 1 in each axis, so a point D outside the box
// lets k drop by D without missing one: 10 columns off with a = 2 gives D = 8.
int ZELAutoMasker::FarthestInBox(int index, int a) const {
  const int n = OutlineCount();
  if (n == 0) return 0;
  const int bx = xs[static_cast<std::size_t>(index)];
  const int by = ys[static_cast<std::size_t>(index)];
  int k = n / 2;
  while (k > 0) {
    const std::size_t at = static_cast<std::size_t>((index + k) % n);
    const int D = std::max(std::abs(xs[at] - bx) - a, std::abs(ys[at] - by) - a);
    if (D <= 0) break;
    k = std::max(0, k - D);
  }
  return k;
}

// Where the outline takes more than 2i steps to a point within i of b, a straight line replaces
// the run; 2i steps are what a path without diagonal moves needs to reach the corner of that box.
// Round 0 cuts loops back to the same pixel. FarthestInBox looks at most half way round, so the
// longer part stays.
void ZELAutoMasker::SmoothOutline(int r) {
  if (OutlineCount() < 2) return;
  OutlineChanged();
  for (int i = 0; i <= r; ++i) {
    for (int b = 0; b < OutlineCount(); ++b) {
      const int n = OutlineCount();
      const int c = FarthestInBox(b, i);
      if (c <= 2 * i || (i == 0 && c == 0)) continue;
      // i = 0 removes the loop and its repeated pixel: points b + 1 .. b + c.
      const int removed = i == 0 ? c : c - 1;
      const int e = (b + c) % n;
      const int xb = xs[static_cast<std::size_t>(b)], yb = ys[static_cast<std::size_t>(b)];
      const int xe = xs[static_cast<std::size_t>(e)], ye = ys[static_cast<std::size_t>(e)];
      std::vector<int> lx, ly;
      for (int m = 1; m <= i - 1; ++m) {
        lx.push_back((i * xb + i / 2 + m * (xe - xb)) / i);
        ly.push_back((i * yb + i / 2 + m * (ye - yb)) / i);
      }
      if (b + removed < n) {
        const auto from = static_cast<std::ptrdiff_t>(b + 1);
        const auto to = static_cast<std::ptrdiff_t>(b + 1 + removed);
        xs.erase(xs.begin() + from, xs.begin() + to);
        ys.erase(ys.begin() + from, ys.begin() + to);
        xs.insert(xs.begin() + from, lx.begin(), lx.end());
        ys.insert(ys.begin() + from, ly.begin(), ly.end());
        b += static_cast<int>(lx.size());
      } else {
        // The removed run wraps past the last point: drop the tail after b
        // and the head before the run's end, and put the line after b.
        const int head = b + removed - n + 1;
        // With n = 10, b = 7 and 5 points to remove, 8 and 9 go from the tail, and head = 3 takes
        // 0, 1 and 2. The tail goes first, while b is still a valid index.
        xs.erase(xs.begin() + b + 1, xs.end());
        ys.erase(ys.begin() + b + 1, ys.end());
        xs.erase(xs.begin(), xs.begin() + head);
        ys.erase(ys.begin(), ys.begin() + head);
        xs.insert(xs.end(), lx.begin(), lx.end());
        ys.insert(ys.end(), ly.begin(), ly.end());
        break;
      }
    }
  }
}

// Shoelace sum over pixel centres. The outline of a 3 x 3 block gives 4, a strip one pixel wide 0,
// and the border of a hole a negative area.
int ZELAutoMasker::OutlineArea() const {
  const int n = OutlineCount();
  if (n <= 2) return 0;
  long long sum = 0;
  for (int i = 0; i < n; ++i) {
    const int p = (i + n - 1) % n;
    sum += static_cast<long long>(ys[static_cast<std::size_t>(i)] + ys[static_cast<std::size_t>(p)]) *
           (xs[static_cast<std::size_t>(p)] - xs[static_cast<std::size_t>(i)]);
  }
  return static_cast<int>(sum / 2);
}

// Winding number from the outline points above (x, y) in its column. A point passed from left to
// right adds 1 - (-1) = 2, the other way -2, a mere touch 0; a vertical run contributes at its two
// ends. Half the sum is the number of turns, and a point on the outline gives 0.
int ZELAutoMasker::InsideOutlineBySum(int x, int y) const {
  const int n = OutlineCount();
  if (n <= 3) return 0;
  int sum = 0;
  for (int i = 0; i < n; ++i) {
    const std::size_t at = static_cast<std::size_t>(i);
    if (xs[at] == x && ys[at] == y) return 0;
  }
  for (int i = 0; i < n; ++i) {
    const std::size_t at = static_cast<std::size_t>(i);
    if (xs[at] != x || ys[at] >= y) continue;
    const std::size_t next = static_cast<std::size_t>((i + 1) % n);
    const std::size_t prev = static_cast<std::size_t>((i + n - 1) % n);
    sum += Sign(xs[next] - x) - Sign(xs[prev] - x);
  }
  return sum / 2;
}

// Tabulates the sums of InsideOutlineBySum by column, so that a query takes one binary search
// instead of a pass over the outline. Contributions of 2 at row 3 and -2 at row 7 are stored as
// (3, 2) and (7, 0). A const query may therefore write to the object.
void ZELAutoMasker::BuildCrossings() const {
  crossings.clear();
  const int n = OutlineCount();
  if (n == 0) {
    crossingsValid = true;
    return;
  }
  const auto [lo, hi] = std::minmax_element(xs.begin(), xs.end());
  crossingMinX = *lo;
  crossings.assign(static_cast<std::size_t>(*hi - *lo + 1), {});
  for (int i = 0; i < n; ++i) {
    const std::size_t at = static_cast<std::size_t>(i);
    const std::size_t next = static_cast<std::size_t>((i + 1) % n);
    const std::size_t prev = static_cast<std::size_t>((i + n - 1) % n);
    const int x = xs[at];
    crossings[static_cast<std::size_t>(x - crossingMinX)].push_back(
        {ys[at], Sign(xs[next] - x) - Sign(xs[prev] - x)});
  }
  for (auto& column : crossings) {
    std::sort(column.begin(), column.end());
    // Merge equal rows, then turn the contributions into running sums.
    std::vector<std::array<int, 2>> merged;
    for (const auto& entry : column) {
      if (!merged.empty() && merged.back()[0] == entry[0])
        merged.back()[1] += entry[1];
      else
        merged.push_back(entry);
    }
    for (std::size_t k = 1; k < merged.size(); ++k) merged[k][1] += merged[k - 1][1];
    column = std::move(merged);
  }
  crossingsValid = true;
}

int ZELAutoMasker::InsideOutline(int x, int y) const {
  if (OutlineCount() <= 3) return 0;
  if (!crossingsValid) BuildCrossings();
  const int column = x - crossingMinX;
  if (column < 0 || column >= static_cast<int>(crossings.size())) return 0;
  const auto& entries = crossings[static_cast<std::size_t>(column)];
  // With entries (3, 2) and (7, 0), row 5 finds row 7 and takes the 2 before it, so the result is
  // 1; row 9 gets 0.
  const auto at = std::lower_bound(entries.begin(), entries.end(), std::array<int, 2>{y, INT32_MIN});
  if (at != entries.end() && (*at)[0] == y) return 0;
  if (at == entries.begin()) return 0;
  return (*(at - 1))[1] / 2;
}

bool ZELAutoMasker::TouchesLabel(const ByteImage& labels, int value) const {
  for (std::size_t k = 0; k < xs.size(); ++k)
    for (int d = 0; d < 4; ++d) {
      const int x = xs[k] + kDx[d], y = ys[k] + kDy[d];
      if (Inside(labels, x, y) && Label(labels, x, y) == value) return true;
    }
  return false;
}

// One pixel is enough, because FillOutside later spreads it up to the surrounding outline. The
// point midway between two opposite outline points is tried first, then the inside of the bounding
// box row by row.
bool ZELAutoMasker::MarkInsidePoint(ByteImage& labels, int value) {
  const int n = OutlineCount();
  if (n <= 3) return false;
  const int mx = (xs[0] + xs[static_cast<std::size_t>(n / 2)]) / 2;
  const int my = (ys[0] + ys[static_cast<std::size_t>(n / 2)]) / 2;
  if (InsideOutline(mx, my) != 0 && Inside(labels, mx, my)) {
    SetLabel(labels, mx, my, value);
    return true;
  }
  const auto [xmin, xmax] = std::minmax_element(xs.begin(), xs.end());
  const auto [ymin, ymax] = std::minmax_element(ys.begin(), ys.end());
  for (int y = *ymin + 1; y <= *ymax - 1; ++y)
    for (int x = *xmin + 1; x <= *xmax - 1; ++x)
      if (InsideOutline(x, y) != 0 && Inside(labels, x, y)) {
        SetLabel(labels, x, y, value);
        return true;
      }
  return false;
}

// ---------------------------------------------------------------- regions

void ZELAutoMasker::CropToMatSide(Region& region, int side) const {
  region.seedX = std::clamp(region.seedX, 0, std::max(0, region.width - 1));
  region.seedY = std::clamp(region.seedY, 0, std::max(0, region.height - 1));
  // The region must still be the whole photograph here. With a width of 1000 and seedX = 700, side
  // 3 keeps columns 700 to 999 and side 1 keeps 0 to 700. The seed is not shifted:
  // FindBackdropOutline reads just its coordinate along the axis that is not cropped.
  if (!cropToMatSide || (normaliseColours && topView)) return;
  switch (side) {
    case 0:
      region.y0 = region.seedY;
      region.height -= region.seedY;
      break;
    case 1:
      region.x0 = 0;
      region.width = region.seedX + 1;
      break;
    case 2:
      region.y0 = 0;
      region.height = region.seedY + 1;
      break;
    case 3:
      region.x0 = region.seedX;
      region.width -= region.seedX;
      break;
    default:
      throw CVGException("Illegal mat side number");
  }
}

// Brings saturated colours to a similar brightness and leaves greys alone: s = min / max weighs
// the pixel itself, 1 - s its share of the channel sum. Reds of 200 and 20 have s = 0 and become
// 254 and 248; grey 100 has s = 1 and stays 100. With topView the weights change places.
void ZELAutoMasker::NormaliseColours(RGBImage& image, const Region& region) const {
  if (region.height <= 0 || region.width <= 0) return;
  // Rows in bands over the threads; the image is made its own first, so
  // that the bands write into one body.
  image.Row(region.y0);
  const std::size_t pixels = static_cast<std::size_t>(region.width) * static_cast<std::size_t>(region.height);
  CVGParallelRows(region.height, pixels, [&](int r0, int r1) {
    for (int y = region.y0 + r0; y < region.y0 + r1; ++y) {
      RGBPixel* row = image.Row(y);
      for (int x = region.x0; x < region.x0 + region.width; ++x) {
        RGBPixel& p = row[x];
        const int hi = std::max({int{p.r}, int{p.g}, int{p.b}});
        const int lo = std::min({int{p.r}, int{p.g}, int{p.b}});
        double s = hi == 0 ? 1.0 : static_cast<double>(lo) / hi;
        if (topView) s = 1.0 - s;
        const double sum = static_cast<double>(p.r) + p.g + p.b + 0.5;
        auto channel = [&](std::uint8_t c) {
          const double v = (1.0 - s) * (c / sum) * 255.0 + s * c;
          return static_cast<std::uint8_t>(std::min(255.0, std::trunc(v)));
        };
        p = RGBPixel(channel(p.r), channel(p.g), channel(p.b));
      }
    }
  });
}

int ZELAutoMasker::MeasureCells(const RGBImage& image, RGBImage& cellColours, ByteImage& cellLabels, int x0, int y0,
                                int nbx, int nby, Histogram* histogramOut) const {
  const Histogram counts = MeasureCellRanges(image, cellColours, cellLabels, x0, y0, nbx, nby);
  if (histogramOut != nullptr) *histogramOut = counts;
  return static_cast<int>(std::trunc(HistogramLevel(counts) * static_cast<double>(thresholdFactor)));
}

// Cells start step pixels apart and overlap when block is larger. A cell's label is the largest
// spread of one channel, small on an even surface. Labels sit one further right and down than
// colours, because cellLabels has a frame.
ZELAutoMasker::Histogram ZELAutoMasker::MeasureCellRanges(const RGBImage& image, RGBImage& cellColours,
                                                          ByteImage& cellLabels, int x0, int y0, int nbx,
                                                          int nby) const {
  Histogram counts{};
  const int area = block * block;
  for (int i = 0; i < nby; ++i) {
    for (int j = 0; j < nbx; ++j) {
      int sum[3] = {0, 0, 0}, lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
      for (int v = 0; v < block; ++v) {
        const RGBPixel* row = image.ConstRow(y0 + step * i + v) + x0 + step * j;
        for (int u = 0; u < block; ++u) {
          const int c[3] = {row[u].r, row[u].g, row[u].b};
          for (int k = 0; k < 3; ++k) {
            sum[k] += c[k];
            lo[k] = std::min(lo[k], c[k]);
            hi[k] = std::max(hi[k], c[k]);
          }
        }
      }
      cellColours.Row(i)[j] = RGBPixel(static_cast<std::uint8_t>(sum[0] / area),
                                       static_cast<std::uint8_t>(sum[1] / area),
                                       static_cast<std::uint8_t>(sum[2] / area));
      const int range = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
      SetLabel(cellLabels, j + 1, i + 1, range);
      // With autoMaskOption just the middle of the grid is counted, columns 10 to 50 for nbx = 60.
      const bool counted =
          !autoMaskOption || (nbx / 6 <= j && j <= 5 * nbx / 6 && nby / 6 <= i && i <= 5 * nby / 6);
      if (counted) ++counts[static_cast<std::size_t>(range)];
    }
  }
  return counts;
}

// Finds the spread at which the histogram falls off after its peak. Bin 0 cannot be the peak but
// adds to its height. Counts of 100, 60 and 20 in bins 3, 4 and 5, with bin 0 empty, give half =
// 50 and r = 5, and the last line returns 5.5 - 30 / 40.5 = 4.76.
double ZELAutoMasker::HistogramLevel(const Histogram& counts, int lastBin) const {
  auto count = [&](int v) { return counts[static_cast<std::size_t>(v)]; };
  int p = 0;
  for (int v = 1; v <= lastBin; ++v)
    if (count(v) > 0 && (p == 0 || count(v) > count(p))) p = v;
  // No occupied bin from 1 to 252: no peak to measure from.
  if (p == 0) throw CVGException("Threshold too high");
  const int height = count(p) + count(0);
  const int half = height / 2;
  int r = p;
  // If half is 0, as with a single counted cell, no bin lies below it and the run past bin 255
  // throws.
  while (count(r) >= half) {
    ++r;
    if (r > 255) throw CVGException("Threshold too high");
  }
  // m is the highest spread that more than a quarter of the counted cells reach. The level rises
  // from r by half the distance to m, even when m is lower: r = 8 gives 14 for m = 20 and 10 for m
  // = 4.
  if (normaliseColours) {
    long long total = 0;
    for (int v = 0; v <= lastBin; ++v) total += count(v);
    const long long quarter = total / 4;
    int m = 0;
    long long above = 0;
    for (int v = lastBin; v >= 1; --v) {
      above += count(v);
      if (above > quarter) {
        m = v;
        break;
      }
    }
    return std::abs((m - r) / 2.0) + r;
  }
  return r + 0.5 - static_cast<double>(half - count(r)) / (count(r - 1) - count(r) + 0.5);
}

// Walks over the grid in direction side, traces from the cells it passes, and keeps the outline
// that reaches into the most quadrants around cx, cy; ties keep the earlier one. TraceOutline
// comes back empty unless the cell is below threshold and the next one is not. The result is the
// quadrant count, 0 when no outline had minimumRegion points.
int ZELAutoMasker::FindBackdropOutline(ByteImage& cellLabels, int nbx, int nby, int seedX, int seedY, int side,
                                       int threshold, bool retry) {
  const int s = step;
  int wx = 0, wy = 0, cx = 0, cy = 0, n = 0;
  switch (side) {
    case 0: wx = seedX / s; wy = nby; cx = seedX / s; cy = nby / 2; n = nby; break;
    case 1: wx = -1; wy = seedY / s; cx = nbx / 2; cy = seedY / s; n = nbx; break;
    case 2: wx = seedX / s; wy = -1; cx = seedX / s; cy = nby / 2; n = nby; break;
    case 3: wx = nbx; wy = seedY / s; cx = nbx / 2; cy = seedY / s; n = nbx; break;
    default: throw CVGException("Illegal mat side number");
  }
  int best = 0;
  std::vector<int> keptX, keptY;
  for (int pass = 0; pass < n - 2; ++pass) {
    wx += kDx[side];
    wy += kDy[side];
    TraceOutline(cellLabels, wx, wy, side, threshold);
    if (OutlineCount() < minimumRegion) continue;
    int quadrants = 0;
    for (int k = 0; k < OutlineCount(); ++k) {
      const std::size_t at = static_cast<std::size_t>(k);
      quadrants |= 1 << ((xs[at] < cx ? 1 : 0) + (ys[at] > cy ? 2 : 0));
    }
    const int t = (quadrants & 1) + ((quadrants >> 1) & 1) + ((quadrants >> 2) & 1) + ((quadrants >> 3) & 1);
    if (t > best) {
      keptX = xs;
      keptY = ys;
      best = t;
      Trace("pass %d at %d %d quad count %d", retry ? 2 : 1, wx, wy, t);
    }
    if (best == 4) break;
  }
  if (best > 0) {
    SetOutline(std::move(keptX), std::move(keptY));
    return best;
  }
  // When nothing was found, cells along the starting edge, up to a quarter of the grid to either
  // side of the seed, are labelled 0 and the walk is repeated once. The changed labels stay for
  // the caller.
  if (!retry) {
    Trace("retrying");
    if (side == 0 || side == 2) {
      const int row = side == 0 ? nby - 1 : 0;
      for (int j = std::max(0, seedX / s - nbx / 4); j <= std::min(nbx - 1, seedX / s + nbx / 4); ++j)
        if (Inside(cellLabels, j, row)) SetLabel(cellLabels, j, row, 0);
    } else {
      const int column = side == 1 ? 0 : nbx - 1;
      for (int i = std::max(0, seedY / s - nby / 4); i <= std::min(nby - 1, seedY / s + nby / 4); ++i)
        if (Inside(cellLabels, column, i)) SetLabel(cellLabels, column, i, 0);
    }
    return FindBackdropOutline(cellLabels, nbx, nby, seedX, seedY, side, threshold, true);
  }
  return best;
}

// Compares a pixel with the mean colour of the cell whose central patch holds it. Patches are step
// wide and step apart, so they join without gaps: block 13 and step 9 give offset 2 and patches 2
// to 10, 11 to 19 and so on. Uncovered pixels near the border keep kDifferent.
void ZELAutoMasker::ClassifyPixels(const RGBImage& image, const RGBImage& cellColours, ByteImage& pixelLabels,
                                   int x0, int y0, int nbx, int nby, int threshold) const {
  pixelLabels.Fill(CVGPixelOf<CVGItCl, char>(kDifferent));
  const int offset = (block - step) / 2;
  for (int i = 0; i < nby; ++i) {
    for (int j = 0; j < nbx; ++j) {
      const RGBPixel model = cellColours.ConstRow(i)[j];
      for (int v = 0; v < step; ++v) {
        const int ry = offset + step * i + v;
        const RGBPixel* row = image.ConstRow(y0 + ry) + x0;
        auto* out = pixelLabels.Row(ry + 1);
        for (int u = 0; u < step; ++u) {
          const int rx = offset + step * j + u;
          const RGBPixel p = row[rx];
          const int d = std::max({std::abs(p.r - model.r), std::abs(p.g - model.g), std::abs(p.b - model.b)});
          out[rx + 1].value = static_cast<std::uint8_t>(d > threshold ? kDifferent : 0);
        }
      }
    }
  }
}

// Steps right from the kSample marks to a pixel that is not backdrop and traces from the pixel
// before it. xs and ys serve as working space, so the main outline must already be drawn into
// labels and its bounds passed in.
void ZELAutoMasker::MarkBackdropPockets(ByteImage& labels, int xmin, int xmax, int ymin, int ymax) {
  xs.clear();
  ys.clear();
  OutlineChanged();
  for (int y = ymin + step; y < ymax; y += step) {
    for (int x = xmin + step; x < xmax; x += step) {
      if (Label(labels, x, y) != kSample) continue;
      SetLabel(labels, x, y, 0);
      for (int i = 1; i <= step; ++i) {
        if (!Inside(labels, x + i, y)) break;
        const int label = Label(labels, x + i, y);
        if (label <= kSample) continue;
        if (label == kOutline) break;
        TraceOutline(labels, x + i - 1, y, 1, kDifferent);
        // The area test also turns away borders of holes, whose area is negative, so what passes
        // is the outer border of a patch.
        if (OutlineCount() < minimumRegion || OutlineArea() < minimumRegion) continue;
        // A pocket is closed off by non-backdrop pixels. An outline that
        // touches a marked outline runs around the backdrop region itself (the
        // pixel met is a spur of the outside that the smoothing cut off, left
        // inside the outline): filling it would mark the whole backdrop.
        if (TouchesLabel(labels, kOutline)) continue;
        SmoothOutline(radius);
        if (OutlineCount() < minimumRegion) continue;
        if (!MarkInsidePoint(labels, kFilled)) break;
        for (int k = 0; k < OutlineCount(); ++k)
          SetLabel(labels, xs[static_cast<std::size_t>(k)], ys[static_cast<std::size_t>(k)], kOutline);
        break;
      }
    }
  }
}

// Spreads fill by whole segments between outline pixels. A segment at either end of a line is
// filled outright, one in the middle when it already holds a fill pixel. With outline pixels at 2
// and 5 of 0 to 6, positions 0, 1 and 6 are filled, while 3 and 4 wait for a mark.
void FillOutside(CVGMemoryArray2D<char>& labels, int fill, int outline, int xmin, int xmax, int ymin, int ymax) {
  auto* body = labels.WritableMemoryBody();
  // One line of the rectangle: positions first .. last along it.
  auto fillLine = [&](auto at, int first, int last) {
    int written = 0;
    int start = first;
    bool before = true;
    for (int k = first; k <= last + 1; ++k) {
      const bool end = k > last;
      if (!end && at(k).value != outline) continue;
      // Segment start .. k - 1.
      if (start <= k - 1) {
        bool set = before || end;
        for (int q = start; q <= k - 1 && !set; ++q) set = at(q).value == fill;
        if (set) {
          for (int q = start; q <= k - 1; ++q) at(q).value = static_cast<std::uint8_t>(fill);
          written += k - start;
        }
      }
      before = false;
      start = k + 1;
    }
    return written;
  };
  int previousRows = 0;
  for (;;) {
    int columns = 0;
    for (int x = xmin; x <= xmax; ++x)
      columns += fillLine([&](int y) -> auto& { return body->Row(y)[x]; }, ymin, ymax);
    // A sweep counts old and new filled pixels alike, and filled ones stay filled, so a count
    // equal to that of the sweep before means nothing was added.
    if (columns == previousRows) break;
    int rows = 0;
    for (int y = ymin; y <= ymax; ++y) {
      auto* row = body->Row(y);
      rows += fillLine([&](int x) -> auto& { return row[x]; }, xmin, xmax);
    }
    previousRows = rows;
    if (rows == columns) break;
  }
}

void ZELAutoMasker::WriteMask(const ByteImage& labels, ByteImage& result, int xmin, int xmax, int ymin, int ymax,
                              int x0, int y0) {
  // Pixels outside the rectangle stay 1. labels has a one-pixel frame and covers the cropped
  // region, so its column x is x - 1 + x0 in the photograph.
  result.Fill(CVGPixelOf<CVGItCl, char>(1));
  for (int y = ymin; y <= ymax; ++y) {
    const auto* in = labels.ConstRow(y);
    auto* out = result.Row(y - 1 + y0);
    for (int x = xmin; x <= xmax; ++x) {
      const int v = in[x].value;
      out[x - 1 + x0].value = (v == kOutline || v == kFilled) ? 1 : 0;
    }
  }
}

// ---------------------------------------------------------------- the run

int ZELAutoMasker::MatSide(const CVGPoint2D& base, const CVGPoint2D& up) {
  const double dx = up.x - base.x;
  const double dy = up.y - base.y;
  // Whole-pixel shifts are compared, and ties go to the columns: (3.9, 3.95) counts as 3 and 3 and
  // gives side 3.
  const long long tx = static_cast<long long>(std::trunc(dx));
  const long long ty = static_cast<long long>(std::trunc(dy));
  if (std::llabs(ty) > std::llabs(tx)) return dy > 0 ? 0 : 2;
  return dx < 0 ? 1 : 3;
}

void ZELAutoMasker::MaskImage(ByteImage& maskOut, const RGBImage& image, const CVGPoint2D& base,
                              const CVGPoint2D& up) {
  // A camera that does not see the mat may project its base anywhere, or
  // nowhere: no pixel to start the backdrop from.
  for (const double v : {base.x, base.y, up.x, up.y})
    if (!(std::fabs(v) < 1e9)) throw CVGException("the mat's base lies far outside the photograph");
  const int side = MatSide(base, up);
  // The test above also stops NaN and keeps these casts within int.
  AutoMask(maskOut, image, static_cast<int>(std::trunc(base.x)), static_cast<int>(std::trunc(base.y)), side);
}

// A 4096 x 4096 photograph gets block 52 and step 36.
void ZELAutoMasker::CellSizes(int width, int height, int& blockOut, int& stepOut) {
  const double m = std::sqrt(static_cast<double>(width) * static_cast<double>(height));
  blockOut = std::max(13, static_cast<int>(std::trunc(m * 0.0126953125)));
  stepOut = std::max(9, static_cast<int>(std::trunc(m * 0.0087890625)));
}

// Works from coarse to fine: cells yield a threshold and a backdrop outline, a point of it leads
// to the border among the pixels, and that border is smoothed, drawn, filled and written out. The
// stages pass the outline on in xs and ys, where a new trace replaces the last, so their order
// matters. maskOut is assigned at the end, and a throw before that leaves it unchanged.
void ZELAutoMasker::AutoMask(ByteImage& maskOut, const RGBImage& photo, int seedX, int seedY, int matSide) {
  CVGTimer timer;
  timer.Start();
  CVGIntervalProgressReporter progress("Auto-masking image");
  progress.NextInterval(30);

  const int Wp = photo.Width();
  const int Hp = photo.Height();
  Region region{0, 0, Wp, Hp, seedX, seedY};
  CellSizes(Wp, Hp, block, step);
  if (!(thresholdFactor > 0.0f)) throw CVGException("Illegal threshold value");
  if (step < 1) throw CVGException("Illegal step value");
  if (block - step < 2) throw CVGException("Illegal block value");
  if (radius < 0) throw CVGException("Illegal radius value");

  CropToMatSide(region, matSide);
  RGBImage image = photo;
  if (normaliseColours) NormaliseColours(image, region);
  const int W = region.width, H = region.height, x0 = region.x0, y0 = region.y0;

  progress.NextInterval(40);
  // Counts the cells that fit whole: W = 1000 with block 13 and step 9 gives 110, the last
  // covering 981 to 993.
  const int nbx = W >= block ? (W - block) / step + 1 : 0;
  const int nby = H >= block ? (H - block) / step + 1 : 0;
  RGBImage cellColours(nbx, nby);
  ByteImage cellLabels(nbx + 2, nby + 2);
  cellLabels.Fill(CVGPixelOf<CVGItCl, char>(kDifferent));
  const int J = MeasureCells(image, cellColours, cellLabels, x0, y0, nbx, nby);
  if (J > 250) throw CVGException("Threshold too high");

  progress.NextInterval(50);
  int q = FindBackdropOutline(cellLabels, nbx, nby, region.seedX, region.seedY, matSide, J, false);
  int raised = J;
  // An outline with less area than points is hardly more than a line. The threshold then rises by
  // about a fifth, for instance 20, 25, 31, and the walk is repeated, with retry set so that no
  // edge cells are cleared.
  while (std::abs(OutlineArea()) < OutlineCount()) {
    raised = static_cast<int>(std::trunc((raised + 1) * 1.2));
    if (raised > 255) break;
    q = FindBackdropOutline(cellLabels, nbx, nby, region.seedX, region.seedY, matSide, raised, true);
  }

  const int X = q >= 1 ? xs[0] : -1;
  const int Y = q >= 1 ? ys[0] : -1;
  // A negative area means the outline runs round a hole. The cells from the neighbour of X, Y to
  // the grid's edge in direction matSide are marked different, which joins the hole to the
  // outside. That neighbour now being outside the region, a trace can start at X, Y and follow the
  // outer border.
  if (OutlineArea() < 0) {
    auto cut = [&](int x, int y) {
      if (Inside(cellLabels, x, y)) SetLabel(cellLabels, x, y, kDifferent);
    };
    switch (matSide) {
      case 0: for (int i = 0; i <= Y - 1; ++i) cut(X, i); break;
      case 1: for (int i = nbx + 1; i >= X + 1; --i) cut(i, Y); break;
      case 2: for (int i = nby + 1; i >= Y + 1; --i) cut(X, i); break;
      case 3: for (int i = 0; i <= X - 1; ++i) cut(i, Y); break;
      default: break;
    }
    TraceOutline(cellLabels, X, Y, matSide, J);
  }
  if (OutlineCount() < minimumRegion)
    throw CVGException("Cannot find backdrop " + std::to_string(OutlineCount()) + " " +
                       std::to_string(region.seedX) + " " + std::to_string(region.seedY) + " " +
                       std::to_string(matSide) + " " + std::to_string(J));

  progress.NextInterval(70);
  CVGTimer insideTimer;
  insideTimer.Start();
  ByteImage cellMask(nbx, nby);
  for (int i = 0; i < nby; ++i)
    for (int j = 0; j < nbx; ++j)
      cellMask.Row(i)[j].value =
          (Label(cellLabels, j + 1, i + 1) < raised && InsideOutline(j + 1, i + 1) != 0) ? 1 : 0;
  Trace("spent %f secs insidePath test", insideTimer.ElapsedSeconds());
  Trace("thr = %d", J);

  progress.NextInterval(80);
  // Comes before ClassifyPixels, which takes its model colours from cellColours.
  fillBigGaps(cellColours, cellMask);

  ByteImage labels(W + 2, H + 2);
  const double firstDuration = timer.ElapsedSeconds();
  ClassifyPixels(image, cellColours, labels, x0, y0, nbx, nby, J);

  // Turns an outline cell into its centre pixel in labels, counting both frames. For block 13 and
  // step 9, c0 is -2 and X = 5 gives 43: cell 4 starts at 36, its centre is 42, and the frame adds
  // 1.
  const int c0 = (block - 1) / 2 - step + 1;
  int fx = step * X + c0;
  int fy = step * Y + c0;
  if (!Inside(labels, fx, fy)) throw CVGException("no mask");

  progress.NextInterval(85);
  int n = TraceOutline(labels, fx, fy, matSide, J);
  // Moves on pixel by pixel until a trace is long enough; amid backdrop it is empty at once, as
  // the pixel ahead is backdrop too. minimumRegion is also used for outlines in cells, hence the
  // factor step.
  while (n < minimumRegion * step) {
    fx += kDx[matSide];
    fy += kDy[matSide];
    if (!Inside(labels, fx, fy)) throw CVGException("no mask");
    n = TraceOutline(labels, fx, fy, matSide, J);
  }

  {
    // Marking the bounding box cuts the backdrop inside it off from what lies beyond, so the
    // outline has to be traced again. The iterators point into xs and ys and must not outlive that
    // trace.
    const auto [xmin, xmax] = std::minmax_element(xs.begin(), xs.end());
    const auto [ymin, ymax] = std::minmax_element(ys.begin(), ys.end());
    for (int x = *xmin; x <= *xmax; ++x) {
      SetLabel(labels, x, *ymin, kDifferent);
      SetLabel(labels, x, *ymax, kDifferent);
    }
    for (int y = *ymin; y <= *ymax; ++y) {
      SetLabel(labels, *xmin, y, kDifferent);
      SetLabel(labels, *xmax, y, kDifferent);
    }
  }

  progress.NextInterval(90);
  if (TraceOutline(labels, fx, fy, matSide, J) < minimumRegion)
    throw CVGException("Error separating subject and backdrop outlines");
  SmoothOutline(radius);
  for (int k = 0; k < OutlineCount(); ++k)
    SetLabel(labels, xs[static_cast<std::size_t>(k)], ys[static_cast<std::size_t>(k)], kOutline);

  // Taken while xs and ys still hold the main outline, which MarkBackdropPockets overwrites.
  const int xmin = *std::min_element(xs.begin(), xs.end());
  const int xmax = *std::max_element(xs.begin(), xs.end());
  const int ymin = *std::min_element(ys.begin(), ys.end());
  const int ymax = *std::max_element(ys.begin(), ys.end());
  for (int y = ymin + step; y < ymax; y += step)
    for (int x = xmin + step; x < xmax; x += step)
      if (Label(labels, x, y) == 0 && InsideOutline(x, y) != 0) SetLabel(labels, x, y, kSample);

  progress.NextInterval(95);
  MarkBackdropPockets(labels, xmin, xmax, ymin, ymax);
  // The pockets' marks and outlines must be in place, since the outlines hold the filling back.
  FillOutside(labels, kFilled, kOutline, xmin, xmax, ymin, ymax);

  progress.NextInterval(100);
  ByteImage result(Wp, Hp);
  WriteMask(labels, result, xmin, xmax, ymin, ymax, x0, y0);
  maskOut = result;
  // The timer reads the seconds since its previous reading.
  Trace("First duration %e last duration %e", firstDuration, timer.ElapsedSeconds());
}
