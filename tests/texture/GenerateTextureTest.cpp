// The texture generation run on an engine project: a sphere with a
// procedural albedo photographed by the fixture renderer from a ring of
// cameras and a steep one, with masks; the true mesh is the model.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <functional>
#include <set>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/CVGException.h"
#include "core/CVGProgress.h"
#include "engine/ZEL.h"
#include "imaging/CDIBSection.h"
#include "engine/ZELPrivateData.h"
#include "imaging/CVGImageIO.h"
#include "mesh/ZELArrayTriangulation.h"
#include "mesh/ZELSubdivisionConverter.h"
#include "platform/gl/GLCanvas.h"
#include "tests/texture/PatchMeshes.h"
#include "RenderModelFixture.h"
#include "tests/support/MatFixture.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/TraceTrigger.h"
#include "texture/ZELPatchGenerator.h"
#include "texture/ZELTextureStage.h"

namespace {

using RGB = ZELPrivateData::RGBPixel;

constexpr int kWidth = 200, kHeight = 150, kMapSize = 128;

matfixture::Albedo SceneAlbedo() {
  matfixture::Albedo albedo;
  albedo.kind = matfixture::Albedo::Kind::HueGradient;
  albedo.axis = {1.0, 0.6, 0.8};
  albedo.period = 1.5;
  return albedo;
}

// The photographs of a model on the mat, with its albedo.
struct Photographs {
  ScratchFolder folder{"tavo-gentex"};
  Mesh mesh;
  std::vector<std::filesystem::path> files;
  std::vector<CVGPerspectiveCameraModel> cameras;
  std::vector<ZELPrivateData::MaskImage> masks;

  explicit Photographs(Mesh model) : mesh(std::move(model)) {
    matfixture::Scene base;
    base.width = kWidth;
    base.height = kHeight;
    base.lightObjects = false;
    base.supersampling = 1;
    matfixture::MeshObject object;
    for (const CVGPoint3D& p : mesh.vertices) object.mesh.vertices.push_back({p.x, p.y, p.z});
    for (const auto& t : mesh.triangles) object.mesh.triangles.push_back({t[0], t[1], t[2]});
    object.albedo = SceneAlbedo();
    base.meshes.push_back(object);
    std::vector<std::pair<double, double>> poses;
    for (int k = 0; k < 6; ++k) poses.emplace_back(60.0 * k, 25.0);
    poses.emplace_back(30.0, 70.0);
    for (std::size_t k = 0; k < poses.size(); ++k) {
      matfixture::Scene scene = base;
      scene.camera = matfixture::LookAtCamera(kWidth, kHeight, 250.0, poses[k].first, poses[k].second, 0, 2.4);
      const matfixture::Render render = matfixture::RenderScene(scene);
      files.push_back(folder.path / ("view" + std::to_string(k) + ".png"));
      CVGImageIO::Save(render.image, files.back(), 100);
      cameras.push_back(matfixture::CameraModelOf(scene.camera));
      masks.push_back(render.mask);
    }
  }
};

// A sphere, written once per process.
const Photographs& SharedPhotographs() {
  static const Photographs photographs(Sphere(CVGPoint3D(0, 0, 0.3), 0.3, 8, 12));
  return photographs;
}

// A bumpy sphere of the same size: 1280 triangles, each vertex moved along
// its radius by up to 5 %, which the patch generator cuts into some fifty
// patches. Written once per process.
const Photographs& BumpyPhotographs() {
  static const Photographs photographs([] {
    const PatchMesh bumpy = Noisy(Icosphere(3), 0.05, 5);
    Mesh mesh;
    for (const ZELFloatVector3& v : bumpy.vertices) mesh.vertices.emplace_back(0.3 * v.x, 0.3 * v.y, 0.3 + 0.3 * v.z);
    for (const ZELSimpleTriangle& t : bumpy.triangles) mesh.triangles.push_back({t[0], t[1], t[2]});
    return mesh;
  }());
  return photographs;
}

hvector<ZELFloatVector3> Vertices(const Mesh& mesh) {
  hvector<ZELFloatVector3> v;
  for (const CVGPoint3D& p : mesh.vertices)
    v.push_back({static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)});
  return v;
}

