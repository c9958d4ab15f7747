#pragma once
// Repair of a closed, consistently oriented triangle mesh: triangles around
// a set of vertices (and, when asked, every triangle that crosses another)
// are cut out, the holes are traced as loops of existing vertices and sewn
// shut, facing pairs of loops by a band between them and every other loop
// by clipping ears, and the components that are inside out or tiny against
// the largest are dropped. No vertex is ever created or moved.
//
// One object serves one call of Fuse; it keeps no state between calls and
// takes no lock. Random closing directions come from CVGRandom, which it
// never seeds.

#include <cstddef>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "core/CVGHandle.h"
#include "geometry/ZELFloatVector3.h"
#include "geometry/ZELSimpleTriangle.h"
#include "geometry/ZELVertexPair.h"
#include "mesh/ZELDirectedEdgeTable.h"
#include "mesh/ZELMeshRepair.h"

// The settings and outcome of the repair interface: Clip() and Optimiser()
// are the two callers' presets.
using ZELFuseSettings = ZELRepairSettings;
using ZELFuseStatus = ZELRepairStatus;

const char* ZELFuseStatusName(ZELFuseStatus status) noexcept;

// What one call did, for diagnostics and tools.
struct ZELFuseStatistics {
  int trianglesFound = 0;   // triangles found to cut out, before the cut grows
  int loops = 0;            // cut loops traced
  int bands = 0;            // pairs of loops joined by a band
  int closings = 0;         // loops closed on their own
  int restarts = 0;         // closings started again with a random direction
  int components = 0;       // components of the sewn mesh
  int componentsKept = 0;
};

// One cut loop: its outward unit normal, centroid, perimeter (closing edge
// included), perimeter per vertex, and the loop (null once joined or closed).
struct ZELCutLoopRecord {
  double normal[3] = {0, 0, 0};
  double centroid[3] = {0, 0, 0};
  double perimeter = 0.0;
  double meanEdgeLength = 0.0;
  std::vector<int>* loop = nullptr;
};

class ZELFuseMesh {
public:
  using VertexList = hvector<ZELFloatVector3>;
  using TriangleList = hvector<ZELSimpleTriangle>;
  using EdgeKey = ZELVertexPair;  // a directed edge (first -> second)
  static EdgeKey Directed(int from, int to) noexcept { return ZELVertexPair(from, to, false); }
  // The triangle of m_newTriangles holding a directed edge, and the corner
  // the edge starts from.
  using EdgeOwner = ZELDirectedEdgeTable::Owner;

  // Number of restarts of one closing before the whole repair gives up.
  static constexpr int MaxCloseRestarts = 16;
  // Number of loop tracings, each growing the cut, before it gives up.
  static constexpr int MaxTracings = 10;

  ZELFuseMesh(const VertexList& vertices, const TriangleList& triangles, const ZELFuseSettings& settings);

  // Runs the repair. The outputs may be the lists the object was built from;
  // they are written only when the status is Repaired or NoTriangleLeft.
  // Throws CVGException "can't close loop" where the cut reaches an open
  // boundary of the input (outputs untouched), and "triangle vertex index out
  // of range" for a triangle naming a vertex the list does not hold.
  ZELFuseStatus Fuse(VertexList& outVertices, TriangleList& outTriangles, const std::set<int>& removeVertices);

  const ZELFuseStatistics& Statistics() const noexcept { return m_statistics; }

  // The steps of Fuse, public so that each can be driven on its own.

  // Adds every triangle using a vertex of the set to the triangles to cut.
  void MarkTrianglesOfVertices(const std::set<int>& vertices);
  // Traces the boundary of the cut into loops; false (after growing the cut
  // around the vertices where the boundary touches itself) when it has to be
  // traced again.
  bool FindCutLoops();
  // The kept triangles become the start of the new triangle list.
  void SetupEdgeMap();
  // Joins or closes every loop; throws GiveUp when a loop cannot be closed.
  void MergeCuts();
  // Keeps the triangles of the valid components in out.
  void SelectValidComponents(TriangleList& out);
  void CompactVertices(VertexList& outVertices, TriangleList& outTriangles) const;

  void DescribeLoops();
  double MeanNearestDistance(const std::vector<int>& a, const std::vector<int>& b) const;
  bool MergeCutPair(const std::vector<int>& a, const std::vector<int>& b, double perimeterA, double perimeterB);
  void CloseCut(const std::vector<int>& loop, const double direction[3]);
  double EarCost(const std::vector<int>& loop, int k, const double direction[3]) const;
  static void PlaneFrame(const double n[3], double u[3], double w[3]);

  void AddTriangle(int a, int b, int c);
  bool CanAddTriangle(int a, int b, int c) const;
  void RemoveTrianglesFrom(int count);

  // Thrown inside the repair when a loop cannot be closed after
  // MaxCloseRestarts restarts; Fuse turns it into ZELFuseStatus::GaveUp.
  struct GiveUp {};

  // State, readable (and the loops settable) for tests.
  const std::set<int>& BadTriangles() const noexcept { return m_badTriangles; }
  std::vector<std::vector<int>>& Loops() noexcept { return m_loops; }
  const std::vector<ZELCutLoopRecord>& LoopRecords() const noexcept { return m_loopRecords; }
  const TriangleList& NewTriangles() const noexcept { return m_newTriangles; }
  const ZELDirectedEdgeTable& EdgeMap() const noexcept { return m_edgeMap; }

private:
  // The position of vertex i in double precision.
  void Position(int i, double p[3]) const;
  double Distance(int a, int b) const;
  void CloseCutOnce(const std::vector<int>& loop, const double direction[3], bool& closed);

  VertexList m_vertices;
  TriangleList m_triangles;
  std::set<int> m_badTriangles;
  std::vector<std::vector<int>> m_loops;
  std::vector<ZELCutLoopRecord> m_loopRecords;
  ZELDirectedEdgeTable m_edgeMap;
  double m_minVolume;
  int m_minSize;
  double m_minVolumeFraction;
  double m_minSizeFraction;
  bool m_compactVertices;
  TriangleList m_newTriangles;
  bool m_detectIntersections;
  ZELFuseStatistics m_statistics;
};

// The repair interface served by ZELFuseMesh: one object per call.
class ZELFuseRepair final : public ZELMeshRepair {
public:
  ZELRepairStatus Repair(hvector<ZELFloatVector3>& vertices, hvector<ZELSimpleTriangle>& triangles,
                         const std::set<int>& removeVertices, const ZELRepairSettings& settings) const override;
};
