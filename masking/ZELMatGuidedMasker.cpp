// Masking from the located mat: background colours learned where no object
// can be, the object grown from the image of the mat's clear centre.

#include "masking/ZELMatGuidedMasker.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <deque>
#include <exception>
#include <limits>
#include <vector>

#include "core/Trace.h"

namespace {

using GuidedColour = std::array<double, 3>;

// The mat: dots from the clear centre's edge out to the outer circle.
constexpr double kGuidedClearRadius = 0.3888;
constexpr double kGuidedRingInner = 0.45, kGuidedRingOuter = 1.0;
// Object seeds: the clear centre less a margin.
constexpr double kGuidedSeedRadius = 0.33;
constexpr int kGuidedCentres = 10;
// Brightness of a background colour's copies, and the distance (grey levels)
// from such a copy within which a pixel is background-like.
constexpr double kGuidedLeastShade = 0.3, kGuidedMostShade = 1.2, kGuidedTolerance = 14.0;

double GuidedDistanceSquared(const GuidedColour& a, const GuidedColour& b) {
  const double dr = a[0] - b[0], dg = a[1] - b[1], db = a[2] - b[2];
  return dr * dr + dg * dg + db * db;
}

GuidedColour GuidedPixel(const ZELMaskRGBImage& image, int x, int y) {
  const auto& p = image.ConstRow(y)[x];
  return {static_cast<double>(static_cast<std::uint8_t>(p.r)), static_cast<double>(static_cast<std::uint8_t>(p.g)),
          static_cast<double>(static_cast<std::uint8_t>(p.b))};
}

// The pixel that a mat point projects into; false outside the picture or
// behind the camera.
bool GuidedProject(const CVGPerspectiveCameraModel& camera, double x, double y, double z, int width, int height,
                   int& column, int& row) {
  CVGPoint2D p;
  try {
    p = camera.Project(CVGPoint3D(x, y, z));
  } catch (const std::exception&) {
    return false;
  }
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
  const double u = std::floor(p.x + 0.5), v = std::floor(p.y + 0.5);
  if (u < 0 || v < 0 || u >= width || v >= height) return false;
  column = static_cast<int>(u);
  row = static_cast<int>(v);
  return true;
}

// Lloyd's k-means from farthest-point seeds (deterministic); centres that
// keep less than 0.5 % of the samples are dropped.
std::vector<GuidedColour> GuidedPalette(const std::vector<GuidedColour>& samples) {
  std::vector<GuidedColour> centres;
  GuidedColour mean{0, 0, 0};
  for (const GuidedColour& s : samples)
    for (int c = 0; c < 3; ++c) mean[static_cast<std::size_t>(c)] += s[static_cast<std::size_t>(c)];
  for (double& m : mean) m /= static_cast<double>(samples.size());
  centres.push_back(mean);
  std::vector<double> nearest(samples.size(), std::numeric_limits<double>::max());
  while (static_cast<int>(centres.size()) < kGuidedCentres) {
    std::size_t farthest = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      nearest[i] = std::min(nearest[i], GuidedDistanceSquared(samples[i], centres.back()));
      if (nearest[i] > nearest[farthest]) farthest = i;
    }
    if (nearest[farthest] < 4.0) break;
    centres.push_back(samples[farthest]);
  }
  std::vector<std::size_t> counts(centres.size());
  for (int round = 0; round < 12; ++round) {
    std::vector<GuidedColour> sums(centres.size(), GuidedColour{0, 0, 0});
    std::fill(counts.begin(), counts.end(), 0);
    for (const GuidedColour& s : samples) {
      std::size_t best = 0;
      for (std::size_t k = 1; k < centres.size(); ++k)
        if (GuidedDistanceSquared(s, centres[k]) < GuidedDistanceSquared(s, centres[best])) best = k;
      for (std::size_t c = 0; c < 3; ++c) sums[best][c] += s[c];
      ++counts[best];
    }
    for (std::size_t k = 0; k < centres.size(); ++k)
      if (counts[k] > 0)
        for (std::size_t c = 0; c < 3; ++c) centres[k][c] = sums[k][c] / static_cast<double>(counts[k]);
  }
  std::vector<GuidedColour> kept;
  for (std::size_t k = 0; k < centres.size(); ++k)
    if (static_cast<double>(counts[k]) >= 0.005 * static_cast<double>(samples.size())) kept.push_back(centres[k]);
  return kept;
}

// Whether p is a brighter or darker copy of one of the palette's colours.
bool GuidedBackgroundLike(const GuidedColour& p, const std::vector<GuidedColour>& palette) {
  const double tolerance = kGuidedTolerance * kGuidedTolerance;
  for (const GuidedColour& c : palette) {
    const double cc = c[0] * c[0] + c[1] * c[1] + c[2] * c[2];
    if (cc < 1.0) {
      if (GuidedDistanceSquared(p, c) <= tolerance) return true;
      continue;
    }
    const double s = std::clamp((p[0] * c[0] + p[1] * c[1] + p[2] * c[2]) / cc, kGuidedLeastShade, kGuidedMostShade);
    if (GuidedDistanceSquared(p, {s * c[0], s * c[1], s * c[2]}) <= tolerance) return true;
  }
  return false;
}

}  // namespace

