/*
 * Cuts marked triangles out of a mesh and sews the holes shut using only existing vertices. Fuse
 * runs the steps in a fixed order: mark triangles, trace the rim of the cut into loops, list the
 * kept triangles with their directed edges, append bands and ears, then filter components and
 * assign the outputs. The triangle list and the edge map describe the same mesh and must change
 * together, through AddTriangle and RemoveTrianglesFrom once sewing has begun. A new triangle goes
 * in only where its directed edges are still free. A band or closing that fails takes back its own
 * triangles, so the next try starts from the same mesh.
 */
#include "mesh/ZELFuseMesh.h"

#include <algorithm>
#include <cmath>

#include "core/CVGException.h"
#include "core/CVGRandom.h"
#include "core/Trace.h"
#include "geometry/ZELEdgeSet2D.h"
#include "mesh/ZELMeshOctTree.h"

namespace {

// The cost of a triangle that cannot be added. Real costs are expected to stay far below it,
// because CloseCutOnce reads any cost from this value upwards as a refusal.
constexpr double Refused = 1e10;

// The remainder of a negative number is negative in C++, hence the second step: Wrap(-1, 5) goes
// from -1 to 4, and Wrap(5, 5) gives 0. n must not be zero.
inline int Wrap(int i, int n) { return ((i % n) + n) % n; }

inline double Dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// c must be a different array from a and b, since c[0] is written before a[0] and b[0] are read
// for the other components.
inline void Cross(const double a[3], const double b[3], double c[3]) {
  c[0] = a[1] * b[2] - a[2] * b[1];
  c[1] = a[2] * b[0] - a[0] * b[2];
  c[2] = a[0] * b[1] - a[1] * b[0];
}

inline double Length(const double a[3]) { return std::sqrt(Dot(a, a)); }

inline void Difference(const double a[3], const double b[3], double c[3]) {
  for (int i = 0; i < 3; ++i) c[i] = a[i] - b[i];
}

}  // namespace

// The same lists serve as input and output. That works because Fuse assigns to them only at its
// end, so a call that finds nothing or gives up leaves them as they were.
ZELRepairStatus ZELFuseRepair::Repair(hvector<ZELFloatVector3>& vertices, hvector<ZELSimpleTriangle>& triangles,
                                      const std::set<int>& removeVertices,
                                      const ZELRepairSettings& settings) const {
  ZELFuseMesh fuse(vertices, triangles, settings);
  return fuse.Fuse(vertices, triangles, removeVertices);
}

const char* ZELFuseStatusName(ZELFuseStatus status) noexcept {
  switch (status) {
    case ZELFuseStatus::Repaired: return "repaired";
    case ZELFuseStatus::NothingFound: return "nothing found";
    case ZELFuseStatus::GaveUp: return "gave up";
    case ZELFuseStatus::NoTriangleLeft: return "no triangle left";
  }
  // Reached only for a value outside the four cases above.
  return "unknown";
}

ZELFuseMesh::ZELFuseMesh(const VertexList& vertices, const TriangleList& triangles, const ZELFuseSettings& settings)
    : m_vertices(vertices),
      m_triangles(triangles),
      m_minVolume(settings.minVolume),
      m_minSize(settings.minSize),
      m_minVolumeFraction(settings.minVolumeFraction),
      m_minSizeFraction(settings.minSizeFraction),
      m_compactVertices(settings.compactVertices),
      m_detectIntersections(settings.detectIntersections) {}

// Does not check i; Fuse tests all triangle indices before the first call. Widening float to
// double is exact, so later differences and products start from the stored coordinates.
void ZELFuseMesh::Position(int i, double p[3]) const {
  const ZELFloatVector3& v = m_vertices.Read()[static_cast<std::size_t>(i)];
  p[0] = v.x;
  p[1] = v.y;
  p[2] = v.z;
}

double ZELFuseMesh::Distance(int a, int b) const {
  double p[3], q[3], d[3];
  Position(a, p);
  Position(b, q);
  Difference(p, q, d);
  return Length(d);
}

