// Neighbour and vertex-fan tables against a brute-force edge match.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/CVGException.h"
#include "mesh/ZELArrayTriangulation.h"
#include "tests/support/MeshFixtures.h"
#include "tests/support/TraceCapture.h"

namespace {

using Edge = std::pair<int, int>;

// Orders the ends of an edge so that both directions give one map key: Key(2, 0) and Key(0, 2) are
// both {0, 2}. std::minmax returns references to the parameters here, and the conversion to Edge
// copies the values before the parameters go out of scope.
Edge Key(int a, int b) { return std::minmax(a, b); }

// The index wraps, so edge k runs from Corner(t, k) to Corner(t, k + 1), and edge 2 closes the
// triangle from corner 2 back to corner 0. k must not be negative.
int Corner(const ZELSimpleTriangle& t, int k) { return t[k % 3]; }

// Gives the first corner that holds v, or -1 if none does. The fan checks use the result in index
// arithmetic without testing for -1, so they need a triangle known to contain v.
int FindCorner(const ZELSimpleTriangle& t, int v) {
  for (int k = 0; k < 3; ++k)
    if (t[k] == v) return k;
  return -1;
}

// Per undirected edge, the triangles using it.
std::map<Edge, std::vector<int>> EdgeUsers(const hvector<ZELSimpleTriangle>& tris) {
  std::map<Edge, std::vector<int>> users;
  // Triangles are visited in ascending order, so each edge's list is ascending too.
  for (std::size_t t = 0; t < tris.size(); ++t)
    for (int k = 0; k < 3; ++k)
      users[Key(Corner(tris[t], k), Corner(tris[t], k + 1))].push_back(static_cast<int>(t));
  return users;
}

// The other triangle of an edge of exactly two, else -1.
int BruteNeighbour(const std::map<Edge, std::vector<int>>& users,
                   const hvector<ZELSimpleTriangle>& tris, int t, int k) {
  const ZELSimpleTriangle& tri = tris[static_cast<std::size_t>(t)];
  // at() finds the key as long as the map was built from these same triangles.
  const std::vector<int>& on = users.at(Key(Corner(tri, k), Corner(tri, k + 1)));
  // An edge of one triangle is a border, and an edge of three or more counts as a border as well,
  // since no single triangle is opposite.
  if (on.size() != 2) return -1;
  return on[0] == t ? on[1] : on[0];
}

std::vector<int> AsVector(const hvector<int>& list) { return {list.begin(), list.end()}; }

// Checks every table and query of a manifold, consistently oriented mesh.
void CheckManifold(const TestMesh& mesh) {
  const hvector<ZELSimpleTriangle>& tris = mesh.triangles;
  ZELArrayTriangulation tri(mesh.vertices, mesh.triangles);
  const auto users = EdgeUsers(tris);
  // A failed ASSERT returns from this function only; the calling test goes on to its next mesh.
  for (const auto& [edge, on] : users) ASSERT_LE(on.size(), 2u) << "fixture not manifold";

  hvector<int> list;
  for (int t = 0; t < tri.GetTriangleCount(); ++t) {
    // The neighbours that exist, in edge order with the -1 entries left out. The comparison below
    // is of sequences, so GetNeighbours has to keep that order.
    std::vector<int> present;
    for (int k = 0; k < 3; ++k) {
      const int n = BruteNeighbour(users, tris, t, k);
      EXPECT_EQ(tri.GetNeighbour(t, k), n) << "triangle " << t << " edge " << k;
      if (n >= 0) present.push_back(n);
    }
    tri.GetNeighbours(t, list);
    EXPECT_EQ(AsVector(list), present);
  }

  // The expected answers by vertex: around holds the triangles that have it as a corner, adjacent
  // the vertices that share an edge with it.
  std::vector<std::set<int>> around(mesh.vertices.size()), adjacent(mesh.vertices.size());
  std::vector<bool> border(mesh.vertices.size(), false);
  for (std::size_t t = 0; t < tris.size(); ++t)
    for (int k = 0; k < 3; ++k) {
      const int v = Corner(tris[t], k), w = Corner(tris[t], k + 1);
      around[static_cast<std::size_t>(v)].insert(static_cast<int>(t));
      adjacent[static_cast<std::size_t>(v)].insert(w);
      // Both directions are needed on a border, where only one triangle has the edge. In the
      // single triangle {0, 1, 2}, vertex 0 gets neighbour 2 only from edge 2-0, by this line.
      adjacent[static_cast<std::size_t>(w)].insert(v);
      if (users.at(Key(v, w)).size() == 1)
        border[static_cast<std::size_t>(v)] = border[static_cast<std::size_t>(w)] = true;
    }

  // A list with stale content and a sharer: the queries overwrite and cut
  // it, and leave the sharer alone.
  hvector<int> fan(50, 12345);
  const hvector<int> sharer = fan;
  hvector<int> next;
  for (int v = 0; v < tri.GetVertexCount(); ++v) {
    SCOPED_TRACE("vertex " + std::to_string(v));
    const auto vi = static_cast<std::size_t>(v);
    tri.GetVertexTriangles(v, fan);
    const std::vector<int> walk = AsVector(fan);
    ASSERT_EQ(std::set<int>(walk.begin(), walk.end()), around[vi]);
    // Equal sets alone would let a triangle appear twice in the walk; equal sizes rule that out.
    // The two checks also ensure that FindCorner finds v in each triangle below.
    ASSERT_EQ(walk.size(), around[vi].size());

    // Backward steps: each triangle is across the edge into v of the one
    // before it.
    auto into = [&](int t) {
      const ZELSimpleTriangle& x = tris[static_cast<std::size_t>(t)];
      // Adding 2 modulo 3 steps back one corner, to the edge that ends at v: with v at corner 0
      // this is edge 2, from corner 2 to corner 0.
      return tri.GetNeighbour(t, (FindCorner(x, v) + 2) % 3);
    };
    auto outOf = [&](int t) {
      // The edge numbered like v's own corner is the one that starts at v.
      return tri.GetNeighbour(t, FindCorner(tris[static_cast<std::size_t>(t)], v));
    };
    for (std::size_t i = 0; i + 1 < walk.size(); ++i) EXPECT_EQ(into(walk[i]), walk[i + 1]);
    // A border vertex has an open fan with no neighbour beyond either end; an inner vertex has a
    // closed ring. For {0, 1, 2}, {0, 2, 3} and vertex 0 the walk is 0, 1: edge 0-1 of triangle 0
    // and edge 3-0 of triangle 1 are both open.
    if (border[vi]) {
      EXPECT_EQ(outOf(walk.front()), -1) << "entry is not the forward end";
      EXPECT_EQ(into(walk.back()), -1);
    } else {
      EXPECT_EQ(into(walk.back()), walk.front());
    }

    // The vertex after v in each triangle, in walk order, is what GetVertexNeighbours must give.
    std::vector<int> following;
    for (int t : walk) {
      const ZELSimpleTriangle& x = tris[static_cast<std::size_t>(t)];
      following.push_back(Corner(x, FindCorner(x, v) + 1));
    }
    next = hvector<int>(7, -5);
    tri.GetVertexNeighbours(v, next);
    EXPECT_EQ(AsVector(next), following);
    // An open fan has one more neighbour than triangles, and the one at its far end follows v in
    // no triangle. In the two-triangle example, vertex 0 gives 1, 2 although 3 is adjacent too, so
    // the full set is compared for inner vertices only.
    if (!border[vi]) {
      EXPECT_EQ(std::set<int>(following.begin(), following.end()), adjacent[vi]);
    }

    // The -7 must survive: this query adds to the caller's set and does not clear it, unlike the
    // list queries.
    std::set<int> set{-7};
    tri.GetVertexNeighbourSet(v, set);
    std::set<int> expected = adjacent[vi];
    expected.insert(-7);
    EXPECT_EQ(set, expected);
  }
  EXPECT_EQ(AsVector(sharer), std::vector<int>(50, 12345));
}

TEST(TriangulationTopology, ManifoldMeshesMatchBruteForce) {
  const struct {
    const char* name;
    TestMesh mesh;
  } cases[] = {
      {"single triangle", Made(3, {{0, 1, 2}})},
      {"two triangles", Made(4, {{0, 1, 2}, {0, 2, 3}})},
      {"tetrahedron", Made(4, {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}})},
      {"icosahedron", Icosphere(0)},
      {"icosphere", Icosphere(2)},
      {"one cell", Grid(1, 1)},
      {"grid", Grid(6, 4)},
      {"strip", Grid(9, 1)},
      {"wide fan", Disc(40)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CheckManifold(c.mesh);
  }
}

// One triangle: each corner's fan is that triangle; a tetrahedron: each
// vertex has three triangles and the other three vertices as neighbours.
TEST(TriangulationTopology, FansAndNeighboursOfATriangleAndATetrahedron) {
  {
    ZELArrayTriangulation one(Points(3), Made(3, {{0, 1, 2}}).triangles);
    hvector<int> fan;
    for (int v = 0; v < 3; ++v) {
      one.GetVertexTriangles(v, fan);
      EXPECT_EQ(AsVector(fan), std::vector<int>{0});
    }
  }
  {
    const TestMesh tet = Made(4, {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}});
    ZELArrayTriangulation mesh(tet.vertices, tet.triangles);
    hvector<int> list;
    for (int v = 0; v < 4; ++v) {
      mesh.GetVertexTriangles(v, list);
      EXPECT_EQ(list.size(), 3u);
      mesh.GetVertexNeighbours(v, list);
      std::vector<int> others = AsVector(list);
      // The query answers in fan order, so the list is sorted before the comparison.
      std::sort(others.begin(), others.end());
      std::vector<int> expected{0, 1, 2, 3};
      // Entry v of 0, 1, 2, 3 is v itself, so this leaves the other three vertices.
      expected.erase(expected.begin() + v);
      EXPECT_EQ(others, expected);
    }
  }
}

