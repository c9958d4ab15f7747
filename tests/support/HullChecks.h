#pragma once
// Checks of closed triangle meshes shared by the hull tests, the
// visual-hull tool and its benchmark: edge use, signed volume and area,
// inside tests and distances by brute force, and triangle-pair
// intersections. The brute-force loops live in the tavo_meshchecks library,
// built at full speed whatever the test programs' own level.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <map>
#include <utility>
#include <vector>

#include "core/CVGHandle.h"
#include "geometry/CVGFixedSize.h"
#include "geometry/ZELFloatVector3.h"
#include "geometry/ZELSimpleTriangle.h"

namespace hullchecks {

struct EdgeUse {
  bool closed = true;      // every undirected edge used by exactly two triangles
  bool oriented = true;    // every directed edge used once
  std::size_t edges = 0;   // undirected edges
  std::size_t vertices = 0;  // vertices used by some triangle
};

EdgeUse CheckEdges(const hvector<ZELSimpleTriangle>& triangles);

// Six times the signed volume, from double positions.
template <class Position>
double SignedVolume(const hvector<ZELSimpleTriangle>& triangles, Position position) {
  double sum = 0.0;
  for (const ZELSimpleTriangle& t : triangles) {
    const CVGFixedSizeVector<3> a = position(t[0]), b = position(t[1]), c = position(t[2]);
    sum += a.Dot(Cross(b, c));
  }
  return sum / 6.0;
}

double SignedVolume(const hvector<ZELSimpleTriangle>& triangles,
                    const hvector<ZELFloatVector3>& vertices);

double SurfaceArea(const hvector<ZELSimpleTriangle>& triangles,
                   const hvector<ZELFloatVector3>& vertices);

using Vec = CVGFixedSizeVector<3>;

inline Vec Position(const hvector<ZELFloatVector3>& vertices, int i) {
  const ZELFloatVector3& v = vertices[static_cast<std::size_t>(i)];
  return Vec(v.x, v.y, v.z);
}

// Parity of the crossings of a ray from p (in a fixed skew direction) with
// the triangles of a closed mesh.
bool InsideClosedMesh(const Vec& p, const hvector<ZELFloatVector3>& vertices,
                      const hvector<ZELSimpleTriangle>& triangles);

// Distance from p to triangle abc.
double DistanceToTriangle(const Vec& p, const Vec& a, const Vec& b, const Vec& c);

double DistanceToMesh(const Vec& p, const hvector<ZELFloatVector3>& vertices,
                      const hvector<ZELSimpleTriangle>& triangles);

// Whether segment pq crosses triangle abc strictly inside it.
bool SegmentCrossesTriangle(const Vec& p, const Vec& q, const Vec& a, const Vec& b, const Vec& c);

// Pairs of triangles sharing no vertex where an edge of one crosses the
// other, by brute force.
long long CountSelfIntersections(const hvector<ZELFloatVector3>& vertices,
                                 const hvector<ZELSimpleTriangle>& triangles);

}  // namespace hullchecks