ZELFuseStatus ZELFuseMesh::Fuse(VertexList& outVertices, TriangleList& outTriangles,
                                const std::set<int>& removeVertices) {
  m_statistics = {};
  const auto vertexCount = static_cast<long long>(m_vertices.size());
  // This check has to come first, because the steps below use the indices on the vertex list
  // without testing them again.
  for (const ZELSimpleTriangle& t : m_triangles.Read())
    for (int k = 0; k < 3; ++k)
      if (t[k] < 0 || t[k] >= vertexCount) throw CVGException("triangle vertex index out of range");

  Trace("num vertices before %d num triangles %d", static_cast<int>(m_vertices.size()),
        static_cast<int>(m_triangles.size()));
  // These two figures go to the trace only and steer nothing in the repair.
  double shortestEdge = 1e6, minimumArea = 1e6;
  for (const ZELSimpleTriangle& t : m_triangles.Read()) {
    double p[3][3];
    for (int k = 0; k < 3; ++k) Position(t[k], p[k]);
    for (int k = 0; k < 3; ++k) {
      double e[3];
      Difference(p[(k + 1) % 3], p[k], e);
      shortestEdge = std::min(shortestEdge, Length(e));
    }
    double e1[3], e2[3], n[3];
    Difference(p[1], p[0], e1);
    Difference(p[2], p[0], e2);
    Cross(e1, e2, n);
    minimumArea = std::min(minimumArea, Length(n));
  }
  Trace("shortest edge before %e min area %e", shortestEdge, minimumArea);

  // The set is filled from two sources, crossings and the caller's vertices. Being a set, it
  // counts a triangle found by both once.
  m_badTriangles.clear();
  if (m_detectIntersections) {
    ZELMeshOctTree tree(m_vertices, m_triangles);
    tree.BuildTree();
    Trace("detecting self-intersections");
    tree.FindIntersectingPairs(m_badTriangles);
  }
  MarkTrianglesOfVertices(removeVertices);
  m_statistics.trianglesFound = static_cast<int>(m_badTriangles.size());
  Trace("... found %d", static_cast<int>(m_badTriangles.size()));
  if (m_badTriangles.empty()) return ZELFuseStatus::NothingFound;

  Trace("processing intersections ... ");
  bool traced = false;
  // A tracing that fails has already added triangles to m_badTriangles, so the next one works on a
  // larger cut and may succeed where this one did not.
  for (int attempt = 0; attempt < MaxTracings && !traced; ++attempt) traced = FindCutLoops();
  if (!traced) {
    Trace("giving up: the cut still touches itself after %d tracings", MaxTracings);
    return ZELFuseStatus::GaveUp;
  }
  m_statistics.loops = static_cast<int>(m_loops.size());

  Trace("setup edge map");
  SetupEdgeMap();
  Trace("merging pairs");
  // Only GiveUp becomes a status here; other exceptions pass through to the caller. The outputs
  // are still untouched in both cases.
  try {
    MergeCuts();
  } catch (const GiveUp&) {
    return ZELFuseStatus::GaveUp;
  }

  // The outputs are written only from here on, and only by assignment.
  TriangleList triangles;
  SelectValidComponents(triangles);
  // The triangles still carry the input's vertex numbers, so the full list is the right partner
  // for them until CompactVertices renumbers both together.
  VertexList vertices = m_vertices;
  if (m_compactVertices) CompactVertices(vertices, triangles);
  outVertices = vertices;
  outTriangles = triangles;
  Trace("done");
  return outTriangles.empty() ? ZELFuseStatus::NoTriangleLeft : ZELFuseStatus::Repaired;
}

// Scans the whole triangle list once per call, as there is no index from vertices to triangles.
// Existing marks stay, so the cut can only grow.
void ZELFuseMesh::MarkTrianglesOfVertices(const std::set<int>& vertices) {
  if (vertices.empty()) return;
  const int count = static_cast<int>(m_triangles.size());
  for (int t = 0; t < count; ++t) {
    if (m_badTriangles.count(t)) continue;
    const ZELSimpleTriangle& tri = m_triangles.Read()[static_cast<std::size_t>(t)];
    if (vertices.count(tri[0]) || vertices.count(tri[1]) || vertices.count(tri[2])) m_badTriangles.insert(t);
  }
}