hvector<ZELSimpleTriangle> Triangles(const Mesh& mesh) {
  hvector<ZELSimpleTriangle> t;
  for (const auto& c : mesh.triangles) t.push_back(ZELSimpleTriangle(c[0], c[1], c[2]));
  return t;
}

// An engine over the photographs with the sphere as its model; with
// subdivision the model is a coarse sphere's base mesh subdivided once.
struct Project {
  ZEL engine;
  ZELPrivateData& d = engine.Data();

  explicit Project(bool subdivision = false, const Photographs& p = SharedPhotographs()) {
    ZELInstallTextureStage(d);
    for (std::size_t k = 0; k < p.files.size(); ++k) {
      ZELImageRecord record;
      record.path = CVGString(p.files[k].string().c_str());
      record.flags = ZELPrivateData::CameraSolved | ZELPrivateData::HasMask;
      record.camera = p.cameras[k];
      record.mask = ZELPrivateData::PackedMask(p.masks[k]);
      d.AddImage(record);
    }
    d.textureMapSize = kMapSize;
    d.toneCorrectTexture = false;
    d.textureBoosting = false;
    if (subdivision) {
      const Mesh coarse = Sphere(CVGPoint3D(0, 0, 0.3), 0.33, 4, 6);
      {
        ZELLockGuard guard(d);
        d.baseVertices = Vertices(coarse);
        d.baseTriangles = Triangles(coarse);
      }
      d.SubdivideBaseMesh(1);
      d.SetModelGeometry(d.triangles, d.vertices);
    } else {
      d.SetModelGeometry(Triangles(p.mesh), Vertices(p.mesh));
    }
  }
};

// Everything a run may change, copied out for deep comparison.
struct Snapshot {
  bool textured = false;
  std::vector<float> vertices, baseVertices, controlPoints, texCoords;
  std::vector<int> triangles, baseTriangles, texCoordTriangles, mapCounts;
  std::vector<std::vector<std::uint8_t>> maps;
  const ZELPatchStore* patches = nullptr;
  std::size_t renderModels = 0;

  static std::vector<float> Of(const hvector<ZELFloatVector3>& list) {
    std::vector<float> out;
    for (const ZELFloatVector3& p : list) out.insert(out.end(), {p.x, p.y, p.z});
    return out;
  }
  static std::vector<int> Of(const hvector<ZELSimpleTriangle>& list) {
    std::vector<int> out;
    for (const ZELSimpleTriangle& t : list) out.insert(out.end(), {t[0], t[1], t[2]});
    return out;
  }

  explicit Snapshot(ZELPrivateData& d) {
    ZELLockGuard guard(d);
    textured = d.textured;
    vertices = Of(d.vertices);
    triangles = Of(d.triangles);
    baseVertices = Of(d.baseVertices);
    baseTriangles = Of(d.baseTriangles);
    controlPoints = Of(d.baseControlPoints);
    for (const ZELFloatVector2& c : std::as_const(d.texCoords)) texCoords.insert(texCoords.end(), {c.x, c.y});
    texCoordTriangles = Of(d.texCoordTriangles);
    for (unsigned int c : std::as_const(d.mapTriangleCounts)) mapCounts.push_back(static_cast<int>(c));
    for (const ZELPrivateData::RGBImage& map : std::as_const(d.textureMaps)) {
      std::vector<std::uint8_t> bytes;
      for (const RGB* p = map.cbegin(); p != map.cend(); ++p) bytes.insert(bytes.end(), {p->r, p->g, p->b});
      bytes.push_back(static_cast<std::uint8_t>(map.Width() & 0xff));
      maps.push_back(bytes);
    }
    patches = d.texturePatches.get();
    renderModels = d.renderModels.size();
  }

  bool operator==(const Snapshot&) const = default;
};

