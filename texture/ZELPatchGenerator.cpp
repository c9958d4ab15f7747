#include "texture/ZELPatchGenerator.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <queue>
#include <utility>
#include <unordered_map>
#include <vector>

#include "core/CVGException.h"
#include "core/CVGProgress.h"
#include "core/Trace.h"
#include "geometry/CVGPlanarTests.h"
#include "texture/ZELSimpleTiler.h"

namespace {

using V2 = CVGFixedSizeVector<2>;
using V3 = CVGFixedSizeVector<3>;

// The projection axes; k and k ^ 1 are opposite.
constexpr double AxisTable[18][3] = {
    {1, 0, 0},  {-1, 0, 0}, {0, 1, 0},  {0, -1, 0}, {0, 0, 1},  {0, 0, -1},
    {1, -1, 0}, {-1, 1, 0}, {1, 1, 0},  {-1, -1, 0}, {0, 1, -1}, {0, -1, 1},
    {0, 1, 1},  {0, -1, -1}, {1, 0, 1},  {-1, 0, -1}, {1, 0, -1}, {-1, 0, 1}};
// Pairs of axes whose difference and sum give the further axes of a
// subdivided run.
constexpr int AxisPairs[6][2] = {{4, 8}, {4, 7}, {0, 12}, {0, 11}, {2, 16}, {2, 14}};
// The (u, v) axes of each projection plane, and at the same position the
// basis (u - v, u + v).
constexpr int PlaneBases[18][2] = {{0, 2},  {0, 3},  {2, 4},  {2, 5},  {0, 5},  {0, 4},
                                   {4, 8},  {4, 9},  {4, 7},  {4, 6},  {0, 12}, {0, 13},
                                   {0, 11}, {0, 10}, {2, 16}, {2, 17}, {2, 14}, {2, 15}};
constexpr int RotatedBases[18][2] = {{6, 8},   {8, 6},   {10, 12}, {12, 10}, {14, 16}, {16, 14},
                                     {18, 20}, {20, 18}, {22, 24}, {24, 22}, {26, 28}, {28, 26},
                                     {30, 32}, {32, 30}, {34, 36}, {36, 34}, {38, 40}, {40, 38}};

const char* const NoSurface = "no surface to texture";
const char* const NoFit = "texture patches do not fit the map";
const char* const NoMatch = "texture patches do not match the model";

hvector<V3> MakeDirections(bool subdivided) {
  hvector<V3> out;
  auto& d = out.Write();
  for (const auto& a : AxisTable) d.emplace_back(a[0], a[1], a[2]);
  if (subdivided) {
    for (V3& v : d) v /= v.Length();
    for (const auto& pair : AxisPairs) {
      const V3 a = d[static_cast<std::size_t>(pair[0])], b = d[static_cast<std::size_t>(pair[1])];
      const V3 diff = a - b, sum = a + b;
      d.push_back(diff);
      d.push_back(-diff);
      d.push_back(sum);
      d.push_back(-sum);
    }
  }
  return out;
}

V2 Turn45(const V2& p) {
  const double r = 1.0 / std::sqrt(2.0);
  return {(p.x - p.y) * r, (p.x + p.y) * r};
}

ZELBoundingBox PointBox(const V2& p) { return {p.x, p.y, p.x, p.y}; }

void Extend(ZELBoundingBox& b, const V2& p) {
  b.maxX = std::max(b.maxX, p.x);
  b.maxY = std::max(b.maxY, p.y);
  b.minX = std::min(b.minX, p.x);
  b.minY = std::min(b.minY, p.y);
}

double Width(const ZELBoundingBox& b) { return b.maxX - b.minX; }
double Height(const ZELBoundingBox& b) { return b.maxY - b.minY; }
double Area(const ZELBoundingBox& b) { return Width(b) * Height(b); }
double LongerSide(const ZELBoundingBox& b) { return std::max(Width(b), Height(b)); }
bool Contains(const ZELBoundingBox& b, const V2& p) {
  return b.minX <= p.x && p.x <= b.maxX && b.minY <= p.y && p.y <= b.maxY;
}
// Overlap with some area on both axes.
bool OverlapStrictly(const ZELBoundingBox& a, const ZELBoundingBox& b) {
  return a.maxX > b.minX && b.maxX > a.minX && a.maxY > b.minY && b.maxY > a.minY;
}

double SignedArea(const V2& a, const V2& b, const V2& c) {
  return 0.5 * ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x));
}

struct Basis {
  V3 u, v;
  V2 Project(const V3& p) const { return {p.Dot(u), p.Dot(v)}; }
};

Basis BasisOf(const hvector<V3>& directions, std::pair<int, int> b) {
  return {directions[static_cast<std::size_t>(b.first)], directions[static_cast<std::size_t>(b.second)]};
}

// The corner vertices and points of a triangle.
struct Corners {
  int v[3];
  V3 p[3];
};

Corners CornersOf(const ZELTriangulation& mesh, int t) {
  Corners c;
  mesh.GetTriangle(t, c.v);
  for (int k = 0; k < 3; ++k) c.p[k] = mesh.GetVertex(c.v[k]);
  return c;
}

// A vertex pair on the border between a patch and its unlabelled neighbours,
// with its points in the patch's projection.
struct FrontEdge {
  int e0, e1;
  V2 p0, p1;
};

// Whether the candidate with vertices v (projected points q, their box kc)
// crosses the front edge with box box in the projection.
bool CrossesEdge(const int (&v)[3], const V2 (&q)[3], const ZELBoundingBox& kc, const FrontEdge& edge,
                 const ZELBoundingBox& box) {
  if (!OverlapStrictly(box, kc)) return false;
  int shared = 0;
  for (int k = 0; k < 3; ++k) shared += v[k] == edge.e0 || v[k] == edge.e1;
  if (shared >= 2) return false;  // the candidate's own edge
  for (int k = 0; k < 3; ++k) {
    const int a = v[k], b = v[(k + 1) % 3];
    if (a == edge.e0 || a == edge.e1 || b == edge.e0 || b == edge.e1) continue;
    ZELBoundingBox kk = PointBox(q[k]);
    Extend(kk, q[(k + 1) % 3]);
    if (!OverlapStrictly(kk, box)) continue;
    if (SegmentsCross(edge.p0, edge.p1, q[k], q[(k + 1) % 3])) return true;
  }
  return false;
}

ZELBoundingBox CandidateBox(const V2 (&q)[3]) {
  ZELBoundingBox kc = PointBox(q[0]);
  Extend(kc, q[1]);
  Extend(kc, q[2]);
  return kc;
}

// The seed order: largest area first, of equal areas the latest triangle.
struct SeedEntry {
  double area;
  int t;
  bool operator<(const SeedEntry& o) const { return area < o.area || (area == o.area && t < o.t); }
};

