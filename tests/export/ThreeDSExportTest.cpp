// The 3DS writer through ZEL::ExportModel, read back by lib3ds itself and by
// assimp (an independent reader): points, texels, faces and their materials;
// the format's 16-bit limits and fixed name fields; and a write that fails
// part-way on a full file system.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <lib3ds/file.h>
#include <lib3ds/material.h>
#include <lib3ds/mesh.h>

#ifdef TAVO_HAVE_ASSIMP
#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/mesh.h>
#include <assimp/scene.h>
#endif

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/CVGImageIO.h"
#include "tests/export/ExportTestSupport.h"
#include "tests/support/ExportFixtures.h"
#include "tests/support/JsonReader.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ToolRun.h"

namespace {

namespace fx = exportfixtures;

// lib3ds stores material colours as bytes: read back within one step.
constexpr float kColourStep = 1.0f / 255.0f;

struct FileFree {
  void operator()(Lib3dsFile* file) const { lib3ds_file_free(file); }
};
using File3ds = std::unique_ptr<Lib3dsFile, FileFree>;

std::string Export3DS(ZEL& engine, const std::filesystem::path& model, const std::filesystem::path& texture,
                      std::uint32_t seed = 7) {
  engine.Data().modelWriters = std::make_shared<ZELFormatWriters>(std::make_shared<ZELNameSuffixGenerator>(seed));
  ZELExportRequest request;
  request.OutputPath = model;
  request.TexturePath = texture;
  request.TypeWord = 3;
  try {
    engine.ExportModel(request);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// The position a face corner should have: the vertex x 100 when textured, x
// the mat unit in mm when not.
ZELFloatVector3 Expected(const ZELPrivateData& d, std::size_t triangle, int corner, bool textured) {
  const ZELFloatVector3& v = d.vertices[static_cast<std::size_t>(d.triangles[triangle][corner])];
  const double s = textured ? 100.0 : d.matUnitsMM;
  return ZELFloatVector3{static_cast<float>(v.x * s), static_cast<float>(v.y * s), static_cast<float>(v.z * s)};
}

// The map of each triangle by the per-map counts.
std::vector<std::size_t> MapOfTriangles(const ZELPrivateData& d) {
  std::vector<std::size_t> maps;
  for (std::size_t m = 0; m < d.mapTriangleCounts.size(); ++m) maps.insert(maps.end(), d.mapTriangleCounts[m], m);
  maps.resize(d.triangles.size(), maps.empty() ? 0 : maps.back());
  return maps;
}

// A textured model of 30000 degenerate triangles whose corners use count
// texture coordinates in turn.
void ManyTexCoords(ZEL& engine, int count) {
  ZELPrivateData& d = engine.Data();
  fx::DegenerateTriangles(engine, 30000);
  for (int i = 0; i < count; ++i)
    d.texCoords.push_back(ZELFloatVector2{static_cast<float>(i % 256) / 256.0f, static_cast<float>(i / 256) / 256.0f});
  for (int t = 0; t < 30000; ++t)
    d.texCoordTriangles.push_back(ZELSimpleTriangle{(3 * t) % count, (3 * t + 1) % count, (3 * t + 2) % count});
  d.textureMaps.push_back(fx::SmoothMap(8, 8, 0));
  d.mapTriangleCounts.push_back(30000u);
  d.textured = true;
}

}  // namespace

// lib3ds reads back what the writer handed it: the textured points at x 100
// and untextured ones in millimetres, texels as stored, every face's corners,
// flags, smoothing group and material, and the materials' colours and maps.
TEST(ThreeDSWriter, Lib3dsReadsBackPointsFacesAndMaterials) {
  struct Case {
    const char* name;
    void (*build)(ZEL&);
    double matUnits;
  };
  const Case cases[] = {
      {"untextured tetrahedron, 100 mm", fx::Tetrahedron, 100.0},
      {"untextured tetrahedron, 250 mm", fx::Tetrahedron, 250.0},
      {"textured grid, 250 mm", [](ZEL& e) { fx::TexturedGrid(e, 5, {fx::SmoothMap(16, 16, 0)}); }, 250.0},
      {"two-map cube", fx::TwoMapCube, 250.0},
  };
  for (const Case& c : cases) {
    ScratchFolder scratch("tavo-3ds");
    ZEL engine;
    c.build(engine);
    engine.SetMatUnits(c.matUnits);
    ASSERT_EQ(Export3DS(engine, scratch.path / "m.3ds", scratch.path / "tex.jpg"), "") << c.name;
    const ZELPrivateData& d = engine.Data();
    const bool textured = d.textured;
    File3ds file(lib3ds_file_load((scratch.path / "m.3ds").c_str()));
    ASSERT_TRUE(file) << c.name;
    EXPECT_FLOAT_EQ(file->ambient[0], 0.8f) << c.name;
    const Lib3dsMesh* mesh = file->meshes;
    ASSERT_NE(mesh, nullptr) << c.name;
    EXPECT_STREQ(mesh->name, "Tavo3Dmesh");
    EXPECT_EQ(mesh->next, nullptr);
    EXPECT_EQ(mesh->points, textured ? d.texCoords.size() : d.vertices.size()) << c.name;
    EXPECT_EQ(mesh->texels, textured ? d.texCoords.size() : 0u) << c.name;
    ASSERT_EQ(mesh->faces, d.triangles.size()) << c.name;

    // The materials: one per map, named by their map's file.
    std::vector<std::string> materials;
    const std::size_t mapCount = textured ? d.textureMaps.size() : 1;
    for (std::size_t m = 0; m < mapCount; ++m) {
      const std::string name = m == 0 ? "Tavo3Dmtl" : "Tavo3Dmtl" + std::to_string(m);
      if (!textured) {
        ASSERT_NE(file->materials, nullptr);
        materials.push_back(file->materials->name);
        EXPECT_EQ(materials.back().size(), 12u) << materials.back();
        EXPECT_EQ(materials.back().rfind("Tavo3Dmtl", 0), 0u) << materials.back();
        continue;
      }
      materials.push_back(name);
      const Lib3dsMaterial* material = lib3ds_file_material_by_name(file.get(), name.c_str());
      ASSERT_NE(material, nullptr) << c.name << " " << name;
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(material->ambient[k], 0.5f, kColourStep) << name;
        EXPECT_NEAR(material->diffuse[k], 0.6f, kColourStep) << name;
        EXPECT_NEAR(material->specular[k], 0.1f, kColourStep) << name;
      }
      EXPECT_EQ(material->shading, LIB3DS_PHONG);
      const std::string texture = mapCount == 1 ? "tex.jpg" : "tex." + std::to_string(m) + ".jpg";
      EXPECT_STREQ(material->texture1_map.name, texture.c_str()) << name;
      EXPECT_FLOAT_EQ(material->texture1_map.percent, 1.0f);
    }
    if (!textured) {
      // The untextured grey follows the name's digits.
      const Lib3dsMaterial* material = file->materials;
      for (int k = 0; k < 3; ++k) {
        const float digit = static_cast<float>(materials[0][9 + k] - '0');
        EXPECT_NEAR(material->ambient[k], digit / 9.0f * 0.5f, kColourStep) << materials[0];
        EXPECT_NEAR(material->diffuse[k], digit / 9.0f * 0.6f, kColourStep) << materials[0];
      }
      EXPECT_EQ(material->next, nullptr);
    }

    const std::vector<std::size_t> maps = MapOfTriangles(d);
    for (std::size_t t = 0; t < d.triangles.size(); ++t) {
      const Lib3dsFace& face = mesh->faceL[t];
      EXPECT_EQ(face.flags, 7u);
      EXPECT_EQ(face.smoothing, 1u);
      EXPECT_EQ(std::string(face.material), materials[textured ? maps[t] : 0]) << c.name << " face " << t;
      for (int k = 0; k < 3; ++k) {
        const int index = textured ? d.texCoordTriangles[t][k] : d.triangles[t][k];
        ASSERT_EQ(face.points[k], index) << c.name << " face " << t;
        const ZELFloatVector3 p = Expected(d, t, k, textured);
        const float* got = mesh->pointL[face.points[k]].pos;
        // The cube shares texture coordinates between corners of different
        // positions: the last corner written keeps its position there.
        if (!textured || std::string_view(c.name) != "two-map cube") {
          EXPECT_FLOAT_EQ(got[0], p.x) << c.name << " face " << t;
          EXPECT_FLOAT_EQ(got[1], p.y) << c.name << " face " << t;
          EXPECT_FLOAT_EQ(got[2], p.z) << c.name << " face " << t;
        }
        if (textured) {
          EXPECT_FLOAT_EQ(mesh->texelL[index][0], d.texCoords[static_cast<std::size_t>(index)].x);
          EXPECT_FLOAT_EQ(mesh->texelL[index][1], d.texCoords[static_cast<std::size_t>(index)].y);
        }
      }
    }
  }
}

#ifdef TAVO_HAVE_ASSIMP
// assimp, a reader of its own, sees the same triangles at the same places
// with their texture coordinates, grouped by material with each map's file.
TEST(ThreeDSWriter, AssimpReadsTheTrianglesTexturesAndMaterials) {
  struct Case {
    const char* name;
    void (*build)(ZEL&);
  };
  const Case cases[] = {
      {"untextured tetrahedron", fx::Tetrahedron},
      {"textured grid, two maps",
       [](ZEL& e) { fx::TexturedGrid(e, 8, {fx::SmoothMap(16, 16, 0), fx::SmoothMap(16, 16, 1)}); }},
  };
  for (const Case& c : cases) {
    ScratchFolder scratch("tavo-3ds");
    ZEL engine;
    c.build(engine);
    engine.SetMatUnits(250.0);
    ASSERT_EQ(Export3DS(engine, scratch.path / "m.3ds", scratch.path / "tex.jpg"), "") << c.name;
    const ZELPrivateData& d = engine.Data();
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile((scratch.path / "m.3ds").string(), 0);
    ASSERT_NE(scene, nullptr) << importer.GetErrorString();
    // Each material's triangles in file order, as assimp groups them.
    std::vector<std::size_t> maps = MapOfTriangles(d);
    const std::size_t mapCount = d.textured ? d.textureMaps.size() : 1;
    unsigned faces = 0;
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
      const aiMesh* mesh = scene->mMeshes[m];
      const aiMaterial* material = scene->mMaterials[mesh->mMaterialIndex];
      aiString materialName;
      material->Get(AI_MATKEY_NAME, materialName);
      const std::string name = materialName.C_Str();
      std::size_t map = 0;
      if (d.textured) {
        map = name == "Tavo3Dmtl" ? 0 : std::stoul(name.substr(9));
        ASSERT_LT(map, mapCount) << name;
        aiString texture;
        ASSERT_EQ(material->GetTexture(aiTextureType_DIFFUSE, 0, &texture), aiReturn_SUCCESS) << name;
        EXPECT_EQ(std::string(texture.C_Str()), "tex." + std::to_string(map) + ".jpg");
        ASSERT_TRUE(mesh->HasTextureCoords(0));
      }
      std::vector<std::size_t> triangles;
      for (std::size_t t = 0; t < maps.size(); ++t)
        if (maps[t] == map) triangles.push_back(t);
      ASSERT_EQ(mesh->mNumFaces, triangles.size()) << c.name << " " << name;
      faces += mesh->mNumFaces;
      for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
        const std::size_t t = triangles[f];
        ASSERT_EQ(mesh->mFaces[f].mNumIndices, 3u);
        for (int k = 0; k < 3; ++k) {
          const unsigned index = mesh->mFaces[f].mIndices[k];
          const ZELFloatVector3 p = Expected(d, t, k, d.textured);
          EXPECT_NEAR(mesh->mVertices[index].x, p.x, 1e-3) << c.name << " triangle " << t;
          EXPECT_NEAR(mesh->mVertices[index].y, p.y, 1e-3) << c.name << " triangle " << t;
          EXPECT_NEAR(mesh->mVertices[index].z, p.z, 1e-3) << c.name << " triangle " << t;
          if (d.textured) {
            const ZELFloatVector2& uv = d.texCoords[static_cast<std::size_t>(d.texCoordTriangles[t][k])];
            EXPECT_NEAR(mesh->mTextureCoords[0][index].x, uv.x, 1e-6);
            EXPECT_NEAR(mesh->mTextureCoords[0][index].y, uv.y, 1e-6);
          }
        }
      }
    }
    EXPECT_EQ(faces, d.triangles.size()) << c.name;
  }
}
#endif