// Records the outer reporter's percent at every notification.
class ProgressRecord : public CVGProgressObserver {
public:
  ProgressRecord() { CVGProgressManager::Instance().AddObserver(this, 0); }
  ~ProgressRecord() override { CVGProgressManager::Instance().RemoveObserver(this); }
  ProgressRecord(const ProgressRecord&) = delete;
  ProgressRecord& operator=(const ProgressRecord&) = delete;
  void Update(CVGProgressState* source) override { percents.push_back(source->GetPercent()); }
  std::vector<int> percents;
};

// The engine's model against its patch set: the texture coordinates the
// patch set gives the installed triangles are the installed ones, one map
// of the map size, and every triangle has its texture-coordinate triangle.
void ExpectConsistent(ZELPrivateData& d) {
  ZELLockGuard guard(d);
  if (!d.textured) return;
  ASSERT_NE(d.texturePatches.get(), nullptr);
  ASSERT_EQ(d.textureMaps.size(), 1u);
  ASSERT_EQ(std::as_const(d.textureMaps)[0].Width(), d.textureMapSize);
  ASSERT_EQ(d.texCoordTriangles.size(), d.triangles.size());
  ASSERT_EQ(d.mapTriangleCounts.size(), 1u);
  EXPECT_EQ(std::as_const(d.mapTriangleCounts)[0], d.triangles.size());
  EXPECT_EQ(std::as_const(d.mapTriangles)[0], std::as_const(d.texCoordTriangles).data());
  EXPECT_EQ(d.renderModels.size(), 1u);
  const auto& generator = static_cast<const ZELPatchGenerator&>(*d.texturePatches.get());
  const ZELArrayTriangulation mesh(d.vertices, d.triangles);
  ZELTriangleCornerMap corners;
  generator.AssignTextureCoordinates(mesh, corners);
  ASSERT_EQ(corners.size(), d.triangles.size());
  int off = 0;
  for (std::size_t t = 0; t < d.triangles.size(); ++t) {
    const ZELSimpleTriangle& c = std::as_const(d.texCoordTriangles)[t];
    for (int k = 0; k < 3; ++k) {
      const ZELFloatVector2& uv = std::as_const(d.texCoords)[static_cast<std::size_t>(c[k])];
      const CVGPoint2D& expected = corners.at(static_cast<int>(t))[k];
      if (std::abs(uv.x * d.textureMapSize - expected.x) > 1e-3 || std::abs(uv.y * d.textureMapSize - expected.y) > 1e-3)
        ++off;
    }
  }
  EXPECT_EQ(off, 0);
}

// The triangles as a multiset, whatever their order in the list.
std::multiset<std::array<int, 3>> TriangleSet(const std::vector<int>& flat) {
  std::multiset<std::array<int, 3>> set;
  for (std::size_t i = 0; i + 2 < flat.size(); i += 3) {
    // Corners turned so that the smallest comes first; the orientation stays.
    std::array<int, 3> t{flat[i], flat[i + 1], flat[i + 2]};
    std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());
    set.insert(t);
  }
  return set;
}

// Saves the project and reads it back into a fresh engine with the texture
// stage, as every program that opens a project has it: the model, its map,
// the textured flag and the texture coordinates rebuilt from the patches come
// back, the vertices within the model file's quantisation.
void ExpectSavesAndReloads(ZEL& engine, const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / "textured.zel";
  engine.SaveProject(file);
  ZEL again;
  ZELInstallTextureStage(again.Data());
  again.LoadProject(file);
  const Snapshot before(engine.Data()), after(again.Data());
  EXPECT_EQ(after.textured, before.textured);
  ASSERT_EQ(after.vertices.size(), before.vertices.size());
  double worst = 0;
  for (std::size_t i = 0; i < before.vertices.size(); ++i)
    worst = std::max(worst, static_cast<double>(std::abs(after.vertices[i] - before.vertices[i])));
  EXPECT_LT(worst, 1e-3);
  EXPECT_EQ(TriangleSet(after.triangles), TriangleSet(before.triangles));
  EXPECT_EQ(after.maps, before.maps);
  EXPECT_EQ(after.patches != nullptr, before.patches != nullptr);
  if (after.textured) {
    EXPECT_EQ(again.Data().texCoordTriangles.size(), again.Data().triangles.size());
  }
}

