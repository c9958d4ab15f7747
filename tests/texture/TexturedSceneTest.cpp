// Texture generation end to end on a rendered scene: a box and a sphere
// standing on the mat, with a procedural albedo and no lighting, photographed
// from a 25 degree ring of twelve cameras and two at 70 degrees, with masks;
// the true mesh is the model and tone correction is off. build-model's
// texture stage writes OBJ, material library and map, which are held
// against the albedo, against the scene seen from four cameras that took no
// part (the OBJ drawn by the fixture renderer), and for texels left grey.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../support/ToolRun.h"
#include "engine/ZEL.h"
#include "engine/ZELPrivateData.h"
#include "mesh/ZELArrayTriangulation.h"
#include "imaging/CVGImageIO.h"
#include "RenderModelFixture.h"
#include "tests/support/JsonReader.h"
#include "tests/support/MatFixture.h"
#include "tests/support/ScratchFolder.h"
#include "TexturerFixture.h"

namespace {

namespace fs = std::filesystem;

// A third of 1364 x 1020 keeps the test to seconds.
constexpr int kWidth = 455, kHeight = 340, kMapSize = 512;
constexpr double kFocal = 1.2 * kWidth, kDistance = 2.4;

std::string Quoted(const fs::path& p) { return "'" + p.string() + "'"; }

matfixture::Albedo SceneAlbedo() {
  matfixture::Albedo albedo;
  albedo.kind = matfixture::Albedo::Kind::HueGradient;
  albedo.axis = {1.0, 0.6, 0.8};
  albedo.period = 1.2;
  return albedo;
}

// The sphere and the box in one mesh, both resting on z = 0.
Mesh SceneMesh() {
  Mesh mesh = Sphere(CVGPoint3D(-0.18, 0.05, 0.25), 0.25, 16, 24);
  AddBox(mesh, CVGPoint3D(0.17, -0.2, 0.0), CVGPoint3D(0.41, 0.06, 0.22));
  return mesh;
}

matfixture::Mesh FixtureMesh(const Mesh& mesh) {
  matfixture::Mesh out;
  for (const CVGPoint3D& p : mesh.vertices) out.vertices.push_back({p.x, p.y, p.z});
  for (const auto& t : mesh.triangles) out.triangles.push_back({t[0], t[1], t[2]});
  return out;
}

matfixture::Scene SceneFrom(double azimuth, double elevation, const matfixture::Mesh& mesh) {
  matfixture::Scene scene;
  scene.width = kWidth;
  scene.height = kHeight;
  scene.lightObjects = false;
  scene.supersampling = 1;
  scene.camera = matfixture::LookAtCamera(kWidth, kHeight, kFocal, azimuth, elevation, 0, kDistance);
  matfixture::MeshObject object;
  object.mesh = mesh;
  object.albedo = SceneAlbedo();
  scene.meshes.push_back(object);
  return scene;
}

std::vector<matfixture::Render> RenderAll(const std::vector<matfixture::Scene>& scenes) {
  std::vector<matfixture::Render> renders(scenes.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  const unsigned count = std::max(1u, std::min(std::thread::hardware_concurrency(), static_cast<unsigned>(scenes.size())));
  for (unsigned w = 0; w < count; ++w)
    workers.emplace_back([&] {
      for (std::size_t k = next++; k < scenes.size(); k = next++) renders[k] = matfixture::RenderScene(scenes[k]);
    });
  for (std::thread& w : workers) w.join();
  return renders;
}

using V3 = std::array<double, 3>;

V3 Sub(const V3& a, const V3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
V3 Cross(const V3& a, const V3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double Dot(const V3& a, const V3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Some camera sees the point at p with normal n (unit) squarely and
// unhidden: the triangle-id image of that camera meets this triangle there.
bool WellSeen(const V3& p, const V3& n, int triangle, const std::vector<matfixture::Scene>& scenes,
              const std::vector<matfixture::Render>& renders) {
  for (std::size_t k = 0; k < scenes.size(); ++k) {
    const CVGPerspectiveCameraModel camera = matfixture::CameraModelOf(scenes[k].camera);
    const CVGPoint3D c = camera.CameraCentre();
    const V3 toCamera = Sub({c[0], c[1], c[2]}, p);
    if (Dot(n, toCamera) / std::sqrt(Dot(toCamera, toCamera)) < 0.5) continue;
    const CVGPoint2D q = camera.Project(CVGPoint3D(p[0], p[1], p[2]));
    const int x = static_cast<int>(std::floor(q.x)), y = static_cast<int>(std::floor(q.y));
    const matfixture::TriangleIdImage& ids = renders[k].triangleIds;
    if (x < 0 || y < 0 || x >= ids.width || y >= ids.height) continue;
    if (ids.At(x, y) == triangle) return true;
  }
  return false;
}

TEST(TexturedScene, BuildModelTexturesTheTrueMeshFaithfully) {
  ScratchFolder folder("tavo-textured-scene");
  const Mesh mesh = SceneMesh();
  const matfixture::Mesh fixtureMesh = FixtureMesh(mesh);

  // Fourteen photographs and four held-back views, rendered together.
  std::vector<std::pair<double, double>> poses;
  for (int k = 0; k < 12; ++k) poses.emplace_back(30.0 * k, 25.0);
  poses.emplace_back(15.0, 70.0);
  poses.emplace_back(195.0, 70.0);
  for (double azimuth : {20.0, 110.0, 200.0, 290.0}) poses.emplace_back(azimuth, 40.0);
  std::vector<matfixture::Scene> scenes;
  for (const auto& [azimuth, elevation] : poses) {
    scenes.push_back(SceneFrom(azimuth, elevation, fixtureMesh));
    scenes.back().triangleIds = true;
  }
  const std::vector<matfixture::Render> renders = RenderAll(scenes);
  const std::size_t photographs = 14;

  // The project: photographs with cameras and masks, the true mesh as the model.
  {
    ZEL engine;
    ZELPrivateData& d = engine.Data();
    for (std::size_t k = 0; k < photographs; ++k) {
      const fs::path file = folder.path / ("view" + std::to_string(k + 10) + ".png");
      CVGImageIO::Save(renders[k].image, file, 100);
      ZELImageRecord record;
      record.path = CVGString(file.string().c_str());
      record.flags = ZELPrivateData::CameraSolved | ZELPrivateData::HasMask;
      record.camera = matfixture::CameraModelOf(scenes[k].camera);
      record.mask = ZELPrivateData::PackedMask(renders[k].mask);
      d.AddImage(record);
    }
    const std::unique_ptr<ZELArrayTriangulation> surface = MakeSurface(mesh);
    d.SetModelGeometry(surface->GetTriangleList(), surface->GetVertexList());
    engine.SaveProject(folder.path / "scene.zel");
  }

  const fs::path obj = folder.path / "out" / "model.obj";
  fs::create_directories(obj.parent_path());
  const ToolRun run = RunTool(std::string(TAVO_BUILD_MODEL) + " --stages texture --tone-correct off --map-size " +
                              std::to_string(kMapSize) + " --obj " + Quoted(obj) + " " +
                              Quoted(folder.path / "scene.zel") + " 2>/dev/null");
  ASSERT_EQ(run.status, 0) << run.out;
  const tooljson::Value json = tooljson::Parse(run.out);
  const tooljson::Value& stage = json["stages"]["texture"];
  EXPECT_EQ(stage["merged_views"].Number(), 14.0);
  EXPECT_EQ(stage["map_size"].Number(), kMapSize);
  EXPECT_EQ(stage["mesh"]["triangles"].Number(), static_cast<double>(mesh.triangles.size()));
  EXPECT_TRUE(fs::exists(obj.parent_path() / "model.mtl"));
  EXPECT_TRUE(fs::exists(obj.parent_path() / "model.png"));

  const matfixture::TexturedMesh textured = matfixture::ReadTexturedOBJ(obj);
  const matfixture::MeshTexture& texture = *textured.texture;
  ASSERT_EQ(texture.width, kMapSize);
  ASSERT_EQ(textured.mesh.triangles.size(), mesh.triangles.size());
  ASSERT_EQ(textured.mesh.vertices.size(), mesh.vertices.size());

  // (a) Texels mapped back to surface points hold the albedo there, over
  // well-seen triangles; (c) no texel inside a triangle keeps a fill colour.
  // The triangle ids of the photographs follow the true mesh's order; the
  // OBJ's triangles are matched to them by their corners.
  std::map<std::array<int, 3>, int> trueIds;
  for (std::size_t t = 0; t < mesh.triangles.size(); ++t) {
    std::array<int, 3> c = mesh.triangles[t];
    std::rotate(c.begin(), std::min_element(c.begin(), c.end()), c.end());
    trueIds[c] = static_cast<int>(t);
  }
  const std::vector<matfixture::Scene> taking(scenes.begin(), scenes.begin() + photographs);
  const std::vector<matfixture::Render> taken(renders.begin(), renders.begin() + photographs);
  double albedoSum = 0;
  long long albedoSamples = 0, fillTexels = 0, insideTexels = 0;
  for (std::size_t t = 0; t < textured.mesh.triangles.size(); ++t) {
    std::array<int, 3> corners = textured.mesh.triangles[t];
    std::array<int, 3> key = corners;
    std::rotate(key.begin(), std::min_element(key.begin(), key.end()), key.end());
    ASSERT_TRUE(trueIds.count(key)) << "triangle " << t << " is not one of the model's";
    const int id = trueIds[key];
    V3 p[3];
    for (int k = 0; k < 3; ++k) p[k] = textured.mesh.vertices[static_cast<std::size_t>(corners[static_cast<std::size_t>(k)])];
    V3 n = Cross(Sub(p[1], p[0]), Sub(p[2], p[0]));
    const double len = std::sqrt(Dot(n, n));
    if (len <= 0) continue;
    n = {n[0] / len, n[1] / len, n[2] / len};
    const auto& uv = texture.corners[t];
    // Texel centres inside the texture triangle, at least a texel from its edges.
    double lo[2] = {1e9, 1e9}, hi[2] = {-1e9, -1e9};
    for (int k = 0; k < 3; ++k)
      for (int a = 0; a < 2; ++a) {
        lo[a] = std::min(lo[a], uv[static_cast<std::size_t>(k)][static_cast<std::size_t>(a)] * kMapSize);
        hi[a] = std::max(hi[a], uv[static_cast<std::size_t>(k)][static_cast<std::size_t>(a)] * kMapSize);
      }
    const double ax = uv[0][0] * kMapSize, ay = uv[0][1] * kMapSize;
    const double bx = uv[1][0] * kMapSize - ax, by = uv[1][1] * kMapSize - ay;
    const double cx = uv[2][0] * kMapSize - ax, cy = uv[2][1] * kMapSize - ay;
    const double det = bx * cy - by * cx;
    if (std::abs(det) < 1e-9) continue;
    const double edge[3] = {std::hypot(bx, by), std::hypot(cx - bx, cy - by), std::hypot(cx, cy)};
    const bool seen = WellSeen({(p[0][0] + p[1][0] + p[2][0]) / 3, (p[0][1] + p[1][1] + p[2][1]) / 3,
                                (p[0][2] + p[1][2] + p[2][2]) / 3},
                               n, id, taking, taken);
    for (int ty = static_cast<int>(lo[1]); ty <= static_cast<int>(hi[1]); ++ty)
      for (int tx = static_cast<int>(lo[0]); tx <= static_cast<int>(hi[0]); ++tx) {
        const double px = tx + 0.5 - ax, py = ty + 0.5 - ay;
        const double s = (px * cy - py * cx) / det, r = (bx * py - by * px) / det, w = 1 - s - r;
        // Distances to the three edges in texels.
        const double d0 = r * std::abs(det) / edge[0], d1 = w * std::abs(det) / edge[1], d2 = s * std::abs(det) / edge[2];
        if (std::min({d0, d1, d2}) < 1.0) continue;
        if (tx < 0 || ty < 0 || tx >= kMapSize || ty >= kMapSize) continue;
        const std::size_t at = (static_cast<std::size_t>(kMapSize - 1 - ty) * kMapSize + tx) * 3;
        const int red = texture.rgb[at], green = texture.rgb[at + 1], blue = texture.rgb[at + 2];
        ++insideTexels;
        if ((red == 128 && green == 128 && blue == 128) || (red == 128 && green == 0 && blue == 0)) ++fillTexels;
        if (!seen) continue;
        const V3 q = {w * p[0][0] + s * p[1][0] + r * p[2][0], w * p[0][1] + s * p[1][1] + r * p[2][1],
                      w * p[0][2] + s * p[1][2] + r * p[2][2]};
        const matfixture::Colour want = matfixture::AlbedoAt(SceneAlbedo(), {150, 150, 90}, q);
        albedoSum += (std::abs(red - want.r) + std::abs(green - want.g) + std::abs(blue - want.b)) / 3.0;
        ++albedoSamples;
      }
  }
  ASSERT_GT(albedoSamples, 10000);
  const double albedoError = albedoSum / static_cast<double>(albedoSamples);
  RecordProperty("albedo_error", std::to_string(albedoError));
  EXPECT_LT(albedoError, 4.0);
  EXPECT_GT(insideTexels, albedoSamples);
  EXPECT_EQ(fillTexels, 0);

  // (b) The OBJ drawn by the fixture renderer from the held-back cameras
  // against the scene seen from there, on object pixels two pixels inside
  // the outline.
  std::vector<double> errors;
  for (std::size_t k = photographs; k < scenes.size(); ++k) {
    const fs::path image = folder.path / ("again" + std::to_string(k) + ".png");
    const ToolRun again = RunTool(std::string(TAVO_RENDER_FIXTURE) + " " + Quoted(image) + " --size " +
                                  std::to_string(kWidth) + "x" + std::to_string(kHeight) + " --focal " +
                                  std::to_string(kFocal) + " --azimuth " + std::to_string(poses[k].first) +
                                  " --elevation " + std::to_string(poses[k].second) + " --distance " +
                                  std::to_string(kDistance) + " --supersample 1 --unlit --textured-mesh " +
                                  Quoted(obj) + " --truth " + Quoted(folder.path / "again.json"));
    ASSERT_EQ(again.status, 0) << again.out;
    const CVGMemoryArray2D<CVGPixelOf<CVGRGBCl, char>> drawn(CVGImageIO::Load(image));
    const CVGMemoryArray2D<CVGPixelOf<CVGRGBCl, char>> truth(renders[k].image);
    const CVGMemoryArray2D<char>& mask = renders[k].mask;
    ASSERT_EQ(drawn.Width(), kWidth);
    for (int y = 2; y < kHeight - 2; ++y)
      for (int x = 2; x < kWidth - 2; ++x) {
        bool inside = true;
        for (int dy = -2; dy <= 2 && inside; ++dy)
          for (int dx = -2; dx <= 2; ++dx)
            if (mask.GetPixel(x + dx, y + dy).value != 0) {
              inside = false;
              break;
            }
        if (!inside) continue;
        const auto a = drawn.GetPixel(x, y), b = truth.GetPixel(x, y);
        errors.push_back((std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b)) / 3.0);
      }
  }
  ASSERT_GT(errors.size(), 20000u);
  double mean = 0;
  for (double e : errors) mean += e;
  mean /= static_cast<double>(errors.size());
  std::sort(errors.begin(), errors.end());
  const double p99 = errors[errors.size() * 99 / 100];
  RecordProperty("held_back_mean", std::to_string(mean));
  RecordProperty("held_back_p99", std::to_string(p99));
  EXPECT_LT(mean, 3.5);
  EXPECT_LT(p99, 12.0);
}

}  // namespace
