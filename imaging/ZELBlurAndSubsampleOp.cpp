/*
 * Blurs an image with a one-dimensional kernel, first along the rows and then along the columns,
 * and keeps only every step-th pixel. The row pass already drops the unwanted columns but handles
 * all source rows, because the column pass needs the neighbours of each row it keeps; between the
 * passes the sums are stored as bytes in a scratch image. The plain path reads inward at the image
 * borders, while the masked path stops at the image edge or at an empty mask cell and
 * renormalises. The operator checks its parameters when applied, not when constructed.
 */
#include "imaging/ZELBlurAndSubsampleOp.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/CVGException.h"
#include "core/CVGThreadPool.h"
#include "imaging/CVGChannelConvert.h"
#include "imaging/CVGImageDispatch.h"

namespace {

constexpr const char* kName = "ZELBlurAndSubsampleOp";

// A sum that is an integer up to rounding stores that integer.
constexpr double kStoreTolerance = 1e-6;

// Keeps a sum such as 99.9999999, which should be 100, from landing on the wrong side of the
// integer.
std::uint8_t StoreByte(double v) {
  return CVGConvertChannel<std::uint8_t>(v + kStoreTolerance);
}

// The passes index these bytes as rows of width times channels with no gap between them.
template <class P>
const std::uint8_t* Bytes(const CVGMemoryArray2D_Pixel<P>& image) {
  return reinterpret_cast<const std::uint8_t*>(image.cbegin());
}

// Sizes the output for writing; a body shared with other handles stays
// theirs.
template <class P>
std::uint8_t* SizeOutput(CVGMemoryArray2D_Pixel<P>& output, int width, int height) {
  // Matters for the masked path, whose column pass still reads the mask after the output has been
  // sized: a mask on the same body keeps its cells.
  if (output.UseCount() > 1)
    output = CVGMemoryArray2D_Pixel<P>(width, height);
  else
    output.Resize(width, height);
  return reinterpret_cast<std::uint8_t*>(output.begin());
}

// The kernel has 2n + 1 taps with the centre at taps[n]. The pointer is borrowed, so the kernel it
// came from must outlive both passes.
struct Params {
  int x0, y0, step, n;
  const double* taps;
};

// Five taps give n = 2. A start equal to the width or height is allowed and gives an empty output.
Params CheckCommon(int x0, int y0, int step, const hvector<double>& kernel, int width,
                   int height) {
  CVG_ASSERT(kernel.size() % 2 == 1, "kernel must have an odd number of taps");
  CVG_ASSERT(step >= 1, "step must be at least 1");
  CVG_ASSERT(x0 >= 0 && x0 <= width, "start column must lie in 0..source width");
  CVG_ASSERT(y0 >= 0 && y0 <= height, "start row must lie in 0..source height");
  return {x0, y0, step, static_cast<int>(kernel.size() / 2), kernel.data()};
}

// The output lines of a line of size source pixels sampled from start every
// step: [0, first) lie closer than n to the low end, [last, count) closer
// than n to the high end, the rest take the full kernel.
struct Borders {
  int first;
  int last;
};

// With 8 outputs from column 0 at step 2, n = 3 and 16 source pixels, columns 0 and 2 are too near
// the low end and column 14 too near the high end, so first is 2 and last is 7. Positions are
// computed in long long so that they cannot overflow, and last never drops below first.
Borders FindBorders(int count, int start, int step, int n, int size) {
  Borders b{0, count};
  while (b.first < count && start + static_cast<long long>(b.first) * step < n) ++b.first;
  while (b.last > b.first &&
         start + static_cast<long long>(b.last - 1) * step > static_cast<long long>(size) - n - 1)
    --b.last;
  return b;
}

// Plain horizontal pass: every source row, the sampled columns, into
// scratch (outW x H).
template <int C>
void PlainRows(const std::uint8_t* src, int W, int H, const Params& q, int outW,
               std::uint8_t* scratch) {
  const Borders b = FindBorders(outW, q.x0, q.step, q.n, W);
  const double* t = q.taps;
  const int n = q.n;
  for (int y = 0; y < H; ++y) {
    const std::uint8_t* row = src + static_cast<std::size_t>(y) * W * C;
    std::uint8_t* out = scratch + static_cast<std::size_t>(y) * outW * C;
    for (int k = 0; k < outW; ++k) {
      const std::uint8_t* p = row + static_cast<std::size_t>(q.x0 + k * q.step) * C;
      double s[C];
      // Near a border only the inward side is read, with its taps doubled in place of the missing
      // side, which keeps the total weight for a symmetric kernel. With taps 0.25, 0.5, 0.25 and
      // pixels 100, 60 at the left edge: 50 + 2 * 0.25 * 60 = 80. The inward pixels exist because
      // ApplyRGB demands at least 2n + 1 pixels each way.
      if (k < b.first) {
        for (int ch = 0; ch < C; ++ch) s[ch] = t[n] * p[ch];
        for (int h = 1; h <= n; ++h)
          for (int ch = 0; ch < C; ++ch) s[ch] += 2 * t[n + h] * p[h * C + ch];
      } else if (k >= b.last) {
        for (int ch = 0; ch < C; ++ch) s[ch] = t[n] * p[ch];
        for (int h = 1; h <= n; ++h)
          for (int ch = 0; ch < C; ++ch) s[ch] += 2 * t[n + h] * p[-h * C + ch];
      } else {
        for (int ch = 0; ch < C; ++ch) s[ch] = 0.0;
        for (int h = -n; h <= n; ++h)
          for (int ch = 0; ch < C; ++ch) s[ch] += t[n + h] * p[h * C + ch];
      }
      for (int ch = 0; ch < C; ++ch) out[k * C + ch] = StoreByte(s[ch]);
    }
  }
}

// Plain vertical pass: the sampled rows of scratch into the output.
template <int C>
void PlainColumns(const std::uint8_t* scratch, int H, const Params& q, int outW, int outH,
                  std::uint8_t* out) {
  const Borders b = FindBorders(outH, q.y0, q.step, q.n, H);
  const double* t = q.taps;
  const int n = q.n;
  const std::size_t stride = static_cast<std::size_t>(outW) * C;
  // Sums a whole output line at once, so memory is read row by row instead of down each column.
  // The buffer is reused and has to be set anew for each line.
  std::vector<double> acc(stride);
  auto row = [&](int r) { return scratch + static_cast<std::size_t>(r) * stride; };
  auto add = [&](double w, const std::uint8_t* line) {
    for (std::size_t e = 0; e < stride; ++e) acc[e] += w * line[e];
  };
  for (int j = 0; j < outH; ++j) {
    const int r = q.y0 + j * q.step;
    if (j < b.first || j >= b.last) {
      // Direction into the image: downwards near the top, upwards near the bottom.
      const int dir = j < b.first ? 1 : -1;
      const std::uint8_t* centre = row(r);
      for (std::size_t e = 0; e < stride; ++e) acc[e] = t[n] * centre[e];
      for (int h = 1; h <= n; ++h) add(2 * t[n + h], row(r + dir * h));
    } else {
      for (double& a : acc) a = 0.0;
      for (int h = -n; h <= n; ++h) add(t[n + h], row(r + h));
    }
    std::uint8_t* line = out + static_cast<std::size_t>(j) * stride;
    for (std::size_t e = 0; e < stride; ++e) line[e] = StoreByte(acc[e]);
  }
}

// One masked sample: the taps of both sides gathered outward until inside(h)
// or reachable(h) fails, renormalised when either side was cut short.
template <int C, class Reach>
void MaskedSample(const std::uint8_t* p, std::ptrdiff_t pitch, const Params& q,
                  const std::vector<double>& S, Reach reach, std::uint8_t* out) {
  const double* t = q.taps;
  const int n = q.n;
  const double half = t[n] / 2;
  double low[C], high[C];
  for (int ch = 0; ch < C; ++ch) low[ch] = high[ch] = half * p[ch];
  // The distance at which the side was cut; n + 1 means it ran to its full length.
  int dl = n + 1;
  for (int h = 1; h <= n; ++h) {
    if (!reach(-h)) {
      dl = h;
      break;
    }
    for (int ch = 0; ch < C; ++ch) low[ch] += t[n + h] * p[-h * pitch + ch];
  }
  int dr = n + 1;
  for (int h = 1; h <= n; ++h) {
    if (!reach(h)) {
      dr = h;
      break;
    }
    for (int ch = 0; ch < C; ++ch) high[ch] += t[n + h] * p[h * pitch + ch];
  }
  const bool cut = dl != n + 1 || dr != n + 1;
  // S[i] is the weight of a side that got i pixels out. With taps 0.25, 0.5, 0.25, the left side
  // cut at once, centre 100 and right 60: the sum is 25 + 25 + 15 = 65, the weight 0.25 + 0.5 =
  // 0.75, the result 86.67. Uncut samples are not divided, so the kernel's own sum shows in them.
  const double used = S[static_cast<std::size_t>(dl - 1)] + S[static_cast<std::size_t>(dr - 1)];
  for (int ch = 0; ch < C; ++ch) {
    double v = low[ch] + high[ch];
    if (cut) v /= used;
    out[ch] = StoreByte(v);
  }
}

// The mask lies on the output grid: one cell stands for step source pixels each way, and any value
// but 0 lets the blur through.
template <int C, class P>
void ApplyMasked(const Params& common, CVGMemoryArray2D_Pixel<P>& source,
                 ZELBlurAndSubsampleOp::GreyImage& mask, CVGMemoryArray2D_Pixel<P>& output) {
  const int W = source.Width();
  const int H = source.Height();
  const Params& q = common;
  // Starting below step keeps the cell index inside the mask: a pixel still in the image is then
  // at most k cells before output k, and at most outW - 1 - k cells after it.
  CVG_ASSERT(q.x0 < q.step, "start column must be below step");
  CVG_ASSERT(q.y0 < q.step, "start row must be below step");
  // Rounds up, so each sample that falls in the image is kept: width 10, start 1, step 4 gives (10
  // - 1 + 3) / 4 = 3 columns, at 1, 5 and 9.
  const int outW = static_cast<int>((static_cast<long long>(W) - q.x0 + q.step - 1) / q.step);
  const int outH = static_cast<int>((static_cast<long long>(H) - q.y0 + q.step - 1) / q.step);
  const int maskW = mask.Width();
  const int maskH = mask.Height();
  CVG_ASSERT(maskW >= outW, "mask must be at least as wide as the output");
  CVG_ASSERT(maskH >= outH, "mask must be at least as high as the output");
  // The row pass looks up mask row y / step for all source rows, which can be one row more than
  // the output has: height 9, start 1, step 4 gives 2 output rows but needs 3 mask rows.
  CVG_ASSERT(H == 0 || maskH >= (H - 1) / q.step + 1,
             "mask must have a row for every step source rows");

  const int n = q.n;
  std::vector<double> S(static_cast<std::size_t>(n) + 1);
  // Running weight of one side, starting with its half of the centre tap; MaskedSample divides by
  // two of these.
  S[0] = q.taps[n] / 2;
  for (int i = 1; i <= n; ++i) S[static_cast<std::size_t>(i)] = S[static_cast<std::size_t>(i - 1)] + q.taps[n + i];

  // The grid cells h pixels away: h / step.
  std::vector<int> cells(static_cast<std::size_t>(n) + 1);
  // For step 2 and n = 3 this is 0, 0, 1, 1. Distances are divided without sign and then added or
  // subtracted, so both sides change cell at the same distance.
  for (int h = 0; h <= n; ++h) cells[static_cast<std::size_t>(h)] = h / q.step;

  const std::uint8_t* src = Bytes(source);
  const std::uint8_t* m = Bytes(mask);
  const std::size_t stride = static_cast<std::size_t>(outW) * C;
  std::vector<std::uint8_t> scratch(stride * static_cast<std::size_t>(H));

  // Every row of either pass writes only its own output row: the rows are
  // shared out among the threads, and the result does not depend on how.
  const std::size_t tapCount = static_cast<std::size_t>(2 * n + 1);
  CVGParallelRows(H, static_cast<std::size_t>(H) * stride * tapCount, [&](int yBegin, int yEnd) {
    for (int y = yBegin; y < yEnd; ++y) {
      const std::uint8_t* row = src + static_cast<std::size_t>(y) * W * C;
      const std::uint8_t* mrow = m + static_cast<std::size_t>(y / q.step) * maskW;
      std::uint8_t* out = scratch.data() + static_cast<std::size_t>(y) * stride;
      for (int k = 0; k < outW; ++k) {
        const int c = q.x0 + k * q.step;
        auto reach = [&](int h) {
          const int x = c + h;
          if (x < 0 || x >= W) return false;
          const int cell = h < 0 ? k - cells[static_cast<std::size_t>(-h)]
                                 : k + cells[static_cast<std::size_t>(h)];
          return mrow[cell] != 0;
        };
        MaskedSample<C>(row + static_cast<std::size_t>(c) * C, C, q, S, reach, out + k * C);
      }
    }
  });

  // The row pass must be complete by now, since each output row reads scratch rows from up to n
  // above to n below its centre.
  std::uint8_t* dst = SizeOutput(output, outW, outH);
  CVGParallelRows(outH, static_cast<std::size_t>(outH) * stride * tapCount, [&](int jBegin, int jEnd) {
    for (int j = jBegin; j < jEnd; ++j) {
      const int r = q.y0 + j * q.step;
      const std::uint8_t* centre = scratch.data() + static_cast<std::size_t>(r) * stride;
      std::uint8_t* out = dst + static_cast<std::size_t>(j) * stride;
      for (int k = 0; k < outW; ++k) {
        // As in the row pass, but walking the mask's rows in a fixed column; scratch already has
        // the output's columns, so k indexes both.
        auto reach = [&](int h) {
          const int y = r + h;
          if (y < 0 || y >= H) return false;
          const int cell = h < 0 ? j - cells[static_cast<std::size_t>(-h)]
                                 : j + cells[static_cast<std::size_t>(h)];
          return m[static_cast<std::size_t>(cell) * maskW + k] != 0;
        };
        MaskedSample<C>(centre + k * C, static_cast<std::ptrdiff_t>(stride), q, S, reach,
                        out + k * C);
      }
    }
  });
}

}  // namespace