// The growing patch's front: every open edge (a member's edge to an
// unlabelled triangle) and every candidate (an unlabelled triangle behind an
// open edge), kept up to date as triangles join instead of being gathered
// again in every round. A candidate's key is the position at which a scan of
// the members in joining order, edges in corner order, first meets it; the
// eligible candidates sit in one packed pool with their projected points,
// both plain and turned by 45 degrees.
//
// Once the patch scores by its smaller box area, a candidate's trial area
// (that of the patch's boxes extended by its points) only grows while the
// patch grows, since the patch's boxes do. The candidates then also sit in a
// heap by a trial area they had (a lower bound of the one they have); a round
// reads the heap from its root down, leaving every branch whose root's bound
// (the largest added area over that root's area) cannot reach the best score
// found, and raises the stale areas it met afterwards.
class PatchGrowthFront {
public:
  struct Candidate {
    long long key = 0;
    double added = 0.0;
    bool eligible = false;
    V2 q[3];
    int v[3] = {0, 0, 0};
  };
  struct Pooled {
    double added;
    long long key;
    V2 q[3], r[3];
    int t;
  };

  explicit PatchGrowthFront(int triangleCount)
      : info(static_cast<std::size_t>(triangleCount)),
        stamp(static_cast<std::size_t>(triangleCount), -1),
        firstSlot(static_cast<std::size_t>(triangleCount), -1),
        place(static_cast<std::size_t>(triangleCount), -1),
        heapPlace(static_cast<std::size_t>(triangleCount), -1) {}

  // Starts a new patch.
  void Reset() {
    ++patch;
    ordered = false;
    for (const int t : heapTriangle) heapPlace[static_cast<std::size_t>(t)] = -1;
    heapLower.clear();
    heapTriangle.clear();
    largestAdded = 0.0;
    gridOn = false;
    if (!grid.empty()) grid = {};
    wide.clear();
    edges.clear();
    edgeBoxes.clear();
    edgeSlots.clear();
    slotNext.clear();
    slotPlace.clear();
    pool.clear();
    poolAdded.clear();
    for (std::vector<double>& column : columns) column.clear();
  }

  bool IsCandidate(int t) const { return stamp[static_cast<std::size_t>(t)] == patch; }
  // The record of new candidate t, to be filled in and admitted.
  Candidate& NewCandidate(int t, long long key) {
    stamp[static_cast<std::size_t>(t)] = patch;
    firstSlot[static_cast<std::size_t>(t)] = -1;
    fresh = Candidate();
    fresh.key = key;
    return fresh;
  }
  void Admit(int t) {
    const Candidate& c = fresh;
    Known& known = info[static_cast<std::size_t>(t)];
    known.eligible = c.eligible;
    for (int k = 0; k < 3; ++k) known.v[k] = c.v[k];
    if (!c.eligible) return;
    place[static_cast<std::size_t>(t)] = static_cast<int>(pool.size());
    poolAdded.push_back(c.added);
    for (int k = 0; k < 3; ++k) {
      const V2 r = Turn45(c.q[k]);
      columns[4 * k].push_back(c.q[k].x);
      columns[4 * k + 1].push_back(c.q[k].y);
      columns[4 * k + 2].push_back(r.x);
      columns[4 * k + 3].push_back(r.y);
    }
    pool.push_back({c.added, c.key, {c.q[0], c.q[1], c.q[2]}, {Turn45(c.q[0]), Turn45(c.q[1]), Turn45(c.q[2])}, t});
    largestAdded = std::max(largestAdded, c.added);
    if (ordered) Insert(t, 0.0);
  }

  // Open edge `slot` (member j, corner k: 3 j + k) towards t.
  void Open(int slot, const FrontEdge& edge, int t) {
    const std::size_t s = static_cast<std::size_t>(slot);
    if (slotNext.size() <= s) {
      slotNext.resize(s + 1, -1);
      slotPlace.resize(s + 1, -1);
    }
    slotNext[s] = firstSlot[static_cast<std::size_t>(t)];
    firstSlot[static_cast<std::size_t>(t)] = slot;
    slotPlace[s] = static_cast<int>(edges.size());
    edges.push_back(edge);
    ZELBoundingBox box = PointBox(edge.p0);
    Extend(box, edge.p1);
    edgeBoxes.push_back(box);
    edgeSlots.push_back(slot);
    if (gridOn) File(slot, box);
  }

  // Files the open edges in a grid of cells twice as wide as their boxes
  // are long on average, from now on every new one too; Crosses then looks
  // only at the cells near a candidate.
  void StartGrid() {
    double sum = 0.0;
    for (const ZELBoundingBox& b : edgeBoxes) sum += std::max(b.maxX - b.minX, b.maxY - b.minY);
    const double side = edgeBoxes.empty() ? 0.0 : 2.0 * sum / static_cast<double>(edgeBoxes.size());
    if (!(side > 0.0) || !std::isfinite(side)) return;
    gridOn = true;
    cellSide = side;
    for (std::size_t i = 0; i < edges.size(); ++i) File(edgeSlots[i], edgeBoxes[i]);
  }
  bool GridOn() const { return gridOn; }

  // Candidate t joins the patch: its open edges close.
  void Join(int t) {
    for (int slot = firstSlot[static_cast<std::size_t>(t)]; slot >= 0;
         slot = slotNext[static_cast<std::size_t>(slot)]) {
      const std::size_t at = static_cast<std::size_t>(slotPlace[static_cast<std::size_t>(slot)]);
      edges[at] = edges.back();
      edgeBoxes[at] = edgeBoxes.back();
      edgeSlots[at] = edgeSlots.back();
      slotPlace[static_cast<std::size_t>(edgeSlots[at])] = static_cast<int>(at);
      slotPlace[static_cast<std::size_t>(slot)] = -1;
      edges.pop_back();
      edgeBoxes.pop_back();
      edgeSlots.pop_back();
    }
    firstSlot[static_cast<std::size_t>(t)] = -1;
    if (info[static_cast<std::size_t>(t)].eligible) {
      if (ordered) Remove(t);
      const std::size_t at = static_cast<std::size_t>(place[static_cast<std::size_t>(t)]);
      pool[at] = pool.back();
      poolAdded[at] = poolAdded.back();
      place[static_cast<std::size_t>(pool[at].t)] = static_cast<int>(at);
      pool.pop_back();
      poolAdded.pop_back();
      for (std::vector<double>& column : columns) {
        column[at] = column.back();
        column.pop_back();
      }
    }
    stamp[static_cast<std::size_t>(t)] = -1;
  }

