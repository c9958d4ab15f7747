/*
 * Redraws the texture of a triangle mesh from one layout into another, filtering the source image
 * with a 4 by 4 cubic kernel. The constructor tabulates the kernel and clears the result and
 * coverage images; each Resample overload then hands Run a way to walk its triangles. Run makes
 * two passes, first strips along unjoined edges and then the triangles, so triangle pixels
 * overwrite strip pixels. DrawTriangle does the drawing for both, and repeated Resample calls add
 * to the same two images.
 */
#include "imaging/resampler/ZELBicubicResampler.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/CVGProgress.h"
#include "mesh/ZELTriangulation.h"

namespace {

using Pixel = CVGPixelOf<CVGRGBCl, char>;

// Texture points farther out than this are not drawn: their texel boxes and
// fixed-point source positions would not fit an int.
constexpr double kLargestTexel = 1048576.0;

// A NaN compares false against the limit, so the separate isfinite test is what turns it away.
bool Placeable(const CVGPoint2D p[3]) {
  for (int k = 0; k < 3; ++k)
    for (int c = 0; c < 2; ++c)
      if (!std::isfinite(p[k][c]) || std::fabs(p[k][c]) > kLargestTexel) return false;
  return true;
}

// The texture points of triangle t in a layout; false when the layout does
// not place it or places it out of reach.
bool TexturePoints(ZELTextureLayout& layout, int t, const ZELTriple<CVGPoint3D>& corners, CVGPoint2D out[3]) {
  if (!layout.ProjectToTexture(t, corners[0], corners[1], corners[2], out)) return false;
  return Placeable(out);
}

}  // namespace

ZELBicubicResampler::ZELBicubicResampler(ZELTextureLayout& targetLayout, double B, double C, double width)
    : target(targetLayout), seamWidth(width) {
  // The entry at 512 stands for distance 2, where the kernel is zero. The loop stops at 511 and
  // leaves it at 0, but it is read whenever a fractional position is 0.
  kernel.resize(513, 0.0f);
  for (int i = 0; i < 512; ++i) {
    const double d = i / 256.0;
    const double d2 = d * d;
    const double d3 = d2 * d;
    double k;
    // Two cubic pieces meeting at distance 1. With B = 0 and C = 0.5, entry 128 (d = 0.5) is 3.375
    // / 6 = 0.5625 and entry 384 (d = 1.5) is -0.375 / 6 = -0.0625; a point midway between pixels
    // takes each twice, and the four weights add up to 1.
    if (d < 1.0)
      k = ((12 - 9 * B - 6 * C) * d3 + (-18 + 12 * B + 6 * C) * d2 + (6 - 2 * B)) / 6;
    else
      k = ((-B - 6 * C) * d3 + (6 * B + 30 * C) * d2 + (-12 * B - 48 * C) * d + (8 * B + 24 * C)) / 6;
    kernel[static_cast<std::size_t>(i)] = static_cast<float>(k);
  }
  const int w = std::max(0, target.GetWidth());
  const int h = std::max(0, target.GetHeight());
  result = ColourImage(w, h);
  coverage = GreyImage(w, h);
  // Pixels that are never drawn keep this colour; the zero in coverage tells them from drawn
  // pixels that happen to match it.
  result.Fill(Pixel(128, 0, 0));
  coverage.Fill(CVGPixelOf<CVGItCl, char>(0));
}

void ZELBicubicResampler::Resample(const ZELTriangulation& mesh, ZELTextureLayout& source,
                                   const ColourImage& sourceImage, bool allTriangles, int first, int end) {
  if (allTriangles) {
    Run(mesh, source, sourceImage, [&mesh](auto&& visit) {
      const int stop = mesh.EndTriangle();
      for (int t = mesh.FirstTriangle(); t != stop;) {
        // A false result from visit means the user progress step asked to stop, not that this
        // triangle was skipped.
        if (!visit(t)) return;
        if (!mesh.NextTriangle(t)) return;
      }
    });
  } else {
    Run(mesh, source, sourceImage, [first, end](auto&& visit) {
      for (int t = first; t < end; ++t)
        if (!visit(t)) return;
    });
  }
}

void ZELBicubicResampler::Resample(const ZELTriangulation& mesh, ZELTextureLayout& source,
                                   const ColourImage& sourceImage, const std::vector<int>& triangles) {
  Run(mesh, source, sourceImage, [&triangles](auto&& visit) {
    for (int t : triangles)
      if (!visit(t)) return;
  });
}

