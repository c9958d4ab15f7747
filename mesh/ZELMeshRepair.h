#pragma once
// The repair that cuts triangles out of a closed, consistently oriented mesh
// and closes the cuts. The clip at a plane reaches it through this interface;
// the engine holds the installed implementation (ZELPrivateData::meshRepair).

#include <set>

#include "core/CVGHandle.h"
#include "geometry/ZELFloatVector3.h"
#include "geometry/ZELSimpleTriangle.h"

// What a repair did.
enum class ZELRepairStatus {
  // Triangles were cut out and the mesh closed again; both lists replaced.
  Repaired,
  // No triangle to cut out: both lists left as they were.
  NothingFound,
  // The cut could not be closed: both lists left exactly as they were.
  GaveUp,
  // Nothing survived: the triangle list is empty (the vertex list is
  // compacted to nothing when compaction is on).
  NoTriangleLeft,
};

struct ZELRepairSettings {
  // Also cut out every triangle that crosses another triangle of the mesh.
  bool detectIntersections = false;
  // Renumber the vertices at the end, dropping those no triangle uses.
  bool compactVertices = true;
  // A connected component survives only when its volume, triangle count,
  // volume over the largest volume and count over the largest count all
  // exceed these.
  double minVolume = 0.0;
  int minSize = 0;
  double minVolumeFraction = 0.001;
  double minSizeFraction = 0.0;

  // The clip's cut: no intersection search, vertices compacted.
  static constexpr ZELRepairSettings Clip() { return {false, true, 0.0, 0, 0.001, 0.0}; }
  // The optimiser's pass: intersections searched, vertex numbers kept.
  static constexpr ZELRepairSettings Optimiser() { return {true, false, 0.0, 0, 0.001, 0.0}; }

  friend bool operator==(const ZELRepairSettings&, const ZELRepairSettings&) = default;
};

class ZELMeshRepair {
public:
  virtual ~ZELMeshRepair() = default;
  // Cuts out every triangle that uses a vertex of removeVertices (and, when
  // the settings ask, every self-intersecting one), closes the cuts and drops
  // invalid components, writing the result into both lists. One call serves
  // one repair, so an implementation may be shared between threads.
  virtual ZELRepairStatus Repair(hvector<ZELFloatVector3>& vertices,
                                 hvector<ZELSimpleTriangle>& triangles,
                                 const std::set<int>& removeVertices,
                                 const ZELRepairSettings& settings) const = 0;
};
