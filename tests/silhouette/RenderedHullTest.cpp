// The visual hull of rendered object masks: a sphere, a box, a torus and an
// L-shaped block (meshes written as OBJ and read back), seen by rings of
// views and a steep one, traced and uncrossed as model building does.
// Checked against the true surface, the masks themselves, a hull with one
// view more and a voxel carving over the same masks.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/CVGRandom.h"
#include "silhouette/ZELProcessPolygons.h"
#include "tests/support/HullChecks.h"
#include "tests/support/HullViews.h"
#include "tests/support/ScratchFolder.h"

namespace {

using Vec = CVGFixedSizeVector<3>;

struct Case {
  const char* name;
  int ring;
  double elevation;
};

matfixture::Mesh MeshOf(const std::string& name) {
  if (name == "sphere") return hullviews::Placed(hullviews::SphereMesh(3), 0.3, {0, 0, 0.3});
  if (name == "box") return hullviews::BoxMesh({-0.3, -0.2, 0}, {0.25, 0.3, 0.45});
  if (name == "torus") return hullviews::Placed(hullviews::TorusMesh(0.3, 0.1, 48, 24), 1, {0, 0, 0.1});
  return hullviews::LBlockMesh(0.3, 0.25);
}

// Views of the mesh: a ring at the elevation and one steep view (or, given
// an azimuth, the ring and one view from there at 38 degrees), 320 x 240,
// the masks by sample coverage.
std::vector<hullviews::View> Render(const matfixture::Mesh& mesh, int ring, double elevation,
                                    double extraAzimuth = -1) {
  std::vector<matfixture::Camera> cameras;
  for (int i = 0; i < ring; ++i)
    cameras.push_back(matfixture::LookAtCamera(320, 240, 300, 10 + 360.0 * i / ring, elevation, 0, 3));
  if (extraAzimuth < 0) cameras.push_back(matfixture::LookAtCamera(320, 240, 300, 60, 80, 0, 3));
  if (extraAzimuth >= 0) cameras.push_back(matfixture::LookAtCamera(320, 240, 300, extraAzimuth, 38, 0, 3));
  std::vector<hullviews::View> views;
  for (const matfixture::Camera& camera : cameras) {
    matfixture::Scene scene;
    scene.width = 320;
    scene.height = 240;
    scene.camera = camera;
    scene.supersampling = 4;
    matfixture::MeshObject object;
    object.mesh = mesh;
    scene.meshes.push_back(object);
    const matfixture::Render render = matfixture::RenderScene(scene);
    views.push_back({std::to_string(views.size()), matfixture::CameraModelOf(camera), render.mask});
  }
  return views;
}

struct Hull {
  hvector<ZELFloatVector3> vertices;
  hvector<ZELSimpleTriangle> triangles;
  double area = 0;
};

// The hull of the views; silhouettes traced for views beyond those given.
Hull Build(const std::vector<hullviews::View>& views, hvector<ZELPolygonSet2D>& silhouettes) {
  hvector<CVGPerspectiveCameraModel> cameras;
  for (const hullviews::View& view : views) cameras.push_back(view.camera);
  for (std::size_t v = silhouettes.size(); v < views.size(); ++v)
    silhouettes.push_back(hullviews::TraceSilhouette(views[v].mask));
  ZELProcessPolygons hull;
  hull.CalculateGeometry(cameras, silhouettes, 20.0, 32);
  return {hull.GetVertices(), hull.GetTriangles(),
          hullchecks::SurfaceArea(hull.GetTriangles(), hull.GetVertices())};
}

class RenderedHull : public testing::TestWithParam<Case> {};

TEST_P(RenderedHull, SeenByARingOfViews) {
  ScratchFolder scratch("tavo-hull");
  {
    const Case& c = GetParam();
    // The mesh goes through an OBJ file, as the tools take it.
    const std::filesystem::path file = scratch.path / (std::string(c.name) + ".obj");
    const matfixture::Mesh made = MeshOf(c.name);
    hvector<ZELFloatVector3> v;
    hvector<ZELSimpleTriangle> t;
    for (const auto& p : made.vertices)
      v.push_back({static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])});
    for (const auto& q : made.triangles) t.push_back({q[0], q[1], q[2]});
    hullviews::WriteObj(file, v, t);
    const matfixture::Mesh mesh = matfixture::ReadMesh(file);

    std::vector<hullviews::View> views = Render(mesh, c.ring, c.elevation);
    hvector<ZELPolygonSet2D> silhouettes;
    const Hull hull = Build(views, silhouettes);
    ASSERT_GT(hull.triangles.size(), 0u);

    // Closed, manifold, outward, free of self-intersections.
    const hullchecks::EdgeUse edges = hullchecks::CheckEdges(hull.triangles);
    EXPECT_TRUE(edges.closed);
    EXPECT_TRUE(edges.oriented);
    const double volume = hullchecks::SignedVolume(hull.triangles, hull.vertices);
    EXPECT_GT(volume, 0.0);
    EXPECT_EQ(hullchecks::CountSelfIntersections(hull.vertices, hull.triangles), 0);

    // The true surface inside, or within a pixel.
    const hullviews::Containment contained = hullviews::CheckContainment(mesh, views, hull.vertices, hull.triangles, 2);
    EXPECT_LE(contained.maxOutsidePixels, 1.0) << contained.inside << " of " << contained.samples << " inside";

    // Seen by each camera, the hull covers the mask but near its boundary.
    for (const hullviews::View& view : views) {
      const CVGMemoryArray2D<char> drawn = hullviews::DrawMeshMask(hull.vertices, hull.triangles, view.camera, 320, 240);
      int far = 0;
      for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
          if (drawn.ConstRow(y)[x].value != view.mask.ConstRow(y)[x].value && !hullviews::NearOtherValue(view.mask, x, y, 2)) ++far;
      EXPECT_EQ(far, 0) << "view " << view.name;
    }

    // A voxel carving over the same masks: the volumes differ by no more
    // than the hull's area times the voxel and pixel sizes.
    const auto [lo, hi] = [&] {
      Vec a(1e300, 1e300, 1e300), b(-1e300, -1e300, -1e300);
      for (const auto& p : mesh.vertices)
        for (int k = 0; k < 3; ++k) {
          a[k] = std::min(a[k], p[k] - 0.05);
          b[k] = std::max(b[k], p[k] + 0.05);
        }
      return std::make_pair(a, b);
    }();
    const hullviews::Carving carving = hullviews::VoxelCarve(views, 128, lo, hi);
    const double pixel = 3.0 / 300.0;
    EXPECT_NEAR(volume, carving.volume, hull.area * (carving.voxel + pixel));

    // One view more never grows the hull (the other views keep their
    // silhouettes, jitter and all).
    views.push_back(Render(mesh, 0, 0, 100).back());
    const Hull more = Build(views, silhouettes);
    EXPECT_LE(hullchecks::SignedVolume(more.triangles, more.vertices), volume * (1 + 1e-9));
    for (std::size_t i = 0; i < more.vertices.size(); ++i) {
      const Vec p = hullchecks::Position(more.vertices, static_cast<int>(i));
      if (!hullchecks::InsideClosedMesh(p, hull.vertices, hull.triangles)) {
        EXPECT_LT(hullchecks::DistanceToMesh(p, hull.vertices, hull.triangles), 1e-6) << i;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Objects, RenderedHull,
                         testing::Values(Case{"sphere", 7, 30}, Case{"box", 7, 25}, Case{"torus", 7, 45},
                                         Case{"L_block", 7, 20}),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