bool ZELFuseMesh::FindCutLoops() {
  // Edges shared by two cut triangles cancel; what is left runs along the
  // kept triangles, in the direction in which they use it.
  std::set<EdgeKey> boundary;
  for (int t : m_badTriangles) {
    const ZELSimpleTriangle& tri = m_triangles.Read()[static_cast<std::size_t>(t)];
    for (int k = 0; k < 3; ++k) {
      const int c = tri[k], d = tri[(k + 1) % 3];
      // Each edge is stored reversed, so a second cut triangle that uses it the other way finds
      // and removes it. Triangles (0,1,2) and (2,1,3) first store 1-0, 2-1 and 0-2; then edge 2-1
      // cancels, and 3-1 and 2-3 are added. What remains is the loop 0, 2, 3, 1.
      if (auto it = boundary.find(Directed(c, d)); it != boundary.end())
        boundary.erase(it);
      else
        boundary.insert(Directed(d, c));
    }
  }

  // Vertices that two boundary edges leave: the cut touches itself there.
  std::set<int> touching;
  // The set is ordered by the first vertex, so edges leaving the same vertex are neighbours and
  // comparing each entry with the next one is enough.
  for (auto it = boundary.begin(); it != boundary.end();) {
    const auto next = std::next(it);
    if (next != boundary.end() && next->first == it->first) touching.insert(it->first);
    it = next;
  }
  if (!touching.empty()) {
    Trace("%d invalid vertices", static_cast<int>(touching.size()));
    // Cutting all triangles around such a vertex removes it from the kept mesh, so the next
    // boundary no longer passes through it.
    MarkTrianglesOfVertices(touching);
    return false;
  }

  m_loops.clear();
  while (!boundary.empty()) {
    const EdgeKey first = *boundary.begin();
    boundary.erase(boundary.begin());
    std::vector<int> loop{first.first};
    int h = first.second;
    while (h != first.first) {
      // Vertex numbers are never negative, so the first entry above (h, -1) is the edge leaving h,
      // if there is one. The check above has made sure that no vertex has two, so the walk has no
      // choice to make.
      const auto it = boundary.upper_bound(Directed(h, -1));
      // No edge leaves h: the rim ends here instead of coming back to its first vertex.
      if (it == boundary.end() || it->first != h) throw CVGException("can't close loop");
      loop.push_back(h);
      h = it->second;
      boundary.erase(it);
    }
    m_loops.push_back(std::move(loop));
  }
  return true;
}

// Must run after the cut is final and before any triangle is added, since it starts both the list
// and the map afresh.
void ZELFuseMesh::SetupEdgeMap() {
  m_edgeMap.clear();
  m_newTriangles.clear();
  const int count = static_cast<int>(m_triangles.size());
  std::vector<char> cut(static_cast<std::size_t>(count), 0);
  for (int t : m_badTriangles)
    if (t >= 0 && t < count) cut[static_cast<std::size_t>(t)] = 1;
  m_edgeMap.reserve(3 * static_cast<std::size_t>(count));
  m_newTriangles.reserve(static_cast<std::size_t>(count));
  const auto& triangles = m_triangles.Read();
  for (int t = 0; t < count; ++t) {
    if (cut[static_cast<std::size_t>(t)]) continue;
    const ZELSimpleTriangle& tri = triangles[static_cast<std::size_t>(t)];
    // Kept triangles are numbered anew without gaps: if triangle 0 is cut, triangle 1 becomes
    // number 0. The owners in the map use these new numbers, not those of m_triangles.
    const int n = static_cast<int>(m_newTriangles.size());
    m_newTriangles.push_back(tri);
    for (int k = 0; k < 3; ++k) m_edgeMap.insert(Directed(tri[k], tri[(k + 1) % 3]), {n, k});
  }
}

// Call only after CanAddTriangle has agreed. The map keeps the first owner of an edge, so a clash
// would leave this triangle without its entry, and removing it later would erase the other
// triangle's edge.
void ZELFuseMesh::AddTriangle(int a, int b, int c) {
  const int n = static_cast<int>(m_newTriangles.size());
  m_newTriangles.push_back({a, b, c});
  m_edgeMap.insert(Directed(a, b), {n, 0});
  m_edgeMap.insert(Directed(b, c), {n, 1});
  m_edgeMap.insert(Directed(c, a), {n, 2});
}

// Only the same direction blocks. The reverse edge b to a may well be present, as that is how the
// neighbouring triangle holds it.
bool ZELFuseMesh::CanAddTriangle(int a, int b, int c) const {
  return !m_edgeMap.count(Directed(a, b)) && !m_edgeMap.count(Directed(b, c)) && !m_edgeMap.count(Directed(c, a));
}

// New triangles are appended, so cutting the list back to an earlier length undoes exactly the
// work done since. Owners numbered below count stay valid.
void ZELFuseMesh::RemoveTrianglesFrom(int count) {
  while (static_cast<int>(m_newTriangles.size()) > count) {
    const ZELSimpleTriangle t = std::as_const(m_newTriangles).back();
    for (int k = 0; k < 3; ++k) m_edgeMap.erase(Directed(t[k], t[(k + 1) % 3]));
    m_newTriangles.pop_back();
  }
}

