// Loop subdivision: the weight tables, one step worked by hand, the algebra
// that holds on closed meshes (transposes, restriction, affine invariance,
// limit positions, limit normals) and the refusals of bad calls.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "mesh/ZELArrayTriangulation.h"
#include "mesh/ZELSubdivisionConverter.h"
#include "tests/support/MeshFixtures.h"
#include "tests/support/TraceCapture.h"

namespace {

using Point = ZELSubdivisionConverter::Point;

// Vertex weight of one neighbour at valence n, written out independently of the library's tables.
// For n = 3 the cosine is -1/2, so c = 1/4 and the result is (5/8 - 1/16) / 3 = 3/16; for n = 6, c
// = 1/2 gives 1/16.
double Beta(int n) {
  const double c = 3.0 / 8.0 + std::cos(2 * std::numbers::pi / n) / 4.0;
  return (5.0 / 8.0 - c * c) / n;
}
// Limit weight of one neighbour, derived from Beta. For n = 3 it is 1.5 / (3 + 4.5) = 1/5, and for
// n = 6 it is 0.5 / (3 + 3) = 1/12.
double Chi(int n) { return 8 * Beta(n) / (3 + 8 * n * Beta(n)); }

TEST(LoopTables, KnownWeightsAndGrowth) {
  // A fresh thread has fresh tables.
  std::thread([] {
    const ZELLoopTableSizes initial = LoopTableSizes();
    EXPECT_EQ(initial.vertexWeights, 20u);
    EXPECT_EQ(initial.limitWeights, 20u);
    EXPECT_EQ(initial.tangentCosineRows, 20u);
    EXPECT_DOUBLE_EQ(LoopVertexWeight(3), 3.0 / 16.0);
    EXPECT_DOUBLE_EQ(LoopVertexWeight(6), 1.0 / 16.0);
    EXPECT_DOUBLE_EQ(LoopLimitWeight(3), 1.0 / 5.0);
    EXPECT_DOUBLE_EQ(LoopLimitWeight(6), 1.0 / 12.0);
    // A point in no triangle has valence 0. Weight zero leaves it where it is and avoids the
    // division by n.
    EXPECT_EQ(LoopVertexWeight(0), 0.0);
    EXPECT_EQ(LoopLimitWeight(0), 0.0);

    // The initial 20 entries cover valences 0 to 19, so 20 is the first one that forces growth.
    // The table grows to 2 * 20 + 1 = 41 entries, while the limit table keeps its own size.
    EXPECT_DOUBLE_EQ(LoopVertexWeight(20), Beta(20));
    EXPECT_EQ(LoopTableSizes().vertexWeights, 41u);
    EXPECT_EQ(LoopTableSizes().limitWeights, 20u);
    EXPECT_DOUBLE_EQ(LoopLimitWeight(45), Chi(45));
    EXPECT_EQ(LoopTableSizes().limitWeights, 91u);
    // Limit weights are built from vertex weights, so asking for limit valence 45 also takes the
    // vertex table from 41 to 2 * 45 + 1 = 91 entries.
    EXPECT_EQ(LoopTableSizes().vertexWeights, 91u);
    EXPECT_DOUBLE_EQ(LoopTangentCosine(45, 7), std::cos(2 * std::numbers::pi * 7 / 45));
    EXPECT_EQ(LoopTableSizes().tangentCosineRows, 91u);
    // Beyond the stored rows the value is computed, the table left alone.
    EXPECT_DOUBLE_EQ(LoopTangentCosine(1000, 999), std::cos(2 * std::numbers::pi * 999 / 1000));
    EXPECT_EQ(LoopTableSizes().tangentCosineRows, 91u);
  }).join();
}

// Run under ThreadSanitizer too: each thread grows its own tables.
TEST(LoopTables, ThreadsGrowTheirTablesAtOnce) {
  // Checks each valence against the closed formulas. The offset makes the two threads reach their
  // growth points at different loop steps: one covers 3 to 199, the other 10 to 206.
  auto grow = [](int offset, int& wrong) {
    for (int n = 3; n < 200; ++n) {
      const int v = n + offset;
      if (std::abs(LoopLimitWeight(v) - Chi(v)) > 1e-15 || std::abs(LoopVertexWeight(v) - Beta(v)) > 1e-15 ||
          std::abs(LoopTangentCosine(v, 1) - std::cos(2 * std::numbers::pi / v)) > 1e-15)
        ++wrong;
    }
  };
  // One counter per thread, read after the joins, so the test itself has no data race. std::ref is
  // needed because std::thread copies its arguments.
  int wrongA = 0, wrongB = 0;
  std::thread a(grow, 0, std::ref(wrongA));
  std::thread b(grow, 7, std::ref(wrongB));
  a.join();
  b.join();
  EXPECT_EQ(wrongA, 0);
  EXPECT_EQ(wrongB, 0);
}

// ---- helpers

std::vector<Point> Points(const ZELSubdivisionConverter& c) {
  const hvector<Point> p = c.GetWorkspacePoints();
  return {p.begin(), p.end()};
}

// Turns the list into std::array elements, which compare with == and print in failure messages.
std::vector<std::array<int, 3>> Triangles(const hvector<ZELSimpleTriangle>& list) {
  std::vector<std::array<int, 3>> out;
  for (const ZELSimpleTriangle& t : list) out.push_back({t[0], t[1], t[2]});
  return out;
}

hvector<Point> RandomPoints(std::size_t n, std::mt19937& random) {
  std::uniform_real_distribution<double> u(-1, 1);
  hvector<Point> p;
  // A braced list evaluates its items left to right, so x, y and z take their draws in a fixed
  // order.
  for (std::size_t i = 0; i < n; ++i) p.push_back({u(random), u(random), u(random)});
  return p;
}

// Inner product over all coordinates of two point lists. The loop runs over a, so b must be at
// least as long; callers assert the size first where it could differ.
double Dot(const std::vector<Point>& a, const hvector<Point>& b) {
  double s = 0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i].x * b[i].x + a[i].y * b[i].y + a[i].z * b[i].z;
  return s;
}