// The untextured material's name and grey come from the exporters' own
// generator: two seeds, two materials.
TEST(ThreeDSWriter, UntexturedMaterialsDifferBetweenGeneratorSeeds) {
  ScratchFolder scratch("tavo-3ds");
  ZEL engine;
  fx::Tetrahedron(engine);
  std::vector<std::string> names;
  std::vector<float> greys;
  for (std::uint32_t seed : {1u, 2u}) {
    ASSERT_EQ(Export3DS(engine, scratch.path / "m.3ds", scratch.path / "tex.jpg", seed), "");
    File3ds file(lib3ds_file_load((scratch.path / "m.3ds").c_str()));
    ASSERT_TRUE(file && file->materials);
    names.push_back(file->materials->name);
    greys.push_back(file->materials->ambient[0] + 10 * file->materials->ambient[1] + 100 * file->materials->ambient[2]);
  }
  EXPECT_NE(names[0], names[1]);
  EXPECT_NE(greys[0], greys[1]);
}

// Past the format's 16-bit counts, or with a texture name too long for its
// field, nothing is written and an earlier export stays as it was.
TEST(ThreeDSWriter, RefusesWhatTheFormatCannotHoldBeforeWriting) {
  struct Case {
    const char* name;
    void (*build)(ZEL&);
    const char* texture;
    const char* message;
  };
  const std::string longName = std::string(66, 'x') + ".jpg";  // 70 characters
  const Case cases[] = {
      {"65536 texture coordinates", [](ZEL& e) { ManyTexCoords(e, 65536); }, "tex.jpg",
       "too many vertices for 3DS format"},
      {"65536 untextured vertices",
       [](ZEL& e) {
         fx::Tetrahedron(e);
         e.Data().vertices.resize(65536, ZELFloatVector3{1, 1, 1});
       },
       "tex.jpg", "too many vertices for 3DS format"},
      {"a 70-character texture name", fx::TwoMapCube, nullptr, "failed to get short texture filename"},
      {"a 70-character name for one map", [](ZEL& e) { fx::TexturedGrid(e, 2, {fx::SmoothMap(8, 8, 0)}); }, nullptr,
       "failed to get short texture filename"},
  };
  ScratchFolder scratch("tavo-3ds");
  {
    ZEL engine;
    fx::Tetrahedron(engine);
    ASSERT_EQ(Export3DS(engine, scratch.path / "m.3ds", scratch.path / "tex.jpg"), "");
  }
  const auto before = Listing(scratch.path);
  for (const Case& c : cases) {
    ZEL engine;
    c.build(engine);
    // With several maps the files are named "<stem>.<i>.jpg": a stem of 64
    // characters gives 70.
    const std::filesystem::path texture =
        c.texture != nullptr ? scratch.path / c.texture
        : engine.Data().textureMaps.size() > 1 ? scratch.path / (std::string(64, 'x') + ".jpg")
                                               : scratch.path / longName;
    EXPECT_EQ(Export3DS(engine, scratch.path / "m.3ds", texture), c.message) << c.name;
    EXPECT_EQ(Listing(scratch.path), before) << c.name;
  }
}

