// Shrink-wrap masking: the backdrop colour model and the interactive step.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>

#include "core/CVGException.h"
#include "core/CVGProgress.h"
#include "core/Trace.h"
#include "imaging/CVGSubImageExtractOp.h"
#include "imaging/convolve/CVGRealConvolveOp.h"
#include "masking/ZELBackdropMasker.h"
#include "masking/ZELColourQuantise.h"

namespace {

using ByteImage = CVGMemoryArray2D<char>;

// Cuts a rectangle out of an image. The bounds are inclusive and go x pair first, then y pair;
// SetupShrinkWrap passes box limits that are themselves part of the box.
template <class Image>
Image Extract(const Image& in, int x0, int x1, int y0, int y1) {
  CVGSubImageExtractOp op(x0, x1, y0, y1);
  CVGGenericImage2D out;
  op.DoApply(in, out);
  return Image(out);
}

}  // namespace

// ---------------------------------------------------------------- colour model

void CountSamplesOfColour(const ByteImage& index, const ByteImage& samples, std::vector<int>& table, int entry) {
  const int w = index.Width(), h = index.Height();
  const std::size_t stride = static_cast<std::size_t>(w) + 1;
  // The table has one more row and column than the image, and both stay 0, so RingSum can ask for
  // position -1 without a special case. The last element is the number of samples of this entry in
  // the whole image.
  table.assign(stride * (static_cast<std::size_t>(h) + 1), 0);
  for (int y = 0; y < h; ++y) {
    const auto* k = index.ConstRow(y);
    const auto* s = samples.ConstRow(y);
    const int* above = table.data() + stride * static_cast<std::size_t>(y);
    int* out = table.data() + stride * (static_cast<std::size_t>(y) + 1);
    int run = 0;
    for (int x = 0; x < w; ++x) {
      run += (s[x].value != 0 && k[x].value == entry) ? 1 : 0;
      // The samples in this row up to x, plus the table value above, give the count over the
      // rectangle from the top left corner to (x, y).
      out[x + 1] = above[x + 1] + run;
    }
  }
}

// Measures how densely the samples counted in the table lie around (x, y). Square windows of
// half-size 1, 2, 4 and so on are compared in turn, and the samples each adds are divided by the
// growth in r squared and by the ring number k, so near samples weigh far more than distant ones.
double RingSum(const std::vector<int>& table, int w, int h, int x, int y, int total) {
  const std::size_t stride = static_cast<std::size_t>(w) + 1;
  // Count of the pixels (u <= X, v <= Y), X and Y clamped to -1 .. size - 1.
  auto T = [&](int X, int Y) {
    X = std::clamp(X, -1, w - 1);
    Y = std::clamp(Y, -1, h - 1);
    return table[stride * static_cast<std::size_t>(Y + 1) + static_cast<std::size_t>(X + 1)];
  };
  const int L = std::max(w, h);
  double sum = 0.0;
  long long previousR2 = 0;
  int previousC = 0;
  int k = 1;
  // With an image side of 10, r takes the values 1, 2 and 4, as 8 is no longer below 10 / 2.
  for (int r = 1; r < L / 2; r *= 2, ++k) {
    // Four table lookups count a window of 2r by 2r pixels, columns x - r + 1 to x + r and rows
    // likewise. Clamping in T cuts the window at the image's edges.
    const int C = T(x + r, y + r) - T(x - r, y + r) - T(x + r, y - r) + T(x - r, y - r);
    const long long r2 = static_cast<long long>(r) * r;
    // If the window of half-size 1 holds 1 sample and that of half-size 2 holds 7, the second ring
    // adds 6 / ((4 - 1) * 2) = 1.
    sum += static_cast<double>(C - previousC) / (static_cast<double>(r2 - previousR2) * k);
    previousR2 = r2;
    previousC = C;
  }
  // Samples beyond the last window form one final ring. The extra 1 keeps this term, and with it
  // the whole sum, above zero even where no sample is left, so the caller can take a negative
  // power of it.
  const double rest = std::max(1, total + 1 - previousC);
  sum += rest / (static_cast<double>(static_cast<long long>(L) * L - previousR2) * k);
  return sum;
}

