// build-model's command line.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "../support/ToolRun.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/JsonReader.h"

namespace {

namespace fs = std::filesystem;

std::string Quoted(const fs::path& p) { return "'" + p.string() + "'"; }

TEST(BuildModelTool, CommandLine) {
  const std::string tool = TAVO_BUILD_MODEL_TOOL;
  const ToolRun help = RunTool(tool + " --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--stages"), std::string::npos);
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

}  // namespace
