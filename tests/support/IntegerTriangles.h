#pragma once
// An exact reference for triangle-triangle contact on integer coordinates:
// every predicate is a determinant of 64-bit integer differences, exact for
// |coordinate| up to 4096 (the products stay below 2^63).

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

namespace exact {

using Point = std::array<std::int64_t, 3>;
using Triangle = std::array<Point, 3>;

inline Point Sub(const Point& a, const Point& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline Point Cross(const Point& a, const Point& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline std::int64_t Dot(const Point& a, const Point& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
inline int Sign(std::int64_t v) { return (v > 0) - (v < 0); }

inline Point Normal(const Triangle& t) { return Cross(Sub(t[1], t[0]), Sub(t[2], t[0])); }
inline bool Degenerate(const Triangle& t) {
  const Point n = Normal(t);
  return n[0] == 0 && n[1] == 0 && n[2] == 0;
}

// Sign of the volume of the tetrahedron (a, b, c, d).
inline int Orient3D(const Point& a, const Point& b, const Point& c, const Point& d) {
  return Sign(Dot(Sub(d, a), Cross(Sub(b, a), Sub(c, a))));
}

// 2-D helpers on two chosen axes.
struct Plane2 {
  int i, j;
  std::int64_t Orient(const Point& a, const Point& b, const Point& c) const {
    return (b[i] - a[i]) * (c[j] - a[j]) - (b[j] - a[j]) * (c[i] - a[i]);
  }
  // c on the closed segment ab, given that a, b, c are collinear.
  bool Within(const Point& a, const Point& b, const Point& c) const {
    return std::min(a[i], b[i]) <= c[i] && c[i] <= std::max(a[i], b[i]) &&
           std::min(a[j], b[j]) <= c[j] && c[j] <= std::max(a[j], b[j]);
  }
  bool SegmentsMeet(const Point& a, const Point& b, const Point& c, const Point& d) const {
    const int o1 = Sign(Orient(a, b, c)), o2 = Sign(Orient(a, b, d));
    const int o3 = Sign(Orient(c, d, a)), o4 = Sign(Orient(c, d, b));
    if (o1 * o2 < 0 && o3 * o4 < 0) return true;
    return (o1 == 0 && Within(a, b, c)) || (o2 == 0 && Within(a, b, d)) ||
           (o3 == 0 && Within(c, d, a)) || (o4 == 0 && Within(c, d, b));
  }
  // Closed triangle t, which is not degenerate in this projection.
  bool Inside(const Triangle& t, const Point& p) const {
    const int s0 = Sign(Orient(t[0], t[1], p)), s1 = Sign(Orient(t[1], t[2], p)),
              s2 = Sign(Orient(t[2], t[0], p));
    return (s0 >= 0 && s1 >= 0 && s2 >= 0) || (s0 <= 0 && s1 <= 0 && s2 <= 0);
  }
};

// The projection that keeps a non-degenerate triangle of normal n
// non-degenerate: drop the axis of a non-zero normal component.
inline Plane2 Projection(const Point& n) {
  if (n[2] != 0) return {0, 1};
  if (n[1] != 0) return {0, 2};
  return {1, 2};
}

// Whether the closed segment ab meets the closed non-degenerate triangle t.
inline bool SegmentMeetsTriangle(const Point& a, const Point& b, const Triangle& t) {
  const Point n = Normal(t);
  const int da = Sign(Dot(Sub(a, t[0]), n)), db = Sign(Dot(Sub(b, t[0]), n));
  if (da * db > 0) return false;
  if (da == 0 && db == 0) {
    const Plane2 plane = Projection(n);
    if (plane.Inside(t, a) || plane.Inside(t, b)) return true;
    for (int k = 0; k < 3; ++k)
      if (plane.SegmentsMeet(a, b, t[k], t[(k + 1) % 3])) return true;
    return false;
  }
  // The segment reaches the plane at one point; the line through it passes
  // through the closed triangle when it sees the three edges turning one way.
  const int s0 = Orient3D(a, b, t[0], t[1]), s1 = Orient3D(a, b, t[1], t[2]),
            s2 = Orient3D(a, b, t[2], t[0]);
  return (s0 >= 0 && s1 >= 0 && s2 >= 0) || (s0 <= 0 && s1 <= 0 && s2 <= 0);
}

// Whether two closed non-degenerate triangles share a point. Where two
// triangles meet, an end of their common part lies on an edge of one of
// them, so testing the six edges against the other triangle decides.
inline bool TrianglesMeet(const Triangle& s, const Triangle& t) {
  for (int k = 0; k < 3; ++k) {
    if (SegmentMeetsTriangle(s[k], s[(k + 1) % 3], t)) return true;
    if (SegmentMeetsTriangle(t[k], t[(k + 1) % 3], s)) return true;
  }
  return false;
}

// Whether two closed non-degenerate triangles whose corners s[i] and t[j]
// coincide share any other point. Their common part is convex; a second
// point of it lies on an edge of one triangle. An edge opposite the common
// corner meets the other triangle only away from that corner, and an edge
// leaving it meets the other triangle beyond it exactly when it runs into
// the other triangle's corner wedge.
inline bool TrianglesMeetBeyondCorner(const Triangle& s, int i, const Triangle& t, int j) {
  if (SegmentMeetsTriangle(s[(i + 1) % 3], s[(i + 2) % 3], t) ||
      SegmentMeetsTriangle(t[(j + 1) % 3], t[(j + 2) % 3], s))
    return true;
  auto intoWedge = [](const Triangle& a, int k, const Triangle& b, int m) {
    const Point p = Sub(b[(m + 1) % 3], b[m]), q = Sub(b[(m + 2) % 3], b[m]);
    const Point n = Cross(p, q);
    for (int step : {1, 2}) {
      const Point d = Sub(a[(k + step) % 3], a[k]);
      // d = alpha p + beta q with alpha, beta >= 0, in b's plane.
      if (Dot(d, n) == 0 && Dot(Cross(p, d), n) >= 0 && Dot(Cross(d, q), n) >= 0) return true;
    }
    return false;
  };
  return intoWedge(s, i, t, j) || intoWedge(t, j, s, i);
}

// Whether the triangles lie in one plane (both non-degenerate).
inline bool Coplanar(const Triangle& s, const Triangle& t) {
  const Point n = Normal(s);
  for (const Point& p : t)
    if (Dot(Sub(p, s[0]), n) != 0) return false;
  return true;
}

}  // namespace exact
