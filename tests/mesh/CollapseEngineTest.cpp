// The edge-collapse engine and the decimator front end: collapse orders
// against direct runs, topology of every level, locks, cost rules, flips.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "core/CVGException.h"
#include "core/CVGRandom.h"
#include "core/CVGThreadPool.h"
#include "mesh/ZELCollapseEngine.h"
#include "mesh/ZELDecimator.h"
#include "tests/support/HullChecks.h"
#include "tests/support/MeshFixtures.h"

namespace {

// The closed surface of a set of unit voxels, outward-facing, each square
// face split into two triangles.
TestMesh VoxelSurface(const std::set<std::array<int, 3>>& voxels) {
  TestMesh mesh;
  // Corners are shared through this lattice map, so faces that meet use the same vertex index.
  // With separate corners per face no edge would be shared, and the surface would not count as
  // closed.
  std::map<std::array<int, 3>, int> index;
  auto vertex = [&](int x, int y, int z) {
    // The size is read before the push_back below, so it is the index the new vertex is about to
    // get. For a known corner try_emplace leaves the stored index alone.
    auto [it, added] = index.try_emplace({x, y, z}, static_cast<int>(mesh.vertices.size()));
    if (added) mesh.vertices.push_back({static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)});
    return it->second;
  };
  for (const auto& v : voxels)
    for (int axis = 0; axis < 3; ++axis)
      for (int side = 0; side < 2; ++side) {
        std::array<int, 3> n = v;
        n[static_cast<std::size_t>(axis)] += side ? 1 : -1;
        // A face between two voxels of the set lies inside the solid. Two voxels side by side thus
        // give 10 square faces, not 12.
        if (voxels.count(n)) continue;
        // Corners of the face, counter-clockwise seen from outside.
        const int a1 = (axis + 1) % 3, a2 = (axis + 2) % 3;
        std::array<std::array<int, 3>, 4> c;
        for (auto& p : c) p = v;
        // Voxel v fills v to v + 1 along each axis, so side 1 lifts the four corners to the far
        // face and side 0 leaves them at v.
        for (auto& p : c) p[static_cast<std::size_t>(axis)] += side;
        c[1][static_cast<std::size_t>(a1)] += 1;
        c[2][static_cast<std::size_t>(a1)] += 1;
        c[2][static_cast<std::size_t>(a2)] += 1;
        c[3][static_cast<std::size_t>(a2)] += 1;
        int q[4];
        for (int k = 0; k < 4; ++k) q[k] = vertex(c[static_cast<std::size_t>(k)][0], c[static_cast<std::size_t>(k)][1], c[static_cast<std::size_t>(k)][2]);
        // The axes a1, a2 follow axis cyclically, so the corners 0, a1, a1 + a2, a2 run
        // counter-clockwise seen from the positive axis side. For axis 0 that is y then z, whose
        // cross product is +x. The low face looks the other way and needs the reversed order; both
        // cases split along 0-2.
        if (side) {
          mesh.triangles.push_back({q[0], q[1], q[2]});
          mesh.triangles.push_back({q[0], q[2], q[3]});
        } else {
          mesh.triangles.push_back({q[0], q[2], q[1]});
          mesh.triangles.push_back({q[0], q[3], q[2]});
        }
      }
  return mesh;
}

// A plate of 7 x 3 cells of 2 x 2 x 2 voxels with three holes: genus 3.
TestMesh Genus3() {
  std::set<std::array<int, 3>> voxels;
  // The holes are the cells 1, 3 and 5 of the middle row and run through the full thickness in z.
  // A solid cell stands between neighbouring holes, so no two of them share an edge or a vertex,
  // which would spoil the surface as a manifold.
  for (int x = 0; x < 14; ++x)
    for (int y = 0; y < 6; ++y)
      for (int z = 0; z < 2; ++z)
        if (!(y / 2 == 1 && (x / 2) % 2 == 1)) voxels.insert({x, y, z});
  return VoxelSurface(voxels);
}

// Shifts each coordinate by up to half of amount either way, for draws from 0 to 32767. It
// restarts the shared random generator, so equal arguments give equal meshes, and a test that
// needs its own sequence must seed after this call.
TestMesh Noisy(TestMesh mesh, double amount) {
  CVGRandom::Seed(1);
  hvector<ZELFloatVector3> moved;
  for (const ZELFloatVector3& v : std::as_const(mesh.vertices)) {
    auto r = [&] { return amount * (CVGRandom::Next() / 32767.0 - 0.5); };
    moved.push_back({static_cast<float>(v.x + r()), static_cast<float>(v.y + r()), static_cast<float>(v.z + r())});
  }
  mesh.vertices = moved;
  return mesh;
}

// euler is the expected vertices - edges + triangles, which is 2 - 2 * genus for a closed surface:
// 2 for the sphere, 0 for the torus, 2 - 6 = -4 for three holes.
struct NamedMesh {
  const char* name;
  TestMesh mesh;
  int euler;
};

// The noise makes edge lengths and bends differ, so that equal costs, whose order could hide a
// difference between runs, become unlikely.
std::vector<NamedMesh> ClosedMeshes() {
  return {{"noisy icosphere", Noisy(Icosphere(2), 0.02), 2},
          {"torus", Noisy(TorusMesh(2.0, 0.7, 16, 10), 0.01), 0},
          {"genus 3", Noisy(Genus3(), 0.02), -4}};
}

// The mesh's triangles by their corner positions, each started at its
// smallest corner: equal for the same mesh under any vertex numbering.
using Corner = std::array<float, 3>;
// Positions are compared as exact floats, which works because a collapse moves a vertex onto
// another one and creates no new position. The multiset keeps duplicate triangles apart by count.
std::multiset<std::array<Corner, 3>> Geometry(const hvector<ZELFloatVector3>& v,
                                              const hvector<ZELSimpleTriangle>& t) {
  std::multiset<std::array<Corner, 3>> out;
  for (const ZELSimpleTriangle& tri : t) {
    std::array<Corner, 3> c;
    for (int k = 0; k < 3; ++k) {
      const ZELFloatVector3& p = v[static_cast<std::size_t>(tri[k])];
      c[static_cast<std::size_t>(k)] = {p.x, p.y, p.z};
    }
    // A rotation keeps the cyclic order and with it the winding: (B, C, A) becomes (A, B, C),
    // while the turned face (A, C, B) stays different. Sorting the corners would make the two
    // equal.
    std::rotate(c.begin(), std::min_element(c.begin(), c.end()), c.end());
    out.insert(c);
  }
  return out;
}

