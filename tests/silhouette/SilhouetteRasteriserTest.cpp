// The mesh-outline rasteriser: its row rule, silhouette-edge chains, open and
// empty meshes, failures, and its raster of a cube, an icosphere and a torus
// against the fixture renderer's object masks seen by the same cameras.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cameras/CVGCameraModel.h"
#include "core/CVGException.h"
#include "mesh/ZELArrayTriangulation.h"
#include "silhouette/ZELBoundaryTracer.h"
#include "silhouette/ZELPolygonSet2D.h"
#include "silhouette/ZELSilhouetteRasteriser.h"
#include "tests/silhouette/AnalyticViews.h"
#include "tests/silhouette/MaskSpans.h"
#include "tests/support/MatFixture.h"
#include "tests/support/MeshFixtures.h"

namespace {

using matfixture::CameraModelOf;

using Point = CVGFixedSizeVector<2>;
using Mask = CVGMemoryArray2D<char>;

// A camera at the origin looking along +z whose image point of (x, y, z) is
// (x / z, y / z).
CVGPerspectiveCameraModel PlainCamera() {
  return CVGPerspectiveCameraModel(CVGEuclideanTransformation3D(), CVGIntrinsicMatrix(-1, -1, 0, 0));
}

// Outward-facing triangles: a cube of half size h about c.
TestMesh Cube(double h, double cx, double cy, double cz) {
  TestMesh mesh;
  for (int i = 0; i < 8; ++i)
    mesh.vertices.push_back({static_cast<float>(cx + ((i & 1) ? h : -h)),
                             static_cast<float>(cy + ((i & 2) ? h : -h)),
                             static_cast<float>(cz + ((i & 4) ? h : -h))});
  // Each face counter-clockwise seen from outside.
  const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                           {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& f : faces) {
    mesh.triangles.push_back({f[0], f[1], f[2]});
    mesh.triangles.push_back({f[0], f[2], f[3]});
  }
  return mesh;
}

matfixture::Mesh FixtureMesh(const TestMesh& mesh) {
  matfixture::Mesh out;
  for (const ZELFloatVector3& v : std::as_const(mesh.vertices)) out.vertices.push_back({v.x, v.y, v.z});
  for (const ZELSimpleTriangle& t : std::as_const(mesh.triangles)) out.triangles.push_back({t[0], t[1], t[2]});
  return out;
}

std::vector<double> RowEnds(const ZELSimpleRasterPolygon& p, int r) {
  std::vector<double> ends;
  if (p.HasNodes(r))
    for (const auto& node : p.GetRow(r)) ends.push_back(node.x);
  return ends;
}

TEST(SilhouetteRasteriser, RowRuleTable) {
  struct Case {
    double y0, y1;  // image y of the two ends of an upright quad's sides
    int first, last;  // rows that get a span; last < first for none
  };
  const Case cases[] = {
      {2.0, 5.0, 3, 5},    // a top end on a row line gives no node, a bottom end does
      {2.5, 3.5, 3, 3},    // samples at 3 only
      {2.1, 2.9, 0, -1},   // between two row lines
      {3.0, 3.0, 0, -1},   // horizontal edges
      {-3.2, -1.0, -3, -1},
  };
  const CVGPerspectiveCameraModel camera = PlainCamera();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.y0) + ".." + std::to_string(c.y1));
    ZELSilhouetteRasteriser rasteriser(1.0);
    hvector<ZELFloatVector3> vertices;
    for (const auto& p : {std::pair{0.0, c.y0}, {4.0, c.y0}, {4.0, c.y1}, {0.0, c.y1}})
      vertices.push_back({static_cast<float>(p.first), static_cast<float>(p.second), 1.0f});
    rasteriser.SetMesh(vertices, {});
    // The left side runs down (enters), the right side up (leaves).
    ZELSimpleRasterPolygon polygon(99, false);
    rasteriser.RasteriseEdges(&camera, {{0, 3}, {3, 2}, {2, 1}, {1, 0}}, polygon);
    EXPECT_EQ(polygon.FirstRow(), static_cast<int>(std::floor(c.y0)));
    EXPECT_TRUE(polygon.Polarity());
    int first = 1000, last = -1000;
    for (int r = polygon.FirstRow(); r <= polygon.LastRow(); ++r) {
      if (!polygon.HasNodes(r)) continue;
      EXPECT_EQ(RowEnds(polygon, r), (std::vector<double>{0.0, 4.0})) << r;
      first = std::min(first, r);
      last = std::max(last, r);
    }
    if (c.last < c.first) {
      EXPECT_EQ(first, 1000);
    } else {
      EXPECT_EQ(first, c.first);
      EXPECT_EQ(last, c.last);
    }
  }
}

