// Texture generation (a timed run that prints its figures as JSON).
//
// Resampler rows: the bicubic resampler copying a 2048 x 2048 source map
// into a 2048 x 2048 target through planar grid meshes of about 10k and 100k
// triangles, the target layout turned by 20 degrees and scaled by 0.74.
// Beside it, when OpenCV is installed (bench only), cv::remap with
// INTER_CUBIC of the same source over the same texel-to-source maps, on one
// thread: its time and its largest difference from ours on the texels inside
// the mesh (the kernels differ: ours is the B = 0, C = 1 cubic, OpenCV's the
// a = -0.75 one). Times are medians of processor milliseconds, one thread.
//
// Driver rows (texture_gen_driver.cpp): the whole texture generation run on
// an engine project of 24 photographs, at three map sizes.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchTiming.h"
#include "imaging/resampler/ZELBicubicResampler.h"
#include "mesh/ZELArrayTriangulation.h"

#ifdef TAVO_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using Pixel = CVGPixelOf<CVGRGBCl, char>;
using ColourImage = ZELBicubicResampler::ColourImage;

constexpr int kMapSide = 2048;
constexpr double kPi = 3.14159265358979323846;

// An affine map of the unit square (x, y) into a map's texels (y upward).
struct Affine {
  double a, b, c, d, e, f;
  CVGPoint2D operator()(double x, double y) const { return {a * x + b * y + c, d * x + e * y + f}; }
};

class AffineLayout final : public ZELTextureLayout {
public:
  explicit AffineLayout(Affine m) : map(m) {}
  bool ProjectToTexture(int, const CVGPoint3D& p0, const CVGPoint3D& p1, const CVGPoint3D& p2,
                        CVGPoint2D out[3]) override {
    out[0] = map(p0[0], p0[1]);
    out[1] = map(p1[0], p1[1]);
    out[2] = map(p2[0], p2[1]);
    return true;
  }
  int GetWidth() override { return kMapSide; }
  int GetHeight() override { return kMapSide; }

  Affine map;
};

// The unit square cut into n x n squares of two triangles each.
std::unique_ptr<ZELArrayTriangulation> Grid(int n) {
  hvector<ZELFloatVector3> vertices;
  hvector<ZELSimpleTriangle> triangles;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i)
      vertices.push_back({static_cast<float>(i) / n, static_cast<float>(j) / n, 0.0f});
  const auto at = [n](int i, int j) { return j * (n + 1) + i; };
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  return std::make_unique<ZELArrayTriangulation>(vertices, triangles);
}

ColourImage SourceMap() {
  ColourImage image(kMapSide, kMapSide);
  for (int y = 0; y < kMapSide; ++y) {
    Pixel* row = image.Row(y);
    for (int x = 0; x < kMapSide; ++x) {
      const double s = std::sin(x / 7.0) * std::cos(y / 11.0);
      const double t = std::sin((x + 2 * y) / 23.0);
      row[x] = Pixel(static_cast<std::uint8_t>(128 + 100 * s), static_cast<std::uint8_t>(128 + 90 * t),
                     static_cast<std::uint8_t>((x ^ y) & 255));
    }
  }
  return image;
}

