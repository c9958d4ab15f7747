#pragma once
// Edge splitting of a triangle mesh: one pass asks a predicate about every
// edge once, appends a vertex on each edge it splits and re-triangulates the
// triangles around the new vertices, keeping their orientation. Existing
// vertices keep their numbers; new ones follow in the order in which their
// edges are first met (triangles in list order, edges 0, 1, 2 of each, edge k
// joining corners k and k + 1).
//
// The predicates: ZELSubdivideMesh splits long edges inside a height band at
// a slightly jittered midpoint, ZELSetSubdivideMesh splits the edges of a
// given set at their midpoints, ZELClipMesh splits the edges that cross a
// horizontal plane where they cross it.

#include <map>
#include <set>
#include <utility>

#include "core/CVGHandle.h"
#include "geometry/ZELFloatVector3.h"
#include "geometry/ZELSimpleTriangle.h"
#include "mesh/ZELMeshRepair.h"

// An edge as (smaller vertex index, larger vertex index).
using ZELEdgeKey = std::pair<int, int>;
// Per edge of one pass: the index of the vertex made on it, or -1 for an
// edge the predicate declined.
using ZELEdgeSplitMap = std::map<ZELEdgeKey, int>;

class ZELBaseSubdivideMesh {
public:
  // Whether the edge is split; if so, writes the new vertex. first is the
  // position of the vertex with the smaller index.
  virtual bool SplitEdge(const ZELEdgeKey& edge, const ZELFloatVector3& first,
                         const ZELFloatVector3& second, ZELFloatVector3& newPoint) const = 0;
  virtual ~ZELBaseSubdivideMesh() = default;

  // One pass with a fresh edge map.
  void Subdivide(hvector<ZELFloatVector3>& vertices, hvector<ZELSimpleTriangle>& triangles) const;
  // One pass with the caller's map: edges already in it are not asked about
  // again (split exactly when their entry is not -1). Afterwards the map
  // holds every edge of the input triangles. A triangle naming a vertex
  // outside the list throws CVGException "programming error" before
  // anything changes.
  void SubdivideEdges(hvector<ZELFloatVector3>& vertices, hvector<ZELSimpleTriangle>& triangles,
                      ZELEdgeSplitMap& edges) const;
};

// Splits an edge whose two ends both lie in lowestZ <= z <= highestZ and
// which is strictly longer than lengthLimit. The new vertex is the midpoint
// moved by up to jitter along each axis, drawn from CVGRandom.
class ZELSubdivideMesh : public ZELBaseSubdivideMesh {
public:
  ZELSubdivideMesh(double lengthLimit, double lowestZ, double highestZ, double jitter)
      : lengthLimit(lengthLimit), lowestZ(lowestZ), highestZ(highestZ), jitter(jitter) {}
  bool SplitEdge(const ZELEdgeKey& edge, const ZELFloatVector3& first, const ZELFloatVector3& second,
                 ZELFloatVector3& newPoint) const override;

  double lengthLimit;
  double lowestZ;
  double highestZ;
  double jitter;
};

// Splits the edges of a set (not owned) at their midpoints.
class ZELSetSubdivideMesh : public ZELBaseSubdivideMesh {
public:
  explicit ZELSetSubdivideMesh(const std::set<ZELEdgeKey>* edges) : edges(edges) {}
  bool SplitEdge(const ZELEdgeKey& edge, const ZELFloatVector3& first, const ZELFloatVector3& second,
                 ZELFloatVector3& newPoint) const override;

  const std::set<ZELEdgeKey>* edges;
};

// Splits an edge whose ends lie more than 1e-6 apart on either side of the
// plane z = height (taken as a float) at the point where it crosses it.
class ZELClipMesh : public ZELBaseSubdivideMesh {
public:
  explicit ZELClipMesh(double height) : height(height) {}
  bool SplitEdge(const ZELEdgeKey& edge, const ZELFloatVector3& first, const ZELFloatVector3& second,
                 ZELFloatVector3& newPoint) const override;

  // Cuts the mesh at the plane and removes everything below it: splits the
  // crossing edges, then lets the repair cut out every triangle using a
  // vertex below height - 1e-6 and close the cut (clip settings). Both lists
  // are written only when the repair did not give up; a repair's exception
  // also leaves them as they were.
  ZELRepairStatus Clip(hvector<ZELSimpleTriangle>& triangles, hvector<ZELFloatVector3>& vertices,
                       const ZELMeshRepair& repair) const;

  double height;
};

// Uniform refinement of a freshly carved surface (lists changed in place):
// passes of ZELSubdivideMesh split every edge longer than a limit that
// starts at the object size and shrinks by the square root of one half
// whenever a pass splits nothing, until the limit falls below 0.05 of the
// size or the next pass would give vertexLimit vertices or more (that pass
// is dropped). Then every edge shorter than 0.0005 of the size that may
// collapse is collapsed.
void RefineMesh(hvector<ZELFloatVector3>& vertices, hvector<ZELSimpleTriangle>& triangles,
                unsigned int vertexLimit);
