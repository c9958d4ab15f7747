/*
 * Builds polygons and triangles from planes and from vertices given as the three planes that meet
 * in them. AddPlane and AddVertex may be called in any order, since both grow the plane list, but
 * all calls must come before generate. That solves for the vertex positions, then follows the
 * lines shared with other planes around each plane to form closed loops, sorts these into outlines
 * and holes and passes them to the triangulator, whose triangles come back through Accept. Walking
 * a plane uses up its edge map, so the input serves one run. Inconsistent input ends the run with
 * a ZELTriangulationException.
 */
#include "silhouette/ZELPolygonGenerator.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "Maths/CVGLapack.h"
#include "core/Trace.h"

namespace {

const char* const kNonClosed =
    "ZELPolygonGenerator: Non-closed polygon detected - input data is inconsistent";
const char* const kTwoVertices =
    "ZELPolygonGenerator: Polygon with only 2 vertices - input data is inconsistent";
const char* const kCountZero = "ZELPolygonGenerator: count = 0 - input data is inconsistent";
const char* const kOdd =
    "ZELPolygonGenerator: Odd number of vertices along polygon edge - input data is inconsistent";
const char* const kSingular =
    "ZELPolygonGenerator: singular vertex - input data is inconsistent";

using EdgeMap = std::multimap<int, std::pair<int, int>>;

// The entry of key q whose value is (p, v): the current vertex's own entry on
// line q.
EdgeMap::iterator OwnEntry(EdgeMap& map, int q, int p, int v) {
  auto [first, last] = map.equal_range(q);
  for (auto it = first; it != last; ++it)
    if (it->second.first == p && it->second.second == v) return it;
  throw ZELTriangulationException(kCountZero);
}

}  // namespace

void ZELMeshArrays::Assign(hvector<ZELFloatVector3> v, hvector<ZELSimpleTriangle> t,
                           hvector<ZELPolygonLoops> p, hvector<CVGFixedSizeVector<3>> n,
                           hvector<double> d) {
  vertices = v;
  triangles = t;
  polygons = p;
  polygonNormals = n;
  polygonDistances = d;
}

ZELPolygonGenerator::ZELPolygonGenerator(PolygonTriangulator* lent) : triangulator(lent) {}

// The arguments are the triangulator's vertex numbers, which idMap turns into mesh vertex indices.
// idMap holds only the polygon now being triangulated, and a number beyond it throws
// std::out_of_range.
void ZELPolygonGenerator::Accept(int i, int j, int k) {
  triangles.push_back(ZELSimpleTriangle(idMap.at(static_cast<std::size_t>(i)),
                                        idMap.at(static_cast<std::size_t>(j)),
                                        idMap.at(static_cast<std::size_t>(k))));
}

void ZELPolygonGenerator::AddPlane(int index, const double normal[3], double d) {
  if (index < 0) throw ZELTriangulationException("ZELPolygonGenerator: negative plane index");
  while (planes.empty() || static_cast<std::size_t>(index) >= planes.size()) planes.emplace_back();
  ZELGeneratorPlane& plane = planes[static_cast<std::size_t>(index)];
  const double length =
      std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
  double* N = plane.N;
  // Only the normal is scaled to unit length; d is stored as given, so the caller must pass the d
  // that belongs to the unit normal in N.X = d.
  for (int i = 0; i < 3; ++i) N[i] = normal[i] / length;
  plane.d = d;
  double* U = plane.U;
  // U is perpendicular to N in both branches, and choosing by the larger of the two components
  // keeps it from vanishing. N = (0, 0, 1) takes the second branch and gives U = (1, 0, 0). U is
  // not always of unit length.
  if (std::fabs(N[1]) >= std::fabs(N[2])) {
    U[0] = -N[1];
    U[1] = N[0];
    U[2] = 0.0;
  } else {
    U[0] = N[2];
    U[1] = 0.0;
    U[2] = -N[0];
  }
  double* V = plane.V;
  // V is N x U, so it is as long as U and the in-plane picture is scaled evenly. A positive area
  // then means counterclockwise seen from the side N points to. For N = (0, 0, 1), V = (0, 1, 0).
  V[0] = N[1] * U[2] - N[2] * U[1];
  V[1] = N[2] * U[0] - N[0] * U[2];
  V[2] = N[0] * U[1] - N[1] * U[0];
}

