/*
 * Decides whether two segments cross and which way three points turn, both from the signs of 2D
 * cross products. Both segment tests share Crossing, and only SegmentIntersection divides its
 * products.
 */
#include "geometry/CVGPlanarTests.h"

#include <cmath>

namespace {

bool AllFinite(const CVGVector2& a, const CVGVector2& b, const CVGVector2& c,
               const CVGVector2& d) {
  return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(b.x) && std::isfinite(b.y) &&
         std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(d.x) && std::isfinite(d.y);
}

// h = cross(v, u), l = cross(w, u), m = cross(w, v); s = m / h, t = l / h.
bool Crossing(const CVGVector2& p0, const CVGVector2& p1, const CVGVector2& q0,
              const CVGVector2& q1, double& h, double& l, double& m) {
  if (!AllFinite(p0, p1, q0, q1)) return false;
  const CVGVector2 u = p1 - p0, v = q1 - q0, w = p0 - q0;
  h = Cross(v, u);
  l = Cross(w, u);
  m = Cross(w, v);
  // Tests 0 < s < 1 and 0 < t < 1 without dividing; a negative h turns the inequalities round. h =
  // 0 fails, as l cannot be both above and below 0. For (0, 0)-(2, 2) and (0, 2)-(2, 0), h = 8 and
  // l = m = 4, so s = t = 0.5.
  if (h >= 0.0) return l > 0.0 && m > 0.0 && l < h && m < h;
  return l < 0.0 && m < 0.0 && l > h && m > h;
}

}  // namespace

bool SegmentsCross(CVGFixedSizeVector<2> p0, CVGFixedSizeVector<2> p1, CVGFixedSizeVector<2> q0,
                   CVGFixedSizeVector<2> q1) {
  double h, l, m;
  return Crossing(p0, p1, q0, q1, h, l, m);
}

bool SegmentIntersection(CVGFixedSizeVector<2> p0, CVGFixedSizeVector<2> p1,
                         CVGFixedSizeVector<2> q0, CVGFixedSizeVector<2> q1, double* s,
                         double* t) {
  double h, l, m;
  if (!Crossing(p0, p1, q0, q1, h, l, m)) {
    *s = -1.0;
    *t = -1.0;
    return false;
  }
  *s = m / h;
  *t = l / h;
  return true;
}

int ZELTriangleOrientation(const CVGFixedSizeVector<2>& a, const CVGFixedSizeVector<2>& b,
                           const CVGFixedSizeVector<2>& c) {
  const CVGVector2 g = (a + b + c) * (1.0 / 3.0);
  const CVGVector2 A = a - g, B = b - g, C = c - g;
  // x is minus twice the signed area. Measuring from the centroid keeps the products small for a
  // triangle far from the origin. (0, 0), (0, 3), (3, 0) gives about 9, so 1.
  const double x = -(Cross(A, B) + Cross(B, C) + Cross(C, A));
  if (x > 0.0) return 1;
  if (x < 0.0) return -1;
  return 0;
}
