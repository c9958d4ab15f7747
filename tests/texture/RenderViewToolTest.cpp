// render-view on a cube seen by a render-fixture camera.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "RenderModelFixture.h"
#include "tests/support/ToolRun.h"
#include "tests/support/JsonReader.h"

namespace {

// Runs two command-line tools in turn and checks what the second one prints. The fixture tool must
// come first, because the truth file it writes is an input of the view tool, along with a cube
// mesh written by the test. The view tool's output is parsed as JSON and compared with figures
// known from the cube and the requested picture size. All files live in a folder made before each
// test and removed after it, even when an assertion ends the test early.
class RenderViewTool : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id keeps test runs going on at the same time out of each other's folders.
    folder = std::filesystem::temp_directory_path() /
             ("render-view-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
  }
  void TearDown() override { std::filesystem::remove_all(folder); }
  std::filesystem::path folder;
};

TEST_F(RenderViewTool, PrintsSizesErrorsAndCoverage) {
  // A cube of side 0.5 standing on the mat, corners counter-clockwise seen
  // from outside.
  const std::filesystem::path mesh = folder / "cube.off";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // mesh before a tool opens it.
  std::ofstream(mesh) << "OFF\n8 6 0\n"
                         "-0.25 -0.25 0\n0.25 -0.25 0\n0.25 0.25 0\n-0.25 0.25 0\n"
                         "-0.25 -0.25 0.5\n0.25 -0.25 0.5\n0.25 0.25 0.5\n-0.25 0.25 0.5\n"
                         "4 0 3 2 1\n4 4 5 6 7\n4 0 1 5 4\n4 1 2 6 5\n4 2 3 7 6\n4 3 0 4 7\n";
  const std::filesystem::path truth = folder / "truth.json";
  const ToolRun fixture = RunTool(std::string(TAVO_RENDER_FIXTURE) + " " + (folder / "view.png").string() +
                                  " --size 400x300 --supersample 1 --azimuth 30 --elevation 35"
                                  " --truth " + truth.string());
  ASSERT_EQ(fixture.status, 0);

  const ToolRun run = RunTool(std::string(TAVO_RENDER_VIEW) + " " + mesh.string() + " " + truth.string());
  ASSERT_EQ(run.status, 0) << run.out;
  const tooljson::Value out = tooljson::Parse(run.out);
  EXPECT_EQ(out["zoom"].Number(), 1.0);
  EXPECT_EQ(out["target"]["width"].Int(), 400);
  EXPECT_EQ(out["drawn"]["height"].Int(), 300);
  // Six square faces, each split in two.
  EXPECT_EQ(out["triangles"].Int(), 12);
  EXPECT_LT(out["max_projection_error_px"].Number(), 0.005);
  // From above and aside the top and two sides show: six triangles.
  EXPECT_EQ(out["visible_triangles"].Int(), 6);
  EXPECT_GT(out["covered_pixels"].Int(), 100);

  // Halving the zoom keeps the photograph's frame.
  const ToolRun half = RunTool(std::string(TAVO_RENDER_VIEW) + " " + mesh.string() + " " +
                               truth.string() + " --zoom 0.5");
  ASSERT_EQ(half.status, 0);
  // Twice the 0.005 allowed at full zoom.
  EXPECT_LT(tooljson::Parse(half.out)["max_projection_error_px"].Number(), 0.01);

  EXPECT_EQ(RunTool(std::string(TAVO_RENDER_VIEW) + " --help").status, 0);
  // An unknown option exits with 2, unlike the help text's 0; the shell redirection keeps the
  // expected complaint out of the test log.
  EXPECT_EQ(RunTool(std::string(TAVO_RENDER_VIEW) + " --bogus 2>/dev/null").status, 2);
}

}  // namespace
