#pragma once
// Checks of closed triangle meshes shared by the triangulator, generator and
// hull tests: edge use, Euler characteristic and signed volume.

#include <array>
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

inline EdgeUse CheckEdges(const hvector<ZELSimpleTriangle>& triangles) {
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

inline double SignedVolume(const hvector<ZELSimpleTriangle>& triangles,
                           const hvector<ZELFloatVector3>& vertices) {
  return SignedVolume(triangles, [&](int i) {
    const ZELFloatVector3& v = vertices[static_cast<std::size_t>(i)];
    return CVGFixedSizeVector<3>(v.x, v.y, v.z);
  });
}

inline double SurfaceArea(const hvector<ZELSimpleTriangle>& triangles,
                          const hvector<ZELFloatVector3>& vertices) {
  double sum = 0.0;
  for (const ZELSimpleTriangle& t : triangles) {
    auto at = [&](int i) {
      const ZELFloatVector3& v = vertices[static_cast<std::size_t>(t[i])];
      return CVGFixedSizeVector<3>(v.x, v.y, v.z);
    };
    sum += 0.5 * Cross(at(1) - at(0), at(2) - at(0)).Length();
  }
  return sum;
}

}  // namespace hullchecks
