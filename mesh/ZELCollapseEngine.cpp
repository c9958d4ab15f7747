/*
 * Simplifies a triangle mesh by collapsing one vertex onto a neighbour at a time, cheapest first.
 * Vertices are loaded before the triangles that refer to them; ComputeCollapseCosts then gives
 * live vertices their best target and fills a heap, and the drivers take its top, collapse it and
 * have the vertices around it costed and queued again. The arrays verts, points and versions run
 * in parallel, faces are referred to by index and are marked dead rather than removed, and vertex
 * versions decide which cached costs still hold. The drivers end by handing out their result and
 * calling Clear, so the next run starts with an empty mesh.
 */
#include "mesh/ZELCollapseEngine.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>

#include "core/CVGException.h"
#include "core/CVGProgress.h"
#include "core/CVGThreadPool.h"
#include "core/Trace.h"
#include "mesh/ZELFloatMath.h"
#include "platform/LargePages.h"

namespace {

// Compared with the length of a face's cross product, which is twice its area. Faces at or below
// it have no dependable normal and take no part in the turning test.
constexpr float DegenerateLength = 1e-10f;
// Turning is measured as (1 - cos) * CurvatureScale, which runs from 0 for no turn to 1 for a full
// reversal. The limit 0.25 is reached at cos = 0.5, a turn of 60 degrees.
constexpr float FlipLimit = 0.25f;
constexpr float FlipWeight = 4.0f;
constexpr float CurvatureScale = 0.5f;
// On the same 0 to 1 scale, 0.2 means cos = 0.6, so an edge bent by more than about 53 degrees is
// not flipped.
constexpr float BendLimit = 0.2f;
constexpr float EdgeFlipFactor = 4.0f;

// Single-precision vector arithmetic of the costs.
using V3 = ZELFloatVector3;
inline V3 Of(const float p[3]) { return {p[0], p[1], p[2]}; }
inline V3 Sub(const V3& a, const V3& b) { return FloatDifference(a, b); }
inline V3 Cross(const V3& a, const V3& b) { return FloatCross(a, b); }
inline float Dot(const V3& a, const V3& b) { return FloatDot(a, b); }
inline float Length(const V3& a) { return FloatLength(a.x, a.y, a.z); }
// a / |a|, or a unchanged (zero) when its length is 0.
inline V3 Unit(const V3& a) { return FloatNormalise(a.x, a.y, a.z); }
// The unit normal of triangle (p0, p1, p2): (p1 - p0) x (p2 - p1).
inline V3 TriangleNormalOf(const V3& p0, const V3& p1, const V3& p2) { return Unit(Cross(Sub(p1, p0), Sub(p2, p1))); }

// Removes the first match only, which is enough because the lists are kept free of duplicates; a
// value that is not in the list is no error.
template <class List, class T>
void EraseValue(List& list, T value) {
  auto it = std::find(list.begin(), list.end(), value);
  if (it != list.end()) list.erase(it);
}

template <class List, class T>
bool Contains(const List& list, T value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

// Divides the area of the parallelogram over a-b and a-p by its base. For a = (0,0,0), b =
// (2,0,0), p = (1,3,0) the cross product has length 6 and the distance is 6 / 2 = 3. The points a
// and b must differ, since their distance is the divisor.
float PointToLineDistance(const float a[3], const float b[3], const float p[3]) {
  const V3 ba = Sub(Of(b), Of(a));
  return Length(Cross(Sub(Of(p), Of(a)), ba)) / Length(ba);
}

// permutation[i] is the new place of vertex i, not the old vertex that goes to place i. With {2,
// 0, 1}, vertex 0 moves to place 2 and triangle (0, 1, 2) becomes (2, 0, 1). It needs one entry
// per vertex and no repeated place, or one vertex would overwrite another.
void ReorderCollapseVertices(std::span<const int> permutation, std::vector<ZELFloatVector3>& vertices,
                             std::vector<ZELSimpleTriangle>& triangles) {
  std::vector<ZELFloatVector3> moved(vertices.size());
  for (std::size_t i = 0; i < vertices.size(); ++i) moved[static_cast<std::size_t>(permutation[i])] = vertices[i];
  vertices.swap(moved);
  for (ZELSimpleTriangle& t : triangles)
    for (int c = 0; c < 3; ++c) t[c] = permutation[static_cast<std::size_t>(t[c])];
}

// ---- records

std::uint32_t ZELCollapseEngine::NextStamp() {
  // Hands out a mark that no entry of stamps holds yet, so a vertex counts as visited when its
  // entry equals the mark and nothing has to be reset between walks. The table grows to twice the
  // vertex count, because fan splits add vertices later.
  if (stamps.size() < verts.size()) {
    tavo::platform::ReserveLarge(stamps, verts.size() * 2);
    stamps.resize(verts.size() * 2, 0);
  }
  // When the counter wraps to 0, old marks could match new ones. The table is therefore zeroed and
  // counting restarts at 1, keeping 0 as the value for never visited.
  if (++stamp == 0) {
    std::fill(stamps.begin(), stamps.end(), 0);
    stamp = 1;
  }
  return stamp;
}

// Accepts any number, including negative ones and ones past the end, so callers can pass unchecked
// indices from edge lists.
bool ZELCollapseEngine::Exists(int u) const {
  return u >= 0 && static_cast<std::size_t>(u) < verts.size() && verts[static_cast<std::size_t>(u)].alive;
}

// Checking u's side is enough: links are kept in both directions, and DeleteVertex takes a dead
// vertex out of its neighbours' lists.
bool ZELCollapseEngine::AreNeighbours(int u, int v) const {
  return Exists(u) && Contains(verts[static_cast<std::size_t>(u)].neighbours, v);
}

void ZELCollapseEngine::AddWeightedCollapseVertices(std::span<const ZELFloatVector3> vertices,
                                                    std::span<const std::uint8_t> lockFlags,
                                                    std::span<const float> weights) {
  // Either attribute list may be empty, which leaves that attribute at its default. The sizes are
  // checked before a vertex is added, so a throw leaves the engine unchanged.
  if ((!lockFlags.empty() && lockFlags.size() != vertices.size()) ||
      (!weights.empty() && weights.size() != vertices.size()))
    throw CVGException("vertex attributes do not match the vertices");
  AddDefaultVertices(vertices);
  for (std::size_t i = 0; i < vertices.size(); ++i) {
    // The new vertices are the last ones in verts. With 10 present before and 3 added,
    // verts.size() is 13 and i = 0 gives record 10.
    Vertex& v = verts[verts.size() - vertices.size() + i];
    // Only the flag value 1 locks a vertex; any other value leaves it free.
    if (!lockFlags.empty()) v.locked = lockFlags[i] == 1;
    if (!weights.empty()) points[verts.size() - vertices.size() + i].weight = weights[i];
  }
}

void ZELCollapseEngine::AddDefaultVertices(std::span<const ZELFloatVector3> vertices) {
  // The records of a large mesh are written once in order and then read at
  // random: their blocks are given large pages.
  tavo::platform::ReserveLarge(verts, verts.size() + vertices.size());
  tavo::platform::ReserveLarge(versions, verts.size() + vertices.size());
  // versions and points must stay as long as verts, because all three are indexed by the vertex
  // number. FanSplit keeps the same rule when it appends copies.
  versions.resize(verts.size() + vertices.size(), 0);
  tavo::platform::ReserveLarge(points, verts.size() + vertices.size());
  for (const ZELFloatVector3& p : vertices) {
    Vertex v;
    points.push_back({p, 1.0f});
    v.id = static_cast<int>(verts.size());
    verts.push_back(std::move(v));
    ++liveCount;
  }
}

void ZELCollapseEngine::AddTriangles(std::span<const ZELSimpleTriangle> triangles) {
  // The corners of the whole list are checked before the first face is made, so a bad index throws
  // without leaving part of the list in the mesh.
  const auto n = static_cast<std::int64_t>(verts.size());
  for (const ZELSimpleTriangle& t : triangles)
    for (int c = 0; c < 3; ++c)
      if (t[c] < 0 || t[c] >= n) throw CVGException("triangle corner outside the vertices");
  tavo::platform::ReserveLarge(faces, faces.size() + triangles.size());
  for (const ZELSimpleTriangle& t : triangles) CreateFace(t[0], t[1], t[2]);
}

void ZELCollapseEngine::Load(std::span<const ZELFloatVector3> vertices,
                             std::span<const ZELSimpleTriangle> triangles) {
  // Vertices added beforehand, for instance with locks and weights, take precedence: the vertices
  // passed here are then ignored and only the triangles are added, with corners that refer to the
  // vertices already present.
  if (verts.empty()) AddDefaultVertices(vertices);
  AddTriangles(triangles);
}

void ZELCollapseEngine::Clear() {
  Trace("cleaning up %d %d", liveCount, static_cast<int>(faces.size()));
  verts.clear();
  verts.shrink_to_fit();
  versions.clear();
  versions.shrink_to_fit();
  points.clear();
  points.shrink_to_fit();
  faces.clear();
  faces.shrink_to_fit();
  queue.clear();
  queueSlot.clear();
  queued = 0;
  deleted.clear();
  // Emptying stamps together with the counter is sound because NextStamp refills the table with
  // zeros before it hands out 1. The ticket counter and the cost epoch are not reset; they only
  // need to keep changing.
  stamps.clear();
  stamp = 0;
  liveCount = 0;
}

// Compacts the mesh in two passes. The first writes each live vertex's new position into its id,
// the second looks corners up through it. If vertices 0, 2 and 3 are alive, face (0, 2, 3) comes
// out as (0, 1, 2). Live faces have live corners because DeleteVertex removes a vertex's faces
// with it. The ids no longer equal the record indices afterwards.
void ZELCollapseEngine::Extract(std::vector<ZELFloatVector3>& vertices, std::vector<ZELSimpleTriangle>& triangles) {
  vertices.clear();
  triangles.clear();
  for (std::size_t i = 0; i < verts.size(); ++i) {
    Vertex& v = verts[i];
    if (!v.alive) continue;
    v.id = static_cast<int>(vertices.size());
    vertices.push_back(points[i].p);
  }
  for (const Face& f : faces) {
    if (!f.alive) continue;
    triangles.push_back({verts[static_cast<std::size_t>(f.v[0])].id, verts[static_cast<std::size_t>(f.v[1])].id,
                         verts[static_cast<std::size_t>(f.v[2])].id});
  }
}

void ZELCollapseEngine::ComputeNormal(Face& face) const {
  const V3 p0 = At(face.v[0]);
  const V3 p1 = At(face.v[1]);
  const V3 p2 = At(face.v[2]);
  V3 n = Cross(Sub(p1, p0), Sub(p2, p1));
  // The length is taken before normalising, so it is twice the area; StarShapeCost uses it to
  // recognise degenerate faces. A face of zero length is not normalised.
  face.length = Length(n);
  if (face.length > 0.0f) n = Unit(n);
  face.n[0] = n.x;
  face.n[1] = n.y;
  face.n[2] = n.z;
}

// Adds the link in one direction only; callers run over ordered corner pairs and so add both.
// Touch accompanies the change because edge costs cached for the vertex hold only while its
// version stays the same.
void ZELCollapseEngine::AddNeighbour(int a, int b) {
  if (a == b) return;
  auto& list = verts[static_cast<std::size_t>(a)].neighbours;
  if (!Contains(list, b)) {
    list.push_back(b);
    Touch(a);
  }
}

bool ZELCollapseEngine::FaceHas(int f, int u) const {
  const Face& face = faces[static_cast<std::size_t>(f)];
  return face.v[0] == u || face.v[1] == u || face.v[2] == u;
}

// Face lists hold live faces only, so this tells whether a live triangle still joins a and b.
bool ZELCollapseEngine::Supported(int a, int b) const {
  for (int f : verts[static_cast<std::size_t>(a)].faces)
    if (FaceHas(f, b)) return true;
  return false;
}

// Ends the link in both directions once no face holds both vertices. The face being removed must
// already be gone from a's list, or Supported would still find it and keep the link.
void ZELCollapseEngine::DropUnsupported(int a, int b) {
  if (a == b || Supported(a, b)) return;
  EraseValue(verts[static_cast<std::size_t>(a)].neighbours, b);
  EraseValue(verts[static_cast<std::size_t>(b)].neighbours, a);
  Touch(a);
  Touch(b);
}

int ZELCollapseEngine::CreateFace(int a, int b, int c) {
  Face face;
  face.v[0] = a;
  face.v[1] = b;
  face.v[2] = c;
  ComputeNormal(face);
  // Faces are only ever appended, so a face number stays valid, and is not reused, until Clear.
  const int f = static_cast<int>(faces.size());
  faces.push_back(face);
  for (int i = 0; i < 3; ++i) {
    auto& list = verts[static_cast<std::size_t>(face.v[i])].faces;
    // A triangle that repeats a corner would otherwise enter that vertex's list more than once,
    // and a single EraseValue would not remove it.
    if (!Contains(list, f)) list.push_back(f);
    Touch(face.v[i]);
  }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (j != i) AddNeighbour(face.v[i], face.v[j]);
  return f;
}

// Marks the face dead and unhooks it, leaving its record in place so that other face numbers do
// not shift. A second call for the same face does nothing.
void ZELCollapseEngine::DeleteFace(int f) {
  Face& face = faces[static_cast<std::size_t>(f)];
  if (!face.alive) return;
  face.alive = false;
  for (int i = 0; i < 3; ++i) {
    // The face leaves all its corners' lists before any link is tested, since the test looks for a
    // remaining shared face.
    EraseValue(verts[static_cast<std::size_t>(face.v[i])].faces, f);
    Touch(face.v[i]);
  }
  for (int i = 0; i < 3; ++i)
    for (int j = i + 1; j < 3; ++j) DropUnsupported(face.v[i], face.v[j]);
}

// Removes the vertex with its faces and links, and records it in deleted, from which
// DecimateToBound assigns final positions. Its heap entry stays behind as a stale one that
// QueueTop discards.
void ZELCollapseEngine::DeleteVertex(int u) {
  Vertex& vertex = verts[static_cast<std::size_t>(u)];
  if (!vertex.alive) return;
  Unqueue(u);
  // A vertex keeps faces here only when they are degenerate (one corner
  // repeated three times); they go with it.
  while (!vertex.faces.empty()) DeleteFace(vertex.faces.back());
  for (int n : vertex.neighbours) {
    EraseValue(verts[static_cast<std::size_t>(n)].neighbours, u);
    Touch(n);
  }
  vertex.neighbours.clear();
  vertex.neighbours.shrink_to_fit();
  vertex.faces.shrink_to_fit();
  vertex.alive = false;
  --liveCount;
  deleted.push_back(u);
}

// Replaces corner from of face f by to, moving the face between the two
// vertices' face lists and updating the neighbour links.
void ZELCollapseEngine::Substitute(int f, int from, int to) {
  Face& face = faces[static_cast<std::size_t>(f)];
  // Collects the corners that stay. For face (u, a, b) moved from u to v these are a and b, and
  // the links u-a and u-b are dropped unless another face of u still supports them.
  int others[2];
  int k = 0;
  for (int i = 0; i < 3; ++i) {
    if (face.v[i] == from)
      face.v[i] = to;
    else if (k < 2)
      others[k++] = face.v[i];
  }
  // The face still holds the other corners, so it has to leave from's list before DropUnsupported
  // runs; otherwise Supported would find it there and the old links would stay.
  EraseValue(verts[static_cast<std::size_t>(from)].faces, f);
  Touch(from);
  for (int i = 0; i < 3; ++i) Touch(face.v[i]);
  auto& list = verts[static_cast<std::size_t>(to)].faces;
  if (!Contains(list, f)) list.push_back(f);
  for (int i = 0; i < k; ++i) DropUnsupported(from, others[i]);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (j != i) AddNeighbour(face.v[i], face.v[j]);
  ComputeNormal(face);
}

// ---- queue

void ZELCollapseEngine::Prefetch(int u) const {
  const char* record = reinterpret_cast<const char*>(&verts[static_cast<std::size_t>(u)]);
  // One prefetch per 64 bytes of the record, plus one for its last byte, which may lie in a
  // further cache line when the record does not start on a line boundary. These are hints and
  // change no result.
  for (std::size_t at = 0; at < sizeof(Vertex); at += 64) __builtin_prefetch(record + at);
  __builtin_prefetch(record + sizeof(Vertex) - 1);
  if (static_cast<std::size_t>(u) < queueSlot.size()) __builtin_prefetch(&queueSlot[static_cast<std::size_t>(u)]);
}

// Follows the slot to the heap entry itself, which is useful only after Prefetch has had time to
// bring the slot in. The argument 1 asks for the line for writing, as Queue is about to overwrite
// the entry.
void ZELCollapseEngine::PrefetchQueueEntry(int u) const {
  if (static_cast<std::size_t>(u) >= queueSlot.size()) return;
  const int slot = queueSlot[static_cast<std::size_t>(u)];
  if (slot >= 0) __builtin_prefetch(&queue[static_cast<std::size_t>(slot)], 1);
}

// Heap order: the least cost on top, of equal costs the earliest ticket.
bool ZELCollapseEngine::EntryAfter(const Entry& a, const Entry& b) {
  if (a.cost < b.cost) return false;
  if (b.cost < a.cost) return true;
  return a.ticket > b.ticket;
}

// Carries the entry upwards as a hole: later parents are shifted down and the entry is written
// once at the end. Each shift also updates queueSlot, which must name the true place of every
// vertex in the heap, since Queue overwrites entries through it.
void ZELCollapseEngine::QueueSiftUp(std::size_t at) {
  const Entry e = queue[at];
  while (at > 0) {
    const std::size_t parent = (at - 1) / QueueArity;
    if (!EntryAfter(queue[parent], e)) break;
    queue[at] = queue[parent];
    queueSlot[static_cast<std::size_t>(queue[at].vertex)] = static_cast<int>(at);
    at = parent;
  }
  queue[at] = e;
  queueSlot[static_cast<std::size_t>(e.vertex)] = static_cast<int>(at);
}

// The counterpart of QueueSiftUp for an entry that may be too late for its place. The children of
// place i are QueueArity * i + 1 up to QueueArity * i + QueueArity, cut off at the heap's end.
void ZELCollapseEngine::QueueSiftDown(std::size_t at) {
  const Entry e = queue[at];
  const std::size_t n = queue.size();
  for (;;) {
    const std::size_t first = QueueArity * at + 1;
    if (first >= n) break;
    // The earliest of the children (the first of them where two tie, which
    // entries with distinct tickets never do).
    std::size_t child = first;
    const std::size_t last = std::min(first + QueueArity, n);
    for (std::size_t c = first + 1; c < last; ++c)
      if (EntryAfter(queue[child], queue[c])) child = c;
    if (!EntryAfter(e, queue[child])) break;
    queue[at] = queue[child];
    queueSlot[static_cast<std::size_t>(queue[at].vertex)] = static_cast<int>(at);
    at = child;
  }
  queue[at] = e;
  queueSlot[static_cast<std::size_t>(e.vertex)] = static_cast<int>(at);
}

// Puts the vertex in with its current cost, so VertexCollapseCost has to run first. A vertex has
// at most one heap entry: if one is still there, live or stale, it is overwritten in place instead
// of a second being pushed.
void ZELCollapseEngine::Queue(int u) {
  Vertex& v = verts[static_cast<std::size_t>(u)];
  if (!v.queued) ++queued;
  // Equal costs leave in queue order: a new ticket puts the vertex after them.
  v.ticket = ++tickets;
  v.queued = true;
  if (queueSlot.size() < verts.size()) queueSlot.resize(verts.size(), -1);
  const Entry e{v.cost, u, v.ticket};
  const int slot = queueSlot[static_cast<std::size_t>(u)];
  if (slot < 0) {
    queue.push_back(e);
    QueueSiftUp(queue.size() - 1);
    return;
  }
  const std::size_t at = static_cast<std::size_t>(slot);
  // Compared with the old entry before it is overwritten, this tells which way the new one can
  // move. Going from cost 2 to 5 sifts down, and so does an unchanged cost, because the new ticket
  // is higher.
  const bool later = EntryAfter(e, queue[at]);
  queue[at] = e;
  if (later)
    QueueSiftDown(at);
  else
    QueueSiftUp(at);
}

// Clears the flag only. The entry remains in the heap until QueueTop reaches it or Queue reuses
// its place, which spares a removal from the middle.
void ZELCollapseEngine::Unqueue(int u) {
  Vertex& v = verts[static_cast<std::size_t>(u)];
  if (!v.queued) return;
  v.queued = false;
  --queued;
}

// Returns the cheapest queued vertex without taking it out, or -1 when none is left. Stale
// entries, whose vertex is no longer queued or has a newer ticket, are discarded on the way.
int ZELCollapseEngine::QueueTop() {
  while (!queue.empty()) {
    const Entry& top = queue.front();
    const Vertex& v = verts[static_cast<std::size_t>(top.vertex)];
    if (v.queued && v.ticket == top.ticket) return top.vertex;
    // The vertex loses its place in the heap, so a later Queue pushes a new entry instead of
    // writing into a place that now belongs to another vertex.
    queueSlot[static_cast<std::size_t>(top.vertex)] = -1;
    const Entry last = queue.back();
    queue.pop_back();
    if (queue.empty()) break;
    queue.front() = last;
    QueueSiftDown(0);
  }
  return -1;
}

// Sorts a copy of the live entries from cheapest to dearest, with equal costs in ticket order, and
// leaves the heap as it is. The arguments of EntryAfter are swapped because it answers whether its
// first argument comes later.
std::vector<int> ZELCollapseEngine::QueueInOrder() const {
  std::vector<Entry> live;
  live.reserve(queued);
  for (const Entry& e : queue) {
    const Vertex& v = verts[static_cast<std::size_t>(e.vertex)];
    if (v.queued && v.ticket == e.ticket) live.push_back(e);
  }
  std::sort(live.begin(), live.end(), [](const Entry& a, const Entry& b) { return EntryAfter(b, a); });
  std::vector<int> out;
  out.reserve(live.size());
  for (const Entry& e : live) out.push_back(e.vertex);
  return out;
}

// ---- costs

// The faces of w that hold u or v and are not sides, each once.
void ZELCollapseEngine::FacesOf(int w, int u, int v, const std::vector<int>& sides, std::vector<int>& out) const {
  out.clear();
  for (int f : verts[static_cast<std::size_t>(w)].faces)
    if ((FaceHas(f, u) || FaceHas(f, v)) && !Contains(sides, f) && !Contains(out, f)) out.push_back(f);
}

ZELCollapseEngine::CostScratch& ZELCollapseEngine::Scratch() {
  // One scratch per thread lets ComputeCollapseCosts cost several vertices at once. It holds the
  // star loaded last on this thread, so a star must be loaded again before another vertex is
  // costed.
  static thread_local CostScratch scratch;
  return scratch;
}

// Fills in the corners alone, which is all StarTopologyAllows reads. Normals, points, lengths and
// starLocked may still belong to an earlier vertex, so StarShapeCost and StarEdgeCost need
// LoadStar.
void ZELCollapseEngine::LoadStarCorners(int ui) {
  std::vector<StarFace>& star = Scratch().star;
  const Vertex& u = verts[static_cast<std::size_t>(ui)];
  star.resize(u.faces.size());
  for (std::size_t i = 0; i < u.faces.size(); ++i) {
    const Face& face = faces[static_cast<std::size_t>(u.faces[i])];
    StarFace& s = star[i];
    for (int c = 0; c < 3; ++c) s.v[c] = face.v[c];
  }
}

// Copies what the costs read of u's faces into one contiguous list, so weighing several neighbours
// does not go back to the scattered records. It must run again after u's faces change.
void ZELCollapseEngine::LoadStar(int ui) {
  CostScratch& scratch = Scratch();
  std::vector<StarFace>& star = scratch.star;
  int& starLocked = scratch.starLocked;
  const Vertex& u = verts[static_cast<std::size_t>(ui)];
  star.resize(u.faces.size());
  for (std::size_t i = 0; i < u.faces.size(); ++i) {
    const Face& face = faces[static_cast<std::size_t>(u.faces[i])];
    StarFace& s = star[i];
    for (int c = 0; c < 3; ++c) {
      s.v[c] = face.v[c];
      s.n[c] = face.n[c];
      s.p[c] = At(face.v[c]);
    }
    s.length = face.length;
  }
  // Counted only when u itself is locked, because StarEdgeCost does not look at it otherwise.
  starLocked = 0;
  if (u.locked)
    for (int n : u.neighbours)
      if (verts[static_cast<std::size_t>(n)].locked) ++starLocked;
}

// The cost of moving ui onto vi, which generally differs from the cost of the opposite direction.
// CollapseListedEdges asks for both.
float ZELCollapseEngine::EdgeCollapseCost(int ui, int vi) {
  LoadStar(ui);
  return StarEdgeCost(ui, vi);
}

float ZELCollapseEngine::StarEdgeCost(int ui, int vi) {
  const Vertex& u = verts[static_cast<std::size_t>(ui)];
  const Vertex& v = verts[static_cast<std::size_t>(vi)];
  // A locked vertex may move only onto another locked one, and only while it has at most two
  // locked neighbours. A vertex on a simple locked line can thus slide along it, while one where
  // three such lines meet stays put.
  if (u.locked && (Scratch().starLocked > 2 || !v.locked)) return LockedCost;
  if (settings.trace != 0) Trace("Collapse %d %d ?", u.id, v.id);
  if (!StarTopologyAllows(ui, vi)) return IllegalCost;
  return StarShapeCost(ui, vi);
}

bool ZELCollapseEngine::StarTopologyAllows(int ui, int vi) const {
  const Vertex& u = verts[static_cast<std::size_t>(ui)];
  const Vertex& v = verts[static_cast<std::size_t>(vi)];
  // Every common neighbour must keep exactly two faces that touch the edge
  // without being its sides, and they must not fold onto each other. Those
  // faces are u's faces that hold w but not v, and v's faces that hold w but
  // not u; whether two fold does not depend on their order.
  const std::vector<StarFace>& star = Scratch().star;
  bool fourIgnored = false;
  for (int w : u.neighbours) {
    if (w == vi || !Contains(v.neighbours, w)) continue;
    // On a closed surface, w beside edge u-v has one side face (u, v, w), one further face on u-w
    // and one on v-w, which makes a count of 2. If w's edge to u lies on a border, its outer face
    // is missing, the count is 1 and the collapse is refused.
    int count = 0;
    const int* pair[2] = {nullptr, nullptr};
    for (const StarFace& s : star)
      if (s.Has(w) && !s.Has(vi)) {
        if (count < 2) pair[count] = s.v;
        ++count;
      }
    for (int f : v.faces)
      if (FaceHas(f, w) && !FaceHas(f, ui)) {
        if (count < 2) pair[count] = faces[static_cast<std::size_t>(f)].v;
        ++count;
      }
    if (count == 2) {
      int x = -1;
      for (int c = 0; c < 3; ++c) {
        const int corner = pair[0][c];
        if (corner != ui && corner != vi && corner != w) {
          x = corner;
          break;
        }
      }
      // Here x is the far corner of the first face. If the second face holds it too, (u, w, x) and
      // (v, w, x) would both become (v, w, x). Relaxed mode lets this pass, because CollapseEdge
      // deletes such a pair.
      if (x >= 0 && (pair[1][0] == x || pair[1][1] == x || pair[1][2] == x) && !settings.relaxed) return false;
    } else if (settings.relaxed && count == 4 && !fourIgnored) {
      // Four faces at one common neighbour mark a pinched fan, which CollapseEdge hands to
      // FanSplit. It separates one such fan per collapse, so a second one refuses the edge.
      fourIgnored = true;
    } else {
      return false;
    }
  }
  return true;
}

float ZELCollapseEngine::StarShapeCost(int ui, int vi) {
  CostScratch& scratch = Scratch();
  const std::vector<StarFace>& star = scratch.star;
  const Vertex& u = verts[static_cast<std::size_t>(ui)];
  const V3 pu = At(ui);
  const V3 pv = At(vi);
  // With both weights at 1 this is the plain edge length. Weights of 3 and 1 halve it, so heavier
  // vertices make an edge cheaper. The sum of the weights must not be 0.
  const float L = 2.0f * Length(Sub(pv, pu)) / (WeightOf(ui) + WeightOf(vi));

  // Turning of the faces that move with u. A length-only cost is refused on
  // the same test: a short edge collapsed across a sliver turns the sliver
  // over onto its neighbours, and the surface then passes through itself.
  // A face's stored normal is its normal before the move.
  float m = 1.0f;
  for (auto it = star.rbegin(); it != star.rend(); ++it) {
    const StarFace& face = *it;
    // Faces that hold v vanish in the collapse, so their turning does not matter; degenerate faces
    // have no normal to compare with.
    if (face.Has(vi) || face.length <= DegenerateLength) continue;
    V3 q[3];
    for (int c = 0; c < 3; ++c) q[c] = face.v[c] == ui ? pv : face.p[c];
    const V3 after = TriangleNormalOf(q[0], q[1], q[2]);
    m = std::min(m, Dot(Of(face.n), after));
  }
  // m is the cosine of the worst turn. For m = 0.8 the flip is 0.1, which passes; for m = 0.4 it
  // is 0.3, above FlipLimit, and the edge is refused.
  float flip = (1.0f - m) * CurvatureScale;
  // A vertex with just three neighbours is exempt from both the turning limit and the turning
  // penalty.
  if (u.neighbours.size() == 3) flip = 0.0f;
  if (flip > FlipLimit) return IllegalCost;
  if (settings.lengthOnly) return L;

  // The sides: u's faces that hold v.
  std::vector<int>& sides = scratch.sides;
  sides.clear();
  for (std::size_t i = 0; i < star.size(); ++i)
    if (star[i].Has(vi)) sides.push_back(static_cast<int>(i));
  float curvature = 0.0f;
  // For each face the closest side in direction is found, and the worst face counts. A flat star
  // gives 0, and a face at right angles to every side gives 0.5. Without sides the value is 1.
  for (const StarFace& face : star) {
    float least = 1.0f;
    for (int s : sides) {
      const StarFace& side = star[static_cast<std::size_t>(s)];
      least = std::min(least, (1.0f - Dot(Of(face.n), Of(side.n))) * CurvatureScale);
    }
    curvature = std::max(curvature, least);
  }
  // With flip 0.1, offset 1, curvature 0.5 and L = 2 the cost is (0.4 + 1 + 0.5) * 2 = 3.8. The
  // offset keeps edges in flat areas ordered by length, where the other two terms are 0.
  return (FlipWeight * flip + settings.curvatureOffset + curvature) * L;
}

// Raising the epoch makes every cached edge cost out of date at once, without a visit to the
// vertices. Settings that the cached values depend on have to be compared here, or a change to
// them would go unnoticed.
void ZELCollapseEngine::CheckCostSettings() {
  if (settings.relaxed == costRelaxed && settings.lengthOnly == costLengthOnly &&
      settings.curvatureOffset == costOffset)
    return;
  costRelaxed = settings.relaxed;
  costLengthOnly = settings.lengthOnly;
  costOffset = settings.curvatureOffset;
  ++costEpoch;
}

float ZELCollapseEngine::VertexCollapseCost(int ui) {
  Vertex& u = verts[static_cast<std::size_t>(ui)];
  u.flip = false;
  // A vertex without neighbours has nowhere to go; target -1 tells CollapseEdge to delete it
  // alone.
  if (u.neighbours.empty()) {
    u.cost = IsolatedCost;
    u.target = -1;
    return u.cost;
  }
  u.cost = LockedCost;
  u.target = -1;
  CheckCostSettings();
  if (settings.edgeFlip || settings.trace != 0) {
    // Every edge weighed in full, in neighbour order.
    LoadStar(ui);
    // The list may not change while costs are computed; index it.
    for (std::size_t k = 0; k < verts[static_cast<std::size_t>(ui)].neighbours.size(); ++k) {
      const int n = verts[static_cast<std::size_t>(ui)].neighbours[k];
      float c = StarEdgeCost(ui, n);
      bool flip = false;
      if (settings.edgeFlip) {
        const float f = EdgeFlipCost(ui, n);
        flip = f < c;
        c = std::min(c, f);
      }
      Vertex& w = verts[static_cast<std::size_t>(ui)];
      // The strict comparison keeps the first of equally cheap neighbours, the same choice the
      // bounded search below makes.
      if (c < w.cost) {
        w.cost = c;
        w.target = n;
        w.flip = flip;
      }
    }
    return verts[static_cast<std::size_t>(ui)].cost;
  }

  // The result is the first neighbour, in neighbour order, of the least
  // cost. An edge costs its lock cost, else 1e10 when the topology refuses
  // it, else its shape cost. Lock and shape depend on u alone and are kept
  // while u keeps its version; the topology depends on both ends and is kept
  // while the neighbour keeps its version too. The edges are taken by the
  // least cost they may still have (the shape cost is at least the offset
  // times the weighted length, and exactly the weighted length when costs
  // are lengths), and shape and topology are worked out only for edges that
  // could still come first.
  const std::size_t count = u.neighbours.size();
  const std::uint32_t version = versions[static_cast<std::size_t>(ui)];
  // What of u's star is loaded: nothing, its corners (all that the
  // topology test reads), or everything the shape cost reads too.
  enum { None, Corners, Full } loaded = None;
  // The cache needs the same settings epoch and the same version of u. The epoch covers changed
  // settings, the version covers changed faces and links around u.
  if (!(u.cachedEpoch == costEpoch && u.cachedVersion == version && u.edgeCosts.size() == count)) {
    u.edgeCosts.resize(count);
    int lockedAround = 0;
    if (u.locked)
      for (int n : u.neighbours)
        if (verts[static_cast<std::size_t>(n)].locked) ++lockedAround;
    for (std::size_t k = 0; k < count; ++k) {
      const int n = u.neighbours[k];
      Vertex::EdgeCost& e = u.edgeCosts[k];
      e.locked = u.locked && (lockedAround > 2 || !verts[static_cast<std::size_t>(n)].locked);
      e.shapeKnown = false;
      e.topology = Unknown;
      e.shape = LockedCost;
      if (e.locked) continue;
      const float L = 2.0f * Length(Sub(At(n), At(ui))) / (WeightOf(ui) + WeightOf(n));
      const float least = settings.lengthOnly ? L : settings.curvatureOffset * L;
      // Only a non-negative offset and length bound the cost from below.
      e.shape = (settings.lengthOnly || settings.curvatureOffset >= 0.0f) && L >= 0.0f && least >= 0.0f
                    ? least
                    : -std::numeric_limits<float>::infinity();
    }
    u.cachedEpoch = costEpoch;
    u.cachedVersion = version;
  }
  float best = LockedCost;
  int bestK = -1;
  // Example: bounds 1, 2 and 3. Edge 0 turns out to cost 2.5, edge 1 costs 2.2 and its topology is
  // allowed, so it becomes the best. The least open value is then 2.5, above 2.2, and the search
  // stops with neither edge 0's topology nor edge 2's shape worked out.
  for (;;) {
    // The open edge of the least bound (the first of equal bounds).
    int k = -1;
    float least = 0.0f;
    for (std::size_t i = 0; i < count; ++i) {
      const Vertex::EdgeCost& e = verts[static_cast<std::size_t>(ui)].edgeCosts[i];
      if (e.locked || e.done) continue;
      // A shape cost that is not a number leaves 1e10 (a refused topology).
      const float bound = e.shape < IllegalCost ? e.shape : IllegalCost;
      if (k < 0 || bound < least) {
        k = static_cast<int>(i);
        least = bound;
      }
    }
    // An equal bound can still win if the edge comes earlier in neighbour order, so the search
    // ends on a tie only when the edge comes later than the best.
    if (k < 0 || least > best || (least == best && k > bestK)) break;
    Vertex::EdgeCost& e = verts[static_cast<std::size_t>(ui)].edgeCosts[static_cast<std::size_t>(k)];
    const int n = verts[static_cast<std::size_t>(ui)].neighbours[static_cast<std::size_t>(k)];
    if (!e.shapeKnown) {
      if (loaded != Full) LoadStar(ui);
      loaded = Full;
      e.shape = StarShapeCost(ui, n);
      e.shapeKnown = true;
      // The true cost may be above another edge's bound, so the choice is made afresh before the
      // topology is tested.
      continue;
    }
    const std::uint32_t nVersion = versions[static_cast<std::size_t>(n)];
    // The topology also reads the faces and links of n, so its result is tied to n's version as
    // well as to u's.
    if (e.topology == Unknown || e.version != nVersion) {
      if (loaded == None) {
        LoadStarCorners(ui);
        loaded = Corners;
      }
      e.topology = StarTopologyAllows(ui, n) ? Allowed : Refused;
      e.version = nVersion;
    }
    e.done = true;
    const float c = e.topology == Allowed ? e.shape : IllegalCost;
    if (c < best || (c == best && k < bestK)) {
      best = c;
      bestK = k;
    }
  }
  Vertex& w = verts[static_cast<std::size_t>(ui)];
  // The done marks belong to one search, while the rest of the edge records stays cached for the
  // next call.
  for (Vertex::EdgeCost& e : w.edgeCosts) e.done = false;
  if (bestK >= 0) {
    w.cost = best;
    w.target = w.neighbours[static_cast<std::size_t>(bestK)];
  }
  return w.cost;
}

// Discards the old queue and starts over, so it may follow any change to the mesh. With queueOff
// the costs are still computed, but nothing is queued.
void ZELCollapseEngine::ComputeCollapseCosts() {
  queue.clear();
  tavo::platform::ReserveLarge(queue, verts.size());
  tavo::platform::ReserveLarge(queueSlot, verts.size());
  queueSlot.assign(verts.size(), -1);
  queued = 0;
  for (Vertex& v : verts) v.queued = false;
  const int count = static_cast<int>(verts.size());
  if (settings.edgeFlip || settings.trace != 0) {
    // Flip costs and traced costs in vertex order.
    for (int i = 0; i < count; ++i) {
      if (!verts[static_cast<std::size_t>(i)].alive) continue;
      VertexCollapseCost(i);
      if (!settings.queueOff) Queue(i);
    }
    return;
  }
  // A vertex's cost writes its own record alone and reads the mesh, which
  // stands still meanwhile: the costs are computed side by side over the
  // thread pool, then queued in vertex order, as one thread would queue them.
  CheckCostSettings();
  // CheckCostSettings has already run, so the calls to it inside the workers find no difference
  // and write nothing shared. The range test skips dead vertices, and each worker uses its own
  // Scratch.
  CVGParallelRows(count, static_cast<std::size_t>(count) * 64, [&](int begin, int end) {
    for (int i = begin; i < end; ++i)
      if (verts[static_cast<std::size_t>(i)].alive) VertexCollapseCost(i);
  });
  if (settings.queueOff) return;
  for (int i = 0; i < count; ++i)
    if (verts[static_cast<std::size_t>(i)].alive) Queue(i);
}

// ---- edge flips

bool ZELCollapseEngine::FindFlipFaces(int u, int v, int& a, int& b, int& x, int& y) const {
  // Looks for one face that runs from u to v and one that runs from v to u, such as (u, v, x) and
  // (v, u, y), and returns their far corners. It fails on a border edge and where both faces run
  // the same way along the edge.
  a = b = x = y = -1;
  for (int f : verts[static_cast<std::size_t>(u)].faces) {
    const Face& face = faces[static_cast<std::size_t>(f)];
    for (int c = 0; c < 3; ++c) {
      const int next = face.v[(c + 1) % 3];
      const int third = face.v[(c + 2) % 3];
      if (face.v[c] == u && next == v) {
        a = f;
        x = third;
      } else if (face.v[c] == v && next == u) {
        b = f;
        y = third;
      }
    }
  }
  return a >= 0 && b >= 0;
}

float ZELCollapseEngine::EdgeFlipCost(int ui, int vi) {
  int a, b, xi, yi;
  if (!FindFlipFaces(ui, vi, a, b, xi, yi)) return IllegalCost;
  // The flip would join x and y; if they are already linked, that edge would exist twice.
  if (Contains(verts[static_cast<std::size_t>(xi)].neighbours, yi)) return IllegalCost;
  const V3 pu = At(ui), pv = At(vi), px = At(xi), py = At(yi);

  const float b0 = (1.0f - Dot(Of(faces[static_cast<std::size_t>(a)].n), Of(faces[static_cast<std::size_t>(b)].n))) *
                   CurvatureScale;
  // The normals of the two faces FlipEdge would create, (y, v, x) and (x, u, y), with their
  // corners in the same order.
  const V3 nV = Unit(Cross(Sub(pv, py), Sub(px, pv)));
  const V3 nU = Unit(Cross(Sub(pu, px), Sub(py, pu)));
  const float b1 = (1.0f - Dot(nV, nU)) * CurvatureScale;
  // The edge must be nearly flat now, and the new edge may not bend more than the present one.
  if (b0 > BendLimit || b1 > b0) return IllegalCost;

  // Shape ratio over base (s, t) with opposite corner p.
  bool undefined = false;
  // Height over the base divided by the longer leg, so slivers come close to 0. With base 4 and
  // legs 3 and 5 the cross product is 12, the height 3 and the ratio 3 / 5 = 0.6. A zero length
  // makes the ratio undefined, which refuses the flip.
  auto ratio = [&](V3 s, V3 t, V3 p) {
    const float base = Length(Sub(t, s));
    const float longer = std::max(Length(Sub(p, s)), Length(Sub(p, t)));
    if (base <= 0.0f || longer <= 0.0f) {
      undefined = true;
      return 0.0f;
    }
    return Length(Cross(Sub(p, s), Sub(t, s))) / base / longer;
  };
  // The worse triangle of each pair is compared: a flip is allowed only if the worst shape does
  // not get worse.
  const float r0 = std::min(ratio(pu, pv, px), ratio(pu, pv, py));
  const float r1 = std::min(ratio(px, py, pu), ratio(px, py, pv));
  if (undefined || r1 < r0) return IllegalCost;
  const float shorter = std::min(Length(Sub(pu, pv)), Length(Sub(px, py)));
  // With all four weights at 1 this is the shorter diagonal times the present bend, so flips
  // across flat ground cost 0.
  return EdgeFlipFactor * shorter * b0 / (WeightOf(ui) + WeightOf(vi) + WeightOf(xi) + WeightOf(yi));
}

void ZELCollapseEngine::FlipEdge(int u, int v) {
  // The neighbours of u's neighbours, u among them, are gathered before the faces change, because
  // the links that lead to them may be gone afterwards.
  std::vector<int> ring;
  const std::uint32_t s = NextStamp();
  for (int n : verts[static_cast<std::size_t>(u)].neighbours)
    for (int m : verts[static_cast<std::size_t>(n)].neighbours)
      if (stamps[static_cast<std::size_t>(m)] != s) {
        stamps[static_cast<std::size_t>(m)] = s;
        ring.push_back(m);
      }
  int a, b, x, y;
  if (!FindFlipFaces(u, v, a, b, x, y)) return;
  DeleteFace(a);
  DeleteFace(b);
  // Both new faces keep the winding of the old pair: (u, v, x) and (v, u, y) become (y, v, x) and
  // (x, u, y).
  CreateFace(y, v, x);
  CreateFace(x, u, y);
  for (int r : ring) {
    if (!verts[static_cast<std::size_t>(r)].alive) continue;
    Unqueue(r);
    VertexCollapseCost(r);
    Queue(r);
  }
}

// ---- collapses

void ZELCollapseEngine::CollapseEdge(int u, int v) {
  // Without a target the vertex is simply deleted; no neighbour needs a new cost in the case of an
  // isolated one.
  if (v < 0) {
    Unqueue(u);
    DeleteVertex(u);
    return;
  }
  // Scratch lists (a fan split collapses again only after these are done with).
  std::vector<int>& sides = collapseSides;
  sides.clear();
  for (int f : verts[static_cast<std::size_t>(u)].faces)
    if (FaceHas(f, v)) sides.push_back(f);

  int remembered = -1;
  std::vector<int>& folds = collapseFolds;
  folds.clear();
  std::vector<int>& around = collapseAround;
  // Looks at the common neighbours as StarTopologyAllows does, but to act on what was let through:
  // a pinched fan is noted for splitting, and face pairs that will coincide are listed for
  // deletion.
  for (int w : verts[static_cast<std::size_t>(u)].neighbours) {
    if (w == v || !Contains(verts[static_cast<std::size_t>(v)].neighbours, w)) continue;
    FacesOf(w, u, v, sides, around);
    if (around.size() == 4) {
      remembered = w;
      break;
    }
    if (around.size() == 2) {
      int x = -1;
      for (int c = 0; c < 3; ++c) {
        const int corner = faces[static_cast<std::size_t>(around[0])].v[c];
        if (corner != u && corner != v && corner != w) {
          x = corner;
          break;
        }
      }
      if (x >= 0 && FaceHas(around[1], x))
        for (int f : around)
          if (!Contains(folds, f)) folds.push_back(f);
    }
  }
  if (settings.relaxed && remembered >= 0) {
    FanSplit(u, v, remembered);
    return;
  }

  Unqueue(u);
  Unqueue(v);
  std::vector<int>& ring = collapseRing;
  ring.clear();
  const std::uint32_t s = NextStamp();
  // Marking u beforehand keeps it out of the ring, since it is about to be deleted and must not be
  // queued again.
  stamps[static_cast<std::size_t>(u)] = s;
  for (int n : verts[static_cast<std::size_t>(u)].neighbours)
    for (int m : verts[static_cast<std::size_t>(n)].neighbours)
      if (stamps[static_cast<std::size_t>(m)] != s) {
        stamps[static_cast<std::size_t>(m)] = s;
        ring.push_back(m);
        // Each of these is costed and queued again once the faces have
        // moved: start reading its record and queue place meanwhile.
        Prefetch(m);
      }

  // Faces holding both ends go first; moved by Substitute, they would end up with v as two of
  // their corners.
  for (auto it = sides.rbegin(); it != sides.rend(); ++it) DeleteFace(*it);
  std::vector<int>& moving = collapseMoving;
  // Substitute takes faces out of u's list, so the walk needs a copy.
  moving.assign(verts[static_cast<std::size_t>(u)].faces.begin(), verts[static_cast<std::size_t>(u)].faces.end());
  for (auto it = moving.rbegin(); it != moving.rend(); ++it) Substitute(*it, u, v);
  DeleteVertex(u);
  // By now each listed pair covers the same three corners, and both faces go. DeleteFace also
  // drops links that only they supported.
  for (int f : folds) DeleteFace(f);

  for (std::size_t i = 0; i < ring.size(); ++i) {
    const int r = ring[i];
    if (!verts[static_cast<std::size_t>(r)].alive) continue;
    if (i + 1 < ring.size()) PrefetchQueueEntry(ring[i + 1]);
    if (!settings.queueOff) Unqueue(r);
    // A ring vertex that lost its last face goes too and lands in deleted, so one collapse can
    // remove more than one vertex.
    if (verts[static_cast<std::size_t>(r)].neighbours.empty()) {
      DeleteVertex(r);
    } else if (!settings.queueOff) {
      VertexCollapseCost(r);
      Queue(r);
    }
  }
}

// Separates the two sheets of faces that meet at u, v and w (a pinched fan)
// by giving the second sheet copies of the three vertices, then collapses u
// onto v in both sheets.
void ZELCollapseEngine::FanSplit(int u, int v, int w) {
  std::vector<int> all;
  for (int owner : {u, v, w})
    for (int f : verts[static_cast<std::size_t>(owner)].faces)
      if (!Contains(all, f)) all.push_back(f);
  auto hasDirected = [&](int f, int a, int b) {
    const Face& face = faces[static_cast<std::size_t>(f)];
    for (int c = 0; c < 3; ++c)
      if (face.v[c] == a && face.v[(c + 1) % 3] == b) return true;
    return false;
  };
  // Two consistently wound faces that share an edge run along it in opposite directions; that is
  // what counts as adjacent here.
  auto opposite = [&](int f, int g) {
    const Face& face = faces[static_cast<std::size_t>(f)];
    for (int c = 0; c < 3; ++c)
      if (hasDirected(g, face.v[(c + 1) % 3], face.v[c])) return true;
    return false;
  };
  std::vector<int> sheet(all.size(), 0);
  for (std::size_t i = 0; i < all.size(); ++i) {
    const int f = all[i];
    // Faces on the triangle u, v, w are split by the direction in which they run along it. They
    // seed the two sheets, and 0 means not yet assigned.
    if (hasDirected(f, u, v) || hasDirected(f, v, w) || hasDirected(f, w, u))
      sheet[i] = 1;
    else if (hasDirected(f, v, u) || hasDirected(f, w, v) || hasDirected(f, u, w))
      sheet[i] = 2;
  }
  // Spreads the sheet numbers across shared edges until no face is left open or a full pass
  // changes nothing.
  for (;;) {
    bool progress = false;
    bool open = false;
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (sheet[i] != 0) continue;
      for (std::size_t j = 0; j < all.size(); ++j)
        if (sheet[j] != 0 && opposite(all[i], all[j])) {
          sheet[i] = sheet[j];
          progress = true;
          break;
        }
      if (sheet[i] == 0) open = true;
    }
    if (!open) break;
    if (!progress) {
      // Faces that touch neither sheet join the first.
      for (int& k : sheet)
        if (k == 0) k = 1;
      break;
    }
  }

  int copies[3];
  const int originals[3] = {u, v, w};
  for (int k = 0; k < 3; ++k) {
    Vertex copy;
    // The reference is used only before the push_back below, which may move the records. The copy
    // takes over lock, position and weight; its faces and links come from Substitute.
    const Vertex& from = verts[static_cast<std::size_t>(originals[k])];
    points.push_back(points[static_cast<std::size_t>(originals[k])]);
    copy.locked = from.locked;
    copy.id = static_cast<int>(verts.size());
    copies[k] = copy.id;
    verts.push_back(std::move(copy));
    versions.push_back(0);
    ++liveCount;
  }
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (sheet[i] != 2) continue;
    // A face that holds several of the originals is moved once per corner. Links formed in
    // between, such as one from the copy of u to the old v, fall away again when the next corner
    // is replaced.
    for (int k = 0; k < 3; ++k)
      if (FaceHas(all[i], originals[k])) Substitute(all[i], originals[k], copies[k]);
  }
  if (!settings.queueOff)
    for (int c : copies) {
      VertexCollapseCost(c);
      Queue(c);
    }
  // With relaxed off the nested calls cannot split again, so the recursion ends after one level.
  // This function is entered only with relaxed on, which is why it can be switched back on without
  // saving it.
  settings.relaxed = false;
  CollapseEdge(u, v);
  // The first collapse may already have removed a copy that was left without neighbours, so both
  // are checked.
  if (Exists(copies[0]) && Exists(copies[1])) CollapseEdge(copies[0], copies[1]);
  settings.relaxed = true;
}

