/*
 * Measures triangle areas and filters 8-bit masks and weight images. Apart from the area
 * computation, a filter copies its input into a Bytes buffer, works there and assigns the output
 * image last, which is why source and output can be one object. The functions keep no state
 * between calls, so the caller decides the order in which they are chained. FootprintToGrid is
 * itself such a chain: it pads a mask, then runs InvertMask, DistanceRampSubsample and InvertMask
 * again. Arguments are checked before an output is written, so a bad call leaves the caller's
 * images as they were.
 */
#include "texture/ZELWeightFilters.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/CVGException.h"
#include "mesh/ZELTriangulation.h"

namespace {

[[noreturn]] void BadCall() { throw CVGException("bad call to weight filter"); }

// A working copy of a byte image.
struct Bytes {
  int w = 0;
  int h = 0;
  std::vector<std::uint8_t> v;

  Bytes() = default;
  Bytes(int width, int height, std::uint8_t fill = 0)
      : w(width), h(height), v(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), fill) {}
  explicit Bytes(const ZELByteImage& image) : Bytes(image.Width(), image.Height()) {
    const auto* p = image.cbegin();
    // Storing as uint8_t makes later comparisons run on 0..255 even where char is signed.
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = p[i].value;
  }
  // Row-major and without a bounds check: callers keep x in 0..w-1 and y in 0..h-1.
  std::uint8_t& at(int x, int y) { return v[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)]; }
  std::uint8_t at(int x, int y) const {
    return v[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)];
  }
  ZELByteImage Image() const {
    ZELByteImage image(w, h);
    auto* p = image.begin();
    for (std::size_t i = 0; i < v.size(); ++i) p[i].value = v[i];
    return image;
  }
};

// Keeps the low eight bits, so 256 becomes 0 and -1 becomes 255.
std::uint8_t Byte(int value) { return static_cast<std::uint8_t>(value); }

// The 3 x 3 neighbourhood of (x, y).
std::array<std::uint8_t, 9> Neighbourhood(const Bytes& b, int x, int y) {
  // Filled row by row, so n[4] is the pixel itself. (x, y) must not lie on the border, or at()
  // would index outside; the callers loop from 1 to size - 2.
  std::array<std::uint8_t, 9> n{};
  std::size_t k = 0;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) n[k++] = b.at(x + dx, y + dy);
  return n;
}

}  // namespace

void ComputeTriangleAreas(const ZELTriangulation& mesh, std::vector<float>& areas) {
  const int count = std::max(0, mesh.GetTriangleCount());
  areas.assign(static_cast<std::size_t>(count), 0.0f);
  for (int t = 0; t < count; ++t) {
    const CVGFixedSizeVector<3> p0 = mesh.GetCornerPoint(t, 0);
    const CVGFixedSizeVector<3> p1 = mesh.GetCornerPoint(t, 1);
    const CVGFixedSizeVector<3> p2 = mesh.GetCornerPoint(t, 2);
    const double ax = p1[0] - p0[0], ay = p1[1] - p0[1], az = p1[2] - p0[2];
    const double bx = p2[0] - p0[0], by = p2[1] - p0[1], bz = p2[2] - p0[2];
    const double cx = ay * bz - az * by, cy = az * bx - ax * bz, cz = ax * by - ay * bx;
    // Edges (3, 0, 0) and (0, 4, 0) give a cross product of length 12 and an area of 6; a
    // degenerate triangle gives 0.
    areas[static_cast<std::size_t>(t)] = static_cast<float>(0.5 * std::sqrt(cx * cx + cy * cy + cz * cz));
  }
}

