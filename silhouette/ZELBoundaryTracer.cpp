/*
 * Cleans label masks by counting pixels in a sliding window, and turns the borders between two
 * labels into closed loops. The filter stands alone. For tracing, a public call selects one
 * output, the scan copies the image into a padded work buffer and looks down its columns for label
 * changes, and each change starts a walk around that border. Walks overwrite the pixels they visit
 * with a third value, so later columns do not start the same border there again. Buffer and output
 * pointers are members used during a run, so one tracer handles one image at a time.
 */
#include "silhouette/ZELBoundaryTracer.h"

#include <algorithm>
#include <cmath>
#include <list>

#include "silhouette/ZELSimplifyPolygon.h"

// Column counts and their running sum make the work per pixel independent of the radius. With
// radius 1 and fraction 0.5 an interior pixel becomes 1 when at most floor(4.5) = 4 of its 9
// pixels differ; in a corner the window has 4 pixels and the limit is 2.
void BoxFractionFilter(const CVGMemoryArray2D<char>& input, CVGMemoryArray2D<char>& output,
                       int radius, std::uint8_t value, double fraction) {
  const int w = input.Width(), h = input.Height();
  if (w == 0 || h == 0) return;
  const int r = std::max(radius, 0);
  // The window slides down the image: per column, the differing pixels of
  // the window's rows; each row's flags are kept in a ring of 2r + 1 rows
  // until they leave the window, so that the output may be the input (a row
  // is written only after it entered every window that reads it).
  const std::size_t width = static_cast<std::size_t>(w);
  const int ringRows = 2 * r + 1;
  std::vector<std::uint8_t> ring(width * static_cast<std::size_t>(std::min(ringRows, h)));
  auto ringRow = [&](int y) { return ring.data() + width * static_cast<std::size_t>(y % ringRows); };
  std::vector<int> columns(width, 0);
  std::vector<int> prefix(width + 1, 0);
  auto enter = [&](int y) {
    const auto* row = input.ConstRow(y);
    std::uint8_t* flags = ringRow(y);
    for (std::size_t x = 0; x < width; ++x) {
      flags[x] = row[x].value != value ? 1 : 0;
      columns[x] += flags[x];
    }
  };
  // Only the first r rows enter here, since the main loop adds row y + r itself.
  for (int y = 0; y < std::min(r, h); ++y) enter(y);
  if (output.Width() != w || output.Height() != h) output.Resize(w, h);
  const int full = static_cast<int>(std::floor(fraction * (2 * r + 1) * (2 * r + 1)));
  for (int y = 0; y < h; ++y) {
    // The leaving row must be subtracted before the next one enters: rows y - r - 1 and y + r are
    // 2r + 1 apart and share one ring slot, so entering first would overwrite the flags still
    // needed.
    if (y - r - 1 >= 0) {
      const std::uint8_t* flags = ringRow(y - r - 1);
      for (std::size_t x = 0; x < width; ++x) columns[x] -= flags[x];
    }
    if (y + r < h) enter(y + r);
    for (std::size_t x = 0; x < width; ++x) prefix[x + 1] = prefix[x] + columns[x];
    const int y0 = std::max(y - r, 0), y1 = std::min(y + r, h - 1);
    const bool interiorRow = y - r >= 0 && y + r < h;
    auto* out = output.Row(y);
    for (int x = 0; x < w; ++x) {
      const int x0 = std::max(x - r, 0), x1 = std::min(x + r, w - 1);
      const int count = prefix[static_cast<std::size_t>(x1) + 1] - prefix[static_cast<std::size_t>(x0)];
      const bool interior = interiorRow && x - r >= 0 && x + r < w;
      const int area = (x1 - x0 + 1) * (y1 - y0 + 1);
      const int threshold = interior ? full : static_cast<int>(std::floor(fraction * area));
      out[x].value = threshold >= count ? 1 : 0;
    }
  }
}

namespace {

constexpr int kStep[8][2] = {{1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}};

}  // namespace

// The marker is the smallest value that is neither label: 2 for labels 1 and 0.
ZELBoundaryTracer::ZELBoundaryTracer(std::uint8_t insideLabel, std::uint8_t outsideLabel,
                                     double tol, int minLength)
    : inside(insideLabel), outside(outsideLabel), marker(0), tolerance(tol),
      minimumLength(minLength) {
  while (marker == inside || marker == outside) ++marker;
}