TEST(ThreeDSWriter, WritesTheLargestModelsTheFormatHolds) {
  ScratchFolder scratch("tavo-3ds");
  ZEL engine;
  ManyTexCoords(engine, 65535);
  const std::string texture = std::string(59, 't') + ".jpg";  // 63 characters fit
  ASSERT_EQ(Export3DS(engine, scratch.path / "m.3ds", scratch.path / texture), "");
  File3ds file(lib3ds_file_load((scratch.path / "m.3ds").c_str()));
  ASSERT_TRUE(file && file->meshes && file->materials);
  EXPECT_EQ(file->meshes->points, 65535u);
  EXPECT_EQ(file->meshes->texels, 65535u);
  EXPECT_EQ(file->meshes->faces, 30000u);
  EXPECT_EQ(file->meshes->faceL[29999].points[2], (3 * 29999 + 2) % 65535);
  EXPECT_STREQ(file->materials->texture1_map.name, texture.c_str());
}

// The file system refuses bytes part-way (the file size limit stands in for
// a full disk): the failure is reported and the earlier export stays whole.
TEST(ThreeDSWriter, AWriteThatFailsPartWayLeavesTheEarlierFileWhole) {
  ScratchFolder scratch("tavo-3ds");
  ZEL engine;
  fx::Tetrahedron(engine);
  ASSERT_EQ(Export3DS(engine, scratch.path / "m.3ds", scratch.path / "tex.jpg"), "");
  const auto before = Listing(scratch.path);
  const std::size_t earlier = before.at("m.3ds").size();
  fx::TexturedGrid(engine, 30, {});  // untextured, many times larger
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = static_cast<rlim_t>(2 * earlier);
  const sighandler_t handler = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string message = Export3DS(engine, scratch.path / "m.3ds", scratch.path / "tex.jpg");
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, handler);
  EXPECT_EQ(message, "lib3ds failed: " + (scratch.path / "m.3ds").string() + ": " + std::strerror(EFBIG));
  EXPECT_EQ(Listing(scratch.path), before);
}

