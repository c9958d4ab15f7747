// A saved, textured project opened again by every tool that reads projects
// (each installs the texture stage's loader first): project-dump sees its
// texture coordinates, export-model writes every format with them (read back
// by assimp and Coin), align-views aligns its pending views and
// locate-camera --project locates its photographs. Then damaged copies of
// the same file: cut at record boundaries and inside record lengths, numbers
// that are not finite, a masked image without its mask, the version line
// alone; each is refused with "file is damaged" or its field's message.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#ifdef TAVO_HAVE_ASSIMP
#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/scene.h>
#endif
#ifdef TAVO_HAVE_COIN
#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/VRMLnodes/SoVRMLGroup.h>
#include <Inventor/VRMLnodes/SoVRMLImageTexture.h>
#include <Inventor/VRMLnodes/SoVRMLIndexedFaceSet.h>
#include <Inventor/VRMLnodes/SoVRMLShape.h>
#include <Inventor/VRMLnodes/SoVRMLTextureCoordinate.h>
#include <Inventor/actions/SoSearchAction.h>
#endif

#include "engine/ZEL.h"
#include "engine/ZELEncryptedFStream.h"
#include "tests/support/AlignmentScenes.h"
#include "tests/support/FileText.h"
#include "tests/support/JsonReader.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/TexturedProject.h"
#include "tests/support/ToolRun.h"

namespace {

namespace fs = std::filesystem;

std::string Quote(const fs::path& path) { return "'" + path.string() + "'"; }

void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// One project for the whole suite: a small rendered turned-over scene
// (four pending top views of 320 x 240, masked and solved) whose model, the
// object as first placed, is textured by the texture stage; saved.
class TexturedProject : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    folder = new ScratchFolder("tavo-textured-project");
    alignmentscenes::Options options;
    options.pendingViews = 4;
    options.width = 320;
    options.height = 240;
    options.focal = 450;
    const alignmentscenes::Scene scene = alignmentscenes::RenderTurnedScene(alignmentscenes::Turn::HalfTurn, options);
    ZEL engine;
    alignmentscenes::LoadScene(engine.Data(), scene, options);
    // The scene's cameras are final, as after the road's camera stage (else
    // the textured model's rebuild would solve them again from the mat).
    engine.Data().camerasRecalculated = true;
    texturedproject::TextureTheModel(engine);
    triangles = engine.Data().triangles.size();
    project = folder->path / "textured.zel";
    engine.SaveProject(project);
  }
  static void TearDownTestSuite() {
    delete folder;
    folder = nullptr;
  }
  static ScratchFolder* folder;
  static fs::path project;
  static std::size_t triangles;
};

ScratchFolder* TexturedProject::folder = nullptr;
fs::path TexturedProject::project;
std::size_t TexturedProject::triangles = 0;

#ifdef TAVO_HAVE_ASSIMP
// Faces, texture coordinates per vertex and a diffuse texture in every mesh.
void ExpectTexturedByAssimp(const fs::path& file, std::size_t triangles) {
  SCOPED_TRACE(file.string());
  Assimp::Importer importer;
  const aiScene* scene = importer.ReadFile(file.string(), 0);
  ASSERT_NE(scene, nullptr) << importer.GetErrorString();
  std::size_t faces = 0;
  for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
    const aiMesh* mesh = scene->mMeshes[m];
    faces += mesh->mNumFaces;
    ASSERT_TRUE(mesh->HasTextureCoords(0)) << "mesh " << m;
    bool varied = false;
    for (unsigned v = 1; v < mesh->mNumVertices && !varied; ++v)
      varied = mesh->mTextureCoords[0][v].x != mesh->mTextureCoords[0][0].x ||
               mesh->mTextureCoords[0][v].y != mesh->mTextureCoords[0][0].y;
    EXPECT_TRUE(varied) << "mesh " << m;
    const aiMaterial* material = scene->mMaterials[mesh->mMaterialIndex];
    EXPECT_GT(material->GetTextureCount(aiTextureType_DIFFUSE), 0u) << "mesh " << m;
  }
  EXPECT_EQ(faces, triangles);
}
#endif