bool ZELMatGuidedMask(const ZELMaskRGBImage& image, const CVGPerspectiveCameraModel& camera, ZELMaskImage& mask) {
  const int width = image.Width(), height = image.Height();
  if (width < 16 || height < 16) return false;
  int cx = 0, cy = 0;
  if (!GuidedProject(camera, 0, 0, 0, width, height, cx, cy)) return false;

  // Background samples: the picture's edge band and the near half of the
  // mat's ring of dots.
  std::vector<GuidedColour> samples;
  const int band = std::max(3, std::min(width, height) / 50);
  for (int y = 0; y < height; y += 2)
    for (int x = 0; x < width; x += 2)
      if (x < band || y < band || x >= width - band || y >= height - band) samples.push_back(GuidedPixel(image, x, y));
  const CVGPoint3D centre = camera.CameraCentre();
  const double toward = std::hypot(centre.x, centre.y);
  const double ax = toward > 1e-9 ? centre.x / toward : 0, ay = toward > 1e-9 ? centre.y / toward : 0;
  const double spacing = 0.01;
  for (double my = -kGuidedRingOuter; my <= kGuidedRingOuter; my += spacing)
    for (double mx = -kGuidedRingOuter; mx <= kGuidedRingOuter; mx += spacing) {
      const double r = std::hypot(mx, my);
      if (r < kGuidedRingInner || r > kGuidedRingOuter || mx * ax + my * ay < kGuidedClearRadius) continue;
      int u = 0, v = 0;
      if (GuidedProject(camera, mx, my, 0, width, height, u, v)) samples.push_back(GuidedPixel(image, u, v));
    }
  if (samples.size() < 200) return false;
  const std::vector<GuidedColour> palette = GuidedPalette(samples);
  if (palette.empty()) return false;

  // 1: not background-like.
  std::vector<std::uint8_t> foreground(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      foreground[static_cast<std::size_t>(y) * width + x] = GuidedBackgroundLike(GuidedPixel(image, x, y), palette) ? 0 : 1;

  // The object: grown from the clear centre's image through foreground.
  std::vector<std::uint8_t> object(foreground.size(), 0);
  std::deque<std::size_t> queue;
  for (double my = -kGuidedSeedRadius; my <= kGuidedSeedRadius; my += spacing)
    for (double mx = -kGuidedSeedRadius; mx <= kGuidedSeedRadius; mx += spacing) {
      int u = 0, v = 0;
      if (std::hypot(mx, my) > kGuidedSeedRadius || !GuidedProject(camera, mx, my, 0, width, height, u, v)) continue;
      const std::size_t at = static_cast<std::size_t>(v) * width + u;
      if (foreground[at] != 0 && object[at] == 0) {
        object[at] = 1;
        queue.push_back(at);
      }
    }
  auto grow = [&](std::vector<std::uint8_t>& reached, const std::vector<std::uint8_t>& passable, std::uint8_t pass) {
    while (!queue.empty()) {
      const std::size_t at = queue.front();
      queue.pop_front();
      const int x = static_cast<int>(at % width), y = static_cast<int>(at / width);
      const int nx[4] = {x - 1, x + 1, x, x}, ny[4] = {y, y, y - 1, y + 1};
      for (int k = 0; k < 4; ++k) {
        if (nx[k] < 0 || ny[k] < 0 || nx[k] >= width || ny[k] >= height) continue;
        const std::size_t next = static_cast<std::size_t>(ny[k]) * width + nx[k];
        if (reached[next] == 0 && passable[next] == pass) {
          reached[next] = 1;
          queue.push_back(next);
        }
      }
    }
  };
  grow(object, foreground, 1);

  // Holes: whatever the picture's edge does not reach around the object.
  std::vector<std::uint8_t> outside(object.size(), 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      if (x != 0 && y != 0 && x != width - 1 && y != height - 1) continue;
      const std::size_t at = static_cast<std::size_t>(y) * width + x;
      if (object[at] == 0 && outside[at] == 0) {
        outside[at] = 1;
        queue.push_back(at);
      }
    }
  grow(outside, object, 0);

  std::size_t count = 0;
  ZELMaskImage result(width, height);
  for (int y = 0; y < height; ++y) {
    auto* row = result.Row(y);
    for (int x = 0; x < width; ++x) {
      const bool isObject = outside[static_cast<std::size_t>(y) * width + x] == 0;
      row[x].value = isObject ? 0 : 1;
      count += isObject ? 1 : 0;
    }
  }
  const double share = static_cast<double>(count) / (static_cast<double>(width) * height);
  Trace("mat-guided mask: %d background colours, object %.4f of the picture", static_cast<int>(palette.size()), share);
  if (share < 0.001 || share > 0.6) return false;
  mask = result;
  return true;
}

double ZELMaskObjectOverlap(const ZELMaskImage& a, const ZELMaskImage& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return 0.0;
  long long both = 0, either = 0;
  const auto* p = a.cbegin();
  for (const auto* q = b.cbegin(); q != b.cend(); ++p, ++q) {
    const bool inA = p->value == 0, inB = q->value == 0;
    both += inA && inB ? 1 : 0;
    either += inA || inB ? 1 : 0;
  }
  return either > 0 ? static_cast<double>(both) / static_cast<double>(either) : 1.0;
}