// Fills map with 0 on the samples and up to 249 where a pixel is least supported by samples of
// similar colour nearby. Returns the upper end of the threshold range, or -1 when cancelled, with
// map then left alone. The colours in sub are overwritten in either case once quantising has run.
int ZELBackdropMasker::BuildColourModel(RGBImage& sub, const ByteImage& samples, ByteImage& map) {
  const int w = sub.Width(), h = sub.Height();
  const long long area = static_cast<long long>(w) * h;
  Trace("256 / %d * %d = %e", w, h, area > 0 ? 256.0 / static_cast<double>(area) : 0.0);
  // One colour for each 500 pixels, within 10 to 256: 400 by 300 pixels give 240, 50 by 50 would
  // give 5 and are raised to 10.
  const int colours = static_cast<int>(std::clamp<long long>(area / 500, 10, 256));
  Trace("using %d colours to model backdrop", colours);
  std::vector<ZELPaletteColour> palette;
  ByteImage index;
  // The pixels' own colours; the quantiser recolours the sub-image.
  RGBImage original = sub;
  {
    CVGIntervalProgressReporter progress("");
    progress.NextInterval(8);
    progress.NextInterval(10);
    ZELColourQuantiser::Quantise(sub, samples, index, palette, colours);
    // Tested before the palette, so that a cancelled run returns -1 even if the palette is empty,
    // instead of throwing.
    if (CVGCancelled()) return -1;
    progress.NextInterval(100);
  }
  if (palette.empty()) throw CVGException("no backdrop samples in the mask");
  const int n = static_cast<int>(palette.size());
  auto distance2 = [](const ZELPaletteColour& a, int r, int g, int b) {
    const double dr = a.r - r, dg = a.g - g, db = a.b - b;
    return dr * dr + dg * dg + db * db;
  };

  // Neighbours of each entry: itself and up to four nearest others. users[i]
  // lists the entries that have i among their neighbours.
  std::vector<std::vector<int>> users(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) {
    std::vector<int> others;
    for (int j = 0; j < n; ++j)
      if (j != k) others.push_back(j);
    const ZELPaletteColour& pk = palette[static_cast<std::size_t>(k)];
    // The stable sort keeps equally distant entries in palette order, so the choice of the four
    // neighbours is repeatable.
    std::stable_sort(others.begin(), others.end(), [&](int a, int b) {
      const ZELPaletteColour& pa = palette[static_cast<std::size_t>(a)];
      const ZELPaletteColour& pb = palette[static_cast<std::size_t>(b)];
      return distance2(pa, pk.r, pk.g, pk.b) < distance2(pb, pk.r, pk.g, pk.b);
    });
    // The relation is stored in reverse, from neighbour to user, so that the main loop needs just
    // one count table at a time: it builds the table of entry i and serves all the pixels that
    // draw on it.
    users[static_cast<std::size_t>(k)].push_back(k);
    for (std::size_t m = 0; m < others.size() && m < 4; ++m) {
      const ZELPaletteColour& po = palette[static_cast<std::size_t>(others[m])];
      if (distance2(po, pk.r, pk.g, pk.b) < 1e20) users[static_cast<std::size_t>(others[m])].push_back(k);
    }
  }
  // The non-sample pixels of each entry.
  std::vector<std::vector<int>> pixelsOf(static_cast<std::size_t>(n));
  // Positions are kept as y * w + x and split again with % and / in the main loop. Samples are
  // left out because their map value is fixed at 0.
  for (int y = 0; y < h; ++y) {
    const auto* k = index.ConstRow(y);
    const auto* s = samples.ConstRow(y);
    for (int x = 0; x < w; ++x)
      if (s[x].value == 0) pixelsOf[k[x].value].push_back(y * w + x);
  }

  std::vector<double> F(static_cast<std::size_t>(area), 0.0);
  std::vector<int> table;
  {
    CVGIterativeProgressReporter progress(n, "");
    for (int i = 0; i < n; ++i) {
      if (CVGCancelled()) return -1;
      CountSamplesOfColour(index, samples, table, i);
      const int total = table.back();
      const ZELPaletteColour& entry = palette[static_cast<std::size_t>(i)];
      // A pixel collects support from its own entry and from up to four near ones, so a backdrop
      // shade split between similar palette entries still counts as one.
      for (int j : users[static_cast<std::size_t>(i)])
        for (int at : pixelsOf[static_cast<std::size_t>(j)]) {
          const int x = at % w, y = at / w;
          const RGBPixel p = original.ConstRow(y)[x];
          // The weight uses the pixel's colour before quantising. The 48 keeps it finite for an
          // exact match, which weighs 1/48; a difference of 10 in one channel gives 1/148.
          const double weight = 1.0 / (distance2(entry, p.r, p.g, p.b) + 48.0);
          F[static_cast<std::size_t>(at)] += weight * RingSum(table, w, h, x, y, total);
        }
      if (!progress.NextIteration()) return -1;
    }
  }

  CVGMemoryArray2D<double> G(w, h);
  double gmax = 0.0;
  for (int y = 0; y < h; ++y) {
    auto* g = G.Row(y);
    const auto* s = samples.ConstRow(y);
    for (int x = 0; x < w; ++x) {
      const double f = F[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)];
      double v = 0.0;
      if (s[x].value == 0) {
        // Turns support into distance: support of 16 gives 0.5, support of 1/16 gives 2. The value
        // -1 marks a pixel without support, which has to wait until the largest distance is known.
        v = f > 0.0 ? std::pow(f, -0.25) : -1.0;
        if (f > 0.0) gmax = std::max(gmax, v);
      }
      g[x].value = v;
    }
  }
  // Pixels marked -1 now become 1.25 times the largest distance, so they rank as less
  // backdrop-like than those with support. This has to precede the smoothing, which would
  // otherwise mix the marker into neighbouring values.
  for (int y = 0; y < h; ++y) {
    auto* g = G.Row(y);
    for (int x = 0; x < w; ++x)
      if (g[x].value < 0.0) g[x].value = 1.25 * gmax;
  }
  // The final range comes from the rescaling to top further down, so the taps need not add up to
  // exactly 1.
  const double taps[3] = {0.33, 0.33, 0.33};
  CVGRealConvolveOp smooth(CVGHandle<CVGVecExt<double>>(new CVGVecExt<double>(taps, taps + 3)));
  CVGGenericImage2D smoothed = CVGMemoryArray2D<double>(w, h);
  smooth.DoApply(G, smoothed);
  G = CVGMemoryArray2D<double>(smoothed);
  double top = 0.0;
  for (int y = 0; y < h; ++y) {
    auto* g = G.Row(y);
    const auto* s = samples.ConstRow(y);
    for (int x = 0; x < w; ++x) {
      double v = g[x].value;
      // Border pixels end at -1 + 1 = 0, like samples, so they lie below every threshold that
      // StepThreshold can give. Samples are set back to 0 here because smoothing may have carried
      // neighbouring values into them.
      if (x == 0 || x == w - 1 || y == 0 || y == h - 1) v = -1.0;
      v = s[x].value != 0 ? 0.0 : v + 1.0;
      if (s[x].value == 0) top = std::max(top, v);
      g[x].value = v;
    }
  }
  ByteImage out(w, h);
  for (int y = 0; y < h; ++y) {
    const auto* g = G.ConstRow(y);
    auto* o = out.Row(y);
    for (int x = 0; x < w; ++x) {
      // With top = 5 a value of 2 becomes 2 * 249 / 5 = 99.6, stored as 99. When top is 0 there is
      // nothing to scale and the map is all 0.
      const double v = top > 0.0 ? std::min(g[x].value * 249.0 / top, 249.0) : 0.0;
      o[x].value = static_cast<std::uint8_t>(std::max(0.0, std::trunc(v)));
    }
  }
  map = out;
  // One above the largest map value, so a threshold at the top of the range puts every pixel below
  // it.
  return 250;
}