// The level of n vertices of a reordered mesh.
hvector<ZELSimpleTriangle> Level(const hvector<ZELSimpleTriangle>& reordered, const hvector<int>& map, int n) {
  // Each corner is followed down the map until its index is below n, so the result indexes the
  // first n vertices of the reordered list. A triangle with two corners on the same vertex has
  // been collapsed away and is dropped.
  hvector<ZELSimpleTriangle> level;
  for (const ZELSimpleTriangle& t : reordered) {
    const int a = MapCollapsedVertex(t[0], n, map), b = MapCollapsedVertex(t[1], n, map),
              c = MapCollapsedVertex(t[2], n, map);
    if (a != b && b != c && a != c) level.push_back({a, b, c});
  }
  return level;
}

// CheckEdges sees triangles only, so a vertex that no triangle uses does not count here. The casts
// keep the sum signed, as it is negative for genus 3.
int Euler(const hvector<ZELSimpleTriangle>& t) {
  const hullchecks::EdgeUse use = hullchecks::CheckEdges(t);
  return static_cast<int>(use.vertices) - static_cast<int>(use.edges) + static_cast<int>(t.size());
}

}  // namespace

// One run without a target yields a map from which each level can be read. The levels are checked
// for topology one by one, and four of them are compared with runs that stop at that vertex count.
TEST(CollapseOrder, EveryLevelEqualsADirectRunAndStaysAClosedOrientedSurface) {
  for (const NamedMesh& m : ClosedMeshes()) {
    SCOPED_TRACE(m.name);
    const int n = static_cast<int>(m.mesh.vertices.size());
    ASSERT_EQ(Euler(m.mesh.triangles), m.euler);
    hvector<ZELFloatVector3> v = m.mesh.vertices;
    hvector<ZELSimpleTriangle> t = m.mesh.triangles;
    // The arguments are the target count, the cost bound, the curvature offset and the length-only
    // switch. Target 0 with a large bound lets the run go on until no collapse is left within the
    // bound; minimum then receives the vertex count it stopped at.
    ZELDecimator all(0, 1e6, 0.1f, false);
    all.DisableProgress();
    int minimum = 0;
    const hvector<int> map = all.DecimateWithMap(v, t, minimum);
    ASSERT_EQ(static_cast<int>(map.size()), n);
    // DecimateWithMap keeps the full lists and only reorders them: the vertices that survive
    // longest come first, so the first k positions are the vertices of level k.
    ASSERT_EQ(static_cast<int>(v.size()), n);
    // Besides checking that the run got far, this keeps n - minimum above zero for the modulo
    // below.
    ASSERT_LT(minimum, n / 3);
    EXPECT_EQ(Geometry(v, t), Geometry(m.mesh.vertices, m.mesh.triangles));

    // Levels below minimum were not reached by collapses, so the loop starts there. At level n the
    // map changes nothing and the whole mesh is checked.
    for (int level = minimum; level <= n; ++level) {
      const hvector<ZELSimpleTriangle> tri = Level(t, map, level);
      const hullchecks::EdgeUse use = hullchecks::CheckEdges(tri);
      ASSERT_TRUE(use.closed && use.oriented) << "level " << level;
      // A collapse takes away exactly one vertex, so a level must use as many vertices as its
      // number says. A smaller count would mean that a vertex lost its triangles without being
      // collapsed.
      ASSERT_EQ(static_cast<int>(use.vertices), level);
      ASSERT_EQ(Euler(tri), m.euler) << "level " << level;
    }

    // Seeding again for each mesh makes the four targets independent of how many draws came
    // before.
    CVGRandom::Seed(7);
    for (int k = 0; k < 4; ++k) {
      // The target lies between minimum and n - 1. With n = 100 and minimum = 20 it is 20 plus a
      // remainder of 0 to 79.
      const int target = minimum + CVGRandom::Next() % (n - minimum);
      hvector<ZELFloatVector3> dv = m.mesh.vertices;
      hvector<ZELSimpleTriangle> dt = m.mesh.triangles;
      ZELDecimator direct(target, 1e6, 0.1f, false);
      direct.DisableProgress();
      direct.Decimate(dv, dt);
      ASSERT_EQ(static_cast<int>(dv.size()), target);
      // Decimate cuts its list to the target, while v still holds all n vertices, so the first
      // target entries are taken for the comparison. Comparing by position makes the numbering of
      // the two results irrelevant.
      hvector<ZELFloatVector3> lv(v.data(), v.data() + target);
      EXPECT_EQ(Geometry(dv, dt), Geometry(lv, Level(t, map, target))) << "target " << target;
    }
  }
}

// Collapsing 0 into 1 removes the two triangles on that edge and leaves (1, 2, 3) and (2, 1, 3),
// the same face twice with opposite windings. No edge of a tetrahedron can go without this, so the
// run must stop at once.
TEST(CollapseOrder, TetrahedronCannotBeReduced) {
  const TestMesh tet = Made(4, {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {2, 0, 3}});
  hvector<ZELFloatVector3> v = tet.vertices;
  hvector<ZELSimpleTriangle> t = tet.triangles;
  ZELDecimator decimator(0, 1e6, 0.1f, false);
  decimator.DisableProgress();
  int minimum = 0;
  const hvector<int> map = decimator.DecimateWithMap(v, t, minimum);
  EXPECT_EQ(minimum, 4);
  ASSERT_EQ(map.size(), 4u);
  EXPECT_EQ(Geometry(v, t), Geometry(tet.vertices, tet.triangles));

  ZELCollapseEngine engine;
  engine.Load(std::span(tet.vertices.data(), 4), std::span(tet.triangles.data(), 4));
  // Both directions of each of the six edges are tried. A flip is ruled out as well: turning edge
  // 0-1 would join 2 and 3, which already share an edge.
  for (int u = 0; u < 4; ++u)
    for (int w = 0; w < 4; ++w)
      if (u != w) {
        EXPECT_EQ(engine.EdgeCollapseCost(u, w), ZELCollapseEngine::IllegalCost);
        EXPECT_EQ(engine.EdgeFlipCost(u, w), ZELCollapseEngine::IllegalCost);
      }
}

