// Edge splitting: the re-triangulation of every split pattern, shared
// vertices on shared edges, closed meshes staying closed and oriented, the
// height band and jitter of the long-edge predicate, the clip predicate and
// the cut through a repair, the refinement of carved surfaces, and the size
// measures.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "core/CVGException.h"
#include "core/CVGRandom.h"
#include "mesh/ZELObjectSize.h"
#include "mesh/ZELSubdivideMesh.h"
#include "tests/mesh/FakeRepair.h"
#include "tests/support/HullChecks.h"
#include "tests/support/MeshFixtures.h"

namespace {

using Triangles = std::vector<std::vector<int>>;

Triangles List(const hvector<ZELSimpleTriangle>& triangles) {
  Triangles out;
  for (const ZELSimpleTriangle& t : triangles) out.push_back({t[0], t[1], t[2]});
  return out;
}

std::vector<double> Normal(const hvector<ZELFloatVector3>& vertices, const ZELSimpleTriangle& t) {
  std::vector<double> n(3);
  TriangleNormal(vertices.data(), t.v, n.data());
  return n;
}

double Dot(const std::vector<double>& a, const std::vector<double>& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Lengths as (x, y, z) doubles of a float vertex.
double Distance(const ZELFloatVector3& a, const ZELFloatVector3& b) {
  return std::sqrt((a - b).SquaredLength());
}

ZELFloatVector3 Midpoint(const ZELFloatVector3& a, const ZELFloatVector3& b) {
  return {static_cast<float>(0.5 * (static_cast<double>(a.x) + b.x)),
          static_cast<float>(0.5 * (static_cast<double>(a.y) + b.y)),
          static_cast<float>(0.5 * (static_cast<double>(a.z) + b.z))};
}

// Every split pattern of one triangle, with the triangles exactly as they
// must come out; besides, the pieces tile the triangle (their normals all
// point its way and sum to its normal).
TEST(EdgeSplit, EveryPatternOfOneTriangle) {
  struct Row {
    std::set<ZELEdgeKey> edges;
    Triangles expected;
  };
  const ZELEdgeKey e0{0, 1}, e1{1, 2}, e2{0, 2};
  const std::vector<Row> rows = {
      {{}, {{0, 1, 2}}},
      {{e0}, {{0, 3, 2}, {3, 1, 2}}},
      {{e1}, {{1, 3, 0}, {3, 2, 0}}},
      {{e2}, {{2, 3, 1}, {3, 0, 1}}},
      {{e0, e1}, {{0, 3, 4}, {3, 1, 4}, {4, 2, 0}}},
      {{e1, e2}, {{1, 3, 4}, {3, 2, 4}, {4, 0, 1}}},
      {{e0, e2}, {{2, 4, 3}, {4, 0, 3}, {3, 1, 2}}},
      {{e0, e1, e2}, {{0, 3, 5}, {3, 1, 4}, {4, 2, 5}, {3, 4, 5}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.edges));
    hvector<ZELFloatVector3> vertices;
    vertices.push_back({0.0f, 0.0f, 0.0f});
    vertices.push_back({4.0f, 1.0f, 0.5f});
    vertices.push_back({1.0f, 3.0f, -0.5f});
    hvector<ZELSimpleTriangle> triangles;
    triangles.push_back({0, 1, 2});
    const auto whole = Normal(vertices, triangles[0]);
    ZELSetSubdivideMesh(&row.edges).Subdivide(vertices, triangles);
    EXPECT_EQ(List(triangles), row.expected);
    ASSERT_EQ(vertices.size(), 3 + row.edges.size());
    // New vertices in the order their edges are met: 0-1, 1-2, 2-0.
    std::size_t next = 3;
    for (const ZELEdgeKey& key : {e0, e1, e2})
      if (row.edges.contains(key)) {
        const ZELFloatVector3 m = Midpoint(vertices[static_cast<std::size_t>(key.first)],
                                           vertices[static_cast<std::size_t>(key.second)]);
        EXPECT_EQ(Distance(vertices[next++], m), 0.0);
      }
    std::vector<double> sum(3, 0.0);
    for (const ZELSimpleTriangle& t : std::as_const(triangles)) {
      const auto n = Normal(vertices, t);
      EXPECT_GT(Dot(n, whole), 0.0);
      for (int k = 0; k < 3; ++k) sum[static_cast<std::size_t>(k)] += n[static_cast<std::size_t>(k)];
    }
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(sum[static_cast<std::size_t>(k)], whole[static_cast<std::size_t>(k)], 1e-5);
  }
}

// Two triangles on one long edge: one new vertex, used by both halves; the
// edge map then names every edge of the input.
TEST(EdgeSplit, SharedEdgeGetsOneVertex) {
  hvector<ZELFloatVector3> vertices;
  vertices.push_back({0.0f, 0.0f, 0.0f});
  vertices.push_back({10.0f, 0.0f, 0.0f});
  vertices.push_back({5.0f, 1.0f, 0.0f});
  vertices.push_back({5.0f, -1.0f, 0.0f});
  hvector<ZELSimpleTriangle> triangles;
  triangles.push_back({0, 1, 2});
  triangles.push_back({1, 0, 3});
  ZELEdgeSplitMap edges;
  ZELSubdivideMesh(8.0, -1.0, 1.0, 0.0).SubdivideEdges(vertices, triangles, edges);
  ASSERT_EQ(vertices.size(), 5u);
  EXPECT_EQ(Distance(vertices[4], {5.0f, 0.0f, 0.0f}), 0.0);
  EXPECT_EQ(List(triangles), (Triangles{{0, 4, 2}, {4, 1, 2}, {1, 4, 3}, {4, 0, 3}}));
  const ZELEdgeSplitMap expected = {{{0, 1}, 4}, {{1, 2}, -1}, {{0, 2}, -1}, {{0, 3}, -1}, {{1, 3}, -1}};
  EXPECT_EQ(edges, expected);

  // Edges the caller's map holds are not asked about again: the long edge
  // given as declined stays whole, and the map gains the other edges around
  // the entries it had.
  hvector<ZELFloatVector3> sameVertices;
  for (std::size_t i = 0; i < 4; ++i) sameVertices.push_back(std::as_const(vertices)[i]);
  hvector<ZELSimpleTriangle> sameTriangles;
  sameTriangles.push_back({0, 1, 2});
  sameTriangles.push_back({1, 0, 3});
  ZELEdgeSplitMap given = {{{0, 1}, -1}, {{0, 3}, -1}, {{5, 6}, -1}};
  ZELSubdivideMesh(8.0, -1.0, 1.0, 0.0).SubdivideEdges(sameVertices, sameTriangles, given);
  EXPECT_EQ(sameVertices.size(), 4u);
  EXPECT_EQ(List(sameTriangles), (Triangles{{0, 1, 2}, {1, 0, 3}}));
  const ZELEdgeSplitMap merged = {{{0, 1}, -1}, {{0, 2}, -1}, {{0, 3}, -1}, {{1, 2}, -1}, {{1, 3}, -1}, {{5, 6}, -1}};
  EXPECT_EQ(given, merged);
}

// Closed meshes stay closed and oriented with the Euler characteristic kept;
// splits happen only inside the z band and only on long edges; the volume
// moves no more than the jitter allows.
TEST(EdgeSplit, ClosedMeshesStayClosedInsideTheBand) {
  struct Row {
    const char* name;
    TestMesh mesh;
    double limit, lowest, highest, jitter;
  };
  const std::vector<Row> rows = {
      {"icosphere, band", Icosphere(2), 0.2, -0.3, 0.5, 1e-6},
      {"icosphere, everything", Icosphere(1), 0.0, -1e6, 1e6, 0.0},
      {"torus, long edges", TorusMesh(2.0, 0.7, 24, 7), 0.55, -1e6, 1e6, 1e-6},
      {"torus, jitter 1e-3", TorusMesh(2.0, 0.7, 12, 6), 0.1, -0.2, 1e6, 1e-3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CVGRandom::Seed(1);
    hvector<ZELFloatVector3> vertices = row.mesh.vertices;
    hvector<ZELSimpleTriangle> triangles = row.mesh.triangles;
    const auto before = hullchecks::CheckEdges(triangles);
    ASSERT_TRUE(before.closed && before.oriented);
    ZELEdgeSplitMap edges;
    ZELSubdivideMesh(row.limit, row.lowest, row.highest, row.jitter).SubdivideEdges(vertices, triangles, edges);
    const auto after = hullchecks::CheckEdges(triangles);
    EXPECT_TRUE(after.closed);
    EXPECT_TRUE(after.oriented);
    const auto euler = [](const hullchecks::EdgeUse& e, std::size_t faces) {
      return static_cast<long>(e.vertices) - static_cast<long>(e.edges) + static_cast<long>(faces);
    };
    EXPECT_EQ(euler(after, triangles.size()), euler(before, row.mesh.triangles.size()));
    ASSERT_EQ(edges.size(), before.edges);
    std::size_t split = 0;
    double jitterVolume = 0.0;
    for (const auto& [key, index] : edges) {
      const ZELFloatVector3& a = vertices[static_cast<std::size_t>(key.first)];
      const ZELFloatVector3& b = vertices[static_cast<std::size_t>(key.second)];
      const bool inBand = row.lowest <= a.z && a.z <= row.highest && row.lowest <= b.z && b.z <= row.highest;
      EXPECT_EQ(index != -1, inBand && Distance(a, b) > row.limit) << key.first << "-" << key.second;
      if (index == -1) continue;
      ++split;
      const ZELFloatVector3& m = vertices[static_cast<std::size_t>(index)];
      const ZELFloatVector3 mid = Midpoint(a, b);
      for (int k = 0; k < 3; ++k) EXPECT_LE(std::fabs(m[k] - mid[k]), row.jitter + 1e-6);
      jitterVolume += Distance(m, mid) * Distance(a, b);
    }
    EXPECT_GT(split, 0u);
    EXPECT_EQ(vertices.size(), row.mesh.vertices.size() + split);
    // A midpoint leaves the surface where it was; a jittered point moves the
    // volume by at most its offset times the two wings' spans.
    const double v0 = hullchecks::SignedVolume(row.mesh.triangles, row.mesh.vertices);
    const double v1 = hullchecks::SignedVolume(triangles, vertices);
    EXPECT_NEAR(v1, v0, jitterVolume + 1e-5 * std::fabs(v0));
  }
}

TEST(EdgeSplit, NothingInTheBandLeavesTheMesh) {
  const TestMesh mesh = Icosphere(1);
  hvector<ZELFloatVector3> vertices = mesh.vertices;
  hvector<ZELSimpleTriangle> triangles = mesh.triangles;
  ZELSubdivideMesh(0.0, 2.0, 3.0, 0.1).Subdivide(vertices, triangles);
  EXPECT_EQ(List(triangles), List(mesh.triangles));
  ASSERT_EQ(vertices.size(), mesh.vertices.size());
  for (std::size_t i = 0; i < vertices.size(); ++i) EXPECT_EQ(Distance(vertices[i], mesh.vertices[i]), 0.0);
}

// The jitter is drawn from the program's generator, z from the first draw
// and x from the third, so a seeded run repeats.
TEST(EdgeSplit, JitterComesFromTheProgramGenerator) {
  CVGRandom::Seed(7);
  const double r1 = CVGRandom::Next() / 32767.0, r2 = CVGRandom::Next() / 32767.0,
               r3 = CVGRandom::Next() / 32767.0;
  CVGRandom::Seed(7);
  ZELFloatVector3 p;
  ASSERT_TRUE(ZELSubdivideMesh(1.0, -1.0, 1.0, 0.25).SplitEdge({0, 1}, {0, 0, 0}, {4, 2, 0}, p));
  EXPECT_FLOAT_EQ(p.x, static_cast<float>(2.0 + 0.25 * (2 * r3 - 1)));
  EXPECT_FLOAT_EQ(p.y, static_cast<float>(1.0 + 0.25 * (2 * r2 - 1)));
  EXPECT_FLOAT_EQ(p.z, static_cast<float>(0.25 * (2 * r1 - 1)));
  // The length limit is strict.
  EXPECT_FALSE(ZELSubdivideMesh(5.0, -1.0, 1.0, 0.0).SplitEdge({0, 1}, {0, 0, 0}, {3, 4, 0}, p));
}

TEST(EdgeSplit, BadIndexChangesNothing) {
  hvector<ZELFloatVector3> vertices = Points(3);
  hvector<ZELSimpleTriangle> triangles;
  triangles.push_back({0, 1, 2});
  triangles.push_back({0, 2, 3});
  const std::set<ZELEdgeKey> all = {{0, 1}, {1, 2}, {0, 2}};
  EXPECT_THROW(ZELSetSubdivideMesh(&all).Subdivide(vertices, triangles), CVGException);
  EXPECT_EQ(vertices.size(), 3u);
  EXPECT_EQ(List(triangles), (Triangles{{0, 1, 2}, {0, 2, 3}}));
}

// The clip predicate splits only edges whose ends lie more than 1e-6 on
// either side of the plane, at a point on the plane.
TEST(ClipMesh, SplitsOnlyClearCrossings) {
  struct Row {
    float z1, z2;
    double h;
    bool split;
  };
  const std::vector<Row> rows = {
      {-1.0f, 1.0f, 0.0, true},       {1.0f, -1.0f, 0.25, true},     {-1.0f, 1.0f, 1.0, false},
      {0.5f, 0.5f + 5e-7f, 0.5, false}, {0.5f - 5e-7f, 2.0f, 0.5, false}, {-3.0f, 0.5f + 5e-7f, 0.5, false},
      {-3.0f, 0.5f + 2e-6f, 0.5, true}, {1.0f, 2.0f, 0.5, false},     {-2.0f, -1.0f, 0.5, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.z1 << " " << row.z2 << " at " << row.h);
    const ZELFloatVector3 a{1.0f, 2.0f, row.z1}, b{3.0f, -2.0f, row.z2};
    ZELFloatVector3 p;
    ASSERT_EQ(ZELClipMesh(row.h).SplitEdge({0, 1}, a, b, p), row.split);
    if (!row.split) continue;
    EXPECT_NEAR(p.z, row.h, 1e-6);
    // On the segment: the same fraction of the way in x and y.
    const double t = (p.z - a.z) / (static_cast<double>(b.z) - a.z);
    EXPECT_NEAR(p.x, a.x + t * (b.x - a.x), 1e-5);
    EXPECT_NEAR(p.y, a.y + t * (b.y - a.y), 1e-5);
  }
}

// The cut through a repair that deletes the triangles of the listed
// vertices: the repair gets exactly the vertices below the plane and the
// clip settings; what is left lies on or above the plane, with the cut's
// edges split on it.
TEST(ClipMesh, CutsThroughTheRepair) {
  for (double h : {0.3, -0.55, 0.0}) {
    SCOPED_TRACE(h);
    const TestMesh mesh = Icosphere(2);
    hvector<ZELFloatVector3> vertices = mesh.vertices;
    hvector<ZELSimpleTriangle> triangles = mesh.triangles;
    FakeRepair repair;
    EXPECT_EQ(ZELClipMesh(h).Clip(triangles, vertices, repair), ZELRepairStatus::Repaired);
    ASSERT_EQ(repair.calls, 1);
    EXPECT_EQ(*repair.passed, ZELRepairSettings::Clip());
    EXPECT_EQ(repair.passed->minVolumeFraction, 0.001);
    EXPECT_FALSE(repair.passed->detectIntersections);
    EXPECT_TRUE(repair.passed->compactVertices);
    std::set<int> below;
    for (std::size_t i = 0; i < repair.seenVertices.size(); ++i)
      if (repair.seenVertices[i].z < h - 1e-6) below.insert(static_cast<int>(i));
    EXPECT_EQ(repair.removed, below);
    int onPlane = 0;
    for (const ZELSimpleTriangle& t : std::as_const(triangles))
      for (int k = 0; k < 3; ++k) {
        const float z = vertices[static_cast<std::size_t>(t[k])].z;
        EXPECT_GE(z, h - 1e-6);
        onPlane += std::fabs(z - h) < 1e-6 ? 1 : 0;
      }
    EXPECT_GT(onPlane, 0);
    // The area above the plane is kept up to the sliver triangles of edges
    // that end within 1e-6 of it: compare with the sphere's cap.
    const double cap = 2 * 3.141592653589793 * (1 - h);
    EXPECT_NEAR(hullchecks::SurfaceArea(triangles, vertices), cap, 0.06 * cap);
  }
}

TEST(ClipMesh, RepairGivingUpLeavesTheLists) {
  const TestMesh mesh = Icosphere(1);
  hvector<ZELFloatVector3> vertices = mesh.vertices;
  hvector<ZELSimpleTriangle> triangles = mesh.triangles;
  FakeRepair repair;
  repair.giveUp = true;
  EXPECT_EQ(ZELClipMesh(0.1).Clip(triangles, vertices, repair), ZELRepairStatus::GaveUp);
  EXPECT_TRUE(vertices.SharesBodyWith(mesh.vertices));
  EXPECT_TRUE(triangles.SharesBodyWith(mesh.triangles));
}

TEST(ObjectSize, BoxDiagonal) {
  struct Row {
    const char* name;
    std::vector<ZELFloatVector3> points;
    double size;
  };
  std::vector<ZELFloatVector3> cube;
  for (int i = 0; i < 8; ++i)
    cube.push_back({static_cast<float>(i & 1), static_cast<float>((i >> 1) & 1), static_cast<float>(i >> 2)});
  const std::vector<Row> rows = {
      {"unit cube", cube, std::sqrt(3.0)},
      {"empty", {}, 2e6 * std::sqrt(3.0)},
      {"one point", {{1.0f, 2.0f, 3.0f}}, 0.0},
      {"far beyond 1e6 in x", {{3e6f, 0.0f, 0.0f}, {2e6f, 0.0f, 0.0f}}, 2e6},
      {"far below -1e6 in z", {{0.0f, 0.0f, -3e6f}}, 2e6},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    hvector<ZELFloatVector3> list;
    for (const auto& p : row.points) list.push_back(p);
    EXPECT_NEAR(ZELObjectSize(list), row.size, 1e-9 * (1 + row.size));
  }
}

TEST(ObjectSize, TriangleNormalIsTwiceTheArea) {
  hvector<ZELFloatVector3> v;
  v.push_back({1.0f, 1.0f, 1.0f});
  v.push_back({3.0f, 1.0f, 1.0f});
  v.push_back({1.0f, 4.0f, 1.0f});
  double n[3];
  const std::int32_t anticlockwise[3] = {0, 1, 2}, clockwise[3] = {0, 2, 1};
  TriangleNormal(v.data(), anticlockwise, n);
  EXPECT_EQ(n[0], 0.0);
  EXPECT_EQ(n[1], 0.0);
  EXPECT_EQ(n[2], 6.0);
  TriangleNormal(v.data(), clockwise, n);
  EXPECT_EQ(n[2], -6.0);
}

// The mesh regardless of vertex numbering: each triangle as its corner
// positions, rotated to start at the smallest.
std::multiset<std::array<float, 9>> Geometry(const hvector<ZELFloatVector3>& vertices,
                                             const hvector<ZELSimpleTriangle>& triangles) {
  std::multiset<std::array<float, 9>> out;
  for (const ZELSimpleTriangle& t : triangles) {
    std::array<std::array<float, 3>, 3> corners;
    for (int c = 0; c < 3; ++c) {
      const ZELFloatVector3& v = vertices[static_cast<std::size_t>(t[c])];
      corners[static_cast<std::size_t>(c)] = {v.x, v.y, v.z};
    }
    const auto first = std::min_element(corners.begin(), corners.end());
    std::rotate(corners.begin(), first, corners.end());
    std::array<float, 9> flat;
    for (std::size_t c = 0; c < 3; ++c)
      for (std::size_t k = 0; k < 3; ++k) flat[3 * c + k] = corners[c][k];
    out.insert(flat);
  }
  return out;
}

std::pair<double, double> EdgeRange(const hvector<ZELFloatVector3>& vertices,
                                    const hvector<ZELSimpleTriangle>& triangles) {
  double shortest = 1e300, longest = 0.0;
  for (const ZELSimpleTriangle& t : triangles)
    for (int k = 0; k < 3; ++k) {
      const double l = Distance(vertices[static_cast<std::size_t>(t[k])], vertices[static_cast<std::size_t>(t[(k + 1) % 3])]);
      shortest = std::min(shortest, l);
      longest = std::max(longest, l);
    }
  return {shortest, longest};
}

// Refinement stays below its vertex limit, keeps the surface where it was
// (closed, oriented, every vertex on the input within the jitter) and, with
// room enough, leaves no edge of a twentieth of the object size.
TEST(RefineMesh, StaysBelowTheLimitOnTheSurface) {
  const TestMesh input = Placed(Icosphere(0), 2.0, 0.5, -1.0, 3.0);
  const double size = ZELObjectSize(input.vertices);
  for (unsigned limit : {13u, 60u, 200u, 1000u, 1000000u}) {
    SCOPED_TRACE(limit);
    CVGRandom::Seed(1);
    hvector<ZELFloatVector3> vertices = input.vertices;
    hvector<ZELSimpleTriangle> triangles = input.triangles;
    RefineMesh(vertices, triangles, limit);
    EXPECT_LT(vertices.size(), limit);
    const auto edges = hullchecks::CheckEdges(triangles);
    EXPECT_TRUE(edges.closed && edges.oriented);
    EXPECT_EQ(static_cast<long>(edges.vertices) - static_cast<long>(edges.edges) + static_cast<long>(triangles.size()), 2);
    for (std::size_t v = 0; v < vertices.size(); ++v)
      ASSERT_LT(hullchecks::DistanceToMesh(hullchecks::Position(vertices, static_cast<int>(v)), input.vertices,
                                           input.triangles),
                1e-5);
    if (limit == 1000000u) {
      EXPECT_LT(EdgeRange(vertices, triangles).second, 0.05 * size);
    }
  }
}

// When the first pass already reaches the limit the mesh is kept; a very
// short edge then still collapses.
TEST(RefineMesh, KeepsTheMeshWhenTheFirstPassIsTooMuch) {
  const TestMesh input = Icosphere(1);
  hvector<ZELFloatVector3> vertices = input.vertices;
  hvector<ZELSimpleTriangle> triangles = input.triangles;
  RefineMesh(vertices, triangles, static_cast<unsigned>(input.vertices.size()) + 1);
  EXPECT_EQ(Geometry(vertices, triangles), Geometry(input.vertices, input.triangles));

  // One edge split next to its end: 1e-5 is far below 0.0005 of the size.
  hvector<ZELFloatVector3> shortVertices = input.vertices;
  hvector<ZELSimpleTriangle> shortTriangles = input.triangles;
  const ZELSimpleTriangle t = input.triangles[0];
  const std::set<ZELEdgeKey> one = {std::minmax(t[0], t[1])};
  ZELSetSubdivideMesh(&one).Subdivide(shortVertices, shortTriangles);
  const ZELFloatVector3 a = shortVertices[static_cast<std::size_t>(t[0])];
  const ZELFloatVector3 b = shortVertices[static_cast<std::size_t>(t[1])];
  shortVertices.back() = a + (b - a) * (1e-5 / Distance(a, b));
  const std::size_t count = shortVertices.size();
  RefineMesh(shortVertices, shortTriangles, static_cast<unsigned>(count));
  EXPECT_EQ(shortVertices.size(), count - 1);
  EXPECT_GT(EdgeRange(shortVertices, shortTriangles).first, 0.0005 * ZELObjectSize(input.vertices));
  const auto edges = hullchecks::CheckEdges(shortTriangles);
  EXPECT_TRUE(edges.closed && edges.oriented);
}

// A mesh without extent has nothing to split: the refinement ends.
TEST(RefineMesh, EndsOnAMeshOfNoSize) {
  TestMesh mesh = Made(4, {{0, 1, 2}, {0, 3, 1}, {1, 3, 2}, {0, 2, 3}});
  for (std::size_t i = 0; i < 4; ++i) mesh.vertices[i] = {0.5f, 0.5f, 0.5f};
  EXPECT_NO_THROW(RefineMesh(mesh.vertices, mesh.triangles, 100000));
  EXPECT_LE(mesh.vertices.size(), 4u);
}

}  // namespace
