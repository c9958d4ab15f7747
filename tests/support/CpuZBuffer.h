#pragma once
// A CPU z-buffer of triangles given in window pixels: each pixel centre
// (c + 0.5, r + 0.5) inside a triangle (edges included) takes the triangle
// nearest there, depth interpolated as 1 / w linearly in the window (w: the
// perspective divisor, the depth of a camera view). A reference for the
// render models' visibility counts.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

struct CpuWindowTriangle {
  double x[3], y[3];
  double w[3];  // > 0
};

class CpuZBuffer {
public:
  CpuZBuffer(int width, int height)
      : width(width), height(height), id(static_cast<std::size_t>(width) * height, -1),
        nearest(id.size(), 0.0) {}

  void Draw(const CpuWindowTriangle& t, int key) {
    const double area = (t.x[1] - t.x[0]) * (t.y[2] - t.y[0]) - (t.y[1] - t.y[0]) * (t.x[2] - t.x[0]);
    if (area == 0.0 || !std::isfinite(area)) return;
    const int c0 = std::max(0, static_cast<int>(std::floor(std::min({t.x[0], t.x[1], t.x[2]}))));
    const int c1 = std::min(width - 1, static_cast<int>(std::ceil(std::max({t.x[0], t.x[1], t.x[2]}))));
    const int r0 = std::max(0, static_cast<int>(std::floor(std::min({t.y[0], t.y[1], t.y[2]}))));
    const int r1 = std::min(height - 1, static_cast<int>(std::ceil(std::max({t.y[0], t.y[1], t.y[2]}))));
    for (int r = r0; r <= r1; ++r) {
      const double py = r + 0.5;
      for (int c = c0; c <= c1; ++c) {
        const double px = c + 0.5;
        // Barycentric weights, all of one sign inside.
        const double b0 = ((t.x[1] - px) * (t.y[2] - py) - (t.y[1] - py) * (t.x[2] - px)) / area;
        const double b1 = ((t.x[2] - px) * (t.y[0] - py) - (t.y[2] - py) * (t.x[0] - px)) / area;
        const double b2 = 1.0 - b0 - b1;
        if (b0 < 0 || b1 < 0 || b2 < 0) continue;
        const double inverseDepth = b0 / t.w[0] + b1 / t.w[1] + b2 / t.w[2];
        const std::size_t i = static_cast<std::size_t>(r) * width + c;
        if (inverseDepth > nearest[i]) {
          nearest[i] = inverseDepth;
          id[i] = key;
        }
      }
    }
  }

  // The key seen at pixel (c, r), -1 for none.
  int At(int c, int r) const { return id[static_cast<std::size_t>(r) * width + c]; }
  // Visible pixels per key 0 .. count - 1.
  std::vector<int> Counts(int count) const {
    std::vector<int> counts(static_cast<std::size_t>(count), 0);
    for (int k : id)
      if (k >= 0 && k < count) ++counts[static_cast<std::size_t>(k)];
    return counts;
  }

private:
  int width, height;
  std::vector<int> id;
  std::vector<double> nearest;
};