TEST(CollapseOrder, UnusedVertexGoesFirstWithoutTarget) {
  TestMesh mesh = Icosphere(1);
  // The added vertex has the last index and no triangle, hence no neighbour to collapse onto.
  mesh.vertices.push_back({5.0f, 5.0f, 5.0f});
  const int n = static_cast<int>(mesh.vertices.size());
  std::vector<int> map, permutation;
  ZELCollapseEngine engine;
  engine.settings.progress = false;
  // A target of n - 1 stops the run after a single removal, so the results show which vertex went
  // first.
  engine.DecimateToBound(std::span(mesh.vertices.data(), mesh.vertices.size()),
                         std::span(mesh.triangles.data(), mesh.triangles.size()), map, permutation, 1e6, n - 1);
  // permutation maps an old index to its new position, and the first vertex to leave takes the
  // last position. The map is indexed by position and holds 0 here because there was no vertex to
  // collapse onto.
  EXPECT_EQ(permutation[static_cast<std::size_t>(n - 1)], n - 1);
  EXPECT_EQ(map[static_cast<std::size_t>(n - 1)], 0);
}

// ---- locks

namespace {

// A 4 x 4 grid; vertex 12 = (2, 2) is interior.
constexpr int GridCentre = 12;

// The vertices enter with their lock flags through the first call, so Load gets an empty vertex
// list and adds the triangles. The order matters: Load has to find the vertices its triangles
// refer to. The empty last argument means that no weights are given.
ZELCollapseEngine& LoadedGrid(ZELCollapseEngine& engine, const TestMesh& grid, const std::vector<int>& locked) {
  std::vector<std::uint8_t> flags(grid.vertices.size(), 0);
  for (int i : locked) flags[static_cast<std::size_t>(i)] = 1;
  engine.AddWeightedCollapseVertices(std::span(grid.vertices.data(), grid.vertices.size()), flags, {});
  engine.Load({}, std::span(grid.triangles.data(), grid.triangles.size()));
  return engine;
}

}  // namespace

TEST(CollapseLocks, LockedVertexMovesOnlyAlongItsChain) {
  const TestMesh grid = Grid(4, 4);
  {
    // A locked chain 11 - 12 - 13 through the centre.
    ZELCollapseEngine engine;
    // Indices run row by row with five vertices to a row, so (x, y) is 5 * y + x: 11, 12 and 13
    // are (1, 2), (2, 2) and (3, 2).
    LoadedGrid(engine, grid, {11, GridCentre, 13});
    const float cost = engine.VertexCollapseCost(GridCentre);
    EXPECT_LT(cost, ZELCollapseEngine::IllegalCost);
    // Checking the target as well as the cost tells a real collapse along the chain from a blocked
    // vertex, which has target -1 as in the block below.
    EXPECT_TRUE(engine.Target(GridCentre) == 11 || engine.Target(GridCentre) == 13);
    // Vertex 7 = (2, 1) is a neighbour off the chain. Moving the centre there would pull the
    // locked line out of place, so this edge gets LockedCost although the same edge is allowed in
    // the other direction.
    EXPECT_EQ(engine.EdgeCollapseCost(GridCentre, 7), ZELCollapseEngine::LockedCost);
    // An unlocked neighbour may still collapse onto the chain.
    EXPECT_LT(engine.EdgeCollapseCost(7, GridCentre), ZELCollapseEngine::IllegalCost);
  }
  {
    // Three locked chains meet at the centre.
    ZELCollapseEngine engine;
    // Vertex 17 = (2, 3) adds a third locked neighbour. Wherever the centre moved, at least one of
    // the three lines would be bent, so it must stay and reports no target.
    LoadedGrid(engine, grid, {11, GridCentre, 13, 17});
    EXPECT_EQ(engine.VertexCollapseCost(GridCentre), ZELCollapseEngine::LockedCost);
    EXPECT_EQ(engine.Target(GridCentre), -1);
  }
}

TEST(CollapseLocks, PatchBordersStayInPlaceThroughAWholeRun) {
  // Three patches on a sphere: x < 0, then y < 0, then the rest. A vertex
  // used by two patches is locked.
  const TestMesh sphere = Noisy(Icosphere(3), 0.01);
  const std::size_t n = sphere.vertices.size();
  // The sum of the three corners has the same sign as their mean, so the division is left out. A
  // triangle belongs to one patch by its centre, even when its corners lie on both sides of a
  // plane.
  auto patch = [&](const ZELSimpleTriangle& t) {
    float x = 0, y = 0;
    for (int c = 0; c < 3; ++c) {
      x += sphere.vertices[static_cast<std::size_t>(t[c])].x;
      y += sphere.vertices[static_cast<std::size_t>(t[c])].y;
    }
    return x < 0 ? 0 : (y < 0 ? 1 : 2);
  };
  std::vector<int> first(n, -1);
  std::vector<std::uint8_t> locks(n, 0);
  for (const ZELSimpleTriangle& t : sphere.triangles)
    for (int c = 0; c < 3; ++c) {
      // p is a reference into first: the first triangle at a vertex stores its patch, and a later
      // one from another patch sets the lock. Seeing patches 0, 0, 1 in turn locks the vertex at
      // the third triangle.
      int& p = first[static_cast<std::size_t>(t[c])];
      if (p < 0) p = patch(t);
      if (p != patch(t)) locks[static_cast<std::size_t>(t[c])] = 1;
    }
  // Border vertices that touch three patches are the junctions.
  std::vector<std::set<int>> patchesOf(n);
  for (const ZELSimpleTriangle& t : sphere.triangles)
    for (int c = 0; c < 3; ++c) patchesOf[static_cast<std::size_t>(t[c])].insert(patch(t));

  hvector<ZELFloatVector3> v = sphere.vertices;
  hvector<ZELSimpleTriangle> t = sphere.triangles;
  ZELDecimator decimator(0, 1e6, 0.1f, false);
  decimator.DisableProgress();
  int minimum = 0;
  const hvector<int> map = decimator.DecimateWithMap(v, t, minimum, locks);
  // Where each input vertex went (by position).
  std::map<std::array<float, 3>, std::size_t> input;
  // Positions serve as keys to undo the reordering. This needs distinct input positions and
  // coordinates that pass through the run bit for bit; otherwise at() throws below.
  for (std::size_t i = 0; i < n; ++i) input[{sphere.vertices[i].x, sphere.vertices[i].y, sphere.vertices[i].z}] = i;
  auto original = [&](int position) {
    const ZELFloatVector3& p = v[static_cast<std::size_t>(position)];
    return input.at({p.x, p.y, p.z});
  };
  int lockedCollapses = 0;
  // Positions from minimum upwards are the vertices that were collapsed, and map gives the
  // position each of them moved onto. Both ends are turned back into input indices, because locks
  // and patchesOf are indexed by those.
  for (int i = minimum; i < static_cast<int>(n); ++i) {
    const std::size_t from = original(i);
    // Unlocked vertices may move anywhere, also onto a border, so they are left out.
    if (!locks[from]) continue;
    ++lockedCollapses;
    EXPECT_EQ(locks[original(map[static_cast<std::size_t>(i)])], 1) << "border vertex left its border";
    EXPECT_LT(patchesOf[from].size(), 3u) << "a junction moved";
  }
  // Without a single border collapse the two checks in the loop would pass without having tested
  // anything.
  EXPECT_GT(lockedCollapses, 0);
}