// The silhouette edges of a closed convex mesh seen from outside form one
// closed chain, each edge directed as in its camera-facing triangle.
TEST(SilhouetteRasteriser, ConvexMeshGivesOneDirectedChain) {
  const TestMesh sphere = Icosphere(2);
  ZELSilhouetteRasteriser rasteriser(1.0);
  rasteriser.SetMesh(sphere.vertices, sphere.triangles);
  const matfixture::Camera views[] = {matfixture::LookAtCamera(320, 240, 300, 10, 20, 0, 5),
                                      matfixture::LookAtCamera(320, 240, 300, 200, -60, 30, 3),
                                      matfixture::LookAtCamera(320, 240, 300, 95, 89, 0, 8)};
  for (const matfixture::Camera& view : views) {
    const CVGPerspectiveCameraModel camera = CameraModelOf(view);
    const CVGFixedSizeVector<3> c = camera.CameraCentre();
    ZELSilhouetteRasteriser::EdgeList edges;
    edges.emplace_back(-5, -5);  // cleared
    rasteriser.FindSilhouetteEdges(&camera, edges);
    ASSERT_GE(edges.size(), 3u);
    std::map<int, int> next;
    for (const auto& [a, b] : edges) {
      EXPECT_TRUE(next.emplace(a, b).second) << "two edges leave " << a;
      // Some facing triangle holds a -> b; the one across it does not face.
      int facingHolders = 0, otherHolders = 0;
      for (const ZELSimpleTriangle& t : std::as_const(sphere.triangles)) {
        auto point = [&](int k) {
          const ZELFloatVector3& v = sphere.vertices[static_cast<std::size_t>(t[k])];
          return CVGFixedSizeVector<3>{v.x, v.y, v.z};
        };
        const CVGFixedSizeVector<3> n = Cross(point(1) - point(0), point(2) - point(1));
        const bool faces = (point(0) - c).Dot(n) < 0;
        for (int k = 0; k < 3; ++k) {
          if (t[k] == a && t[(k + 1) % 3] == b) facingHolders += faces ? 1 : 100;
          if (t[k] == b && t[(k + 1) % 3] == a) otherHolders += faces ? 100 : 1;
        }
      }
      EXPECT_EQ(facingHolders, 1);
      EXPECT_EQ(otherHolders, 1);
    }
    // Following the edges from any one visits them all and returns.
    int v = edges[0].first, steps = 0;
    do {
      ASSERT_TRUE(next.count(v));
      v = next[v];
      ++steps;
    } while (v != edges[0].first && steps <= static_cast<int>(edges.size()));
    EXPECT_EQ(steps, static_cast<int>(edges.size()));
  }
}

// An open disc facing the camera: its border is the outline, and the raster
// equals the polygon-set rasterisation of the projected border, scale
// included.
TEST(SilhouetteRasteriser, OpenMeshBorderIsTheOutline) {
  const TestMesh disc = Placed(Disc(40), 1.0, 0.2, -0.1, 4.0);
  // Disc's fans turn counter-clockwise about +z, away from a camera on the
  // -z side; reversed, they face it.
  hvector<ZELSimpleTriangle> facing;
  for (const ZELSimpleTriangle& t : std::as_const(disc.triangles)) facing.push_back({t[0], t[2], t[1]});
  const CVGPerspectiveCameraModel camera(CVGEuclideanTransformation3D(), CVGIntrinsicMatrix(-60, -45, 100, 80));
  for (double scale : {1.0, 2.0, 0.75}) {
    SCOPED_TRACE(scale);
    ZELSilhouetteRasteriser rasteriser(scale);
    rasteriser.SetMesh(disc.vertices, facing);
    ZELSimpleRasterPolygon raster(0, true);
    rasteriser.RasteriseSilhouette(&camera, raster);
    // The border runs as the facing triangles do: n, n - 1, ..., 1.
    ZELPolygonSet2D border;
    for (int i = 40; i >= 1; --i) {
      const ZELFloatVector3& v = disc.vertices[static_cast<std::size_t>(i)];
      const CVGPoint2D p = camera.Project(CVGPoint3D(v.x, v.y, v.z));
      const Point q{p.x, p.y / scale};
      if (i == 40)
        border.BeginContour(q);
      else
        border.AddPoint(q);
    }
    border.CloseContour();
    border.BuildQuadTree();
    // The polygon-set pairing is the opposite one: clear polarity to match.
    ZELSimpleRasterPolygon reference(0, false);
    RasterisePolygonSet(border, reference);
    ASSERT_GT(RasterPolygonArea(reference), 100.0);
    EXPECT_NEAR(CompareRasterPolygons(raster, reference, 1.0), 0.0, 1e-9);
  }
  // Seen from behind, no triangle faces the camera: no edges, no spans.
  ZELSilhouetteRasteriser rasteriser(1.0);
  rasteriser.SetMesh(disc.vertices, disc.triangles);
  ZELSimpleRasterPolygon none(0, true);
  rasteriser.RasteriseSilhouette(&camera, none);
  EXPECT_EQ(RasterPolygonArea(none), 0.0);
  EXPECT_EQ(none.XMinimum(), 1e6);
}

