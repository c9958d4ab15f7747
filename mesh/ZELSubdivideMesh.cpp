/*
 * Refines a triangle mesh by putting new vertices on edges. SubdivideEdges makes one pass: it asks
 * the virtual SplitEdge about an edge when a triangle first brings it up, remembers the answer,
 * and replaces the triangle by one to four, depending on how many of its edges were split. The
 * SplitEdge rules pick long edges, a given set, or edges crossing a plane. Clip follows its pass
 * with the repair that removes what lies below the plane; RefineMesh repeats passes under a
 * shrinking length limit, then decimates.
 */
#include "mesh/ZELSubdivideMesh.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>
#include <vector>

#include "core/CVGException.h"
#include "core/CVGProgress.h"
#include "core/CVGRandom.h"
#include "core/Trace.h"
#include "mesh/ZELDecimator.h"
#include "mesh/ZELDirectedEdgeTable.h"
#include "mesh/ZELObjectSize.h"

namespace {

// The float nearest 1e-6: the margin around the clip plane.
constexpr float kPlaneMargin = 1e-6f;

ZELFloatVector3 Narrow(double x, double y, double z) {
  return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
}

}  // namespace

void ZELBaseSubdivideMesh::Subdivide(hvector<ZELFloatVector3>& vertices,
                                     hvector<ZELSimpleTriangle>& triangles) const {
  ZELEdgeSplitMap edges;
  SubdivideEdges(vertices, triangles, edges);
}

// Entries already in edges are followed without asking SplitEdge: -1 keeps the edge whole, another
// value is the vertex to use on it. The caller's lists are replaced only at the end, so the
// exception for a bad index leaves them as they were.
void ZELBaseSubdivideMesh::SubdivideEdges(hvector<ZELFloatVector3>& vertices,
                                          hvector<ZELSimpleTriangle>& triangles,
                                          ZELEdgeSplitMap& edges) const {
  const auto count = static_cast<long long>(vertices.size());
  for (const ZELSimpleTriangle& t : std::as_const(triangles))
    for (int k = 0; k < 3; ++k)
      if (t[k] < 0 || t[k] >= count) throw CVGException("programming error");

  hvector<ZELFloatVector3> newVertices = vertices;
  hvector<ZELSimpleTriangle> newTriangles;
  newTriangles.reserve(triangles.size());
  // The edges met in this pass, in a hash table (owner: the new vertex or -1),
  // and those the caller's map lacks, with their vertex, in the order met;
  // they join the map at the end.
  ZELDirectedEdgeTable met;
  met.reserve(triangles.size() * 3 / 2 + 16);
  std::vector<std::pair<ZELEdgeKey, int>> added;
  added.reserve(triangles.size() * 3 / 2 + 16);
  for (const ZELSimpleTriangle& t : std::as_const(triangles)) {
    int m[3];
    bool split[3];
    int splitCount = 0;
    for (int k = 0; k < 3; ++k) {
      // Smaller index first, so that two triangles running along the edge in opposite directions
      // look up the same entry.
      const ZELEdgeKey key = std::minmax(t[k], t[(k + 1) % 3]);
      const ZELVertexPair pair(key.first, key.second, false);
      const ZELDirectedEdgeTable::Owner* owner = met.find(pair);
      if (owner == nullptr) {
        int index = -1;
        if (const auto given = edges.find(key); given != edges.end()) {
          index = given->second;
        } else {
          ZELFloatVector3 point;
          // One call per edge keeps neighbours joined: with a random shift, a second call from the
          // other triangle would give another point and open a crack. The point is appended only
          // afterwards, since growing the list could move the two ends passed by reference.
          if (SplitEdge(key, std::as_const(newVertices)[static_cast<std::size_t>(key.first)],
                        std::as_const(newVertices)[static_cast<std::size_t>(key.second)], point)) {
            index = static_cast<int>(newVertices.size());
            newVertices.push_back(point);
          }
          added.emplace_back(key, index);
        }
        met.insert(pair, {index, 0});
        m[k] = index;
      } else {
        m[k] = owner->triangle;
      }
      split[k] = m[k] != -1;
      splitCount += split[k] ? 1 : 0;
    }
    const int r[3] = {t[0], t[1], t[2]};
    switch (splitCount) {
      case 0:
        newTriangles.push_back(t);
        break;
      // m[k] lies between corners k and k + 1. Each case keeps the turning direction of the old
      // triangle; with edge 0 split, (r0, r1, r2) becomes (r0, m0, r2) and (m0, r1, r2).
      case 1: {
        const int i = split[0] ? 0 : split[1] ? 1 : 2;
        newTriangles.push_back({r[i], m[i], r[(i + 2) % 3]});
        newTriangles.push_back({m[i], r[(i + 1) % 3], r[(i + 2) % 3]});
        break;
      }
      // Here i is the edge left whole. For i = 0 the corner r2 is cut off as (m1, r2, m2), and the
      // remaining four-sided piece is divided from r1 to m2.
      case 2: {
        const int i = !split[0] ? 0 : !split[1] ? 1 : 2;
        const int j = (i + 1) % 3, l = (i + 2) % 3;
        newTriangles.push_back({r[j], m[j], m[l]});
        newTriangles.push_back({m[j], r[l], m[l]});
        newTriangles.push_back({m[l], r[i], r[j]});
        break;
      }
      default:
        newTriangles.push_back({r[0], m[0], m[2]});
        newTriangles.push_back({m[0], r[1], m[1]});
        newTriangles.push_back({m[1], r[2], m[2]});
        newTriangles.push_back({m[0], m[1], m[2]});
        break;
    }
  }
  // The new entries in key order, each placed before the caller's next
  // larger key.
  std::sort(added.begin(), added.end());
  auto hint = edges.begin();
  for (const auto& [key, index] : added) {
    while (hint != edges.end() && hint->first < key) ++hint;
    hint = std::next(edges.emplace_hint(hint, key, index));
  }
  vertices = std::move(newVertices);
  triangles = std::move(newTriangles);
}