// ---- costs

TEST(CollapseCosts, EqualCostsLeaveInQueueOrder) {
  // Length-only on a unit grid: many vertices share the cheapest cost.
  const TestMesh grid = Grid(3, 3);
  // The probe only computes the starting costs. The run is made on a second engine, so that it
  // starts from a fresh state.
  ZELCollapseEngine probe;
  probe.settings.lengthOnly = true;
  probe.Load(std::span(grid.vertices.data(), grid.vertices.size()), std::span(grid.triangles.data(), grid.triangles.size()));
  float cheapest = 1e30f;
  int firstCheapest = -1;
  int ties = 0;
  for (int i = 0; i < static_cast<int>(grid.vertices.size()); ++i) {
    const float c = probe.VertexCollapseCost(i);
    // A new minimum resets ties to 0 and the test after it counts the vertex itself. Costs 3, 1,
    // 2, 1 end with firstCheapest = 1 and ties = 2.
    if (c < cheapest) {
      cheapest = c;
      firstCheapest = i;
      ties = 0;
    }
    if (c == cheapest) ++ties;
  }
  // With a single cheapest vertex the result would say nothing about how ties are broken.
  ASSERT_GT(ties, 1);
  ZELCollapseEngine engine;
  engine.settings.lengthOnly = true;
  engine.settings.progress = false;
  std::vector<int> map, permutation;
  const int n = static_cast<int>(grid.vertices.size());
  engine.DecimateToBound(std::span(grid.vertices.data(), grid.vertices.size()),
                         std::span(grid.triangles.data(), grid.triangles.size()), map, permutation, 1e6, n - 1);
  // Only one vertex leaves, and the last position shows which one: among equal costs it has to be
  // the lowest index, as the vertices are queued in index order.
  EXPECT_EQ(permutation[static_cast<std::size_t>(firstCheapest)], n - 1);
}

TEST(CollapseCosts, LengthOnlyCostIsTheWeightedLength) {
  // The three expected values follow from the length divided by the mean of the two weights: 1.5 /
  // 1 = 1.5, 1.5 / 1.5 = 1.0 and 1.5 / 0.375 = 4.0. A larger weight makes the edge count as
  // shorter, so it collapses earlier.
  const TestMesh grid = Placed(Grid(4, 4), 1.5, 0, 0, 0);  // edges of 1.5
  struct Case {
    float wu, wv, expected;
  };
  for (const Case c : {Case{1, 1, 1.5f}, Case{2, 1, 1.0f}, Case{0.5f, 0.25f, 4.0f}}) {
    // The other vertices keep weight 1, so a cost that picked up a weight from elsewhere in the
    // grid would miss the expected value.
    std::vector<float> weights(grid.vertices.size(), 1.0f);
    weights[6] = c.wu;  // interior vertex (1, 1)
    weights[7] = c.wv;  // its right neighbour
    ZELCollapseEngine engine;
    engine.settings.lengthOnly = true;
    engine.AddWeightedCollapseVertices(std::span(grid.vertices.data(), grid.vertices.size()), {}, weights);
    engine.Load({}, std::span(grid.triangles.data(), grid.triangles.size()));
    EXPECT_FLOAT_EQ(engine.EdgeCollapseCost(6, 7), c.expected);
  }
}

