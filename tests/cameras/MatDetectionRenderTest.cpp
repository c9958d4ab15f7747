// Mat detection on rendered photographs of the mat with known cameras: every
// visible group found, no dot wrongly labelled, centres at the centroids of
// the projected discs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "cameras/ZELMatPatternDetector.h"
#include "tests/support/MatFixture.h"

namespace {

struct Pose {
  int width, height;
  double focal35, azimuth, elevation, roll, share;
};

TEST(MatDetectionRendered, EveryVisibleGroupLabelledAtItsCentroids) {
  const Pose poses[] = {
      {1536, 1024, 35, 30, 45, 0, 0.8},   {1536, 1024, 28, 110, 60, -3, 0.9},
      {2048, 1536, 50, 200, 30, 5, 0.7},  {2048, 1536, 85, 300, 25, 0, 0.6},
      {1536, 1024, 50, 250, 70, 10, 0.55}, {2048, 1536, 24, 75, 40, -8, 0.95},
  };
  for (const Pose& p : poses) {
    SCOPED_TRACE(testing::Message() << p.width << "x" << p.height << " f35 " << p.focal35
                                    << " az " << p.azimuth << " el " << p.elevation);
    matfixture::Scene scene;
    scene.width = p.width;
    scene.height = p.height;
    const double focal =
        matfixture::FocalPixelsFrom35mm(p.focal35, std::max(p.width, p.height));
    const double distance = matfixture::DistanceForMatWidth(
        p.width, p.height, focal, p.azimuth, p.elevation, p.roll, p.share);
    scene.camera = matfixture::LookAtCamera(p.width, p.height, focal, p.azimuth, p.elevation,
                                            p.roll, distance);
    const matfixture::Render render = matfixture::RenderScene(scene);

    hvector<CVGPoint2D> imagePoints;
    hvector<CVGPoint3D> matPoints;
    ZELMatPatternDetector(128).Detect(render.image, imagePoints, matPoints);
    ASSERT_EQ(imagePoints.size(), matPoints.size());

    const std::vector<matfixture::DotTruth>& dots = render.truth.dots;
    std::vector<int> named(dots.size(), 0);
    double squared = 0;
    for (std::size_t i = 0; i < matPoints.size(); ++i) {
      int match = -1;
      for (std::size_t k = 0; k < dots.size(); ++k)
        if (std::fabs(matPoints[i].x - dots[k].matX) < 1e-6 &&
            std::fabs(matPoints[i].y - dots[k].matY) < 1e-6)
          match = static_cast<int>(k);
      ASSERT_GE(match, 0) << "pair " << i << " names no printed dot";
      const matfixture::DotTruth& d = dots[static_cast<std::size_t>(match)];
      ++named[static_cast<std::size_t>(match)];
      const double dx = imagePoints[i].x - d.discCentroid[0];
      const double dy = imagePoints[i].y - d.discCentroid[1];
      // A wrongly labelled dot lies a whole dot spacing or more away.
      EXPECT_LT(std::hypot(dx, dy), 1.0)
          << "group " << d.group << " ring " << d.ring << " wrongly labelled";
      squared += dx * dx + dy * dy;
    }
    for (int n : named) {
      EXPECT_LE(n, 1);
    }
    if (!matPoints.empty()) {
      EXPECT_LE(std::sqrt(squared / static_cast<double>(matPoints.size())), 0.15);
    }

    // Every group whose four dots are visible and well above the smallest
    // blob is found.
    const int minimum =
        MatDetectionSettings::ForImage(p.width, p.height).MatMinimumBlobSize;
    int groups = 0;
    for (int group = 1; group <= 15; ++group) {
      bool clear = true;
      int found = 0;
      for (std::size_t k = 0; k < dots.size(); ++k)
        if (dots[k].group == group) {
          clear = clear && dots[k].visible && dots[k].area > 2.0 * minimum;
          found += named[k];
        }
      if (clear) {
        ++groups;
        EXPECT_EQ(found, 4) << "group " << group << " missed";
      }
    }
    EXPECT_GE(groups, 4);
  }
}

using RGB8 = CVGPixelOf<CVGRGBCl, char>;

double Grey(const RGB8& p) { return p.r / 3.0 + p.g / 3.0 + p.b / 3.0; }

// The 4-connected pixels at most 128 grey around the one nearest (x, y).
std::vector<std::pair<int, int>> DarkRegion(const CVGMemoryArray2D<RGB8>& image, double x, double y) {
  std::vector<std::pair<int, int>> region, stack{{static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y))}};
  std::vector<bool> seen(static_cast<std::size_t>(image.Width()) * image.Height(), false);
  while (!stack.empty()) {
    const auto [u, v] = stack.back();
    stack.pop_back();
    if (u < 0 || v < 0 || u >= image.Width() || v >= image.Height()) continue;
    const std::size_t at = static_cast<std::size_t>(v) * image.Width() + u;
    if (seen[at] || Grey(image.ConstRow(v)[u]) > 128) continue;
    seen[at] = true;
    region.push_back({u, v});
    for (const auto& [du, dv] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) stack.push_back({u + du, v + dv});
  }
  return region;
}