  // Whether candidate c crosses the front.
  bool Crosses(const Pooled& c) {
    const int (&v)[3] = info[static_cast<std::size_t>(c.t)].v;
    const ZELBoundingBox kc = CandidateBox(c.q);
    if (!gridOn) {
      for (std::size_t i = 0; i < edges.size(); ++i)
        if (CrossesEdge(v, c.q, kc, edges[i], edgeBoxes[i])) return true;
      return false;
    }
    // An edge whose box overlaps the candidate's shares a cell with it.
    const auto open = [&](int slot) {
      const std::size_t s = static_cast<std::size_t>(slot);
      return s < slotPlace.size() && slotPlace[s] >= 0 &&
             edgeSlots[static_cast<std::size_t>(slotPlace[s])] == slot;
    };
    const auto test = [&](int slot) {
      const std::size_t at = static_cast<std::size_t>(slotPlace[static_cast<std::size_t>(slot)]);
      return CrossesEdge(v, c.q, kc, edges[at], edgeBoxes[at]);
    };
    for (const int slot : wide)
      if (open(slot) && test(slot)) return true;
    std::int64_t x0, x1, y0, y1;
    if (!Cells(kc, x0, x1, y0, y1)) {
      for (std::size_t i = 0; i < edges.size(); ++i)
        if (CrossesEdge(v, c.q, kc, edges[i], edgeBoxes[i])) return true;
      return false;
    }
    for (std::int64_t y = y0; y <= y1; ++y)
      for (std::int64_t x = x0; x <= x1; ++x) {
        auto it = grid.find(Key(x, y));
        if (it == grid.end()) continue;
        std::vector<int>& list = it->second;
        for (std::size_t i = 0; i < list.size();) {
          if (!open(list[i])) {
            list[i] = list.back();
            list.pop_back();
            continue;
          }
          if (test(list[i])) return true;
          ++i;
        }
      }
    return false;
  }
  const std::vector<double>& PoolAdded() const { return poolAdded; }

  // Every pooled candidate's score against the patch's boxes and area: the
  // patch's boxes extended by its points, then (area + added) over the
  // smaller box area (large) or over the square of the better box's longer
  // side; written column-wise so that the loop runs on vectors, with the
  // comparisons of std::max and std::min as they are.
  void Scores(const ZELOrientedBBox& boxes, double area, bool large, std::vector<double>& out) const {
    out.resize(pool.size());
    if (large)
      ScoreColumns<true>(boxes, area, out.data());
    else
      ScoreColumns<false>(boxes, area, out.data());
  }
  const std::vector<Pooled>& Pool() const { return pool; }

  // Files every pooled candidate in the heap; from now on every new one too.
  void StartOrder() {
    ordered = true;
    for (const Pooled& c : pool) Insert(c.t, 0.0);
  }
  bool Ordered() const { return ordered; }

  // The best candidate by score (area + added) over its trial area, of equal
  // scores the earliest met, as Scores and a scan in pool order find it:
  // its place in the pool and score, or -1. The patch's area must be at
  // least 0 and its smaller box area positive, both finite; false (and
  // nothing found) when a trial area is not a number.
  bool Best(const ZELOrientedBBox& boxes, double area, int& top, double& topScore) {
    top = -1;
    topScore = -1.0;
    long long topKey = 0;
    const double most = area + largestAdded;
    bool sound = true;
    stale.clear();
    branches.clear();
    if (!heapLower.empty()) branches.push_back(0);
    while (!branches.empty()) {
      const std::size_t at = branches.back();
      branches.pop_back();
      const double lower = heapLower[at];
      // Nothing in this branch can score more than this bound.
      if (most / lower < topScore) continue;
      const int t = heapTriangle[at];
      const std::size_t i = static_cast<std::size_t>(place[static_cast<std::size_t>(t)]);
      const double trial = TrialArea(boxes, i);
      if (std::isnan(trial)) {
        sound = false;
      } else {
        if (trial != lower) stale.emplace_back(trial, t);
        const double score = (area + poolAdded[i]) / trial;
        if (score > topScore || (top >= 0 && score == topScore && pool[i].key < topKey)) {
          topScore = score;
          topKey = pool[i].key;
          top = static_cast<int>(i);
        }
      }
      for (std::size_t child = 2 * at + 1; child <= 2 * at + 2 && child < heapLower.size(); ++child)
        branches.push_back(child);
    }
    for (const auto& [trial, t] : stale) Raise(t, trial);
    if (!sound) top = -1;
    return sound;
  }

private:
  // What the pool needs of each candidate beyond its place in it: kept per
  // triangle, small, since every triangle is a candidate at some time.
  struct Known {
    int v[3];
    bool eligible;
  };
  std::vector<Known> info;
  Candidate fresh;
  std::vector<int> stamp;
  std::vector<int> firstSlot;
  std::vector<int> place;
  int patch = 0;
  std::vector<FrontEdge> edges;
  std::vector<ZELBoundingBox> edgeBoxes;
  std::vector<int> edgeSlots;
  std::vector<int> slotNext, slotPlace;
  // The grid of open edges: slots by cell (closed ones dropped as met), and
  // the slots of edges too long for it.
  bool gridOn = false;
  double cellSide = 0.0;
  std::unordered_map<std::int64_t, std::vector<int>> grid;
  std::vector<int> wide;

