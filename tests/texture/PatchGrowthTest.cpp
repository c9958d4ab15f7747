// Patch growth against a reference that gathers the whole front again in
// every round and scores every candidate in front order: on subdivided base
// meshes (where no thin patch is merged afterwards, so the patch lists are
// the growth's own) the generator must give the same patches, member for
// member, in the same order.

#include <gtest/gtest.h>

#include <cmath>
#include <queue>
#include <vector>

#include "geometry/CVGPlanarTests.h"
#include "tests/texture/PatchChecks.h"

namespace {

using PatchGrowthBox = ZELBoundingBox;

// Each row holds two indices into the direction list: the u and v axes of one projection plane,
// whose normal is Cross(u, v). Swapping a pair would flip that normal, and row order decides ties,
// because a later plane must score strictly higher to replace an earlier one.
constexpr int kPatchGrowthPlaneBases[18][2] = {{0, 2},  {0, 3},  {2, 4},  {2, 5},  {0, 5},  {0, 4},
                                               {4, 8},  {4, 9},  {4, 7},  {4, 6},  {0, 12}, {0, 13},
                                               {0, 11}, {0, 10}, {2, 16}, {2, 17}, {2, 14}, {2, 15}};

// Rotates by 45 degrees, so (1, 0) becomes about (0.707, 0.707). Lengths are kept, so box areas in
// the turned frame compare directly with those in the plain frame.
V2 PatchGrowthTurn(const V2& p) {
  const double r = 1.0 / std::sqrt(2.0);
  return {(p.x - p.y) * r, (p.x + p.y) * r};
}
PatchGrowthBox PatchGrowthPointBox(const V2& p) { return {p.x, p.y, p.x, p.y}; }
void PatchGrowthExtend(PatchGrowthBox& b, const V2& p) {
  b.maxX = std::max(b.maxX, p.x);
  b.maxY = std::max(b.maxY, p.y);
  b.minX = std::min(b.minX, p.x);
  b.minY = std::min(b.minY, p.y);
}
double PatchGrowthArea(const PatchGrowthBox& b) { return (b.maxX - b.minX) * (b.maxY - b.minY); }
// The comparisons are strict, so boxes that merely touch along a side do not overlap.
bool PatchGrowthOverlap(const PatchGrowthBox& a, const PatchGrowthBox& b) {
  return a.maxX > b.minX && b.maxX > a.minX && a.maxY > b.minY && b.maxY > a.minY;
}

// The same points boxed twice: box[0] in plane axes, box[1] in axes turned by 45 degrees. A unit
// square along the plane axes has area 1 in box[0] and 2 in box[1], so Smaller gives 1.
struct PatchGrowthBoxes {
  PatchGrowthBox box[2];
  // Equal areas choose the turned box. This matters because two boxes of equal area can have
  // different longer sides, which changes the score.
  const PatchGrowthBox& Better() const { return box[!(PatchGrowthArea(box[1]) > PatchGrowthArea(box[0])) ? 1 : 0]; }
  double Smaller() const { return std::min(PatchGrowthArea(box[0]), PatchGrowthArea(box[1])); }
  void Add(const V2& q) {
    PatchGrowthExtend(box[0], q);
    PatchGrowthExtend(box[1], PatchGrowthTurn(q));
  }
};
double PatchGrowthLonger(const PatchGrowthBox& b) { return std::max(b.maxX - b.minX, b.maxY - b.minY); }

// The patches of the coarse mesh grown on a subdivided pair (four fine
// triangles per coarse one), by rescanning the front in every round.
std::vector<std::vector<int>> RescannedPatches(const ZELTriangulation& coarse, const ZELTriangulation& fine,
                                               const hvector<V3>& dirs) {
  const int n = coarse.GetTriangleCount();
  // Fine triangles t * nsub to t * nsub + nsub - 1 must belong to coarse triangle t; every fine
  // lookup below relies on this numbering.
  const int nsub = fine.GetTriangleCount() / n;
  std::vector<V3> fineNormals(static_cast<std::size_t>(fine.GetTriangleCount()));
  auto point = [](const ZELTriangulation& m, int t, int k) { return m.GetVertex(m.GetCornerVertex(t, k)); };
  for (int t = 0; t < fine.GetTriangleCount(); ++t) {
    V3 nn = Cross(point(fine, t, 0) - point(fine, t, 1), point(fine, t, 1) - point(fine, t, 2));
    // A degenerate triangle keeps its near-zero normal instead of being divided by a tiny length.
    // Exactly zero normals are let through the tilt tests later.
    if (nn.Length() > 1e-20) nn /= nn.Length();
    fineNormals[static_cast<std::size_t>(t)] = nn;
  }
  std::vector<V3> normals(static_cast<std::size_t>(n));
  std::vector<double> seedArea(static_cast<std::size_t>(n));
  for (int t = 0; t < n; ++t) {
    // Sum of the unit fine normals, so each fine triangle counts equally whatever its area.
    V3 sum(0, 0, 0);
    for (int f = t * nsub; f < t * nsub + nsub; ++f) sum += fineNormals[static_cast<std::size_t>(f)];
    if (sum.Length() > 1e-20) sum /= sum.Length();
    normals[static_cast<std::size_t>(t)] = sum;
    seedArea[static_cast<std::size_t>(t)] =
        Cross(point(coarse, t, 1) - point(coarse, t, 2), point(coarse, t, 0) - point(coarse, t, 1)).Length();
  }
  std::vector<V3> planeNormals;
  for (const auto& b : kPatchGrowthPlaneBases)
    planeNormals.push_back(Cross(dirs[static_cast<std::size_t>(b[0])], dirs[static_cast<std::size_t>(b[1])]));

  struct Seed {
    double area;
    int t;
    // The queue pops the greatest element: largest area first and, among equal areas, the higher
    // index. Triangles 0 and 1 of the same area therefore seed in the order 1, 0.
    bool operator<(const Seed& o) const { return area < o.area || (area == o.area && t < o.t); }
  };
  std::priority_queue<Seed> seeds;
  for (int t = 0; t < n; ++t) seeds.push({seedArea[static_cast<std::size_t>(t)], t});
  std::vector<char> label(static_cast<std::size_t>(n), 0);
  int unlabelled = n;
  std::vector<std::vector<int>> out;
  // Triangles absorbed by a patch stay in the queue and are skipped when they surface. The queue
  // cannot run dry here, since every unlabelled triangle has an entry: its first one, or one
  // pushed again on release.
  while (unlabelled > 0) {
    while (label[static_cast<std::size_t>(seeds.top().t)]) seeds.pop();
    const int seed = seeds.top().t;
    seeds.pop();
    int plane = 0;
    double bestDot = -1e6;
    for (int i = 0; i < 18; ++i) {
      double d = normals[static_cast<std::size_t>(seed)].Dot(planeNormals[static_cast<std::size_t>(i)]);
      if (!(d >= 0.0)) continue;
      // A plane is rated by its worst normal: a coarse value of 0.9 with fine values 0.95, 0.9,
      // 0.85 and 0.3 gives 0.3.
      for (int f = seed * nsub; f < seed * nsub + nsub; ++f)
        d = std::min(d, fineNormals[static_cast<std::size_t>(f)].Dot(planeNormals[static_cast<std::size_t>(i)]));
      if (d > bestDot) {
        bestDot = d;
        plane = i;
      }
    }
    const V3 u = dirs[static_cast<std::size_t>(kPatchGrowthPlaneBases[plane][0])];
    const V3 v = dirs[static_cast<std::size_t>(kPatchGrowthPlaneBases[plane][1])];
    const V3 axis = Cross(u, v);
    auto project = [&](int t, V2 (&q)[3]) {
      for (int k = 0; k < 3; ++k) q[k] = {point(coarse, t, k).Dot(u), point(coarse, t, k).Dot(v)};
    };
    V2 sq[3];
    project(seed, sq);
    PatchGrowthBoxes patchBox{{PatchGrowthPointBox(sq[0]), PatchGrowthPointBox(PatchGrowthTurn(sq[0]))}};
    patchBox.Add(sq[1]);
    patchBox.Add(sq[2]);
    double patchArea = SignedArea2(sq[0], sq[1], sq[2]);
    std::vector<int> front{seed}, members{seed};
    label[static_cast<std::size_t>(seed)] = 1;
    --unlabelled;
    double bestValue = -1.0;
    std::size_t bestSize = 0;
    for (;;) {
      std::vector<int> candidates;
      std::vector<std::pair<int, int>> edges;
      // Triangles with no unlabelled neighbour leave the front, and erasing keeps the others in
      // joining order. Labels are only set while a patch grows, so a closed triangle cannot reopen
      // in it. A neighbour of two front triangles is listed twice, harmlessly.
      for (std::size_t i = 0; i < front.size();) {
        const int f = front[i];
        bool open = false;
        for (int k = 0; k < 3; ++k) {
          const int g = coarse.GetNeighbour(f, k);
          if (g < 0 || label[static_cast<std::size_t>(g)]) continue;
          open = true;
          candidates.push_back(g);
          edges.push_back({coarse.GetCornerVertex(f, k), coarse.GetCornerVertex(f, (k + 1) % 3)});
        }
        if (open)
          ++i;
        else
          front.erase(front.begin() + static_cast<std::ptrdiff_t>(i));
      }
      double bestScore = -1.0, bestFill = 0.0, bestAdded = 0.0;
      int best = -1;
      PatchGrowthBoxes bestTrial{};
      for (const int c : candidates) {
        const V3& nn = normals[static_cast<std::size_t>(c)];
        // The absolute value ignores which way the triangle faces; the signed area test below
        // turns away those that project reversed.
        if (!(std::fabs(nn.Dot(axis)) >= 0.8 || nn.SquaredLength() == 0.0)) continue;
        bool fineOk = true;
        for (int f = c * nsub; f < c * nsub + nsub; ++f) {
          const V3& fn = fineNormals[static_cast<std::size_t>(f)];
          fineOk = fineOk && (std::fabs(fn.Dot(axis)) >= 0.6 || fn.SquaredLength() == 0.0);
        }
        if (!fineOk) continue;
        V2 q[3];
        project(c, q);
        const double added = SignedArea2(q[0], q[1], q[2]);
        if (!(added >= 0.0)) continue;
        PatchGrowthBoxes trial = patchBox;
        for (const V2& p : q) trial.Add(p);
        const double longer = PatchGrowthLonger(trial.Better());
        // Up to 10 members the longer side is squared, which favours square patches: area 4 in a 4
        // x 2 box scores 4 / 16 = 0.25. Beyond that the box area is used, giving 4 / 8 = 0.5.
        const double score = members.size() > 10 ? (patchArea + added) / trial.Smaller()
                                                 : (patchArea + added) / (longer * longer);
        // Strictly greater, so on a tie the first candidate in front order wins. The best score is
        // raised only after the crossing test, so a rejected candidate cannot shut out later ones.
        if (!(score > bestScore)) continue;
        // Crossing an edge of the front in the projection.
        int cv[3];
        for (int k = 0; k < 3; ++k) cv[k] = coarse.GetCornerVertex(c, k);
        bool crosses = false;
        for (const auto& [e0, e1] : edges) {
          int shared = 0;
          for (int k = 0; k < 3; ++k) shared += cv[k] == e0 || cv[k] == e1;
          // This is an edge the candidate attaches along, not an obstacle.
          if (shared >= 2) continue;
          const V2 p0{coarse.GetVertex(e0).Dot(u), coarse.GetVertex(e0).Dot(v)};
          const V2 p1{coarse.GetVertex(e1).Dot(u), coarse.GetVertex(e1).Dot(v)};
          for (int k = 0; k < 3 && !crosses; ++k) {
            const int a = cv[k], b = cv[(k + 1) % 3];
            if (a == e0 || a == e1 || b == e0 || b == e1) continue;
            PatchGrowthBox ke = PatchGrowthPointBox(p0), kk = PatchGrowthPointBox(q[k]);
            PatchGrowthExtend(ke, p1);
            PatchGrowthExtend(kk, q[(k + 1) % 3]);
            crosses = PatchGrowthOverlap(kk, ke) && SegmentsCross(p0, p1, q[k], q[(k + 1) % 3]);
          }
          if (crosses) break;
        }
        if (crosses) continue;
        bestScore = score;
        best = c;
        bestFill = (patchArea + added) / trial.Smaller();
        bestTrial = trial;
        bestAdded = added;
      }
      const double compactness = patchArea / (patchBox.Smaller() + 1e-20);
      // Weighs tightness against size: fill 0.5 with 20 members gives about 1.50, fill 0.4 with 40
      // about 1.48, so the smaller patch stays best. A lone seed gives 0, which beats the initial
      // -1, so at least the seed is kept and the outer loop advances.
      const double value = compactness * std::log(static_cast<double>(members.size()));
      if (value > bestValue) {
        bestValue = value;
        bestSize = members.size();
      }
      if ((members.size() > 10 && value < 0.7 * bestValue) || best < 0) break;
      const double own = PatchGrowthLonger(patchBox.Better());
      if (!(bestScore > patchArea / (own * own) || bestFill > compactness || bestFill > 0.0)) break;
      patchArea += bestAdded;
      patchBox = bestTrial;
      front.push_back(best);
      members.push_back(best);
      label[static_cast<std::size_t>(best)] = 1;
      --unlabelled;
    }
    // Growth may run past its best size. Members are in joining order, so the tail is released and
    // queued again to seed or join later patches.
    for (std::size_t i = bestSize; i < members.size(); ++i) {
      label[static_cast<std::size_t>(members[i])] = 0;
      ++unlabelled;
      seeds.push({seedArea[static_cast<std::size_t>(members[i])], members[i]});
    }
    members.resize(bestSize);
    out.push_back(members);
  }
  return out;
}

// A flat n x n grid of equal right triangles (ties everywhere), gently
// bent along x when bend > 0.
PatchMesh PatchGrowthGrid(int n, double bend) {
  PatchMesh mesh;
  for (int i = 0; i <= n; ++i)
    for (int j = 0; j <= n; ++j)
      mesh.vertices.push_back({static_cast<float>(i) / n, static_cast<float>(j) / n,
                               static_cast<float>(bend * std::sin(3.0 * i / n))});
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      // Vertices run along j first, n + 1 per row: for n = 24, i = 1, j = 2 the corners are 27,
      // 28, 52 and 53. Both triangles wind the same way, facing +z when flat.
      const int a = i * (n + 1) + j, b = a + 1, c = a + n + 1, d = c + 1;
      mesh.triangles.push_back({a, c, b});
      mesh.triangles.push_back({b, c, d});
    }
  return mesh;
}

