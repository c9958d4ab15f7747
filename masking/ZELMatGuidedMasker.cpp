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

#include "core/CVGThreadPool.h"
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
// The distance from a mixture of two background colours within which a pixel
// between them is a seam.
constexpr double kGuidedBlendTolerance = 3 * kGuidedTolerance;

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

// Whether p lies near the line segment from a to b: a mixture of the two
// colours. JPEG keeps colour at half the resolution of brightness, so that a
// mixed pixel strays from the segment by more than the plain tolerance.
bool GuidedBlendOf(const GuidedColour& p, const GuidedColour& a, const GuidedColour& b) {
  const GuidedColour ab{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const double length = ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2];
  const double along = (p[0] - a[0]) * ab[0] + (p[1] - a[1]) * ab[1] + (p[2] - a[2]) * ab[2];
  const double t = length > 0 ? std::clamp(along / length, 0.0, 1.0) : 0.0;
  return GuidedDistanceSquared(p, {a[0] + t * ab[0], a[1] + t * ab[1], a[2] + t * ab[2]}) <=
         kGuidedBlendTolerance * kGuidedBlendTolerance;
}

// Pixels where two background regions of different colours meet record a
// mixture of both, which is like neither: a seam one to three pixels wide
// along the edge of the card or the mat (wider the more edge-on it is seen),
// which would join the object wherever it touches it. A pixel whose colour
// mixes those of two unlike background-like pixels at most three pixels away
// on either side of it, across or along, is background.
void GuidedClearSeams(const ZELMaskRGBImage& image, std::vector<std::uint8_t>& foreground) {
  const int width = image.Width(), height = image.Height();
  const std::vector<std::uint8_t> before = foreground;
  auto background = [&](int x, int y) {
    return x >= 0 && y >= 0 && x < width && y < height && before[static_cast<std::size_t>(y) * width + x] == 0;
  };
  // Each pixel reads the map as it was and writes only itself: rows in
  // bands over the threads.
  CVGParallelRows(height, static_cast<std::size_t>(width) * height, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y)
      for (int x = 0; x < width; ++x) {
        std::uint8_t& f = foreground[static_cast<std::size_t>(y) * width + x];
        if (f == 0) continue;
        const GuidedColour p = GuidedPixel(image, x, y);
        bool seam = false;
        for (int axis = 0; axis < 2 && !seam; ++axis)
          for (int a = 1; a <= 3 && !seam; ++a)
            for (int b = 1; b <= 3 && !seam; ++b) {
              const int ax = axis == 0 ? x - a : x, ay = axis == 0 ? y : y - a;
              const int bx = axis == 0 ? x + b : x, by = axis == 0 ? y : y + b;
              if (!background(ax, ay) || !background(bx, by)) continue;
              const GuidedColour ca = GuidedPixel(image, ax, ay), cb = GuidedPixel(image, bx, by);
              seam = GuidedDistanceSquared(ca, cb) >= kGuidedBlendTolerance * kGuidedBlendTolerance &&
                     GuidedBlendOf(p, ca, cb);
            }
        if (seam) f = 0;
      }
  });
}

// Brightness of a colour (ITU-R BT.601 weights, as JPEG's).
double GuidedLuma(const GuidedColour& c) { return 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]; }

// The pixels along the object's edge record a mixture of the object's colour
// and the background's; dark ones can pass for the dots' black, pale ones for
// the paper. A pixel just inside or just outside the edge belongs to the
// object when the object covers at least half of it: when its colour lies at
// least halfway from the background pixel outside the edge to the object
// pixel two steps inside it. JPEG keeps brightness at full resolution and
// colour at half, so the share is read from brightness where the two differ
// enough in it, else from the colour. The pixels are decided at once, from
// the edge as it was; JPEG smears an edge over two pixels, so the caller
// settles it twice.
void GuidedSettleEdges(const ZELMaskRGBImage& image, std::vector<std::uint8_t>& outside) {
  const int width = image.Width(), height = image.Height();
  const std::vector<std::uint8_t> before = outside;
  auto object = [&](int x, int y) {
    return x >= 0 && y >= 0 && x < width && y < height && before[static_cast<std::size_t>(y) * width + x] == 0;
  };
  auto background = [&](int x, int y) {
    return x >= 0 && y >= 0 && x < width && y < height && before[static_cast<std::size_t>(y) * width + x] != 0;
  };
  const int dx[4] = {-1, 1, 0, 0}, dy[4] = {0, 0, -1, 1};
  const double least = 2 * kGuidedTolerance;
  CVGParallelRows(height, static_cast<std::size_t>(width) * height, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y)
      for (int x = 0; x < width; ++x) {
        const GuidedColour p = GuidedPixel(image, x, y);
        double coverage = 0.0, contrast = 0.0;
        for (int k = 0; k < 4; ++k) {
          // Background behind the pixel, object for two steps ahead of it; the
          // pixel itself either.
          if (!background(x - dx[k], y - dy[k]) || !object(x + dx[k], y + dy[k]) ||
              !object(x + 2 * dx[k], y + 2 * dy[k]))
            continue;
          if (background(x, y) && !background(x - 2 * dx[k], y - 2 * dy[k])) continue;
          const GuidedColour b = GuidedPixel(image, x - dx[k], y - dy[k]);
          const GuidedColour o = GuidedPixel(image, x + 2 * dx[k], y + 2 * dy[k]);
          // The direction across the edge with the greatest contrast decides.
          const double luma = std::abs(GuidedLuma(o) - GuidedLuma(b));
          const double colour = std::sqrt(GuidedDistanceSquared(o, b));
          const double across = luma >= least ? luma + 1000.0 : colour >= least ? colour : 0.0;
          if (across <= contrast) continue;
          contrast = across;
          coverage = luma >= least ? (GuidedLuma(p) - GuidedLuma(b)) / (GuidedLuma(o) - GuidedLuma(b))
                                   : ((p[0] - b[0]) * (o[0] - b[0]) + (p[1] - b[1]) * (o[1] - b[1]) +
                                      (p[2] - b[2]) * (o[2] - b[2])) /
                                         (colour * colour);
        }
        if (contrast > 0) outside[static_cast<std::size_t>(y) * width + x] = coverage < 0.5 ? 1 : 0;
      }
  });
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
  CVGParallelRows(height, foreground.size(), [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y)
      for (int x = 0; x < width; ++x)
        foreground[static_cast<std::size_t>(y) * width + x] =
            GuidedBackgroundLike(GuidedPixel(image, x, y), palette) ? 0 : 1;
  });

  GuidedClearSeams(image, foreground);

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
  for (int pass = 0; pass < 2; ++pass) GuidedSettleEdges(image, outside);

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