// Flood-fills the sewn mesh across shared edges, measures each component, and then judges them
// against the largest volume and the largest size. It needs m_edgeMap to match m_newTriangles.
void ZELFuseMesh::SelectValidComponents(TriangleList& out) {
  out.clear();
  const int count = static_cast<int>(m_newTriangles.size());
  std::vector<int> component(static_cast<std::size_t>(count), -1);
  std::vector<double> volumes;
  std::vector<int> sizes;
  std::vector<int> stack;
  for (int start = 0; start < count; ++start) {
    if (component[static_cast<std::size_t>(start)] != -1) continue;
    const int c = static_cast<int>(volumes.size());
    double volume = 0.0;
    int size = 0;
    stack.push_back(start);
    while (!stack.empty()) {
      const int t = stack.back();
      stack.pop_back();
      // A triangle can be pushed by several neighbours before it is popped, so the test is needed
      // here as well as at the start.
      if (component[static_cast<std::size_t>(t)] != -1) continue;
      component[static_cast<std::size_t>(t)] = c;
      const ZELSimpleTriangle& tri = m_newTriangles.Read()[static_cast<std::size_t>(t)];
      const ZELFloatVector3& A = m_vertices.Read()[static_cast<std::size_t>(tri[0])];
      const ZELFloatVector3& B = m_vertices.Read()[static_cast<std::size_t>(tri[1])];
      const ZELFloatVector3& C = m_vertices.Read()[static_cast<std::size_t>(tri[2])];
      const long double ax = A.x, ay = A.y, az = A.z, bx = B.x, by = B.y, bz = B.z, cx = C.x, cy = C.y,
                        cz = C.z;
      // Adds six times the signed volume of the tetrahedron between the origin and the triangle.
      // For a closed component the sum is six times its volume, negative if it is inside out;
      // m_minVolume is compared on that scale. The corner tetrahedron with unit edges along the
      // axes, facing outwards, gives 1, although its volume is 1/6.
      volume += static_cast<double>(ax * (by * cz - bz * cy) + ay * (bz * cx - bx * cz) + az * (bx * cy - by * cx));
      ++size;
      for (int k = 0; k < 3; ++k) {
        // A consistently oriented neighbour runs along the shared edge the other way, so the
        // reversed edge leads to it. An edge without a partner is traced and the fill goes on.
        const EdgeOwner* owner = m_edgeMap.find(Directed(tri[(k + 1) % 3], tri[k]));
        if (owner == nullptr)
          Trace("ERROR IN FUSE MESH");
        else
          stack.push_back(owner->triangle);
      }
    }
    Trace("component %d volume %e size %d", c, volume, size);
    volumes.push_back(volume);
    sizes.push_back(size);
  }
  m_statistics.components = static_cast<int>(volumes.size());
  // With every triangle cut and nothing sewn there is no largest element to read below; out stays
  // empty and Fuse reports NoTriangleLeft.
  if (volumes.empty()) return;

  const double maxVolume = *std::max_element(volumes.begin(), volumes.end());
  const int maxSize = *std::max_element(sizes.begin(), sizes.end());
  std::vector<char> valid(volumes.size());
  for (std::size_t c = 0; c < volumes.size(); ++c) {
    // With no positive volume anywhere the ratio means nothing; the absolute
    // bound alone decides.
    const bool volumeRatio = !(maxVolume > 0.0) || volumes[c] / maxVolume > m_minVolumeFraction;
    // All bounds are strict. With sizes 100 and 4 and a size fraction of 0.05, the small component
    // has 0.04 and is dropped. maxSize is at least 1, as each component holds the triangle it
    // started from.
    valid[c] = volumes[c] > m_minVolume && sizes[c] > m_minSize && volumeRatio &&
               static_cast<double>(sizes[c]) / maxSize > m_minSizeFraction;
    Trace("%d validity %d", static_cast<int>(c), valid[c] ? 1 : 0);
    if (valid[c]) ++m_statistics.componentsKept;
  }
  for (int t = 0; t < count; ++t)
    if (valid[static_cast<std::size_t>(component[static_cast<std::size_t>(t)])])
      out.push_back(m_newTriangles.Read()[static_cast<std::size_t>(t)]);
}

