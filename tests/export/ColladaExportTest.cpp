// The COLLADA writer: golden files with the clock injected, the edge cases of
// its text, the packaged COLLADA 1.4.1 schema (xmllint), its own references
// and counts, assimp reading the files back, a cancel part-way, and a
// decimal-comma locale.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef TAVO_HAVE_ASSIMP
#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/mesh.h>
#include <assimp/scene.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <locale>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/CVGException.h"
#include "core/CVGProgress.h"
#include "imaging/CVGImageIO.h"
#include "tests/export/ExportTestSupport.h"
#include "tests/support/ColladaSchema.h"
#include "tests/support/ExportFixtures.h"
#include "tests/support/JsonReader.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ToolRun.h"

namespace {

namespace fx = exportfixtures;

// A viewer turned about the up axis: the rows of the written frame are
// forward x up = (0.8, 0, 0.6), up and -forward.
const float kEye[3] = {5.0f, -3.0f, 2.0f};
const float kForward[3] = {0.6f, 0.0f, -0.8f};
const float kUp[3] = {0.0f, 1.0f, 0.0f};
const double kTurned[3][3] = {{0.8, 0, 0.6}, {0, 1, 0}, {-0.6, 0, 0.8}};

// 2023-11-14T22:13:20, as the injected clock's local time.
std::tm Stamp() {
  std::tm t{};
  t.tm_year = 123;
  t.tm_mon = 10;
  t.tm_mday = 14;
  t.tm_hour = 22;
  t.tm_min = 13;
  t.tm_sec = 20;
  return t;
}

// The cube of the two-map fixture on one map of all twelve triangles, 100 mm.
void OneMapCube(ZEL& engine) {
  fx::TwoMapCube(engine);
  ZELPrivateData& d = engine.Data();
  d.textureMaps = hvector<fx::RGBImage>(1, fx::SmoothMap(64, 32, 0));
  d.mapTriangleCounts = hvector<unsigned>(1, 12u);
  engine.SetMatUnits(100.0);
}

// One unit normal per vertex, pointing away from the centre of the bounds.
void AddRadialNormals(ZEL& engine) {
  ZELPrivateData& d = engine.Data();
  const std::array<double, 3> c = GetVertexBoundsCentre(d.vertices);
  d.vertexNormals = {};
  for (const ZELFloatVector3& v : d.vertices) {
    const double n[3] = {v.x - c[0], v.y - c[1], v.z - c[2]};
    const double length = std::max(std::hypot(n[0], n[1], n[2]), 1e-9);
    d.vertexNormals.push_back(ZELFloatVector3{static_cast<float>(n[0] / length), static_cast<float>(n[1] / length),
                                              static_cast<float>(n[2] / length)});
  }
}

void TwoMapCubeWithNormals(ZEL& engine) {
  fx::TwoMapCube(engine);
  AddRadialNormals(engine);
}

ZELExportRequest ColladaRequest(const std::filesystem::path& folder, const char* name, int variant,
                                bool oriented = false, const char* texture = "tex.jpg") {
  ZELExportRequest request;
  request.OutputPath = folder / name;
  request.TexturePath = folder / texture;
  request.TypeWord = 9u | (static_cast<std::uint32_t>(variant) << 16);
  if (oriented) {
    request.OrientationA = kEye;
    request.OrientationB = kForward;
    request.OrientationC = kUp;
  }
  return request;
}

// Exports the model as COLLADA (variant) to folder/name with the clock fixed;
// the file's text.
std::string ExportCollada(ZEL& engine, const std::filesystem::path& folder, const char* name, int variant,
                          bool oriented = false, const char* texture = "tex.jpg") {
  engine.Data().modelWriters =
      std::make_shared<ZELFormatWriters>(std::make_shared<ZELNameSuffixGenerator>(3), [] { return Stamp(); });
  const ZELExportRequest request = ColladaRequest(folder, name, variant, oriented, texture);
  engine.ExportModel(request);
  return ReadFileText(request.OutputPath);
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<double> Numbers(const std::string& text) {
  std::vector<double> values;
  const char* at = text.data();
  const char* end = at + text.size();
  while (at < end) {
    while (at < end && (*at == ' ' || *at == '\r' || *at == '\n')) ++at;
    if (at == end) break;
    double value = 0;
    const std::from_chars_result r = std::from_chars(at, end, value);
    if (r.ec != std::errc()) {
      ADD_FAILURE() << "not a number at: " << std::string(at, std::min<std::size_t>(20, end - at));
      break;
    }
    values.push_back(value);
    at = r.ptr;
  }
  return values;
}

// The contents of every element with the given opening text, in order.
std::vector<std::string> Contents(const std::string& text, const std::string& open, const std::string& close) {
  std::vector<std::string> found;
  for (std::size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
    const std::size_t start = text.find('>', at) + 1;
    found.push_back(text.substr(start, text.find(close, start) - start));
  }
  return found;
}

// The value of the attribute name inside the tag that holds position at.
std::string Attribute(const std::string& text, std::size_t at, const std::string& name) {
  const std::size_t tagEnd = text.find('>', at);
  const std::size_t start = text.find(" " + name + "=\"", at);
  if (start == std::string::npos || start > tagEnd) return "";
  const std::size_t value = start + name.size() + 3;
  return text.substr(value, text.find('"', value) - value);
}

// What the document says of itself that can be checked without a reader:
// every "#id" names an element, and every count matches what it counts.
std::string SelfCheck(const std::string& text) {
  std::string problems;
  std::set<std::string> ids;
  for (std::size_t at = text.find(" id=\""); at != std::string::npos; at = text.find(" id=\"", at + 1))
    if (!ids.insert(Attribute(text, at, "id")).second) problems += "id twice: " + Attribute(text, at, "id") + "\n";
  for (std::size_t at = text.find("\"#"); at != std::string::npos; at = text.find("\"#", at + 1)) {
    const std::string target = text.substr(at + 2, text.find('"', at + 2) - at - 2);
    if (ids.count(target) == 0) problems += "unresolved #" + target + "\n";
  }
  // Arrays: their count and their accessor's count x stride.
  std::map<std::string, std::size_t> arrays;
  for (std::size_t at = text.find("<float_array "); at != std::string::npos; at = text.find("<float_array ", at + 1)) {
    const std::size_t start = text.find('>', at) + 1;
    const std::size_t values = Numbers(text.substr(start, text.find("</float_array>", start) - start)).size();
    if (std::to_string(values) != Attribute(text, at, "count")) problems += "count of " + Attribute(text, at, "id") + "\n";
    arrays[Attribute(text, at, "id")] = values;
  }
  for (std::size_t at = text.find("<accessor "); at != std::string::npos; at = text.find("<accessor ", at + 1)) {
    const std::string source = Attribute(text, at, "source").substr(1);
    if (std::stoul(Attribute(text, at, "count")) * std::stoul(Attribute(text, at, "stride")) != arrays[source])
      problems += "accessor of " + source + "\n";
  }
  // Triangle groups: count x 3 corners x inputs indices each.
  for (std::size_t at = text.find("<triangles "); at != std::string::npos; at = text.find("<triangles ", at + 1)) {
    const std::size_t p = text.find("<p>", at);
    std::size_t inputs = 0;
    for (std::size_t i = text.find("<input ", at); i < p; i = text.find("<input ", i + 1)) ++inputs;
    const std::size_t start = p + 3;
    const std::size_t indices = Numbers(text.substr(start, text.find("</p>", start) - start)).size();
    if (std::stoul(Attribute(text, at, "count")) * 3 * inputs != indices) problems += "triangle group count\n";
  }
  return problems;
}

}  // namespace

TEST(ColladaWriter, MatchesTheGoldenFilesByteForByte) {
  struct Case {
    const char* file;
    void (*build)(ZEL&);
    int variant;
    bool oriented;
  };
  const Case cases[] = {
      {"tetrahedron.dae", fx::Tetrahedron, 1, false},
      {"cube-v0.dae", OneMapCube, 0, false},
      {"cube-v1.dae", OneMapCube, 1, false},
      {"cube-v2.dae", OneMapCube, 2, false},
      {"cube-v3.dae", OneMapCube, 3, false},
      {"cube-two-maps.dae", TwoMapCubeWithNormals, 1, true},
  };
  ScratchFolder scratch("tavo-collada");
  const bool update = std::getenv("TAVO_UPDATE_GOLDEN") != nullptr;
  for (const Case& c : cases) {
    ZEL engine;
    c.build(engine);
    const std::string written = ExportCollada(engine, scratch.path, c.file, c.variant, c.oriented);
    const std::filesystem::path golden = std::filesystem::path(TAVO_EXPORT_GOLDEN) / c.file;
    if (update) WriteBytes(golden, written);
    EXPECT_EQ(written, ReadFileText(golden)) << c.file;
    EXPECT_EQ(SelfCheck(written), "") << c.file;
  }
}

TEST(ColladaWriter, IdsComeFromTheFileTitle) {
  const std::pair<const char*, const char*> cases[] = {
      {"My model (2).dae", "Mymodel2"},
      {"a-b.dae", "f3dab"},
      {"abcdefghijklmnopqrst.dae", "abcdefghijkl"},
      {"/some/folder/\xc3\xa9t\xc3\xa9.dae", "f3dt"},  // UTF-8 letters give nothing
      {"x.y.dae", "f3dxy"},
      {"2024 scan.dae", "f3d2024scan"},  // an id may not begin with a digit
  };
  for (const auto& [name, prefix] : cases) EXPECT_EQ(ZELColladaPrefix(name), prefix) << name;
}

TEST(ColladaWriter, TextFollowsTextureVariantAndScale) {
  ScratchFolder scratch("tavo-collada");
  ZEL engine;
  fx::Tetrahedron(engine);
  const std::string untextured = ExportCollada(engine, scratch.path, "u.dae", 1);
  EXPECT_FALSE(Contains(untextured, "<library_images>"));
  EXPECT_FALSE(Contains(untextured, "<texture "));
  EXPECT_FALSE(Contains(untextured, "-UVs"));
  EXPECT_TRUE(Contains(untextured, "<diffuse>\r\n                    <color>0.7 0.7 0.7 1</color>"));
  EXPECT_TRUE(Contains(untextured, "<light id=\"Lt_Light\""));
  EXPECT_FALSE(Contains(untextured, "Lt_AmbientLight"));
  EXPECT_EQ(Contents(untextured, "<triangles ", "</p>").size(), 1u);

  OneMapCube(engine);
  const std::string v1 = ExportCollada(engine, scratch.path, "t.dae", 1);
  EXPECT_TRUE(Contains(v1, "<ambient>\r\n                    <texture texcoord=\"TEXCOORD\" texture=\"f3dt_diff-sampler\"/>"));
  EXPECT_TRUE(Contains(v1, "<diffuse>\r\n                    <texture texcoord=\"TEXCOORD\" texture=\"f3dt_diff-sampler\"/>"));
  EXPECT_TRUE(Contains(v1, "<specular>\r\n                    <color>0 0 0 1</color>"));
  EXPECT_TRUE(Contains(v1, "<light id=\"Lt_Light\""));
  EXPECT_TRUE(Contains(v1, "<ambient>\r\n                <color>0.4 0.4 0.4</color>"));
  EXPECT_TRUE(Contains(v1, "<init_from>./tex.jpg</init_from>"));

  const std::string v0 = ExportCollada(engine, scratch.path, "t.dae", 0);
  EXPECT_FALSE(Contains(v0, "Lt_Light\""));
  EXPECT_TRUE(Contains(v0, "<ambient>\r\n                <color>1 1 1</color>"));
  EXPECT_TRUE(Contains(v0, "<diffuse>\r\n                    <color>0.7 0.7 0.7 1</color>"));

  // Mat unit 100 mm, no orientation, the model centre at the origin: the
  // vertex (1, 2, 3) is written (y, z, x) in millimetres.
  ZELPrivateData& d = engine.Data();
  fx::ClearModel(d);
  for (const ZELFloatVector3& v : {ZELFloatVector3{1, 2, 3}, ZELFloatVector3{-1, -2, -3}, ZELFloatVector3{0, 0, 1}})
    d.vertices.push_back(v);
  d.triangles.push_back(ZELSimpleTriangle{0, 1, 2});
  engine.SetMatUnits(100.0);
  EXPECT_TRUE(Contains(ExportCollada(engine, scratch.path, "p.dae", 1), "count=\"9\">\r\n200 300 100 "));
}

// The camera: its field of view from the largest distance of a vertex from
// the centre of the bounds, and its place (with the lights) ten mat units in
// front of that centre, recomputed here from the vertices.
TEST(ColladaWriter, CameraSeesTheWholeModel) {
  ScratchFolder scratch("tavo-collada");
  for (bool oriented : {false, true}) {
    ZEL engine;
    fx::TwoMapCube(engine);
    const ZELPrivateData& d = engine.Data();
    const std::string text = ExportCollada(engine, scratch.path, "cam.dae", 1, oriented);
    double low[3] = {1e30, 1e30, 1e30}, high[3] = {-1e30, -1e30, -1e30};
    for (const ZELFloatVector3& v : d.vertices) {
      const double p[3] = {v.x, v.y, v.z};
      for (int k = 0; k < 3; ++k) low[k] = std::min(low[k], p[k]), high[k] = std::max(high[k], p[k]);
    }
    const double c[3] = {(low[0] + high[0]) / 2, (low[1] + high[1]) / 2, (low[2] + high[2]) / 2};
    double r = 0;
    for (const ZELFloatVector3& v : d.vertices)
      r = std::max(r, std::hypot(v.x - c[0], v.y - c[1], v.z - c[2]));
    const double mm = d.matUnitsMM;
    const double pi = std::acos(-1.0);
    const std::vector<double> yfov = Numbers(Contents(text, "<yfov>", "</yfov>").at(0));
    EXPECT_NEAR(yfov.at(0), 2 * std::atan(r / 10) * 180 / pi, 1e-4) << oriented;
    // Without an orientation the engine's (x, y, z) is written (y, z, x) and
    // the camera stands on the written z axis; with one, the model is centred.
    const double D[3] = {oriented ? 0 : c[1] * mm, oriented ? 0 : c[2] * mm, (oriented ? 0 : c[0] * mm) + 10 * mm};
    const std::vector<std::string> translations = Contents(text, "<translate sid=\"translate\">", "</translate>");
    ASSERT_EQ(translations.size(), 3u);  // camera, point light, ambient light
    for (const std::string& t : translations) {
      const std::vector<double> got = Numbers(t);
      ASSERT_EQ(got.size(), 3u);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], D[k], 1e-6 * 10 * mm) << oriented << " " << t;
    }
  }
}

