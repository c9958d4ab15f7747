/*
 * Compares the tree's search for intersecting triangles with an all-pairs search in integer
 * arithmetic. Generated meshes are given whole-number coordinates, so both searches see the same
 * geometry, and they go through the same steps: construct the tree, build it, then search. As the
 * tree compares only triangles that share a leaf, the expected pairs are first narrowed to those
 * its leaves hold together. The large comparisons seed the random generator beforehand, because
 * building may draw from it. Small hand-made meshes then fix the rules for shared corners,
 * coplanar triangles and refused input.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/CVGException.h"
#include "core/CVGRandom.h"
#include "core/CVGThreadPool.h"
#include "mesh/ZELMeshOctTree.h"
#include "tests/support/IntegerTriangles.h"
#include "tests/support/MeshFixtures.h"
#include "tests/support/TraceCapture.h"

namespace {

// The result is a flat set of triangle numbers, not of pairs: if 0 meets 1 and 0 meets 5, it is
// {0, 1, 5}.
std::set<int> TreePairs(const TestMesh& mesh) {
  ZELMeshOctTree tree(mesh.vertices, mesh.triangles);
  tree.BuildTree();
  std::set<int> pairs;
  tree.FindIntersectingPairs(pairs);
  return pairs;
}

// The pairs of triangles that the built tree stores together in a leaf.
std::set<std::pair<int, int>> LeafPairs(const ZELKDtree<3>& tree) {
  std::set<std::pair<int, int>> pairs;
  // A list of pending nodes replaces recursion. The order of visits does not matter, because the
  // result is a set.
  std::vector<const ZELKDtreeNode<3>*> pending = {tree.Root()};
  while (!pending.empty()) {
    const ZELKDtreeNode<3>* node = pending.back();
    pending.pop_back();
    if (!node->IsLeaf()) {
      pending.push_back(node->lower);
      pending.push_back(node->upper);
      continue;
    }
    // Requiring f < e lists each pair one way round and leaves out a triangle paired with itself.
    // Pairs that meet again in another leaf are absorbed by the set.
    for (int f : node->items)
      for (int e : node->items)
        if (f < e) pairs.emplace(f, e);
  }
  return pairs;
}

// The casts drop any fraction, so the mesh must have whole-number coordinates. Otherwise the
// reference would judge a different triangle from the one the tree sees.
exact::Triangle Exact(const TestMesh& mesh, int t) {
  exact::Triangle out;
  for (int k = 0; k < 3; ++k) {
    const ZELFloatVector3& v =
        mesh.vertices[static_cast<std::size_t>(mesh.triangles[static_cast<std::size_t>(t)][k])];
    out[static_cast<std::size_t>(k)] = {static_cast<std::int64_t>(v.x),
                                        static_cast<std::int64_t>(v.y),
                                        static_cast<std::int64_t>(v.z)};
  }
  return out;
}

// Every pair that intersects by the search's sharing rules and the integer
// reference; those whose boxes overlap with positive extent on every axis
// are "boxed". A pair whose boxes only touch may be kept apart by a split
// of the tree.
struct Expected {
  std::set<std::pair<int, int>> all, boxed;
};

// Visits each of the n(n - 1)/2 pairs once with f < e, the same order that LeafPairs uses, so
// pairs from the two can be looked up in each other.
Expected BruteForce(const TestMesh& mesh) {
  Expected out;
  const int n = static_cast<int>(mesh.triangles.size());
  std::vector<exact::Triangle> exactTriangles;
  for (int t = 0; t < n; ++t) exactTriangles.push_back(Exact(mesh, t));
  for (int f = 0; f < n; ++f)
    for (int e = f + 1; e < n; ++e) {
      const ZELSimpleTriangle& ft = mesh.triangles[static_cast<std::size_t>(f)];
      const ZELSimpleTriangle& et = mesh.triangles[static_cast<std::size_t>(e)];
      const exact::Triangle& a = exactTriangles[static_cast<std::size_t>(f)];
      const exact::Triangle& b = exactTriangles[static_cast<std::size_t>(e)];
      // Corners are shared by index, not by position: two vertices at the same place do not count.
      // fi and ej keep the last match and are meaningful only when exactly one corner is shared.
      int shared = 0, fi = 0, ej = 0;
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
          if (ft[i] == et[j]) ++shared, fi = i, ej = j;
      // The order of the tests matters. Triangles with the same three corners are also coplanar,
      // so they must be reported before the coplanar test rejects them. Neighbours across an edge
      // are left out even when folded onto each other.
      bool report;
      if (shared == 2)
        report = false;
      else if (shared >= 3)
        report = true;
      else if (exact::Coplanar(a, b))
        report = false;
      else if (shared == 0)
        report = exact::TrianglesMeet(a, b);
      else
        report = exact::TrianglesMeetBeyondCorner(a, fi, b, ej);
      if (!report) continue;
      bool positiveOverlap = true;
      for (int axis = 0; axis < 3; ++axis) {
        std::int64_t loA = a[0][axis], hiA = loA, loB = b[0][axis], hiB = loB;
        for (int k = 1; k < 3; ++k) {
          loA = std::min(loA, a[k][axis]), hiA = std::max(hiA, a[k][axis]);
          loB = std::min(loB, b[k][axis]), hiB = std::max(hiB, b[k][axis]);
        }
        // The overlap must have length on every axis. A triangle in the plane z = 0 against one
        // reaching from z = -1 to 1 gives min(0, 1) = 0 and max(0, -1) = 0, so the pair goes into
        // all but not into boxed.
        positiveOverlap = positiveOverlap && std::min(hiA, hiB) > std::max(loA, loB);
      }
      out.all.emplace(f, e);
      if (positiveOverlap) out.boxed.emplace(f, e);
    }
  return out;
}

// The search must report exactly the intersecting pairs that share a leaf,
// and every pair whose boxes overlap must share one.
void ExpectMatchesBruteForce(const TestMesh& mesh, const std::string& name) {
  const Expected expected = BruteForce(mesh);
  ZELMeshOctTree tree(mesh.vertices, mesh.triangles);
  tree.BuildTree();
  std::set<int> found;
  tree.FindIntersectingPairs(found);
  // Taken from the very tree that was searched, since another build could place its splits
  // elsewhere and keep other pairs together.
  const std::set<std::pair<int, int>> together = LeafPairs(tree.Tree());
  // Expected pairs that no leaf holds together are dropped, and the rest are flattened to triangle
  // numbers, the form in which the search answers.
  std::set<int> reachable;
  for (const auto& pair : expected.all)
    if (together.count(pair)) reachable.insert({pair.first, pair.second});
  EXPECT_EQ(found, reachable) << name;
  // Keeps the filter above from hiding a loss: a tree that separated properly overlapping boxes
  // would otherwise lower the expectation along with the result.
  for (const auto& pair : expected.boxed)
    EXPECT_TRUE(together.count(pair)) << name << ": " << pair.first << " " << pair.second;
  EXPECT_GT(together.size(), 0u) << name;
}

// A soup of 200 small triangles scattered over a grid, sharing corners by
// index with earlier ones (neighbours across an edge, a corner in common,
// the same triangle again), with crossings and contacts of every kind but
// sparse enough that most triangles meet no other.
TestMesh Soup(std::uint64_t seed, int span, int size) {
  std::mt19937_64 random(seed);
  // The standard fixes the engine's numbers but not how this distribution maps them, so a seed may
  // give another soup with another standard library. The comparison does not depend on a
  // particular soup.
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  TestMesh mesh;
  // Appends a vertex at most size away from c on each axis and returns its index. Whole-number
  // offsets keep the coordinates whole.
  auto near = [&](const ZELFloatVector3& c) {
    mesh.vertices.push_back({c.x + static_cast<float>(uniform(-size, size)),
                             c.y + static_cast<float>(uniform(-size, size)),
                             c.z + static_cast<float>(uniform(-size, size))});
    return static_cast<int>(mesh.vertices.size()) - 1;
  };
  auto degenerate = [&](const ZELSimpleTriangle& t) {
    // Repeated indices are ruled out first. What is left goes to the exact test as a mesh of one
    // triangle, because three different vertices can still be collinear or coincide.
    if (t[0] == t[1] || t[1] == t[2] || t[2] == t[0]) return true;
    TestMesh one{mesh.vertices, {}};
    one.triangles.push_back(t);
    return exact::Degenerate(Exact(one, 0));
  };
  while (mesh.triangles.size() < 200) {
    // The first triangle has no earlier one to share corners with, so it is made afresh. Later on,
    // three of the ten kinds reuse corners and seven do not.
    const int kind = mesh.triangles.empty() ? 9 : uniform(0, 9);
    ZELSimpleTriangle t;
    if (kind < 3) {
      const ZELSimpleTriangle old = mesh.triangles[static_cast<std::size_t>(
          uniform(0, static_cast<int>(mesh.triangles.size()) - 1))];
      // A copy, not a reference: near appends to the same vertex vector, and the growth may move
      // its elements between the two calls for kind 1.
      const ZELFloatVector3 corner = mesh.vertices[static_cast<std::size_t>(old[0])];
      // The common edge is listed in the opposite direction, as in neighbours of a consistently
      // oriented surface.
      if (kind == 0) t = {old[1], old[0], near(corner)};       // across an edge
      if (kind == 1) t = {old[2], near(corner), near(corner)};  // one corner in common
      if (kind == 2) t = {old[2], old[0], old[1]};              // the same triangle again
    } else {
      const ZELFloatVector3 centre{static_cast<float>(uniform(-span, span)),
                                   static_cast<float>(uniform(-span, span)),
                                   static_cast<float>(uniform(-span, span))};
      t = {near(centre), near(centre), near(centre)};
    }
    // A rejected triangle leaves its new vertices behind unused, so the vertex count varies, while
    // the loop goes on until there are 200 triangles.
    if (!degenerate(t)) mesh.triangles.push_back(t);
  }
  return mesh;
}

// Rounding comes after scaling and moving, since either of these could bring fractions back.
TestMesh Snapped(TestMesh mesh, double scale, double ox, double oy, double oz) {
  TestMesh placed = Placed(std::move(mesh), scale, ox, oy, oz);
  for (ZELFloatVector3& v : placed.vertices) v = {std::round(v.x), std::round(v.y), std::round(v.z)};
  return placed;
}

// The second mesh's indices are shifted by the first one's vertex count, so the two parts share no
// vertex and each contact between them is judged as one without common corners.
TestMesh Joined(const TestMesh& a, const TestMesh& b) {
  TestMesh out = a;
  const int offset = static_cast<int>(a.vertices.size());
  for (const ZELFloatVector3& v : b.vertices) out.vertices.push_back(v);
  for (const ZELSimpleTriangle& t : b.triangles)
    out.triangles.push_back({t[0] + offset, t[1] + offset, t[2] + offset});
  return out;
}

// The whole line must be equal; a line that merely contains the text does not count.
bool Traced(const TraceCapture& trace, const std::string& line) {
  return std::find(trace.lines.begin(), trace.lines.end(), line) != trace.lines.end();
}

}  // namespace

TEST(MeshOctTree, SoupsMatchTheAllPairsSearch) {
  CVGRandom::Seed(1);
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    // Triangles of a few units on grids of two densities: touching and
    // coplanar contacts are common.
    const int span = seed % 2 ? 6 : 12;
    ExpectMatchesBruteForce(Soup(seed, span, 2), "soup " + std::to_string(seed));
  }
}

TEST(MeshOctTree, MeshesMatchTheAllPairsSearch) {
  CVGRandom::Seed(1);
  // Two interpenetrating spheres, each closed and free of intersections.
  const TestMesh sphere = Snapped(Icosphere(2), 300, 0, 0, 0);
  const TestMesh both = Joined(sphere, Snapped(Icosphere(2), 250, 180, 70, -40));
  ExpectMatchesBruteForce(sphere, "one sphere");
  // Neighbours on the sphere share an edge or a corner and touch nowhere else, so any reported
  // triangle would be a false find.
  EXPECT_TRUE(TreePairs(sphere).empty());
  ExpectMatchesBruteForce(both, "two spheres");
  // Without a lower bound, two searches that both found next to nothing would agree and pass.
  EXPECT_GT(TreePairs(both).size(), 40u);

  // One vertex dragged through the far side of the sphere.
  TestMesh dragged = sphere;
  // The vertex is mirrored through the centre and moved 1.3 times as far out, so its triangles
  // have to pass through the opposite side. The factor leaves fractions, which the next statement
  // rounds away for the integer reference.
  dragged.vertices[0] = {-dragged.vertices[0].x * 1.3f, -dragged.vertices[0].y * 1.3f,
                         -dragged.vertices[0].z * 1.3f};
  dragged.vertices[0] = {std::round(dragged.vertices[0].x), std::round(dragged.vertices[0].y),
                         std::round(dragged.vertices[0].z)};
  ExpectMatchesBruteForce(dragged, "dragged vertex");
  EXPECT_FALSE(TreePairs(dragged).empty());
}

// The leaves are searched over the thread pool (a pool that splits even
// these small searches): every thread count finds what the all-pairs search
// finds.
TEST(MeshOctTree, LeavesSearchedOnOneTwoAndEightThreadsMatchTheAllPairsSearch) {
  const TestMesh sphere = Snapped(Icosphere(2), 300, 0, 0, 0);
  const TestMesh both = Joined(sphere, Snapped(Icosphere(2), 250, 180, 70, -40));
  for (int threads : {1, 2, 8}) {
    CVGThreadPool pool(threads, 1);
    // Declared after the pool, so it is destroyed before it at the end of each round.
    const CVGThreadPool::Use use(pool);
    // Seeding inside the loop gives each thread count the same draws, so the rounds differ only in
    // the number of threads.
    CVGRandom::Seed(1);
    ExpectMatchesBruteForce(both, "two spheres on " + std::to_string(threads) + " threads");
    ExpectMatchesBruteForce(Soup(3, 6, 2), "soup on " + std::to_string(threads) + " threads");
  }
}

TEST(MeshOctTree, PairRules) {
  struct Case {
    const char* name;
    std::vector<ZELFloatVector3> vertices;
    std::vector<ZELSimpleTriangle> triangles;
    std::set<int> expected;
    const char* trace;  // a line that must appear, or null
  };
  // In the case crossing away from the shared corner, the edge from (1, 1, -2) to (2, 2, 3) passes
  // z = 0 two fifths of the way along, at (1.4, 1.4, 0). That lies inside the first triangle,
  // since 1.4 + 1.4 < 4, so both are reported. In the touching case the other two corners have z =
  // 2 and 3, so nothing but the common corner reaches the plane.
  const std::vector<Case> cases = {
      {"neighbours folded onto each other",
       {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {1, 3, 0}},
       {{0, 1, 2}, {1, 0, 3}},
       {},
       nullptr},
      {"the same triangle twice",
       {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {9, 9, 9}, {9, 8, 9}, {8, 9, 9}},
       {{3, 4, 5}, {0, 1, 2}, {1, 2, 0}},
       {1, 2},
       "warning 3 shared"},
      {"one shared corner, crossing away from it",
       {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {1, 1, -2}, {2, 2, 3}},
       {{0, 1, 2}, {0, 3, 4}},
       {0, 1},
       nullptr},
      {"one shared corner, touching only there",
       {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {-1, -1, 2}, {-2, 1, 3}},
       {{0, 1, 2}, {0, 3, 4}},
       {},
       nullptr},
      // The segment of intersection runs from the common corner along z.
      {"one shared corner, crossing along z",
       {{0, 0, 0}, {0, 2, 4}, {0, -2, 4}, {2, 0, 4}, {-2, 0, 4}},
       {{0, 1, 2}, {0, 3, 4}},
       {0, 1},
       nullptr},
      {"coplanar and overlapping",
       {{0, 0, 5}, {4, 0, 5}, {0, 4, 5}, {1, 1, 5}, {6, 1, 5}, {1, 6, 5}},
       {{0, 1, 2}, {3, 4, 5}},
       {},
       "WARNING COPLANAR TRIANGLES"},
      // The boxes meet in the plane x = 4 only; the corner (4, 0, 0) of the
      // first triangle lies on the second.
      {"boxes touching face to face",
       {{0, 0, 0}, {4, 0, 0}, {0, 4, 1}, {4, -1, -1}, {4, 2, -1}, {4, 0, 3}},
       {{0, 1, 2}, {3, 4, 5}},
       {0, 1},
       nullptr},
      {"apart", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}, {6, 5, 5}, {5, 6, 5}},
       {{0, 1, 2}, {3, 4, 5}},
       {},
       nullptr},
      {"empty mesh", {}, {}, {}, nullptr},
  };
  for (const Case& c : cases) {
    TestMesh mesh;
    for (const ZELFloatVector3& v : c.vertices) mesh.vertices.push_back(v);
    for (const ZELSimpleTriangle& t : c.triangles) mesh.triangles.push_back(t);
    // Must exist before the tree is built, or the lines would go by unrecorded. A new one for each
    // case keeps an earlier case's lines from satisfying this one.
    TraceCapture trace;
    EXPECT_EQ(TreePairs(mesh), c.expected) << c.name;
    if (c.trace) {
      EXPECT_TRUE(Traced(trace, c.trace)) << c.name;
    }
    // The line carries the vertex and triangle counts: "building tree ...4 2" for the first case
    // and "building tree ...0 0" for the empty mesh, which must also build without an error.
    EXPECT_TRUE(Traced(trace, "building tree ..." + std::to_string(c.vertices.size()) + " " +
                                  std::to_string(c.triangles.size())))
        << c.name;
  }
}

TEST(MeshOctTree, IntersectTrianglesGivesTheSegment) {
  // The planes z = 0 and x = 0 meet along the y axis. There f covers y from -1 to 1 and e covers 0
  // to 4, so the common segment runs from 0 to 1.
  const std::array<CVGPoint3D, 3> f = {CVGPoint3D(-2, -1, 0), CVGPoint3D(2, -1, 0), CVGPoint3D(0, 1, 0)};
  const std::array<CVGPoint3D, 3> e = {CVGPoint3D(0, 0, -1), CVGPoint3D(0, 0, 1), CVGPoint3D(0, 4, 0)};
  // The value 7 lies outside both triangles, so a point that was never written would fail the
  // checks.
  CVGPoint3D start(7, 7, 7), end(7, 7, 7);
  ASSERT_TRUE(ZELMeshOctTree::IntersectTriangles(f, e, start, end));
  // Which end comes first is left open, so the y values are compared through their minimum and
  // maximum.
  EXPECT_EQ(std::min(start[1], end[1]), 0.0);
  EXPECT_EQ(std::max(start[1], end[1]), 1.0);
  EXPECT_EQ(start[0], 0.0);
  EXPECT_EQ(end[2], 0.0);

  // Coplanar: false, outputs untouched.
  const std::array<CVGPoint3D, 3> g = {CVGPoint3D(-1, -1, 0), CVGPoint3D(1, -1, 0), CVGPoint3D(0, 2, 0)};
  CVGPoint3D s2(7, 7, 7), e2(7, 7, 7);
  EXPECT_FALSE(ZELMeshOctTree::IntersectTriangles(f, g, s2, e2));
  EXPECT_EQ(s2[0], 7.0);
  EXPECT_EQ(e2[2], 7.0);
}

TEST(MeshOctTree, RefusesMissingVerticesAndSharedNodes) {
  // Three vertices have the numbers 0 to 2, so 3 is the first one out of range. The constructor
  // accepts the mesh; the refusal comes from BuildTree. The same must hold for -1 below.
  TestMesh mesh = Made(3, {{0, 1, 3}});
  ZELMeshOctTree bad(mesh.vertices, mesh.triangles);
  EXPECT_THROW(bad.BuildTree(), CVGException);
  mesh.triangles[0] = {0, 1, -1};
  ZELMeshOctTree negative(mesh.vertices, mesh.triangles);
  EXPECT_THROW(negative.BuildTree(), CVGException);

  const TestMesh good = Made(3, {{0, 1, 2}});
  ZELMeshOctTree tree(good.vertices, good.triangles);
  // A second handle makes the root shared, so the build must refuse to change it. The handle has
  // to live until after the call.
  const CVGHandle<ZELKDtreeNode<3>> extra = tree.Tree().RootHandle();
  try {
    tree.BuildTree();
    ADD_FAILURE() << "a shared root was changed";
  } catch (const CVGException& error) {
    EXPECT_STREQ(error.what(), "programming error in ZELKDtree");
  }
}
