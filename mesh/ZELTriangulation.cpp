/*
 * Derives the adjacency tables of a triangle mesh and answers neighbour and vertex queries from
 * them. Triangles and vertices are read through the virtual accessors, so a derived class owns the
 * storage. The neighbour table comes first, because the vertex-fan table is made by walking across
 * it. A vertex query looks up one entry triangle and steps from neighbour to neighbour until the
 * fan ends. Both tables are snapshots, so a change to the triangles calls for BuildTopology again.
 */
#include "mesh/ZELTriangulation.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "core/CVGException.h"
#include "core/Trace.h"

namespace {

constexpr const char* kBadWireframe = "bad wireframe";

// One use of an edge, filed under the edge's smaller vertex.
struct EdgeUse {
  int larger;  // the edge's larger vertex
  int triangle;
  int edge;
};

int FindCorner(const int (&corners)[3], int v) {
  for (int k = 0; k < 3; ++k)
    if (corners[k] == v) return k;
  return -1;
}

}  // namespace

ZELTriangulation::ZELTriangulation(bool neighbourTable, bool vertexFanTable)
    : buildNeighbours(neighbourTable), buildVertexFans(vertexFanTable) {}

ZELTriangulation::~ZELTriangulation() = default;

void ZELTriangulation::BuildTopology() {
  if (buildNeighbours) BuildNeighbourTable();
  if (buildVertexFans) BuildVertexFanTable();
}

// Every use of an edge is filed under its smaller vertex in iteration order
// (a counting sort), then the uses of one edge are matched as two slots:
// the first user, and the latest one. A third user clears both slots before
// taking the second, so every triangle of an edge of three or more sees a
// border there.
void ZELTriangulation::BuildNeighbourTable() {
  const int vertexCount = GetVertexCount();
  const int triangleCount = GetTriangleCount();

  std::vector<int> bucketStart(static_cast<std::size_t>(vertexCount) + 1, 0);
  for (int t = FirstTriangle(); t != EndTriangle(); NextTriangle(t)) {
    int c[3];
    GetTriangle(t, c);
    for (int k = 0; k < 3; ++k) {
      if (c[k] < 0 || c[k] >= vertexCount) throw CVGException(kBadWireframe);
      ++bucketStart[static_cast<std::size_t>(std::min(c[k], c[(k + 1) % 3])) + 1];
    }
  }
  // Turns counts into start offsets. Counts of 2, 0 and 1 for vertices 0 to 2 are held as {0, 2,
  // 0, 1} and become {0, 2, 2, 3}: vertex 0 owns uses 0 and 1, vertex 1 none, vertex 2 use 2.
  for (int v = 0; v < vertexCount; ++v) bucketStart[v + 1] += bucketStart[v];

  std::vector<EdgeUse> uses(static_cast<std::size_t>(bucketStart[vertexCount]));
  // Separate write cursors, since bucketStart must stay intact to delimit the buckets below.
  std::vector<int> fill(bucketStart.begin(), bucketStart.end() - 1);
  for (int t = FirstTriangle(); t != EndTriangle(); NextTriangle(t)) {
    int c[3];
    GetTriangle(t, c);
    for (int k = 0; k < 3; ++k) {
      const int a = c[k], b = c[(k + 1) % 3];
      uses[static_cast<std::size_t>(fill[std::min(a, b)]++)] = {std::max(a, b), t, k};
    }
  }

  hvector<ZELTriple<int>> table(triangleCount, ZELTriple<int>{{-1, -1, -1}});
  auto& rows = table.Write();
  for (int v = 0; v < vertexCount; ++v) {
    const auto first = uses.begin() + bucketStart[v];
    const auto last = uses.begin() + bucketStart[v + 1];
    // Stable: the uses of one edge stay in iteration order.
    if (last - first <= 32) {
      for (auto i = first + 1; i < last; ++i)
        for (auto j = i; j != first && (j - 1)->larger > j->larger; --j) std::iter_swap(j - 1, j);
    } else {
      std::stable_sort(first, last,
                       [](const EdgeUse& x, const EdgeUse& y) { return x.larger < y.larger; });
    }
    for (auto group = first; group != last;) {
      auto end = group + 1;
      while (end != last && end->larger == group->larger) ++end;
      // With users 4 and 7 the slots end as 4 and 7, and each triangle receives the other. A third
      // user 9 leaves -1 and 9: 4 and 7 match neither slot and take -1, and 9 matches the second
      // and takes the first, also -1.
      int slot0 = group->triangle, slot1 = -1;
      for (auto u = group + 1; u != end; ++u) {
        if (slot1 != -1) {
          Trace("warning: edge connected to >2 triangles!");
          slot0 = -1;
        }
        slot1 = u->triangle;
      }
      for (auto u = group; u != end; ++u) {
        if (u->triangle < 0 || u->triangle >= triangleCount) throw CVGException(kBadWireframe);
        rows[static_cast<std::size_t>(u->triangle)][u->edge] = slot0 == u->triangle ? slot1 : slot0;
      }
      group = end;
    }
  }
  // Assigned only once complete, so an exception above leaves the previous table in place.
  neighbours = table;
}

