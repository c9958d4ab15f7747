// Which triangles a target sees and how well: a perspective target against
// the fixture renderer's triangle-id image of the same mesh, a map target
// against the positions it holds, and a target that sees nothing.

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>

#include "TexturerFixture.h"
#include "platform/gl/GLCanvas.h"
#include "tests/support/MatFixture.h"
#include "texture/ZELMapTexModel.h"
#include "texture/ZELPerspTexModel.h"

namespace {

using TexturerVisibility = RenderModelTest;

double ModelArea(const ZELTriangulation& mesh, int t) {
  const CVGVector3 p0 = mesh.GetCornerPoint(t, 0);
  return 0.5 * Cross(mesh.GetCornerPoint(t, 1) - p0, mesh.GetCornerPoint(t, 2) - p0).Length();
}

// A torus about the vertical through centre, outward and counter-clockwise.
Mesh Torus(const CVGPoint3D& centre, double major, double minor, int nu, int nv) {
  Mesh mesh;
  for (int i = 0; i < nu; ++i)
    for (int j = 0; j < nv; ++j) {
      const double u = 2 * std::numbers::pi * i / nu, v = 2 * std::numbers::pi * j / nv;
      mesh.vertices.emplace_back(centre.x + (major + minor * std::cos(v)) * std::cos(u),
                                 centre.y + (major + minor * std::cos(v)) * std::sin(u),
                                 centre.z + minor * std::sin(v));
    }
  for (int i = 0; i < nu; ++i)
    for (int j = 0; j < nv; ++j) {
      const int a = i * nv + j, b = ((i + 1) % nu) * nv + j;
      const int c = ((i + 1) % nu) * nv + (j + 1) % nv, d = i * nv + (j + 1) % nv;
      mesh.triangles.push_back({a, b, c});
      mesh.triangles.push_back({a, c, d});
    }
  return mesh;
}

// The camera depth at which the centre ray of window point (x, y) meets the
// plane of triangle t.
double PlaneDepth(const CVGPerspectiveCameraModel& camera, const ZELTriangulation& mesh, int t, double x, double y) {
  const matfixture::Camera c = matfixture::FixtureCameraOf(camera);
  const double dc[3] = {-(x - c.x0) / c.fx, -(y - c.y0) / c.fy, 1};
  CVGVector3 d(0, 0, 0);
  for (int i = 0; i < 3; ++i) d[i] = c.R[static_cast<std::size_t>(i)] * dc[0] + c.R[static_cast<std::size_t>(3 + i)] * dc[1] +
                                     c.R[static_cast<std::size_t>(6 + i)] * dc[2];
  const CVGPoint3D eye = camera.CameraCentre();
  const CVGVector3 p0 = mesh.GetCornerPoint(t, 0);
  const CVGVector3 n = Cross(mesh.GetCornerPoint(t, 1) - p0, mesh.GetCornerPoint(t, 2) - p0);
  return n.Dot(p0 - CVGVector3(eye.x, eye.y, eye.z)) / n.Dot(d);
}

// The fixture renders the mesh the texturer sees; its triangle-id image
// tells, pixel by pixel, which triangle is in front. Front-facing triangles
// seen more than 11 degrees from edge-on with nothing nearer than their own
// plane within 3 px of their outline weigh their projected area over their
// model area (within 1e-3); those with something nearer on every such pixel
// are listed at most 1e-10 of that; hidden back faces weigh no more. The
// torus hides parts of itself: the far side of its hole behind the near
// tube.
TEST_F(TexturerVisibility, PerspectiveTargetAgainstTheFixtureTriangleIds) {
  struct Case {
    const char* name;
    Mesh mesh;
    CVGPoint3D eye, target;
    double nearDepth, farDepth;
    int leastClear, leastHidden;
  };
  Mesh occluded = Sphere(CVGPoint3D(0, 0, 1.2), 1.0, 16, 24);
  AddBox(occluded, CVGPoint3D(-0.3, -2.2, 0.85), CVGPoint3D(0.35, -1.8, 1.7));
  const Case cases[] = {
      {"sphere behind a box", occluded, CVGPoint3D(0, -6, 2.0), CVGPoint3D(0, 0, 1.2), 3, 9, 80, 10},
      {"torus", Torus(CVGPoint3D(0, 0, 0.5), 1.0, 0.35, 48, 24), CVGPoint3D(0.4, -4.0, 1.5), CVGPoint3D(0, 0, 0.45), 2,
       8, 200, 100},
  };
  constexpr int kSize = 256;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const auto surface = MakeSurface(k.mesh);
    const CVGPerspectiveCameraModel camera = LookAtCamera(k.eye, k.target, CVGVector3(0, 0, 1), 420, 420, 128, 128);

    matfixture::Scene scene;
    scene.width = scene.height = kSize;
    scene.supersampling = 1;
    scene.triangleIds = true;
    scene.camera = matfixture::FixtureCameraOf(camera);
    matfixture::MeshObject object;
    for (const CVGPoint3D& p : k.mesh.vertices) object.mesh.vertices.push_back({p.x, p.y, p.z});
    object.mesh.triangles = k.mesh.triangles;
    scene.meshes.push_back(object);
    const matfixture::TriangleIdImage ids = matfixture::RenderScene(scene).triangleIds;

    MemoryInput input;
    input.views.push_back({camera, {}, {}});
    const int views[] = {0};
    ZELTexturer texturer(&input, views, views + 1, surface.get(), 256, false, 1, false);
    ZELTexturer::TargetList targets;
    EnsureGLCanvas(kSize, kSize);
    targets.push_back(new ZELPerspTexModel(camera, kSize, kSize, k.nearDepth, k.farDepth, 1.0));
    texturer.SetTextureModels(targets);
    ASSERT_TRUE(texturer.BuildTextures());
    const ZELTexturer::IndexWeightList& list = texturer.VisibleTriangles()[0];

    int clear = 0, hidden = 0;
    const CVGPoint3D eye = camera.CameraCentre();
    for (int t = 0; t < surface->GetTriangleCount(); ++t) {
      const ZELTexturer::IndexWeight* entry = ZELTexturer::FindIndexWeight(list, t);
      const CVGPoint3D p0(surface->GetCornerPoint(t, 0));
      const CVGVector3 normal = Cross(surface->GetCornerPoint(t, 1) - p0, surface->GetCornerPoint(t, 2) - p0);
      const double facing = normal.Dot(eye - p0) / (normal.Length() * (eye - p0).Length());
      Tri2 image;
      image.a = camera.Project(p0);
      image.b = camera.Project(CVGPoint3D(surface->GetCornerPoint(t, 1)));
      image.c = camera.Project(CVGPoint3D(surface->GetCornerPoint(t, 2)));
      const double projected = std::abs(SignedArea(image));
      if (projected < 4) continue;  // too small to hold pixels for sure
      int near = 0, nearer = 0;
      bool framed = true;
      const int c0 = static_cast<int>(std::floor(std::min({image.a.x, image.b.x, image.c.x}))) - 4;
      const int c1 = static_cast<int>(std::ceil(std::max({image.a.x, image.b.x, image.c.x}))) + 4;
      const int r0 = static_cast<int>(std::floor(std::min({image.a.y, image.b.y, image.c.y}))) - 4;
      const int r1 = static_cast<int>(std::ceil(std::max({image.a.y, image.b.y, image.c.y}))) + 4;
      for (int r = r0; r <= r1 && framed; ++r)
        for (int c = c0; c <= c1 && framed; ++c) {
          if (!Inside(image, c + 0.5, r + 0.5) && EdgeDistance(image, c + 0.5, r + 0.5) > 3) continue;
          if (c < 0 || r < 0 || c >= kSize || r >= kSize) {
            framed = false;
            continue;
          }
          ++near;
          const int shown = ids.At(c, r);
          if (shown < 0 || shown == t) continue;
          // Neighbours on the surface lie behind the plane or within a
          // hair of it; an occluder stands well in front.
          if (PlaneDepth(camera, *surface, shown, c + 0.5, r + 0.5) <
              PlaneDepth(camera, *surface, t, c + 0.5, r + 0.5) - 0.02)
            ++nearer;
        }
      if (!framed) continue;
      const double expected = projected / ModelArea(*surface, t);
      if (facing <= 0) {
        // A back face is never in front; where all of it is hidden it
        // weighs nothing or as little as a hidden front face.
        if (nearer == near) {
          EXPECT_TRUE(entry == nullptr || entry->weight <= 1e-10 * expected * 1.001) << "back face " << t;
        }
        continue;
      }
      if (nearer == 0) {
        // Seen nearly edge-on, the depth test of a triangle's drawn edges
        // against its neighbours drops samples even with nothing in front.
        if (facing < 0.2) continue;
        ++clear;
        ASSERT_NE(entry, nullptr) << t;
        EXPECT_NEAR(entry->weight, expected, 1e-3 * expected) << t;
      } else if (nearer == near) {
        ++hidden;
        ASSERT_NE(entry, nullptr) << t;
        EXPECT_GT(entry->weight, 0) << t;
        EXPECT_LE(entry->weight, 1e-10 * expected * 1.001) << t;
      }
    }
    EXPECT_GT(clear, k.leastClear);
    EXPECT_GT(hidden, k.leastHidden);
    for (std::size_t i = 1; i < list.size(); ++i) EXPECT_LT(list[i - 1].index, list[i].index);
    ReleaseGLCanvas();
  }
}