TEST(CollapseCosts, FlatGridCostsOffsetTimesLengthAndNeverTurnsAFace) {
  TestMesh grid = Grid(6, 6);
  // Move interior points within the plane.
  CVGRandom::Seed(3);
  for (std::size_t i = 0; i < grid.vertices.size(); ++i) {
    ZELFloatVector3 p = std::as_const(grid.vertices)[i];
    // Points on the outline stay, so the border remains straight. Inner points move by at most 0.2
    // along each axis, which leaves the legs of a triangle at least 0.6 long and 0.4 askew: its
    // doubled area is at least 0.36 - 0.16 = 0.2, so no face starts turned over.
    if (p.x > 0 && p.x < 6 && p.y > 0 && p.y < 6) {
      p.x += 0.4f * (CVGRandom::Next() / 32767.0f - 0.5f);
      p.y += 0.4f * (CVGRandom::Next() / 32767.0f - 0.5f);
    }
    grid.vertices[i] = p;
  }
  ZELCollapseEngine engine;
  engine.settings.curvatureOffset = 0.1f;
  engine.Load(std::span(grid.vertices.data(), grid.vertices.size()), std::span(grid.triangles.data(), grid.triangles.size()));
  int legal = 0;
  for (int u = 0; u < static_cast<int>(grid.vertices.size()); ++u)
    for (int w = 0; w < static_cast<int>(grid.vertices.size()); ++w) {
      // The cost is checked for directed pairs, so an edge is visited once from each end; one
      // direction may be allowed while the other is not.
      if (!engine.AreNeighbours(u, w)) continue;
      const float cost = engine.EdgeCollapseCost(u, w);
      if (cost >= ZELCollapseEngine::IllegalCost) continue;
      ++legal;
      const ZELFloatVector3 d = std::as_const(grid.vertices)[static_cast<std::size_t>(w)] -
                                std::as_const(grid.vertices)[static_cast<std::size_t>(u)];
      // In a plane the curvature part of the cost is zero and the offset alone scales the length:
      // an edge of length 1 costs 0.1.
      EXPECT_NEAR(cost, 0.1 * std::sqrt(d.SquaredLength()), 1e-6);
    }
  // Guards against a loop that skipped nearly all pairs as illegal and so checked almost nothing.
  EXPECT_GT(legal, 50);

  // Run to the end, with the full cost and with the length-only cost (the
  // refinement's short-edge pass): no level has a face turned over.
  for (const bool lengthOnly : {false, true}) {
    SCOPED_TRACE(lengthOnly ? "length-only" : "full cost");
    hvector<ZELFloatVector3> v = grid.vertices;
    hvector<ZELSimpleTriangle> t = grid.triangles;
    ZELDecimator decimator(0, 1e6, 0.1f, lengthOnly);
    decimator.DisableProgress();
    int minimum = 0;
    const hvector<int> map = decimator.DecimateWithMap(v, t, minimum);
    EXPECT_LT(minimum, static_cast<int>(v.size()) / 2);
    for (int level = minimum; level <= static_cast<int>(v.size()); ++level)
      for (const ZELSimpleTriangle& tri : Level(t, map, level)) {
        const ZELFloatVector3 a = v[static_cast<std::size_t>(tri[0])], b = v[static_cast<std::size_t>(tri[1])],
                              c = v[static_cast<std::size_t>(tri[2])];
        // This is the z component of the cross product of two triangle edges, twice the signed
        // area. It is positive for counter-clockwise faces: (0, 0), (1, 0), (0, 1) gives 1. The
        // products are taken in double, and zero fails too, so a face squashed to a line is also
        // caught.
        const double z = static_cast<double>(b.x - a.x) * (c.y - a.y) - static_cast<double>(b.y - a.y) * (c.x - a.x);
        ASSERT_GT(z, 0.0) << "a face turned over at level " << level;
      }
  }
}

TEST(EdgeFlips, CostTableAndFlip) {
  // Unit square split along 0-2, counter-clockwise from above.
  hvector<ZELFloatVector3> v;
  v.push_back({0, 0, 0});
  v.push_back({1, 0, 0});
  v.push_back({1, 1, 0});
  v.push_back({0, 1, 0});
  hvector<ZELSimpleTriangle> t;
  t.push_back({0, 1, 2});
  t.push_back({0, 2, 3});
  ZELCollapseEngine engine;
  engine.Load(std::span(v.data(), 4), std::span(t.data(), 2));
  // Both triangles lie in one plane, so turning the diagonal changes no bend and costs nothing.
  // The result must not depend on the order in which the ends are given.
  EXPECT_EQ(engine.EdgeFlipCost(0, 2), 0.0f);
  EXPECT_EQ(engine.EdgeFlipCost(2, 0), 0.0f);
  // A border edge has a triangle on one side only, so there is no second opposite corner to
  // connect to.
  EXPECT_EQ(engine.EdgeFlipCost(0, 1), ZELCollapseEngine::IllegalCost);  // border edge
  engine.FlipEdge(0, 2);
  EXPECT_FALSE(engine.AreNeighbours(0, 2));
  EXPECT_TRUE(engine.AreNeighbours(1, 3));
  std::vector<ZELFloatVector3> ov;
  std::vector<ZELSimpleTriangle> ot;
  engine.Extract(ov, ot);
  // CheckEdges takes an hvector, hence the copy. Only the orientation is tested, since an open
  // square is not closed.
  hvector<ZELSimpleTriangle> flipped(ot.data(), ot.data() + ot.size());
  const hullchecks::EdgeUse use = hullchecks::CheckEdges(flipped);
  EXPECT_TRUE(use.oriented);
  ASSERT_EQ(ot.size(), 2u);
  std::set<std::array<int, 3>> faces;
  for (const ZELSimpleTriangle& f : ot) {
    std::array<int, 3> c{f[0], f[1], f[2]};
    // Starting each face at its smallest index makes the comparison independent of the corner the
    // engine begins with, while the winding still counts.
    std::rotate(c.begin(), std::min_element(c.begin(), c.end()), c.end());
    faces.insert(c);
  }
  EXPECT_EQ(faces, (std::set<std::array<int, 3>>{{0, 1, 3}, {1, 2, 3}}));
  // Folded square: the bend would grow.
  v[3] = {0, 1, 1};
  ZELCollapseEngine bent;
  bent.Load(std::span(v.data(), 4), std::span(t.data(), 2));
  EXPECT_EQ(bent.EdgeFlipCost(0, 2), ZELCollapseEngine::IllegalCost);

  // The distance is to the endless line through a and b. Point q projects to x = 3, beyond b, and
  // still gives 4; the distance to the segment would be the root of 17.
  const float a[3] = {0, 0, 0}, b[3] = {2, 0, 0}, p[3] = {0, 0, 1}, q[3] = {3, 4, 0};
  EXPECT_FLOAT_EQ(PointToLineDistance(a, b, p), 1.0f);
  EXPECT_FLOAT_EQ(PointToLineDistance(a, b, q), 4.0f);
}

// ---- front end

TEST(Decimator, BoundBelowEveryCostKeepsTheGeometry) {
  const TestMesh m = Noisy(Icosphere(2), 0.02);
  hvector<ZELFloatVector3> v = m.vertices;
  hvector<ZELSimpleTriangle> t = m.triangles;
  // Target 0 leaves the cost bound as the only thing that can stop the run. The noisy sphere has
  // no edge that cheap, so no vertex may go.
  ZELDecimator decimator(0, 1e-9, 0.1f, false);
  decimator.DisableProgress();
  decimator.Decimate(v, t);
  EXPECT_EQ(v.size(), m.vertices.size());
  EXPECT_EQ(Geometry(v, t), Geometry(m.vertices, m.triangles));
}

