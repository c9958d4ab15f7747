#include "texture/ZELImageFill.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/CVGException.h"
#include "core/CVGThreadPool.h"

using RGBPixel = CVGPixelOf<CVGRGBCl, char>;

void ZELExtrapolateImage(CVGMemoryArray2D<RGBPixel>& image, CVGMemoryArray2D<char>& mask, int passes,
                         RGBPixel fill) {
  const int w = image.Width(), h = image.Height();
  if (mask.Width() != w || mask.Height() != h)
    throw CVGException("ZELExtrapolateImage: image and mask are different sizes");
  if (passes <= 0 || w == 0 || h == 0) return;

  // Each pass reads the coverage of the pass before and writes its own; the
  // first reads the mask itself, the last writes the grown mask.
  const std::size_t count = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  CVGMemoryArray2D<char> grown(w, h);
  std::vector<std::uint8_t> spare(passes > 1 ? count : 0);
  const auto* maskBytes = reinterpret_cast<const std::uint8_t*>(mask.cbegin());
  auto* grownBytes = reinterpret_cast<std::uint8_t*>(grown.begin());
  // The buffer pass p writes: the grown mask for the last pass, the two
  // alternating before it.
  auto target = [&](int pass) { return (passes - 1 - pass) % 2 == 0 ? grownBytes : spare.data(); };

  RGBPixel* colours = image.begin();
  const std::uint8_t* before = maskBytes;
  for (int pass = 0; pass < passes; ++pass) {
    std::uint8_t* after = target(pass);
    // A pass changes only uncovered pixels and reads only covered ones: its
    // rows are shared out among the threads.
    CVGParallelRows(h, count, [&](int y0, int y1) {
      for (int y = y0; y < y1; ++y) {
        for (int x = 0; x < w; ++x) {
          const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x);
          after[i] = before[i];
          if (before[i] != 0) continue;
          // Above, left, right, below; a neighbour outside the image is the
          // pixel itself, which is uncovered.
          const std::size_t neighbours[4] = {y > 0 ? i - static_cast<std::size_t>(w) : i, x > 0 ? i - 1 : i,
                                             x + 1 < w ? i + 1 : i, y + 1 < h ? i + static_cast<std::size_t>(w) : i};
          int n = 0, r = 0, g = 0, b = 0;
          for (std::size_t k : neighbours) {
            if (before[k] == 0) continue;
            ++n;
            r += colours[k].r;
            g += colours[k].g;
            b += colours[k].b;
          }
          if (n == 0) {
            colours[i] = fill;
            continue;
          }
          const float scale = 1.0f / static_cast<float>(n);
          auto channel = [scale](int sum) {
            const float v = static_cast<float>(sum) * scale;
            return static_cast<std::uint8_t>(v < 0.0f ? 0.0f : v > 255.0f ? 255.0f : v);
          };
          colours[i] = RGBPixel(channel(r), channel(g), channel(b));
          after[i] = 1;
        }
      }
    });
    before = after;
  }
  mask = grown;
}

void HistogramEqualize(CVGMemoryArray2D<RGBPixel>& image, const CVGMemoryArray2D<char>& mask) {
  const int w = image.Width(), h = image.Height();
  if (w > mask.Width() || h > mask.Height())
    throw CVGException("HistogramEqualize: Image and mask are different sizes");

  std::array<double, 256> counts{};
  for (int y = 0; y < h; ++y) {
    const RGBPixel* row = image.ConstRow(y);
    const auto* maskRow = mask.ConstRow(y);
    for (int x = 0; x < w; ++x) {
      if (maskRow[x].value == 0) continue;
      counts[row[x].r] += 1.0;
      counts[row[x].g] += 1.0;
      counts[row[x].b] += 1.0;
    }
  }
  std::array<double, 256> roots{}, cumulative{};
  for (std::size_t i = 0; i < 256; ++i) roots[i] = std::sqrt(counts[i]);
  for (std::size_t i = 1; i < 256; ++i) cumulative[i] = cumulative[i - 1] + roots[i - 1] + roots[i];
  if (!(cumulative[255] + roots[255] > 0.0)) return;

  std::array<std::uint8_t, 256> levels{};
  const double scale = 255.01 / cumulative[255];
  for (std::size_t i = 0; i < 256; ++i) levels[i] = static_cast<std::uint8_t>(std::floor(cumulative[i] * scale));
  for (RGBPixel& p : image) {
    p.r = levels[p.r];
    p.g = levels[p.g];
    p.b = levels[p.b];
  }
}
