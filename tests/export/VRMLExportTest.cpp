// The VRML 2.0 writer: golden files, the computed lines of the scale and the
// viewer orientation, node names, compressed output and numbers under a
// decimal-comma locale.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <locale>
#include <sstream>
#include <vector>

#include "core/CVGRandom.h"
#include "tests/export/ExportTestSupport.h"
#include "tests/support/ExportFixtures.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ToolRun.h"

namespace {

namespace fx = exportfixtures;

const float kEye[3] = {5.0f, -3.0f, 2.0f};
const float kForward[3] = {0.0f, 0.0f, -1.0f};
const float kUp[3] = {0.0f, 1.0f, 0.0f};

struct GoldenCase {
  const char* file;
  void (*build)(ZEL&);
  bool oriented;
};

const GoldenCase kGoldens[] = {
    {"tetrahedron.wrl", fx::Tetrahedron, false},
    {"cube.wrl", fx::TwoMapCube, false},
    {"cube-oriented.wrl", fx::TwoMapCube, true},
};

// Exports the case as type 1 into folder with the generator seeded by 7;
// the model file's path.
std::filesystem::path ExportGoldenCase(const GoldenCase& c, const std::filesystem::path& folder) {
  ZEL engine;
  c.build(engine);
  InstallSeededWriters(engine, 7);
  ZELExportRequest request;
  request.OutputPath = folder / c.file;
  request.TexturePath = folder / "cube.jpg";
  request.TypeWord = 1;
  if (c.oriented) {
    request.OrientationA = kEye;
    request.OrientationB = kForward;
    request.OrientationC = kUp;
  }
  engine.ExportModel(request);
  return request.OutputPath;
}

// What differs between the goldens and fresh exports ("" when nothing does);
// with TAVO_UPDATE_GOLDEN set, rewrites the goldens instead.
std::string GoldenMismatches() {
  ScratchFolder scratch("tavo-vrml");
  const bool update = std::getenv("TAVO_UPDATE_GOLDEN") != nullptr;
  std::string mismatches;
  for (const GoldenCase& c : kGoldens) {
    const std::string written = ReadFileText(ExportGoldenCase(c, scratch.path));
    const std::filesystem::path golden = std::filesystem::path(TAVO_EXPORT_GOLDEN) / c.file;
    if (update) WriteBytes(golden, written);
    if (written != ReadFileText(golden)) mismatches += std::string(c.file) + " differs from its golden:\n" + written;
  }
  return mismatches;
}

// The lines between "\t point [" and "\t ]" of the first point list.
std::vector<std::string> PointLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "\t point [") {
      inside = true;
    } else if (inside && line == "\t ]") {
      break;
    } else if (inside) {
      lines.push_back(line);
    }
  }
  return lines;
}

}  // namespace

TEST(VRMLWriter, MatchesTheGoldenFilesByteForByte) { EXPECT_EQ(GoldenMismatches(), ""); }

TEST(VRMLWriter, GoldenFilesHaveCrLfLinesAndTheFixedHeader) {
  const std::string text = ReadFileText(std::filesystem::path(TAVO_EXPORT_GOLDEN) / "tetrahedron.wrl");
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.rfind("#VRML V2.0 utf8\r\nWorldInfo {\r\n", 0), 0u);
  for (std::size_t i = text.find('\n'); i != std::string::npos; i = text.find('\n', i + 1))
    ASSERT_EQ(text[i - 1], '\r') << "bare line feed at byte " << i;
  EXPECT_NE(text.find("\r\n\t rotation 0.5774 0.5774 0.5774 -2.094\r\n"), std::string::npos);
}

// Vertex lines: scale, centring and the viewer's frame.
TEST(VRMLWriter, VertexLinesFollowScaleAndOrientation) {
  struct Case {
    const char* name;
    double matUnits;
    bool a, b, c;
    std::size_t vertex;
    const char* line;
  };
  const Case cases[] = {
      {"mat unit 250 mm, no orientation", 250.0, false, false, false, 0, "0.25 0.5 0.75"},
      {"orientation: centre + (0, 0, 1) becomes x", 1000.0, true, true, true, 3, "1 0 0"},
      {"no eye: identity without centring", 1000.0, false, true, true, 0, "1 2 3"},
      {"no up: identity without centring", 1000.0, true, true, false, 3, "1 0 2"},
  };
  ZEL engine;
  ZELPrivateData& d = engine.Data();
  // Bounds centre (1, 0, 1); vertex 3 is centre + (0, 0, 1).
  for (const ZELFloatVector3& v : {ZELFloatVector3{1, 2, 3}, ZELFloatVector3{0, -2, -1},
                                   ZELFloatVector3{2, 1, 0}, ZELFloatVector3{1, 0, 2}})
    d.vertices.push_back(v);
  d.triangles.push_back(ZELSimpleTriangle{0, 1, 2});
  for (const Case& c : cases) {
    engine.SetMatUnits(c.matUnits);
    const std::string text = VRMLText(engine, 1, {}, c.a ? kEye : nullptr, c.b ? kForward : nullptr,
                                      c.c ? kUp : nullptr);
    const std::vector<std::string> lines = PointLines(text);
    ASSERT_EQ(lines.size(), 4u) << c.name;
    EXPECT_EQ(lines[c.vertex], c.line) << c.name;
  }
}

