#pragma once
// Synthetic photographs for the outline-curve tests and benchmark: shapes
// (dark on white by default) rendered with 4 x 4 supersampling (pixel (c, r) covers the square
// of side 1 centred on (c, r)), optionally with noise.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/ZELPrivateData.h"

namespace curvefixtures {

using RGBImage = ZELPrivateData::RGBImage;
using RGBPixel = ZELPrivateData::RGBPixel;

// Colours inside and outside the shape, and uniform noise of +-noise levels.
struct Shade {
  std::array<int, 3> inside{0, 0, 0};
  std::array<int, 3> outside{255, 255, 255};
  int noise = 0;
};

inline Shade Grey(int inside, int outside, int noise = 0) {
  return {{inside, inside, inside}, {outside, outside, outside}, noise};
}

// inside(x, y) tells whether a point of the plane lies in the shape.
template <class Inside>
RGBImage Render(int width, int height, Inside inside, Shade shade = {}) {
  RGBImage image(width, height);
  std::uint32_t state = 12345u;
  for (int r = 0; r < height; ++r) {
    RGBPixel* row = image.Row(r);
    for (int c = 0; c < width; ++c) {
      int covered = 0;
      for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx)
          if (inside(c - 0.5 + (sx + 0.5) / 4.0, r - 0.5 + (sy + 0.5) / 4.0)) ++covered;
      int noise = 0;
      if (shade.noise > 0) {
        state = state * 1664525u + 1013904223u;
        noise = static_cast<int>(state >> 16) % (2 * shade.noise + 1) - shade.noise;
      }
      std::uint8_t v[3];
      for (int k = 0; k < 3; ++k) {
        const double value = shade.outside[k] + (shade.inside[k] - shade.outside[k]) * covered / 16.0;
        v[k] = static_cast<std::uint8_t>(std::clamp(std::lround(value) + noise, 0L, 255L));
      }
      row[c] = RGBPixel(v[0], v[1], v[2]);
    }
  }
  return image;
}

inline RGBImage Disc(int width, int height, double cx, double cy, double radius, Shade shade = {}) {
  return Render(width, height,
                [=](double x, double y) {
                  return (x - cx) * (x - cx) + (y - cy) * (y - cy) < radius * radius;
                },
                shade);
}

// A polygon given by its corners (even-odd rule).
inline RGBImage Polygon(int width, int height, std::vector<std::pair<double, double>> corners,
                        Shade shade = {}) {
  return Render(width, height,
                [corners](double x, double y) {
                  bool in = false;
                  for (std::size_t i = 0, j = corners.size() - 1; i < corners.size(); j = i++) {
                    const auto [xi, yi] = corners[i];
                    const auto [xj, yj] = corners[j];
                    if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
                  }
                  return in;
                },
                shade);
}

// A straight step edge through (px, py) along the angle (radians); the inside
// lies to the left of the direction (cos, sin) in image coordinates.
inline RGBImage StepEdge(int width, int height, double px, double py, double angle, Shade shade = {}) {
  const double ux = std::cos(angle);
  const double uy = std::sin(angle);
  return Render(width, height,
                [=](double x, double y) { return ux * (y - py) - uy * (x - px) > 0.0; }, shade);
}

}  // namespace curvefixtures