// What the detection stored against the render's dots.
struct Outcome {
  std::vector<std::string> wrong;  // pairs away from the dot they name
  std::vector<int> named;          // per dot, how often named correctly
};

Outcome Check(const hvector<CVGPoint2D>& pixels, const hvector<CVGPoint3D>& points,
              const std::vector<matfixture::DotTruth>& dots) {
  Outcome out;
  out.named.assign(dots.size(), 0);
  for (std::size_t i = 0; i < points.size(); ++i) {
    std::size_t k = 0;
    while (k < dots.size() && !(std::fabs(points[i].x - dots[k].matX) < 1e-6 && std::fabs(points[i].y - dots[k].matY) < 1e-6))
      ++k;
    if (k == dots.size()) {
      out.wrong.push_back("no printed dot");
      continue;
    }
    const matfixture::DotTruth& d = dots[k];
    if (std::hypot(pixels[i].x - d.discCentroid[0], pixels[i].y - d.discCentroid[1]) < 1.0)
      ++out.named[k];
    else
      out.wrong.push_back("group " + std::to_string(d.group) + " ring " + std::to_string(d.ring));
  }
  return out;
}

// A dot partly hidden by an object in front of it, and a dark crescent of
// shadow on the mat's inner circle where a fifth dot of a group would lie:
// neither the cut dot nor the crescent is stored or completes a false group,
// and every group left whole is found.
TEST(MatDetectionRendered, HiddenDotsAndShadowsAreNoDots) {
  matfixture::Scene scene;
  scene.width = 1536;
  scene.height = 1024;
  const double focal = matfixture::FocalPixelsFrom35mm(35, 1536);
  scene.camera = matfixture::LookAtCamera(1536, 1024, focal, 30, 45, 0,
                                          matfixture::DistanceForMatWidth(1536, 1024, focal, 30, 45, 0, 0.8));
  // The circles printed thin, so that a shadow over them stands apart.
  scene.lineWidth = 0.0012;
  const matfixture::Render render = matfixture::RenderScene(scene);
  const std::vector<matfixture::DotTruth>& dots = render.truth.dots;
  auto dotOf = [&](int group, int ring) -> const matfixture::DotTruth& {
    return *std::find_if(dots.begin(), dots.end(),
                         [&](const matfixture::DotTruth& d) { return d.group == group && d.ring == ring; });
  };
  const CVGMemoryArray2D<RGB8> clean(render.image);

  struct Case {
    std::string name;
    int group, ring;  // the dot hidden
    double hidden;    // share of the dot hidden; 0: crescents instead
  };
  const Case cases[] = {{"a fifth of a dot hidden", 3, 1, 0.2},
                        {"half a dot hidden", 3, 1, 0.5},
                        {"four fifths of a dot hidden", 3, 1, 0.8},
                        {"four fifths of an outer dot hidden", 6, 0, 0.8},
                        {"a crescent of shadow inside every group", 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CVGMemoryArray2D<RGB8> image = clean;
    image.Row(0);  // a copy of its own
    std::size_t affected = dots.size();  // the dot whose group cannot be whole
    if (c.hidden > 0) {
      const matfixture::DotTruth& dot = dotOf(c.group, c.ring);
      affected = static_cast<std::size_t>(&dot - dots.data());
      const std::vector<std::pair<int, int>> region = DarkRegion(clean, dot.discCentroid[0], dot.discCentroid[1]);
      ASSERT_GT(region.size(), 40u);
      double reach = 0;
      for (const auto& [u, v] : region)
        reach = std::max(reach, std::hypot(u - dot.discCentroid[0], v - dot.discCentroid[1]));
      // An object's straight edge across the dot, at 35 degrees, placed so
      // that the given share of the dot's dark pixels lies behind it.
      const double nx = std::cos(0.61), ny = std::sin(0.61);
      std::vector<double> along;
      for (const auto& [u, v] : region) along.push_back(nx * u + ny * v);
      std::sort(along.begin(), along.end());
      const double edge = along[static_cast<std::size_t>((1 - c.hidden) * along.size())] - 0.5;
      for (int v = 0; v < image.Height(); ++v)
        for (int u = 0; u < image.Width(); ++u)
          if (nx * u + ny * v > edge && std::hypot(u - dot.discCentroid[0], v - dot.discCentroid[1]) < 1.6 * reach)
            image.Row(v)[u] = RGB8(212, 200, 186);
    } else {
      // A crescent of shadow whose centroid lies where a fifth dot inside
      // the group would complete dots 1 to 3 into a four of cross ratio 4/3
      // (on the inner circle): d = 3 c b / (4 b - c) along the line from
      // dot 1, with b and c the distances of dots 2 and 3.
      for (int group = 1; group <= 15; ++group) {
        if (!dotOf(group, 0).visible || !dotOf(group, 3).visible) continue;
        const matfixture::DotTruth& d1 = dotOf(group, 1);
        const matfixture::DotTruth& d2 = dotOf(group, 2);
        const matfixture::DotTruth& d3 = dotOf(group, 3);
        const double b = std::hypot(d2.discCentroid[0] - d1.discCentroid[0], d2.discCentroid[1] - d1.discCentroid[1]);
        const double cc = std::hypot(d3.discCentroid[0] - d1.discCentroid[0], d3.discCentroid[1] - d1.discCentroid[1]);
        const double ux = (d3.discCentroid[0] - d1.discCentroid[0]) / cc, uy = (d3.discCentroid[1] - d1.discCentroid[1]) / cc;
        const double along = 3 * cc * b / (4 * b - cc);
        const double px = d1.discCentroid[0] + along * ux, py = d1.discCentroid[1] + along * uy;
        // A disc as wide as a large dot less a like disc moved across the line.
        const double r = 0.3 * (along - cc), shift = 0.6 * r;
        auto inside = [&](double x, double y) {
          return std::hypot(x, y) < r && std::hypot(x + shift * uy, y - shift * ux) >= r;
        };
        double sx = 0, sy = 0, n = 0;
        for (int y = -static_cast<int>(r) - 2; y <= static_cast<int>(r) + 2; ++y)
          for (int x = -static_cast<int>(r) - 2; x <= static_cast<int>(r) + 2; ++x)
            if (inside(x, y)) sx += x, sy += y, ++n;
        const int ox = static_cast<int>(std::lround(px - sx / n)), oy = static_cast<int>(std::lround(py - sy / n));
        for (int y = -static_cast<int>(r) - 2; y <= static_cast<int>(r) + 2; ++y)
          for (int x = -static_cast<int>(r) - 2; x <= static_cast<int>(r) + 2; ++x)
            if (inside(x, y)) {
              RGB8& p = image.Row(y + oy)[x + ox];
              p = RGB8(static_cast<std::uint8_t>(p.r * 0.3), static_cast<std::uint8_t>(p.g * 0.3),
                       static_cast<std::uint8_t>(p.b * 0.3));
            }
      }
    }

    hvector<CVGPoint2D> pixels;
    hvector<CVGPoint3D> points;
    ZELMatPatternDetector(128).Detect(image, pixels, points);
    const Outcome outcome = Check(pixels, points, dots);
    EXPECT_TRUE(outcome.wrong.empty()) << outcome.wrong.front();
    if (affected < dots.size()) {
      EXPECT_EQ(outcome.named[affected], 0) << "the cut dot was stored";
    }
    const int minimum = MatDetectionSettings::ForImage(1536, 1024).MatMinimumBlobSize;
    for (int group = 1; group <= 15; ++group) {
      if (affected < dots.size() && dots[affected].group == group) continue;
      bool clear = true;
      int found = 0;
      for (std::size_t k = 0; k < dots.size(); ++k)
        if (dots[k].group == group) {
          clear = clear && dots[k].visible && dots[k].area > 2.0 * minimum;
          found += outcome.named[k];
        }
      if (clear) {
        EXPECT_EQ(found, 4) << "group " << group << " missed";
      }
    }
  }
}

}  // namespace