TEST(VRMLWriter, NodeNamesComeFromTheExportersOwnGenerator) {
  ZEL engine;
  fx::TwoMapCube(engine);
  // The program's generator from seed 1 draws 41 first; the exporters'
  // generator does the same without touching the per-thread one.
  CVGRandom::Seed(1);
  const std::string text = VRMLText(engine, 1, Names({"a.0.jpg", "b.1.jpg"}));
  EXPECT_NE(text.find("DEF COORD41 Coordinate {"), std::string::npos);
  EXPECT_NE(text.find("DEF TEXCOORD41 TextureCoordinate {"), std::string::npos);
  EXPECT_NE(text.find("\t\t\t coord USE COORD41\r\n\t\t\t texCoord USE TEXCOORD41\r\n"), std::string::npos);
  EXPECT_EQ(CVGRandom::Next(), 41);

  // Two exports through the shared generator name their nodes apart.
  ScratchFolder scratch("tavo-vrml");
  std::string first, second;
  for (std::string* text : {&first, &second}) {
    ZELExportRequest request;
    request.OutputPath = scratch.path / "m.wrl";
    request.TexturePath = scratch.path / "m.jpg";
    request.TypeWord = 1;
    engine.ExportModel(request);
    *text = ReadFileText(request.OutputPath);
    *text = text->substr(text->find("DEF COORD"), 16);
  }
  EXPECT_NE(first, second);
}

TEST(VRMLWriter, RefusesTextureDataThatDoesNotCoverTheMaps) {
  ZEL engine;
  fx::TwoMapCube(engine);
  ZELPrivateData& d = engine.Data();
  struct Case {
    const char* name;
    void (*spoil)(ZELPrivateData&);
    int textureNames;
  };
  const Case cases[] = {
      {"one name for two maps", [](ZELPrivateData&) {}, 1},
      {"counts beyond the triangles", [](ZELPrivateData& e) { e.mapTriangleCounts[1] = 8; }, 2},
      {"a count missing", [](ZELPrivateData& e) { e.mapTriangleCounts = hvector<unsigned>(1, 12u); }, 2},
  };
  for (const Case& c : cases) {
    fx::TwoMapCube(engine);
    c.spoil(d);
    const hvector<CVGString> names = c.textureNames == 1 ? Names({"t.jpg"}) : Names({"t.0.jpg", "t.1.jpg"});
    try {
      VRMLText(engine, 1, names);
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const CVGException& e) {
      EXPECT_STREQ(e.what(), "texture data inconsistent") << c.name;
    }
  }
}

TEST(CompressedVRML, IsTheSameTextWithLineFeedsAndPassesGzipTest) {
  ScratchFolder scratch("tavo-vrml");
  ZEL engine;
  fx::TexturedGrid(engine, 40, {fx::SmoothMap(32, 32, 0)});
  std::string plain;
  for (std::uint32_t type : {1u, 4u}) {
    InstallSeededWriters(engine, 5);
    ZELExportRequest request;
    request.OutputPath = scratch.path / (type == 1 ? "grid.wrl" : "grid.wrl.gz");
    request.TexturePath = scratch.path / "grid.jpg";
    request.TypeWord = type;
    engine.ExportModel(request);
    if (type == 1) {
      plain = ReadFileText(request.OutputPath);
      continue;
    }
    const std::string file = request.OutputPath.string();
    EXPECT_EQ(RunTool("gzip -t '" + file + "' 2>&1").status, 0);
    const ToolRun unpacked = RunTool("gzip -dc '" + file + "'");
    ASSERT_EQ(unpacked.status, 0);
    std::string expected;
    for (char ch : plain)
      if (ch != '\r') expected.push_back(ch);
    EXPECT_GT(expected.size(), 4096u * 4);
    EXPECT_EQ(unpacked.out, expected);
  }
  // No temporary file stays behind, neither beside the model nor elsewhere.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(scratch.path))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"grid.jpg", "grid.wrl", "grid.wrl.gz"}));
}

// A Qt program takes the C locale from the environment: a decimal comma must
// not reach the file. The locale is set in a child process (glibc keeps a
// private locale path for good once LOCPATH is used).
TEST(VRMLWriter, WritesPointDecimalsUnderADecimalCommaLocale) {
  ScratchFolder locales("tavo-locale");
  const std::string build = "localedef -i de_DE -f UTF-8 '" + (locales.path / "de_DE.UTF-8").string() + "' 2>&1";
  const ToolRun made = RunTool(build);
  if (!std::filesystem::exists(locales.path / "de_DE.UTF-8"))
    GTEST_SKIP() << "localedef could not build de_DE.UTF-8 (the locales package is missing): " << made.out;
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
    const std::string mismatches = GoldenMismatches();
    std::fputs(mismatches.c_str(), stderr);
    std::fflush(stderr);
    ::_exit(mismatches.empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // 3: the locale did not load; 4: it loaded without a decimal comma.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