bool ZELSubdivideMesh::SplitEdge(const ZELEdgeKey&, const ZELFloatVector3& first,
                                 const ZELFloatVector3& second, ZELFloatVector3& newPoint) const {
  auto inBand = [this](float z) { return lowestZ <= z && z <= highestZ; };
  if (!inBand(first.z) || !inBand(second.z)) return false;
  const double dx = static_cast<double>(second.x) - first.x;
  const double dy = static_cast<double>(second.y) - first.y;
  const double dz = static_cast<double>(second.z) - first.z;
  if (!(dx * dx + dy * dy + dz * dz > lengthLimit * lengthLimit)) return false;
  const double scale = 1.0 / CVGRandom::Max;
  // Drawn in separate statements because the order in which arguments are evaluated is not fixed.
  // The first draw shifts z, the last x; a value of 0.75 shifts by half of jitter.
  const double r1 = CVGRandom::Next() * scale;
  const double r2 = CVGRandom::Next() * scale;
  const double r3 = CVGRandom::Next() * scale;
  newPoint = Narrow(0.5 * (static_cast<double>(first.x) + second.x) + jitter * (2.0 * r3 - 1.0),
                    0.5 * (static_cast<double>(first.y) + second.y) + jitter * (2.0 * r2 - 1.0),
                    0.5 * (static_cast<double>(first.z) + second.z) + jitter * (2.0 * r1 - 1.0));
  return true;
}

bool ZELSetSubdivideMesh::SplitEdge(const ZELEdgeKey& edge, const ZELFloatVector3& first,
                                    const ZELFloatVector3& second, ZELFloatVector3& newPoint) const {
  if (edges == nullptr || !edges->contains(edge)) return false;
  newPoint = Narrow(0.5 * (static_cast<double>(first.x) + second.x),
                    0.5 * (static_cast<double>(first.y) + second.y),
                    0.5 * (static_cast<double>(first.z) + second.z));
  return true;
}