// A mesh the rasteriser is lent is never deleted by it; a made one is, with
// the rasteriser or when another mesh is set (the leak checker watches).
TEST(SilhouetteRasteriser, MeshOwnershipAndFailures) {
  const TestMesh cube = Cube(0.5, 0, 0, 6);
  ZELArrayTriangulation lent(cube.vertices, cube.triangles);
  const CVGPerspectiveCameraModel camera(CVGEuclideanTransformation3D(), CVGIntrinsicMatrix(-100, -100, 50, 50));
  {
    ZELSilhouetteRasteriser rasteriser(1.0);
    rasteriser.SetMesh(cube.vertices, cube.triangles);
    EXPECT_TRUE(rasteriser.OwnsMesh());
    rasteriser.SetTriangulation(&lent);
    EXPECT_FALSE(rasteriser.OwnsMesh());
    EXPECT_EQ(rasteriser.Mesh(), &lent);
    rasteriser.SetMesh(cube.vertices, cube.triangles);
    rasteriser.SetMesh(cube.vertices, cube.triangles);
    // The owned mesh handed back (after changing it) stays alive and owned.
    rasteriser.SetTriangulation(const_cast<ZELTriangulation*>(rasteriser.Mesh()));
    EXPECT_TRUE(rasteriser.OwnsMesh());
    EXPECT_EQ(rasteriser.Mesh()->GetTriangleCount(), 12);
    rasteriser.SetTriangulation(&lent);
  }
  EXPECT_EQ(lent.GetTriangleCount(), 12);

  ZELSilhouetteRasteriser rasteriser(1.0);
  ZELSimpleRasterPolygon polygon(0, true);
  EXPECT_THROW(rasteriser.RasteriseSilhouette(&camera, polygon), CVGException);  // no mesh yet
  rasteriser.SetTriangulation(&lent);
  rasteriser.RasteriseSilhouette(&camera, polygon);
  const double area = RasterPolygonArea(polygon);
  EXPECT_GT(area, 0.0);

  // A projective camera is refused; the polygon stays as it was.
  const CVGProjectiveCameraModel projective = camera.GetProjectiveCameraModel();
  try {
    rasteriser.RasteriseSilhouette(&projective, polygon);
    ADD_FAILURE() << "no exception";
  } catch (const CVGException& e) {
    EXPECT_STREQ(e.what(), "Sorry - silhouette rendering only implemented for perspective cameras!");
  }
  EXPECT_EQ(RasterPolygonArea(polygon), area);

  // A corner behind the camera.
  const TestMesh straddling = Cube(0.5, 0, 0, 0.2);
  rasteriser.SetMesh(straddling.vertices, straddling.triangles);
  EXPECT_THROW(rasteriser.RasteriseSilhouette(&camera, polygon), CVGPointBehindCameraException);

  // An empty mesh: no edges and no rows.
  rasteriser.SetMesh({}, {});
  ZELSilhouetteRasteriser::EdgeList edges{{1, 2}};
  rasteriser.FindSilhouetteEdges(&camera, edges);
  EXPECT_TRUE(edges.empty());
  rasteriser.RasteriseSilhouette(&camera, polygon);
  EXPECT_EQ(polygon.RowCount(), 0);
}

struct RenderedView {
  std::string name;
  TestMesh mesh;
  matfixture::Camera camera;
};

