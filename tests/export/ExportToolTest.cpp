// The export-model tool on projects the engine saves.

#include <gtest/gtest.h>

#include "tests/export/ExportTestSupport.h"
#include "tests/support/ExportFixtures.h"
#include "tests/support/JsonReader.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ToolRun.h"

#ifdef TAVO_EXPORT_MODEL

namespace {

// Runs the export-model tool as a separate command and checks its exit status, the JSON it prints
// and the files it leaves. One test exports an engine-saved project to two targets and compares
// the reported paths and sizes with the disk; the other tries help, bad arguments and a missing
// project. Paths are single-quoted so that the shell takes each as one word.
std::string Quote(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

}  // namespace

// Into a folder, and onto a link into another folder, whose map goes beside
// the file the model is written to.
TEST(ExportModelTool, ExportsASavedProjectAndNamesItsFiles) {
  ScratchFolder scratch("tavo-export-tool");
  ZEL engine;
  exportfixtures::OneMapGrid(engine);
  engine.SaveProject(scratch.path / "grid.zel");
  const LinkedExportTarget linked(scratch.path, ".wrl.gz");
  const struct {
    const char* name;
    std::filesystem::path output, map;
  } cases[] = {{"a folder", scratch.path / "out.wrl.gz", scratch.path / "out.jpg"},
               {"a link into another folder", linked.link, std::filesystem::canonical(linked.fileFolder) / "x.jpg"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run =
        RunTool(std::string(TAVO_EXPORT_MODEL) + " " + Quote(scratch.path / "grid.zel") + " " + Quote(c.output));
    ASSERT_EQ(run.status, 0) << run.out;
    const tooljson::Value result = tooljson::Parse(run.out);
    // The model must be listed first and its map second. In the link case the model is expected
    // under the link's own path, the map under the resolved folder.
    const std::filesystem::path expected[] = {c.output, c.map};
    ASSERT_EQ(result["files"].Size(), 2u) << run.out;
    double total = 0;
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(result["files"][i]["path"].text, expected[i].string());
      // file_size follows a symbolic link, so the linked model is measured by its target's bytes.
      EXPECT_EQ(result["files"][i]["bytes"].Number(), static_cast<double>(std::filesystem::file_size(expected[i])));
      total += result["files"][i]["bytes"].Number();
    }
    EXPECT_EQ(result["bytes"].Number(), total);
    EXPECT_GE(result["ms"].Number(), 0.0);
    EXPECT_EQ(RunTool("gzip -t " + Quote(expected[0])).status, 0);
  }
  EXPECT_EQ(linked.LinkFolderNames(), std::vector<std::string>{"x.wrl.gz"});
}

TEST(ExportModelTool, AnswersHelpAndRefusesWhatItCannotDo) {
  ScratchFolder scratch("tavo-export-tool");
  const std::string tool = TAVO_EXPORT_MODEL;
  EXPECT_EQ(RunTool(tool + " --help").status, 0);
  // Status 2 is expected for a command line the tool rejects, status 1 below for a well-formed one
  // whose project does not exist.
  EXPECT_EQ(RunTool(tool + " --bogus a.zel b.wrl 2>/dev/null").status, 2);
  EXPECT_EQ(RunTool(tool + " only-one.zel 2>/dev/null").status, 2);
  const ToolRun missing = RunTool(tool + " " + Quote(scratch.path / "none.zel") + " " + Quote(scratch.path / "o.wrl"));
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(tooljson::Parse(missing.out).Has("error")) << missing.out;
  EXPECT_FALSE(std::filesystem::exists(scratch.path / "o.wrl"));
}

#endif