// forEach is called once per pass, so it must be able to start over and deliver its triangles
// again.
template <class Next>
void ZELBicubicResampler::Run(const ZELTriangulation& mesh, ZELTextureLayout& source,
                              const ColourImage& sourceImage, Next&& forEach) {
  const bool haveSource = sourceImage.HasBody() && sourceImage.Width() > 0 && sourceImage.Height() > 0;
  CVGIterativeProgressReporter passes(2, "");
  for (int pass = 0; pass < 2; ++pass) {
    if (!passes.NextIteration()) return;
    CVGIterativeProgressReporter steps(mesh.GetTriangleCount(), "");
    bool stopped = false;
    forEach([&](int t) {
      // Returning false only ends the walk of this pass; the flag is needed to leave the outer
      // loop as well.
      if (!steps.NextIteration()) {
        stopped = true;
        return false;
      }
      if (!haveSource || !mesh.IsValidTriangle(t)) return true;
      ZELTriple<CVGPoint3D> corners;
      mesh.GetTrianglePoints(t, corners);
      CVGPoint2D S[3];
      CVGPoint2D T[3];
      if (!TexturePoints(source, t, corners, S) || !TexturePoints(target, t, corners, T)) return true;
      if (pass == 1) {
        DrawTriangle(T, S, sourceImage);
        return true;
      }
      for (int e = 0; e < 3; ++e) {
        const int e1 = (e + 1) % 3;
        const int n = mesh.GetNeighbour(t, e);
        if (mesh.IsValidTriangle(n)) {
          ZELTriple<CVGPoint3D> other;
          mesh.GetTrianglePoints(n, other);
          CVGPoint2D N[3];
          if (target.ProjectToTexture(n, other[0], other[1], other[2], N)) {
            // The edge counts as joined once any corner of the neighbour lies within 1e-10 (1e-20
            // squared) of either edge end in the target layout. A missing or unplaced neighbour
            // leaves the edge open, and it gets a strip.
            bool joined = false;
            for (int j = 0; j < 3 && !joined; ++j)
              for (const CVGPoint2D* end : {&T[e], &T[e1]}) {
                const double dx = (*end)[0] - N[j][0];
                const double dy = (*end)[1] - N[j][1];
                if (dx * dx + dy * dy < 1e-20) joined = true;
              }
            if (joined) continue;
          }
        }
        const double dx = T[e1][0] - T[e][0];
        const double dy = T[e1][1] - T[e][1];
        const double length = std::sqrt(dx * dx + dy * dy);
        if (!(length > 0)) continue;
        // The edge direction turned by a right angle and scaled to seamWidth. For an edge from (0,
        // 0) to (4, 0) and a width of 2 the offset is (0, -2), which points away from a triangle
        // whose corners run counter-clockwise.
        const double ox = seamWidth * dy / length;
        const double oy = seamWidth * -dx / length;
        const CVGPoint2D a(T[e][0] + ox, T[e][1] + oy);
        const CVGPoint2D b(T[e1][0] + ox, T[e1][1] + oy);
        const CVGPoint2D P1[3] = {T[e], a, T[e1]};
        // Both ends of each crosswise side share one source point, so the colours along the edge
        // are carried straight outwards over the strip.
        const CVGPoint2D Q1[3] = {S[e], S[e], S[e1]};
        DrawTriangle(P1, Q1, sourceImage);
        const CVGPoint2D P2[3] = {a, b, T[e1]};
        const CVGPoint2D Q2[3] = {S[e], S[e1], S[e1]};
        DrawTriangle(P2, Q2, sourceImage);
      }
      return true;
    });
    if (stopped) return;
  }
}