TEST(TriangulationTopology, EdgeOfThreeTrianglesIsABorderForAll) {
  // Edge 0-1 carries triangles 0, 1 and 2; triangle 3 joins triangle 0 on
  // edge 1-2; vertex 6 belongs to nothing.
  const TestMesh mesh = Made(7, {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}, {1, 5, 2}});
  // Must exist before the triangulation, whose constructor emits the messages.
  TraceCapture trace;
  ZELArrayTriangulation tri(mesh.vertices, mesh.triangles);
  EXPECT_EQ(trace.lines, (std::vector<std::string>{"warning: edge connected to >2 triangles!",
                                                   "corrupted wireframe: vertex 6 not connected"}));
  const auto users = EdgeUsers(mesh.triangles);
  for (int t = 0; t < 4; ++t)
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(tri.GetNeighbour(t, k), BruteNeighbour(users, mesh.triangles, t, k));
  // Edge 0 of triangles 0, 1 and 2 is 0-1 in one direction or the other, so the third triangle
  // must also undo any link between the first two.
  EXPECT_EQ(tri.GetNeighbour(0, 0), -1);
  EXPECT_EQ(tri.GetNeighbour(1, 0), -1);
  EXPECT_EQ(tri.GetNeighbour(2, 0), -1);
  // Edge 1 of triangle 0 is 1-2 and edge 2 of triangle 3 is 2-1, so the crowded edge leaves this
  // link intact.
  EXPECT_EQ(tri.GetNeighbour(0, 1), 3);
  EXPECT_EQ(tri.GetNeighbour(3, 2), 0);

  hvector<int> list(4, 9);
  tri.GetVertexTriangles(6, list);
  EXPECT_TRUE(list.empty());
  tri.GetVertexNeighbours(6, list);
  EXPECT_TRUE(list.empty());
  std::set<int> set;
  tri.GetVertexNeighbourSet(6, set);
  EXPECT_TRUE(set.empty());

  // Four triangles on one edge: one warning per triangle beyond the second.
  trace.lines.clear();
  const TestMesh four = Made(6, {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}, {1, 0, 5}});
  ZELArrayTriangulation quad(four.vertices, four.triangles);
  // Triangles 2 and 3 each bring one warning. All six vertices are used, so no message about an
  // unconnected vertex follows.
  EXPECT_EQ(trace.lines, std::vector<std::string>(2, "warning: edge connected to >2 triangles!"));
  for (int t = 0; t < 4; ++t) EXPECT_EQ(quad.GetNeighbour(t, 0), -1);
}

