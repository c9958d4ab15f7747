// Mat detection on rendered photographs of the mat with known cameras: every
// visible group found, no dot wrongly labelled, centres at the centroids of
// the projected discs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "cameras/ZELMatPatternDetector.h"
#include "tools/render-fixture/MatFixture.h"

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

}  // namespace