// Numbers vertices in the order in which the triangles first use them, and drops the rest.
// Triangles (7,2,5) and (5,2,9) become (0,1,2) and (2,1,3), and the new list holds old vertices 7,
// 2, 5, 9.
void ZELFuseMesh::CompactVertices(VertexList& outVertices, TriangleList& outTriangles) const {
  const VertexList old = outVertices;
  std::vector<int> number(old.size(), -1);
  VertexList compact;
  for (ZELSimpleTriangle& t : outTriangles)
    for (int k = 0; k < 3; ++k) {
      int& n = number[static_cast<std::size_t>(t[k])];
      if (n == -1) {
        n = static_cast<int>(compact.size());
        compact.push_back(old[static_cast<std::size_t>(t[k])]);
      }
      t[k] = n;
    }
  Trace("vertex count %d now %d", static_cast<int>(old.size()), static_cast<int>(compact.size()));
  outVertices = compact;
}

// ---------------------------------------------------------------------------
// Joining and closing the cut loops.

void ZELFuseMesh::DescribeLoops() {
  // The records point into m_loops, so that vector must not be resized or rebuilt while they are
  // in use.
  m_loopRecords.clear();
  for (std::vector<int>& loop : m_loops) {
    ZELCutLoopRecord record;
    const int n = static_cast<int>(loop.size());
    for (int i = 0; i < n; ++i) {
      double p[3];
      Position(loop[static_cast<std::size_t>(i)], p);
      for (int a = 0; a < 3; ++a) record.centroid[a] += p[a];
    }
    for (double& c : record.centroid) c /= n;
    for (int i = 0; i < n; ++i) {
      double p[3], q[3], e[3], d[3], t[3];
      Position(loop[static_cast<std::size_t>(i)], p);
      Position(loop[static_cast<std::size_t>(Wrap(i + 1, n))], q);
      Difference(p, q, e);
      Difference(record.centroid, p, d);
      // The triangle of edge and centroid is taken against the loop's direction, as the sewn
      // triangles will be. A loop running anticlockwise seen from above therefore gets a normal
      // pointing down. Scaling each term to unit length makes every edge count alike, whatever its
      // length.
      Cross(e, d, t);
      const double length = Length(t);
      if (length > 1e-10)
        for (double& x : t) x /= length;
      for (int a = 0; a < 3; ++a) record.normal[a] += t[a];
      record.perimeter += Length(e);
    }
    record.meanEdgeLength = record.perimeter / n;
    const double length = Length(record.normal);
    if (length > 1e-10)
      for (double& x : record.normal) x /= length;
    record.loop = &loop;
    m_loopRecords.push_back(record);
  }
}

void ZELFuseMesh::MergeCuts() {
  DescribeLoops();
  // Longest first, which the early break below relies on. The stable sort keeps loops of equal
  // perimeter in tracing order, so the result is repeatable.
  std::stable_sort(m_loopRecords.begin(), m_loopRecords.end(),
                   [](const ZELCutLoopRecord& a, const ZELCutLoopRecord& b) { return a.perimeter > b.perimeter; });
  const int count = static_cast<int>(m_loopRecords.size());
  for (int a = 0; a < count; ++a) {
    ZELCutLoopRecord& ra = m_loopRecords[static_cast<std::size_t>(a)];
    if (ra.loop == nullptr) continue;
    for (int b = a + 1; b < count; ++b) {
      ZELCutLoopRecord& rb = m_loopRecords[static_cast<std::size_t>(b)];
      if (rb.loop == nullptr) continue;
      // All later loops are no longer than this one, so none of them can qualify either. For a
      // perimeter of 10 the search ends at the first loop shorter than 5.
      if (0.5 * ra.perimeter > rb.perimeter) break;
      // The limit is the cosine of 150 degrees: the normals must be within 30 degrees of exactly
      // opposite for the loops to count as facing each other.
      if (Dot(ra.normal, rb.normal) > -std::sqrt(3.0) / 2.0) continue;
      const double k = MeanNearestDistance(*ra.loop, *rb.loop);
      // The gap may be at most four times the finer loop's mean edge: with means of 0.5 and 0.8
      // the limit is 2.0.
      if (k > 4.0 * std::min(ra.meanEdgeLength, rb.meanEdgeLength)) continue;
      Trace("merging loops: %d %d", a, b);
      // A failed merge has removed its triangles again, so the search simply goes on with the next
      // candidate.
      if (MergeCutPair(*ra.loop, *rb.loop, ra.perimeter, rb.perimeter)) {
        ra.loop = nullptr;
        rb.loop = nullptr;
        ++m_statistics.bands;
        break;
      }
    }
    // Still set only if no partner was joined. CloseCut throws GiveUp if it fails, which ends the
    // whole repair.
    if (ra.loop != nullptr) {
      CloseCut(*ra.loop, ra.normal);
      ra.loop = nullptr;
      ++m_statistics.closings;
    }
  }
}

