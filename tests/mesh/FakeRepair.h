#pragma once
// A stand-in for the mesh repair: it deletes every triangle that uses a
// listed vertex (closing nothing), records what it was given, and can be told
// to give up instead.

#include <optional>
#include <set>
#include <utility>

#include "mesh/ZELMeshRepair.h"

class FakeRepair : public ZELMeshRepair {
public:
  ZELRepairStatus Repair(hvector<ZELFloatVector3>& vertices, hvector<ZELSimpleTriangle>& triangles,
                         const std::set<int>& removeVertices, const ZELRepairSettings& settings) const override {
    ++calls;
    removed = removeVertices;
    passed = settings;
    seenVertices = vertices;
    seenTriangles = triangles;
    if (giveUp) return ZELRepairStatus::GaveUp;
    hvector<ZELSimpleTriangle> kept;
    for (const ZELSimpleTriangle& t : std::as_const(triangles))
      if (!removeVertices.contains(t[0]) && !removeVertices.contains(t[1]) && !removeVertices.contains(t[2]))
        kept.push_back(t);
    if (kept.size() == triangles.size()) return ZELRepairStatus::NothingFound;
    triangles = kept;
    return kept.empty() ? ZELRepairStatus::NoTriangleLeft : ZELRepairStatus::Repaired;
  }

  bool giveUp = false;
  mutable int calls = 0;
  mutable std::set<int> removed;
  mutable std::optional<ZELRepairSettings> passed;
  mutable hvector<ZELFloatVector3> seenVertices;
  mutable hvector<ZELSimpleTriangle> seenTriangles;
};