// A map target lists exactly the triangles with a position of non-zero area,
// each by its area in texels over its model area.
TEST_F(TexturerVisibility, MapTargetListsTheTrianglesItHolds) {
  Mesh mesh;
  for (int k = 0; k < 4; ++k) {
    mesh.vertices.emplace_back(k, 0, 0);
    mesh.vertices.emplace_back(k + 0.5, 0, 0);
    mesh.vertices.emplace_back(k, 0.5, 0);
    mesh.triangles.push_back({3 * k, 3 * k + 1, 3 * k + 2});
  }
  const auto surface = MakeSurface(mesh);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto corners = std::make_shared<ZELTriangleCornerMap>();
  ZELTriple<CVGPoint2D> c;
  c[0] = CVGPoint2D(2, 2), c[1] = CVGPoint2D(22, 2), c[2] = CVGPoint2D(2, 12);
  (*corners)[0] = c;
  c[0] = CVGPoint2D(2, 2), c[1] = CVGPoint2D(12, 2), c[2] = CVGPoint2D(22, 2);  // no area
  (*corners)[1] = c;
  c[0] = CVGPoint2D(nan, 2), c[1] = CVGPoint2D(12, 2), c[2] = CVGPoint2D(22, 9);  // no finite position
  (*corners)[3] = c;
  EnsureGLCanvas(64, 64);
  ZELSTLMapTexModel map(64, 64, corners);
  ZELTexturer texturer(surface.get());
  ZELTexturer::IndexWeightList list;
  list.push_back({7, 1.0});
  const double largest = texturer.CountVisibleTriangles(&map, list);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].index, 0);
  EXPECT_NEAR(list[0].weight, 100.0 / 0.125, 1e-3);
  EXPECT_EQ(largest, list[0].weight);
}

TEST_F(TexturerVisibility, ABlindTargetSeesNothing) {
  const auto surface = MakeSurface(Sphere(CVGPoint3D(0, 0, 0), 1.0, 8, 12));
  EnsureGLCanvas(128, 128);
  // Looking away from the sphere.
  ZELPerspTexModel away(LookAtCamera(CVGPoint3D(0, 0, -6), CVGPoint3D(0, 0, -12), CVGVector3(0, 1, 0), 300, 300,
                                     64, 64),
                        128, 128, 1, 20, 1.0);
  ZELTexturer texturer(surface.get());
  ZELTexturer::IndexWeightList list;
  EXPECT_EQ(texturer.CountVisibleTriangles(&away, list), -1.0);
  EXPECT_TRUE(list.empty());
}

}  // namespace
