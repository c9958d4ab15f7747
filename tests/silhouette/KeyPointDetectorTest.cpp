// The key-point detector against the fixture renderer's object masks seen
// by the same cameras: records only for contour edges on the projected
// outline, none for hidden ones, sample counts, its outline against the
// sharpness map of the rendered mask, and its failures.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "cameras/CVGCameraModel.h"
#include "core/CVGException.h"
#include "mesh/ZELTriangulation.h"
#include "silhouette/ZELBoundaryTracer.h"
#include "silhouette/ZELKeyPointDetector.h"
#include "silhouette/ZELSharpnessMap.h"
#include "tests/support/MatFixture.h"
#include "tests/support/MeshFixtures.h"

namespace {

using Point = CVGFixedSizeVector<2>;
using Mask = CVGMemoryArray2D<char>;

// The closed surface of a set of unit cells (x, y, z), scaled by size and
// moved by the offset; faces outward, counter-clockwise seen from outside.
TestMesh Cells(const std::set<std::tuple<int, int, int>>& cells, double size, double ox, double oy, double oz) {
  TestMesh mesh;
  std::map<std::tuple<int, int, int>, int> index;
  auto vertex = [&](int x, int y, int z) {
    auto [it, added] = index.try_emplace({x, y, z}, static_cast<int>(index.size()));
    if (added)
      mesh.vertices.push_back({static_cast<float>(ox + size * x), static_cast<float>(oy + size * y),
                               static_cast<float>(oz + size * z)});
    return it->second;
  };
  for (const auto& [x, y, z] : cells)
    for (int axis = 0; axis < 3; ++axis)
      for (int side : {-1, 1}) {
        int n[3] = {x, y, z};
        n[axis] += side;
        if (cells.count({n[0], n[1], n[2]})) continue;
        // The face's corners, counter-clockwise about the outward normal.
        const int u = (axis + 1) % 3, v = (axis + 2) % 3;
        int c[4][3];
        const int du[4] = {0, 1, 1, 0}, dv[4] = {0, 0, 1, 1};
        for (int k = 0; k < 4; ++k) {
          c[k][0] = x;
          c[k][1] = y;
          c[k][2] = z;
          c[k][axis] += side > 0 ? 1 : 0;
          c[k][u] += du[k];
          c[k][v] += dv[k];
        }
        int q[4];
        for (int k = 0; k < 4; ++k) q[k] = vertex(c[k][0], c[k][1], c[k][2]);
        if (side > 0) {
          mesh.triangles.push_back({q[0], q[1], q[2]});
          mesh.triangles.push_back({q[0], q[2], q[3]});
        } else {
          mesh.triangles.push_back({q[0], q[2], q[1]});
          mesh.triangles.push_back({q[0], q[3], q[2]});
        }
      }
  return mesh;
}

Mask RenderMask(const TestMesh& mesh, const matfixture::Camera& camera) {
  matfixture::Scene scene;
  scene.width = 240;
  scene.height = 180;
  scene.camera = camera;
  scene.supersampling = 8;
  matfixture::MeshObject object;
  for (const ZELFloatVector3& v : std::as_const(mesh.vertices)) object.mesh.vertices.push_back({v.x, v.y, v.z});
  for (const ZELSimpleTriangle& t : std::as_const(mesh.triangles)) object.mesh.triangles.push_back({t[0], t[1], t[2]});
  scene.meshes.push_back(object);
  return matfixture::RenderScene(scene).mask;
}

// Distance from p to the nearest pixel boundary between object and
// background of the mask (pixel centres at integers, so the boundary lies
// halfway between unlike 4-neighbours), by brute force.
struct MaskBoundary {
  std::vector<Point> points;
  explicit MaskBoundary(const Mask& m) {
    auto object = [&](int x, int y) {
      return x >= 0 && y >= 0 && x < m.Width() && y < m.Height() && m.ConstRow(y)[x].value == 0;
    };
    for (int y = -1; y < m.Height(); ++y)
      for (int x = -1; x < m.Width(); ++x) {
        if (object(x, y) != object(x + 1, y)) points.push_back({x + 0.5, double(y)});
        if (object(x, y) != object(x, y + 1)) points.push_back({double(x), y + 0.5});
      }
  }
  double Distance(const Point& p) const {
    double best = 1e30;
    for (const Point& q : points) best = std::min(best, std::hypot(p.x - q.x, p.y - q.y));
    return best;
  }
};

struct View {
  std::string name;
  TestMesh mesh;
  matfixture::Camera camera;
  bool convex;
};

TEST(KeyPointDetector, RecordsOnlyForEdgesOnTheOutline) {
  std::vector<View> views;
  views.push_back({"cube", Cells({{0, 0, 0}}, 0.6, -0.2, -0.3, 0.05), matfixture::LookAtCamera(240, 180, 260, 30, 35, 0, 3.2), true});
  views.push_back({"L block", Cells({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 0.4, -0.4, -0.4, 0.05),
                   matfixture::LookAtCamera(240, 180, 260, 140, 25, 0, 3.2), false});
  views.push_back({"torus", Placed(TorusMesh(0.45, 0.16, 48, 24), 1, 0, 0, 0.3), matfixture::LookAtCamera(240, 180, 220, 200, 15, -8, 3.0), false});
  for (const View& view : views) {
    SCOPED_TRACE(view.name);
    const Mask mask = RenderMask(view.mesh, view.camera);
    const MaskBoundary boundary(mask);
    const CVGPerspectiveCameraModel camera = matfixture::CameraModelOf(view.camera);
    ZELKeyPointDetector detector;
    detector.SetMesh(view.mesh.vertices, view.mesh.triangles);
    ZELSilhouetteRasteriser::EdgeList edges;
    detector.FindSilhouetteEdges(&camera, edges);
    std::vector<ZELEdgeKeyPoints> records;
    detector.FindKeyPoints(&camera, records);
    ASSERT_FALSE(records.empty());

    std::map<std::pair<int, int>, const ZELEdgeKeyPoints*> byEdge;
    for (const ZELEdgeKeyPoints& r : records) {
      EXPECT_TRUE(byEdge.emplace(std::pair{r.vertexA, r.vertexB}, &r).second);
      EXPECT_EQ(r.weights.size(), r.offsets.size());
      for (double o : r.offsets) EXPECT_EQ(o, 0.0);
    }
    int hiddenEdges = 0;
    for (const auto& [a, b] : edges) {
      const Point A = camera.Project(CVGPoint3D(detector.Mesh()->GetVertex(a)));
      const Point B = camera.Project(CVGPoint3D(detector.Mesh()->GetVertex(b)));
      const auto found = byEdge.find({a, b});
      const int n = std::clamp(static_cast<int>(std::floor(std::hypot(B.x - A.x, B.y - A.y) + 0.5)), 2, 8);
      bool hidden = true;
      for (int i = 0; i < n; ++i) {
        const double w = 1.0 - double(i) / n;
        const double d = boundary.Distance({w * A.x + (1 - w) * B.x, w * A.y + (1 - w) * B.y});
        bool kept = false;
        if (found != byEdge.end())
          for (double kw : found->second->weights) kept = kept || std::abs(kw - w) < 1e-12;
        // Kept samples lie on the outline; samples well inside are never kept.
        if (kept) {
          EXPECT_LT(d, 1.5) << a << "-" << b << " w " << w;
        }
        if (d > 2.5) {
          EXPECT_FALSE(kept) << a << "-" << b << " w " << w << " at " << d;
        }
        hidden = hidden && d > 2.5;
      }
      if (found != byEdge.end()) {
        EXPECT_EQ(found->second->sampleCount, n);
      }
      if (view.convex) {
        EXPECT_NE(found, byEdge.end()) << a << "-" << b;
      }
      if (hidden) ++hiddenEdges;
    }
    if (view.convex)
      EXPECT_EQ(hiddenEdges, 0);
    else
      EXPECT_GT(hiddenEdges, 0);

    // The detector's outline against the sharpness map of the rendered mask.
    const ZELSharpnessMap map(mask);
    double length = 0.0;
    hvector<hvector<Point>> loops;
    ZELBoundaryTracer(1, 0, 2.0, 3).TraceToLoops(mask, loops);
    for (const hvector<Point>& loop : loops)
      for (std::size_t k = 0; k < loop.size(); ++k) {
        const Point& p = loop[k];
        const Point& q = loop[(k + 1) % loop.size()];
        length += std::hypot(q.x - p.x, q.y - p.y);
      }
    ASSERT_GT(length, 100.0);
    EXPECT_LT(CompareRasterPolygons(detector.outline, map.Silhouette(), 1.0), 1.5 * length);
  }
}

// A camera at the origin looking along +z: (x, y, z) is seen at pixel
// (100 + 100 x / z, 100 + 100 y / z).
CVGPerspectiveCameraModel PlainCamera() {
  return CVGPerspectiveCameraModel(CVGEuclideanTransformation3D(), CVGIntrinsicMatrix(-100, -100, 100, 100));
}

// A square of the given side (pixels) about pixel (cx, cy), facing the plain camera.
TestMesh FacingSquare(double side, double cx, double cy) {
  TestMesh mesh;
  const double h = side / 2;
  for (const auto& [x, y] : {std::pair{cx - h, cy - h}, {cx + h, cy - h}, {cx + h, cy + h}, {cx - h, cy + h}})
    mesh.vertices.push_back({static_cast<float>((x - 100) / 100), static_cast<float>((y - 100) / 100), 1.0f});
  mesh.triangles.push_back({0, 2, 1});
  mesh.triangles.push_back({0, 3, 2});
  return mesh;
}

TEST(KeyPointDetector, SampleCountsAndWeights) {
  const CVGPerspectiveCameraModel camera = PlainCamera();
  struct Case {
    double side;
    int samples;
  };
  for (const Case& c : {Case{0.3, 2}, Case{4.6, 5}, Case{20, 8}, Case{1.4, 2}, Case{7.4, 7}}) {
    SCOPED_TRACE(c.side);
    const TestMesh square = FacingSquare(c.side, 149.9, 119.9);
    ZELKeyPointDetector detector;
    detector.SetMesh(square.vertices, square.triangles);
    std::vector<ZELEdgeKeyPoints> records;
    detector.FindKeyPoints(&camera, records);
    // Every side lies on the outline: four records, every sample kept but
    // one at a corner beyond the last row line that the outline reaches.
    ASSERT_EQ(records.size(), 4u);
    for (const ZELEdgeKeyPoints& r : records) {
      EXPECT_EQ(r.sampleCount, c.samples);
      EXPECT_GE(r.weights.size() + 1, static_cast<std::size_t>(c.samples));
      std::size_t k = 0;
      for (int i = 0; i < c.samples && k < r.weights.size(); ++i)
        if (r.weights[k] == 1.0 - double(i) / c.samples) ++k;
      EXPECT_EQ(k, r.weights.size()) << "weights are 1 - i / N, in order";
    }
  }
}

// An edge at 45 degrees is tested against the rows: where a sample's nearest
// row line is half a pixel away (its y is half way between two whole
// numbers) the crossing lies exactly 0.5 away along the row and the sample is
// dropped, although the column crossing is only 0.25 away.
TEST(KeyPointDetector, EdgesAtFortyFiveDegreesUseTheRows) {
  // Image point (x, y) of a point (x, y, 1).
  const CVGPerspectiveCameraModel camera(CVGEuclideanTransformation3D(), CVGIntrinsicMatrix(-1, -1, 0, 0));
  TestMesh diamond;
  for (const auto& [x, y] : {std::pair{149.75, 109.5}, {159.75, 119.5}, {149.75, 129.5}, {139.75, 119.5}})
    diamond.vertices.push_back({static_cast<float>(x), static_cast<float>(y), 1.0f});
  diamond.triangles.push_back({0, 2, 1});
  diamond.triangles.push_back({0, 3, 2});
  ZELKeyPointDetector detector;
  detector.SetMesh(diamond.vertices, diamond.triangles);
  std::vector<ZELEdgeKeyPoints> records;
  detector.FindKeyPoints(&camera, records);
  ASSERT_EQ(records.size(), 4u);
  for (const ZELEdgeKeyPoints& r : records) {
    EXPECT_EQ(r.sampleCount, 8);  // 14.1 pixels long
    // Samples 1.25 pixels apart from a vertex: the first and the fifth lie
    // half way between row lines.
    EXPECT_EQ(std::vector<double>(r.weights.begin(), r.weights.end()),
              (std::vector<double>{0.875, 0.75, 0.625, 0.375, 0.25, 0.125}));
  }
}

TEST(KeyPointDetector, FailuresKeepWhatWasThere) {
  const CVGPerspectiveCameraModel camera = PlainCamera();
  ZELEdgeKeyPoints earlier;
  earlier.vertexA = 7;
  std::vector<ZELEdgeKeyPoints> records{earlier};

  // Seen from behind, no triangle faces the camera: nothing appended, the
  // outline empty with its first row from the bounds.
  TestMesh away = FacingSquare(20, 150.5, 120.5);
  hvector<ZELSimpleTriangle> flipped;
  for (const ZELSimpleTriangle& t : std::as_const(away.triangles)) flipped.push_back({t[0], t[2], t[1]});
  ZELKeyPointDetector detector;
  detector.SetMesh(away.vertices, flipped);
  detector.FindKeyPoints(&camera, records);
  EXPECT_EQ(records.size(), 1u);
  EXPECT_EQ(detector.outline.RowCount(), 0);
  EXPECT_EQ(detector.outline.FirstRow(), 110);
  EXPECT_TRUE(detector.outline.Polarity());

  // A vertex behind the camera.
  TestMesh behind = FacingSquare(20, 150.5, 120.5);
  hvector<ZELFloatVector3> moved = behind.vertices;
  moved[0] = {0.1f, 0.1f, -1.0f};
  detector.SetMesh(moved, behind.triangles);
  EXPECT_THROW(detector.FindKeyPoints(&camera, records), CVGPointBehindCameraException);
  EXPECT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].vertexA, 7);

  // Only perspective cameras.
  detector.SetMesh(away.vertices, away.triangles);
  const CVGProjectiveCameraModel projective = camera.GetProjectiveCameraModel();
  EXPECT_THROW(detector.FindKeyPoints(&projective, records), CVGException);
  EXPECT_EQ(records.size(), 1u);
}

}  // namespace