TEST(ColladaWriter, EveryMapHasItsOwnImageEffectAndMaterial) {
  ScratchFolder scratch("tavo-collada");
  ZEL engine;
  fx::TwoMapCube(engine);
  const std::string text = ExportCollada(engine, scratch.path, "cube.dae", 1, true);
  for (const char* part :
       {"<triangles count=\"5\" material=\"mat_0\">", "<triangles count=\"7\" material=\"mat_1\">",
        "<image id=\"cube-tex-img\" name=\"cube-tex-img\">", "<image id=\"cube-tex-img1\" name=\"cube-tex-img1\">",
        "<init_from>./tex.0.jpg</init_from>", "<init_from>./tex.1.jpg</init_from>",
        "<init_from>cube-tex-img1</init_from>", "<instance_effect url=\"#cube-mat-fx1\"/>",
        "<instance_material symbol=\"mat_0\" target=\"#cube-mat_0\"/>",
        "<instance_material symbol=\"mat_1\" target=\"#cube-mat_1\"/>"})
    EXPECT_TRUE(Contains(text, part)) << part;
  EXPECT_EQ(SelfCheck(text), "");
}

// The packaged COLLADA 1.4.1 schema accepts every kind of file the writer
// makes, and rejects a misplaced element (so the check can fail).
TEST(ColladaWriter, FilesValidateAgainstTheSchema) {
  if (!SchemaAvailable()) GTEST_SKIP() << "xmllint or the packaged COLLADA schema (opencollada-tools) is missing";
  ScratchFolder scratch("tavo-collada");
  std::vector<std::filesystem::path> files;
  for (const char* golden :
       {"tetrahedron.dae", "cube-v0.dae", "cube-v1.dae", "cube-v2.dae", "cube-v3.dae", "cube-two-maps.dae"})
    files.push_back(std::filesystem::path(TAVO_EXPORT_GOLDEN) / golden);
  ZEL engine;
  fx::TwoMapCube(engine);
  engine.Data().vertexNormals = hvector<ZELFloatVector3>(8, ZELFloatVector3{0, 0, 1});
  // A title that begins with a digit and texture names with XML's special
  // characters.
  const std::string text2024 = ExportCollada(engine, scratch.path, "2024 two maps.dae", 2, true, "a&b <1>.jpg");
  EXPECT_TRUE(Contains(text2024, "<init_from>./a&amp;b &lt;1&gt;.1.jpg</init_from>"));
  files.push_back(scratch.path / "2024 two maps.dae");
  for (const std::filesystem::path& file : files) EXPECT_EQ(SchemaErrors(file), "") << file;

  std::string text = ReadFileText(files.back());
  text.insert(text.find("<asset>"), "<scene></scene>\r\n");
  WriteBytes(scratch.path / "bad.dae", text);
  EXPECT_NE(SchemaErrors(scratch.path / "bad.dae"), "");
}