// Prepares the stepping from a mask whose non-zero pixels are backdrop samples. The colour model
// is built on a part of the image only: the box of the samples, or the box of the 0-pixels widened
// by margin if that is smaller.
void ZELBackdropMasker::SetupShrinkWrap(const ByteImage& M, const RGBImage& image, int margin) {
  const int W = image.Width(), H = image.Height();
  if (M.Width() != W || M.Height() != H) throw CVGException("mask and image differ in size");
  // Both boxes start inverted, so an upper limit still at -1 afterwards means that no such pixel
  // was seen.
  int zx0 = W, zx1 = -1, zy0 = H, zy1 = -1;  // box of the 0-pixels
  int nx0 = W, nx1 = -1, ny0 = H, ny1 = -1;  // box of the non-zero pixels
  for (int y = 0; y < H; ++y) {
    const auto* row = M.ConstRow(y);
    for (int x = 0; x < W; ++x) {
      if (row[x].value == 0) {
        zx0 = std::min(zx0, x), zx1 = std::max(zx1, x), zy0 = std::min(zy0, y), zy1 = std::max(zy1, y);
      } else {
        nx0 = std::min(nx0, x), nx1 = std::max(nx1, x), ny0 = std::min(ny0, y), ny1 = std::max(ny1, y);
      }
    }
  }
  if (nx1 < 0) throw CVGException("no backdrop samples in the mask");
  int sx0 = nx0, sx1 = nx1, sy0 = ny0, sy1 = ny1;
  if (zx1 >= 0) {
    // With a margin of 10, 0-pixels in columns 100 to 199 give columns 90 to 209, cut at the
    // image's edges.
    const int wx0 = std::max(0, zx0 - margin), wx1 = std::min(W - 1, zx1 + margin);
    const int wy0 = std::max(0, zy0 - margin), wy1 = std::min(H - 1, zy1 + margin);
    const long long widened = static_cast<long long>(wx1 - wx0 + 1) * (wy1 - wy0 + 1);
    const long long nonZero = static_cast<long long>(nx1 - nx0 + 1) * (ny1 - ny0 + 1);
    if (widened < nonZero) sx0 = wx0, sx1 = wx1, sy0 = wy0, sy1 = wy1;
  }
  // The widened box may hold no sample even though the whole mask does, hence the second test on
  // the extracted part.
  const ByteImage subMask = Extract(M, sx0, sx1, sy0, sy1);
  if (std::none_of(subMask.cbegin(), subMask.cend(), [](auto p) { return p.value != 0; }))
    throw CVGException("no backdrop samples in the mask");
  RGBImage subImage = Extract(image, sx0, sx1, sy0, sy1);
  ByteImage map;
  const int r = BuildColourModel(subImage, subMask, map);
  // Members are changed only below this point, so a cancelled or throwing model build leaves the
  // earlier state of the fields set here in place.
  if (r < 0) return;

  keepThreshold = true;
  smallRegionMode = false;
  workingWidth = W;
  workingHeight = H;
  regionXmin = 0, regionXmax = W - 1, regionYmin = 0, regionYmax = H - 1;
  // The origin is one more than the offset of the extracted part, and the code that writes masks
  // subtracts that 1 again: for sx0 = 40, map column 0 goes to 0 + 41 - 1 = 40.
  originX = sx0 + 1;
  originY = sy0 + 1;
  levels = {map};
  levelThresholds = {0};
  // Side 0 makes OutlineStep walk upward, which fits the start point in the middle of the map's
  // bottom row.
  matSide = 0;
  startX = {map.Width() / 2};
  startY = {map.Height() - 1};
  baseLevel = 1.0;
  rangeLow = 0;
  rangeHigh = r;
  // The value -1 means that no window has been set, and StepThreshold then uses the full range.
  windowLow = windowHigh = -1;
}