// ---- drivers

int ZELCollapseEngine::DecimateToBound(std::span<const ZELFloatVector3> vertices,
                                       std::span<const ZELSimpleTriangle> triangles, std::vector<int>& map,
                                       std::vector<int>& permutation, double bound, int target) {
  // Fills permutation with the new position of each vertex, removed ones towards the end, and map
  // with the position each one collapsed onto. The result is the vertex count reached, except that
  // it is target when the queue runs out of candidates.
  settings.edgeFlip = false;
  settings.relaxed = false;
  // After a failed load the engine is emptied, so that a later call does not take the half-loaded
  // vertices for ones added on purpose.
  try {
    if (verts.empty()) AddDefaultVertices(vertices);
    AddTriangles(triangles);
  } catch (...) {
    Clear();
    throw;
  }
  ComputeCollapseCosts();
  const int n = static_cast<int>(verts.size());
  permutation.assign(static_cast<std::size_t>(n), 0);
  map.assign(static_cast<std::size_t>(n), -1);
  std::unique_ptr<CVGIntervalProgressReporter> reporter;
  if (settings.progress) reporter = std::make_unique<CVGIntervalProgressReporter>("");
  CVGProgressManager& manager = CVGProgressManager::Instance();

  float shown = 0.0f;
  int result = -1;
  while (target < liveCount) {
    const int f = QueueTop();
    if (f < 0) {
      Trace("no minimum cost edge left");
      result = target;
      break;
    }
    const float cost = verts[static_cast<std::size_t>(f)].cost;
    // For a large bound the share of removed vertices is the measure: with n = 1000 and 750 left,
    // p is 0.25. Otherwise it is the cost relative to the bound. Costs can fall again after a
    // collapse, so shown keeps the highest value.
    double p = bound >= 1e5 ? static_cast<double>(n - liveCount) / n : cost / bound;
    p = std::clamp(p, 0.0, 1.0);
    shown = std::max(shown, static_cast<float>(p));
    // The cancel flag is read with the progress report only: a caller that
    // reports progress itself (storing a final mesh) is not stopped halfway.
    if (reporter) reporter->SetPercent(std::round(100.0f * shown));
    if (reporter && manager.IsCancelled()) {
      result = liveCount;
      break;
    }
    if (liveCount % 500 == 0) Trace("... %d ... ", liveCount);
    const int to = verts[static_cast<std::size_t>(f)].target;
    if (settings.trace != 0 && to >= 0)
      Trace("collapsing %d to %d - cost %f", f, to, static_cast<double>(cost));
    // The top of the queue is the cheapest, so once it reaches the bound no other vertex is below
    // it.
    if (cost >= bound) {
      result = liveCount;
      break;
    }
    // Taken before the collapse, because CollapseEdge lowers liveCount. With 10 vertices alive and
    // 7 collapsing onto 3, permutation[7] becomes 9 and map[9] is 3, still an old number. Clearing
    // deleted limits the list to this one collapse.
    int k = liveCount;
    deleted.clear();
    CollapseEdge(f, to);
    // The collapsed vertex takes the top free position; any vertex left
    // without neighbours by it follows, standing for the same target.
    for (int gone : deleted) {
      permutation[static_cast<std::size_t>(gone)] = k - 1;
      map[static_cast<std::size_t>(k - 1)] = gone == to ? -1 : to;
      --k;
    }
  }
  if (result < 0) result = liveCount;

  // The vertices left, cheapest first, fill the positions from the top down.
  std::vector<char> placed(verts.size(), 0);
  int h = 0;
  // With three vertices left, the cheapest gets position 2, the next 1 and the dearest 0,
  // continuing the order in which they would have been removed.
  for (const int vertex : QueueInOrder()) {
    permutation[static_cast<std::size_t>(vertex)] = liveCount - h - 1;
    map[static_cast<std::size_t>(liveCount - h - 1)] = -1;
    placed[static_cast<std::size_t>(vertex)] = 1;
    ++h;
  }
  // Every live vertex is queued; should one not be, it still gets a place.
  for (std::size_t i = 0; i < verts.size(); ++i)
    if (verts[i].alive && !placed[i] && h < liveCount) {
      permutation[i] = liveCount - h - 1;
      map[static_cast<std::size_t>(liveCount - h - 1)] = -1;
      ++h;
    }
  // Until here map holds old vertex numbers, which can be translated only once every position is
  // known. An entry without a target becomes 0.
  for (int& e : map) e = e < 0 ? 0 : permutation[static_cast<std::size_t>(e)];
  Clear();
  return result;
}

