#pragma once
// Surfaces compared by samples: area-uniform points of a triangle mesh
// (seeded, so runs repeat) and their nearest points on another mesh, by
// trying every triangle. For the tools and tests that measure a model
// against the true surface. The loops over every triangle live in the
// tavo_meshchecks library, built at full speed whatever the test programs'
// own level.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace surfacesamples {

using Point3 = std::array<double, 3>;

inline Point3 Sub(const Point3& a, const Point3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline double Dot(const Point3& a, const Point3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline Point3 Cross(const Point3& a, const Point3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline Point3 Along(const Point3& a, const Point3& d, double t) { return {a[0] + t * d[0], a[1] + t * d[1], a[2] + t * d[2]}; }

// The point of triangle abc nearest p (by the regions of its edges and
// corners).
inline Point3 ClosestOnTriangle(const Point3& p, const Point3& a, const Point3& b, const Point3& c) {
  const Point3 ab = Sub(b, a), ac = Sub(c, a), ap = Sub(p, a);
  const double d1 = Dot(ab, ap), d2 = Dot(ac, ap);
  if (d1 <= 0 && d2 <= 0) return a;
  const Point3 bp = Sub(p, b);
  const double d3 = Dot(ab, bp), d4 = Dot(ac, bp);
  if (d3 >= 0 && d4 <= d3) return b;
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) return Along(a, ab, d1 / (d1 - d3));
  const Point3 cp = Sub(p, c);
  const double d5 = Dot(ab, cp), d6 = Dot(ac, cp);
  if (d6 >= 0 && d5 <= d6) return c;
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return Along(a, ac, d2 / (d2 - d6));
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0)
    return Along(b, Sub(c, b), (d4 - d3) / ((d4 - d3) + (d5 - d6)));
  const double denom = 1.0 / (va + vb + vc);
  const double v = vb * denom, w = vc * denom;
  return {a[0] + ab[0] * v + ac[0] * w, a[1] + ab[1] * v + ac[1] * w, a[2] + ab[2] * v + ac[2] * w};
}

struct SurfaceMesh {
  std::vector<Point3> vertices;
  std::vector<std::array<int, 3>> triangles;
};

// count points spread over the surface by area (seeded, so runs repeat).
std::vector<Point3> SampleSurface(const SurfaceMesh& m, int count);

// Mean distance from the samples to the nearest point of the mesh (every
// triangle tried).
double MeanDistance(const std::vector<Point3>& samples, const SurfaceMesh& m);

// The nearest point of the mesh to p: its triangle, the point and its
// distance (every triangle tried).
struct Nearest {
  int triangle = -1;
  Point3 point{0, 0, 0};
  double distance = 0;
};
Nearest NearestOnMesh(const Point3& p, const SurfaceMesh& m);

// The barycentric weights of p (in or near triangle abc) for a, b and c.
inline std::array<double, 3> Barycentric(const Point3& p, const Point3& a, const Point3& b, const Point3& c) {
  const Point3 ab = Sub(b, a), ac = Sub(c, a), ap = Sub(p, a);
  const double d00 = Dot(ab, ab), d01 = Dot(ab, ac), d11 = Dot(ac, ac), d20 = Dot(ap, ab), d21 = Dot(ap, ac);
  const double denom = d00 * d11 - d01 * d01;
  if (denom <= 0) return {1, 0, 0};
  const double v = (d11 * d20 - d01 * d21) / denom, w = (d00 * d21 - d01 * d20) / denom;
  return {1 - v - w, v, w};
}

}  // namespace surfacesamples