// ---------------------------------------------------------------- the step

void ZELBackdropMasker::SetRegion(int xmin, int xmax, int ymin, int ymax) {
  // A rectangle of a single point is the request to go back to the whole image and the full range.
  if (xmin == xmax && ymin == ymax) {
    regionXmin = 0, regionXmax = std::max(0, workingWidth - 1);
    regionYmin = 0, regionYmax = std::max(0, workingHeight - 1);
    windowLow = rangeLow, windowHigh = rangeHigh;
    smallRegionMode = false;
    return;
  }
  const int lastX = std::max(0, workingWidth - 1), lastY = std::max(0, workingHeight - 1);
  xmin = std::clamp(xmin, 0, lastX), xmax = std::clamp(xmax, 0, lastX);
  ymin = std::clamp(ymin, 0, lastY), ymax = std::clamp(ymax, 0, lastY);
  // An unchanged rectangle keeps its window, which spares the twenty trial steps below. The test
  // on windowLow makes sure that a window has been worked out before.
  if (windowLow != -1 && xmin == regionXmin && xmax == regionXmax && ymin == regionYmin && ymax == regionYmax)
    return;
  regionXmin = xmin, regionXmax = xmax, regionYmin = ymin, regionYmax = ymax;
  if (ymax - ymin < 128 || xmax - xmin < 128) {
    smallRegionMode = true;
    windowLow = rangeLow, windowHigh = rangeHigh;
    // Holes are allowed during the trials because ShrinkWrap takes the direct threshold path only
    // with both flags set. The window is opened to the full range first, so the trial percentages
    // refer to that range.
    const bool savedHoles = allowHoles;
    allowHoles = true;
    int lo = 100, hi = 0;
    ByteImage scratch(workingWidth, workingHeight);
    for (int off = 0; off < 100; off += 5) {
      ShrinkWrap(off, scratch);
      bool zero = false, nonZero = false;
      for (int y = ymin; y <= ymax; ++y) {
        const auto* row = scratch.ConstRow(y);
        for (int x = xmin; x <= xmax; ++x) (row[x].value == 0 ? zero : nonZero) = true;
      }
      // Only percentages that leave both background and object in the rectangle count as useful;
      // lo and hi enclose them.
      if (zero && nonZero) lo = std::min(lo, off), hi = std::max(hi, off);
    }
    allowHoles = savedHoles;
    if (lo > hi) {
      // No percentage splits the rectangle: the slider keeps its full range.
      windowLow = rangeLow, windowHigh = rangeHigh;
    } else {
      // The limits are widened by one trial step, since a split may begin or end between two
      // trials: useful steps from 30 to 55 give a window from 25 to 60 percent.
      windowLow = static_cast<int>(std::trunc(PercentToThreshold(std::max(0, lo - 5), rangeLow, rangeHigh)));
      windowHigh = static_cast<int>(std::trunc(PercentToThreshold(std::min(100, hi + 5), rangeLow, rangeHigh)));
    }
  } else {
    windowLow = rangeLow, windowHigh = rangeHigh;
    smallRegionMode = false;
  }
}

