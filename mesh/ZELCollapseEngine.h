#pragma once
// The edge-collapse engine: collapses one vertex onto a neighbour at a time,
// always the vertex whose cheapest move costs least, and records the order of
// the collapses so that any coarser level can be produced later without
// running the engine again.
//
// One engine object holds the mesh of one run (vertex and triangle records,
// the cost queue and the settings); two engines may run at once on two
// threads. A driver computes the first costs of all vertices over the
// current thread pool (in vertex order when flips are weighed or costs
// traced); the collapses themselves run on the calling thread. Each driver
// starts from the vertices added so far (or from the input when none were
// added) and ends with the engine empty again, its settings kept. Costs are
// computed in single precision.
//
// Drivers:
// - DecimateToBound: collapses in cost order until the cost bound or the
//   vertex target, producing the collapse map and the permutation into
//   collapse order (position 0 holds the costliest vertex left at the end).
// - CollapseListedEdges: collapses the listed edges, producing the mesh.
// - DecimateInPlace: collapses in cost order under the relaxed topology rules
//   (folds and pinched fans resolved), producing the mesh.
//
// Costs: 1e10 marks a collapse that would break the topology, fold two faces
// onto each other or turn a face by more than 60 degrees (length-only costs
// included); 1e20 a locked vertex that may not move. Every bound passed must
// stay below 1e10.

#include <cstdint>
#include <span>
#include <vector>

#include "geometry/ZELFloatVector3.h"
#include "geometry/ZELSimpleTriangle.h"
#include "mesh/ZELSmallList.h"

class ZELCollapseEngine {
public:
  static constexpr float IllegalCost = 1e10f;
  static constexpr float LockedCost = 1e20f;
  static constexpr float IsolatedCost = -0.01f;

  struct Settings {
    bool progress = true;
    float curvatureOffset = 0.0f;
    bool lengthOnly = false;
    bool relaxed = false;
    bool queueOff = false;
    // Drivers turn it off when they start; flips are weighed only while it is on.
    bool edgeFlip = false;
    int trace = 0;
  };
  Settings settings;

  ZELCollapseEngine() = default;
  ZELCollapseEngine(const ZELCollapseEngine&) = delete;
  ZELCollapseEngine& operator=(const ZELCollapseEngine&) = delete;

  // Creates the vertices (id = index) with their lock flags (locked where the
  // byte is 1) and weights; empty spans give unlocked vertices of weight 1.
  // Throws CVGException when a span's length differs from the vertex count.
  void AddWeightedCollapseVertices(std::span<const ZELFloatVector3> vertices,
                                   std::span<const std::uint8_t> lockFlags,
                                   std::span<const float> weights);

  // Returns the vertex count at which it stopped (the target when it got
  // there). map and permutation get one entry per vertex; the map is in
  // collapse positions (see MapCollapsedVertex). Throws CVGException on a
  // triangle corner outside the vertices.
  int DecimateToBound(std::span<const ZELFloatVector3> vertices, std::span<const ZELSimpleTriangle> triangles,
                      std::vector<int>& map, std::vector<int>& permutation, double bound, int target);
  // Collapses each listed edge (ends[0][k], ends[1][k]) that still exists,
  // in the cheaper direction unless that costs 1e10 or more; the arrays get
  // the reduced mesh.
  void CollapseListedEdges(std::vector<ZELFloatVector3>& vertices, std::vector<ZELSimpleTriangle>& triangles,
                           std::span<const int> first, std::span<const int> second);
  // Reduces until the vertex count is no longer above target (0: until the
  // bound stops it); the arrays get the reduced mesh, target its vertex count.
  void DecimateInPlace(std::vector<ZELFloatVector3>& vertices, std::vector<ZELSimpleTriangle>& triangles,
                       double bound, int& target);

