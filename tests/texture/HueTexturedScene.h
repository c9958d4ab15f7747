#pragma once
// A textured project for the image-space tests: a sphere on the mat with a
// box beside it (so that a mirrored view would show), textured with its hue
// albedo laid out one triangle per cell of a square map. The truth is the
// fixture renderer's unlit picture of the same mesh and albedo. The views
// are W x H, and the look-at view (kEye, kCentre, kUp, kFov) is the one the
// synthetic and edited views are taken from.

#include <cmath>
#include <numbers>

#include "RenderModelFixture.h"
#include "TexturerFixture.h"
#include "engine/ZEL.h"
#include "engine/ZELPrivateData.h"
#include "tests/support/MatFixture.h"
#include "tests/support/TextureTruth.h"
#include "texture/ZELMapTexModel.h"

namespace huescene {

constexpr int W = 320, H = 240;
inline const float kEye[3] = {1.6f, -1.9f, 1.3f}, kCentre[3] = {0.05f, 0.0f, 0.25f}, kUp[3] = {0.0f, 0.0f, 1.0f};
constexpr double kFov = 40.0;

inline CVGPerspectiveCameraModel ViewCamera(double fx, double fy, double px, double py) {
  return LookAtCamera(CVGPoint3D(kEye[0], kEye[1], kEye[2]), CVGPoint3D(kCentre[0], kCentre[1], kCentre[2]),
                      CVGVector3(kUp[0], kUp[1], kUp[2]), fx, fy, px, py);
}

// The camera that sees what the look-at view of (kFov, W / H) shows.
inline CVGPerspectiveCameraModel LookAtViewCamera() {
  const double fy = (H / 2.0) / std::tan(kFov / 2.0 * std::numbers::pi / 180.0);
  return ViewCamera(fy, fy, (W - 1) / 2.0, (H - 1) / 2.0);
}

struct Scene {
  // The sphere has rings x segments quads; the map is mapSize square and
  // holds the albedo, or flat grey.
  Scene(int rings, int segments, int mapSize, bool grey = false) {
    mesh = Sphere(CVGPoint3D(0, 0, 0.3), 0.3, rings, segments);
    AddBox(mesh, CVGPoint3D(0.35, -0.1, 0.0), CVGPoint3D(0.55, 0.1, 0.2));
    albedo.kind = matfixture::Albedo::Kind::HueGradient;
    albedo.axis = {1.0, 0.6, 0.8};
    albedo.period = 1.5;
    for (const CVGPoint3D& p : mesh.vertices) fixtureMesh.vertices.push_back({p.x, p.y, p.z});
    for (const auto& t : mesh.triangles) fixtureMesh.triangles.push_back({t[0], t[1], t[2]});
    layout = texturetruth::GridLayout(static_cast<int>(mesh.triangles.size()), mapSize);

    ZELPrivateData& d = engine.Data();
    hvector<ZELFloatVector3> v;
    for (const CVGPoint3D& p : mesh.vertices)
      v.push_back({static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)});
    hvector<ZELSimpleTriangle> t;
    for (const auto& c : mesh.triangles) t.push_back({c[0], c[1], c[2]});
    d.vertices = v;
    d.triangles = t;
    d.hasModel = true;
    d.textured = true;
    ZELPrivateData::RGBImage map = texturetruth::PaintAlbedo(fixtureMesh, layout, albedo);
    if (grey)
      for (auto& p : map) p = CVGPixelOf<CVGRGBCl, char>(128, 128, 128);
    d.textureMaps.push_back(map);
    d.AddTextureRenderModel(
        ZELMakeOwned<ZELTextureRenderModel, ZELSTLMapTexModel>(mapSize, mapSize, layout.corners));
    d.imageWidth = W;
    d.imageHeight = H;
  }

  // The fixture renderer's unlit picture of the textured mesh through
  // camera, with its triangle ids when asked.
  matfixture::Render Photograph(const CVGPerspectiveCameraModel& camera, bool ids = false) const {
    matfixture::Scene scene;
    scene.width = W;
    scene.height = H;
    scene.camera = matfixture::FixtureCameraOf(camera);
    scene.lightObjects = false;
    scene.supersampling = 1;
    scene.triangleIds = ids;
    matfixture::MeshObject object;
    object.mesh = fixtureMesh;
    object.albedo = albedo;
    scene.meshes.push_back(object);
    return matfixture::RenderScene(scene);
  }

  Mesh mesh;
  matfixture::Mesh fixtureMesh;
  matfixture::Albedo albedo;
  texturetruth::Layout layout;
  ZEL engine;
};

}  // namespace huescene