// Measured from a to b only, so swapping the loops can change the result. It compares vertices,
// not edges, and takes a.size() times b.size() distances.
double ZELFuseMesh::MeanNearestDistance(const std::vector<int>& a, const std::vector<int>& b) const {
  if (a.empty()) return 0.0;
  double sum = 0.0;
  for (int p : a) {
    double nearest = 1e10;
    for (int q : b) nearest = std::min(nearest, Distance(p, q));
    sum += nearest;
  }
  return sum / static_cast<double>(a.size());
}

// Sews a band by walking backwards on A and forwards on B, since facing loops run in opposite
// senses. Each triangle uses one loop edge against its direction, to match the kept triangle
// beyond it, and shares its leading cross edge with the next triangle. On failure the triangles
// added here are taken off again.
bool ZELFuseMesh::MergeCutPair(const std::vector<int>& A, const std::vector<int>& B, double perimeterA,
                               double perimeterB) {
  const int nA = static_cast<int>(A.size()), nB = static_cast<int>(B.size());
  if (nA == 0 || nB == 0) return false;
  auto at = [](const std::vector<int>& loop, int i) {
    return loop[static_cast<std::size_t>(Wrap(i, static_cast<int>(loop.size())))];
  };
  // The unit tangent at position i; coincident neighbours give the zero
  // vector, which scores every partner alike.
  auto tangent = [&](const std::vector<int>& loop, int i, double t[3]) {
    double p[3], q[3];
    Position(at(loop, i + 1), p);
    Position(at(loop, i - 1), q);
    Difference(p, q, t);
    const double length = Length(t);
    for (int a = 0; a < 3; ++a) t[a] = length > 0.0 ? t[a] / length : 0.0;
  };

  double best = 1e10;
  int i0 = 0, j0 = 0;
  std::vector<double> tangentsB(static_cast<std::size_t>(3 * nB));
  for (int j = 0; j < nB; ++j) tangent(B, j, &tangentsB[static_cast<std::size_t>(3 * j)]);
  for (int i = 0; i < nA; ++i) {
    double tA[3];
    tangent(A, i, tA);
    for (int j = 0; j < nB; ++j) {
      // Opposite tangents add nothing, perpendicular ones 100 and parallel ones 200, so direction
      // outweighs distance unless the distances are large. On a tie the first pair found stays.
      const double score = Distance(A[static_cast<std::size_t>(i)], B[static_cast<std::size_t>(j)]) +
                           100.0 * (Dot(tA, &tangentsB[static_cast<std::size_t>(3 * j)]) + 1.0);
      if (score < best) {
        best = score;
        i0 = i;
        j0 = j;
      }
    }
  }

  const int start = static_cast<int>(m_newTriangles.size());
  double lengthA = 0.0, lengthB = 0.0;
  int i = i0, j = j0;
  // The walk begins at i0 and j0, so the positions alone cannot tell the start from a completed
  // round.
  bool aDone = false, bDone = false;
  while (!aDone && !bDone) {
    const int ai = at(A, i), aPrev = at(A, i - 1), bj = at(B, j), bNext = at(B, j + 1);
    const bool allowed1 = CanAddTriangle(ai, aPrev, bj);
    const bool allowed2 = CanAddTriangle(ai, bNext, bj);
    const double stepA = Distance(ai, aPrev), stepB = Distance(bNext, bj);
    // Each cost is how far apart the two walks would be, as fractions of their perimeters, after
    // that step. With perimeters 10 and 20, lengths 2 and 4 and both steps 1, cost1 is |0.3 - 0.2|
    // = 0.1 and cost2 is |0.25 - 0.2| = 0.05, so B advances.
    const double cost1 = allowed1 ? std::fabs((lengthA + stepA) / perimeterA - lengthB / perimeterB) : Refused;
    const double cost2 = allowed2 ? std::fabs((lengthB + stepB) / perimeterB - lengthA / perimeterA) : Refused;
    if (!allowed1 && !allowed2) {
      Trace("can't merge cuts");
      RemoveTrianglesFrom(start);
      return false;
    }
    // A tie advances on A.
    if (allowed1 && (!allowed2 || cost2 >= cost1)) {
      AddTriangle(ai, aPrev, bj);
      lengthA += stepA;
      i = Wrap(i - 1, nA);
      aDone = i == i0;
    } else {
      AddTriangle(ai, bNext, bj);
      lengthB += stepB;
      j = Wrap(j + 1, nB);
      bDone = j == j0;
    }
  }
  // A has come round, so i stays put and the triangles fan out from that one vertex until B is
  // back at j0. The loop after this one does the same with the roles exchanged.
  while (aDone && j != j0) {
    const int ai = at(A, i), bj = at(B, j), bNext = at(B, j + 1);
    if (!CanAddTriangle(ai, bNext, bj)) {
      Trace("can't merge cuts together");
      RemoveTrianglesFrom(start);
      return false;
    }
    AddTriangle(ai, bNext, bj);
    j = Wrap(j + 1, nB);
  }
  while (bDone && i != i0) {
    const int ai = at(A, i), aPrev = at(A, i - 1), bj = at(B, j);
    if (!CanAddTriangle(ai, aPrev, bj)) {
      Trace("can't merge cuts together");
      RemoveTrianglesFrom(start);
      return false;
    }
    AddTriangle(ai, aPrev, bj);
    i = Wrap(i - 1, nA);
  }
  return true;
}