// A mask of the right size keeps its contents, so a step changes only the current region. A new
// one starts as 0, object everywhere.
void ZELBackdropMasker::SizeMask(ByteImage& mask) const {
  if (mask.Width() != workingWidth || mask.Height() != workingHeight) {
    ByteImage sized(workingWidth, workingHeight);
    sized.Fill(CVGPixelOf<CVGItCl, char>(0));
    mask = sized;
  }
}

// Performs one step of the slider: percent becomes a threshold, the threshold picks a level, and
// the region of the mask is rewritten from that level. Without any level the region is simply set
// to 0.
void ZELBackdropMasker::ShrinkWrap(int percent, ByteImage& mask) {
  ++stepCount;
  if (levels.empty()) {
    SizeMask(mask);
    for (int y = std::max(0, regionYmin); y <= std::min(regionYmax, mask.Height() - 1); ++y) {
      auto* row = mask.Row(y);
      for (int x = std::max(0, regionXmin); x <= std::min(regionXmax, mask.Width() - 1); ++x) row[x].value = 0;
    }
    return;
  }
  const int A = StepThreshold(percent);
  const int d = LevelFor(A);
  const ByteImage& L = levels[static_cast<std::size_t>(d)];
  // Outlines are drawn into work in the coordinates of the level, so the two must have the same
  // size.
  if (work.Width() != L.Width() || work.Height() != L.Height()) work = ByteImage(L.Width(), L.Height());
  SizeMask(mask);
  if (smallRegionMode && allowHoles)
    DirectThreshold(L, A, mask);
  else
    OutlineStep(d, A, mask);
}