TEST(Decimator, TargetAtOrAboveTheCountKeepsEverything) {
  const TestMesh m = Noisy(TorusMesh(2.0, 0.7, 12, 8), 0.01);
  const int n = static_cast<int>(m.vertices.size());
  for (int target : {n, n + 5}) {
    hvector<ZELFloatVector3> v = m.vertices;
    hvector<ZELSimpleTriangle> t = m.triangles;
    ZELDecimator decimator(target, 1e6, 0.1f, false);
    decimator.DisableProgress();
    decimator.Decimate(v, t);
    EXPECT_EQ(Geometry(v, t), Geometry(m.vertices, m.triangles));

    hvector<ZELFloatVector3> iv = m.vertices;
    hvector<ZELSimpleTriangle> it = m.triangles;
    ZELDecimator inPlace(target, 1e6, 0.1f, false);
    // The in-place path is held to more than the default one: vertices and triangles must come
    // back in the same order with the same values, so they are compared index by index and not
    // through Geometry.
    inPlace.UseInPlacePath();
    inPlace.DisableProgress();
    inPlace.Decimate(iv, it);
    ASSERT_EQ(iv.size(), m.vertices.size());
    ASSERT_EQ(it.size(), m.triangles.size());
    for (std::size_t i = 0; i < iv.size(); ++i) {
      EXPECT_EQ(iv[i].x, m.vertices[i].x);
      EXPECT_EQ(iv[i].y, m.vertices[i].y);
      EXPECT_EQ(iv[i].z, m.vertices[i].z);
    }
    for (std::size_t i = 0; i < it.size(); ++i)
      for (int c = 0; c < 3; ++c) EXPECT_EQ(it[i][c], m.triangles[i][c]);
  }
}

TEST(Decimator, InPlacePathReducesToAClosedSurface) {
  const TestMesh m = Noisy(Icosphere(2), 0.02);
  hvector<ZELFloatVector3> v = m.vertices;
  hvector<ZELSimpleTriangle> t = m.triangles;
  ZELDecimator decimator(60, 1e6, 0.1f, false);
  decimator.UseInPlacePath();
  decimator.DisableProgress();
  decimator.Decimate(v, t);
  EXPECT_EQ(v.size(), 60u);
  const hullchecks::EdgeUse use = hullchecks::CheckEdges(t);
  EXPECT_TRUE(use.closed && use.oriented);
  // Closed and oriented would also hold for a surface with a handle or in two pieces with other
  // counts; the Euler number pins down the sphere.
  EXPECT_EQ(Euler(t), 2);
}

TEST(Decimator, CollapsesListedPairs) {
  const TestMesh grid = Grid(4, 4);
  hvector<ZELFloatVector3> v = grid.vertices;
  hvector<ZELSimpleTriangle> t = grid.triangles;
  hvector<std::pair<int, int>> pairs;
  pairs.push_back({6, 7});    // interior edge
  pairs.push_back({6, 7});    // gone by now
  pairs.push_back({0, 24});   // not an edge
  CollapseVertexPairs(v, t, pairs);
  // Only the first pair takes effect: it removes vertex 6 and the two triangles on the edge 6-7.
  // The repeated pair and the two opposite grid corners have to be passed over without an error.
  EXPECT_EQ(v.size(), grid.vertices.size() - 1);
  EXPECT_EQ(t.size(), grid.triangles.size() - 2);
  EXPECT_TRUE(hullchecks::CheckEdges(t).oriented);
}

TEST(Decimator, BadInputThrowsAndLeavesTheLists) {
  hvector<ZELFloatVector3> v = Icosphere(1).vertices;
  hvector<ZELSimpleTriangle> t = Icosphere(1).triangles;
  // Index 999 lies beyond the vertex list, and the input must be rejected before the triangles are
  // touched.
  t.push_back({0, 1, 999});
  const std::size_t nt = t.size();
  ZELDecimator decimator(10, 1e6, 0.1f, false);
  decimator.DisableProgress();
  EXPECT_THROW(decimator.Decimate(v, t), CVGException);
  EXPECT_EQ(t.size(), nt);
  int minimum = 0;
  // Removing the bad triangle makes the mesh valid again, so the second exception can come only
  // from the flag list, which has three entries instead of one per vertex.
  t.pop_back();
  const std::vector<std::uint8_t> shortFlags(3, 0);
  EXPECT_THROW(decimator.DecimateWithMap(v, t, minimum, shortFlags), CVGException);
}

TEST(Decimator, TwoThreadsEqualTheSameRunsInSequence) {
  // Both meshes are built before the threads start, because Noisy uses the shared random
  // generator. They differ in shape and size, so state shared between two running decimators would
  // be likely to show up in the results.
  const TestMesh a = Noisy(Icosphere(3), 0.02);
  const TestMesh b = Noisy(TorusMesh(2.0, 0.7, 24, 16), 0.01);
  auto run = [](const TestMesh& m, hvector<ZELFloatVector3>& v, hvector<ZELSimpleTriangle>& t, hvector<int>& map) {
    v = m.vertices;
    t = m.triangles;
    ZELDecimator decimator(0, 1e6, 0.1f, false);
    decimator.DisableProgress();
    int minimum = 0;
    map = decimator.DecimateWithMap(v, t, minimum);
  };
  hvector<ZELFloatVector3> sv[2], pv[2];
  hvector<ZELSimpleTriangle> st[2], pt[2];
  hvector<int> sm[2], pm[2];
  run(a, sv[0], st[0], sm[0]);
  run(b, sv[1], st[1], sm[1]);
  // Each thread writes to its own array slots, and both are joined before the results are read, so
  // the test itself needs no lock.
  std::thread first([&] { run(a, pv[0], pt[0], pm[0]); });
  std::thread second([&] { run(b, pv[1], pt[1], pm[1]); });
  first.join();
  second.join();
  for (int k = 0; k < 2; ++k) {
    EXPECT_TRUE(std::equal(sm[k].begin(), sm[k].end(), pm[k].begin(), pm[k].end()));
    ASSERT_EQ(st[k].size(), pt[k].size());
    for (std::size_t i = 0; i < st[k].size(); ++i)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(st[k][i][c], pt[k][i][c]);
  }
}