#ifdef TAVO_HAVE_COIN
// Texture coordinates on the face sets, and image textures.
void ExpectTexturedByCoin(const fs::path& file) {
  SCOPED_TRACE(file.string());
  SoDB::init();
  SoInput input;
  ASSERT_TRUE(input.openFile(file.c_str()));
  SoVRMLGroup* root = SoDB::readAllVRML(&input);
  ASSERT_NE(root, nullptr);
  root->ref();
  // Each shape's face set and the points of its texture coordinate node.
  SoSearchAction search;
  search.setType(SoVRMLShape::getClassTypeId());
  search.setInterest(SoSearchAction::ALL);
  search.apply(root);
  int points = 0;
  for (int k = 0; k < search.getPaths().getLength(); ++k) {
    SoNode* tail = search.getPaths()[k]->getTail();
    if (!tail->isOfType(SoVRMLShape::getClassTypeId())) continue;
    SoNode* geometry = static_cast<SoVRMLShape*>(tail)->geometry.getValue();
    if (geometry == nullptr || !geometry->isOfType(SoVRMLIndexedFaceSet::getClassTypeId())) continue;
    SoNode* coordinates = static_cast<SoVRMLIndexedFaceSet*>(geometry)->texCoord.getValue();
    if (coordinates == nullptr || !coordinates->isOfType(SoVRMLTextureCoordinate::getClassTypeId())) continue;
    points += static_cast<SoVRMLTextureCoordinate*>(coordinates)->point.getNum();
  }
  EXPECT_GT(points, 0);
  SoSearchAction textures;
  textures.setType(SoVRMLImageTexture::getClassTypeId());
  textures.setInterest(SoSearchAction::ALL);
  textures.apply(root);
  EXPECT_GT(textures.getPaths().getLength(), 0);
  root->unref();
}
#endif

TEST_F(TexturedProject, EveryToolThatReadsProjectsOpensIt) {
  // The project as the tools see it: textured, with a coordinate per corner.
  const ToolRun dump = RunTool(std::string(TAVO_PROJECT_DUMP) + " " + Quote(project));
  ASSERT_EQ(dump.status, 0) << dump.out;
  const tooljson::Value described = tooljson::Parse(dump.out);
  EXPECT_TRUE(described["model"]["textured"].Bool());
  EXPECT_EQ(described["model"]["triangles"].Number(), static_cast<double>(triangles));
  EXPECT_GT(described["model"]["texCoords"].Number(), 0.0);

  for (const char* name : {"m.wrl", "m.wrl.gz", "m.3ds", "m.dae"}) {
    const fs::path out = folder->path / name;
    const ToolRun run = RunTool(std::string(TAVO_EXPORT_MODEL) + " " + Quote(project) + " " + Quote(out));
    ASSERT_EQ(run.status, 0) << name << ": " << run.out;
    EXPECT_TRUE(fs::exists(folder->path / "m.jpg")) << name;
  }
#ifdef TAVO_HAVE_ASSIMP
  ExpectTexturedByAssimp(folder->path / "m.3ds", triangles);
  ExpectTexturedByAssimp(folder->path / "m.dae", triangles);
#endif
#ifdef TAVO_HAVE_COIN
  ExpectTexturedByCoin(folder->path / "m.wrl");
  ASSERT_EQ(RunTool("gzip -dc " + Quote(folder->path / "m.wrl.gz") + " > " + Quote(folder->path / "unzipped.wrl")).status, 0);
  ExpectTexturedByCoin(folder->path / "unzipped.wrl");
#endif

  const ToolRun aligned = RunTool(std::string(TAVO_ALIGN_VIEWS) + " " + Quote(project));
  ASSERT_EQ(aligned.status, 0) << aligned.out;
  EXPECT_TRUE(tooljson::Parse(aligned.out).Has("transformation")) << aligned.out;
}