void ResamplerRows(std::string& json) {
  const ColourImage source = SourceMap();
  AffineLayout sourceLayout({2040.0, 0.0, 4.0, 0.0, 2040.0, 4.0});
  const double angle = 20.0 * kPi / 180.0;
  const double side = 1500.0;
  const double c = std::cos(angle) * side;
  const double s = std::sin(angle) * side;
  // Turned about the square's centre, which lands on the map's centre.
  AffineLayout targetLayout({c, -s, 1024.0 - 0.5 * (c - s), s, c, 1024.0 - 0.5 * (s + c)});

  json += "  \"resampler\": [\n";
  const int grids[2] = {71, 224};
  for (int g = 0; g < 2; ++g) {
    const auto mesh = Grid(grids[g]);
    ZELBicubicResampler resampler(targetLayout, 0.0, 1.0, 1.0);
    resampler.Resample(*mesh, sourceLayout, source, true, 0, 0);
    const double ms =
        bench::MedianMs(5, [&] { resampler.Resample(*mesh, sourceLayout, source, true, 0, 0); });
    const ColourImage result = resampler.ResultImage();
    long covered = 0;
    for (const auto* p = resampler.CoverageImage().cbegin(); p != resampler.CoverageImage().cend(); ++p)
      covered += p->value != 0;

    char line[512];
    std::snprintf(line, sizeof line,
                  "    {\"triangles\": %d, \"target_texels\": %d, \"covered_texels\": %ld, \"ms\": %.1f, "
                  "\"ns_per_covered_texel\": %.1f",
                  mesh->GetTriangleCount(), kMapSide * kMapSide, covered, ms, 1e6 * ms / std::max(1L, covered));
    json += line;

#ifdef TAVO_HAVE_OPENCV
    // The texel-to-source maps: image column and row of the source point of
    // every target texel, from the inverse of the target layout.
    const Affine& t = targetLayout.map;
    const double det = t.a * t.e - t.b * t.d;
    cv::Mat mapX(kMapSide, kMapSide, CV_32FC1);
    cv::Mat mapY(kMapSide, kMapSide, CV_32FC1);
    cv::Mat inside(kMapSide, kMapSide, CV_8UC1);
    for (int row = 0; row < kMapSide; ++row)
      for (int col = 0; col < kMapSide; ++col) {
        const double u = col - t.c;
        const double v = (kMapSide - 1 - row) - t.f;
        const double x = (t.e * u - t.b * v) / det;
        const double y = (-t.d * u + t.a * v) / det;
        const CVGPoint2D p = sourceLayout.map(x, y);
        mapX.at<float>(row, col) = static_cast<float>(p[0]);
        mapY.at<float>(row, col) = static_cast<float>(kMapSide - 1 - p[1]);
        // Inside the square by a margin, away from the seam strips.
        inside.at<std::uint8_t>(row, col) = x > 1e-3 && x < 1 - 1e-3 && y > 1e-3 && y < 1 - 1e-3;
      }
    cv::Mat src(kMapSide, kMapSide, CV_8UC3, const_cast<Pixel*>(source.cbegin()));
    cv::Mat out(kMapSide, kMapSide, CV_8UC3);
    const int threads = cv::getNumThreads();
    cv::setNumThreads(1);
    cv::remap(src, out, mapX, mapY, cv::INTER_CUBIC, cv::BORDER_REPLICATE);
    const double cvMs = bench::MedianMs(5, [&] { cv::remap(src, out, mapX, mapY, cv::INTER_CUBIC, cv::BORDER_REPLICATE); });
    cv::setNumThreads(threads);
    int largest = 0;
    for (int row = 0; row < kMapSide; ++row)
      for (int col = 0; col < kMapSide; ++col) {
        if (!inside.at<std::uint8_t>(row, col)) continue;
        const Pixel ours = result.GetPixel(col, row);
        const cv::Vec3b theirs = out.at<cv::Vec3b>(row, col);
        largest = std::max({largest, std::abs(int(ours.r) - theirs[0]), std::abs(int(ours.g) - theirs[1]),
                            std::abs(int(ours.b) - theirs[2])});
      }
    std::snprintf(line, sizeof line, ", \"opencv_remap_cubic_ms\": %.1f, \"largest_difference_levels\": %d", cvMs,
                  largest);
    json += line;
#endif
    json += g == 0 ? "},\n" : "}\n";
  }
  json += "  ]";
}

}  // namespace

void DriverRows(std::string& json, int runs, const std::vector<int>& mapSizes);

// Argument 1: runs of the whole generation per map size (default 3);
// argument 2: the map sizes, separated by commas (default 768,2048,4096).
int main(int argc, char** argv) {
  if (bench::AnswerHelp(argc, argv,
                        "usage: texture_gen [RUNS [SIZES]]\nMedians of RUNS runs (default 3) of the texture generation per "
                        "map size, at the map SIZES separated by commas (default 768,2048,4096); prints JSON "
                        "(processor milliseconds, 8-bit levels).\n"))
    return 0;
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::vector<int> mapSizes;
  for (const char* p = argc > 2 ? argv[2] : "768,2048,4096"; *p != 0;) {
    char* end = nullptr;
    const long size = std::strtol(p, &end, 10);
    if (end == p || size < 1 || size > 16384) {
      std::fputs("texture_gen: map sizes are whole numbers from 1 to 16384 separated by commas\n", stderr);
      return 2;
    }
    mapSizes.push_back(static_cast<int>(size));
    p = *end == ',' ? end + 1 : end;
  }
  std::string json = "{\n";
  json += "  \"units\": \"times: median processor milliseconds on one thread; differences: 8-bit levels\",\n";
  json += "  \"cores\": " + std::to_string(std::thread::hardware_concurrency()) + ",\n";
#ifdef TAVO_HAVE_OPENCV
  json += "  \"opencv\": true,\n";
#else
  json += "  \"opencv\": false,\n";
#endif
  ResamplerRows(json);
  json += ",\n";
  DriverRows(json, runs, mapSizes);
  json += "\n}\n";
  std::fputs(json.c_str(), stdout);
  return 0;
}