#ifdef TAVO_EXPORT_MODEL
// The export-model tool writes a 3DS file of a saved project that both
// readers take, with the material of the texture file it wrote.
TEST(ThreeDSWriter, TheExportToolWritesAFileBothReadersTake) {
  ScratchFolder scratch("tavo-3ds");
  ZEL engine;
  fx::OneMapGrid(engine);
  engine.SaveProject(scratch.path / "grid.zel");
  const ToolRun run = RunTool(std::string(TAVO_EXPORT_MODEL) + " '" + (scratch.path / "grid.zel").string() + "' '" +
                              (scratch.path / "out.3ds").string() + "'");
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(tooljson::Parse(run.out)["files"].Size(), 2u) << run.out;
  File3ds file(lib3ds_file_load((scratch.path / "out.3ds").c_str()));
  ASSERT_TRUE(file && file->meshes);
  EXPECT_EQ(file->meshes->faces, 32u);
  const Lib3dsMaterial* material = lib3ds_file_material_by_name(file.get(), "Tavo3Dmtl");
  ASSERT_NE(material, nullptr);
  EXPECT_STREQ(material->texture1_map.name, "out.jpg");
#ifdef TAVO_HAVE_ASSIMP
  Assimp::Importer importer;
  const aiScene* scene = importer.ReadFile((scratch.path / "out.3ds").string(), 0);
  ASSERT_NE(scene, nullptr) << importer.GetErrorString();
  unsigned faces = 0;
  for (unsigned m = 0; m < scene->mNumMeshes; ++m) faces += scene->mMeshes[m]->mNumFaces;
  EXPECT_EQ(faces, 32u);
#endif
}
#endif

