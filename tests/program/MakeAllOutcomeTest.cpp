// The Make All front hears how its run ended from the run itself: a stage
// whose step fails without any message box still ends the run with exit 1
// and the stage's own words, one whose step is cancelled with "cancelled",
// and a step that returns without ending itself with a cause that names
// it; a run that ends well is told the files its export wrote, which the
// JSON line lists. Without a display the run ends as well, on the toolkit's
// offscreen platform, with the same files; a named platform that cannot
// start ends it with its one line.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/program/ExamplePhotographs.h"
#include "tests/support/FileText.h"
#include "tests/support/JsonReader.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ToolRun.h"

namespace {

namespace fs = std::filesystem;

using example_photographs::Photographs;
using example_photographs::Quoted;

struct FrontRun {
  int status = -1;
  std::string out, err;
};

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// A VRML file with the running number after each node name (COORD12,
// TEXCOORD12) taken out: the numbers count the process's nodes.
std::string WithoutNodeSuffixes(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const std::string name = "COORD";
  std::size_t from = 0;
  for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, from)) {
    out.append(text, from, at + name.size() - from);
    from = at + name.size();
    while (from < text.size() && text[from] >= '0' && text[from] <= '9') ++from;
  }
  return out.append(text, from, std::string::npos);
}

// environment: what env(1) takes before the program (variables to set, -u
// to unset).
FrontRun RunFront(const fs::path& folder, const std::string& program, const std::string& arguments,
                  const std::string& environment = {}) {
  const fs::path config = folder / "config", errors = folder / "stderr.txt";
  fs::create_directories(config);
  const ToolRun run = RunTool("env " + environment + " XDG_CONFIG_HOME=" + Quoted(config) + " TMPDIR=" +
                              Quoted(folder) + " timeout 300 " + program + " --make-all " + arguments + " 2> " +
                              Quoted(errors));
  return {run.status, run.out, ReadFileText(errors)};
}

TEST(MakeAllOutcome, AStageThatFailsWithoutABoxEndsTheRunWithItsCause) {
  ScratchFolder folder{"tavo-make-all-no-box"};
  const fs::path output = folder.path / "doll.dae";
  const FrontRun run = RunFront(folder.path, TAVO_TAVO3D_FAKE_STAGE, Quoted(output) + Photographs({1, 7}));
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("tavo3d: make-all failed: stand-in masking failed\n"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("tavo3d: a step of the run failed; its wizard is cancelled\n"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_FALSE(fs::exists(output));
}

// A stage's step that ends cancelled in a wizard that stays open, and a
// queued step whose handler returns without ending itself: each ends the
// run with 1 and its words, instead of leaving it waiting.
TEST(MakeAllOutcome, ACancelledStepAndAStepThatEndsNothingEndTheRun) {
  struct Case {
    const char* stage;
    std::string failure;
    std::string note;  // what the front says of the wizard, or empty
  };
  const Case cases[] = {
      {"cancels", "cancelled", "tavo3d: a step of the run was cancelled; its wizard is closed\n"},
      {"returns", "the queued command 40103 (Mask all images of the project) returned without ending its step", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stage);
    ScratchFolder folder{std::string("tavo-make-all-") + c.stage};
    const fs::path output = folder.path / "doll.dae";
    const FrontRun run = RunFront(folder.path, TAVO_TAVO3D_FAKE_STAGE, Quoted(output) + Photographs({1, 7}),
                                  std::string("TAVO_STAND_IN_STAGE=") + c.stage);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("tavo3d: make-all failed: " + c.failure + "\n"), std::string::npos) << run.err;
    if (!c.note.empty()) {
      EXPECT_NE(run.err.find(c.note), std::string::npos) << run.err;
    }
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(fs::exists(output));
  }
}

TEST(MakeAllOutcome, ARunThatEndsWellListsTheFilesItsExportWrote) {
  ScratchFolder folder{"tavo-make-all-files"};
  const fs::path output = folder.path / "doll.wrl";
  // An older model where the run writes: the run's own files count.
  std::ofstream(output) << "old";
  const FrontRun run = RunFront(folder.path, TAVO_TAVO3D, Quoted(output) + Photographs({1, 7, 13}));
  ASSERT_EQ(run.status, 0) << run.err.substr(0, 4000);
  const tooljson::Value line = tooljson::Parse(run.out);
  EXPECT_EQ(line["output"].text, output.string());
  const tooljson::Value& files = line["files"];
  ASSERT_EQ(files.Size(), 2u) << run.out;
  EXPECT_EQ(files[0]["path"].text, output.string());
  EXPECT_EQ(files[1]["path"].text, (folder.path / "doll.jpg").string());
  for (std::size_t k = 0; k < files.Size(); ++k)
    EXPECT_EQ(files[k]["bytes"].Number(), static_cast<double>(fs::file_size(files[k]["path"].text))) << k;
  EXPECT_NE(ReadFileText(output), "old");

  // Without a display the run goes on the toolkit's offscreen platform and
  // makes the same model and map (but the VRML nodes' running name
  // suffixes); a platform named that cannot start ends it with 1 and one
  // line; never a signal.
  struct Case {
    const char* name;
    const char* environment;
    int status;
  };
  const Case cases[] = {
      {"no display", "-u DISPLAY -u WAYLAND_DISPLAY", 0},
      {"the offscreen platform", "QT_QPA_PLATFORM=offscreen", 0},
      {"the X platform without a display", "-u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folderWithout = folder.path / c.name;
    fs::create_directories(folderWithout);
    const fs::path outputWithout = folderWithout / "doll.wrl";
    const FrontRun without =
        RunFront(folderWithout, TAVO_TAVO3D, Quoted(outputWithout) + Photographs({1, 7, 13}), c.environment);
    ASSERT_EQ(without.status, c.status) << without.err.substr(0, 4000);
    if (c.status == 1) {
      EXPECT_EQ(without.out, "");
      EXPECT_EQ(Count(without.err, "tavo3d: "), 1u) << without.err;
      EXPECT_NE(without.err.find("tavo3d: make-all failed: no display could be opened (platform xcb); run it on a "
                                 "display, or under xvfb-run: xvfb-run -a -s \"-screen 0 1280x1024x24\" tavo3d "
                                 "--make-all OUTPUT PHOTO...\n"),
                std::string::npos)
          << without.err;
      EXPECT_FALSE(fs::exists(outputWithout));
      continue;
    }
    EXPECT_EQ(tooljson::Parse(without.out)["files"].Size(), 2u) << without.out;
    EXPECT_EQ(WithoutNodeSuffixes(ReadFileText(outputWithout)), WithoutNodeSuffixes(ReadFileText(output)));
    EXPECT_TRUE(ReadFileText(folderWithout / "doll.jpg") == ReadFileText(folder.path / "doll.jpg"));
  }
}

}  // namespace
