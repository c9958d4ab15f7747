// Which triangles a target sees and how well: a perspective target against a
// CPU z-buffer of the occluder, a map target against the positions it holds,
// and a target that sees nothing.

#include <cmath>
#include <limits>
#include <memory>

#include "TexturerFixture.h"
#include "platform/gl/GLCanvas.h"
#include "tests/support/CpuZBuffer.h"
#include "texture/ZELMapTexModel.h"
#include "texture/ZELPerspTexModel.h"

namespace {

using TexturerVisibility = RenderModelTest;

CVGPerspectiveCameraModel Camera() {
  return LookAtCamera(CVGPoint3D(0, 0, -6), CVGPoint3D(0, 0, 0), CVGVector3(0, 1, 0), 500, 500, 128, 128);
}

double ModelArea(const ZELTriangulation& mesh, int t) {
  const CVGVector3 p0 = mesh.GetCornerPoint(t, 0);
  return 0.5 * Cross(mesh.GetCornerPoint(t, 1) - p0, mesh.GetCornerPoint(t, 2) - p0).Length();
}

// A sphere behind a box: front-facing sphere triangles 3 px clear of the
// box's outline weigh their projected area over their model area; those 3 px
// inside it are listed with at most 1e-10 of that; hidden back faces are
// not listed.
TEST_F(TexturerVisibility, PerspectiveTargetAgainstACpuZBuffer) {
  Mesh mesh = Sphere(CVGPoint3D(0, 0, 0), 1.0, 16, 24);
  const int sphereTriangles = static_cast<int>(mesh.triangles.size());
  AddBox(mesh, CVGPoint3D(-0.3, -0.35, -2.2), CVGPoint3D(0.35, 0.5, -1.8));
  const auto surface = MakeSurface(mesh);
  const CVGPerspectiveCameraModel camera = Camera();

  MemoryInput input;
  input.views.push_back({camera, {}, {}});
  const int views[] = {0};
  ZELTexturer texturer(&input, views, views + 1, surface.get(), 256, false, 1, false);
  ZELTexturer::TargetList targets;
  EnsureGLCanvas(256, 256);
  targets.push_back(new ZELPerspTexModel(camera, 256, 256, 3, 8, 1.0));
  texturer.SetTextureModels(targets);
  ASSERT_TRUE(texturer.BuildTextures());
  const ZELTexturer::IndexWeightList& list = texturer.VisibleTriangles()[0];

  // The box's pixels.
  CpuZBuffer occluder(256, 256);
  for (int t = sphereTriangles; t < surface->GetTriangleCount(); ++t) {
    CpuWindowTriangle w;
    for (int k = 0; k < 3; ++k) {
      const CVGPoint3D X(surface->GetCornerPoint(t, k));
      const CVGPoint2D p = camera.Project(X);
      w.x[k] = p.x, w.y[k] = p.y, w.w[k] = camera.Depth(X);
    }
    occluder.Draw(w, 1);
  }

  int clear = 0, hidden = 0;
  const CVGPoint3D eye = camera.CameraCentre();
  for (int t = 0; t < sphereTriangles; ++t) {
    const ZELTexturer::IndexWeight* entry = ZELTexturer::FindIndexWeight(list, t);
    const CVGPoint3D p0(surface->GetCornerPoint(t, 0));
    const CVGVector3 normal = Cross(surface->GetCornerPoint(t, 1) - p0, surface->GetCornerPoint(t, 2) - p0);
    const double facing = normal.Dot(eye - p0) / (normal.Length() * (eye - p0).Length());
    if (facing <= 0) {
      // Back faces away from the outline are hidden behind the front.
      if (facing < -0.2) {
        EXPECT_EQ(entry, nullptr) << "back face " << t;
      }
      continue;
    }
    Tri2 image;
    image.a = camera.Project(p0);
    image.b = camera.Project(CVGPoint3D(surface->GetCornerPoint(t, 1)));
    image.c = camera.Project(CVGPoint3D(surface->GetCornerPoint(t, 2)));
    const double projected = std::abs(SignedArea(image));
    if (projected < 4) continue;  // too small to hold pixels for sure
    int near = 0, covered = 0;
    const int c0 = static_cast<int>(std::min({image.a.x, image.b.x, image.c.x})) - 4;
    const int c1 = static_cast<int>(std::max({image.a.x, image.b.x, image.c.x})) + 4;
    const int r0 = static_cast<int>(std::min({image.a.y, image.b.y, image.c.y})) - 4;
    const int r1 = static_cast<int>(std::max({image.a.y, image.b.y, image.c.y})) + 4;
    for (int r = std::max(0, r0); r <= std::min(255, r1); ++r)
      for (int c = std::max(0, c0); c <= std::min(255, c1); ++c) {
        if (!Inside(image, c + 0.5, r + 0.5) && EdgeDistance(image, c + 0.5, r + 0.5) > 3) continue;
        ++near;
        if (occluder.At(c, r) >= 0) ++covered;
      }
    const double expected = projected / ModelArea(*surface, t);
    if (covered == 0) {
      ++clear;
      ASSERT_NE(entry, nullptr) << t;
      EXPECT_NEAR(entry->weight, expected, 1e-3 * expected) << t;
    } else if (covered == near) {
      ++hidden;
      ASSERT_NE(entry, nullptr) << t;
      EXPECT_GT(entry->weight, 0) << t;
      EXPECT_LE(entry->weight, 1e-10 * expected * 1.001) << t;
    }
  }
  EXPECT_GT(clear, 100);
  EXPECT_GT(hidden, 10);
  for (std::size_t i = 1; i < list.size(); ++i) EXPECT_LT(list[i - 1].index, list[i].index);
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