void ZELPolygonGenerator::AddVertex(int a, int b, int c) {
  // Three planes with a repeat do not fix a point, so such a triple is ignored silently, before
  // the check for negative indices.
  if (a == b || b == c || a == c) return;
  if (a < 0 || b < 0 || c < 0)
    throw ZELTriangulationException("ZELPolygonGenerator: negative plane index");
  const int largest = std::max({a, b, c});
  while (planes.empty() || static_cast<std::size_t>(largest) >= planes.size()) planes.emplace_back();
  const int v = static_cast<int>(vertices.size());
  // A triple already present adds nothing. A second set of entries would spoil the counts per line
  // that WalkPlane relies on.
  if (!vertexMap.emplace(CVGOrderedTriple<int>(a, b, c), v).second) return;
  vertices.push_back(ZELFloatVector3{});
  // On each of its three planes the vertex lies on two lines, one shared with each other plane,
  // and is entered under both. The value names the other line and the vertex: (0, 1, 2) as vertex
  // 7 puts 1 -> (2, 7) and 2 -> (1, 7) on plane 0.
  planes[static_cast<std::size_t>(a)].edgeMap.emplace(b, std::make_pair(c, v));
  planes[static_cast<std::size_t>(a)].edgeMap.emplace(c, std::make_pair(b, v));
  planes[static_cast<std::size_t>(b)].edgeMap.emplace(a, std::make_pair(c, v));
  planes[static_cast<std::size_t>(b)].edgeMap.emplace(c, std::make_pair(a, v));
  planes[static_cast<std::size_t>(c)].edgeMap.emplace(a, std::make_pair(b, v));
  planes[static_cast<std::size_t>(c)].edgeMap.emplace(b, std::make_pair(a, v));
}

void ZELPolygonGenerator::ComputeVertexPositions() {
  static const CVGLapackFailure singular{CVGLapackFailure::Kind::Singular, kSingular};
  auto& out = vertices.Write();
  // The double results are kept beside the float vertices because the in-plane coordinates, areas
  // and orderings are computed from them.
  exactPositions.assign(out.size(), std::array<double, 3>{});
  for (const auto& [triple, index] : vertexMap) {
    double a[9];
    double b[3];
    for (int r = 0; r < 3; ++r) {
      const ZELGeneratorPlane& plane = planes[static_cast<std::size_t>(triple[r])];
      // Column-major: row r of the matrix is the plane's normal.
      for (int c = 0; c < 3; ++c) a[r + 3 * c] = plane.N[c];
      b[r] = plane.d;
    }
    int pivots[3];
    try {
      // Solves N.X = d for the three planes at once; Gesv overwrites b with the position.
      CVGLapack::Gesv(singular, 3, 1, std::span<double>(a), 3, std::span<int>(pivots),
                      std::span<double>(b), 3);
    } catch (const CVGException&) {
      // Translated so that generate, which catches only ZELTriangulationException, handles it too.
      throw ZELTriangulationException(kSingular);
    }
    ZELFloatVector3 position{static_cast<float>(b[0]), static_cast<float>(b[1]),
                             static_cast<float>(b[2])};
    // Nearly parallel planes can pass the solver and still give a position too large for a float,
    // so the converted values are tested.
    if (!std::isfinite(position.x) || !std::isfinite(position.y) || !std::isfinite(position.z))
      throw ZELTriangulationException(kSingular);
    out[static_cast<std::size_t>(index)] = position;
    exactPositions[static_cast<std::size_t>(index)] = {b[0], b[1], b[2]};
  }
}

// Projects onto U and V. It reads exactPositions, so ComputeVertexPositions must have run.
CVGFixedSizeVector<2> ZELPolygonGenerator::InPlane(const ZELGeneratorPlane& plane,
                                                   int vertex) const {
  const std::array<double, 3>& P = exactPositions[static_cast<std::size_t>(vertex)];
  return {plane.U[0] * P[0] + plane.U[1] * P[1] + plane.U[2] * P[2],
          plane.V[0] * P[0] + plane.V[1] * P[1] + plane.V[2] * P[2]};
}