// locate-camera --project on a textured project of two photographs of the
// mat: both are located.
TEST(TexturedProjectLocate, LocateCameraOpensIt) {
  ScratchFolder folder("tavo-textured-locate");
  const fs::path image = folder.path / "mat.png";
  ASSERT_EQ(RunTool(std::string(TAVO_RENDER_FIXTURE) + " " + Quote(image) +
                    " --size 640x480 --focal35 40 --elevation 40 --azimuth 75 --mat-width 0.8 > /dev/null")
                .status,
            0);
  const fs::path project = folder.path / "located.zel";
  {
    ZEL engine;
    engine.AddImage(image.c_str());
    engine.AddImage(image.c_str());
    alignmentscenes::SetModel(engine.Data(), alignmentscenes::ObjectMesh(1));
    texturedproject::TextureTheModel(engine);
    engine.SaveProject(project);
  }
  const ToolRun located = RunTool(std::string(TAVO_LOCATE_CAMERA) + " --project " + Quote(project) + " 2>/dev/null");
  ASSERT_EQ(located.status, 0) << located.out;
  const tooljson::Value out = tooljson::Parse(located.out);
  ASSERT_EQ(out["images"].Size(), 2u) << located.out;
  for (std::size_t i = 0; i < 2; ++i) EXPECT_FALSE(out["images"][i].Has("error")) << located.out;
}

// ---- damaged copies

// The text part of an enciphered project file, one line per record: where
// each record starts and its plain line (one line feed dropped).
struct TextRecords {
  std::vector<std::size_t> starts;
  std::vector<std::string> lines;
  std::size_t tail = 0;  // where the binary tail starts
};

TextRecords SplitText(const std::string& bytes) {
  TextRecords text;
  std::istringstream in(bytes);
  ZELEncryptedFStream layer;
  layer.SetEnciphered(true);
  layer.OpenForReading(in, ZELDefaultProjectFilePassword);
  for (;;) {
    const std::size_t start = static_cast<std::size_t>(in.tellg());
    std::string line;
    layer.ReadLine(in, line, '\n');
    if (!in) break;
    text.starts.push_back(start);
    text.lines.push_back(line);
    if (line == "END_ASCII") break;
  }
  text.tail = static_cast<std::size_t>(in.tellg());
  return text;
}

// The file with its text lines replaced (each enciphered again as a record
// of its own) and the binary tail kept.
std::string JoinText(const std::vector<std::string>& lines, const std::string& bytes, std::size_t tail) {
  ZELEncryptedFStream layer;
  layer.SetUpEncryption(ZELDefaultProjectFilePassword);
  std::ostringstream out, line;
  for (const std::string& text : lines) {
    line << text << '\n';
    layer.WriteLine(out, line);
  }
  return out.str() + bytes.substr(tail);
}

struct DamagedCase {
  std::string what;
  std::string bytes;
  std::string message;
};