// Takes any values; the checks against kernel and image size run on each application.
ZELBlurAndSubsampleOp::ZELBlurAndSubsampleOp(int x0, int y0, int step, hvector<double> kernel)
    : x0(x0), y0(y0), step(step), kernel(kernel) {}

void ZELBlurAndSubsampleOp::ApplyRGB(RGBImage source, RGBImage& output) const {
  using P = RGBImage::Pixel;
  CVGRequirePixelType<P>(source, kName, true);
  CVGRequirePixelType<P>(output, kName, true);
  // Held for the whole call because the parameters point into it.
  const hvector<double> taps = kernel;
  const int W = source.Width();
  const int H = source.Height();
  const Params q = CheckCommon(x0, y0, step, taps, W, H);
  // Guarantees n pixels on the inward side of each border sample, which the plain passes read
  // without further checks.
  CVG_ASSERT(W >= 2LL * q.n + 1, "source must be at least 2n + 1 pixels wide");
  CVG_ASSERT(H >= 2LL * q.n + 1, "source must be at least 2n + 1 pixels high");
  // Rounded down to a multiple of 4: width 103, start 1, step 2 gives 51 samples, of which 48 are
  // kept. Fewer than 4 samples give an empty output.
  const int outW = 4 * ((W - x0) / step / 4);
  const int outH = 4 * ((H - y0) / step / 4);

  std::vector<std::uint8_t> scratch(static_cast<std::size_t>(outW) * H * 3);
  PlainRows<3>(Bytes(source), W, H, q, outW, scratch.data());
  std::uint8_t* out = SizeOutput(output, outW, outH);
  PlainColumns<3>(scratch.data(), H, q, outW, outH, out);
}

