// A project's result depends on the project alone: Make All run twice in
// one window session on the same photographs (the second time in a new
// project, as a user who loads them again) gives each time the files that a
// fresh start of the program gives, byte for byte: the saved project, the
// VRML model (its nodes' running name suffix aside) and its texture map.
// When two runs' projects differ, the digests of what each stage left tell
// the first stage that did.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "tests/program/ExamplePhotographs.h"
#include "tests/support/FileText.h"
#include "tests/support/JsonReader.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ToolRun.h"

namespace {

namespace fs = std::filesystem;

using example_photographs::Photographs;
using example_photographs::Quoted;

// Runs command with a configuration folder of its own under folder, whose
// settings store turns the welcome window off; standard error goes to
// errors.
ToolRun RunWithOwnSettings(const fs::path& folder, const std::string& name, const std::string& command) {
  const fs::path config = folder / (name + "-config");
  fs::create_directories(config / "Brelmont, Inc.");
  std::ofstream(config / "Brelmont, Inc." / "Zovrin Tavo 3D CX.conf") << "[Usage]\nShowWelcomeDialog=false\n";
  return RunTool("XDG_CONFIG_HOME=" + Quoted(config) + " TMPDIR=" + Quoted(folder) + " timeout 300 " + command +
                 " 2> " + Quoted(folder / (name + "-stderr.txt")));
}

// The VRML text without the running suffix of its coordinate nodes' names
// ("DEF COORD8909", "USE TEXCOORD8909"), which each export draws anew.
std::string WithoutNameSuffixes(const std::string& text) {
  static const std::regex suffixed("\\b((TEX)?COORD)[0-9]+\\b");
  return std::regex_replace(text, suffixed, "$1");
}

// The first stage whose digests differ between the two runs of the
// program's stage lines, or empty.
std::string FirstStageThatDiffers(const std::string& lines) {
  std::vector<std::pair<std::string, std::string>> runs[2];
  std::size_t start = 0;
  while (start < lines.size()) {
    const std::size_t end = std::min(lines.find('\n', start), lines.size());
    const tooljson::Value line = tooljson::Parse(lines.substr(start, end - start));
    start = end + 1;
    const auto run = static_cast<std::size_t>(line["run"].Number());
    if (run == 1 || run == 2) runs[run - 1].emplace_back(line["stage"].text, line["digest"].text);
  }
  for (std::size_t k = 0; k < runs[0].size() && k < runs[1].size(); ++k)
    if (runs[0][k] != runs[1][k]) return runs[0][k].first;
  return runs[0].size() == runs[1].size() ? std::string() : "the number of stages";
}

TEST(RunsInOneSession, ASecondMakeAllGivesTheFilesOfAFreshStart) {
  ScratchFolder folder{"tavo-runs-in-one-session"};
  const std::string photographs = Photographs({1, 7, 13});
  const fs::path fresh = folder.path / "fresh", first = folder.path / "first", second = folder.path / "second";
  for (const fs::path& f : {fresh, first, second}) fs::create_directories(f);

  const ToolRun alone = RunWithOwnSettings(folder.path, "fresh",
                                           std::string(TAVO_TAVO3D) + " --make-all " + Quoted(fresh / "model.wrl") +
                                               " --save " + Quoted(fresh / "model.zel") + photographs);
  ASSERT_EQ(alone.status, 0) << ReadFileText(folder.path / "fresh-stderr.txt");
  const ToolRun session = RunWithOwnSettings(
      folder.path, "session",
      std::string(TAVO_TAVO3D_TWO_RUNS) + " " + Quoted(first / "model.wrl") + " " + Quoted(second / "model.wrl") +
          photographs);
  ASSERT_EQ(session.status, 0) << ReadFileText(folder.path / "session-stderr.txt");
  EXPECT_EQ(FirstStageThatDiffers(session.out), "") << "the second run's stages against the first's:\n" << session.out;

  const std::string project = ReadFileText(fresh / "model.zel");
  const std::string map = ReadFileText(fresh / "model.jpg");
  const std::string model = WithoutNameSuffixes(ReadFileText(fresh / "model.wrl"));
  ASSERT_NE(model.find("DEF TEXCOORD Texture"), std::string::npos) << "a textured model with its coordinates";
  for (const fs::path& run : {first, second}) {
    SCOPED_TRACE(run.filename().string() + " run of the session");
    // Whole files compared as booleans: a failure shows no megabytes.
    EXPECT_TRUE(ReadFileText(run / "model.zel") == project);
    EXPECT_TRUE(ReadFileText(run / "model.jpg") == map);
    EXPECT_TRUE(WithoutNameSuffixes(ReadFileText(run / "model.wrl")) == model);
  }
}

}  // namespace
