// Gap filling by a pull-push pyramid.

#include "masking/ZELGapFilling.h"

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "core/CVGException.h"

namespace {

using Pixel = CVGPixelOf<CVGRGBCl, char>;

// The neighbour index of i on one side, reflected at the borders; -1 when the
// reflected neighbour does not exist (a line of one pixel).
int Neighbour(int i, int step, int size) {
  // At index 0 both sides give 1, so a gap on the border takes that one neighbour's colour
  // unchanged.
  int j = i + step;
  if (j < 0 || j >= size) j = i - step;
  return (j >= 0 && j < size) ? j : -1;
}

// The sum is formed as int, so bytes cannot overflow, and halves round up: 10 and 13 give 12.
std::uint8_t Mean2(std::uint8_t a, std::uint8_t b) { return static_cast<std::uint8_t>((a + b + 1) / 2); }
std::uint8_t Mean4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return static_cast<std::uint8_t>((a + b + c + d + 2) / 4);
}

// Gives every gap of a level that the pyramid cannot shrink the colour of its
// nearest valid pixel (4-neighbour distance, the first in scan order on ties).
void FillFromNearest(ZELGapImage& image, ZELGapMask& mask) {
  const int w = image.Width();
  const int h = image.Height();
  // Sources are listed before anything is written, so pixels filled below do not become sources
  // themselves. An entry is y * w + x, split again with / and %.
  std::vector<int> valid;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (mask.ConstRow(y)[x].value != 0) valid.push_back(y * w + x);
  if (valid.empty()) throw CVGException("fillSmallGaps: No true values in mask");
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (mask.ConstRow(y)[x].value != 0) continue;
      int best = valid.front();
      int bestDistance = std::numeric_limits<int>::max();
      for (int v : valid) {
        const int d = std::abs(v % w - x) + std::abs(v / w - y);
        if (d < bestDistance) {
          bestDistance = d;
          best = v;
        }
      }
      image.Row(y)[x] = image.ConstRow(best / w)[best % w];
      mask.Row(y)[x].value = 1;
    }
  }
}

}  // namespace

bool fillSmallGaps(ZELGapImage& image, ZELGapMask& mask) {
  const int w = image.Width();
  const int h = image.Height();
  if (mask.Width() != w || mask.Height() != h)
    throw CVGException("fillSmallGaps: Image and mask are different sizes");
  // A larger, non-empty image without valid pixels returns false instead; fillBigGaps relies on
  // its recursion shrinking down to this check. The check precedes the empty-image return, so 0 x
  // 0 throws while 0 x 10 gives true.
  if (w <= 3 && h <= 3) {
    bool any = false;
    for (int y = 0; y < h && !any; ++y)
      for (int x = 0; x < w && !any; ++x) any = mask.ConstRow(y)[x].value != 0;
    if (!any) throw CVGException("fillSmallGaps: No true values in mask");
  }
  if (h == 0 || w == 0) return true;

  // Writes only when a gap is found, so that a full mask stays shared.
  bool complete = true;
  bool writable = false;
  for (int y = 0; y < h; ++y) {
    const int ya = Neighbour(y, -1, h);
    const int yb = Neighbour(y, +1, h);
    for (int x = 0; x < w; ++x) {
      if (mask.ConstRow(y)[x].value != 0) continue;
      const int xl = Neighbour(x, -1, w);
      const int xr = Neighbour(x, +1, w);
      const ZELGapMask& m = mask;
      auto valid = [&](int px, int py) { return px >= 0 && py >= 0 && m.ConstRow(py)[px].value != 0; };
      const bool horizontal = valid(xl, y) && valid(xr, y);
      const bool vertical = valid(x, ya) && valid(x, yb);
      if (!horizontal && !vertical) {
        // The pass does not come back to a skipped pixel, so a single one decides the result.
        complete = false;
        continue;
      }
      if (!writable) {
        image.Detach();
        mask.Detach();
        writable = true;
      }
      const Pixel* row = image.ConstRow(y);
      Pixel out;
      if (horizontal && vertical) {
        const Pixel l = row[xl], r = row[xr], a = image.ConstRow(ya)[x], b = image.ConstRow(yb)[x];
        out = Pixel(Mean4(l.r, r.r, a.r, b.r), Mean4(l.g, r.g, a.g, b.g), Mean4(l.b, r.b, a.b, b.b));
      } else if (horizontal) {
        const Pixel l = row[xl], r = row[xr];
        out = Pixel(Mean2(l.r, r.r), Mean2(l.g, r.g), Mean2(l.b, r.b));
      } else {
        const Pixel a = image.ConstRow(ya)[x], b = image.ConstRow(yb)[x];
        out = Pixel(Mean2(a.r, b.r), Mean2(a.g, b.g), Mean2(a.b, b.b));
      }
      image.Row(y)[x] = out;
      mask.Row(y)[x].value = 1;
    }
  }
  return complete;
}