void ZELBoundaryTracer::TraceToPolygonSet(const CVGMemoryArray2D<char>& image,
                                          ZELPolygonSet2D& polygons) {
  polygonOutput = &polygons;
  loopOutput = nullptr;
  ScanImage(image);
  polygonOutput = nullptr;
}

// Loops are appended after whatever the list already holds.
void ZELBoundaryTracer::TraceToLoops(const CVGMemoryArray2D<char>& image,
                                     hvector<hvector<CVGFixedSizeVector<2>>>& loops) {
  loopOutput = &loops;
  polygonOutput = nullptr;
  ScanImage(image);
  loopOutput = nullptr;
}

// Positions beyond the copy read as outside, so a walk along the frame cannot step off the buffer.
std::uint8_t ZELBoundaryTracer::At(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return outside;
  return work[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
              static_cast<std::size_t>(x)];
}

void ZELBoundaryTracer::ScanImage(const CVGMemoryArray2D<char>& image) {
  const int w = image.Width(), h = image.Height();
  width = w + 2 * kPadding;
  height = h + 2 * kPadding;
  // Filling with the inside label first leaves a one-pixel inside ring between the image and the
  // frame written below. Image pixel (0, 0) sits at (2, 2).
  work.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), inside);
  for (int y = 0; y < h; ++y) {
    const auto* row = image.ConstRow(y);
    for (int x = 0; x < w; ++x) {
      work[static_cast<std::size_t>(y + kPadding) * width + x + kPadding] = row[x].value;
    }
  }
  // A frame of neither label: no loop starts on it, and walks may run along it.
  for (int x = 0; x < width; ++x) {
    work[x] = marker;
    work[static_cast<std::size_t>(height - 1) * width + x] = marker;
  }
  for (int y = 0; y < height; ++y) {
    work[static_cast<std::size_t>(y) * width] = marker;
    work[static_cast<std::size_t>(y) * width + width - 1] = marker;
  }
  for (int x = 0; x < width; ++x) {
    for (int y = 1; y < height; ++y) {
      const std::uint8_t above = At(x, y - 1), here = At(x, y);
      if (above == outside && here == inside) {
        // Direction 2 points up at the outside pixel just found, so the search starts from a known
        // outside neighbour. The other case starts on the pixel above and points down with 6.
        TraceLoop(x, y, 2);
      } else if (above == inside && here == outside) {
        TraceLoop(x, y - 1, 6);
      }
    }
  }
  work.clear();
  work.shrink_to_fit();
}

void ZELBoundaryTracer::TraceLoop(int startX, int startY, int direction) {
  std::vector<CVGFixedSizeVector<2>> loop;
  int x = startX, y = startY, d = direction;
  for (;;) {
    work[static_cast<std::size_t>(y) * width + x] = marker;
    loop.emplace_back(x - kPadding, y - kPadding);
    int k = 0;
    for (; k < 8; ++k) {
      const int dir = (d + k) % 8;
      if (At(x + kStep[dir][0], y + kStep[dir][1]) != outside) break;
    }
    if (k == 8) break;  // an isolated start pixel
    const int dir = (d + k) % 8;
    x += kStep[dir][0];
    y += kStep[dir][1];
    // The way back is dir + 4, and searching from dir + 5 tests it last. After a step right (0)
    // the search begins at 5 and reaches 4 only at the end, so a walk turns round only at the tip
    // of a thin line.
    d = (dir + 5) % 8;
    if (x == startX && y == startY) break;
  }
  // Length counts visits, so a pixel passed twice counts twice. Dropped loops stay marked.
  if (static_cast<int>(loop.size()) < minimumLength) return;
  if (loopOutput) {
    loopOutput->push_back(hvector<CVGFixedSizeVector<2>>(loop.data(), loop.data() + loop.size()));
    return;
  }
  // Holds indices into loop, not points; the first one opens the contour, so the list must not be
  // empty.
  std::list<int> kept;
  SimplifyClosedPolygon(loop.data(), loop.data() + loop.size(), kept, tolerance);
  auto it = kept.begin();
  polygonOutput->BeginContour(loop[static_cast<std::size_t>(*it)]);
  for (++it; it != kept.end(); ++it) polygonOutput->AddPoint(loop[static_cast<std::size_t>(*it)]);
  polygonOutput->CloseContour();
}