// Mean absolute channel error, over triangles that some camera faces
// squarely, between the texel at the triangle's texture centroid and the
// albedo at its surface centroid.
double AlbedoError(ZELPrivateData& d, const Photographs& photographs = SharedPhotographs()) {
  ZELLockGuard guard(d);
  const ZELPrivateData::RGBImage& map = std::as_const(d.textureMaps)[0];
  const matfixture::Albedo albedo = SceneAlbedo();
  double sum = 0;
  int samples = 0;
  for (std::size_t t = 0; t < d.triangles.size(); ++t) {
    const ZELSimpleTriangle& tri = std::as_const(d.triangles)[t];
    const ZELSimpleTriangle& tc = std::as_const(d.texCoordTriangles)[t];
    std::array<double, 3> centre{0, 0, 0};
    double u = 0, v = 0;
    ZELFloatVector3 p[3];
    for (int k = 0; k < 3; ++k) {
      p[k] = std::as_const(d.vertices)[static_cast<std::size_t>(tri[k])];
      centre[0] += p[k].x / 3, centre[1] += p[k].y / 3, centre[2] += p[k].z / 3;
      const ZELFloatVector2& c = std::as_const(d.texCoords)[static_cast<std::size_t>(tc[k])];
      u += c.x / 3, v += c.y / 3;
    }
    const double e1[3] = {p[1].x - p[0].x, p[1].y - p[0].y, p[1].z - p[0].z};
    const double e2[3] = {p[2].x - p[0].x, p[2].y - p[0].y, p[2].z - p[0].z};
    double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (len <= 0) continue;
    bool seen = false;
    for (const CVGPerspectiveCameraModel& camera : photographs.cameras) {
      const CVGPoint3D c = camera.CameraCentre();
      const double toCamera[3] = {c[0] - centre[0], c[1] - centre[1], c[2] - centre[2]};
      const double dist = std::sqrt(toCamera[0] * toCamera[0] + toCamera[1] * toCamera[1] + toCamera[2] * toCamera[2]);
      if ((n[0] * toCamera[0] + n[1] * toCamera[1] + n[2] * toCamera[2]) / (len * dist) > 0.7) seen = true;
    }
    if (!seen) continue;
    const int x = std::clamp(static_cast<int>(u * map.Width()), 0, map.Width() - 1);
    const int y = std::clamp(static_cast<int>(v * map.Height()), 0, map.Height() - 1);
    const RGB got = map.GetPixel(x, map.Height() - 1 - y);
    const matfixture::Colour want = matfixture::AlbedoAt(albedo, {150, 150, 90}, centre);
    sum += (std::abs(got.r - want.r) + std::abs(got.g - want.g) + std::abs(got.b - want.b)) / 3.0;
    ++samples;
  }
  EXPECT_GT(samples, 20);
  return samples > 0 ? sum / samples : 1e9;
}