void ZELCollapseEngine::CollapseListedEdges(std::vector<ZELFloatVector3>& vertices,
                                            std::vector<ZELSimpleTriangle>& triangles, std::span<const int> first,
                                            std::span<const int> second) {
  if (first.size() != second.size()) throw CVGException("edge lists of different lengths");
  // The order comes from the lists, so no queue is kept. queueOff is reset after a failed load and
  // at the end; curvatureOffset, lengthOnly and relaxed keep the values set here.
  settings.queueOff = true;
  settings.curvatureOffset = 1.0f;
  settings.lengthOnly = false;
  Trace("starting edge collapsing");
  try {
    Load(vertices, triangles);
  } catch (...) {
    Clear();
    settings.queueOff = false;
    throw;
  }
  settings.relaxed = true;
  Trace("done setup");
  for (std::size_t k = 0; k < first.size(); ++k) {
    const int a = first[k];
    const int b = second[k];
    // Earlier collapses in the list may have deleted an end or separated the two, so such pairs
    // are skipped.
    if (!Exists(a) || !Exists(b) || !AreNeighbours(a, b)) continue;
    const float ba = EdgeCollapseCost(b, a);
    const float ab = EdgeCollapseCost(a, b);
    // The cheaper direction is taken, and on a tie b moves onto a. If even that one is refused,
    // the edge stays.
    if (ba <= ab) {
      if (ba < IllegalCost) CollapseEdge(b, a);
    } else if (ab < IllegalCost) {
      CollapseEdge(a, b);
    }
  }
  Trace("done collapse");
  Extract(vertices, triangles);
  Clear();
  settings.queueOff = false;
}