  static std::int64_t Key(std::int64_t x, std::int64_t y) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(x) << 32) ^ static_cast<std::uint32_t>(y));
  }
  // The cells a box covers; false when they cannot be named.
  bool Cells(const ZELBoundingBox& b, std::int64_t& x0, std::int64_t& x1, std::int64_t& y0, std::int64_t& y1) const {
    const double limit = 1e9;
    const double fx0 = std::floor(b.minX / cellSide), fx1 = std::floor(b.maxX / cellSide);
    const double fy0 = std::floor(b.minY / cellSide), fy1 = std::floor(b.maxY / cellSide);
    if (!(std::fabs(fx0) < limit && std::fabs(fx1) < limit && std::fabs(fy0) < limit && std::fabs(fy1) < limit))
      return false;
    x0 = static_cast<std::int64_t>(fx0);
    x1 = static_cast<std::int64_t>(fx1);
    y0 = static_cast<std::int64_t>(fy0);
    y1 = static_cast<std::int64_t>(fy1);
    return true;
  }
  void File(int slot, const ZELBoundingBox& box) {
    std::int64_t x0, x1, y0, y1;
    if (!Cells(box, x0, x1, y0, y1) || (x1 - x0 + 1) * (y1 - y0 + 1) > 16) {
      wide.push_back(slot);
      return;
    }
    for (std::int64_t y = y0; y <= y1; ++y)
      for (std::int64_t x = x0; x <= x1; ++x) grid[Key(x, y)].push_back(slot);
  }
  std::vector<Pooled> pool;
  std::vector<double> poolAdded;
  // The pool's points by column: x, y, turned x, turned y of each corner.
  std::vector<double> columns[12];
  // The candidates by a lower bound of their trial area, smallest at the
  // root; heapPlace is each triangle's place in it (-1: none).
  bool ordered = false;
  std::vector<double> heapLower;
  std::vector<int> heapTriangle;
  std::vector<int> heapPlace;
  std::vector<std::pair<double, int>> stale;
  std::vector<std::size_t> branches;
  double largestAdded = 0.0;

  void Set(std::size_t at, double lower, int t) {
    heapLower[at] = lower;
    heapTriangle[at] = t;
    heapPlace[static_cast<std::size_t>(t)] = static_cast<int>(at);
  }
  void SiftUp(std::size_t at) {
    const double lower = heapLower[at];
    const int t = heapTriangle[at];
    while (at > 0) {
      const std::size_t parent = (at - 1) / 2;
      if (!(lower < heapLower[parent])) break;
      Set(at, heapLower[parent], heapTriangle[parent]);
      at = parent;
    }
    Set(at, lower, t);
  }
  void SiftDown(std::size_t at) {
    const double lower = heapLower[at];
    const int t = heapTriangle[at];
    const std::size_t n = heapLower.size();
    for (;;) {
      std::size_t child = 2 * at + 1;
      if (child >= n) break;
      if (child + 1 < n && heapLower[child + 1] < heapLower[child]) ++child;
      if (!(heapLower[child] < lower)) break;
      Set(at, heapLower[child], heapTriangle[child]);
      at = child;
    }
    Set(at, lower, t);
  }
  void Insert(int t, double lower) {
    heapLower.push_back(lower);
    heapTriangle.push_back(t);
    SiftUp(heapLower.size() - 1);
  }
  void Remove(int t) {
    const int at = heapPlace[static_cast<std::size_t>(t)];
    if (at < 0) return;
    heapPlace[static_cast<std::size_t>(t)] = -1;
    const std::size_t i = static_cast<std::size_t>(at), last = heapLower.size() - 1;
    const int moved = heapTriangle[last];
    if (i != last) Set(i, heapLower[last], moved);
    heapLower.pop_back();
    heapTriangle.pop_back();
    if (i == last) return;
    SiftUp(i);
    if (heapPlace[static_cast<std::size_t>(moved)] == at) SiftDown(i);
  }
  // A candidate's trial area grew to lower.
  void Raise(int t, double lower) {
    const std::size_t at = static_cast<std::size_t>(heapPlace[static_cast<std::size_t>(t)]);
    heapLower[at] = lower;
    SiftDown(at);
  }
  // The smaller area of the patch's boxes extended by pooled candidate i's
  // points, as ScoreColumns works it out.
  double TrialArea(const ZELOrientedBBox& boxes, std::size_t i) const {
    const auto side = [&](double high, double low, int column) {
      return Greater(Greater(Greater(high, columns[column][i]), columns[column + 4][i]), columns[column + 8][i]) -
             Lesser(Lesser(Lesser(low, columns[column][i]), columns[column + 4][i]), columns[column + 8][i]);
    };
    const double w0 = side(boxes.box[0].maxX, boxes.box[0].minX, 0);
    const double h0 = side(boxes.box[0].maxY, boxes.box[0].minY, 1);
    const double w1 = side(boxes.box[1].maxX, boxes.box[1].minX, 2);
    const double h1 = side(boxes.box[1].maxY, boxes.box[1].minY, 3);
    return Lesser(w0 * h0, w1 * h1);
  }

  static double Greater(double a, double b) { return a < b ? b : a; }  // std::max
  static double Lesser(double a, double b) { return b < a ? b : a; }   // std::min

  template <bool large>
  void ScoreColumns(const ZELOrientedBBox& boxes, double area, double* __restrict score) const {
    const std::size_t m = pool.size();
    const double pMaxX = boxes.box[0].maxX, pMinX = boxes.box[0].minX;
    const double pMaxY = boxes.box[0].maxY, pMinY = boxes.box[0].minY;
    const double rMaxX = boxes.box[1].maxX, rMinX = boxes.box[1].minX;
    const double rMaxY = boxes.box[1].maxY, rMinY = boxes.box[1].minY;
    const double* __restrict x0 = columns[0].data();
    const double* __restrict y0 = columns[1].data();
    const double* __restrict u0 = columns[2].data();
    const double* __restrict v0 = columns[3].data();
    const double* __restrict x1 = columns[4].data();
    const double* __restrict y1 = columns[5].data();
    const double* __restrict u1 = columns[6].data();
    const double* __restrict v1 = columns[7].data();
    const double* __restrict x2 = columns[8].data();
    const double* __restrict y2 = columns[9].data();
    const double* __restrict u2 = columns[10].data();
    const double* __restrict v2 = columns[11].data();
    const double* __restrict added = poolAdded.data();
    for (std::size_t i = 0; i < m; ++i) {
      // The patch's boxes extended by the three corners in order.
      const double w0 = Greater(Greater(Greater(pMaxX, x0[i]), x1[i]), x2[i]) -
                        Lesser(Lesser(Lesser(pMinX, x0[i]), x1[i]), x2[i]);
      const double h0 = Greater(Greater(Greater(pMaxY, y0[i]), y1[i]), y2[i]) -
                        Lesser(Lesser(Lesser(pMinY, y0[i]), y1[i]), y2[i]);
      const double w1 = Greater(Greater(Greater(rMaxX, u0[i]), u1[i]), u2[i]) -
                        Lesser(Lesser(Lesser(rMinX, u0[i]), u1[i]), u2[i]);
      const double h1 = Greater(Greater(Greater(rMaxY, v0[i]), v1[i]), v2[i]) -
                        Lesser(Lesser(Lesser(rMinY, v0[i]), v1[i]), v2[i]);
      const double a0 = w0 * h0, a1 = w1 * h1;
      if constexpr (large) {
        score[i] = (area + added[i]) / Lesser(a0, a1);
      } else {
        // The better box: the turned one unless the plain one is strictly smaller.
        const double longer = !(a1 > a0) ? Greater(w1, h1) : Greater(w0, h0);
        score[i] = (area + added[i]) / (longer * longer);
      }
    }
  }
};

int ToIntOrThrow(double value, const char* message) {
  if (!(value >= 0.0 && value < static_cast<double>(INT_MAX))) throw CVGException(message);
  return static_cast<int>(value);
}

}  // namespace

bool ZELOrientedBBox::Rotated() const { return !(Area(box[1]) > Area(box[0])); }

double ZELOrientedBBox::SmallerArea() const { return std::min(Area(box[0]), Area(box[1])); }

bool ZELPatchGenerator::Generate(const ZELTriangulation& mesh) { return GeneratePatches(mesh, mesh); }

