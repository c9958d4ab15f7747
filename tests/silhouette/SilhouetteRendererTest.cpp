// The topological outline renderer: small meshes with known loops, the
// generator draws, a convex mesh against the hull of its projected vertices,
// a torus against the fixture renderer's object mask, the walk's failure,
// the amplitude path and the offset of loops.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "cameras/CVGCameraModel.h"
#include "core/CVGException.h"
#include "core/CVGRandom.h"
#include "geometry/CVGPlanarTests.h"
#include "silhouette/ZELLoopUncrosser.h"
#include "silhouette/ZELSilhouetteRenderer.h"
#include "tests/silhouette/AnalyticViews.h"
#include "tests/support/MatFixture.h"
#include "tests/support/MeshFixtures.h"

namespace {

using matfixture::CameraModelOf;

using Point = CVGFixedSizeVector<2>;
using Loops = hvector<ZELSimpleClosedContour>;

// A camera at the origin looking along +z whose image point of (x, y, z) is
// (x / z, y / z).
CVGPerspectiveCameraModel PlainCamera() {
  return CVGPerspectiveCameraModel(CVGEuclideanTransformation3D(), CVGIntrinsicMatrix(-1, -1, 0, 0));
}


// Vertices in the plane z = 1 at the given image points of PlainCamera.
hvector<ZELFloatVector3> Flat(std::initializer_list<Point> points) {
  hvector<ZELFloatVector3> v;
  for (const Point& p : points) v.push_back({static_cast<float>(p.x), static_cast<float>(p.y), 1.0f});
  return v;
}

std::vector<int> LabelsOf(const ZELPairLabelledClosedContour& c) {
  std::vector<int> l;
  for (const ZELVertexLabel& label : c.Labels()) l.push_back(label.vertex);
  return l;
}

double DistanceToLoops(const Loops& loops, const Point& g) {
  double best = 1e300;
  for (const ZELSimpleClosedContour& c : loops) {
    const auto& p = c.Points();
    for (std::size_t k = 0; k < p.size(); ++k) {
      const Point a = p[k], d = p[(k + 1) % p.size()] - a;
      const double l2 = d.SquaredLength();
      const double t = l2 > 0 ? std::clamp((g - a).Dot(d) / l2, 0.0, 1.0) : 0.0;
      best = std::min(best, (g - (a + d * t)).Length());
    }
  }
  return best;
}

TEST(SilhouetteRenderer, SmallMeshes) {
  const CVGPerspectiveCameraModel camera = PlainCamera();
  // (0, 0), (0, 1), (1, 0) turn clockwise with y up: the triangle faces.
  const hvector<ZELFloatVector3> v = Flat({{0, 0}, {0, 1}, {1, 0}, {1, 1}});
  struct Case {
    std::string name;
    std::vector<ZELSimpleTriangle> triangles;
    std::vector<std::vector<int>> loops;  // vertex labels of each loop
  };
  const Case cases[] = {
      {"back-facing only", {{0, 2, 1}}, {}},
      {"one triangle, from its smallest index", {{2, 0, 1}}, {{0, 1, 2}}},
      {"two triangles, the shared edge cancels", {{0, 1, 2}, {2, 1, 3}}, {{0, 1, 3, 2}}},
      {"an empty slot", {{-1, 1, 2}, {1, 3, 2}}, {{1, 3, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hvector<ZELSimpleTriangle> t;
    for (const ZELSimpleTriangle& tri : c.triangles) t.push_back(tri);
    ZELSilhouetteRenderer renderer;
    renderer.SetMesh(v, t);

    hvector<ZELPairLabelledClosedContour> labelled;
    renderer.TraceLabelledContours(&camera, labelled);
    ASSERT_EQ(labelled.size(), c.loops.size());
    for (std::size_t k = 0; k < c.loops.size(); ++k) {
      EXPECT_EQ(LabelsOf(labelled[k]), c.loops[k]);
      for (std::size_t i = 0; i < c.loops[k].size(); ++i) {
        const ZELFloatVector3& p = v[static_cast<std::size_t>(c.loops[k][i])];
        EXPECT_EQ(labelled[k].Points()[i].x, p.x);
        EXPECT_EQ(labelled[k].Points()[i].y, p.y);
      }
    }
    Loops plain, rendered;
    renderer.TraceContours(&camera, plain);
    EXPECT_EQ(plain.size(), c.loops.size());
    rendered.push_back(ZELSimpleClosedContour());
    renderer.RenderContours(&camera, rendered);
    EXPECT_EQ(rendered.size(), c.loops.size());
  }
}

// Two draws per traced point, also at amplitude 0, where the points keep
// their projections exactly.
TEST(SilhouetteRenderer, TwoDrawsPerPointAtAmplitudeZero) {
  const TestMesh sphere = Placed(Icosphere(1), 1.0, 0.3, -0.2, 5.0);
  const CVGPerspectiveCameraModel camera(CVGEuclideanTransformation3D(), CVGIntrinsicMatrix(-300.3, -299.7, 320.1, 240.2));
  ZELSilhouetteRenderer renderer;
  renderer.SetMesh(sphere.vertices, sphere.triangles);
  CVGRandom::Seed(7);
  hvector<ZELPairLabelledClosedContour> loops;
  renderer.TraceLabelledContours(&camera, loops);
  ASSERT_EQ(loops.size(), 1u);
  const int next = CVGRandom::Next();
  CVGRandom::Seed(7);
  for (int k = 0; k < 2 * loops[0].Size(); ++k) CVGRandom::Next();
  EXPECT_EQ(CVGRandom::Next(), next);
  for (int i = 0; i < loops[0].Size(); ++i) {
    const ZELFloatVector3& v = sphere.vertices[static_cast<std::size_t>(loops[0].Labels()[static_cast<std::size_t>(i)].vertex)];
    const Point p = ProjectVertex(&camera, {v.x, v.y, v.z});
    EXPECT_EQ(loops[0].Points()[static_cast<std::size_t>(i)].x, p.x);
    EXPECT_EQ(loops[0].Points()[static_cast<std::size_t>(i)].y, p.y);
  }
}

// A closed convex mesh: one loop, whose points are the corners of the convex
// hull of all projected vertices.
TEST(SilhouetteRenderer, ConvexMeshGivesItsProjectedHull) {
  const TestMesh sphere = Placed(Icosphere(2), 0.4, 0.05, 0.0, 0.4);
  for (const matfixture::Camera& view : {matfixture::LookAtCamera(320, 240, 300, 10, 20, 0, 3),
                                         matfixture::LookAtCamera(320, 240, 300, 200, -60, 30, 2.5)}) {
    const CVGPerspectiveCameraModel camera = CameraModelOf(view);
    ZELSilhouetteRenderer renderer;
    renderer.SetMesh(sphere.vertices, sphere.triangles);
    Loops loops;
    renderer.RenderContours(&camera, loops);
    ASSERT_EQ(loops.size(), 1u);

    std::vector<Point> p;
    for (const ZELFloatVector3& v : std::as_const(sphere.vertices)) p.push_back(ProjectVertex(&camera, {v.x, v.y, v.z}));
    std::sort(p.begin(), p.end(), [](const Point& a, const Point& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    std::vector<Point> hull;
    for (int pass = 0; pass < 2; ++pass) {
      const std::size_t base = hull.size();
      for (const Point& q : p) {
        while (hull.size() >= base + 2 && Cross(hull.back() - hull[hull.size() - 2], q - hull.back()) <= 0) hull.pop_back();
        hull.push_back(q);
      }
      hull.pop_back();
      std::reverse(p.begin(), p.end());
    }
    std::vector<std::pair<double, double>> expected, found;
    for (const Point& q : hull) expected.push_back({q.x, q.y});
    for (const Point& q : loops[0].Points()) found.push_back({q.x, q.y});
    std::sort(expected.begin(), expected.end());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected);
  }
}

// A torus seen obliquely: the raw loops cross (the fold of its inner side),
// and the even-odd region of the rendered contours is the fixture renderer's
// object mask, up to pixels within one pixel of the outline.
TEST(SilhouetteRenderer, TorusOutlineIsItsObjectMask) {
  const int w = 240, h = 180;
  const TestMesh torus = Placed(TorusMesh(1.0, 0.35, 48, 24), 0.35, 0.05, 0, 0.13);
  for (double elevation : {50.0, 25.0}) {
    SCOPED_TRACE(elevation);
    const matfixture::Camera view = matfixture::LookAtCamera(w, h, 220, 200, elevation, -8, 3.0);
    matfixture::Scene scene;
    scene.width = w;
    scene.height = h;
    scene.camera = view;
    scene.supersampling = 16;
    matfixture::MeshObject object;
    for (const ZELFloatVector3& v : std::as_const(torus.vertices)) object.mesh.vertices.push_back({v.x, v.y, v.z});
    for (const ZELSimpleTriangle& t : std::as_const(torus.triangles)) object.mesh.triangles.push_back({t[0], t[1], t[2]});
    scene.meshes.push_back(object);
    const matfixture::Render render = matfixture::RenderScene(scene);

    const CVGPerspectiveCameraModel camera = CameraModelOf(view);
    ZELSilhouetteRenderer renderer;
    renderer.SetMesh(torus.vertices, torus.triangles);
    Loops raw, contours;
    renderer.TraceContours(&camera, raw);
    renderer.RenderContours(&camera, contours);
    int rawCrossings = 0;
    for (std::size_t a = 0; a < raw.size(); ++a)
      for (std::size_t b = a; b < raw.size(); ++b) {
        const auto& p = raw[a].Points();
        const auto& q = raw[b].Points();
        for (std::size_t i = 0; i < p.size(); ++i)
          for (std::size_t j = a == b ? i + 1 : 0; j < q.size(); ++j)
            rawCrossings += SegmentsCross(p[i], p[(i + 1) % p.size()], q[j], q[(j + 1) % q.size()]) ? 1 : 0;
      }
    EXPECT_GT(rawCrossings, 0);
    EXPECT_EQ(contours.size(), 2u);  // the outer outline and the hole

    int objectPixels = 0, far = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const Point centre{static_cast<double>(x), static_cast<double>(y)};
        const bool expected = render.mask.ConstRow(y)[x].value == 0;
        objectPixels += expected ? 1 : 0;
        if (PointInContourSet(centre, contours) != expected && DistanceToLoops(contours, centre) > 1.0) ++far;
      }
    EXPECT_GT(objectPixels, 2000);
    EXPECT_EQ(far, 0);
  }
}

TEST(SilhouetteRenderer, Failures) {
  const CVGPerspectiveCameraModel camera = PlainCamera();
  const hvector<ZELFloatVector3> v = Flat({{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 2}});

  // From vertex 2 no edge leaves; the next one leaves vertex 3. The partial
  // loop stays in the caller's list.
  ZELBoundaryEdgeSet edges{{0, 1}, {1, 2}, {3, 4}, {4, 0}};
  hvector<ZELPairLabelledClosedContour> labelled;
  try {
    TraceBoundaryLoops(edges, &camera, v, 0.0, labelled);
    ADD_FAILURE() << "no exception";
  } catch (const CVGException& e) {
    EXPECT_STREQ(e.what(), "loop not closed");
  }
  ASSERT_EQ(labelled.size(), 1u);
  EXPECT_EQ(LabelsOf(labelled[0]), (std::vector<int>{0, 1}));

  // Two facing triangles over one edge in one direction: the uncrossing
  // fails and the rendered list stays as it was.
  ZELSilhouetteRenderer renderer;
  hvector<ZELSimpleTriangle> overlapping;
  overlapping.push_back({0, 1, 2});
  overlapping.push_back({0, 4, 2});
  renderer.SetMesh(v, overlapping);
  Loops rendered;
  rendered.push_back(ZELSimpleClosedContour());
  const Loops before = rendered;
  EXPECT_THROW(renderer.RenderContours(&camera, rendered), CVGException);
  EXPECT_TRUE(rendered.SharesBodyWith(before));

  // A vertex behind the camera.
  renderer.SetMesh(Flat({{0, 0}, {0, 1}, {1, 0}}), hvector<ZELSimpleTriangle>(1, ZELSimpleTriangle{0, 1, 2}));
  hvector<ZELFloatVector3> behind = Flat({{0, 0}, {0, 1}, {1, 0}});
  behind[1].z = -1.0f;
  renderer.SetMesh(behind, hvector<ZELSimpleTriangle>(1, ZELSimpleTriangle{0, 1, 2}));
  EXPECT_THROW(renderer.RenderContours(&camera, rendered), CVGPointBehindCameraException);
}

// With an amplitude the traced points move by at most that much, the loops
// are thinned and moved by four times it; with a rectangle they are cut to
// it.
TEST(SilhouetteRenderer, AmplitudeAndRectangle) {
  const TestMesh disc = Placed(Disc(64), 40.0, 100.0, 80.0, 1.0);
  // Disc's fans turn counter-clockwise about +z; seen through PlainCamera
  // they keep that turn, so reversed they face the camera.
  hvector<ZELSimpleTriangle> facing;
  for (const ZELSimpleTriangle& t : std::as_const(disc.triangles)) facing.push_back({t[0], t[2], t[1]});
  const CVGPerspectiveCameraModel camera = PlainCamera();
  ZELSilhouetteRenderer renderer;
  renderer.SetMesh(disc.vertices, facing);
  const hvector<ZELSimpleTriangle> front = renderer.FrontFacingTriangles(&camera);
  ASSERT_EQ(front.size(), facing.size());

  const double amp = 0.5;
  ZELBoundaryEdgeSet edges;
  CollectBoundaryEdges(front, edges);
  const Loops loops = ContoursFromBoundaryEdges(edges, &camera, disc.vertices, nullptr, amp);
  ASSERT_EQ(loops.size(), 1u);
  for (const Point& p : loops[0].Points()) {
    const double r = std::hypot(p.x - 100.0, p.y - 80.0);
    // The loop runs clockwise (x to the right, y up), so -4 amp along the
    // right-hand perpendicular moves it outwards: 4 amp, give or take the
    // jitter (amp in x and in y) and the tilt of the thinned rim's chords.
    EXPECT_GT(r, 40 + 4 * amp - 2 * amp - 0.5);
    EXPECT_LT(r, 40 + 4 * amp + 2 * amp + 0.5);
  }

  ZELBoundaryEdgeSet again;
  CollectBoundaryEdges(front, again);
  const ZELBoundingBox rectangle{150.0, 90.0, 90.0, 30.0};  // max x, max y, min x, min y
  const Loops cut = ContoursFromBoundaryEdges(again, &camera, disc.vertices, &rectangle, 0.0);
  ASSERT_EQ(cut.size(), 1u);
  for (const Point& p : cut[0].Points()) {
    EXPECT_GE(p.x, 90.0 - 1e-9);
    EXPECT_LE(p.y, 90.0 + 1e-9);
    EXPECT_LE(std::hypot(p.x - 100.0, p.y - 80.0), 40.0 + 1e-4);  // float vertices
  }
}

TEST(OffsetContours, SquareCornersAndMovedEdges) {
  const std::vector<Point> square{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "clockwise" : "counter-clockwise");
    ZELSimpleClosedContour c;
    std::vector<Point> p = square;
    if (reversed) std::reverse(p.begin(), p.end());
    for (const Point& q : p) c.AppendPoint(q, -1);
    const Loops out = OffsetContours(Loops(1, c), 0.0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].Size(), reversed ? 8 : 12);
    for (const Point& q : out[0].Points()) {
      double nearest = 1e9;
      for (const Point& corner : square) nearest = std::min(nearest, (q - corner).Length());
      EXPECT_LE(nearest, 0.01 * std::sqrt(2.0) + 1e-12);
    }
  }

  // Every moved edge lies within 0.01 of D from its line, on its right.
  std::mt19937 rng(4);
  std::uniform_real_distribution<double> u(-1, 1);
  ZELSimpleClosedContour star;
  const int n = 14;
  std::vector<Point> p;
  for (int k = 0; k < n; ++k) {
    const double a = -2 * std::numbers::pi * k / n, r = (k % 2 ? 10 : 25) + u(rng);
    p.push_back({50 + r * std::cos(a), 50 + r * std::sin(a)});
    star.AppendPoint(p.back(), -1);
  }
  for (double D : {2.0, -1.5}) {
    const Loops out = OffsetContours(Loops(1, star), D);
    ASSERT_EQ(out.size(), 1u);
    const auto& q = out[0].Points();
    // Each edge's two moved ends follow a possible bisector point, in order.
    std::size_t i = 0;
    for (int k = 0; k < n; ++k) {
      const Point a = p[static_cast<std::size_t>(k)], b = p[static_cast<std::size_t>((k + 1) % n)];
      const Point g = (b - a) / (b - a).Length();
      const Point right{g.y, -g.x};
      auto offset = [&](const Point& m) { return (m - a).Dot(right); };
      if (std::abs(offset(q[i]) - D) > 0.0100001 || std::abs((q[i] - a).Dot(g)) > 1e-9) ++i;  // bisector point
      ASSERT_LT(i + 1, q.size());
      EXPECT_NEAR(offset(q[i]), D, 0.01) << k;
      EXPECT_NEAR(offset(q[i + 1]), D, 0.01) << k;
      EXPECT_NEAR((q[i] - a).Dot(g), 0.0, 1e-9);
      EXPECT_NEAR((q[i + 1] - a).Dot(g), (b - a).Length(), 1e-9);
      i += 2;
    }
    EXPECT_EQ(i, q.size());
  }
}

}  // namespace