#ifdef TAVO_HAVE_ASSIMP
// assimp reads the triangles back at their written places, with one normal
// and one texture coordinate per corner and a mesh per texture map. Without
// an orientation the engine's (x, y, z) in millimetres comes back as (y, z,
// x); with one, centred and turned by the viewer's frame.
TEST(ColladaWriter, AssimpReadsTheMeshBack) {
  for (const bool oriented : {false, true}) {
    ScratchFolder scratch("tavo-collada");
    ZEL engine;
    fx::TexturedGrid(engine, 20, {fx::SmoothMap(16, 16, 0), fx::SmoothMap(16, 16, 1)});
    AddRadialNormals(engine);
    const ZELPrivateData& d = engine.Data();
    ExportCollada(engine, scratch.path, "grid.dae", 1, oriented);
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile((scratch.path / "grid.dae").string(), 0);
    ASSERT_NE(scene, nullptr) << importer.GetErrorString();
    ASSERT_EQ(scene->mNumMeshes, 2u);
    const double mm = d.matUnitsMM;
    const std::array<double, 3> c = GetVertexBoundsCentre(d.vertices);
    const double yzx[3][3] = {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}};
    const double(&M)[3][3] = oriented ? kTurned : yzx;
    auto turn = [&M](const double p[3], int row) { return M[row][0] * p[0] + M[row][1] * p[1] + M[row][2] * p[2]; };
    auto near = [](double got, double expected) {
      return std::abs(got - expected) <= 1e-4 * std::max(1.0, std::abs(expected));
    };
    unsigned faces = 0;
    std::size_t t = 0;
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
      const aiMesh* mesh = scene->mMeshes[m];
      ASSERT_TRUE(mesh->HasNormals());
      ASSERT_TRUE(mesh->HasTextureCoords(0));
      EXPECT_EQ(mesh->mNumFaces, d.mapTriangleCounts[m]);
      faces += mesh->mNumFaces;
      for (unsigned f = 0; f < mesh->mNumFaces; ++f, ++t) {
        ASSERT_EQ(mesh->mFaces[f].mNumIndices, 3u);
        for (int k = 0; k < 3; ++k) {
          const unsigned index = mesh->mFaces[f].mIndices[k];
          const ZELFloatVector3& v = d.vertices[static_cast<std::size_t>(d.triangles[t][k])];
          const ZELFloatVector3& n = d.vertexNormals[static_cast<std::size_t>(d.triangles[t][k])];
          const double o[3] = {oriented ? c[0] : 0, oriented ? c[1] : 0, oriented ? c[2] : 0};
          const double p[3] = {(v.x - o[0]) * mm, (v.y - o[1]) * mm, (v.z - o[2]) * mm};
          const double q[3] = {n.x, n.y, n.z};
          const aiVector3D& gotP = mesh->mVertices[index];
          const aiVector3D& gotN = mesh->mNormals[index];
          ASSERT_TRUE(near(gotP.x, turn(p, 0)) && near(gotP.y, turn(p, 1)) && near(gotP.z, turn(p, 2)))
              << oriented << " triangle " << t;
          ASSERT_TRUE(near(gotN.x, turn(q, 0)) && near(gotN.y, turn(q, 1)) && near(gotN.z, turn(q, 2)))
              << oriented << " triangle " << t;
          const aiVector3D& uv = mesh->mTextureCoords[0][index];
          const ZELFloatVector2& st = d.texCoords[static_cast<std::size_t>(d.texCoordTriangles[t][k])];
          ASSERT_TRUE(near(uv.x, st.x) && near(uv.y, st.y)) << oriented << " triangle " << t;
        }
      }
      // Each mesh has its own map's material, which names that map's picture.
      const aiMaterial* material = scene->mMaterials[mesh->mMaterialIndex];
      aiString name;
      ASSERT_EQ(material->Get(AI_MATKEY_NAME, name), aiReturn_SUCCESS);
      EXPECT_EQ(std::string(name.C_Str()), "grid-mat_" + std::to_string(m));
      aiString texture;
      ASSERT_EQ(material->GetTexture(aiTextureType_DIFFUSE, 0, &texture), aiReturn_SUCCESS);
      EXPECT_EQ(std::string(texture.C_Str()), "./tex." + std::to_string(m) + ".jpg");
    }
    EXPECT_EQ(faces, d.triangles.size());
  }
}
// An export onto a symbolic link into another folder: the model is written
// through the link, and the map it names lies beside it in that folder;
// nothing is written beside the link.
TEST(ColladaWriter, AModelWrittenThroughALinkFindsItsMapInItsOwnFolder) {
  ScratchFolder scratch("tavo-collada");
  const LinkedExportTarget target(scratch.path, ".dae");
  ZEL engine;
  fx::TexturedGrid(engine, 6, {fx::SmoothMap(16, 12, 0)});
  ExportCollada(engine, target.linkFolder, "x.dae", 1, false, "x.jpg");
  EXPECT_TRUE(std::filesystem::is_symlink(target.link));
  EXPECT_EQ(target.LinkFolderNames(), std::vector<std::string>{"x.dae"});
  Assimp::Importer importer;
  const aiScene* scene = importer.ReadFile(target.file.string(), 0);
  ASSERT_NE(scene, nullptr) << importer.GetErrorString();
  ASSERT_EQ(scene->mNumMeshes, 1u);
  aiString texture;
  ASSERT_EQ(scene->mMaterials[scene->mMeshes[0]->mMaterialIndex]->GetTexture(aiTextureType_DIFFUSE, 0, &texture),
            aiReturn_SUCCESS);
  EXPECT_EQ(std::string(texture.C_Str()), "./x.jpg");
  const CVGGenericImage2D map = CVGImageIO::Load(target.fileFolder / texture.C_Str());
  EXPECT_EQ(map.Width(), 16);
  EXPECT_EQ(map.Height(), 12);
  EXPECT_EQ(target.FileFolderNames(), (std::vector<std::string>{"own.dae", "x.jpg"}));
}
#endif