TEST(GenerateTexture, TexturesTheModelWithProgressEndingAtOneHundred) {
  Project project;
  const Snapshot before(project.d);
  // A view copied for editing before the run is not current after it.
  const float eye[3] = {0.0f, -3.0f, 1.0f}, centre[3] = {0.0f, 0.0f, 0.0f}, up[3] = {0.0f, 0.0f, 1.0f};
  project.engine.RenderViewForEditing(40.0f, 1.0f, eye, centre, up, 0.0f, 0.0f, 32, 32, nullptr);
  ASSERT_TRUE(project.d.paint);
  ProgressRecord progress;
  project.engine.GenerateTexture();
  EXPECT_FALSE(project.d.paint);
  CDIBSection rendered, edited;
  rendered.Create(32, 32, 24);
  edited.Create(32, 32, 24);
  EXPECT_THROW(project.engine.ApplyEditedView(rendered, edited), CVGException);

  ASSERT_FALSE(progress.percents.empty());
  EXPECT_TRUE(std::is_sorted(progress.percents.begin(), progress.percents.end()));
  EXPECT_EQ(progress.percents.back(), 100);

  const Snapshot after(project.d);
  EXPECT_TRUE(after.textured);
  // The vertex list stays; the triangles are regrouped patch by patch.
  EXPECT_EQ(after.vertices, before.vertices);
  EXPECT_EQ(TriangleSet(after.triangles), TriangleSet(before.triangles));
  EXPECT_NE(after.triangles, before.triangles);
  ExpectConsistent(project.d);
  const double albedoError = AlbedoError(project.d);
  RecordProperty("albedo_error", std::to_string(albedoError));
  EXPECT_LT(albedoError, 5.0);
  EXPECT_FALSE(HasGLCanvas());
  // The selector's first pick is merged first and keeps its priority.
  const auto& priorities = std::as_const(project.d.priorities);
  EXPECT_EQ(std::count(priorities.begin(), priorities.end(), -1.0), 1);
}

// The smallest map size of the settings on a model cut into so many patches
// that their tiles with gutters of 1.5 texels do not fit 32 x 32 texels: the
// map is textured in the scene's colours as at larger sizes.
TEST(GenerateTexture, TexturesAMapOfTheSmallestSizeForAModelOfManyPatches) {
  Project project(false, BumpyPhotographs());
  project.d.textureMapSize = 32;
  project.engine.GenerateTexture();
  ASSERT_TRUE(project.d.textured);
  ExpectConsistent(project.d);
  {
    ZELLockGuard guard(project.d);
    const ZELPrivateData::RGBImage& map = std::as_const(project.d.textureMaps)[0];
    ASSERT_EQ(map.Width(), 32);
    long dark = 0;
    for (const RGB* p = map.cbegin(); p != map.cend(); ++p) dark += p->r < 16 && p->g < 16 && p->b < 16;
    EXPECT_LT(dark, 32 * 32 / 10);
  }
  // About 21 levels, 3 at 64 texels; a map in its mean colour errs by about
  // 50, a black one by over 100.
  const double albedoError = AlbedoError(project.d, BumpyPhotographs());
  RecordProperty("albedo_error", std::to_string(albedoError));
  EXPECT_LT(albedoError, 25.0);
}

TEST(GenerateTexture, ReplacesASubdivisionSurfaceByItsBaseMeshInPatchOrder) {
  Project project(true);
  const Snapshot before(project.d);
  project.engine.LoadImage(2);
  ProgressRecord progress;
  project.engine.GenerateTexture();
  EXPECT_TRUE(std::is_sorted(progress.percents.begin(), progress.percents.end()));
  EXPECT_EQ(progress.percents.back(), 100);

  const Snapshot after(project.d);
  ASSERT_TRUE(after.textured);
  EXPECT_EQ(after.baseVertices, before.baseVertices);
  EXPECT_EQ(TriangleSet(after.baseTriangles), TriangleSet(before.baseTriangles));
  EXPECT_NE(after.baseTriangles, before.baseTriangles);
  // The model is the base mesh, in its new order, subdivided once more.
  hvector<ZELFloatVector3> controlPoints, vertices;
  hvector<ZELSimpleTriangle> triangles;
  ZELSubdivideBaseMesh(project.d.baseVertices, project.d.baseTriangles, controlPoints, 1, vertices, triangles);
  EXPECT_EQ(after.vertices, Snapshot::Of(vertices));
  EXPECT_EQ(after.triangles, Snapshot::Of(triangles));
  ExpectConsistent(project.d);
  // The current image is back.
  EXPECT_EQ(project.d.currentImageIndex, 2);
}