int ZELBackdropMasker::StepThreshold(int percent) const {
  const int low = windowLow == -1 ? rangeLow : windowLow;
  const int high = windowLow == -1 ? rangeHigh : windowHigh;
  // At 1 only map value 0 counts as backdrop; at 250 every value of the colour model does, as they
  // end at 249.
  return std::clamp(static_cast<int>(std::trunc(PercentToThreshold(percent, low, high))), 1, 250);
}

int ZELBackdropMasker::LevelFor(int A) const {
  int d = 0;
  if (levels.size() >= 2) {
    int below = 0;
    // Expects ascending thresholds and finds the last level whose threshold lies below A: for 0,
    // 60, 120 and A = 100 the count is 2 and level 1 is used.
    while (below < static_cast<int>(levelThresholds.size()) && levelThresholds[static_cast<std::size_t>(below)] < A)
      ++below;
    d = below - 1;
  }
  return std::clamp(d, 0, std::max(0, static_cast<int>(levels.size()) - 1));
}

void ZELBackdropMasker::DirectThreshold(const ByteImage& L, int A, ByteImage& mask) const {
  const int ox = originX, oy = originY;
  // The range reaches one column beyond the region on either side where the level has one, to feed
  // the 3 by 3 window. With an origin of 41 and a region from 50 to 60, the region is columns 10
  // to 20 and the range 9 to 21.
  const int c0 = std::max(0, regionXmin - ox), c1 = std::min(regionXmax - ox, L.Width() - 3) + 2;
  const int r0 = std::max(0, regionYmin - oy), r1 = std::min(regionYmax - oy, L.Height() - 3) + 2;
  if (c1 < c0 || r1 < r0) return;
  const int w = c1 - c0 + 1, h = r1 - r0 + 1;
  // Summed-area table of the 0-pixels of the two-valued image (1 below A).
  const std::size_t stride = static_cast<std::size_t>(w) + 1;
  std::vector<int> zeros(stride * (static_cast<std::size_t>(h) + 1), 0);
  for (int v = 0; v < h; ++v) {
    const auto* in = L.ConstRow(r0 + v) + c0;
    int run = 0;
    for (int u = 0; u < w; ++u) {
      run += in[u].value < A ? 0 : 1;
      zeros[stride * static_cast<std::size_t>(v + 1) + static_cast<std::size_t>(u + 1)] =
          zeros[stride * static_cast<std::size_t>(v) + static_cast<std::size_t>(u + 1)] + run;
    }
  }
  auto count = [&](int ua, int ub, int va, int vb) {  // inclusive ranges
    auto at = [&](int u, int v) { return zeros[stride * static_cast<std::size_t>(v) + static_cast<std::size_t>(u)]; };
    return at(ub + 1, vb + 1) - at(ua, vb + 1) - at(ub + 1, va) + at(ua, va);
  };
  const int yLast = std::min(regionYmax, mask.Height() - 1), xLast = std::min(regionXmax, mask.Width() - 1);
  for (int v = 1; v < h; ++v) {
    const int ty = r0 + v + oy - 1;
    if (ty < std::max(0, regionYmin) || ty > yLast) continue;
    auto* out = mask.Row(ty);
    const int va = std::max(0, v - 1), vb = std::min(h - 1, v + 1);
    for (int u = 1; u < w - 1; ++u) {
      const int tx = c0 + u + ox - 1;
      if (tx < std::max(0, regionXmin) || tx > xLast) continue;
      const int ua = std::max(0, u - 1), ub = std::min(w - 1, u + 1);
      const int windowArea = (ub - ua + 1) * (vb - va + 1);
      // A majority vote that removes single stray pixels: in a full window of 9, at most 4 pixels
      // at or above A make the result background.
      out[tx].value = count(ua, ub, va, vb) <= windowArea / 2 ? 1 : 0;
    }
  }
}

int ZELBackdropMasker::BorderScore(const std::vector<int>& xs, const std::vector<int>& ys, int W, int H) {
  int score = 0;
  const int wd = std::max(1, W - 1), hd = std::max(1, H - 1);
  for (std::size_t k = 0; k < xs.size(); ++k) {
    const int dx = std::min(xs[k], W - 1 - xs[k]);
    const int dy = std::min(ys[k], H - 1 - ys[k]);
    // A point scores 1 at the border and up to 10 at the centre: for a width of 101, a dx of 50
    // gives 18 * 50 / 100 + 1 = 10. The sum favours outlines that are long and stay away from the
    // border.
    score += std::min(18 * dx / wd + 1, 18 * dy / hd + 1);
  }
  return score;
}