void DistanceRampSubsample(const ZELByteImage& source, ZELByteImage& out, int rampWidth, int innerDistance,
                           int step, int origin, int plateau) {
  if (step < 1 || origin < 0) BadCall();
  const Bytes in(source);
  // Rounds up, counting the samples origin + j * step that lie below the width: w = 10, step = 4,
  // origin = 1 gives 12 / 4 = 3, the columns 1, 5 and 9.
  const int columns = (in.w + step - origin - 1) / step;
  const int rows = (in.h + step - origin - 1) / step;
  if (columns <= 0 || rows <= 0 || in.w == 0 || in.h == 0) {
    out = ZELByteImage();
    return;
  }
  // Beyond the image's larger side the window holds nothing more.
  const long long reach = static_cast<long long>(innerDistance) + plateau + rampWidth;
  const int radius = static_cast<int>(std::clamp<long long>(reach, 0, std::max(in.w, in.h)));

  // Horizontal pass at the sampled columns, every row.
  Bytes across(columns, in.h);
  // The city-block cost splits into |dx| + |dy|, so a row minimum followed by a column minimum
  // equals the search over the whole square. Every row is kept here because the vertical pass also
  // reads rows that are not sampled.
  for (int y = 0; y < in.h; ++y) {
    for (int j = 0; j < columns; ++j) {
      const int x = origin + j * step;
      int e = in.at(x, y);
      for (int k = 1; k <= radius; ++k) {
        if (x + k < in.w) e = std::min(e, in.at(x + k, y) + k);
        if (x - k >= 0) e = std::min(e, in.at(x - k, y) + k);
      }
      // e starts at the pixel's own value and can only fall, so it still fits a byte.
      across.at(j, y) = Byte(e);
    }
  }
  // Vertical pass at the sampled rows.
  Bytes result(columns, rows);
  for (int j = 0; j < columns; ++j) {
    for (int l = 0; l < rows; ++l) {
      const int y = origin + l * step;
      int e = across.at(j, y);
      for (int k = 1; k <= radius; ++k) {
        if (y + k < in.h) e = std::min(e, across.at(j, y + k) + k);
        if (y - k >= 0) e = std::min(e, across.at(j, y - k) + k);
      }
      result.at(j, l) = Byte(e);
    }
  }
  // The ramp.
  const long long ramp0 = static_cast<long long>(innerDistance) + plateau;
  std::array<std::uint8_t, 256> table{};
  for (int v = 0; v < 256; ++v) {
    int t;
    if (v <= innerDistance) t = 0;
    else if (v <= ramp0) t = 1;
    else if (v <= reach)
      t = std::min(255, static_cast<int>(254.0 / rampWidth * static_cast<double>(v - ramp0) + 1.0));
    else t = 255;
    table[static_cast<std::size_t>(v)] = Byte(t);
  }
  for (std::uint8_t& v : result.v) v = table[v];
  out = result.Image();
}

void ChamferRamp(ZELByteImage& image, int rampWidth) {
  if (rampWidth < 1) BadCall();
  Bytes b(image);
  if (b.w == 0 || b.h == 0) return;
  const int step = static_cast<int>(255.0 / rampWidth + 0.5);
  // The bound may exceed 255, so it is compared as an int and narrowed only once it is known to be
  // below the pixel.
  auto limit = [](std::uint8_t& p, int bound) {
    if (bound < p) p = Byte(bound);
  };
  // Forward: from the top-left.
  for (int x = 1; x < b.w; ++x) limit(b.at(x, 0), b.at(x - 1, 0) + step);
  for (int y = 1; y < b.h; ++y) {
    limit(b.at(0, y), b.at(0, y - 1) + step);
    for (int x = 1; x < b.w; ++x) limit(b.at(x, y), step + std::min(b.at(x, y - 1), b.at(x - 1, y)));
  }
  // Backward: from the bottom-right.
  const int lastX = b.w - 1, lastY = b.h - 1;
  for (int x = lastX - 1; x >= 0; --x) limit(b.at(x, lastY), b.at(x + 1, lastY) + step);
  for (int y = lastY - 1; y >= 0; --y) {
    limit(b.at(lastX, y), b.at(lastX, y + 1) + step);
    for (int x = lastX - 1; x >= 0; --x) limit(b.at(x, y), step + std::min(b.at(x, y + 1), b.at(x + 1, y)));
  }
  image = b.Image();
}

void ThresholdImage(const ZELByteImage& source, ZELByteImage& out, int threshold, int high, int low) {
  Bytes b(source);
  for (std::uint8_t& v : b.v) v = v > threshold ? Byte(high) : Byte(low);
  out = b.Image();
}

void DilateValue(int passes, int value, const ZELByteImage& source, ZELByteImage& out) {
  Bytes current(source);
  const std::uint8_t c = Byte(value);
  for (int pass = 0; pass < passes; ++pass) {
    // Reads come from current and writes go to next, so value spreads one pixel per pass,
    // diagonals included, whatever the scan order.
    Bytes next = current;
    for (int y = 1; y + 1 < current.h; ++y)
      for (int x = 1; x + 1 < current.w; ++x) {
        const auto n = Neighbourhood(current, x, y);
        if (std::find(n.begin(), n.end(), c) != n.end()) next.at(x, y) = c;
      }
    current = std::move(next);
  }
  out = current.Image();
}