// The cost is the length of the cross product, twice the ear's area, so small ears go first. An
// ear whose normal is more than 120 degrees from N costs a hundred times as much: 0.02 becomes 2.
// A nearly flat ear keeps its tiny normal, passes the direction test and comes out cheap.
double ZELFuseMesh::EarCost(const std::vector<int>& L, int k, const double N[3]) const {
  const int n = static_cast<int>(L.size());
  const int v1 = L[static_cast<std::size_t>(Wrap(k + 1, n))], v2 = L[static_cast<std::size_t>(Wrap(k, n))],
            v3 = L[static_cast<std::size_t>(Wrap(k - 1, n))];
  if (!CanAddTriangle(v1, v2, v3)) return Refused;
  double q1[3], q2[3], q3[3], e1[3], e2[3], normal[3];
  Position(v1, q1);
  Position(v2, q2);
  Position(v3, q3);
  Difference(q2, q1, e1);
  Difference(q3, q1, e2);
  Cross(e1, e2, normal);
  const double c = Length(normal);
  if (c > 1e-10)
    for (double& x : normal) x /= c;
  return Dot(normal, N) >= -0.5 ? c : 100.0 * c;
}

// Builds u and w at right angles to the unit vector n. The axis least aligned with n is projected
// into the plane, which keeps u well away from zero length before the division. For n = (0,0,1)
// this gives u = (1,0,0) and w = (0,1,0).
void ZELFuseMesh::PlaneFrame(const double n[3], double u[3], double w[3]) {
  int axis = 0;
  for (int a = 1; a < 3; ++a)
    if (std::fabs(n[a]) < std::fabs(n[axis])) axis = a;
  for (int a = 0; a < 3; ++a) u[a] = (a == axis ? 1.0 : 0.0) - n[axis] * n[a];
  const double length = Length(u);
  for (int a = 0; a < 3; ++a) u[a] /= length;
  Cross(n, u, w);
}

void ZELFuseMesh::CloseCut(const std::vector<int>& loop, const double direction[3]) {
  double d[3] = {direction[0], direction[1], direction[2]};
  // The first try uses the given direction and up to MaxCloseRestarts more use random ones. A
  // failed try leaves no triangles behind, so only d differs between them.
  for (int restart = 0;; ++restart) {
    bool closed = false;
    CloseCutOnce(loop, d, closed);
    if (closed) return;
    if (restart == MaxCloseRestarts) {
      Trace("giving up: a loop of %d vertices cannot be closed after %d restarts", static_cast<int>(loop.size()),
            MaxCloseRestarts);
      throw GiveUp{};
    }
    ++m_statistics.restarts;
    int r1, r2, r3;
    // Three zeros would make the length zero and the divisions below meaningless, so they are
    // drawn again.
    do {
      r1 = CVGRandom::Next() % 100;
      r2 = CVGRandom::Next() % 100;
      r3 = CVGRandom::Next() % 100;
    } while (r1 == 0 && r2 == 0 && r3 == 0);
    const double length = std::sqrt(static_cast<double>(r1 * r1 + r2 * r2 + r3 * r3));
    d[0] = r3 / length;
    d[1] = r2 / length;
    d[2] = r1 / length;
  }
}

