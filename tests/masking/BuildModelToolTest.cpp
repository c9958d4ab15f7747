// build-model's command line, and its cameras and masks stages on rendered
// photographs scored against the render's classes.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "../support/ToolRun.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/JsonReader.h"

namespace {

namespace fs = std::filesystem;

// RunTool receives one command string with shell redirections in it, so the quotes keep a path
// with spaces together as one argument. The path must not contain a single quote itself, as that
// would end the quoting early.
std::string Quoted(const fs::path& p) { return "'" + p.string() + "'"; }

TEST(BuildModelTool, CommandLine) {
  const std::string tool = TAVO_BUILD_MODEL_TOOL;
  const ToolRun help = RunTool(tool + " --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--stages"), std::string::npos);
  // Status 2 stands for a command line that cannot be read: an unknown option, an unknown stage
  // name or a malformed number such as 1,5. Status 1, further down, is for a readable command
  // whose folder cannot be used.
  EXPECT_EQ(RunTool(tool + " --frobnicate x 2>/dev/null").status, 2);
  EXPECT_EQ(RunTool(tool + " --stages cameras,carving x 2>/dev/null").status, 2);
  EXPECT_EQ(RunTool(tool + " --threshold 1,5 x 2>/dev/null").status, 2);
  ScratchFolder folder{"tavo-build-model"};
  const ToolRun empty = RunTool(tool + " " + Quoted(folder.path));
  EXPECT_EQ(empty.status, 1);
  EXPECT_TRUE(tooljson::Parse(empty.out).Has("error")) << empty.out;
  const ToolRun missing = RunTool(tool + " " + Quoted(folder.path / "absent"));
  EXPECT_EQ(missing.status, 1);
}

// Photographs of an object on the mat in front of a plain card: cameras
// located from the mat by the tool, masks scored against the class images.
TEST(BuildModelTool, CamerasAndMasksOnRenderedViewsMeetTheBounds) {
  struct View {
    const char* name;
    const char* object;
    int azimuth, elevation;
  };
  // The letter prefixes make name order equal table order, so views[k] can be compared with the
  // k-th image in the report.
  const View views[] = {{"a-box", "--box 0,0,0.3,0.28,0.22,0.3", 0, 20},
                        {"b-box", "--box 0,0,0.3,0.28,0.22,0.3", 100, 30},
                        {"c-sphere", "--sphere 0,0,0.34,0.34", 200, 20},
                        {"d-box", "--box 0,0,0.3,0.28,0.22,0.3", 290, 25}};
  ScratchFolder scratch{"tavo-build-model"};
  const fs::path photographs = scratch.path / "photographs", classes = scratch.path / "classes";
  fs::create_directories(photographs);
  fs::create_directories(classes);
  for (const View& v : views) {
    // Photograph and class image share a stem, such as a-box.png and a-box.pgm, but lie in
    // separate folders.
    const std::string command = std::string(TAVO_RENDER_FIXTURE_TOOL) + " " +
                                Quoted(photographs / (std::string(v.name) + ".png")) +
                                " --size 640x480 --supersample 3 --card 70,150,90 " + v.object +
                                " --azimuth " + std::to_string(v.azimuth) + " --elevation " +
                                std::to_string(v.elevation) + " --classes " +
                                Quoted(classes / (std::string(v.name) + ".pgm")) + " >/dev/null";
    ASSERT_EQ(RunTool(command).status, 0) << command;
  }
  const ToolRun run = RunTool(std::string(TAVO_BUILD_MODEL_TOOL) + " --stages cameras,masks --true-classes " +
                              Quoted(classes) + " " + Quoted(photographs) + " 2>/dev/null");
  ASSERT_EQ(run.status, 0) << run.out;
  const tooljson::Value json = tooljson::Parse(run.out);
  const auto& cameras = json["stages"]["cameras"];
  EXPECT_EQ(cameras["solved"].Int(), 4) << run.out;
  const auto& masks = json["stages"]["masks"];
  // An assertion, not an expectation, because the loop below indexes four entries.
  ASSERT_EQ(masks["images"].Size(), 4u) << run.out;
  for (std::size_t k = 0; k < 4; ++k) {
    const auto& image = masks["images"][k];
    const std::string name = image["name"].text;
    EXPECT_EQ(name, std::string(views[k].name) + ".png");
    EXPECT_EQ(image["outcome"].text, "masked") << name;
    // 10000 of the 307200 pixels is about 3 percent, enough for the two ratios below to mean
    // something.
    EXPECT_GT(image["scored_pixels"].Int(), 10000) << name;
    // Recall alone would accept a mask covering the whole picture; the IoU bound also counts the
    // excess.
    EXPECT_GE(image["recall"].Number(), 0.99) << name;
    EXPECT_GE(image["iou"].Number(), 0.95) << name;
  }
}

}  // namespace