std::string LoadError(const fs::path& file) {
  ZEL engine;
  ZELInstallTextureStage(engine.Data());
  try {
    engine.LoadProject(file);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST_F(TexturedProject, DamagedCopiesAreRefused) {
  const std::string bytes = ReadFileText(project);
  const TextRecords text = SplitText(bytes);
  ASSERT_GT(text.lines.size(), 40u);
  ASSERT_EQ(text.lines.back(), "END_ASCII");
  ASSERT_EQ(JoinText(text.lines, bytes, text.tail), bytes);
  const std::string damaged = "file is damaged";
  std::vector<DamagedCase> cases;

  // Cut at every record boundary of the text part. The format counts
  // neither its images nor its sections: a cut just before an image's
  // header or before the model's, or inside the last section of settings
  // (a project may have no images), leaves a shorter file of the same
  // form, which loads; every other cut is refused.
  std::size_t firstImage = 0;
  while (firstImage < text.lines.size() && text.lines[firstImage].rfind("[IMAGE]", 0) != 0) ++firstImage;
  std::size_t thresholds = 0;
  while (thresholds < text.lines.size() && text.lines[thresholds].rfind("[THRESHOLDS]", 0) != 0) ++thresholds;
  ASSERT_LT(thresholds, firstImage);
  for (std::size_t k = 1; k < text.starts.size(); ++k) {
    const std::string& next = text.lines[k];
    if (next.rfind("[IMAGE]", 0) == 0 || next.rfind("[3DMODEL]", 0) == 0 || (k > thresholds && k < firstImage))
      continue;
    cases.push_back({"cut before line " + std::to_string(k) + " (" + next + ")", bytes.substr(0, text.starts[k]), ""});
  }
  // Cut in the binary tail (the end-of-text byte, the map's pixels, then
  // the binary model), at and inside record lengths: the first records,
  // every 40th and the last.
  std::vector<std::size_t> tailRecords;
  for (std::size_t at = text.tail; at + 4 <= bytes.size();) {
    tailRecords.push_back(at);
    std::uint32_t n = 0;
    std::memcpy(&n, bytes.data() + at, 4);
    at += 4 + n;
  }
  ASSERT_GT(tailRecords.size(), 3u);
  for (std::size_t r = 0; r < tailRecords.size(); ++r) {
    if (r > 2 && r % 40 != 0 && r + 1 != tailRecords.size()) continue;
    for (std::size_t inside : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{9}})
      cases.push_back({"tail cut " + std::to_string(inside) + " into record " + std::to_string(r),
                       bytes.substr(0, tailRecords[r] + inside), ""});
  }
  // Cut 1 to 3 bytes into the length of a text record.
  for (std::size_t k : {std::size_t{2}, std::size_t{12}, text.starts.size() / 2, text.starts.size() - 1})
    for (std::size_t inside = 1; inside <= 3; ++inside)
      cases.push_back({"cut " + std::to_string(inside) + " into the length of line " + std::to_string(k),
                       bytes.substr(0, text.starts[k] + inside), damaged});
  // A few bytes that are no whole record after the whole file.
  cases.push_back({"trailing bytes", bytes + std::string("\x08\x00", 2), damaged});
  // The version line alone.
  cases.push_back({"version line alone", bytes.substr(0, text.starts[2]), damaged});

  // Numbers that are not finite, in each numeric field the file holds.
  const std::map<std::string, std::string> fields = {
      {"FX", "** FX value error"}, {"FY", "** FY value error"}, {"X0", "** X0 value error"},
      {"Y0", "** Y0 value error"}, {"WEIGHT", "** Weight value error"}};
  const char* settings[] = {"MAT_THICKNESS", "LENS_MM", "CCD_MAX_MM", "MAT_UNITS_MM", "START_HEIGHT",
                            "LOWER_BOUND", "BACKGROUND_THRESHOLD", "PATTERN_THRESHOLD", "DECIMATION_THRESHOLD"};
  std::map<std::string, int> seen;
  for (std::size_t k = 0; k < text.lines.size(); ++k) {
    const std::string& line = text.lines[k];
    const std::string keyword = line.substr(0, line.find(':'));
    std::string message;
    if (fields.count(keyword)) message = fields.at(keyword);
    for (const char* setting : settings)
      if (keyword == setting) message = "** " + keyword + " value error";
    if (message.empty() || seen[keyword]++ > 0) continue;
    for (const char* value : {"inf", "nan", "-inf"}) {
      std::vector<std::string> lines = text.lines;
      lines[k] = keyword + ": " + value;
      cases.push_back({keyword + " " + value, JoinText(lines, bytes, text.tail), message});
    }
  }
  for (const char* keyword : {"FX", "X0", "WEIGHT", "MAT_THICKNESS", "DECIMATION_THRESHOLD"})
    EXPECT_GE(seen[keyword], 1) << keyword;
  // The rows of a rotation and a displacement: the line after each
  // keyword that stands alone.
  for (const auto& [keyword, message] : {std::pair<std::string, std::string>{"ROTATION: ", "** Rotation matrix error"},
                                         {"DISPLACEMENT: ", "** Displacement data error"}}) {
    std::size_t k = 0;
    while (k < text.lines.size() && text.lines[k] != keyword) ++k;
    ASSERT_LT(k + 1, text.lines.size()) << keyword;
    std::vector<std::string> lines = text.lines;
    lines[k + 1] = "0 nan 1";
    cases.push_back({keyword + "nan", JoinText(lines, bytes, text.tail), message});
  }

  // Text where a number belongs, in the first record of each numeric kind:
  // refused by the record's name, not read as 0 or shifted by a value.
  {
    std::map<std::string, std::string> numeric = fields;
    numeric["STATUS"] = "** Image Status error";
    numeric["WIDTH"] = "** Width value error";
    numeric["ROTATION"] = "** Rotation matrix error";
    numeric["DISPLACEMENT"] = "** Displacement data error";
    for (const char* setting : settings) numeric[setting] = "** " + std::string(setting) + " value error";
    for (const char* setting : {"TEXTURE_MAP_SIZE", "N_TEXTURES", "INIT_TRIANGLES", "NX", "MASK_COLOUR"})
      numeric[setting] = "** " + std::string(setting) + " value error";
    std::set<std::string> garbled;
    for (std::size_t k = 0; k < text.lines.size(); ++k) {
      const std::string keyword = text.lines[k].substr(0, text.lines[k].find(':'));
      if (!numeric.count(keyword) || !garbled.insert(keyword).second) continue;
      std::vector<std::string> lines = text.lines;
      lines[k] = keyword + ": abc";
      cases.push_back({keyword + " abc", JoinText(lines, bytes, text.tail), numeric.at(keyword)});
    }
    for (const char* keyword : {"STATUS", "FX", "WIDTH", "ROTATION", "DISPLACEMENT", "DECIMATION_THRESHOLD"})
      EXPECT_EQ(garbled.count(keyword), 1u) << keyword;
  }
  // The text cut inside a line, plain and enciphered again: named by the
  // record cut (a row of numbers by the keyword it belongs to).
  for (const char* keyword : {"FX:", "ROTATION: ", "BINARY_MODEL_DATASIZE:", "DECIMATION_THRESHOLD:"}) {
    std::size_t k = 0;
    while (k < text.lines.size() && text.lines[k].rfind(keyword, 0) != 0) ++k;
    ASSERT_LT(k + 1, text.lines.size()) << keyword;
    // A keyword standing alone has its values on the next line.
    const std::size_t cut = text.lines[k] == keyword ? k + 1 : k;
    const std::string partial = text.lines[cut].substr(0, std::max<std::size_t>(text.lines[cut].size() - 2, 1));
    const std::string name = std::string(keyword).substr(0, std::string(keyword).find(':'));
    const std::string message = "Bad bit: " + name + " cut short";
    std::string plain;
    for (std::size_t j = 0; j < cut; ++j) plain += text.lines[j] + "\n";
    cases.push_back({"plain text cut inside " + name, plain + partial, message});
    std::vector<std::string> lines(text.lines.begin(), text.lines.begin() + static_cast<std::ptrdiff_t>(cut));
    ZELEncryptedFStream layer;
    layer.SetUpEncryption(ZELDefaultProjectFilePassword);
    std::ostringstream out, line;
    line << partial;
    layer.WriteLine(out, line);
    cases.push_back({"enciphered text cut inside " + name, JoinText(lines, "", 0) + out.str(), message});
  }

  // The first image flagged as masked without its mask: its size, DATA and
  // run lines left out.
  {
    std::size_t first = 0;
    while (first < text.lines.size() && text.lines[first].rfind("WIDTH:", 0) != 0) ++first;
    std::size_t end = first;
    while (end < text.lines.size() && text.lines[end].rfind("[IMAGE]", 0) != 0) ++end;
    ASSERT_LT(end, text.lines.size());
    std::vector<std::string> lines(text.lines.begin(), text.lines.begin() + static_cast<std::ptrdiff_t>(first));
    lines.insert(lines.end(), text.lines.begin() + static_cast<std::ptrdiff_t>(end), text.lines.end());
    cases.push_back({"masked without a mask", JoinText(lines, bytes, text.tail),
                     damaged + ": the STATUS 11 of image 0 (PATH \"pending0.png\") gives it a mask, but its mask "
                               "record (DATA) is missing"});
  }

  const fs::path file = folder->path / "damaged.zel";
  for (const DamagedCase& c : cases) {
    WriteBytes(file, c.bytes);
    const std::string error = LoadError(file);
    if (c.message.empty())
      EXPECT_NE(error, "") << c.what;
    else
      EXPECT_EQ(error, c.message) << c.what;
  }
  std::printf("%zu damaged copies refused\n", cases.size());

  // A tool given a damaged copy writes nothing.
  for (const std::size_t k : {std::size_t{0}, cases.size() / 2, cases.size() - 1}) {
    WriteBytes(file, cases[k].bytes);
    const fs::path out = folder->path / "refused.dae";
    const ToolRun run = RunTool(std::string(TAVO_EXPORT_MODEL) + " " + Quote(file) + " " + Quote(out));
    EXPECT_EQ(run.status, 1) << cases[k].what;
    EXPECT_TRUE(tooljson::Parse(run.out).Has("error")) << run.out;
    EXPECT_FALSE(fs::exists(out)) << cases[k].what;
    EXPECT_FALSE(fs::exists(folder->path / "refused.jpg")) << cases[k].what;
  }
  // The intact file still loads.
  EXPECT_EQ(LoadError(project), "");
}

}  // namespace