// Sets no minimum image size, as the masked samples stop at the image edge. The output takes all
// samples, not a multiple of 4 as in ApplyRGB.
void ZELBlurAndSubsampleOp::ApplyGreyMasked(GreyImage source, GreyImage mask,
                                            GreyImage& output) const {
  using P = GreyImage::Pixel;
  CVGRequirePixelType<P>(source, kName, true);
  CVGRequirePixelType<P>(mask, kName, true);
  CVGRequirePixelType<P>(output, kName, true);
  const hvector<double> taps = kernel;
  const Params q = CheckCommon(x0, y0, step, taps, source.Width(), source.Height());
  ApplyMasked<1>(q, source, mask, output);
}

void ZELBlurAndSubsampleOp::ApplyRGBMasked(RGBImage source, GreyImage mask,
                                           RGBImage& output) const {
  CVGRequirePixelType<RGBImage::Pixel>(source, kName, true);
  CVGRequirePixelType<GreyImage::Pixel>(mask, kName, true);
  CVGRequirePixelType<RGBImage::Pixel>(output, kName, true);
  const hvector<double> taps = kernel;
  const Params q = CheckCommon(x0, y0, step, taps, source.Width(), source.Height());
  // The three channels share one mask cell, so they are cut at the same distance and divided by
  // the same weight.
  ApplyMasked<3>(q, source, mask, output);
}
