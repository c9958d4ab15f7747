// The array mesh: counts, ownership of its lists, texture coordinates and
// grouping by texture map.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "core/CVGException.h"
#include "mesh/ZELArrayTriangulation.h"
#include "tests/support/MeshFixtures.h"

namespace {

// Walks the mesh the way callers do: start at First, advance with Next, which changes i in place,
// and stop at End, one past the last valid index. For an empty mesh First equals End, so the list
// comes back empty.
std::vector<int> Iterated(const ZELTriangulation& mesh, bool triangles) {
  std::vector<int> seen;
  const int end = triangles ? mesh.EndTriangle() : mesh.EndVertex();
  for (int i = triangles ? mesh.FirstTriangle() : mesh.FirstVertex(); i != end;
       triangles ? mesh.NextTriangle(i) : mesh.NextVertex(i))
    seen.push_back(i);
  return seen;
}

TEST(ArrayTriangulation, Counts) {
  // A quad split along the diagonal 0-2. Side k of a triangle runs from corner k to corner k + 1,
  // modulo 3: side 2 of triangle 0 joins vertices 2 and 0, and side 0 of triangle 1 joins 0 and 2,
  // so the two name each other as neighbours below.
  const TestMesh two = Made(4, {{0, 1, 2}, {0, 2, 3}});
  ZELArrayTriangulation mesh(two.vertices, two.triangles);
  EXPECT_EQ(mesh.GetTriangleCount(), 2);
  EXPECT_EQ(mesh.NumTriangles(), 2);
  EXPECT_EQ(mesh.GetVertexCount(), 4);
  EXPECT_EQ(mesh.NumVertices(), 4);
  EXPECT_EQ(mesh.FirstTriangle(), 0);
  EXPECT_EQ(mesh.EndTriangle(), 2);
  EXPECT_EQ(mesh.FirstVertex(), 0);
  EXPECT_EQ(mesh.EndVertex(), 4);
  EXPECT_EQ(Iterated(mesh, true), (std::vector<int>{0, 1}));
  EXPECT_EQ(Iterated(mesh, false), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_TRUE(mesh.IsValidTriangle(1));
  EXPECT_FALSE(mesh.IsValidTriangle(2));
  EXPECT_FALSE(mesh.IsValidTriangle(-1));
  EXPECT_TRUE(mesh.IsValidVertex(3));
  EXPECT_FALSE(mesh.IsValidVertex(4));
  // Neighbour table ready on construction.
  EXPECT_EQ(mesh.GetNeighbour(0, 2), 1);
  EXPECT_EQ(mesh.GetNeighbour(1, 0), 0);
  EXPECT_EQ(mesh.GetTextureCount(), 0);
  EXPECT_TRUE(mesh.GetTextureIds().empty());

  // The braces matter: with parentheses this would parse as a function declaration. An empty mesh
  // has to survive the same calls as a full one, and its counts still hold one entry per texture
  // map, here 3, though no triangle exists.
  ZELArrayTriangulation empty{hvector<ZELFloatVector3>(), hvector<ZELSimpleTriangle>()};
  EXPECT_EQ(empty.GetTriangleCount(), 0);
  EXPECT_EQ(empty.GetVertexCount(), 0);
  EXPECT_EQ(empty.FirstTriangle(), empty.EndTriangle());
  EXPECT_EQ(empty.FirstVertex(), empty.EndVertex());
  EXPECT_TRUE(Iterated(empty, true).empty());
  EXPECT_TRUE(Iterated(empty, false).empty());
  empty.BuildTopology();
  empty.SetTextureCount(3);
  empty.BuildTextureGroups();
  EXPECT_TRUE(empty.GetTriangleList().empty());
  EXPECT_EQ(empty.GetTextureTriangleCounts().size(), 3u);
}

// The three ways to reach a corner, by index triple, by corner number and by point, must agree.
// Stored floats widen to double without loss, so exact comparison is right.
TEST(ArrayTriangulation, Access) {
  const TestMesh two = Made(4, {{0, 1, 2}, {0, 2, 3}});
  ZELArrayTriangulation mesh(two.vertices, two.triangles);
  int c[3];
  mesh.GetTriangle(1, c);
  EXPECT_EQ((std::vector<int>{c[0], c[1], c[2]}), (std::vector<int>{0, 2, 3}));
  EXPECT_EQ(mesh.GetCornerVertex(1, 2), 3);
  ZELTriple<CVGPoint3D> points;
  mesh.GetTrianglePoints(1, points);
  for (int k = 0; k < 3; ++k) {
    const ZELFloatVector3& p = two.vertices[static_cast<std::size_t>(c[k])];
    const CVGFixedSizeVector<3> corner = mesh.GetCornerPoint(1, k);
    EXPECT_EQ(corner.x, static_cast<double>(p.x));
    EXPECT_EQ(corner.y, static_cast<double>(p.y));
    EXPECT_EQ(corner.z, static_cast<double>(p.z));
    EXPECT_EQ(points[k].x, corner.x);
    EXPECT_EQ(points[k].y, corner.y);
    EXPECT_EQ(points[k].z, corner.z);
  }
}

TEST(ArrayTriangulation, CallersLaterChangesLeaveTheMesh) {
  TestMesh grid = Grid(3, 2);
  // Built by a second call rather than copied from grid, so the expected values do not depend on
  // the lists changed below.
  const TestMesh before = Grid(3, 2);
  ZELArrayTriangulation mesh(grid.vertices, grid.triangles);
  // The vertex list is shared, the triangle list private.
  EXPECT_TRUE(mesh.GetVertexList().SharesBodyWith(grid.vertices));
  EXPECT_FALSE(mesh.GetTriangleList().SharesBodyWith(grid.triangles));

  // The caller overwrites, grows and then empties its list; the mesh must keep the count and
  // corners it was built with.
  grid.triangles[0] = {7, 7, 7};
  grid.triangles.push_back({1, 2, 3});
  grid.triangles.clear();
  // This list still shares its body with the mesh, so the write has to detach the caller's handle
  // first. Without that, vertex 1 of the mesh would move to 100.
  grid.vertices[1] = {100.0f, 100.0f, 100.0f};
  grid.vertices.clear();

  ASSERT_EQ(mesh.GetTriangleCount(), static_cast<int>(before.triangles.size()));
  ASSERT_EQ(mesh.GetVertexCount(), static_cast<int>(before.vertices.size()));
  for (int t = 0; t < mesh.GetTriangleCount(); ++t)
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(mesh.GetCornerVertex(t, k), before.triangles[static_cast<std::size_t>(t)][k]);
  for (int v = 0; v < mesh.GetVertexCount(); ++v)
    EXPECT_EQ(mesh.GetVertex(v).x, before.vertices[static_cast<std::size_t>(v)].x);
  // The fan comes from the tables built on construction; vertex 5 is inside the grid, with six
  // triangles around it.
  hvector<int> fan;
  mesh.GetVertexTriangles(5, fan);
  EXPECT_EQ(fan.size(), 6u);
}

TEST(ArrayTriangulation, TexCoords) {
  ZELArrayTriangulation mesh(Points(3), Made(3, {{0, 1, 2}}).triangles);
  // 0.25 and 0.75 are exact in float, so the tolerance cases below measure only the offsets they
  // add. The return value is the index of the new coordinate.
  EXPECT_EQ(mesh.AddTexCoord({0.25, 0.75}), 0);
  EXPECT_EQ(mesh.AddTexCoord({0.1, 1.0 / 3.0}), 1);
  // Coordinates are kept in float and handed back as double, so 0.1 returns as the float nearest
  // to it, not as the double passed in.
  const CVGFixedSizeVector<2> stored = mesh.GetTexCoord(1);
  EXPECT_EQ(stored.x, static_cast<double>(0.1f));
  EXPECT_EQ(stored.y, static_cast<double>(1.0f / 3.0f));

  // Each coordinate is compared on its own, in both directions, with a tolerance between 5e-7 and
  // 2e-6. The 1e300 offsets lie beyond the range of float and must still compare as different.
  const struct {
    double du, dv;
    bool equal;
  } cases[] = {{0, 0, true},      {5e-7, 0, true},     {-5e-7, 0, true}, {0, 5e-7, true},
               {0, -5e-7, true},  {2e-6, 0, false},    {-2e-6, 0, false}, {0, 2e-6, false},
               {0, -2e-6, false}, {5e-7, 5e-7, true},  {0, 1e300, false}, {1e300, 0, false}};
  for (const auto& c : cases)
    EXPECT_EQ(mesh.TexCoordEquals(0, {0.25 + c.du, 0.75 + c.dv}), c.equal)
        << c.du << ", " << c.dv;
}

// Three triangles of textures 1, 0 and 1 are grouped by texture number,
// keeping their order within a group, with their coordinate triangles.
TEST(ArrayTriangulation, GroupsTrianglesByTextureNumber) {
  const TestMesh three = Made(5, {{0, 1, 2}, {1, 3, 2}, {2, 3, 4}});
  ZELArrayTriangulation mesh(three.vertices, three.triangles);
  // Three coordinates per face, so an index reveals its face after the regrouping: 3 to 5 belong
  // to face 1.
  for (int i = 0; i < 9; ++i) mesh.AddTexCoord({0.1 * i, 0.0});
  mesh.SetTextureCount(2);
  EXPECT_EQ(mesh.GetTextureCount(), 2);
  mesh.SetFace(0, 0, 1, 2, 1);
  mesh.SetFace(1, 3, 4, 5, 0);
  mesh.SetFace(2, 6, 7, 8, 1);
  mesh.BuildTextureGroups();

  const hvector<ZELSimpleTriangle> grouped = mesh.GetTriangleList();
  // order[i] is the former number of the triangle now at place i: the one face of texture 0 comes
  // first, then faces 0 and 2 of texture 1.
  const std::vector<int> order{1, 0, 2};
  ASSERT_EQ(mesh.GetTriangleCount(), 3);
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(grouped[static_cast<std::size_t>(i)][k],
                three.triangles[static_cast<std::size_t>(order[static_cast<std::size_t>(i)])][k]);
      EXPECT_EQ(mesh.GetCornerVertex(i, k), grouped[static_cast<std::size_t>(i)][k]);
    }
  // Despite the name, these are the former triangle numbers, not texture numbers. The texture
  // follows from the counts: {1, 2} gives place 0 to texture 0 and places 1 and 2 to texture 1.
  const hvector<unsigned int> ids = mesh.GetTextureIds();
  EXPECT_EQ((std::vector<unsigned int>(ids.begin(), ids.end())), (std::vector<unsigned int>{1, 0, 2}));
  const hvector<unsigned int> sizes = mesh.GetTextureTriangleCounts();
  EXPECT_EQ((std::vector<unsigned int>(sizes.begin(), sizes.end())), (std::vector<unsigned int>{1, 2}));
  const hvector<ZELSimpleTriangle> coords = mesh.GetTexCoordTriangles();
  EXPECT_EQ(coords[0][0], 3);
  EXPECT_EQ(coords[1][0], 0);
  EXPECT_EQ(coords[2][2], 8);
  // The face table is emptied.
  EXPECT_THROW(mesh.SetFace(0, 0, 0, 0, 0), CVGException);
  // The abstract class answers with an empty list whatever the mesh holds.
  EXPECT_TRUE(mesh.ZELTexturedTriangulation::GetTextureIds().empty());
}

// Random faces, some with texture numbers outside the maps or never set,
// against grouping by a plain scan per texture number.
TEST(ArrayTriangulation, GroupingMatchesBruteForce) {
  // A fixed seed makes each run draw the same faces.
  std::mt19937 random(16);
  for (int trial = 0; trial < 20; ++trial) {
    const TestMesh grid = Grid(1 + trial % 5, 1 + trial % 3);
    ZELArrayTriangulation mesh(grid.vertices, grid.triangles);
    // Runs from 0 to 3. With 0 no texture number is valid, so grouping must drop the whole
    // triangle list.
    const int textures = trial % 4;
    const int triangles = mesh.GetTriangleCount();
    hvector<int> fanBefore;
    mesh.GetVertexTriangles(0, fanBefore);
    // Read before the regrouping and compared at the end of the trial, where it must still answer
    // even if triangle 0 has been dropped.
    const int neighbourBefore = mesh.GetNeighbour(0, 1);

    mesh.SetTextureCount(textures);
    struct Face {
      ZELSimpleTriangle vertices, coords;
      int texture;
    };
    std::vector<Face> faces;
    for (int t = 0; t < triangles; ++t) {
      // The texture number runs from -1 to textures + 1. With two maps that is -1 to 3, of which
      // only 0 and 1 are valid. No coordinates are added to this mesh, so the coordinate indices
      // serve only as values to follow through the reordering.
      Face f{grid.triangles[static_cast<std::size_t>(t)],
             {static_cast<std::int32_t>(random() % 50), static_cast<std::int32_t>(random() % 50),
              static_cast<std::int32_t>(random() % 50)},
             static_cast<int>(random() % static_cast<unsigned>(textures + 3)) - 1};
      // A face without a SetFace call must be dropped like one with an invalid number, so the
      // model records -1 in place of the number drawn.
      if (random() % 7 == 0) {
        f.texture = -1;  // left unset
      } else {
        mesh.SetFace(t, f.coords[0], f.coords[1], f.coords[2], f.texture);
      }
      faces.push_back(f);
    }
    mesh.BuildTextureGroups();

    // The scan per texture in ascending face order gives the expected stable grouping, and faces
    // matching no g drop out. Textures 1, -1, 0, 1 with two maps give order {2, 0, 3} and sizes
    // {1, 2}.
    std::vector<int> order;
    std::vector<unsigned int> sizes;
    for (int g = 0; g < textures; ++g) {
      unsigned int size = 0;
      for (int f = 0; f < triangles; ++f)
        if (faces[static_cast<std::size_t>(f)].texture == g) {
          order.push_back(f);
          ++size;
        }
      sizes.push_back(size);
    }

    // Asserted, not just expected, because the loop below indexes the mesh and its lists up to
    // order.size().
    ASSERT_EQ(mesh.GetTriangleCount(), static_cast<int>(order.size()));
    const hvector<unsigned int> ids = mesh.GetTextureIds();
    const hvector<ZELSimpleTriangle> coords = mesh.GetTexCoordTriangles();
    ASSERT_EQ(ids.size(), order.size());
    ASSERT_EQ(coords.size(), order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
      const Face& f = faces[static_cast<std::size_t>(order[i])];
      EXPECT_EQ(ids[i], static_cast<unsigned int>(order[i]));
      for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(mesh.GetCornerVertex(static_cast<int>(i), k), f.vertices[k]);
        EXPECT_EQ(coords[i][k], f.coords[k]);
      }
    }
    const hvector<unsigned int> counts = mesh.GetTextureTriangleCounts();
    // The starts point into the mesh's own coordinate list, so comparing them with coords.data()
    // works only because the returned list shares that storage.
    const hvector<const ZELSimpleTriangle*> starts = mesh.GetTextureTriangles();
    EXPECT_EQ(std::vector<unsigned int>(counts.begin(), counts.end()), sizes);
    ASSERT_EQ(starts.size(), static_cast<std::size_t>(textures));
    // Running sum of the group sizes: sizes {2, 0, 1} start at 0, 2 and 2, so an empty group
    // starts where the next one does.
    std::size_t offset = 0;
    for (int g = 0; g < textures; ++g) {
      EXPECT_EQ(starts[static_cast<std::size_t>(g)], coords.data() + offset);
      offset += sizes[static_cast<std::size_t>(g)];
    }

    // The topology tables still describe the former order.
    EXPECT_EQ(mesh.GetNeighbour(0, 1), neighbourBefore);
  }
}