void ZELTriangulation::BuildVertexFanTable() {
  const int vertexCount = GetVertexCount();
  hvector<int> table(vertexCount, -1);
  auto& entries = table.Write();
  for (int t = FirstTriangle(); t != EndTriangle(); NextTriangle(t)) {
    int c[3];
    GetTriangle(t, c);
    for (int k = 0; k < 3; ++k) {
      if (c[k] < 0 || c[k] >= vertexCount) throw CVGException(kBadWireframe);
      // The last triangle in iteration order wins; any triangle of the fan would do as a start for
      // the walk below.
      entries[static_cast<std::size_t>(c[k])] = t;
    }
  }
  for (int v = FirstVertex(); v != EndVertex(); NextVertex(v)) {
    int& entry = entries[static_cast<std::size_t>(v)];
    if (entry == -1) {
      Trace("corrupted wireframe: vertex %d not connected", v);
      continue;
    }
    // Moves the entry to the forward end, so that on an open fan one backward walk from it reaches
    // the other border. On a closed fan it becomes the triangle just before the start.
    int lastVisited = entry;
    WalkVertexFan(v, entry, true, [&](int t, const int(&)[3], int) { lastVisited = t; });
    entry = lastVisited;
  }
  vertexFans = table;
}

template <class Visit>
int ZELTriangulation::WalkVertexFan(int v, int start, bool forwards, Visit&& visit) const {
  const auto& table = neighbours.Read();
  const int limit = GetTriangleCount();
  int visited = 0;
  for (int t = start;;) {
    if (t < 0 || static_cast<std::size_t>(t) >= table.size() || !IsValidTriangle(t))
      throw CVGException(kBadWireframe);
    int c[3];
    GetTriangle(t, c);
    const int k = FindCorner(c, v);
    if (k < 0) throw CVGException(kBadWireframe);
    visit(t, c, k);
    ++visited;
    // Edge k leaves v and edge (k + 2) % 3 arrives at it. With v at corner 0, forwards crosses
    // edge 0 and backwards edge 2. Keeping one direction relies on neighbours having the same
    // winding.
    const int next = table[static_cast<std::size_t>(t)][forwards ? k : (k + 2) % 3];
    // The visit limit ends a walk caught in a loop that does not pass through start.
    if (next == -1 || next == start || visited >= limit) break;
    t = next;
  }
  return visited;
}

int ZELTriangulation::FanEntry(int v) const {
  if (v < 0 || static_cast<std::size_t>(v) >= vertexFans.size())
    throw CVGException("no such vertex");
  return vertexFans[static_cast<std::size_t>(v)];
}

int ZELTriangulation::GetNeighbour(int t, int k) const {
  return neighbours[static_cast<std::size_t>(t)][k];
}

void ZELTriangulation::GetNeighbours(int t, hvector<int>& out) const {
  auto& list = out.Write();
  list.clear();
  const ZELTriple<int>& row = neighbours[static_cast<std::size_t>(t)];
  for (int k = 0; k < 3; ++k)
    if (row[k] >= 0) list.push_back(row[k]);
}

void ZELTriangulation::GetVertexTriangles(int v, hvector<int>& out) const {
  // Looked up before out is touched, so an invalid vertex throws with the caller's list unchanged.
  const int entry = FanEntry(v);
  auto& list = out.Write();
  std::size_t n = 0;
  if (entry != -1) {
    WalkVertexFan(v, entry, false, [&](int t, const int(&)[3], int) {
      if (n < list.size())
        list[n] = t;
      else
        list.push_back(t);
      ++n;
    });
  }
  // Drops leftovers from a longer earlier result, or everything when the vertex has no triangle.
  list.resize(n);
}

void ZELTriangulation::GetVertexNeighbours(int v, hvector<int>& out) const {
  const int entry = FanEntry(v);
  auto& list = out.Write();
  list.clear();
  if (entry == -1) return;
  // On an open fan the far corner of the last triangle is not listed: (v, b, c) then (v, c, d)
  // give b and c, while GetVertexNeighbourSet also adds d.
  WalkVertexFan(v, entry, false,
                [&](int, const int(&c)[3], int k) { list.push_back(c[(k + 1) % 3]); });
}

void ZELTriangulation::GetVertexNeighbourSet(int v, std::set<int>& out) const {
  const int entry = FanEntry(v);
  if (entry == -1) return;
  WalkVertexFan(v, entry, false, [&](int, const int(&c)[3], int) {
    for (int corner : c)
      if (corner != v) out.insert(corner);
  });
}

hvector<unsigned int> ZELTexturedTriangulation::GetTextureIds() const {
  return hvector<unsigned int>();
}