bool ZELPatchGenerator::GeneratePatches(const ZELTriangulation& coarse, const ZELTriangulation& fine) {
  Trace("starting patch generation");
  const int coarseCount = coarse.GetTriangleCount();
  const int fineCount = fine.GetTriangleCount();
  const bool subdivided = coarseCount != fineCount;
  const int nsub = coarseCount > 0 ? fineCount / coarseCount : 0;
  const int planeCount = subdivided ? 18 : 6;
  const double candidateThreshold = subdivided ? 0.8 : 0.6;
  const double fineThreshold = 0.6;

  // Normals of the fine triangles; twice the surface area.
  std::vector<V3> fineNormals(static_cast<std::size_t>(std::max(fineCount, 0)));
  double total = 0.0;
  for (int t = 0; t < fineCount; ++t) {
    const Corners c = CornersOf(fine, t);
    fineNormals[static_cast<std::size_t>(t)] = Cross(c.p[0] - c.p[1], c.p[1] - c.p[2]);
    total += fineNormals[static_cast<std::size_t>(t)].Length();
  }
  // Seed areas of the coarse triangles.
  std::vector<double> seedArea(static_cast<std::size_t>(std::max(coarseCount, 0)));
  double coarseTotal = 0.0;
  for (int t = 0; t < coarseCount; ++t) {
    const Corners c = CornersOf(coarse, t);
    const double a = Cross(c.p[1] - c.p[2], c.p[0] - c.p[1]).Length();
    seedArea[static_cast<std::size_t>(t)] = std::isnan(a) ? 0.0 : a;
    coarseTotal += a;
  }
  // An empty or flat mesh leaves the texel density without a value.
  if (!(total > 0.0 && std::isfinite(total) && coarseTotal > 0.0 && std::isfinite(coarseTotal)))
    throw CVGException(NoSurface);

  const hvector<V3> dirs = MakeDirections(subdivided);
  std::vector<V3> planeNormals;
  for (int i = 0; i < planeCount; ++i)
    planeNormals.push_back(Cross(dirs[static_cast<std::size_t>(PlaneBases[i][0])],
                                 dirs[static_cast<std::size_t>(PlaneBases[i][1])]));
  const double wantedArea = targetArea > 0.0 ? targetArea : static_cast<double>(mapSize) * mapSize;
  Trace("**++NSUB = %d numOrtho = %d", nsub, planeCount);

  std::vector<V3> normals(static_cast<std::size_t>(coarseCount));
  for (int t = 0; t < coarseCount; ++t) {
    V3 sum(0.0, 0.0, 0.0);
    for (int f = t * nsub; f < t * nsub + nsub; ++f) {
      V3& n = fineNormals[static_cast<std::size_t>(f)];
      const double length = n.Length();
      if (length > 1e-20) n /= length;
      sum += n;
    }
    const double length = sum.Length();
    if (length > 1e-20) sum /= length;
    normals[static_cast<std::size_t>(t)] = sum;
  }
  Trace("done normals");
  const double density = wantedArea / total;

  // The run's results, installed only when it succeeds.
  hvector<hvector<int>> outPatches;
  std::vector<char> keep;
  std::vector<ZELOrientedBBox> boxes;
  std::vector<std::pair<int, int>> outBases;
  std::vector<char> label(static_cast<std::size_t>(coarseCount), 0);
  double sumArea = 0.0, sumBox = 0.0;
  int isolated = 0;

  // The seeds: every triangle in seed order, and a queue of the triangles a
  // patch gave back; the next seed is the first unlabelled one of either.
  std::vector<SeedEntry> seedOrder;
  seedOrder.reserve(static_cast<std::size_t>(coarseCount));
  for (int t = 0; t < coarseCount; ++t) seedOrder.push_back({seedArea[static_cast<std::size_t>(t)], t});
  std::sort(seedOrder.begin(), seedOrder.end(), [](const SeedEntry& a, const SeedEntry& b) { return b < a; });
  std::size_t nextSeed = 0;
  std::priority_queue<SeedEntry> seeds;
  int unlabelled = coarseCount;

  CVGIterativeProgressReporter reporter(coarseCount, "");
  int progressCount = std::max(coarseCount, 1);
  int shownPercent = 0;

  std::vector<int> members;
  std::vector<double> scores;
  PatchGrowthFront growth(coarseCount);
  const auto fineOk = [&](int c, const V3& axis) {
    if (!subdivided) return true;
    for (int f = c * nsub; f < c * nsub + nsub; ++f) {
      const V3& n = fineNormals[static_cast<std::size_t>(f)];
      if (!(std::fabs(n.Dot(axis)) >= fineThreshold || n.SquaredLength() == 0.0)) return false;
    }
    return true;
  };

  for (;;) {
    Trace("growing patches");
    Trace("%d unlabelled", unlabelled);
    if (unlabelled == 0) break;
    if (unlabelled > progressCount) progressCount = unlabelled;
    const int percent = static_cast<int>(
        static_cast<std::int64_t>(progressCount - unlabelled) * 100 / progressCount);
    shownPercent = std::max(shownPercent, percent);
    reporter.SetPercent(static_cast<float>(shownPercent));
    if (CVGProgressManager::Instance().cancelFlag.load()) return false;

    while (nextSeed < seedOrder.size() && label[static_cast<std::size_t>(seedOrder[nextSeed].t)]) ++nextSeed;
    while (!seeds.empty() && label[static_cast<std::size_t>(seeds.top().t)]) seeds.pop();
    int seed;
    if (!seeds.empty() && (nextSeed == seedOrder.size() || seedOrder[nextSeed] < seeds.top())) {
      seed = seeds.top().t;
      seeds.pop();
    } else {
      seed = seedOrder[nextSeed++].t;
    }
    Trace("largest area %f for tri %d", seedArea[static_cast<std::size_t>(seed)], seed);

    // The admissible plane that faces the seed best.
    int plane = 0;
    double bestDot = -1000000.0;
    for (int i = 0; i < planeCount; ++i) {
      double d = normals[static_cast<std::size_t>(seed)].Dot(planeNormals[static_cast<std::size_t>(i)]);
      if (!(d >= 0.0)) continue;
      for (int f = seed * nsub; subdivided && f < seed * nsub + nsub; ++f)
        d = std::min(d, fineNormals[static_cast<std::size_t>(f)].Dot(planeNormals[static_cast<std::size_t>(i)]));
      if (d > bestDot) {
        bestDot = d;
        plane = i;
      }
    }
    Trace("growing patch %d", seed);
    const std::pair<int, int> basisIndex(PlaneBases[plane][0], PlaneBases[plane][1]);
    const Basis basis = BasisOf(dirs, basisIndex);
    const V3 axis = Cross(basis.u, basis.v);

    const Corners sc = CornersOf(coarse, seed);
    V2 sq[3];
    for (int k = 0; k < 3; ++k) sq[k] = basis.Project(sc.p[k]);
    ZELOrientedBBox patchBox;
    patchBox.box[0] = PointBox(sq[0]);
    patchBox.box[1] = PointBox(Turn45(sq[0]));
    for (int k = 1; k < 3; ++k) {
      Extend(patchBox.box[0], sq[k]);
      Extend(patchBox.box[1], Turn45(sq[k]));
    }
    double patchArea = SignedArea(sq[0], sq[1], sq[2]);
    members.assign(1, seed);
    label[static_cast<std::size_t>(seed)] = 1;
    --unlabelled;
    growth.Reset();
    // The newest member's edges to unlabelled triangles open; the triangles
    // behind them not yet met become candidates, with what the patch's plane
    // makes of them.
    const auto joined = [&](int t) {
      const int j = static_cast<int>(members.size()) - 1;
      for (int k = 0; k < 3; ++k) {
        const int g = coarse.GetNeighbour(t, k);
        if (g < 0 || label[static_cast<std::size_t>(g)]) continue;
        if (!growth.IsCandidate(g)) {
          PatchGrowthFront::Candidate& c = growth.NewCandidate(g, 3LL * j + k);
          const V3& n = normals[static_cast<std::size_t>(g)];
          c.eligible = (std::fabs(n.Dot(axis)) >= candidateThreshold || n.SquaredLength() == 0.0) && fineOk(g, axis);
          if (c.eligible) {
            const Corners cc = CornersOf(coarse, g);
            for (int m = 0; m < 3; ++m) {
              c.v[m] = cc.v[m];
              c.q[m] = basis.Project(cc.p[m]);
            }
            c.added = SignedArea(c.q[0], c.q[1], c.q[2]);
            c.eligible = c.added >= 0.0;
          }
          growth.Admit(g);
        }
        FrontEdge edge;
        edge.e0 = coarse.GetCornerVertex(t, k);
        edge.e1 = coarse.GetCornerVertex(t, (k + 1) % 3);
        edge.p0 = basis.Project(coarse.GetVertex(edge.e0));
        edge.p1 = basis.Project(coarse.GetVertex(edge.e1));
        growth.Open(3 * j + k, edge, g);
      }
    };
    joined(seed);
    double bestValue = -1.0;
    std::size_t bestSize = 0;
    ZELOrientedBBox bestBoxes = patchBox;
    double bestArea = patchArea;

    for (;;) {
      // The best candidate: the highest score of those that do not cross the
      // front, the earliest met of equal scores.
      double bestScore = -1.0, bestFill = 0.0, bestAdded = 0.0;
      int best = -1;
      ZELOrientedBBox bestTrial;
      const bool large = members.size() > 10;
      const auto scoreOf = [&](const PatchGrowthFront::Pooled& c, ZELOrientedBBox& trial) {
        trial = patchBox;
        for (int k = 0; k < 3; ++k) {
          Extend(trial.box[0], c.q[k]);
          Extend(trial.box[1], c.r[k]);
        }
        if (large) return (patchArea + c.added) / trial.SmallerArea();
        const double longer = LongerSide(trial.Better());
        return (patchArea + c.added) / (longer * longer);
      };
      // withCrossings: rank every candidate; else skip those crossing the front.
      const auto search = [&](bool withCrossings) {
        double topScore = -1.0;
        long long topKey = 0;
        int top = -1;
        for (std::size_t i = 0; i < scores.size(); ++i) {
          const double score = scores[i];
          if (!(score > topScore || (top >= 0 && score == topScore && growth.Pool()[i].key < topKey))) continue;
          if (!withCrossings && growth.Crosses(growth.Pool()[i])) continue;
          topScore = score;
          topKey = growth.Pool()[i].key;
          top = static_cast<int>(i);
        }
        return top;
      };
      // The best of all, from the heap where its bound holds, usually does
      // not cross the front; when it does, the search runs again over every
      // candidate with the crossing test on every contender.
      const double boxArea = patchBox.SmallerArea();
      if (large && !growth.Ordered()) growth.StartOrder();
      int at = -1;
      double topScore = -1.0;
      const bool heaped = large && patchArea >= 0.0 && std::isfinite(patchArea) && boxArea > 0.0 &&
                          std::isfinite(boxArea) && growth.Best(patchBox, patchArea, at, topScore);
      if (!heaped) {
        growth.Scores(patchBox, patchArea, large, scores);
        at = search(true);
      }
      if (at >= 0 && growth.Crosses(growth.Pool()[static_cast<std::size_t>(at)])) {
        if (heaped) growth.Scores(patchBox, patchArea, large, scores);
        at = search(false);
      }
      if (at >= 0) {
        const PatchGrowthFront::Pooled& c = growth.Pool()[static_cast<std::size_t>(at)];
        best = c.t;
        bestScore = scoreOf(c, bestTrial);
        bestAdded = c.added;
        bestFill = (patchArea + bestAdded) / bestTrial.SmallerArea();
      }

      const double compactness = patchArea / (patchBox.SmallerArea() + 1e-20);
      const double value = compactness * std::log(static_cast<double>(members.size()));
      if (value > bestValue) {
        bestValue = value;
        bestSize = members.size();
        bestBoxes = patchBox;
        bestArea = patchArea;
      }
      if ((members.size() > 10 && value < 0.7 * bestValue) || best < 0) break;
      const double own = LongerSide(patchBox.Better());
      if (!(bestScore > patchArea / (own * own) || bestFill > compactness || bestFill > 0.0)) break;
      patchArea += bestAdded;
      patchBox = bestTrial;
      members.push_back(best);
      label[static_cast<std::size_t>(best)] = 1;
      --unlabelled;
      growth.Join(best);
      joined(best);
      // A large front is searched through a grid.
      if (members.size() == 48 && !growth.GridOn()) growth.StartGrid();
    }

    Trace("best score %f", bestValue);
    hvector<int> patch(members.data(), members.data() + bestSize);
    for (std::size_t i = bestSize; i < members.size(); ++i) {
      const int t = members[i];
      label[static_cast<std::size_t>(t)] = 0;
      ++unlabelled;
      seeds.push({seedArea[static_cast<std::size_t>(t)], t});
    }
    if (bestSize == 1) ++isolated;
    outPatches.push_back(patch);
    outBases.push_back(basisIndex);
    boxes.push_back(bestBoxes);
    const double longer = LongerSide(bestBoxes.Better());
    keep.push_back(std::sqrt(density) * patchArea / longer >= 2.0 ? 1 : 0);
    sumArea += bestArea;
    sumBox += bestBoxes.SmallerArea();
    Trace("cumulative compactness %f", sumArea / sumBox);
  }
  Trace("there were %d isolated triangles", isolated);

  if (nsub == 1) {
    // Thin patches join a touching kept patch whose box holds all of their
    // projected points.
    std::vector<int> owner(static_cast<std::size_t>(coarseCount), -1);
    for (std::size_t p = 0; p < outPatches.size(); ++p)
      for (const int t : outPatches[p]) owner[static_cast<std::size_t>(t)] = static_cast<int>(p);
    std::vector<int> touching;
    for (std::size_t p = 0; p < outPatches.size(); ++p) {
      if (keep[p]) continue;
      touching.clear();
      for (const int t : std::as_const(outPatches)[p])
        for (int k = 0; k < 3; ++k) {
          const int g = coarse.GetNeighbour(t, k);
          if (g < 0) continue;
          const int q = owner[static_cast<std::size_t>(g)];
          if (q >= 0 && keep[static_cast<std::size_t>(q)]) touching.push_back(q);
        }
      std::sort(touching.begin(), touching.end());
      touching.erase(std::unique(touching.begin(), touching.end()), touching.end());
      double bestSum = -1000000.0;
      int target = -1;
      for (const int q : touching) {
        const Basis b = BasisOf(dirs, outBases[static_cast<std::size_t>(q)]);
        const ZELOrientedBBox& qb = boxes[static_cast<std::size_t>(q)];
        const bool turned = qb.Rotated();
        const ZELBoundingBox& holder = qb.Better();
        double sum = 0.0;
        bool fits = true;
        for (const int t : std::as_const(outPatches)[p]) {
          const Corners c = CornersOf(coarse, t);
          V2 pr[3];
          for (int k = 0; k < 3; ++k) pr[k] = b.Project(c.p[k]);
          const double a = SignedArea(pr[0], pr[1], pr[2]);
          sum += a;
          bool inside = true;
          for (int k = 0; k < 3; ++k) inside = inside && Contains(holder, turned ? Turn45(pr[k]) : pr[k]);
          if (a < -0.5 || !inside) {
            fits = false;
            break;
          }
        }
        if (fits && sum >= bestSum) {
          bestSum = sum;
          target = q;
        }
      }
      if (target >= 0) {
        auto& into = outPatches[static_cast<std::size_t>(target)].Write();
        for (const int t : std::as_const(outPatches)[p]) {
          into.push_back(t);
          owner[static_cast<std::size_t>(t)] = target;
        }
        outPatches[p] = hvector<int>();
      }
    }
    hvector<hvector<int>> keptPatches;
    std::vector<char> keptFlags;
    std::vector<ZELOrientedBBox> keptBoxes;
    std::vector<std::pair<int, int>> keptBases;
    for (std::size_t p = 0; p < outPatches.size(); ++p) {
      if (std::as_const(outPatches)[p].empty()) continue;
      keptPatches.push_back(std::as_const(outPatches)[p]);
      keptFlags.push_back(keep[p]);
      keptBoxes.push_back(boxes[p]);
      keptBases.push_back(outBases[p]);
    }
    outPatches = keptPatches;
    keep = keptFlags;
    boxes = keptBoxes;
    outBases = keptBases;
  }

  hvector<int> sizes;
  hvector<unsigned int> ids;
  hvector<ZELSimpleTriangle> tris;
  isolated = 0;
  for (const hvector<int>& patch : std::as_const(outPatches)) {
    sizes.push_back(static_cast<int>(patch.size()));
    if (patch.size() == 1) ++isolated;
    for (const int t : patch) {
      ids.push_back(static_cast<unsigned int>(t));
      int v[3];
      coarse.GetTriangle(t, v);
      tris.push_back({v[0], v[1], v[2]});
    }
  }
  Trace("there are now %d isolated triangles", isolated);
  Trace("cumulative compactness %f", sumArea / sumBox);
  if (!(sumArea > 0.0 && sumBox > 0.0 && std::isfinite(sumArea) && std::isfinite(sumBox)))
    throw CVGException(NoSurface);

  // Map size: estimated from the wanted texel area, else as given.
  int side = mapSize;
  const bool fixedSide = !(targetArea > 0.0);
  if (!fixedSide) {
    Trace("initial texture map size %f", std::sqrt(targetArea));
    const int n = ToIntOrThrow(std::sqrt(sumBox * targetArea / sumArea), NoFit);
    side = std::max(blockSize, blockSize * (n / blockSize));
    Trace("estimated texture map size %d", side);
  }

  // One tile per patch, sized by texels per model unit, with a gutter of
  // the given width around its texel box.
  const double scale = side / std::sqrt(sumBox);
  for (std::size_t j = 0; j < boxes.size(); ++j)
    if (boxes[j].Rotated())
      for (int i = 0; i < planeCount; ++i)
        if (PlaneBases[i][0] == outBases[j].first && PlaneBases[i][1] == outBases[j].second) {
          outBases[j] = {RotatedBases[i][0], RotatedBases[i][1]};
          break;
        }
  Trace("there are %d patches", static_cast<int>(outBases.size()));
  struct Packing {
    hvector<ZELTile> placed;
    int side = 0;
  };
  const auto pack = [&](double gutter, bool leastSideAlways) {
    hvector<ZELTile> tiles;
    for (std::size_t j = 0; j < boxes.size(); ++j) {
      const ZELBoundingBox& b = boxes[j].Better();
      const int w = ToIntOrThrow(Width(b) * scale + gutter + 1.0, NoFit);
      const int h = ToIntOrThrow(Height(b) * scale + gutter + 1.0, NoFit);
      tiles.push_back(ZELTile(w, h, static_cast<int>(j)));
    }
    ZELSimpleTiler tiler(side, fixedSide, blockSize, static_cast<int>(gutter + 0.5), leastSideAlways);
    Packing packing;
    packing.placed = tiler.Pack(tiles);
    packing.side = tiler.GetSize();
    Trace("there are %d packed tiles", static_cast<int>(packing.placed.size()));
    return packing;
  };
  // Whether every tile is wider and taller than its gutters: each patch
  // then has texels of its own.
  const auto everyPatchHasTexels = [](const Packing& packing, double gutter) {
    for (const ZELTile& tile : packing.placed)
      if (tile.Width() <= 2.0 * gutter + 1.0 || tile.Height() <= 2.0 * gutter + 1.0) return false;
    return true;
  };
  double gutter = pad;
  Packing packing = pack(gutter, false);
  // Whether no tile of b is shorter or narrower than in a (sides compared
  // in order of length, as either may be turned).
  const auto noneShrank = [&](const Packing& a, const Packing& b) {
    std::vector<std::pair<int, int>> sides(boxes.size(), {0, 0});
    const auto sidesOf = [](const ZELTile& tile) {
      return std::make_pair(std::min(tile.Width(), tile.Height()), std::max(tile.Width(), tile.Height()));
    };
    for (const ZELTile& tile : a.placed) sides[static_cast<std::size_t>(tile.patchIndex)] = sidesOf(tile);
    for (const ZELTile& tile : b.placed) {
      const std::pair<int, int> was = sides[static_cast<std::size_t>(tile.patchIndex)], now = sidesOf(tile);
      if (now.first < was.first || now.second < was.second) return false;
    }
    return true;
  };
  // Tiles scaled far down (a long patch sets the scale) may leave a sliver
  // thinner than its gutters. Where the map has room for it, the tiles are
  // laid out again with every side at least the tiler's least (2 pad + 2,
  // which leaves texels inside the gutters): that layout is taken when the
  // grown tiles fit without any tile shrinking, every tile keeping its
  // gutters. A crowded map goes on to narrower gutters.
  if (!everyPatchHasTexels(packing, gutter)) {
    try {
      Packing grown = pack(gutter, true);
      if (everyPatchHasTexels(grown, gutter) && noneShrank(packing, grown)) {
        Trace("thin tiles grown to keep gutters of %f texels", gutter);
        packing = std::move(grown);
      }
    } catch (const CVGException&) {
      // The grown tiles do not fit: narrower gutters follow.
    }
  }
  // A map too small for the tiles with their gutters (the tiler shrinks
  // tiles below them) is laid out again with narrower gutters, a texel less
  // at a time down to none: the first layout that leaves every patch texels
  // of its own is taken, else the first one stays.
  for (double narrower = gutter; !everyPatchHasTexels(packing, gutter) && narrower > 0.0;) {
    narrower = std::max(0.0, narrower - 1.0);
    Packing again;
    try {
      again = pack(narrower, false);
    } catch (const CVGException&) {
      continue;
    }
    if (everyPatchHasTexels(again, narrower)) {
      Trace("gutters narrowed from %f to %f texels to fit the map", pad, narrower);
      packing = std::move(again);
      gutter = narrower;
    }
  }
  const hvector<ZELTile>& placed = packing.placed;
  side = packing.side;
  Trace("final texture map size %d", side);

  // Placement.
  const double left = gutter, right = -(gutter + 1.0), bottom = gutter, top = -(gutter + 1.0);
  hvector<ZELBoundingBox> texels(static_cast<int>(outBases.size()), ZELBoundingBox());
  hvector<ZELRect> rects(static_cast<int>(outBases.size()), ZELRect());
  hvector<char> flips(static_cast<int>(outBases.size()), 0);
  for (const ZELTile& tile : placed) {
    const auto j = static_cast<std::size_t>(tile.patchIndex);
    if (tile.flipped) {
      outBases[j] = {outBases[j].second ^ 1, outBases[j].first};
      flips[j] = 1;
    }
    // A tile narrower than its insets keeps its texel box on its centre line.
    double lx = tile.x0 + left, ux = tile.x1 + right, ly = tile.y0 + bottom, uy = tile.y1 + top;
    if (lx > ux) lx = ux = 0.5 * (tile.x0 + tile.x1);
    if (ly > uy) ly = uy = 0.5 * (tile.y0 + tile.y1);
    texels[j] = MakeSegmentBox2D(lx, ux, ly, uy);
    ZELRect r;
    r[0] = tile.x0;
    r[1] = tile.x1;
    r[2] = tile.y1;
    r[3] = tile.y0;
    rects[j] = r;
  }

  patches = outPatches;
  keepFlags = hvector<char>(keep.data(), keep.data() + keep.size());
  orientedBoxes = hvector<ZELOrientedBBox>(boxes.data(), boxes.data() + boxes.size());
  bases = hvector<std::pair<int, int>>(outBases.data(), outBases.data() + outBases.size());
  directions = dirs;
  triangles = tris;
  triangleIds = ids;
  patchSizes = sizes;
  texelBoxes = texels;
  tileRects = rects;
  decimatedPatchSizes = hvector<int>();
  leftInset = left;
  rightInset = right;
  bottomInset = bottom;
  topInset = top;
  mapSize = side;
  isolatedCount = isolated;
  cumulativeCompactness = sumArea / sumBox;
  flippedTiles = flips;
  return true;
}