TEST(Decimator, FindPatchTexCoordAndMapping) {
  hvector<ZELSimpleTriangle> tri;
  tri.push_back({0, 1, 2});
  tri.push_back({2, 1, 3});
  hvector<ZELSimpleTriangle> tex;
  tex.push_back({10, 11, 12});
  tex.push_back({22, 21, 23});
  const std::span<const ZELSimpleTriangle> ts(tri.data(), 2), xs(tex.data(), 2);
  // The two lists run in parallel, and the answer is the entry at the same corner of the first
  // triangle that uses the vertex. Vertex 1 is also in the second triangle, but 11 wins over 21. A
  // vertex in no triangle gives -1.
  EXPECT_EQ(FindPatchTexCoord(1, ts, xs), 11);
  EXPECT_EQ(FindPatchTexCoord(3, ts, xs), 23);
  EXPECT_EQ(FindPatchTexCoord(4, ts, xs), -1);
  const std::vector<int> map{0, 0, 1, 1, 2};
  // The map is followed until the index is below the level: 4 goes to 2, which is still not below
  // 2, and then to 1. At level 3 the walk ends at 2, and an index already below the level is
  // returned as it is. Level 0 gives 0.
  EXPECT_EQ(MapCollapsedVertex(4, 2, map), 1);
  EXPECT_EQ(MapCollapsedVertex(4, 3, map), 2);
  EXPECT_EQ(MapCollapsedVertex(1, 5, map), 1);
  EXPECT_EQ(MapCollapsedVertex(4, 0, map), 0);
}

namespace {

// A flat grid of unit squares (many equal costs) or a torus whose radii are
// scaled by up to +-noise / 2, both split into two triangles per square.
struct CollapseOrderMesh {
  std::vector<ZELFloatVector3> vertices;
  std::vector<ZELSimpleTriangle> triangles;
};
CollapseOrderMesh CollapseOrderTorus(int nu, int nv, float noise, bool flat) {
  CollapseOrderMesh m;
  CVGRandom::Seed(1);
  for (int i = 0; i < nu; ++i)
    for (int j = 0; j < nv; ++j) {
      const double a = 2 * M_PI * i / nu, b = 2 * M_PI * j / nv;
      // One factor is drawn for each vertex in this loop order, also for the flat grid. With noise
      // 0 it is exactly 1. Changing the draws or their order changes the noisy mesh and so the
      // hashes recorded for it.
      const float s = 1.0f + noise * (static_cast<float>(CVGRandom::Next()) / 32767.0f - 0.5f);
      if (flat)
        m.vertices.push_back({static_cast<float>(i), static_cast<float>(j), 0.0f});
      else
        m.vertices.push_back({static_cast<float>((2 + 0.7 * std::cos(b)) * std::cos(a)) * s,
                              static_cast<float>((2 + 0.7 * std::cos(b)) * std::sin(a)) * s,
                              static_cast<float>(0.7 * std::sin(b)) * s});
    }
  // The torus wraps both indices, so the last row and column join the first. The flat grid must
  // not wrap, which is why its loops stop one square earlier: 30 x 30 points give 29 * 29 * 2 =
  // 1682 triangles.
  const auto at = [&](int i, int j) { return flat ? i * nv + j : (i % nu) * nv + (j % nv); };
  for (int i = 0; i < (flat ? nu - 1 : nu); ++i)
    for (int j = 0; j < (flat ? nv - 1 : nv); ++j) {
      m.triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      m.triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  return m;
}

// Each value is mixed in before the multiplication, so the result depends on the order as well as
// the contents. The cast to 32 bits stops a negative value from spreading its sign into the upper
// half. The recorded hashes rest on both constants.
std::uint64_t CollapseOrderHash(const std::vector<int>& values) {
  std::uint64_t h = 1469598103934665603ull;
  for (const int x : values) {
    h ^= static_cast<std::uint32_t>(x);
    h *= 1099511628211ull;
  }
  return h;
}

// Uses one mesh of 1500 vertices for three runs: a plain one to 150 vertices, one with locks and
// weights to the end, and the in-place one with the same locks and weights. EXPECT failures here
// are reported under the caller's thread count.
void LockedWeightedAndRelaxedRuns() {
  const CollapseOrderMesh mesh = CollapseOrderTorus(50, 30, 0.002f, false);
  std::vector<std::uint8_t> locks(mesh.vertices.size(), 0);
  std::vector<float> weights(mesh.vertices.size(), 1.0f);
  for (std::size_t i = 0; i < locks.size(); ++i) {
    // Every seventh vertex is locked, 215 in all, and the weights cycle through 1, 1.25 and 1.5.
    // The periods 7 and 3 share no factor, so locked vertices occur with each weight.
    locks[i] = i % 7 == 0 ? 1 : 0;
    weights[i] = 1.0f + 0.25f * static_cast<float>(i % 3);
  }
  const auto engine = [](ZELCollapseEngine& e) {
    e.settings.progress = false;
    e.settings.curvatureOffset = 0.1f;
  };
  // Map and permutation hashes of a run to the target.
  using Hashes = std::pair<std::uint64_t, std::uint64_t>;
  const auto toBound = [&](bool attributes, int target) {
    ZELCollapseEngine e;
    engine(e);
    if (attributes) e.AddWeightedCollapseVertices(mesh.vertices, locks, weights);
    std::vector<int> map, permutation;
    e.DecimateToBound(mesh.vertices, mesh.triangles, map, permutation, 1e6, target);
    return Hashes(CollapseOrderHash(map), CollapseOrderHash(permutation));
  };
  EXPECT_EQ(toBound(false, 150), Hashes(0x9ca554167c27ecb1ull, 0x307f85487062ac71ull));
  EXPECT_EQ(toBound(true, 0), Hashes(0xff9fbf4634b338d8ull, 0x7ff1195865882c53ull));
  {
    ZELCollapseEngine e;
    engine(e);
    e.AddWeightedCollapseVertices(mesh.vertices, locks, weights);
    std::vector<ZELFloatVector3> v = mesh.vertices;
    std::vector<ZELSimpleTriangle> t = mesh.triangles;
    int target = 0;
    // The lists are changed directly, hence the copies, and target is read and written: it goes in
    // as 0 and comes back as the number of vertices left.
    e.DecimateInPlace(v, t, 1e6, target);
    std::vector<int> flat;
    for (const ZELFloatVector3& p : v) {
      int bits[3];
      // Copying the raw bits lets the hash notice a change in the last digit of a coordinate,
      // which a comparison with a tolerance would let pass.
      std::memcpy(bits, &p, sizeof bits);
      flat.insert(flat.end(), bits, bits + 3);
    }
    for (const ZELSimpleTriangle& q : t)
      for (int c = 0; c < 3; ++c) flat.push_back(q[c]);
    // A closed triangulated torus has twice as many triangles as vertices, and 2 * 198 = 396
    // agrees. As 215 vertices were locked, some of those must have collapsed too.
    EXPECT_EQ(target, 198);
    EXPECT_EQ(t.size(), 396u);
    EXPECT_EQ(CollapseOrderHash(flat), 0xc7f21a79865b2426ull);
  }
}

}  // namespace

// Whole runs give the collapse maps and orders recorded from the engine
// when its queue was an ordered multimap (equal costs in queuing order): a
// flat grid where most costs tie, by the full cost and by length only, and
// a torus. The first costs are computed over the thread pool: each run is
// made on one, two and eight threads.
TEST(CollapseOrder, WholeRunsKeepTheRecordedOrder) {
  struct Case {
    const char* what;
    CollapseOrderMesh mesh;
    float offset;
    bool lengthOnly;
    std::uint64_t map, permutation;
  };
  const Case cases[] = {
      {"flat grid", CollapseOrderTorus(30, 30, 0, true), 0.1f, false, 0xc0fc379198152770ull, 0xed3c64f60c2a799full},
      {"flat grid, length only", CollapseOrderTorus(30, 30, 0, true), 0.0f, true, 0x6c7821d3a2d13ba8ull,
       0xb4756cb12b7f82abull},
      {"torus", CollapseOrderTorus(60, 30, 0.0f, false), 0.1f, false, 0x064cd30defd38b2bull, 0x70176dcb491b5ee7ull},
  };
  // The expected hashes are the same for each thread count, so the way the first costs are shared
  // out must not influence the order of equal costs.
  for (const int threads : {1, 2, 8}) {
    CVGThreadPool pool(threads, 1);
    // use is declared after pool and is therefore destroyed first, so the pool outlives the object
    // that refers to it.
    const CVGThreadPool::Use use(pool);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " on " + std::to_string(threads) + " threads");
      ZELCollapseEngine engine;
      engine.settings.progress = false;
      engine.settings.curvatureOffset = c.offset;
      engine.settings.lengthOnly = c.lengthOnly;
      std::vector<int> map, permutation;
      engine.DecimateToBound(c.mesh.vertices, c.mesh.triangles, map, permutation, 1e6, 0);
      EXPECT_EQ(CollapseOrderHash(map), c.map);
      EXPECT_EQ(CollapseOrderHash(permutation), c.permutation);
    }
  }
}