void ZELPolygonGenerator::WalkPlane(int k) {
  ZELGeneratorPlane& plane = planes[static_cast<std::size_t>(k)];
  EdgeMap& map = plane.edgeMap;
  std::vector<ZELGeneratorPolygon> loops;
  while (!map.empty()) {
    ZELGeneratorPolygon loop;
    loop.plane = k;
    EdgeMap::iterator current = map.begin();
    const int p0 = current->first;
    const int vs = current->second.second;
    // Kept because the start's entries are erased at the first step, while its place on line p0
    // may be needed to close the loop.
    const CVGFixedSizeVector<2> startPoint = InPlane(plane, vs);
    for (;;) {
      const int p = current->first;
      const int q = current->second.first;
      const int v = current->second.second;
      const CVGFixedSizeVector<2> point = InPlane(plane, v);
      if (loop.points.empty()) {
        // box holds the maxima in 0 and 1 and the minima in 2 and 3.
        loop.box[0] = loop.box[2] = point.x;
        loop.box[1] = loop.box[3] = point.y;
      } else {
        loop.box[0] = std::max(loop.box[0], point.x);
        loop.box[1] = std::max(loop.box[1], point.y);
        loop.box[2] = std::min(loop.box[2], point.x);
        loop.box[3] = std::min(loop.box[3], point.y);
        const CVGFixedSizeVector<2>& previous = loop.points.back();
        // Shoelace sum over the edges so far; the edge back to the first point is added on
        // closing.
        loop.doubledArea += previous.x * point.y - point.x * previous.y;
      }
      loop.points.push_back(point);
      loop.indices.push_back(v);

      const std::size_t n = map.count(q);
      bool closed = false;
      if (n == 0) {
        throw ZELTriangulationException(kCountZero);
      } else if (n == 1) {
        // A vertex alone on its line has no neighbour left there. That is right only on p0, where
        // the missing partner is the start vertex.
        if (q != p0) throw ZELTriangulationException(kNonClosed);
        if (loop.points.size() < 3) throw ZELTriangulationException(kTwoVertices);
        map.erase(map.find(q));
        map.erase(current);
        closed = true;
      } else if (n == 2) {
        EdgeMap::iterator own = OwnEntry(map, q, p, v);
        auto [first, last] = map.equal_range(q);
        // Of the two entries the one that is not v's own is the neighbour. Erasing from a multimap
        // leaves iterators to other entries valid, so it can be used afterwards.
        EdgeMap::iterator other = first == own ? std::next(first) : first;
        map.erase(own);
        map.erase(current);
        current = other;
      } else {
        // Several boundary segments on line q: order the vertices along the
        // line and pair them 0-1, 2-3, ...
        struct Item {
          double key;
          EdgeMap::iterator entry;
          bool start;
        };
        std::vector<Item> items;
        auto [first, last] = map.equal_range(q);
        CVGFixedSizeVector<2> origin{0.0, 0.0};
        CVGFixedSizeVector<2> D{0.0, 0.0};
        for (auto it = first; it != last; ++it) {
          const CVGFixedSizeVector<2> at = InPlane(plane, it->second.second);
          double key = 0.0;
          if (items.empty()) {
            origin = at;
          } else if (items.size() == 1) {
            // The first two vertices give the direction D, and all keys are projections on it from
            // the first. Places 4, 0, 10, 6 get keys 0, 16, -24, -8, which sort to 10, 6, 4, 0 and
            // pair 10 with 6 and 4 with 0. A reversed D leaves the pairs of an even count
            // unchanged.
            D = at - origin;
            key = D.Dot(D);
          } else {
            key = (at - origin).Dot(D);
          }
          items.push_back({key, it, false});
        }
        if (n % 2 == 1) {
          // An odd count is expected only on p0, whose start entry is already erased. The start is
          // put back as an extra item to make the count even again.
          if (q != p0) throw ZELTriangulationException(kOdd);
          items.push_back({(startPoint - origin).Dot(D), map.end(), true});
        }
        std::stable_sort(items.begin(), items.end(),
                         [](const Item& a, const Item& b) { return a.key < b.key; });
        EdgeMap::iterator own = OwnEntry(map, q, p, v);
        std::size_t position = 0;
        while (position < items.size() && (items[position].start || items[position].entry != own))
          ++position;
        // Even positions pair with the next item, odd ones with the one before: 2 with 3, 3 with
        // 2.
        const std::size_t mate = position % 2 == 0 ? position + 1 : position - 1;
        if (mate >= items.size()) throw ZELTriangulationException(kOdd);
        const Item next = items[mate];
        map.erase(own);
        map.erase(current);
        if (next.start) {
          closed = true;
        } else {
          current = next.entry;
        }
      }
      if (closed) {
        const CVGFixedSizeVector<2>& last = loop.points.back();
        const CVGFixedSizeVector<2>& first = loop.points.front();
        loop.doubledArea += last.x * first.y - last.y * first.x;
        loops.push_back(std::move(loop));
        break;
      }
    }
  }
  // Called only when loops has stopped growing, because the loops then point at each other by
  // address.
  TriangulateLoops(k, loops);
}

