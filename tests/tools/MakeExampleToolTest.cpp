// make-example's command line: --help, and the refusals that end before
// anything is rendered (exit 2, the reason and the usage on the error stream,
// nothing on the output); targets that cannot be written are refused before
// rendering too (exit 1, the path and why).

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/FileText.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ToolRun.h"

namespace {

// Runs the built tool as a shell command and judges it by exit status, captured text and what is
// left on disk. Both tests walk a table pairing an argument string with the message it must
// produce. Status 2 stands for a command line that makes no sense, status 1 for a well-formed one
// whose target is blocked. Paths are single-quoted so that the shell passes each as one word.
const std::string kTool = TAVO_MAKE_EXAMPLE;

TEST(MakeExampleTool, CommandLine) {
  const ToolRun help = RunTool(kTool + " --help 2>/dev/null");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: make-example ", 0), 0u) << help.out;

  ScratchFolder folder;
  const std::string dir = "'" + (folder.path / "photos").string() + "'";
  struct Case {
    const char* arguments;
    const char* reason;
  };
  const Case cases[] = {
      {"", "missing photograph folder"},
      {"--truth truth", "missing photograph folder"},
      {"--frobnicate PHOTOS", "unknown option --frobnicate"},
      {"PHOTOS --frobnicate", "unknown option --frobnicate"},
      {"PHOTOS --only", "missing value after --only"},
      {"--only 0 PHOTOS", "--only takes numbers 1 to 17"},
      {"PHOTOS PHOTOS", "more than one photograph folder"},
  };
  for (const Case& c : cases) {
    std::string arguments = c.arguments;
    // The search restarts at the front after each replacement, so the loop ends only because the
    // substituted path has no upper-case PHOTOS in it. "PHOTOS PHOTOS" takes two passes.
    for (std::size_t at; (at = arguments.find("PHOTOS")) != std::string::npos;) arguments.replace(at, 6, dir);
    SCOPED_TRACE(arguments);
    // Each case runs twice: with the error stream dropped, to show that the output stays empty,
    // then with both streams merged, to read the message.
    const ToolRun quiet = RunTool(kTool + " " + arguments + " 2>/dev/null");
    EXPECT_EQ(quiet.status, 2);
    EXPECT_EQ(quiet.out, "");
    const ToolRun told = RunTool(kTool + " " + arguments + " 2>&1");
    EXPECT_NE(told.out.find(std::string("make-example: ") + c.reason + "\n"), std::string::npos) << told.out;
    EXPECT_NE(told.out.find("usage: make-example "), std::string::npos) << told.out;
  }
  // Nothing was written for any refusal.
  EXPECT_FALSE(std::filesystem::exists(folder.path / "photos"));
}

TEST(MakeExampleTool, TargetsThatCannotBeWrittenAreRefusedBeforeRendering) {
  ScratchFolder folder;
  const std::filesystem::path file = folder.path / "file", photos = folder.path / "photos";
  std::ofstream(file.string()) << "old";
  // A folder occupies the name of the picture that --only 3 would write, which gives the EISDIR
  // case below.
  std::filesystem::create_directories(photos / "doll_00003.jpg");
  struct Case {
    std::string arguments;
    std::string message;
  };
  // The second case asks for a path below a regular file, and the message must name that file as
  // the obstacle. In the third the photograph folder is usable and only the truth target is not.
  const Case cases[] = {
      {"'" + file.string() + "'", "cannot write to " + file.string() + ": " + file.string() + " is not a folder"},
      {"'" + (file / "sub").string() + "'", "cannot write to " + (file / "sub").string() + ": " + file.string() +
                                                " is not a folder"},
      {"--truth '" + file.string() + "' '" + (folder.path / "new").string() + "'",
       "cannot write to " + file.string() + ": " + file.string() + " is not a folder"},
      {"--only 3 '" + photos.string() + "'",
       "cannot write " + (photos / "doll_00003.jpg").string() + ": " + std::strerror(EISDIR)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    // Rendering would take seconds; the refusal comes first.
    const ToolRun run = RunTool("timeout 5 " + kTool + " " + c.arguments + " 2>&1");
    // timeout exits with 124 when it has to stop the command, so status 1 also shows that the
    // refusal came in time.
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_EQ(run.out, "make-example: " + c.message + "\n");
  }
  EXPECT_FALSE(std::filesystem::exists(folder.path / "new"));
  EXPECT_EQ(ReadFileText(file), "old");
}

}  // namespace