int ZELPatchGenerator::CheckAgainst(const ZELTriangulation& mesh) const {
  const std::size_t entries = triangles.size();
  const int meshCount = mesh.GetTriangleCount();
  if (entries == 0 || meshCount <= 0 || static_cast<std::size_t>(meshCount) % entries != 0)
    throw CVGException(NoMatch);
  const std::size_t count = patchSizes.size();
  if (bases.size() != count || texelBoxes.size() != count || tileRects.size() != count)
    throw CVGException(NoMatch);
  std::uint64_t sum = 0;
  for (const int s : patchSizes) {
    if (s < 0) throw CVGException(NoMatch);
    sum += static_cast<std::uint64_t>(s);
  }
  if (sum != entries) throw CVGException(NoMatch);
  const auto m = static_cast<std::int64_t>(directions.size());
  for (const auto& b : bases)
    if (b.first < 0 || b.first >= m || b.second < 0 || b.second >= m) throw CVGException(NoMatch);
  return static_cast<int>(static_cast<std::size_t>(meshCount) / entries);
}

void ZELPatchGenerator::AssignTextureCoordinates(const ZELTriangulation& mesh,
                                                 ZELTriangleCornerMap& coordinates) const {
  const int nsub = CheckAgainst(mesh);
  int first = 0;
  for (std::size_t i = 0; i < patchSizes.size(); ++i) {
    const int count = patchSizes[i] * nsub;
    if (count == 0) continue;
    const Basis basis = BasisOf(directions, bases[i]);
    ZELBoundingBox q = PointBox(basis.Project(mesh.GetCornerPoint(first, 0)));
    for (int t = first; t < first + count; ++t)
      for (int k = 0; k < 3; ++k) Extend(q, basis.Project(mesh.GetCornerPoint(t, k)));
    const ZELBoundingBox& b = texelBoxes[i];
    const double fx = Width(q) > 1e-20 ? Width(b) / Width(q) : 0.0;
    const double fy = Height(q) > 1e-20 ? Height(b) / Height(q) : 0.0;
    for (int t = first; t < first + count; ++t) {
      ZELTriple<CVGPoint2D> corners;
      for (int k = 0; k < 3; ++k) {
        const V2 p = basis.Project(mesh.GetCornerPoint(t, k));
        corners[k] = CVGPoint2D(b.minX + (p.x - q.minX) * fx, b.minY + (p.y - q.minY) * fy);
      }
      coordinates[t] = corners;
    }
    first += count;
  }
}