void ZELBackdropMasker::MarkCrossings(ByteImage& work, const std::vector<int>& xs, const std::vector<int>& ys) {
  const int n = static_cast<int>(xs.size());
  for (int m = 1; m <= n; ++m) {
    const int c = m % n, p = (c + n - 1) % n, q = (c + 1) % n;
    const int xc = xs[static_cast<std::size_t>(c)], yc = ys[static_cast<std::size_t>(c)];
    const int xp = xs[static_cast<std::size_t>(p)], yp = ys[static_cast<std::size_t>(p)];
    const int xq = xs[static_cast<std::size_t>(q)], yq = ys[static_cast<std::size_t>(q)];
    int s = 0;
    // Rows grow downward, so passing down through a row gives +1 and passing up gives -1. In a
    // rectangle traced down its left side, right along the bottom and up again, both left corners
    // get +1 and both right corners -1, which leaves one opening and one closing step in each row.
    // Points with both neighbours above, or both below, get 0.
    if (yp < yc && yc < yq)
      s = 1;
    else if ((yq < yc && yc < yp) || (yp == yc && yc == yq && xp < xc && xq < xc))
      s = -1;
    else if (yp == yc && yc == yq && xc < xp && xc < xq)
      s = 1;
    else if (yq == yc && xc < xq)
      s = yp < yc ? 1 : 0;
    else if (yp == yc && xp < xc)
      s = yq < yc ? -1 : 0;
    else if (yq == yc && xq < xc)
      s = yc < yp ? -1 : 0;
    else if (yp == yc && xc < xp)
      s = yc < yq ? 1 : 0;
    if (xc < 0 || yc < 0 || xc >= work.Width() || yc >= work.Height()) continue;
    auto& pixel = work.Row(yc)[xc];
    // Steps add up in the low seven bits, so a pixel that the outline visits twice keeps both.
    pixel.value = static_cast<std::uint8_t>(kOutlineBit | ((pixel.value + s) & 0x7f));
  }
}

// Looks for backdrop enclosed by the outer outline and adds its crossings to work, where they
// cancel the outer ones and open a hole. The outer outline must already be marked, as the running
// sum tells which pixels are inside.
void ZELBackdropMasker::MarkShrinkWrapPockets(const ByteImage& L, int bxmin, int bxmax, int bymin, int bymax,
                                              int threshold) {
  const int step = helper.GetStepSize();
  for (int y = bymin + step; y <= bymax; y += std::max(1, step)) {
    int sum = 0;
    for (int x = bxmin; x <= bxmax; ++x) {
      const int value = work.ConstRow(y)[x].value;
      sum += (value & 0x7f) - kNoCrossing;
      if (sum <= 0 || (value & kOutlineBit) != 0) continue;
      if (x + 1 < work.Width() && (work.ConstRow(y)[x + 1].value & kOutlineBit) != 0) continue;
      if (TraceOutline(L, x, y, 1, threshold) == 0) continue;
      const std::vector<int>& px = OutlineX();
      const std::vector<int>& py = OutlineY();
      // Outlines are marked even when they prove too small, so that later rows do not trace them
      // again.
      for (std::size_t k = 0; k < px.size(); ++k) work.Row(py[k])[px[k]].value |= kOutlineBit;
      // The outer outline is chosen for its negative area, so a positive one runs the other way
      // round and belongs to a pocket.
      if (OutlineCount() >= minimumRegion && OutlineArea() >= minimumRegion) {
        MarkCrossings(work, px, py);
        // The new crossings may lie on pixels of this row already summed, so the scan goes on with
        // the next sampled row.
        break;
      }
    }
  }
}