// Largest absolute coordinate, used to make tolerances relative to the size of the mesh. An empty
// list gives 0.
double Scale(const std::vector<Point>& p) {
  double s = 0;
  for (const Point& q : p) s = std::max({s, std::abs(q.x), std::abs(q.y), std::abs(q.z)});
  return s;
}

Point CrossOf(const Point& a, const Point& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
Point Minus(const Point& a, const Point& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double Length(const Point& a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }

// Counts the triangle corners at each vertex. On a closed mesh this equals the number of
// neighbours; on an open boundary it is one less. Triangle indices must lie within the vertex
// list.
std::vector<int> Valences(const TestMesh& mesh) {
  std::vector<int> v(mesh.vertices.size(), 0);
  for (const ZELSimpleTriangle& t : mesh.triangles)
    for (int c = 0; c < 3; ++c) ++v[static_cast<std::size_t>(t[c])];
  return v;
}

// An icosphere with seeded edge flips (orientation kept) until its valences
// run from 3 to 12.
TestMesh IrregularSphere() {
  TestMesh mesh = Icosphere(2);
  // Fixed seed and raw generator output with %, not a distribution, so that the same mesh comes
  // out with any standard library.
  std::mt19937 random(11);
  auto& t = mesh.triangles.Write();
  for (int attempt = 0; attempt < 40000; ++attempt) {
    // Recounted on every attempt because the previous one may have flipped an edge.
    std::vector<int> valence = Valences(mesh);
    const auto [low, high] = std::minmax_element(valence.begin(), valence.end());
    if (*low == 3 && *high == 12) break;
    const std::size_t i = random() % t.size();
    const int k = static_cast<int>(random() % 3);
    // The flip candidate is the edge a-b of triangle i, with c opposite. The loop below looks for
    // the neighbour that runs through the same edge as b to a, and takes its third corner as d.
    const int a = t[i][k], b = t[i][(k + 1) % 3], c = t[i][(k + 2) % 3];
    std::size_t j = t.size();
    int d = -1;
    bool edgeExists = false;
    for (std::size_t s = 0; s < t.size(); ++s)
      for (int m = 0; m < 3; ++m) {
        if (t[s][m] == b && t[s][(m + 1) % 3] == a) {
          j = s;
          d = t[s][(m + 2) % 3];
        }
      }
    // Skip an edge without a neighbour, and a pair of triangles on the same three vertices, where
    // the new edge c-d would join a vertex to itself.
    if (j == t.size() || d == c) continue;
    for (const ZELSimpleTriangle& s : t)
      for (int m = 0; m < 3; ++m)
        if ((s[m] == c && s[(m + 1) % 3] == d) || (s[m] == d && s[(m + 1) % 3] == c)) edgeExists = true;
    // Wander towards both ends of the range.
    const auto va = valence[static_cast<std::size_t>(a)], vb = valence[static_cast<std::size_t>(b)];
    const auto vc = valence[static_cast<std::size_t>(c)], vd = valence[static_cast<std::size_t>(d)];
    // A flip takes one triangle from a and b and gives one to c and d, so these bounds keep
    // valences within 3 to 12. If c-d already exists, a second such edge would make the mesh
    // non-manifold.
    if (edgeExists || va <= 3 || vb <= 3 || vc >= 12 || vd >= 12) continue;
    // A flip that leaves a and b at 4 or more and c and d at 8 or less does little to widen the
    // range, so it is accepted one time in four.
    if (std::min(va, vb) > 4 && std::max(vc, vd) < 8 && random() % 4 != 0) continue;
    // (a, b, c) and (b, a, d) become (a, d, c) and (b, c, d). The outer edges b-c, c-a, a-d and
    // d-b keep their direction, and c-d is run once each way, so the orientation stays consistent.
    t[i] = {a, d, c};
    t[j] = {b, c, d};
  }
  return mesh;
}

// The name labels failures, and LimitNormalsFollowTheRefinedSurface also compares it to choose the
// refinement depth, so renaming a case can change that test.
struct ClosedCase {
  const char* name;
  TestMesh mesh;
};

std::vector<ClosedCase> ClosedMeshes() {
  return {{"icosphere", Icosphere(1)}, {"torus", TorusMesh(2.0, 0.7, 12, 8)}, {"irregular", IrregularSphere()}};
}

// The generator gives up silently after 40000 attempts. This test makes sure it reached both ends
// of the range, on which the closed-mesh tests rely for their irregular case.
TEST(LoopFixtures, IrregularSphereHasValences3To12) {
  const std::vector<int> v = Valences(IrregularSphere());
  EXPECT_EQ(*std::min_element(v.begin(), v.end()), 3);
  EXPECT_EQ(*std::max_element(v.begin(), v.end()), 12);
}

// ---- one step by hand

TEST(LoopStep, TetrahedronChildrenAndEdgePoints) {
  const TestMesh tet = Made(4, {{0, 1, 2}, {0, 3, 1}, {0, 2, 3}, {1, 3, 2}});
  ZELSubdivisionConverter c(tet.vertices, tet.triangles);
  c.SetupWorkspaceVertices(tet.vertices);
  c.SubdivideOnce();
  // Edge points in order of first use: 4 = 0-1, 5 = 1-2, 6 = 2-0, 7 = 0-3,
  // 8 = 3-1, 9 = 2-3.
  const std::vector<std::array<int, 3>> expected = {
      {0, 4, 6}, {4, 1, 5}, {6, 5, 2}, {5, 6, 4},  {0, 7, 4}, {7, 3, 8}, {4, 8, 1}, {8, 4, 7},
      {0, 6, 7}, {6, 2, 9}, {7, 9, 3}, {9, 7, 6},  {1, 8, 5}, {8, 3, 9}, {5, 9, 2}, {9, 5, 8}};
  // Each parent gives four consecutive children: the three at its corners in corner order, then
  // the middle one, starting with the edge point opposite the first corner.
  EXPECT_EQ(Triangles(c.GetTriangles()), expected);
  const std::vector<Point> p = Points(c);
  // Four old points plus one for each of the six edges. Fatal on failure, because the checks below
  // index into p.
  ASSERT_EQ(p.size(), 10u);
  auto P = [&](int i) {
    const ZELFloatVector3& v = tet.vertices[static_cast<std::size_t>(i)];
    return Point(v.x, v.y, v.z);
  };
  // Edge a-b with opposite vertices o1, o2: 3/8, 3/8, 1/8, 1/8.
  const int edges[6][5] = {{4, 0, 1, 2, 3}, {5, 1, 2, 0, 3}, {6, 2, 0, 1, 3},
                           {7, 0, 3, 1, 2}, {8, 3, 1, 0, 2}, {9, 2, 3, 0, 1}};
  for (const auto& e : edges)
    for (int k = 0; k < 3; ++k) {
      const double want = 0.375 * (P(e[1])[k] + P(e[2])[k]) + 0.125 * (P(e[3])[k] + P(e[4])[k]);
      EXPECT_NEAR(p[static_cast<std::size_t>(e[0])][k], want, 1e-14) << e[0];
    }
  // Valence 3: 1 - 3 * 3/16 = 7/16 of the point, 3/16 of each neighbour.
  for (int v = 0; v < 4; ++v)
    for (int k = 0; k < 3; ++k) {
      double want = 7.0 / 16.0 * P(v)[k];
      for (int w = 0; w < 4; ++w)
        if (w != v) want += 3.0 / 16.0 * P(w)[k];
      EXPECT_NEAR(p[static_cast<std::size_t>(v)][k], want, 1e-14);
    }
  // The limit of a valence-3 point: 2/5 of itself and 1/5 of each neighbour.
  ZELSubdivisionConverter limit(tet.vertices, tet.triangles);
  // A second converter, since the first one's workspace is already one level finer. SmoothVertices
  // moves the points of the current level to their limit and adds none.
  limit.SetupWorkspaceVertices(tet.vertices);
  limit.SmoothVertices();
  for (int k = 0; k < 3; ++k)
    EXPECT_NEAR(Points(limit)[0][k], 0.4 * P(0)[k] + 0.2 * (P(1)[k] + P(2)[k] + P(3)[k]), 1e-14);
}

// ---- closed meshes

TEST(LoopClosed, TransposesAgreeInInnerProducts) {
  // With independent random x and y, the two inner products agree only if the transposed step uses
  // the same weights in the opposite direction. The transposes are thus checked without building a
  // matrix.
  std::mt19937 random(5);
  for (const ClosedCase& m : ClosedMeshes()) {
    SCOPED_TRACE(m.name);
    ZELSubdivisionConverter c(m.mesh.vertices, m.mesh.triangles);
    c.SetupWorkspaceVertices(m.mesh.vertices);
    const std::size_t n = m.mesh.vertices.size();

    // Smoothing: <S x, y> = <x, S^T y>.
    const hvector<Point> x = RandomPoints(n, random), y = RandomPoints(n, random);
    c.SetWorkspacePoints(x);
    c.SmoothVertices();
    const double sxy = Dot(Points(c), y);
    c.SetWorkspacePoints(y);
    c.SmoothVerticesTransposed();
    const double xsy = Dot(Points(c), x);
    EXPECT_NEAR(sxy, xsy, 1e-12 * std::abs(sxy));

    // Subdivision and restriction, x coarse and y fine.
    c.SetWorkspacePoints(x);
    c.SubdivideOnce();
    const hvector<Point> fine = RandomPoints(c.GetWorkspacePoints().size(), random);
    const double dxy = Dot(Points(c), fine);
    // The workspace is still at the finer level here, so it accepts fine points, and RestrictOnce
    // then takes both points and triangles back to the control level.
    c.SetWorkspacePoints(fine);
    c.RestrictOnce();
    ASSERT_EQ(c.GetWorkspacePoints().size(), n);
    const double xry = Dot(Points(c), x);
    EXPECT_NEAR(dxy, xry, 1e-12 * std::abs(dxy));
    // The control triangles come back in their order.
    EXPECT_EQ(Triangles(c.GetTriangles()), Triangles(m.mesh.triangles));
  }
}

TEST(LoopClosed, SubdivisionAndSmoothingCommuteWithAffineMaps) {
  // Subdivision and limit weights sum to 1 at each point, so the matrix and the shift both pass
  // through a step unchanged. A wrong sum would show up through the shift.
  const double M[3][3] = {{1.3, -0.2, 0.5}, {0.1, 0.9, -0.7}, {0.4, 0.3, 1.1}};
  const double shift[3] = {3.0, -2.0, 7.5};
  auto map = [&](const Point& p) {
    Point q;
    for (int r = 0; r < 3; ++r) q[r] = M[r][0] * p.x + M[r][1] * p.y + M[r][2] * p.z + shift[r];
    return q;
  };
  for (const ClosedCase& m : ClosedMeshes()) {
    SCOPED_TRACE(m.name);
    ZELSubdivisionConverter plain(m.mesh.vertices, m.mesh.triangles), mapped(m.mesh.vertices, m.mesh.triangles);
    plain.SetupWorkspaceVertices(m.mesh.vertices);
    mapped.SetupWorkspaceVertices(m.mesh.vertices);
    hvector<Point> moved;
    for (const Point& p : Points(plain)) moved.push_back(map(p));
    // The map is applied to the double workspace points. Mapping the float vertices instead would
    // add rounding far above the 1e-12 tolerance.
    mapped.SetWorkspacePoints(moved);
    // The steps accumulate: SmoothVertices runs on the mesh that SubdivideOnce has just refined.
    for (auto step : {&ZELSubdivisionConverter::SubdivideOnce, &ZELSubdivisionConverter::SmoothVertices}) {
      (plain.*step)();
      (mapped.*step)();
      const std::vector<Point> a = Points(plain), b = Points(mapped);
      ASSERT_EQ(a.size(), b.size());
      const double tolerance = 1e-12 * Scale(b);
      for (std::size_t i = 0; i < a.size(); ++i)
        for (int k = 0; k < 3; ++k) ASSERT_NEAR(map(a[i])[k], b[i][k], tolerance) << i;
    }
  }
}

TEST(LoopClosed, LimitPositionsStayUnderOneMoreStep) {
  for (const ClosedCase& m : ClosedMeshes()) {
    SCOPED_TRACE(m.name);
    ZELSubdivisionConverter once(m.mesh.vertices, m.mesh.triangles), twice(m.mesh.vertices, m.mesh.triangles);
    once.SetupWorkspaceVertices(m.mesh.vertices);
    twice.SetupWorkspaceVertices(m.mesh.vertices);
    once.SmoothVertices();
    twice.SubdivideOnce();
    twice.SmoothVertices();
    const std::vector<Point> a = Points(once), b = Points(twice);
    const double tolerance = 1e-12 * Scale(a);
    // Old vertices keep their indices after a step, so the first a.size() points of b are the same
    // vertices. At valence 3 the vertex's own share stays 2/5: 0.4 * 7/16 + 0.6 * 3/8 = 0.4.
    for (std::size_t v = 0; v < a.size(); ++v)
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[v][k], b[v][k], tolerance) << v;
  }
}

TEST(LoopClosed, LimitNormalsFollowTheRefinedSurface) {
  for (const ClosedCase& m : ClosedMeshes()) {
    SCOPED_TRACE(m.name);
    ZELSubdivisionConverter c(m.mesh.vertices, m.mesh.triangles);
    c.SetupWorkspaceVertices(m.mesh.vertices);
    const ZELArrayTriangulation mesh(c.GetVertices(), c.GetTriangles());
    hvector<Point> normals;
    // Must come before the refinement below: the normals belong to the control mesh, whose
    // vertices are compared.
    c.ComputeLimitNormals(mesh, normals);
    ASSERT_EQ(normals.size(), m.mesh.vertices.size());

    // Near a vertex of valence 12 the refined surface's face normals close
    // in on the limit normal slowly (1.9 degrees off after two steps, 1.1
    // after three, 0.7 after four): that mesh is refined four times.
    const int levels = std::string(m.name) == "irregular" ? 4 : 2;
    for (int i = 0; i < levels; ++i) c.SubdivideOnce();
    c.SmoothVertices();
    const std::vector<Point> p = Points(c);
    std::vector<Point> area(normals.size(), Point(0, 0, 0));
    for (const ZELSimpleTriangle& t : c.GetTriangles()) {
      // Left unnormalised, so each face counts in proportion to its area. Its direction follows
      // the corner order, so a limit normal pointing to the wrong side fails as well.
      const Point n = CrossOf(Minus(p[static_cast<std::size_t>(t[1])], p[static_cast<std::size_t>(t[0])]),
                            Minus(p[static_cast<std::size_t>(t[2])], p[static_cast<std::size_t>(t[0])]));
      for (int k = 0; k < 3; ++k)
        if (static_cast<std::size_t>(t[k]) < area.size()) area[static_cast<std::size_t>(t[k])] += n;
    }
    for (std::size_t v = 0; v < area.size(); ++v) {
      EXPECT_NEAR(Length(normals[v]), 1.0, 1e-12);
      const double cosine = (normals[v].x * area[v].x + normals[v].y * area[v].y + normals[v].z * area[v].z) /
                            Length(area[v]);
      // The angle must be under one degree. The normal's unit length was checked above, so the
      // cosine divides by the length of the area sum alone.
      EXPECT_GT(cosine, std::cos(std::numbers::pi / 180)) << v;
    }
  }
}

TEST(LoopNormals, ShortRingsGiveTheZeroVector) {
  // Vertex 0 has a ring of two entries, vertices 1 and 3 rings of one.
  const TestMesh m = Made(4, {{0, 1, 2}, {0, 2, 3}});
  ZELSubdivisionConverter c(m.vertices, m.triangles);
  c.SetupWorkspaceVertices(m.vertices);
  const ZELArrayTriangulation mesh(m.vertices, m.triangles);
  hvector<Point> normals;
  c.ComputeLimitNormals(mesh, normals);
  // Exact zero: normalising a vanishing normal would give NaN, which fails this comparison.
  for (int v : {0, 1, 3}) EXPECT_EQ(Length(normals[static_cast<std::size_t>(v)]), 0.0) << v;
}

// ---- bad calls

bool AllFinite(const std::vector<Point>& p) {
  return std::all_of(p.begin(), p.end(),
                     [](const Point& q) { return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z); });
}

