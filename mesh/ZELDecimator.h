#pragma once
// The decimator front end: the one way into the edge-collapse engine. It
// carries the settings of one decimation, copies a mesh from the shared lists
// into an engine of its own, runs a driver and writes the result back. Each
// call uses a fresh engine, so decimators may run on several threads at once.
//
// Settings used by the callers (target, cost bound, curvature offset,
// length-only):
//   clip, detail set-up            0, 1e6, 0.1f, no
//   refinement                     0, 0.0005 x object size, 0, yes
//   surface generation, optimiser  vertex target, 1.0, 0.1f, no
//   model decimation               0, box diagonal x factor, 0.1f, no

#include <cstdint>
#include <span>
#include <utility>

#include "core/CVGHandle.h"
#include "geometry/ZELFloatVector3.h"
#include "geometry/ZELSimpleTriangle.h"

class ZELCollapseEngine;

class ZELDecimator {
public:
  // target: vertex count to decimate to, 0 for none (until the bound);
  // collapses costing costBound or more are not made.
  ZELDecimator(int target, double costBound, double curvatureOffset, bool lengthOnly);

  // For a caller that reports progress itself; such a run is not stopped by
  // the progress manager's cancel flag either.
  void DisableProgress() { progress = false; }
  // Selects the in-place path of Decimate (relaxed topology rules, the mesh
  // written back in input order); off after construction.
  void UseInPlacePath(bool on = true) { alternativePath = on; }

  // Decimates the mesh to the target or the bound; both lists are replaced.
  // A target at or above the vertex count keeps every vertex and triangle
  // (only the vertex order changes, into collapse order; the in-place path
  // changes nothing). Throws CVGException on a triangle corner outside the
  // vertices, leaving the lists untouched.
  void Decimate(hvector<ZELFloatVector3>& vertices, hvector<ZELSimpleTriangle>& triangles);

  // Keeps every vertex but reorders them into collapse order (position 0 the
  // costliest left at the end) and renumbers the triangles (kept in their
  // order). Returns the collapse map (see MapCollapsedVertex) and sets
  // minimumCount to the vertex count at which the engine stopped. With lock
  // flags (one byte per vertex), a vertex whose byte is 1 is locked: it moves
  // only along a chain of locked vertices. Throws CVGException when the flags
  // do not match the vertices or a corner lies outside them.
  hvector<int> DecimateWithMap(hvector<ZELFloatVector3>& vertices, hvector<ZELSimpleTriangle>& triangles,
                               int& minimumCount, std::span<const std::uint8_t> lockFlags = {});

  int Target() const { return target; }
  double CostBound() const { return costBound; }
  double CurvatureOffset() const { return curvatureOffset; }
  bool LengthOnly() const { return lengthOnly; }

private:
  void ApplySettings(ZELCollapseEngine& engine) const;
  hvector<int> Run(hvector<ZELFloatVector3>& vertices, hvector<ZELSimpleTriangle>& triangles, int count,
                   std::span<const std::uint8_t> lockFlags, bool keepAll, int& result);

  int target;
  double costBound;
  bool lengthOnly;
  double curvatureOffset;
  bool alternativePath = false;
  bool progress = true;
};

// Collapses the listed edges (pairs of vertex indices) that still exist when
// their turn comes, each in its cheaper direction; both lists are replaced by
// the reduced mesh.
void CollapseVertexPairs(hvector<ZELFloatVector3>& vertices, hvector<ZELSimpleTriangle>& triangles,
                         const hvector<std::pair<int, int>>& pairs);

// The vertex standing for reordered vertex i at the level of n vertices: 0
// when n < 1; otherwise i follows the map while it is n or more.
int MapCollapsedVertex(int i, int n, std::span<const int> map);
inline int MapCollapsedVertex(int i, int n, const hvector<int>& map) {
  return MapCollapsedVertex(i, n, std::span<const int>(map.data(), map.size()));
}

// The texture-coordinate index that the first triangle of the range holding
// vertex uses at the corner where the vertex stands, or -1 when no triangle
// holds it. texTriangles runs parallel to triangles.
int FindPatchTexCoord(int vertex, std::span<const ZELSimpleTriangle> triangles,
                      std::span<const ZELSimpleTriangle> texTriangles);