// Fan walks end on meshes that are not manifold or not consistently
// oriented, and report only triangles of the vertex.
TEST(TriangulationTopology, WalksEndOnIllFormedMeshes) {
  TestMesh flipped = Grid(4, 4);
  // Swapping two corners reverses the winding, so a flipped triangle and an unflipped neighbour
  // run along their shared edge in the same direction.
  for (std::size_t t : {5u, 12u, 13u}) std::swap(flipped.triangles[t][1], flipped.triangles[t][2]);
  const TestMesh cases[] = {
      flipped,
      Made(7, {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}, {1, 5, 2}}),
      // Two fans meeting at vertex 0 only.
      Made(7, {{0, 1, 2}, {0, 2, 3}, {0, 4, 5}, {0, 5, 6}}),
      // A triangle naming one vertex twice.
      Made(3, {{0, 1, 0}, {0, 1, 2}}),
  };
  for (const TestMesh& mesh : cases) {
    ZELArrayTriangulation tri(mesh.vertices, mesh.triangles);
    hvector<int> list;
    std::set<int> set;
    for (int v = 0; v < tri.GetVertexCount(); ++v) {
      tri.GetVertexTriangles(v, list);
      // Bounds the walk: a fan that went round and round would list more triangles than the mesh
      // has.
      EXPECT_LE(list.size(), mesh.triangles.size());
      for (int t : std::as_const(list)) {
        int c[3];
        tri.GetTriangle(t, c);
        EXPECT_TRUE(c[0] == v || c[1] == v || c[2] == v);
      }
      // No result is compared for these two queries; they only have to return without throwing.
      tri.GetVertexNeighbours(v, list);
      tri.GetVertexNeighbourSet(v, set);
    }
  }
}

TEST(TriangulationTopology, BadIndicesThrow) {
  // With three vertices the valid indices are 0 to 2, so 3 is the first one too high and -1 the
  // first one too low.
  for (const TestMesh& mesh : {Made(3, {{0, 1, 3}}), Made(3, {{0, -1, 2}})}) {
    try {
      ZELArrayTriangulation tri(mesh.vertices, mesh.triangles);
      ADD_FAILURE() << "no exception";
    } catch (const CVGException& e) {
      // The text is compared too, so a CVGException thrown for another reason does not pass.
      EXPECT_STREQ(e.what(), "bad wireframe");
    }
  }
  const TestMesh grid = Grid(2, 2);
  ZELArrayTriangulation tri(grid.vertices, grid.triangles);
  hvector<int> list;
  std::set<int> set;
  EXPECT_THROW(tri.GetVertexTriangles(9, list), CVGException);
  EXPECT_THROW(tri.GetVertexNeighbours(-1, list), CVGException);
  EXPECT_THROW(tri.GetVertexNeighbourSet(100, set), CVGException);
}

}  // namespace
