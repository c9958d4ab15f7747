#pragma once
// Rendered views of the printed lens grid for the calibration tests: scenes,
// grid pairs from the renderer's truth and the radial displacement a pair of
// coefficients predicts.

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "cameras/CVGCameraModel.h"
#include "core/CVGHandle.h"
#include "core/CVGRandom.h"
#include "tests/support/MatFixture.h"

namespace lensgrid_test {

// The camera looks at the grid's centre from azimuth and elevation (degrees),
// rolled by roll degrees, from the distance at which a circle of the mat's
// radius spans share of the image's width.
struct View {
  double azimuth, elevation, roll, share;
};

// The grid turned to landscape (its twelve dots across), seen by the view's
// camera with focal length focal (pixels) and radial distortion k1, k2.
inline matfixture::Scene GridScene(int width, int height, double focal, const View& v, double k1, double k2) {
  matfixture::Scene scene;
  scene.width = width;
  scene.height = height;
  scene.figure = matfixture::Figure::LensGrid;
  scene.landscapeGrid = true;
  const double distance =
      matfixture::DistanceForMatWidth(width, height, focal, v.azimuth, v.elevation, v.roll, v.share);
  scene.camera = matfixture::LookAtCamera(width, height, focal, v.azimuth, v.elevation, v.roll, distance);
  scene.camera.k1 = k1;
  scene.camera.k2 = k2;
  return scene;
}

// A standard normal draw from the program's generator.
inline double NormalDraw() {
  auto uniform = [] { return (CVGRandom::Next() + 0.5) / 32768.0; };
  const double u1 = uniform(), u2 = uniform();
  return std::sqrt(-2 * std::log(u1)) * std::cos(2 * std::numbers::pi * u2);
}

// The grid point of a printed dot: its place on the sheet (dots 2/9 apart)
// scaled to a spacing of 0.1; a similarity, so only the poses' translations
// change.
inline CVGPoint3D GridPointOf(const matfixture::DotTruth& dot) {
  return CVGPoint3D(dot.matX * 0.45, dot.matY * 0.45, 0.0);
}

// The distorted centre of every dot the camera sees whole, with Gaussian
// noise of sigma pixels, paired with its grid point.
inline void TruthPairs(const matfixture::Truth& truth, double sigma, hvector<CVGPoint2D>& image,
                       hvector<CVGPoint3D>& grid) {
  for (const matfixture::DotTruth& dot : truth.dots) {
    if (!dot.visible) continue;
    image.push_back(CVGPoint2D(dot.projectedCentre[0] + sigma * NormalDraw(),
                               dot.projectedCentre[1] + sigma * NormalDraw()));
    grid.push_back(GridPointOf(dot));
  }
}

// The largest distance of an undistorted dot centre from the principal point.
inline double PinholeRadius(const matfixture::Scene& scene) {
  matfixture::Camera pinhole = scene.camera;
  pinhole.k1 = pinhole.k2 = 0;
  double radius = 0;
  for (const matfixture::DotTruth& dot : matfixture::SceneTruth(scene).dots) {
    if (!dot.visible) continue;
    std::array<double, 2> uv{};
    if (!matfixture::ProjectPoint(pinhole, {dot.matX, dot.matY, 0.0}, uv)) continue;
    radius = std::max(radius, std::hypot(uv[0] - pinhole.x0, uv[1] - pinhole.y0));
  }
  return radius;
}

// The radial displacement r (k1 (r/f)^2 + k2 (r/f)^4) of a pinhole radius r
// in pixels; the largest difference between two coefficient pairs over
// radii 0 to radius.
inline double MaxDisplacementError(double k1, double k2, double trueK1, double trueK2, double focal,
                                   double radius) {
  double worst = 0;
  for (double r = 0; r <= radius; r += 1) {
    const double s = (r / focal) * (r / focal);
    const double shift = r * (k1 * s + k2 * s * s), truth = r * (trueK1 * s + trueK2 * s * s);
    worst = std::max(worst, std::abs(shift - truth));
  }
  return worst;
}

}  // namespace lensgrid_test