// An export onto a symbolic link into another folder: the model is written
// through the link, and the map its material names lies beside it in that
// folder; nothing is written beside the link.
TEST(ThreeDSWriter, AModelWrittenThroughALinkFindsItsMapInItsOwnFolder) {
  ScratchFolder scratch("tavo-3ds");
  const LinkedExportTarget target(scratch.path, ".3ds");
  ZEL engine;
  fx::TexturedGrid(engine, 5, {fx::SmoothMap(16, 12, 0)});
  ASSERT_EQ(Export3DS(engine, target.link, target.texture), "");
  EXPECT_TRUE(std::filesystem::is_symlink(target.link));
  EXPECT_EQ(target.LinkFolderNames(), std::vector<std::string>{"x.3ds"});
  File3ds file(lib3ds_file_load(target.file.c_str()));
  ASSERT_TRUE(file);
  const Lib3dsMaterial* material = lib3ds_file_material_by_name(file.get(), "Tavo3Dmtl");
  ASSERT_NE(material, nullptr);
  const std::string texture = material->texture1_map.name;
  EXPECT_EQ(texture, "x.jpg");
  const CVGGenericImage2D map = CVGImageIO::Load(target.fileFolder / texture);
  EXPECT_EQ(map.Width(), 16);
  EXPECT_EQ(map.Height(), 12);
  EXPECT_EQ(target.FileFolderNames(), (std::vector<std::string>{"own.3ds", "x.jpg"}));
}