TEST(LoopBadMeshes, UnusedPointsAndOpenGridsGiveNoNaN) {
  TestMesh loose = Icosphere(1);
  // Appended last and used by no triangle, so its valence is 0. The coordinates are exact in
  // float, which allows the exact comparisons at the end.
  loose.vertices.push_back({5.0f, 6.0f, 7.0f});
  const TestMesh grid = Grid(3, 3);
  for (const TestMesh* m : std::vector<const TestMesh*>{&loose, &grid}) {
    ZELSubdivisionConverter c(m->vertices, m->triangles);
    c.SetupWorkspaceVertices(m->vertices);
    const ZELArrayTriangulation mesh(m->vertices, m->triangles);
    hvector<Point> normals;
    c.ComputeLimitNormals(mesh, normals);
    EXPECT_TRUE(AllFinite({normals.begin(), normals.end()}));
    c.SubdivideOnce();
    c.SubdivideOnce();
    c.SmoothVertices();
    EXPECT_TRUE(AllFinite(Points(c)));
  }
  // The unused point keeps its place through the steps.
  ZELSubdivisionConverter c(loose.vertices, loose.triangles);
  c.SetupWorkspaceVertices(loose.vertices);
  c.SubdivideOnce();
  c.SmoothVertices();
  // New edge points are added after the old ones, so the index from the control mesh still finds
  // this point.
  const Point kept = Points(c)[loose.vertices.size() - 1];
  EXPECT_EQ(kept.x, 5.0);
  EXPECT_EQ(kept.y, 6.0);
  EXPECT_EQ(kept.z, 7.0);
}

