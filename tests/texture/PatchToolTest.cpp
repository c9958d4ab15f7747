// texture-patches on a cube written as OFF: its JSON, and its answers to
// --help, bad options and a missing file.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/ToolRun.h"
#include "tests/support/JsonReader.h"

namespace {

// Each test gets its own temporary directory holding one cube with corners at plus and minus 1.
// The directory and all it contains are removed afterwards, so tests cannot see each other's
// files.
class PatchTool : public testing::Test {
protected:
  void SetUp() override {
    // mkdtemp replaces the six X's in place, so the path needs a writable buffer and is only valid
    // after the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "tavo-patches-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    cube = (dir / "cube.off").string();
    // The stream closes at the end of SetUp, which flushes the cube to disk before a test starts
    // the tool.
    std::ofstream out(cube);
    out << "OFF\n8 6 0\n";
    // Bits 0, 1 and 2 of i pick the signs of x, y and z: i = 5 gives 1 -1 1. The faces below list
    // these indices counter-clockwise as seen from outside.
    for (int i = 0; i < 8; ++i) out << (i & 1 ? 1 : -1) << ' ' << (i & 2 ? 1 : -1) << ' ' << (i & 4 ? 1 : -1) << '\n';
    out << "4 0 2 3 1\n4 4 5 7 6\n4 0 1 5 4\n4 2 6 7 3\n4 0 4 6 2\n4 1 3 7 5\n";
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // The arguments are passed on as one string, so callers quote paths themselves and can append a
  // redirection.
  static ToolRun Run(const std::string& args) { return RunTool(std::string(TAVO_TEXTURE_PATCHES) + " " + args); }

  std::filesystem::path dir;
  std::string cube;
};

TEST_F(PatchTool, CubeGivesSixPatchesOnAFixedMap) {
  const ToolRun run = Run("'" + cube + "' --pad 1");
  ASSERT_EQ(run.status, 0) << run.out;
  const tooljson::Value json = tooljson::Parse(run.out);
  // Six quads split into two triangles each give 12, and each side becomes one patch of size 2.
  EXPECT_EQ(json["triangles"].Int(), 12);
  EXPECT_EQ(json["patches"].Int(), 6);
  EXPECT_EQ(json["isolated"].Int(), 0);
  EXPECT_EQ(json["map_size"].Int(), 768);
  EXPECT_GT(json["fill"].Number(), 0.5);
  EXPECT_LE(json["fill"].Number(), 1.0);
  EXPECT_GT(json["cumulative_compactness"].Number(), 0.99);
  const tooljson::Value& list = json["patch_list"];
  ASSERT_EQ(list.Size(), 6u);
  for (std::size_t p = 0; p < 6; ++p) {
    EXPECT_EQ(list[p]["size"].Int(), 2);
    const std::vector<double> tile = list[p]["tile"].Numbers(4);
    EXPECT_GE(tile[0], 0);
    EXPECT_LE(tile[1], 768);
    EXPECT_EQ(list[p]["basis"].Size(), 2u);
    (void)list[p]["flipped"].Bool();
  }

  // 10000 is 100 squared; the bounds only require a side of that order.
  const ToolRun sized = Run("'" + cube + "' --target-area 10000");
  ASSERT_EQ(sized.status, 0);
  const int side = tooljson::Parse(sized.out)["map_size"].Int();
  EXPECT_GT(side, 60);
  EXPECT_LT(side, 200);
}

TEST_F(PatchTool, HelpBadOptionsAndMissingFile) {
  const ToolRun help = Run("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: texture-patches"), std::string::npos);
  EXPECT_EQ(Run("'" + cube + "' --frobnicate 2>/dev/null").status, 2);
  EXPECT_EQ(Run("'" + cube + "' --map-size 0 2>/dev/null").status, 2);
  EXPECT_EQ(Run("'" + cube + "' --map-size 64 --target-area 5 2>/dev/null").status, 2);
  // With nothing but the redirection there is no input file, which counts as wrong usage (2),
  // while a named file that does not exist gives 1.
  EXPECT_EQ(Run("2>/dev/null").status, 2);
  EXPECT_EQ(Run("'" + (dir / "none.off").string() + "' 2>/dev/null").status, 1);
}

}  // namespace
