#pragma once
// Reading printed-figure renders back: grey levels and the dark connected
// regions of a QImage, in device coordinates (pixel (i, j) covers [i, i + 1)
// by [j, j + 1), so its centre is (i + 0.5, j + 0.5)).

#include <QImage>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

struct DarkRegion {
  double x = 0, y = 0;  // centroid, device coordinates
  long long area = 0;   // pixels
  int left = 0, top = 0, right = 0, bottom = 0;  // pixel bounds, inclusive
};

inline int GreyAt(const QImage& image, int x, int y) {
  const QRgb p = image.pixel(x, y);
  return (qRed(p) + qGreen(p) + qBlue(p)) / 3;
}

// The 4-connected regions of pixels darker than threshold, in the row order
// of their first pixels.
inline std::vector<DarkRegion> DarkRegions(const QImage& source, int threshold) {
  const QImage image = source.convertToFormat(QImage::Format_Grayscale8);
  const int w = image.width(), h = image.height();
  std::vector<std::uint8_t> dark(static_cast<std::size_t>(w) * h, 0);
  for (int y = 0; y < h; ++y) {
    const uchar* row = image.constScanLine(y);
    for (int x = 0; x < w; ++x) dark[static_cast<std::size_t>(y) * w + x] = row[x] < threshold;
  }
  std::vector<DarkRegion> regions;
  std::vector<std::pair<int, int>> stack;
  for (int y0 = 0; y0 < h; ++y0)
    for (int x0 = 0; x0 < w; ++x0) {
      if (!dark[static_cast<std::size_t>(y0) * w + x0]) continue;
      DarkRegion region{0, 0, 0, x0, y0, x0, y0};
      double sx = 0, sy = 0;
      dark[static_cast<std::size_t>(y0) * w + x0] = 0;
      stack.assign(1, {x0, y0});
      while (!stack.empty()) {
        const auto [x, y] = stack.back();
        stack.pop_back();
        ++region.area;
        sx += x + 0.5;
        sy += y + 0.5;
        region.left = std::min(region.left, x);
        region.right = std::max(region.right, x);
        region.top = std::min(region.top, y);
        region.bottom = std::max(region.bottom, y);
        const std::pair<int, int> next[4] = {{x + 1, y}, {x - 1, y}, {x, y + 1}, {x, y - 1}};
        for (const auto& [u, v] : next) {
          if (u < 0 || v < 0 || u >= w || v >= h) continue;
          std::uint8_t& d = dark[static_cast<std::size_t>(v) * w + u];
          if (!d) continue;
          d = 0;
          stack.push_back({u, v});
        }
      }
      region.x = sx / static_cast<double>(region.area);
      region.y = sy / static_cast<double>(region.area);
      regions.push_back(region);
    }
  return regions;
}