namespace {

// Strict on all four sides, so a box does not enclose itself or an equal one, and two loops cannot
// contain each other.
bool BoxStrictlyEncloses(const double outer[4], const double inner[4]) {
  return outer[0] > inner[0] && outer[1] > inner[1] && outer[2] < inner[2] && outer[3] < inner[3];
}

// Odd crossings of the ray from t towards +u with the loop's edges.
bool Encloses(const ZELGeneratorPolygon& loop, const CVGFixedSizeVector<2>& t) {
  int count = 0;
  const std::size_t n = loop.points.size();
  for (std::size_t i = 0; i < n; ++i) {
    const CVGFixedSizeVector<2>& a = loop.points[i];
    const CVGFixedSizeVector<2>& b = loop.points[(i + 1) % n];
    const double ya = a.y - t.y;
    const double yb = b.y - t.y;
    // A point level with t counts as below, so a ray through a corner is not counted twice where
    // the outline passes it. Level edges are skipped too, which keeps the divisor below from being
    // zero.
    if ((ya > 0.0) == (yb > 0.0)) continue;
    // The quotient is the crossing's distance from t along u. From (2, -1) to (4, 1), relative to
    // t, it is (1 * 2 + 1 * 4) / 2 = 3, so the crossing counts.
    if ((yb * (a.x - t.x) - ya * (b.x - t.x)) / (yb - ya) > 0.0) ++count;
  }
  return count % 2 == 1;
}

// Points and indices are turned together to stay matched. doubledArea keeps its old sign.
void Reverse(ZELGeneratorPolygon& loop) {
  std::reverse(loop.points.begin(), loop.points.end());
  std::reverse(loop.indices.begin(), loop.indices.end());
}

}  // namespace

void ZELPolygonGenerator::TriangulateLoops(int k, std::vector<ZELGeneratorPolygon>& loops) {
  const ZELGeneratorPlane& plane = planes[static_cast<std::size_t>(k)];
  for (ZELGeneratorPolygon& P : loops) {
    P.container = nullptr;
    for (ZELGeneratorPolygon& Q : loops) {
      if (&Q == &P || !BoxStrictlyEncloses(Q.box, P.box)) continue;
      if (!Encloses(Q, P.points.front())) continue;
      // Among the enclosing loops the innermost is wanted, so a candidate replaces the container
      // when its box lies inside the container's.
      if (P.container == nullptr || BoxStrictlyEncloses(P.container->box, Q.box)) P.container = &Q;
    }
  }
  for (ZELGeneratorPolygon& P : loops) {
    int depth = 0;
    // A chain longer than the loop count would be a cycle.
    for (const ZELGeneratorPolygon* c = P.container; c != nullptr && depth <= static_cast<int>(loops.size());
         c = c->container)
      ++depth;
    // Odd depth is a hole and even depth an outline: an island inside a hole has depth 2 and
    // becomes a polygon of its own. Outlines are turned to positive area and holes to negative.
    P.hole = depth % 2 == 1;
    if (P.hole ? P.doubledArea > 0.0 : P.doubledArea < 0.0) Reverse(P);
    if (P.hole) P.container->holes.push_back(&P);
  }
  // A separate pass, since the holes of every outline must be collected first.
  for (const ZELGeneratorPolygon& P : loops) {
    if (P.hole) continue;
    polygons.push_back(ZELPolygonLoops());
    polygonNormals.push_back(CVGFixedSizeVector<3>(plane.N[0], plane.N[1], plane.N[2]));
    polygonDistances.push_back(plane.d);
    idMap.clear();
    triangulator->Reset();
    auto addLoop = [&](const ZELGeneratorPolygon& loop) {
      hvector<int> indices;
      for (std::size_t i = 0; i < loop.points.size(); ++i) {
        const int t = triangulator->AddVertex(loop.points[i].x, loop.points[i].y);
        if (t < 0) throw ZELTriangulationException("ZELPolygonGenerator: negative vertex index");
        // The triangulator chooses the numbers, so the map grows as needed and numbers not handed
        // out stay -1.
        if (static_cast<std::size_t>(t) >= idMap.size()) idMap.resize(static_cast<std::size_t>(t) + 1, -1);
        idMap[static_cast<std::size_t>(t)] = loop.indices[i];
        indices.push_back(loop.indices[i]);
      }
      polygons.back().push_back(indices);
      triangulator->NextContour();
    };
    // The outline goes first, so it is the first loop of the polygon and the holes follow.
    addLoop(P);
    for (const ZELGeneratorPolygon* hole : P.holes) addLoop(*hole);
    triangulator->EndPolygon(this);
  }
}

// All positions are computed before the first plane is walked. The detailed reason goes only to
// the trace; the caller gets a general message. The first failing plane ends the run, and polygons
// and triangles of the planes before it stay in the lists.
void ZELPolygonGenerator::generate() {
  try {
    ComputeVertexPositions();
  } catch (const ZELTriangulationException& e) {
    Trace("ZELPolygonGenerator: Warning - aborting plane due to caught exception. %s", e.what());
    throw ZELTriangulationException("Rethrow an exception from ZELPolygonGenerator::generate()");
  }
  for (std::size_t k = 0; k < planes.size(); ++k) {
    try {
      WalkPlane(static_cast<int>(k));
    } catch (const ZELTriangulationException& e) {
      Trace("ZELPolygonGenerator: Warning - aborting plane due to caught exception. %s", e.what());
      throw ZELTriangulationException("Rethrow an exception from ZELPolygonGenerator::generate()");
    }
  }
}