void ZELBicubicResampler::DrawTriangle(const CVGPoint2D P[3], const CVGPoint2D Q[3],
                                       const ColourImage& sourceImage) {
  const int width = result.Width();
  const int height = result.Height();
  if (width <= 0 || height <= 0) return;
  const int sourceWidth = sourceImage.Width();
  const int sourceHeight = sourceImage.Height();

  // Target points in image coordinates; source points in 1/256 pixel.
  double px[3];
  double py[3];
  double qx[3];
  double qy[3];
  for (int k = 0; k < 3; ++k) {
    px[k] = P[k][0];
    // Texture y runs upwards while rows run downwards: with a height of 100, y = 0 falls on row
    // 99.
    py[k] = (height - 1) - P[k][1];
    qx[k] = Q[k][0] * 256.0;
    qy[k] = ((sourceHeight - 1) - Q[k][1]) * 256.0;
  }
  const auto clampTo = [](double v, int last) {
    return std::clamp(static_cast<int>(v), 0, last);
  };
  // A triangle wholly outside the image collapses onto a border row or column here; the weight
  // test in the loop then rejects its pixels.
  const int x0 = clampTo(std::min({px[0], px[1], px[2]}), width - 1);
  const int x1 = clampTo(std::max({px[0], px[1], px[2]}), width - 1);
  const int y0 = clampTo(std::min({py[0], py[1], py[2]}), height - 1);
  const int y1 = clampTo(std::max({py[0], py[1], py[2]}), height - 1);

  const double e1x = px[1] - px[0];
  const double e1y = py[1] - py[0];
  const double e2x = px[2] - px[0];
  const double e2y = py[2] - py[0];
  const double d11 = e1x * e1x + e1y * e1y;
  const double d22 = e2x * e2x + e2y * e2y;
  const double d12 = e1x * e2x + e1y * e2y;
  // Equals the square of twice the triangle's area, so it is zero for collinear corners, and the
  // divisions below need it nonzero.
  const double det = d11 * d22 - d12 * d12;
  if (det == 0.0 || !std::isfinite(det)) return;

  const float* table = kernel.data();
  const Pixel* sourceRows = sourceImage.cbegin();
  Pixel* resultPixels = result.begin();
  auto* coveragePixels = coverage.begin();
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      const double vx = x - px[0];
      const double vy = y - py[0];
      const double ve1 = vx * e1x + vy * e1y;
      const double ve2 = vx * e2x + vy * e2y;
      const double a = (ve1 * d22 - ve2 * d12) / det;
      const double b = (ve2 * d11 - ve1 * d12) / det;
      const double c = 1.0 - a - b;
      // The bounds are inclusive, so a pixel exactly on an edge shared by two triangles is written
      // by both and the later one stays.
      if (a < 0.0 || a > 1.0 || b < 0.0 || b > 1.0 || c < 0.0 || c > 1.0) continue;

      const auto sx = static_cast<std::int32_t>(c * qx[0] + a * qx[1] + b * qx[2]);
      const auto sy = static_cast<std::int32_t>(c * qy[0] + a * qy[1] + b * qy[2]);
      // Splits the position into whole pixel and 1/256 fraction. For sx = 2624, bx is 10 and fx is
      // 64, so columns 9 to 12 take table entries 320, 64, 192 and 448, that is distances 1.25,
      // 0.25, 0.75 and 1.75. The shift rounds down, so sx = -64 gives -1 and 192.
      const int fx = sx & 255;
      const int fy = sy & 255;
      const int bx = sx >> 8;
      const int by = sy >> 8;
      const float wx[4] = {table[256 + fx], table[fx], table[256 - fx], table[512 - fx]};
      const float wy[4] = {table[256 + fy], table[fy], table[256 - fy], table[512 - fy]};
      int columns[4];
      // Positions beyond the border repeat the edge pixel: bx = 0 reads columns 0, 0, 1, 2 when
      // the source is at least three wide.
      for (int i = 0; i < 4; ++i) columns[i] = std::clamp(bx - 1 + i, 0, sourceWidth - 1);
      float sum[3] = {0.0f, 0.0f, 0.0f};
      for (int j = 0; j < 4; ++j) {
        const int row = std::clamp(by - 1 + j, 0, sourceHeight - 1);
        const Pixel* line = sourceRows + static_cast<std::ptrdiff_t>(row) * sourceWidth;
        float rowSum[3] = {0.0f, 0.0f, 0.0f};
        for (int i = 0; i < 4; ++i) {
          const Pixel& p = line[columns[i]];
          rowSum[0] += wx[i] * static_cast<float>(p.r);
          rowSum[1] += wx[i] * static_cast<float>(p.g);
          rowSum[2] += wx[i] * static_cast<float>(p.b);
        }
        for (int ch = 0; ch < 3; ++ch) sum[ch] += wy[j] * rowSum[ch];
      }
      const auto channel = [](float v) {
        // Negative kernel weights can push a sum outside 0 to 255, and converting such a float to
        // a byte would be undefined. The fraction is cut off, so 200.9 becomes 200.
        return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
      };
      const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
      resultPixels[at] = Pixel(channel(sum[0]), channel(sum[1]), channel(sum[2]));
      coveragePixels[at] = CVGPixelOf<CVGItCl, char>(1);
    }
  }
}