TEST(LoopBadCalls, CountMismatchesLeaveTheWorkspace) {
  const TestMesh m = Icosphere(0);
  ZELSubdivisionConverter c(m.vertices, m.triangles);
  c.SetupWorkspaceVertices(m.vertices);
  // These copies share their bodies with the converter's lists, so the checks below detect even a
  // rewrite with equal values.
  const hvector<Point> before = c.GetWorkspacePoints();
  const hvector<ZELSimpleTriangle> beforeTriangles = c.GetTriangles();
  // Room for 13 points, the largest count passed below, so a call that wrongly goes ahead still
  // stays inside the buffer.
  std::vector<double> buffer(3 * 13, 0.0);
  hvector<ZELFloatVector3> wrong = m.vertices;
  wrong.push_back({});

  struct Case {
    const char* trace;
    std::function<void()> call;
  };
  // The mesh has 12 points, or 36 numbers. The calls try one point too many (13 points, 39
  // numbers), one too few (33), and 35, which is not a multiple of three.
  const Case cases[] = {
      {"error in SetupWorkspaceVertices", [&] { c.SetupWorkspaceVertices(wrong); }},
      {"error in SetupWorkspaceVertices", [&] { c.SetWorkspaceFromVector(3 * 11, buffer.data()); }},
      {"error in UnpackWorkspaceData", [&] { c.UnpackWorkspaceData(3 * 13, buffer.data()); }},
      {"error in UnpackWorkspaceData", [&] { c.UnpackWorkspaceData(3 * 11 + 2, buffer.data()); }},
  };
  for (const Case& k : cases) {
    // A new capture for each case, so the expected single line can't come from an earlier call.
    TraceCapture trace;
    try {
      k.call();
      ADD_FAILURE() << "no exception for " << k.trace;
    } catch (const CVGException& e) {
      EXPECT_STREQ(e.what(), "programming error");
    }
    EXPECT_EQ(trace.Lines(), std::vector<std::string>{k.trace});
    EXPECT_TRUE(c.GetWorkspacePoints().SharesBodyWith(before));
    EXPECT_TRUE(c.GetTriangles().SharesBodyWith(beforeTriangles));
  }

  // The right counts round-trip; an empty list empties the workspace.
  std::vector<double> values(3 * 12);
  c.UnpackWorkspaceData(values.size(), values.data());
  // Coordinates are packed x, y, z per point, so index 16 is the y of point 5. Float to double is
  // exact, hence EXPECT_EQ.
  EXPECT_EQ(values[3 * 5 + 1], m.vertices[5].y);
  values[0] = 42;
  c.SetWorkspaceFromVector(values.size(), values.data());
  EXPECT_EQ(Points(c)[0].x, 42.0);
  c.SetupWorkspaceVertices(hvector<ZELFloatVector3>());
  EXPECT_TRUE(c.GetWorkspacePoints().empty());
  EXPECT_TRUE(c.GetTriangles().empty());
  // Zero numbers match the workspace just emptied, so a null pointer is accepted here.
  c.SetWorkspaceFromVector(0, nullptr);
  EXPECT_TRUE(c.GetWorkspacePoints().empty());
}

TEST(LoopBadCalls, TrianglesOutsideTheWorkspaceThrow) {
  const TestMesh m = Made(3, {{0, 1, 7}});
  ZELSubdivisionConverter c(m.vertices, m.triangles);
  // Setup accepts index 7 with three points; the bad index is refused when a step uses it.
  c.SetupWorkspaceVertices(m.vertices);
  EXPECT_THROW(c.SubdivideOnce(), CVGException);
  EXPECT_THROW(c.SmoothVertices(), CVGException);
  // Still three points: the failed steps left no edge points behind.
  EXPECT_EQ(c.GetWorkspacePoints().size(), 3u);
}

}  // namespace