TEST(GenerateTexture, RefusesWithoutAUsablePhotographOrWithABadMapSizeChangingNothing) {
  Project project;
  project.engine.GenerateTexture();
  ASSERT_TRUE(project.d.textured);
  const Snapshot textured(project.d);

  struct Case {
    const char* what;
    std::function<void(ZELPrivateData&)> prepare;
    std::string message;
  };
  // A size outside what the texture stage may hold names the setting and
  // its range; one above what the canvas draws names the canvas's.
  const auto outside = [](int size) {
    return "illegal texture map size\nthe texture map size (TEXTURE_MAP_SIZE) " + std::to_string(size) +
           " is outside 32 to 8192";
  };
  const int cap = GetGLCanvasSizeCap();
  const std::string aboveCap =
      cap + 1 > 8192 ? outside(cap + 1)
                     : "illegal texture map size\nthe texture map size (TEXTURE_MAP_SIZE) " + std::to_string(cap + 1) +
                           " is above " + std::to_string(cap) + ", the largest picture this machine's OpenGL draws";
  const std::vector<Case> cases = {
      {"all rejected", [](ZELPrivateData& d) { for (int i = 0; i < d.GetImageCount(); ++i) d.flags[static_cast<std::size_t>(i)] |= ZELPrivateData::Rejected; },
       "unable to generate texture: no usable photograph"},
      {"none solved", [](ZELPrivateData& d) { for (int i = 0; i < d.GetImageCount(); ++i) d.flags[static_cast<std::size_t>(i)] &= ~ZELPrivateData::CameraSolved; },
       "unable to generate texture: no usable photograph"},
      {"map size 0", [](ZELPrivateData& d) { d.textureMapSize = 0; }, outside(0)},
      {"map size -5", [](ZELPrivateData& d) { d.textureMapSize = -5; }, outside(-5)},
      {"map size above the canvas", [](ZELPrivateData& d) { d.textureMapSize = GetGLCanvasSizeCap() + 1; }, aboveCap},
      {"map size 8", [](ZELPrivateData& d) { d.textureMapSize = 8; }, outside(8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Project fresh;
    for (ZELPrivateData* d : {&project.d, &fresh.d}) {
      const hvector<int> flags = d->flags;
      const int mapSize = d->textureMapSize;
      c.prepare(*d);
      const Snapshot before(*d);
      try {
        (d == &project.d ? project.engine : fresh.engine).GenerateTexture();
        ADD_FAILURE() << "no exception";
      } catch (const CVGException& e) {
        EXPECT_EQ(e.what(), c.message);
      }
      EXPECT_EQ(Snapshot(*d), before);
      EXPECT_FALSE(HasGLCanvas());
      d->flags = flags;
      d->textureMapSize = mapSize;
    }
  }
  EXPECT_EQ(Snapshot(project.d), textured);
}

// Photographs whose masks leave nothing of the object: no photograph colours
// a texel, and the run fails with the cause once the final fill finds the
// map black, the textured model installed as the run left it.
TEST(GenerateTexture, AMapThatNoPhotographColoursFailsTheRun) {
  Project project;
  for (std::size_t k = 0; k < project.d.masks.size(); ++k) {
    const ZELPrivateData::MaskImage& mask = SharedPhotographs().masks[k];
    ZELPrivateData::MaskImage background(mask.Width(), mask.Height());
    for (auto& m : background) m.value = 1;
    project.d.masks[k] = ZELPrivateData::PackedMask(background);
  }
  try {
    project.engine.GenerateTexture();
    ADD_FAILURE() << "no exception";
  } catch (const CVGException& e) {
    EXPECT_STREQ(e.what(), "couldn't interpolate texture map: no photograph coloured any texel of it");
  }
  EXPECT_FALSE(HasGLCanvas());
  EXPECT_TRUE(project.d.textured);
  ExpectConsistent(project.d);
}

TEST(GenerateTexture, ACancelLeavesAConsistentProjectThatSavesAndReloads) {
  struct Case {
    const char* what;
    const char* line;  // the trace line at whose n-th appearance it cancels
    int n;
    bool mark;
    int merged;        // photographs merged; -1: the run stops before the model is installed
  };
  const std::vector<Case> cases = {
      {"before patches", "starting patch generation", 1, false, -1},
      {"during patches", "growing patches", 2, false, -1},
      // The patches are made; the texturer's set-up looks for no cancel.
      {"after patches", "started to build textures", 1, false, -1},
      {"during image 1", "image ", 1, false, 1},
      {"during image 3", "image ", 3, false, 3},
      {"cancel-marked during image 2", "image ", 2, true, 2},
      {"in the final fill", "extrapolating", 1, false, 7},
  };
  for (const Case& c : cases) {
    for (bool wasTextured : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (wasTextured ? ", textured before" : ""));
      Project project;
      if (wasTextured) project.engine.GenerateTexture();
      const Snapshot before(project.d);
      // What the views showed when the cancel came.
      Snapshot shown(project.d);
      ProgressRecord progress;
      {
        TraceTrigger trigger(c.line, c.n, [&] {
          shown = Snapshot(project.d);
          if (c.mark) CVGProgressManager::Instance().CancelAndMark();
          else CVGProgressManager::Instance().Cancel();
        });
        // A texture is made unless the run stopped before it or was
        // abandoned.
        EXPECT_EQ(static_cast<bool>(project.engine.GenerateTexture()), c.merged >= 0 && !c.mark);
        EXPECT_EQ(trigger.Merged(), std::max(c.merged, 0));
      }
      EXPECT_FALSE(HasGLCanvas());
      if (c.merged < 0) {
        EXPECT_EQ(Snapshot(project.d), before);
      } else {
        EXPECT_TRUE(project.d.textured);
        ExpectConsistent(project.d);
        if (c.mark) {
          EXPECT_EQ(Snapshot(project.d).maps, shown.maps);
        } else if (std::string(c.line) == "image ") {
          EXPECT_EQ(progress.percents.back(), 100);
        }
      }
      ScratchFolder folder("tavo-gentex-save");
      ExpectSavesAndReloads(project.engine, folder.path);
    }
  }
}

// A view thread draws the model and its map under the engine lock while the
// run installs and publishes them; maps it holds on to keep their pixels
// while later maps are published.
TEST(GenerateTexture, AReaderUnderTheLockSeesWholeModelsAndMaps) {
  Project project;
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, torn{0}, changed{0};
  std::thread reader([&] {
    hvector<ZELPrivateData::RGBImage> held;
    std::vector<RGB> heldPixels;
    while (!done.load()) {
      if (!held.empty()) {
        const ZELPrivateData::RGBImage& map = std::as_const(held)[0];
        if (!std::equal(heldPixels.begin(), heldPixels.end(), map.cbegin(), map.cend())) changed.fetch_add(1);
      }
      project.d.Lock();
      held = project.d.textureMaps;
      heldPixels.clear();
      if (!held.empty()) heldPixels.assign(std::as_const(held)[0].cbegin(), std::as_const(held)[0].cend());
      const hvector<ZELFloatVector3> v = project.d.vertices;
      const hvector<ZELSimpleTriangle> t = project.d.triangles;
      long sum = 0;
      for (const ZELSimpleTriangle& tri : t)
        for (int k = 0; k < 3; ++k)
          if (tri[k] < 0 || static_cast<std::size_t>(tri[k]) >= v.size()) torn.fetch_add(1);
      if (project.d.textured) {
        if (project.d.texCoordTriangles.size() != t.size() || project.d.texturePixels.size() != 1) torn.fetch_add(1);
        for (std::size_t m = 0; m < project.d.texturePixels.size(); ++m) {
          const RGB* pixels = std::as_const(project.d.texturePixels)[m];
          const std::size_t n = static_cast<std::size_t>(std::as_const(project.d.textureWidths)[m]) *
                                std::as_const(project.d.textureHeights)[m];
          for (std::size_t i = 0; i < n; i += 97) sum += pixels[i].g;
        }
      }
      project.d.Unlock();
      reads.fetch_add(sum >= 0 ? 1 : 0);
      std::this_thread::yield();
    }
  });
  project.engine.GenerateTexture();
  done = true;
  reader.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(changed.load(), 0);
  ExpectConsistent(project.d);
}

}  // namespace