// Each object's raster against the renderer's object mask (a pixel is object
// when at least half of its samples meet it): every row end within one pixel
// where both have the same spans; rows whose spans differ (where the outline
// runs along a row) differ by little area. Then against the raster of the
// traced mask, as the cost functions compare them.
TEST(SilhouetteRasteriser, MatchesRenderedObjectMasks) {
  const int w = 240, h = 180;
  std::vector<RenderedView> views;
  views.push_back({"cube", Cube(0.3, 0.1, -0.05, 0.3), matfixture::LookAtCamera(w, h, 260, 30, 35, 0, 3.2)});
  views.push_back({"cube, rolled", Cube(0.3, 0.0, 0.0, 0.3), matfixture::LookAtCamera(w, h, 260, 75, 20, 12, 3.0)});
  views.push_back({"icosphere", Placed(Icosphere(3), 0.35, 0, 0, 0.35),
                   matfixture::LookAtCamera(w, h, 240, 140, 40, 0, 2.8)});
  views.push_back({"torus", Placed(TorusMesh(1.0, 0.35, 48, 24), 0.35, 0.05, 0, 0.13),
                   matfixture::LookAtCamera(w, h, 220, 200, 50, -8, 3.0)});
  for (const RenderedView& view : views) {
    SCOPED_TRACE(view.name);
    matfixture::Scene scene;
    scene.width = w;
    scene.height = h;
    scene.camera = view.camera;
    scene.supersampling = 16;
    matfixture::MeshObject object;
    object.mesh = FixtureMesh(view.mesh);
    scene.meshes.push_back(object);
    const matfixture::Render render = matfixture::RenderScene(scene);
    const ZELSimpleRasterPolygon pixels = maskspans::MaskRaster(render.mask);
    ASSERT_GT(RasterPolygonArea(pixels), 1000.0);

    ZELSilhouetteRasteriser rasteriser(1.0);
    rasteriser.SetMesh(view.mesh.vertices, view.mesh.triangles);
    const CVGPerspectiveCameraModel camera = CameraModelOf(view.camera);
    ZELSimpleRasterPolygon raster(0, true);
    rasteriser.RasteriseSilhouette(&camera, raster);

    int differingRows = 0;
    for (int r = std::min(raster.FirstRow(), pixels.FirstRow()); r <= std::max(raster.LastRow(), pixels.LastRow());
         ++r) {
      const std::vector<double> a = RowEnds(raster, r), b = RowEnds(pixels, r);
      if (a.size() == b.size()) {
        for (std::size_t k = 0; k < a.size(); ++k) EXPECT_LE(std::abs(a[k] - b[k]), 1.0) << "row " << r;
        continue;
      }
      ++differingRows;
      double lengthA = 0, lengthB = 0;
      for (std::size_t k = 0; k + 1 < a.size(); k += 2) lengthA += a[k + 1] - a[k];
      for (std::size_t k = 0; k + 1 < b.size(); k += 2) lengthB += b[k + 1] - b[k];
      EXPECT_LE(std::abs(lengthA - lengthB), 4.0) << "row " << r;
    }
    EXPECT_LE(differingRows, 2);

    // Traced outlines run through the background pixels beside the subject;
    // move them to the raster's frame.
    ZELBoundaryTracer tracer(1, 0, 0.0, 1);
    hvector<hvector<Point>> loops;
    tracer.TraceToLoops(render.mask, loops);
    ZELPolygonSet2D set;
    double perimeter = 0.0;
    for (const hvector<Point>& loop : loops) {
      set.BeginContour({loop[0].x + 0.5, loop[0].y + 0.5});
      for (std::size_t k = 1; k < loop.size(); ++k) set.AddPoint({loop[k].x + 0.5, loop[k].y + 0.5});
      set.CloseContour();
      for (std::size_t k = 0; k < loop.size(); ++k) {
        const Point& p = loop[k];
        const Point& q = loop[(k + 1) % loop.size()];
        perimeter += std::hypot(q.x - p.x, q.y - p.y);
      }
    }
    set.BuildQuadTree();
    ZELSimpleRasterPolygon traced(0, true);
    RasterisePolygonSet(set, traced);
    const double difference = CompareRasterPolygons(raster, traced, 1.0);
    EXPECT_LT(difference, 1.5 * perimeter);
    // The torus shows its hole: two loops.
    if (view.name == "torus") {
      EXPECT_EQ(loops.size(), 2u);
    }
  }
}

}  // namespace