// Queries on tables left from before a regrouping that dropped triangles
// either answer or throw; they never read past the mesh.
TEST(ArrayTriangulation, StaleTablesAfterGroupingStayInBounds) {
  const TestMesh grid = Grid(3, 3);
  ZELArrayTriangulation mesh(grid.vertices, grid.triangles);
  mesh.SetTextureCount(1);
  // Only texture 0 exists, so number 5 drops a face. Triangles 0, 3, 6, 9, 12 and 15 stay, which
  // gives the 6 asserted below, while the tables still hold the larger numbering.
  for (int t = 0; t < mesh.GetTriangleCount(); ++t) mesh.SetFace(t, 0, 0, 0, t % 3 == 0 ? 0 : 5);
  mesh.BuildTextureGroups();
  ASSERT_EQ(mesh.GetTriangleCount(), 6);
  hvector<int> list;
  int failures = 0;
  for (int v = 0; v < mesh.GetVertexCount(); ++v) {
    // Either outcome is accepted for a single vertex; another message or another exception type
    // fails the test.
    try {
      mesh.GetVertexTriangles(v, list);
    } catch (const CVGException& e) {
      EXPECT_STREQ(e.what(), "bad wireframe");
      ++failures;
    }
  }
  // At least one query must fail, or the loop would not have exercised the stale tables.
  EXPECT_GT(failures, 0);
  // Rebuilding matches the tables to the six remaining triangles. The queries now run without a
  // try block, so a throw would fail the test, even for vertices that lost their triangles.
  mesh.BuildTopology();
  for (int v = 0; v < mesh.GetVertexCount(); ++v) mesh.GetVertexTriangles(v, list);
}

}  // namespace