// Clips the cheapest ear again and again until the loop is used up. L, cost, q and retry are
// parallel arrays indexed by position and must be erased together.
void ZELFuseMesh::CloseCutOnce(const std::vector<int>& loop, const double N[3], bool& closed) {
  closed = true;
  std::vector<int> L = loop;
  if (L.size() < 3) return;  // left open
  const int start = static_cast<int>(m_newTriangles.size());
  int n = static_cast<int>(L.size());
  std::vector<double> cost(static_cast<std::size_t>(n));
  std::vector<char> retry(static_cast<std::size_t>(n), 1);
  for (int k = 0; k < n; ++k) cost[static_cast<std::size_t>(k)] = EarCost(L, k, N);

  double u[3], w[3];
  PlaneFrame(N, u, w);
  std::vector<ZELEdgeSet2D::Point> q;
  for (int v : L) {
    double p[3];
    Position(v, p);
    q.emplace_back(Dot(p, u), Dot(p, w));
  }
  // The outline as it was before the first ear: never updated.
  ZELEdgeSet2D outline;
  for (int k = 0; k < n; ++k) outline.AddEdge(q[static_cast<std::size_t>(k)], q[static_cast<std::size_t>(Wrap(k + 1, n))], k);
  outline.BuildQuadTree();

  auto diagonalInside = [&](const ZELEdgeSet2D::Point& a, const ZELEdgeSet2D::Point& b) {
    std::set<int> crossing;
    outline.FindIntersectingEdges(a, b, crossing);
    for (int e : crossing) {
      ZELEdgeSet2D::Point p, r;
      outline.GetEdge(e, p, r);
      // An edge that shares an end with the diagonal meets it there anyway, so only edges with
      // both ends elsewhere count as a real crossing.
      if (!Point2DEqual(p, a) && !Point2DEqual(p, b) && !Point2DEqual(r, a) && !Point2DEqual(r, b)) return false;
    }
    // A diagonal that crosses nothing may still lie wholly outside the outline; an odd number of
    // crossings from its middle means inside.
    const ZELEdgeSet2D::Point middle((a.x + b.x) / 2, (a.y + b.y) / 2);
    return outline.CountCrossingsToOutside(middle) % 2 != 0;
  };

  while (n >= 3) {
    const int k = static_cast<int>(std::min_element(cost.begin(), cost.end()) - cost.begin());
    const int prev = Wrap(k - 1, n), next = Wrap(k + 1, n);
    const auto uk = static_cast<std::size_t>(k);
    const int t0 = L[static_cast<std::size_t>(next)], t1 = L[uk], t2 = L[static_cast<std::size_t>(prev)];
    const bool passed = diagonalInside(q[static_cast<std::size_t>(prev)], q[static_cast<std::size_t>(next)]);
    // An ear with a bad diagonal is put back once, behind ears up to 1000 dearer. If it comes up
    // again before a neighbour is clipped, it is accepted in spite of the diagonal, so the closing
    // cannot stall on this test.
    if (!passed && retry[uk]) {
      retry[uk] = 0;
      cost[uk] += 1000.0;
      continue;
    }
    // Tested again because a cost is refreshed only next to a clipped ear, while ears cut
    // elsewhere may since have taken one of these edges.
    if (CanAddTriangle(t0, t1, t2)) {
      AddTriangle(t0, t1, t2);
      L.erase(L.begin() + k);
      cost.erase(cost.begin() + k);
      q.erase(q.begin() + k);
      retry.erase(retry.begin() + k);
      n = static_cast<int>(L.size());
      // The ear just added was the last triangle and used both remaining edges, so the hole is
      // shut.
      if (n == 2) break;
      // After the erase, position k holds the old next vertex. If the last of five was clipped, k
      // is 4 and n is 4, so here wraps to 0 and before is 3. Only these two ears have changed
      // shape, and both get their second chance back.
      const int here = Wrap(k, n), before = Wrap(k - 1, n);
      cost[static_cast<std::size_t>(here)] = EarCost(L, here, N);
      cost[static_cast<std::size_t>(before)] = EarCost(L, before, N);
      retry[static_cast<std::size_t>(here)] = 1;
      retry[static_cast<std::size_t>(before)] = 1;
      continue;
    }
    if (cost[uk] < Refused) {
      cost[uk] = Refused;
      continue;
    }
    // The cheapest ear is already marked as refused, so all the others are too. Edges are only
    // added during a closing, so none of them could become possible later.
    Trace("CANT CLOSE CUT ...");
    RemoveTrianglesFrom(start);
    closed = false;
    return;
  }
}