// The file system refuses bytes part-way (the file size limit stands in for
// a full disk): the failure is reported and the earlier export stays whole.
TEST(ColladaWriter, AWriteThatFailsPartWayLeavesTheEarlierFileWhole) {
  ScratchFolder scratch("tavo-collada");
  ZEL engine;
  fx::Tetrahedron(engine);
  ExportCollada(engine, scratch.path, "m.dae", 1);
  const auto before = Listing(scratch.path);
  const std::size_t earlier = before.at("m.dae").size();
  fx::TexturedGrid(engine, 30, {});  // untextured, many times larger
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = static_cast<rlim_t>(2 * earlier);
  const sighandler_t handler = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string message;
  try {
    ExportCollada(engine, scratch.path, "m.dae", 1);
  } catch (const std::exception& e) {
    message = e.what();
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, handler);
  EXPECT_EQ(message, "failed to write COLLADA: " + (scratch.path / "m.dae").string() + ": " + std::strerror(EFBIG));
  EXPECT_EQ(Listing(scratch.path), before);
}

// Cancelled while the positions are written: "user aborted", neither the
// model nor its texture is left, and an earlier export of the same names is
// untouched.
TEST(ColladaWriter, ACancelWhileWritingPositionsLeavesNothingNew) {
  // Cancels once the export reports a share inside the positions (20 to 40)
  // after the dispatcher's 90.
  struct Canceller final : CVGProgressObserver {
    void Update(CVGProgressState* source) override {
      const int p = source->GetPercent();
      if (p >= 90) writing = true;
      if (writing && p > 20 && p < 40) CVGProgressManager::Instance().Cancel();
    }
    bool writing = false;
  } canceller;
  ScratchFolder scratch("tavo-collada");
  ZEL engine;
  fx::TexturedGrid(engine, 30, {fx::SmoothMap(16, 16, 0)});
  ExportCollada(engine, scratch.path, "m.dae", 1);
  const auto before = Listing(scratch.path);
  fx::TexturedGrid(engine, 31, {fx::SmoothMap(16, 16, 1)});
  for (const char* name : {"m.dae", "n.dae"}) {
    canceller.writing = false;
    CVGProgressManager::Instance().AddObserver(&canceller, 0);
    std::string message;
    try {
      ExportCollada(engine, scratch.path, name, 1);
    } catch (const CVGException& e) {
      message = e.what();
    }
    CVGProgressManager::Instance().RemoveObserver(&canceller);
    EXPECT_EQ(message, "user aborted") << name;
    EXPECT_EQ(Listing(scratch.path), before) << name;
  }
}