void ZELBackdropMasker::WriteRegion(ByteImage& mask, int bxmin, int bxmax, int bymin, int bymax) const {
  const int x0 = std::max(0, regionXmin), x1 = std::min(regionXmax, mask.Width() - 1);
  const int y0 = std::max(0, regionYmin), y1 = std::min(regionYmax, mask.Height() - 1);
  // The region starts as background, because work is copied only within the outline's box.
  for (int y = y0; y <= y1; ++y) {
    auto* row = mask.Row(y);
    for (int x = x0; x <= x1; ++x) row[x].value = 1;
  }
  for (int v = bymin; v <= bymax; ++v) {
    const int ty = v + originY - 1;
    if (ty < y0 || ty > y1) continue;
    const auto* in = work.ConstRow(v);
    auto* out = mask.Row(ty);
    for (int u = bxmin; u <= bxmax; ++u) {
      const int tx = u + originX - 1;
      if (tx < x0 || tx > x1) continue;
      out[tx].value = in[u].value;
    }
  }
}

void ZELBackdropMasker::OutlineStep(int d, int A, ByteImage& mask) {
  const ByteImage& L = levels[static_cast<std::size_t>(d)];
  const int Lw = L.Width(), Lh = L.Height();
  const int side = matSide;
  int x = std::clamp(startX[static_cast<std::size_t>(d)], 0, Lw - 1);
  int y = std::clamp(startY[static_cast<std::size_t>(d)], 0, Lh - 1);
  int best = 0, bestX = -1, bestY = -1;
  for (bool first = true;; first = false) {
    if (TraceOutline(L, x, y, side, A) > 0 && OutlineArea() < 0) {
      // The outline met at the start point counts four times: with a score of 300 it loses only to
      // one above 1200 found further along.
      const int score = BorderScore(OutlineX(), OutlineY(), Lw, Lh) * (first ? 4 : 1);
      if (score > best) best = score, bestX = x, bestY = y;
    }
    if (side == 0 && y - 1 >= 1)
      --y;
    else if (side == 1 && x + 1 < Lw - 1)
      ++x;
    else if (side == 2 && y + 1 < Lh - 1)
      ++y;
    else if (side == 3 && x - 1 >= 1)
      --x;
    else
      break;
  }
  if (bestX >= 0) {
    // The trace results are those of the last position tried, so the best outline has to be traced
    // again before it is used.
    TraceOutline(L, bestX, bestY, side, A);
    if (OutlineCount() < kSmoothingLimit) SmoothOutline(helper.GetRadius());
  }
  // Without an outline of sufficient score, the region is decided pixel by pixel from the
  // threshold.
  if (bestX < 0 || best < helper.GetStepSize() * minimumRegion || OutlineCount() == 0) {
    Trace("found nothing!");
    const bool savedHoles = allowHoles;
    smallRegionMode = true;
    allowHoles = true;
    DirectThreshold(L, A, mask);
    allowHoles = savedHoles;
    smallRegionMode = false;
    return;
  }
  const std::vector<int> xs = OutlineX(), ys = OutlineY();
  const auto [bx0, bx1] = std::minmax_element(xs.begin(), xs.end());
  const auto [by0, by1] = std::minmax_element(ys.begin(), ys.end());
  const int bxmin = *bx0, bxmax = *bx1, bymin = *by0, bymax = *by1;
  // The base value stands for no step and leaves room for -1 in an unsigned field; readers
  // subtract it again.
  work.Fill(CVGPixelOf<CVGItCl, char>(kNoCrossing));
  MarkCrossings(work, xs, ys);
  if (allowHoles) MarkShrinkWrapPockets(L, bxmin, bxmax, bymin, bymax, A);
  for (int v = bymin; v <= bymax; ++v) {
    const int ty = v + originY - 1;
    // WriteRegion skips these rows too, so their raw crossing counts do not reach the mask.
    if (ty < regionYmin || ty > regionYmax) continue;
    auto* row = work.Row(v);
    int sum = 0;
    for (int u = bxmin; u <= bxmax; ++u) {
      sum += (row[u].value & 0x7f) - kNoCrossing;
      // A +1 at column 10 and a -1 at column 20 make columns 10 to 19 object; column 20 is
      // background again.
      row[u].value = sum <= 0 ? 1 : 0;
    }
  }
  WriteRegion(mask, bxmin, bxmax, bymin, bymax);
}