void RankFilter3x3(int passes, const ZELByteImage& source, ZELByteImage& out, int index) {
  if (index < 0 || index > 8) BadCall();
  Bytes current(source);
  for (int pass = 0; pass < passes; ++pass) {
    Bytes next = current;
    for (int y = 1; y + 1 < current.h; ++y)
      for (int x = 1; x + 1 < current.w; ++x) {
        auto n = Neighbourhood(current, x, y);
        // Insertion sort, ascending.
        for (std::size_t i = 1; i < n.size(); ++i)
          for (std::size_t j = i; j > 0 && n[j - 1] > n[j]; --j) std::swap(n[j - 1], n[j]);
        // Index 0 takes the minimum and 8 the maximum. Images under 3 pixels wide or high have no
        // interior and pass through unchanged.
        next.at(x, y) = n[static_cast<std::size_t>(index)];
      }
    current = std::move(next);
  }
  out = current.Image();
}

void FillBorder(int width, int value, ZELByteImage& image) {
  if (width <= 0) return;
  Bytes b(image);
  const std::uint8_t c = Byte(value);
  // Capping at the image width keeps both columns below in range; in a narrow image the two sides
  // overlap and write the same value.
  const int side = std::min(width, b.w);
  for (int y = 0; y < b.h; ++y) {
    if (y < width || y >= b.h - width) {
      for (int x = 0; x < b.w; ++x) b.at(x, y) = c;
    } else {
      for (int x = 0; x < side; ++x) {
        b.at(x, y) = c;
        b.at(b.w - 1 - x, y) = c;
      }
    }
  }
  image = b.Image();
}

void InvertMask(const ZELByteImage& source, ZELByteImage& out) {
  Bytes b(source);
  // Any nonzero value counts as set, so inverting twice turns a mask into pure 0 and 255.
  for (std::uint8_t& v : b.v) v = v == 0 ? 255 : 0;
  out = b.Image();
}

void FootprintToGrid(const ZELByteImage& footprint, int& x, int& y, int step, int origin, ZELByteImage& out) {
  if (step < 1 || origin < 0) BadCall();
  const int fw = footprint.Width(), fh = footprint.Height();
  // The first grid column at or after x, less two cells of margin, since the distance test below
  // reaches nearly two steps. With x = 10, fw = 5, step = 4, origin = 1, c0 = 3 - 2 = 1 and c1 = 3
  // + 2 = 5.
  const int c0 = (x + step - origin - 1) / step - 2;
  const int c1 = (x + fw - origin - 1) / step + 2;
  const int r0 = (y + step - origin - 1) / step - 2;
  const int r1 = (y + fh - origin - 1) / step + 2;
  // The box runs from sample c0 to sample c1 inclusive, 4 * 4 + 1 = 17 pixels in that example. The
  // area is tested in long long before anything is allocated.
  const long long boxW = static_cast<long long>(step) * (c1 - c0) + 1;
  const long long boxH = static_cast<long long>(step) * (r1 - r0) + 1;
  if (boxW <= 0 || boxH <= 0 || boxW * boxH > (1LL << 31)) BadCall();

  // The footprint at its view position inside the box.
  const int boxX = origin + step * c0, boxY = origin + step * r0;
  Bytes box(static_cast<int>(boxW), static_cast<int>(boxH));
  const Bytes foot(footprint);
  for (int j = 0; j < fh; ++j)
    for (int i = 0; i < fw; ++i) {
      const int bx = x + i - boxX, by = y + j - boxY;
      if (bx >= 0 && by >= 0 && bx < box.w && by < box.h) box.at(bx, by) = foot.at(i, j);
    }

  if (step == 1 && origin == 0) {
    out = box.Image();
  } else {
    ZELByteImage inverted;
    InvertMask(box.Image(), inverted);
    ZELByteImage distance;
    // Inversion has made footprint pixels the dark ones. A ramp and plateau of 0 leave a plain
    // cut: 0 up to 2 * step - 1, else 255. The origin is 0 because the box already starts on a
    // sample.
    DistanceRampSubsample(inverted, distance, 0, 2 * step - 1, step, 0, 0);
    InvertMask(distance, out);
  }
  // Replaced last, as the placement above still needs the view position; a throw leaves x and y
  // untouched.
  x = c0;
  y = r0;
}