bool ZELClipMesh::SplitEdge(const ZELEdgeKey&, const ZELFloatVector3& first, const ZELFloatVector3& second,
                            ZELFloatVector3& newPoint) const {
  const float h = static_cast<float>(height);
  const float d1 = first.z - h;
  const float d2 = second.z - h;
  const bool crosses = (d1 > kPlaneMargin && d2 < -kPlaneMargin) || (d1 < -kPlaneMargin && d2 > kPlaneMargin);
  if (!crosses) return false;
  // Each end is weighted by the other end's distance to the plane: with the plane at 0 and ends at
  // 3 and -1, the weights are 1 and 3, so z is (1 * 3 + 3 * -1) / 4 = 0. The sum cannot be zero,
  // as both distances exceed the margin.
  const double w1 = std::fabs(static_cast<double>(d2)), w2 = std::fabs(static_cast<double>(d1));
  const double sum = w1 + w2;
  newPoint = Narrow((w1 * first.x + w2 * second.x) / sum, (w1 * first.y + w2 * second.y) / sum,
                    (w1 * first.z + w2 * second.z) / sum);
  return true;
}

ZELRepairStatus ZELClipMesh::Clip(hvector<ZELSimpleTriangle>& triangles, hvector<ZELFloatVector3>& vertices,
                                  const ZELMeshRepair& repair) const {
  hvector<ZELFloatVector3> cutVertices = vertices;
  hvector<ZELSimpleTriangle> cutTriangles = triangles;
  // The repair drops whole triangles, so those straddling the plane must be divided first, or
  // their upper part would go too.
  Subdivide(cutVertices, cutTriangles);
  const double below = height - static_cast<double>(kPlaneMargin);
  std::set<int> removed;
  for (std::size_t i = 0; i < cutVertices.size(); ++i)
    if (std::as_const(cutVertices)[i].z < below) removed.insert(static_cast<int>(i));
  const ZELRepairStatus status = repair.Repair(cutVertices, cutTriangles, removed, ZELRepairSettings::Clip());
  if (status == ZELRepairStatus::GaveUp) return status;
  vertices = std::move(cutVertices);
  triangles = std::move(cutTriangles);
  return status;
}

void RefineMesh(hvector<ZELFloatVector3>& vertices, hvector<ZELSimpleTriangle>& triangles,
                unsigned int vertexLimit) {
  const double size = ZELObjectSize(vertices);
  const double floor = 0.05 * size;
  double limit = size;
  CVGIntervalProgressReporter progress;
  progress.NextInterval(10);
  for (;;) {
    Trace("refining mesh %d %f", static_cast<int>(vertices.size()), limit / size);
    hvector<ZELFloatVector3> finerVertices = vertices;
    hvector<ZELSimpleTriangle> finerTriangles = triangles;
    ZELSubdivideMesh(limit, -1e6, 1e6, 1e-6).Subdivide(finerVertices, finerTriangles);
    // The pass that reaches vertexLimit is thrown away, and the mesh from before it is kept.
    if (finerVertices.size() >= vertexLimit) break;
    const bool added = finerVertices.size() > vertices.size();
    vertices = std::move(finerVertices);
    triangles = std::move(finerTriangles);
    // After a pass that added points the same limit is tried again, as the halves of a long edge
    // may still exceed it.
    if (added) continue;
    // A mesh without extent has no edge to split at any limit.
    if (limit < floor || !(limit > 0.0)) break;
    // Two steps halve the limit. For size 100 it goes 100, 70.7, 50 and so on down to 4.42, below
    // the floor of 5, where the first pass that adds nothing ends the loop.
    limit *= std::sqrt(0.5);
  }
  progress.NextInterval(100);
  ZELDecimator(0, 0.0005 * size, 0.0, true).Decimate(vertices, triangles);
}