  // ---- single moves on a loaded mesh (for callers that drive the engine
  // themselves, and for checks of the cost rules)
  // Adds the vertices (unless added already) and the triangles.
  void Load(std::span<const ZELFloatVector3> vertices, std::span<const ZELSimpleTriangle> triangles);
  // Writes the live vertices in order (each takes its new position as its
  // id) and the live triangles renumbered; the engine stays loaded.
  void Extract(std::vector<ZELFloatVector3>& vertices, std::vector<ZELSimpleTriangle>& triangles);
  // Frees the mesh and empties the queue; the settings stay.
  void Clear();
  float EdgeCollapseCost(int u, int v);
  // Sets the vertex's cost, target and flip choice; the cost.
  float VertexCollapseCost(int u);
  int Target(int u) const { return verts[static_cast<std::size_t>(u)].target; }
  // Cost of replacing edge u-v by the edge joining the vertices opposite it;
  // 1e10 when the flip is not allowed or the edge lacks a face of either
  // direction (a border edge).
  float EdgeFlipCost(int u, int v);
  void FlipEdge(int u, int v);
  bool Exists(int u) const;
  bool AreNeighbours(int u, int v) const;
  int LiveVertexCount() const { return liveCount; }

private:
  // A vertex record keeps its lists in place up to a valence of eight (a
  // closed mesh averages six), so that costing a vertex reads one record.
  struct Vertex {
    int id = 0;
    bool locked = false;
    bool alive = true;
    bool queued = false;
    bool flip = false;
    float cost = 0.0f;
    int target = -1;
    std::uint64_t ticket = 0;  // the ticket of its live queue entry
    // What its edges' costs are made of, in neighbour order, as last
    // computed: lock and shape valid while its own version and the cost
    // epoch are cachedVersion and cachedEpoch, an edge's topology while the
    // neighbour also keeps the version it had then.
    std::uint32_t cachedVersion = 0;
    std::uint32_t cachedEpoch = 0;
    struct EdgeCost {
      // The shape cost, or while it is not known the least it can be.
      float shape;
      std::uint32_t version;
      std::int8_t topology;
      bool locked;
      bool shapeKnown;
      bool done;  // settled in the current evaluation
    };
    // Costing reads the neighbours and edge costs; the faces come last.
    ZELSmallList<int, 8> neighbours;
    ZELSmallList<EdgeCost, 8> edgeCosts;
    ZELSmallList<int, 8> faces;
  };
  // A queue entry: cost, then the order of queuing among equal costs.
  struct Entry {
    float cost;
    int vertex;
    std::uint64_t ticket;
  };
  static bool EntryAfter(const Entry& a, const Entry& b);
  // Children per heap node: four children of 16 bytes share a cache line or
  // two, and the heap is half as deep as a binary one.
  static constexpr std::size_t QueueArity = 4;
  // Heap moves; every entry moved has its place written to queueSlot.
  void QueueSiftUp(std::size_t at);
  void QueueSiftDown(std::size_t at);
  // Hints to the processor: start loading a vertex's record and queue place,
  // or its queue entry (reading nothing that matters to the results).
  void Prefetch(int u) const;
  void PrefetchQueueEntry(int u) const;
  struct Face {
    int v[3] = {0, 0, 0};
    float n[3] = {0, 0, 0};
    float length = 0.0f;
    bool alive = true;
  };