void ZELCollapseEngine::DecimateInPlace(std::vector<ZELFloatVector3>& vertices,
                                        std::vector<ZELSimpleTriangle>& triangles, double bound, int& target) {
  // On entry target is the number of vertices wished for, on return the number reached, which is
  // higher when the bound, a cancel or an empty queue ended the run. vertices and triangles are
  // replaced by the result.
  settings.edgeFlip = false;
  settings.relaxed = true;
  try {
    Load(vertices, triangles);
  } catch (...) {
    Clear();
    throw;
  }
  ComputeCollapseCosts();
  const int n = static_cast<int>(verts.size());
  std::unique_ptr<CVGIntervalProgressReporter> reporter;
  if (settings.progress) reporter = std::make_unique<CVGIntervalProgressReporter>("");
  CVGProgressManager& manager = CVGProgressManager::Instance();
  float shown = 0.0f;
  while (liveCount > target) {
    const int f = QueueTop();
    if (f < 0) break;
    const float cost = verts[static_cast<std::size_t>(f)].cost;
    double p = bound >= 1e5 ? static_cast<double>(n - liveCount) / n : cost / bound;
    // A fan split adds three vertices, so liveCount can rise above n and make the share negative;
    // the clamp keeps it within 0 and 1.
    p = std::clamp(p, 0.0, 1.0);
    shown = std::max(shown, static_cast<float>(p));
    if (reporter) reporter->SetPercent(std::round(100.0f * shown));
    if (reporter && manager.IsCancelled()) break;
    if (cost >= bound) break;
    const int to = verts[static_cast<std::size_t>(f)].target;
    if (verts[static_cast<std::size_t>(f)].flip)
      FlipEdge(f, to);
    else
      CollapseEdge(f, to);
  }
  // Read before Clear, which sets liveCount to 0; Extract needs the records for the same reason.
  target = liveCount;
  Extract(vertices, triangles);
  Clear();
}