TEST(PatchGrowth, SameSubdividedPatchesAsRescanningTheFront) {
  struct Case {
    const char* what;
    PatchMesh coarse;
  };
  const Case cases[] = {
      {"icosphere", Icosphere(3)},
      // Patches of hundreds of members, most candidates never scored.
      {"finer icosphere", Icosphere(4)},
      {"noisy icosphere", Noisy(Icosphere(3), 0.05, 7)},
      {"torus", Torus(40, 16)},
      {"flat grid", PatchGrowthGrid(24, 0.0)},
      {"bent grid", PatchGrowthGrid(24, 0.3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without projection to the sphere, the new vertices stay on the coarse edges, so the fine
    // triangles lie in their coarse triangle's plane.
    const PatchMesh fine = Subdivide(c.coarse, false);
    const auto coarseTri = c.coarse.Triangulation();
    const auto fineTri = fine.Triangulation();
    ZELPatchGenerator g;
    g.mapSize = 768;
    g.pad = 1.5;
    ASSERT_TRUE(g.GeneratePatches(*coarseTri, *fineTri));
    const std::vector<std::vector<int>> expected = RescannedPatches(*coarseTri, *fineTri, g.directions);
    // Checked before the loop so that indexing g.patches by p stays in range.
    ASSERT_EQ(g.patches.size(), expected.size());
    for (std::size_t p = 0; p < expected.size(); ++p)
      ASSERT_EQ(std::vector<int>(g.patches[p].begin(), g.patches[p].end()), expected[p]) << "patch " << p;
  }
}

}  // namespace
