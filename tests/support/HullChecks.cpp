/*
 * Judges triangle meshes by brute force, with no spatial index and each question answered by a
 * plain loop over the triangles. Indices are resolved through Position, which widens float
 * vertices to double before any product is taken. The distance and intersection loops each rest on
 * a single-triangle helper, DistanceToTriangle and SegmentCrossesTriangle. Nothing is cached
 * between calls, and an index outside the vertex array is not checked for.
 */
#include "tests/support/HullChecks.h"

namespace hullchecks {

// Counts each directed edge first, then folds both directions onto one (min, max) key. Two
// triangles that run along an edge the same way give a directed count of 2, so oriented fails
// while closed can still hold. A tetrahedron gives 6 edges and 4 vertices; an empty mesh gives
// zeros with both flags true.
EdgeUse CheckEdges(const hvector<ZELSimpleTriangle>& triangles) {
  std::map<std::pair<int, int>, int> directed;
  std::map<int, int> used;
  for (const ZELSimpleTriangle& t : triangles)
    for (int e = 0; e < 3; ++e) {
      ++directed[{t[e], t[(e + 1) % 3]}];
      ++used[t[e]];
    }
  EdgeUse result;
  result.vertices = used.size();
  std::map<std::pair<int, int>, int> undirected;
  for (const auto& [edge, count] : directed) {
    if (count != 1) result.oriented = false;
    undirected[{std::min(edge.first, edge.second), std::max(edge.first, edge.second)}] += count;
  }
  result.edges = undirected.size();
  for (const auto& [edge, count] : undirected)
    if (count != 2) result.closed = false;
  return result;
}

double SignedVolume(const hvector<ZELSimpleTriangle>& triangles,
                    const hvector<ZELFloatVector3>& vertices) {
  // The lambda argument selects the template overload in the header, so this does not call itself.
  return SignedVolume(triangles, [&](int i) {
    const ZELFloatVector3& v = vertices[static_cast<std::size_t>(i)];
    return CVGFixedSizeVector<3>(v.x, v.y, v.z);
  });
}

double SurfaceArea(const hvector<ZELSimpleTriangle>& triangles,
                   const hvector<ZELFloatVector3>& vertices) {
  double sum = 0.0;
  for (const ZELSimpleTriangle& t : triangles) {
    auto at = [&](int i) {
      const ZELFloatVector3& v = vertices[static_cast<std::size_t>(t[i])];
      return CVGFixedSizeVector<3>(v.x, v.y, v.z);
    };
    // The cross product's length is twice the triangle's area, and a degenerate triangle adds
    // zero.
    sum += 0.5 * Cross(at(1) - at(0), at(2) - at(0)).Length();
  }
  return sum;
}

bool InsideClosedMesh(const Vec& p, const hvector<ZELFloatVector3>& vertices,
                      const hvector<ZELSimpleTriangle>& triangles) {
  // The direction is skew to all three axes, so the ray never runs parallel to the faces of an
  // axis-aligned box.
  const Vec d = Vec(0.5773, 0.4082, 0.7071) / Vec(0.5773, 0.4082, 0.7071).Length();
  int crossings = 0;
  for (const ZELSimpleTriangle& t : triangles) {
    const Vec a = Position(vertices, t[0]), b = Position(vertices, t[1]), c = Position(vertices, t[2]);
    const Vec e1 = b - a, e2 = c - a;
    const Vec h = Cross(d, e2);
    const double det = e1.Dot(h);
    // A determinant this small means a ray parallel to the triangle's plane or a triangle without
    // area; dividing by it would be meaningless.
    if (std::fabs(det) < 1e-300) continue;
    const Vec s = p - a;
    const double u = s.Dot(h) / det;
    if (u < 0 || u > 1) continue;
    const Vec q = Cross(s, e1);
    const double v = d.Dot(q) / det;
    if (v < 0 || u + v > 1) continue;
    // u and v place the hit within the triangle; this last quotient is its distance along the ray,
    // so hits behind p are not counted.
    if (e2.Dot(q) / det > 0) ++crossings;
  }
  return crossings % 2 == 1;
}

double DistanceToTriangle(const Vec& p, const Vec& a, const Vec& b, const Vec& c) {
  const Vec n = Cross(b - a, c - a);
  const double n2 = n.Dot(n);
  if (n2 > 0) {
    // n is not normalised, hence the division by its squared length to project p onto the plane.
    const Vec q = p - (n.Dot(p - a) / n2) * n;
    const bool inside = Cross(b - a, q - a).Dot(n) >= 0 && Cross(c - b, q - b).Dot(n) >= 0 &&
                        Cross(a - c, q - c).Dot(n) >= 0;
    if (inside) return (p - q).Length();
  }
  // Reached when the projection falls outside or the triangle has no area. Clamping keeps the
  // nearest point between the ends, and a segment of zero length is treated as its one point.
  auto segment = [&](const Vec& u, const Vec& w) {
    const Vec d = w - u;
    const double l2 = d.Dot(d);
    const double t = l2 > 0 ? std::clamp((p - u).Dot(d) / l2, 0.0, 1.0) : 0.0;
    return (u + t * d - p).Length();
  };
  return std::min({segment(a, b), segment(b, c), segment(c, a)});
}

double DistanceToMesh(const Vec& p, const hvector<ZELFloatVector3>& vertices,
                      const hvector<ZELSimpleTriangle>& triangles) {
  // An empty mesh returns this value.
  double best = 1e300;
  for (const ZELSimpleTriangle& t : triangles)
    best = std::min(best, DistanceToTriangle(p, Position(vertices, t[0]), Position(vertices, t[1]),
                                             Position(vertices, t[2])));
  return best;
}

bool SegmentCrossesTriangle(const Vec& p, const Vec& q, const Vec& a, const Vec& b, const Vec& c) {
  const Vec n = Cross(b - a, c - a);
  const double dp = n.Dot(p - a), dq = n.Dot(q - a);
  // Both ends on one side, or an end exactly on the plane, is no crossing. This also rejects
  // coplanar segments and triangles without area, whose n is zero.
  if ((dp > 0) == (dq > 0) || dp == 0 || dq == 0) return false;
  // dp and dq have opposite signs here, so the divisor cannot be zero: dp = 3 and dq = -1 put x
  // three quarters of the way to q.
  const Vec x = p + (dp / (dp - dq)) * (q - p);
  const double eps = 1e-12 * n.Length();
  return Cross(b - a, x - a).Dot(n) > eps && Cross(c - b, x - b).Dot(n) > eps &&
         Cross(a - c, x - c).Dot(n) > eps;
}

long long CountSelfIntersections(const hvector<ZELFloatVector3>& vertices,
                                 const hvector<ZELSimpleTriangle>& triangles) {
  long long count = 0;
  const std::size_t n = triangles.size();
  std::vector<std::array<Vec, 3>> corners(n);
  std::vector<std::array<double, 6>> boxes(n);
  for (std::size_t i = 0; i < n; ++i) {
    for (int k = 0; k < 3; ++k) corners[i][k] = Position(vertices, triangles[i][k]);
    for (int a = 0; a < 3; ++a) {
      // Slots 0 to 2 hold the box's minimum and 3 to 5 its maximum, per axis.
      boxes[i][a] = std::min({corners[i][0][a], corners[i][1][a], corners[i][2][a]});
      boxes[i][3 + a] = std::max({corners[i][0][a], corners[i][1][a], corners[i][2][a]});
    }
  }
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j) {
      bool apart = false;
      // The comparison is strict, so boxes that merely touch still go on to the exact test.
      for (int a = 0; a < 3; ++a) apart = apart || boxes[i][3 + a] < boxes[j][a] || boxes[j][3 + a] < boxes[i][a];
      if (apart) continue;
      bool shared = false;
      // Neighbours meet at their common vertex by design, so they are left out. Sharing is judged
      // by index, not by position.
      for (int u = 0; u < 3; ++u)
        for (int w = 0; w < 3; ++w) shared = shared || triangles[i][u] == triangles[j][w];
      if (shared) continue;
      bool crosses = false;
      for (int e = 0; e < 3 && !crosses; ++e) {
        // Edges are tried both ways, since one triangle may pierce the other without any of its
        // own edges being pierced.
        crosses = SegmentCrossesTriangle(corners[i][e], corners[i][(e + 1) % 3], corners[j][0], corners[j][1], corners[j][2]) ||
                  SegmentCrossesTriangle(corners[j][e], corners[j][(e + 1) % 3], corners[i][0], corners[i][1], corners[i][2]);
      }
      if (crosses) ++count;
    }
  return count;
}

}  // namespace hullchecks