  void AddDefaultVertices(std::span<const ZELFloatVector3> vertices);
  void AddTriangles(std::span<const ZELSimpleTriangle> triangles);
  void ComputeCollapseCosts();
  void CollapseEdge(int u, int v);
  void FanSplit(int u, int v, int w);
  int CreateFace(int a, int b, int c);
  void DeleteFace(int f);
  void DeleteVertex(int u);
  void Substitute(int f, int from, int to);
  void ComputeNormal(Face& face) const;
  void Queue(int u);
  void Unqueue(int u);
  // The queued vertex of least cost (the earliest queued of equal costs), or
  // -1 when none is queued.
  int QueueTop();
  // The queued vertices, cheapest first.
  std::vector<int> QueueInOrder() const;
  void AddNeighbour(int a, int b);
  void DropUnsupported(int a, int b);
  bool FaceHas(int f, int u) const;
  bool Supported(int a, int b) const;
  void FacesOf(int w, int u, int v, const std::vector<int>& sides, std::vector<int>& out) const;
  // The faces around u with their corners, normals and corner points, read
  // once for the costs of all of u's edges.
  struct StarFace {
    int v[3];
    float n[3];
    float length;
    ZELFloatVector3 p[3];
    bool Has(int w) const { return v[0] == w || v[1] == w || v[2] == w; }
  };
  void LoadStar(int u);
  // Only the corners of the star's faces, for the topology test alone.
  void LoadStarCorners(int u);
  void Touch(int u) { ++versions[static_cast<std::size_t>(u)]; }
  // Whether the settings that costs depend on changed since the last cost;
  // a change starts a new cost epoch.
  void CheckCostSettings();
  // The cost of collapsing u onto v, u's star loaded; its parts: whether
  // the topology allows the collapse, and its cost by shape (1e10 when it
  // turns a face too far).
  float StarEdgeCost(int u, int v);
  bool StarTopologyAllows(int u, int v) const;
  float StarShapeCost(int u, int v);
  enum : std::int8_t { Unknown = -1, Refused = 0, Allowed = 1 };
  bool FindFlipFaces(int u, int v, int& a, int& b, int& x, int& y) const;
  std::uint32_t NextStamp();

  std::vector<Vertex> verts;
  std::vector<Face> faces;
  // Each vertex's version, raised whenever its faces, their corners or its
  // neighbours change (an edge's cost depends only on what its two ends
  // hold); kept apart from the records, since every cost update reads the
  // versions of a whole ring.
  std::vector<std::uint32_t> versions;
  // Each vertex's point and weight, also apart: costs read them around a
  // whole ring.
  struct Point {
    ZELFloatVector3 p;
    float weight = 1.0f;
  };
  std::vector<Point> points;
  const ZELFloatVector3& At(int u) const { return points[static_cast<std::size_t>(u)].p; }
  float WeightOf(int u) const { return points[static_cast<std::size_t>(u)].weight; }
  // A heap of entries, at most one per vertex: queuing a vertex again
  // rewrites its entry where it stands; a vertex taken off leaves its entry
  // behind, dropped when it surfaces.
  std::vector<Entry> queue;
  // Per vertex: the place of its entry in the heap, or -1.
  std::vector<int> queueSlot;
  std::uint64_t tickets = 0;
  std::size_t queued = 0;
  int liveCount = 0;
  // Vertices deleted since the log was last emptied.
  std::vector<int> deleted;
  std::vector<std::uint32_t> stamps;
  // The scratch of the cost evaluation, one per thread (costs of distinct
  // vertices are computed side by side): the star loaded last, the locked
  // neighbours of its vertex (counted when it is locked) and the sides of an
  // edge, kept to spare an allocation per edge.
  struct CostScratch {
    std::vector<StarFace> star;
    int starLocked = 0;
    std::vector<int> sides;
  };
  static CostScratch& Scratch();
  std::vector<int> collapseSides, collapseFolds, collapseAround, collapseRing, collapseMoving;
  std::uint32_t costEpoch = 1;
  bool costRelaxed = false;
  bool costLengthOnly = false;
  float costOffset = 0.0f;
  std::uint32_t stamp = 0;
};

// Moves input vertex i to position permutation[i] and renumbers every
// triangle corner through the permutation.
void ReorderCollapseVertices(std::span<const int> permutation, std::vector<ZELFloatVector3>& vertices,
                             std::vector<ZELSimpleTriangle>& triangles);

// |(p - a) x (b - a)| / |b - a|, in single precision.
float PointToLineDistance(const float a[3], const float b[3], const float p[3]);