hvector<unsigned char> ZELPatchGenerator::MarkPatchBoundaryVertices(const ZELArrayTriangulation& mesh) const {
  const int nsub = CheckAgainst(mesh);
  const int vertexCount = mesh.GetVertexCount();
  std::vector<int> owner(static_cast<std::size_t>(std::max(vertexCount, 0)), -1);
  hvector<unsigned char> marks(std::max(vertexCount, 0), 0);
  auto& mark = marks.Write();
  int t = 0;
  for (std::size_t i = 0; i < patchSizes.size(); ++i) {
    const int patch = static_cast<int>(i);
    for (int j = 0; j < patchSizes[i] * nsub; ++j, ++t) {
      int v[3];
      mesh.GetTriangle(t, v);
      for (const int vertex : v) {
        if (vertex < 0 || vertex >= vertexCount) throw CVGException(NoMatch);
        const auto s = static_cast<std::size_t>(vertex);
        if (mark[s]) continue;
        if (owner[s] < 0) owner[s] = patch;
        if (owner[s] != patch) mark[s] = 1;
      }
    }
  }
  return marks;
}

ZELPatchRecord ZELPatchGenerator::GetPatchRecord() const {
  ZELPatchRecord r;
  r.directions = directions;
  r.bases = bases;
  r.tileRects = tileRects;
  r.patchSizes = patchSizes;
  r.decimatedPatchSizes = decimatedPatchSizes;
  r.mapSize = mapSize;
  r.blockSize = blockSize;
  r.leftInset = leftInset;
  r.rightInset = rightInset;
  r.bottomInset = bottomInset;
  r.topInset = topInset;
  r.texelBoxes = texelBoxes;
  r.triangles = triangles;
  return r;
}

void ZELPatchGenerator::SetPatchRecord(const ZELPatchRecord& r) {
  directions = r.directions;
  bases = r.bases;
  tileRects = r.tileRects;
  patchSizes = r.patchSizes;
  decimatedPatchSizes = r.decimatedPatchSizes;
  mapSize = r.mapSize;
  blockSize = r.blockSize;
  leftInset = r.leftInset;
  rightInset = r.rightInset;
  bottomInset = r.bottomInset;
  topInset = r.topInset;
  texelBoxes = r.texelBoxes;
  triangles = r.triangles;
  // What only a run knows.
  patches = hvector<hvector<int>>();
  keepFlags = hvector<char>();
  orientedBoxes = hvector<ZELOrientedBBox>();
  triangleIds = hvector<unsigned int>();
  flippedTiles = hvector<char>();
}