// A Qt program takes the C locale from the environment: under a decimal comma
// the golden files come out the same. The locale is set in a child process.
TEST(ColladaWriter, WritesPointDecimalsUnderADecimalCommaLocale) {
  ScratchFolder locales("tavo-locale");
  const std::string build = "localedef -i de_DE -f UTF-8 '" + (locales.path / "de_DE.UTF-8").string() + "' 2>&1";
  const ToolRun made = RunTool(build);
  if (!std::filesystem::exists(locales.path / "de_DE.UTF-8"))
    GTEST_SKIP() << "localedef could not build de_DE.UTF-8 (the locales package is missing): " << made.out;
  ScratchFolder scratch("tavo-collada");
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv("LOCPATH", locales.path.c_str(), 1);
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) ::_exit(3);
    std::locale::global(std::locale("de_DE.UTF-8"));
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.2f", 0.5);
    if (std::string(probe) != "0,50") ::_exit(4);
    ZEL engine;
    OneMapCube(engine);
    const std::string written = ExportCollada(engine, scratch.path, "cube-v1.dae", 1);
    ::_exit(written == ReadFileText(std::filesystem::path(TAVO_EXPORT_GOLDEN) / "cube-v1.dae") ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // 3: the locale did not load; 4: it loaded without a decimal comma.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

#ifdef TAVO_EXPORT_MODEL
// The export-model tool writes a COLLADA file of a saved project that the
// schema and assimp accept.
TEST(ColladaWriter, TheExportToolWritesAFileTheSchemaAndAssimpAccept) {
  ScratchFolder scratch("tavo-collada");
  ZEL engine;
  fx::OneMapGrid(engine);
  engine.SaveProject(scratch.path / "grid.zel");
  const ToolRun run = RunTool(std::string(TAVO_EXPORT_MODEL) + " '" + (scratch.path / "grid.zel").string() + "' '" +
                              (scratch.path / "out.dae").string() + "'");
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(tooljson::Parse(run.out)["files"].Size(), 2u) << run.out;
  if (SchemaAvailable()) {
    EXPECT_EQ(SchemaErrors(scratch.path / "out.dae"), "");
  }
#ifdef TAVO_HAVE_ASSIMP
  Assimp::Importer importer;
  const aiScene* scene = importer.ReadFile((scratch.path / "out.dae").string(), 0);
  ASSERT_NE(scene, nullptr) << importer.GetErrorString();
  unsigned faces = 0;
  for (unsigned m = 0; m < scene->mNumMeshes; ++m) faces += scene->mMeshes[m]->mNumFaces;
  EXPECT_EQ(faces, 32u);
#endif
}
#endif