// Each call works on one level and recurses on a level about half as large: a side of 100 becomes
// 51, 27, 15, 9, 6, 4 and at last 3. The recursion ends early at the first level that the small
// pass fills completely.
void fillBigGaps(ZELGapImage& image, ZELGapMask& mask) {
  const int W = image.Width();
  const int H = image.Height();
  if (mask.Width() != W || mask.Height() != H)
    throw CVGException("fillBigGaps: Image and mask are different sizes");
  if (fillSmallGaps(image, mask)) return;

  // Pull: each coarse pixel averages the valid ones of its clamped 2 x 2
  // block; a pixel that the clamping names twice counts twice.
  const int w = (W + 3) / 2;
  const int h = (H + 3) / 2;
  // This holds for images of at most 3 x 3. A 1 x 10 line goes on as 2 x 6, since one side still
  // shrinks.
  if (w >= W && h >= H) {
    // The level would not shrink: the pyramid stops here.
    FillFromNearest(image, mask);
    return;
  }
  // Finds the two fine rows or columns under coarse index k. For size 6 the four coarse indices
  // cover 0, then 1 and 2, then 3 and 4, then 5; the extra entry at each end gives border pixels a
  // coarse neighbour on both sides in the push.
  auto pair = [](int k, int size, int& first, int& second) {
    if (k == 0) {
      first = second = 0;
    } else if (2 * k < size) {
      first = 2 * k - 1;
      second = 2 * k;
    } else {
      first = second = size - 1;
    }
  };
  ZELGapImage coarse(w, h);
  ZELGapMask coarseMask(w, h);
  for (int j = 0; j < h; ++j) {
    int r0, r1;
    pair(j, H, r0, r1);
    for (int k = 0; k < w; ++k) {
      int c0, c1;
      pair(k, W, c0, c1);
      int n = 0, sr = 0, sg = 0, sb = 0;
      const int rows[2] = {r0, r1};
      const int cols[2] = {c0, c1};
      for (int ry : rows)
        for (int cx : cols) {
          // Gaps stay out of both the sum and the count, so whatever colour they hold cannot tint
          // the mean.
          if (mask.ConstRow(ry)[cx].value == 0) continue;
          const Pixel p = image.ConstRow(ry)[cx];
          ++n;
          sr += p.r;
          sg += p.g;
          sb += p.b;
        }
      if (n > 0) {
        coarse.Row(j)[k] = Pixel(static_cast<std::uint8_t>(sr / n), static_cast<std::uint8_t>(sg / n),
                                 static_cast<std::uint8_t>(sb / n));
        coarseMask.Row(j)[k].value = 1;
      }
    }
  }
  // Afterwards every coarse pixel has a colour, so the push needs no look at the coarse mask. For
  // a mask without valid pixels the exception arises in here, before this level has been written.
  fillBigGaps(coarse, coarseMask);

  // Push: every gap left takes 9:3:3:1 of its four nearest coarse pixels.
  image.Detach();
  // The small pass detaches only when it fills something, so both handles may still be shared at
  // this point.
  mask.Detach();
  for (int y = 0; y < H; ++y) {
    // The nearer coarse row and the other one. Row 5 lies in the pair 5 and 6 of coarse row 3,
    // half a pixel from its centre, and 1.5 from that of coarse row 2, which gives weights 3 to 1;
    // rows and columns together make 9:3:3:1.
    const int ny = (y % 2 == 0) ? y / 2 : y / 2 + 1;
    const int oy = (y % 2 == 0) ? y / 2 + 1 : y / 2;
    for (int x = 0; x < W; ++x) {
      if (mask.ConstRow(y)[x].value != 0) continue;
      const int nx = (x % 2 == 0) ? x / 2 : x / 2 + 1;
      const int ox = (x % 2 == 0) ? x / 2 + 1 : x / 2;
      const Pixel N = coarse.ConstRow(ny)[nx], C = coarse.ConstRow(ny)[ox], R = coarse.ConstRow(oy)[nx],
                  D = coarse.ConstRow(oy)[ox];
      // The weights add up to 16, so equal colours pass unchanged; 100, 60, 60 and 20 give 1280 /
      // 16 = 80.
      auto mix = [](int n, int c, int r, int d) { return static_cast<std::uint8_t>((9 * n + 3 * c + 3 * r + d) / 16); };
      image.Row(y)[x] = Pixel(mix(N.r, C.r, R.r, D.r), mix(N.g, C.g, R.g, D.g), mix(N.b, C.b, R.b, D.b));
      mask.Row(y)[x].value = 1;
    }
  }
}