// The same on a noisy torus: a run to a tenth of its vertices, and with
// locked and weighted vertices a whole run and the relaxed in-place path
// (recorded before the costs of unchanged edges were kept between rounds),
// on one, two and eight threads.
TEST(CollapseOrder, LockedWeightedAndRelaxedRunsKeepTheRecordedResults) {
  for (const int threads : {1, 2, 8}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    CVGThreadPool pool(threads, 1);
    const CVGThreadPool::Use use(pool);
    LockedWeightedAndRelaxedRuns();
  }
}

// The engine's in-place lists behave as std::vector through a random run of
// appends, erasures, resizes and moves, in place and spilled to the heap.
TEST(CollapseLists, SmallListMatchesAVectorInPlaceAndOnTheHeap) {
  CVGRandom::Seed(3);
  // Four elements fit in place, and the operations below push the list across that limit in both
  // directions.
  ZELSmallList<int, 4> list;
  std::vector<int> reference;
  for (int step = 0; step < 4000; ++step) {
    // Half of the draws append, so the list tends to grow. An erase drawn while the list is empty
    // falls through to the last branch and becomes a move.
    const int op = CVGRandom::Next() % 8;
    if (op < 4) {
      const int value = CVGRandom::Next();
      list.push_back(value);
      reference.push_back(value);
    } else if (op == 4 && !reference.empty()) {
      // The position is drawn once and used for both lists; a second draw would erase different
      // elements.
      const std::size_t at = static_cast<std::size_t>(CVGRandom::Next()) % reference.size();
      list.erase(list.begin() + at);
      reference.erase(reference.begin() + static_cast<std::ptrdiff_t>(at));
    } else if (op == 5) {
      // Sizes from 0 to 11 lie on both sides of the four in-place elements. When the list grows,
      // the new elements must be zero, as std::vector makes them.
      const std::size_t n = static_cast<std::size_t>(CVGRandom::Next() % 12);
      list.resize(n);
      reference.resize(n);
    } else if (op == 6) {
      list.shrink_to_fit();
    } else {
      // Moving out and back covers the move constructor and the move assignment, and shows that a
      // list that has been moved from can be assigned to again.
      ZELSmallList<int, 4> moved(std::move(list));
      list = std::move(moved);
    }
    ASSERT_EQ(std::vector<int>(list.begin(), list.end()), reference) << "step " << step;
  }
  // An element of the list appended to itself while it grows.
  ZELSmallList<int, 2> self;
  self.push_back(5);
  self.push_back(6);
  // The list is full with two elements, so this append has to grow it while the argument refers to
  // an element in the old storage. The value must be taken before that storage is given up.
  self.push_back(self[0]);
  EXPECT_EQ(std::vector<int>(self.begin(), self.end()), (std::vector<int>{5, 6, 5}));
}
