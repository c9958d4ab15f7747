// The polygon generator: faces, holes, islands and collinear segments of
// small solids, its inconsistency and singularity failures, and seeded convex
// polyhedra against a brute-force enumeration of plane triples.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "core/CVGRandom.h"
#include "silhouette/ZELPolygonGenerator.h"
#include "tests/support/HullChecks.h"
#include "tests/support/TraceCapture.h"

namespace {

using Vec = CVGFixedSizeVector<3>;

struct Plane {
  Vec n;
  double d;
};

// Solids given as planes (outward normals) and the triples of their
// vertices.
struct Solid {
  std::vector<Plane> planes;
  std::vector<std::array<int, 3>> vertices;
};

struct Result {
  hvector<ZELFloatVector3> vertices;
  hvector<ZELSimpleTriangle> triangles;
  hvector<ZELPolygonLoops> polygons;
  hvector<Vec> normals;
  hvector<double> distances;
};

Result Generate(const Solid& solid) {
  ZELGLTriangulator triangulator;
  ZELPolygonGenerator generator(&triangulator);
  for (std::size_t i = 0; i < solid.planes.size(); ++i) {
    const double n[3] = {solid.planes[i].n.x, solid.planes[i].n.y, solid.planes[i].n.z};
    generator.AddPlane(static_cast<int>(i), n, solid.planes[i].d);
  }
  for (const auto& v : solid.vertices) generator.AddVertex(v[0], v[1], v[2]);
  generator.generate();
  return {generator.GetVertices(), generator.GetTriangles(), generator.GetPolygons(),
          generator.GetPolygonNormals(), generator.GetPolygonDistances()};
}

// An axis-aligned box [lo, hi] using the plane indices given for
// -x, +x, -y, +y, -z, +z (appending the planes not yet in the solid).
void AddBox(Solid& s, Vec lo, Vec hi, std::array<int, 6> index) {
  const Plane planes[6] = {{Vec(-1, 0, 0), -lo.x}, {Vec(1, 0, 0), hi.x}, {Vec(0, -1, 0), -lo.y},
                           {Vec(0, 1, 0), hi.y},   {Vec(0, 0, -1), -lo.z}, {Vec(0, 0, 1), hi.z}};
  for (int i = 0; i < 6; ++i) {
    if (static_cast<std::size_t>(index[i]) >= s.planes.size()) s.planes.resize(index[i] + 1);
    s.planes[static_cast<std::size_t>(index[i])] = planes[i];
  }
  for (int x = 0; x < 2; ++x)
    for (int y = 0; y < 2; ++y)
      for (int z = 0; z < 2; ++z) s.vertices.push_back({index[x], index[2 + y], index[4 + z]});
}

Vec At(const hvector<ZELFloatVector3>& v, int i) {
  const ZELFloatVector3& p = v[static_cast<std::size_t>(i)];
  return Vec(p.x, p.y, p.z);
}

// The Newell normal of a loop.
Vec LoopNormal(const hvector<ZELFloatVector3>& vertices, const hvector<int>& loop) {
  Vec n(0, 0, 0);
  for (std::size_t i = 0; i < loop.size(); ++i)
    n += Cross(At(vertices, loop[i]), At(vertices, loop[(i + 1) % loop.size()]));
  return n;
}

void ExpectClosedSolid(const Result& r, double volume) {
  const hullchecks::EdgeUse edges = hullchecks::CheckEdges(r.triangles);
  EXPECT_TRUE(edges.closed);
  EXPECT_TRUE(edges.oriented);
  EXPECT_NEAR(hullchecks::SignedVolume(r.triangles, r.vertices), volume, 1e-5 * volume);
  // The face lists are parallel, and every loop turns about its face's normal
  // as the area it encloses says (outer loops positive, holes negative).
  ASSERT_EQ(r.polygons.size(), r.normals.size());
  ASSERT_EQ(r.polygons.size(), r.distances.size());
  for (std::size_t f = 0; f < r.polygons.size(); ++f)
    for (std::size_t l = 0; l < r.polygons[f].size(); ++l) {
      const double turn = LoopNormal(r.vertices, r.polygons[f][l]).Dot(r.normals[f]);
      if (l == 0) {
        EXPECT_GT(turn, 0.0);
      } else {
        EXPECT_LT(turn, 0.0);
      }
      for (int v : r.polygons[f][l])
        EXPECT_NEAR(At(r.vertices, v).Dot(r.normals[f]), r.distances[f], 1e-5);
    }
}

TEST(PolygonGenerator, CubeGivesSixQuadsAndTwelveTriangles) {
  Solid cube;
  AddBox(cube, Vec(-0.5, -0.5, -0.5), Vec(0.5, 0.5, 0.5), {0, 1, 2, 3, 4, 5});
  const Result r = Generate(cube);
  EXPECT_EQ(r.vertices.size(), 8u);
  ASSERT_EQ(r.polygons.size(), 6u);
  for (const ZELPolygonLoops& face : r.polygons) {
    ASSERT_EQ(face.size(), 1u);
    EXPECT_EQ(face[0].size(), 4u);
  }
  EXPECT_EQ(r.triangles.size(), 12u);
  const hullchecks::EdgeUse edges = hullchecks::CheckEdges(r.triangles);
  EXPECT_EQ(static_cast<int>(edges.vertices) - static_cast<int>(edges.edges) +
                static_cast<int>(r.triangles.size()),
            2);
  ExpectClosedSolid(r, 1.0);
}

TEST(PolygonGenerator, RepeatedPlanesAndKnownTriplesAddNothing) {
  ZELGLTriangulator triangulator;
  ZELPolygonGenerator generator(&triangulator);
  generator.AddVertex(3, 3, 5);
  EXPECT_EQ(generator.GetVertices().size(), 0u);
  generator.AddVertex(1, 3, 5);
  generator.AddVertex(5, 1, 3);
  generator.AddVertex(3, 5, 1);
  EXPECT_EQ(generator.GetVertices().size(), 1u);
  // Two cells reporting the same cube corners leave one cube.
  Solid cube;
  AddBox(cube, Vec(0, 0, 0), Vec(1, 1, 1), {0, 1, 2, 3, 4, 5});
  const auto once = cube.vertices;
  for (auto v : once) cube.vertices.push_back({v[2], v[0], v[1]});
  const Result r = Generate(cube);
  EXPECT_EQ(r.vertices.size(), 8u);
  EXPECT_EQ(r.triangles.size(), 12u);
}

TEST(PolygonGenerator, FrameHasARingFaceAndAnIslandInItsHoleIsAFaceOfItsOwn) {
  // A 4 x 4 x 1 frame around a 2 x 2 hole, and a 1 x 1 x 1 block standing
  // in the hole; all share the top plane 4 and the bottom plane 5.
  Solid s;
  s.planes.resize(14);
  AddBox(s, Vec(-2, -2, 0), Vec(2, 2, 1), {0, 1, 2, 3, 4, 5});
  // The hole's sides face into the hole.
  s.planes[6] = {Vec(1, 0, 0), -1};
  s.planes[7] = {Vec(-1, 0, 0), -1};
  s.planes[8] = {Vec(0, 1, 0), -1};
  s.planes[9] = {Vec(0, -1, 0), -1};
  for (int x : {6, 7})
    for (int y : {8, 9})
      for (int z : {4, 5}) s.vertices.push_back({x, y, z});
  const Result frame = Generate(s);
  ExpectClosedSolid(frame, 12.0);
  int ringFaces = 0;
  for (std::size_t f = 0; f < frame.polygons.size(); ++f)
    if (frame.polygons[f].size() == 2) {
      ++ringFaces;
      EXPECT_EQ(frame.polygons[f][0].size(), 4u);
      EXPECT_EQ(frame.polygons[f][1].size(), 4u);
    }
  EXPECT_EQ(ringFaces, 2);  // top and bottom
  // Triangles only over the ring: none has its centroid in the hole.
  for (const ZELSimpleTriangle& t : frame.triangles) {
    const Vec c = (At(frame.vertices, t[0]) + At(frame.vertices, t[1]) + At(frame.vertices, t[2])) / 3;
    EXPECT_FALSE(std::fabs(c.x) < 1 && std::fabs(c.y) < 1) << c.x << ", " << c.y << ", " << c.z;
  }

  AddBox(s, Vec(-0.5, -0.5, 0), Vec(0.5, 0.5, 1), {10, 11, 12, 13, 4, 5});
  const Result withIsland = Generate(s);
  ExpectClosedSolid(withIsland, 13.0);
  int topFaces = 0;
  for (std::size_t f = 0; f < withIsland.polygons.size(); ++f)
    if (withIsland.normals[f].z > 0.5) {
      ++topFaces;
      EXPECT_EQ(withIsland.polygons[f].size(), withIsland.polygons[f][0].size() == 4 &&
                                                       std::fabs(At(withIsland.vertices,
                                                                    withIsland.polygons[f][0][0]).x) < 1
                                                   ? 1u
                                                   : 2u);
    }
  EXPECT_EQ(topFaces, 2);
}

TEST(PolygonGenerator, FourVerticesOnOneLinePairUpInOrder) {
  // Two unit cubes at x in [0, 1] and [2, 3] sharing their y and z planes:
  // every line along x carries four vertices.
  Solid s;
  AddBox(s, Vec(0, 0, 0), Vec(1, 1, 1), {0, 1, 2, 3, 4, 5});
  AddBox(s, Vec(2, 0, 0), Vec(3, 1, 1), {6, 7, 2, 3, 4, 5});
  const Result r = Generate(s);
  ExpectClosedSolid(r, 2.0);
  EXPECT_EQ(r.polygons.size(), 12u);
  for (const ZELPolygonLoops& face : r.polygons) {
    ASSERT_EQ(face.size(), 1u);
    ASSERT_EQ(face[0].size(), 4u);
    // Every loop stays with one cube.
    std::set<bool> sides;
    for (int v : face[0]) sides.insert(At(r.vertices, v).x > 1.5);
    EXPECT_EQ(sides.size(), 1u);
  }
}

TEST(PolygonGenerator, NotchPassingAnEdgeCloserThanFloatSpacingStaysOneFace) {
  // A prism over a 3 x 1 rectangle whose top side has a V notch reaching
  // down to 1e-9 above the bottom side: rounded to float, the notch's tip
  // would lie on that side and its faces would touch themselves.
  const double gap = 1e-9;
  const std::vector<std::array<double, 2>> outline = {
      {0, 1}, {3, 1}, {3, 2}, {2, 2}, {1.5, 1 + gap}, {1, 2}, {0, 2}};
  const int n = static_cast<int>(outline.size());
  Solid s;
  for (int i = 0; i < n; ++i) {
    const auto& a = outline[static_cast<std::size_t>(i)];
    const auto& b = outline[static_cast<std::size_t>((i + 1) % n)];
    Vec normal(b[1] - a[1], a[0] - b[0], 0);
    normal = normal / std::sqrt(normal.Dot(normal));
    s.planes.push_back({normal, normal.x * a[0] + normal.y * a[1]});
  }
  s.planes.push_back({Vec(0, 0, -1), 0});
  s.planes.push_back({Vec(0, 0, 1), 1});
  for (int i = 0; i < n; ++i)
    for (int cap : {n, n + 1}) s.vertices.push_back({(i + n - 1) % n, i, cap});
  const Result r = Generate(s);
  ExpectClosedSolid(r, 3.0 - 0.5 * (1 - gap));
  EXPECT_EQ(r.polygons.size(), static_cast<std::size_t>(n + 2));
}

TEST(PolygonGenerator, InconsistentAndSingularInputIsReportedForItsPlane) {
  struct Case {
    const char* name;
    Solid solid;
    const char* warning;
  };
  const double r = 1 / std::sqrt(2.0);
  const std::vector<Case> cases = {
      {"open chain",
       {{{Vec(0, 0, 1), 0}, {Vec(1, 0, 0), 0}, {Vec(0, 1, 0), 0}, {Vec(1, 0, 0), 1}},
        {{0, 1, 2}, {0, 2, 3}}},
       "ZELPolygonGenerator: Non-closed polygon detected - input data is inconsistent"},
      {"three vertices on a line",
       {{{Vec(0, 0, 1), 0}, {Vec(1, 0, 0), 0}, {Vec(0, 1, 0), 0}, {Vec(1, 0, 0), 1}, {Vec(1, 0, 0), 2}},
        {{0, 1, 2}, {0, 2, 3}, {0, 2, 4}}},
       "ZELPolygonGenerator: Odd number of vertices along polygon edge - input data is inconsistent"},
      {"three planes through one line",
       {{{Vec(1, 0, 0), 0}, {Vec(0, 1, 0), 0}, {Vec(r, r, 0), 0}}, {{0, 1, 2}}},
       "ZELPolygonGenerator: singular vertex - input data is inconsistent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TraceCapture trace;
    try {
      Generate(c.solid);
      ADD_FAILURE() << "no error";
    } catch (const ZELTriangulationException& e) {
      EXPECT_STREQ(e.what(), "Rethrow an exception from ZELPolygonGenerator::generate()");
      EXPECT_EQ(e.Code(), 0);
    }
    const std::string warning =
        std::string("ZELPolygonGenerator: Warning - aborting plane due to caught exception. ") + c.warning;
    EXPECT_NE(std::find(trace.lines.begin(), trace.lines.end(), warning), trace.lines.end());
  }
}

// Seeded convex polyhedra: the generator is given the vertices that a brute-
// force enumeration of plane triples finds, and must return exactly those
// points and a closed surface of the test's own volume.
TEST(PolygonGenerator, SeededConvexPolyhedraMatchBruteForce) {
  CVGRandom::Seed(5);
  auto uniform = [] { return 2.0 * CVGRandom::Next() / CVGRandom::Max - 1.0; };
  for (int trial = 0; trial < 12; ++trial) {
    SCOPED_TRACE(trial);
    std::vector<Plane> planes;
    // A bounding box, then random half-spaces n . x <= d.
    for (int a = 0; a < 3; ++a)
      for (int s : {-1, 1}) {
        Vec n(0, 0, 0);
        n[a] = s;
        planes.push_back({n, 1.4});
      }
    const int count = 6 + trial * 2;
    while (static_cast<int>(planes.size()) < 6 + count) {
      Vec n(uniform(), uniform(), uniform());
      if (n.Length() < 0.2 || n.Length() > 1) continue;
      planes.push_back({n / n.Length(), 0.8 + 0.4 * (uniform() + 1) / 2});
    }
    // Brute force: every triple, solved by Cramer's rule, kept when inside
    // every half-space.
    const int P = static_cast<int>(planes.size());
    std::vector<std::array<int, 3>> triples;
    std::vector<Vec> points;
    for (int i = 0; i < P; ++i)
      for (int j = i + 1; j < P; ++j)
        for (int k = j + 1; k < P; ++k) {
          const Vec &a = planes[i].n, &b = planes[j].n, &c = planes[k].n;
          const double det = a.Dot(Cross(b, c));
          if (std::fabs(det) < 1e-9) continue;
          const Vec x = (Cross(b, c) * planes[i].d + Cross(c, a) * planes[j].d + Cross(a, b) * planes[k].d) / det;
          bool inside = true;
          for (const Plane& p : planes) inside = inside && p.n.Dot(x) <= p.d + 1e-9;
          if (inside) {
            triples.push_back({i, j, k});
            points.push_back(x);
          }
        }
    // The test's own volume: pyramids from the centroid over each face, the
    // face's points ordered by angle about their mean.
    Vec centre(0, 0, 0);
    for (const Vec& x : points) centre += x;
    centre /= static_cast<double>(points.size());
    double volume = 0.0;
    for (int f = 0; f < P; ++f) {
      std::vector<Vec> face;
      for (std::size_t v = 0; v < triples.size(); ++v)
        if (std::find(triples[v].begin(), triples[v].end(), f) != triples[v].end()) face.push_back(points[v]);
      if (face.size() < 3) continue;
      Vec m(0, 0, 0);
      for (const Vec& x : face) m += x;
      m /= static_cast<double>(face.size());
      const Vec n = planes[f].n;
      const Vec u = (face[0] - m) / (face[0] - m).Length();
      const Vec w = Cross(n, u);
      std::sort(face.begin(), face.end(), [&](const Vec& a, const Vec& b) {
        return std::atan2((a - m).Dot(w), (a - m).Dot(u)) < std::atan2((b - m).Dot(w), (b - m).Dot(u));
      });
      double area = 0.0;
      for (std::size_t i = 0; i < face.size(); ++i)
        area += Cross(face[i] - m, face[(i + 1) % face.size()] - m).Dot(n) / 2;
      volume += area * (planes[f].d - n.Dot(centre)) / 3;
    }

    Solid solid{planes, triples};
    const Result r = Generate(solid);
    ASSERT_EQ(r.vertices.size(), points.size());
    for (std::size_t v = 0; v < points.size(); ++v)
      EXPECT_LT((At(r.vertices, static_cast<int>(v)) - points[v]).Length(), 1e-5);
    const hullchecks::EdgeUse edges = hullchecks::CheckEdges(r.triangles);
    EXPECT_TRUE(edges.closed);
    EXPECT_TRUE(edges.oriented);
    EXPECT_EQ(edges.vertices, points.size());
    // The surface over the exact points (vertex v is the generator's v).
    const double generated =
        hullchecks::SignedVolume(r.triangles, [&](int i) { return points[static_cast<std::size_t>(i)]; });
    EXPECT_NEAR(generated, volume, 1e-9 * volume);
  }
}

}  // namespace
