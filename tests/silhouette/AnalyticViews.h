#pragma once
// Analytic silhouettes for the hull tests: cameras of the fixture renderer, polygon sets from point lists, and the exact
// silhouettes of convex objects (the convex hull of their projected points).

#include <algorithm>
#include <cmath>
#include <vector>

#include "cameras/CVGCameraModel.h"
#include "core/CVGRandom.h"
#include "silhouette/ZELPolygonSet2D.h"
#include "tests/support/MatFixture.h"

namespace analyticviews {

using Point = CVGFixedSizeVector<2>;
using Vec = CVGFixedSizeVector<3>;

// A 640 x 480 camera at the distance from the mat's centre, seen from the
// azimuth and elevation in degrees.
inline CVGPerspectiveCameraModel View(double azimuth, double elevation, double distance,
                                      double focal = 800) {
  return matfixture::CameraModelOf(matfixture::LookAtCamera(640, 480, focal, azimuth, elevation, 0, distance));
}

// One contour through the points, in their order; quad tree built.
inline ZELPolygonSet2D Polygon(const std::vector<Point>& points) {
  ZELPolygonSet2D set;
  set.BeginContour(points[0]);
  for (std::size_t i = 1; i < points.size(); ++i) set.AddPoint(points[i]);
  set.CloseContour();
  set.BuildQuadTree();
  return set;
}

inline double SignedArea(const std::vector<Point>& p) {
  double sum = 0.0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const Point& a = p[i];
    const Point& b = p[(i + 1) % p.size()];
    sum += a.x * b.y - b.x * a.y;
  }
  return sum / 2;
}

// The convex hull of the points' images, running as the tracer's outlines
// of the subject do: positive signed area (clockwise on the screen).
inline std::vector<Point> ConvexImage(const CVGPerspectiveCameraModel& camera,
                                      const std::vector<Vec>& points) {
  std::vector<Point> p;
  for (const Vec& x : points) p.push_back(camera.Project(CVGPoint3D(x)).Vector());
  std::sort(p.begin(), p.end(), [](const Point& a, const Point& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
  auto turn = [](const Point& o, const Point& a, const Point& b) {
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
  };
  std::vector<Point> hull(2 * p.size());
  std::size_t k = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    while (k >= 2 && turn(hull[k - 2], hull[k - 1], p[i]) <= 0) --k;
    hull[k++] = p[i];
  }
  for (std::size_t i = p.size() - 1, t = k + 1; i > 0; --i) {
    while (k >= t && turn(hull[k - 2], hull[k - 1], p[i - 1]) <= 0) --k;
    hull[k++] = p[i - 1];
  }
  hull.resize(k - 1);
  if (SignedArea(hull) < 0) std::reverse(hull.begin(), hull.end());
  return hull;
}

// The exact silhouette, each vertex moved by less than jitter pixels in x
// and y (the program's generator). Exact silhouettes of a polyhedron make the
// silhouette-vertex rays of several cameras meet in its corners, where more
// than three cone planes meet; traced outlines are jittered the same way
// before they are uncrossed.
inline ZELPolygonSet2D ConvexSilhouette(const CVGPerspectiveCameraModel& camera,
                                        const std::vector<Vec>& points, double jitter = 0.0) {
  std::vector<Point> loop = ConvexImage(camera, points);
  for (Point& p : loop) {
    p.x += jitter * (2.0 * CVGRandom::Next() / CVGRandom::Max - 1.0);
    p.y += jitter * (2.0 * CVGRandom::Next() / CVGRandom::Max - 1.0);
  }
  return Polygon(loop);
}

// A convex object: its points and its volume.
struct Object {
  std::vector<Vec> points;
  double volume = 0.0;
};

inline Object Box(Vec lo, Vec hi) {
  Object box;
  for (int n = 0; n < 8; ++n)
    box.points.push_back(Vec(n & 4 ? hi.x : lo.x, n & 2 ? hi.y : lo.y, n & 1 ? hi.z : lo.z));
  box.volume = (hi.x - lo.x) * (hi.y - lo.y) * (hi.z - lo.z);
  return box;
}

}  // namespace analyticviews
