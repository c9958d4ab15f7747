// The developer tools on bad input: a missing, empty, folder or named-pipe
// input, a read-only target and a full disk each end the tool with a non-zero
// status and a message that names the cause, and leave no output file. No
// tool waits on a pipe.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "imaging/CVGImageIO.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ToolRun.h"

namespace fs = std::filesystem;

namespace {

struct ToolCase {
  const char* tool;
  std::string path;
  std::string extension;  // of the input
  std::string arguments;  // "IN" and "OUT" stand for the input and the output
  std::string output;     // the output's extension; empty when there is none
  // The project reader refuses what it cannot open with its own message.
  bool projectReader = false;
};

std::vector<ToolCase> ToolsThatReadFiles() {
  std::vector<ToolCase> tools;
#ifdef TAVO_IMAGE_INFO
  tools.push_back({"image-info", TAVO_IMAGE_INFO, ".png", "IN", ""});
#endif
#ifdef TAVO_CAMERA_INFO
  tools.push_back({"camera-info", TAVO_CAMERA_INFO, ".jpg", "IN", ""});
#endif
#ifdef TAVO_BINARY_MODEL_DUMP
  tools.push_back({"binary-model-dump", TAVO_BINARY_MODEL_DUMP, ".bin", "IN", ""});
#endif
#ifdef TAVO_SOLVE_MARKERS
  tools.push_back({"solve-markers", TAVO_SOLVE_MARKERS, ".json", "IN", ""});
#endif
#ifdef TAVO_PROJECT_DUMP
  tools.push_back({"project-dump", TAVO_PROJECT_DUMP, ".zel", "IN", "", true});
#endif
#ifdef TAVO_EXPORT_MODEL
  tools.push_back({"export-model", TAVO_EXPORT_MODEL, ".zel", "IN OUT", ".dae", true});
#endif
#ifdef TAVO_ALIGN_VIEWS
  tools.push_back({"align-views", TAVO_ALIGN_VIEWS, ".zel", "IN", "", true});
#endif
#ifdef TAVO_MODEL_VIEW
  tools.push_back({"model-view", TAVO_MODEL_VIEW, ".zel", "IN --image 0 OUT", ".png", true});
#endif
#ifdef TAVO_DETECT_GRID
  tools.push_back({"detect-grid", TAVO_DETECT_GRID, ".png", "IN", ""});
#endif
#ifdef TAVO_TRACE_MASK
  tools.push_back({"trace-mask", TAVO_TRACE_MASK, ".pgm", "IN", ""});
#endif
#ifdef TAVO_SHARPNESS_MAP
  tools.push_back({"sharpness-map", TAVO_SHARPNESS_MAP, ".pgm", "IN", ""});
#endif
#ifdef TAVO_WORKING_COPY
  tools.push_back({"working-copy", TAVO_WORKING_COPY, ".jpg", "IN OUT", ".jpg"});
#endif
#ifdef TAVO_TEXTURE_JPEG
  tools.push_back({"texture-jpeg", TAVO_TEXTURE_JPEG, ".png", "IN OUT", ".jpg"});
#endif
#ifdef TAVO_FUSE_MESH
  tools.push_back({"fuse-mesh", TAVO_FUSE_MESH, ".off", "IN OUT", ".off"});
#endif
#ifdef TAVO_TEXTURE_PATCHES
  tools.push_back({"texture-patches", TAVO_TEXTURE_PATCHES, ".off", "IN", ""});
#endif
  return tools;
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

std::string CommandOf(const ToolCase& t, const fs::path& in, const fs::path& out) {
  std::string arguments = t.arguments;
  for (auto [name, path] : {std::pair{std::string("IN"), in}, std::pair{std::string("OUT"), out}})
    if (const auto at = arguments.find(name); at != std::string::npos)
      arguments.replace(at, name.size(), Quoted(path.string()));
  // A tool that waits on the pipe is ended after 60 s (status 124).
  return "timeout 60 " + Quoted(t.path) + " " + arguments + " 2>&1";
}

int EntriesOf(const fs::path& folder) {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++count;
  return count;
}

CVGMemoryArray2D<CVGPixelOf<CVGRGBCl, char>> ToolNoiseImage(int w, int h) {
  CVGMemoryArray2D<CVGPixelOf<CVGRGBCl, char>> image(w, h);
  std::uint32_t state = 12345;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return static_cast<std::uint8_t>(state >> 24);
      };
      image.Row(y)[x] = {next(), next(), next()};
    }
  return image;
}

// The tools that write a JPEG given as "IN OUT.jpg".
std::vector<std::pair<const char*, std::string>> JpegWritingTools() {
  std::vector<std::pair<const char*, std::string>> tools;
#ifdef TAVO_WORKING_COPY
  tools.push_back({"working-copy", TAVO_WORKING_COPY});
#endif
#ifdef TAVO_TEXTURE_JPEG
  tools.push_back({"texture-jpeg", TAVO_TEXTURE_JPEG});
#endif
  return tools;
}

}  // namespace

TEST(ToolFailures, BadInputsEndWithACauseAndNoOutput) {
  ScratchFolder scratch("tavo-tool-failures");
  struct Input {
    const char* name;
    const char* cause;  // what the message says; empty: the reader's own words
  };
  const Input inputs[] = {
      {"missing", "No such file or directory"},
      {"empty", ""},
      {"folder", "is a directory"},
      {"pipe", "not a regular file"},
  };
  for (const ToolCase& t : ToolsThatReadFiles()) {
    for (const Input& input : inputs) {
      SCOPED_TRACE(std::string(t.tool) + " on a " + input.name + " input");
      const fs::path folder = scratch.path / (std::string(t.tool) + "-" + input.name);
      fs::create_directory(folder);
      const fs::path in = folder / (std::string("in") + t.extension);
      const std::string kind = input.name;
      if (kind == "empty") std::ofstream(in.string()).close();
      if (kind == "folder") fs::create_directory(in);
      if (kind == "pipe") {
        ASSERT_EQ(::mkfifo(in.c_str(), 0600), 0);
      }
      const fs::path out = folder / (std::string("out") + (t.output.empty() ? ".txt" : t.output));
      const int before = EntriesOf(folder);

      const ToolRun run = RunTool(CommandOf(t, in, out));
      EXPECT_NE(run.status, 0) << run.out;
      EXPECT_NE(run.status, 124) << "waited on the input";
      EXPECT_NE(run.status, -1) << "did not end normally";
      const std::string cause = t.projectReader && kind != "empty" ? "Cannot open file" : input.cause;
      EXPECT_NE(run.out.find(cause), std::string::npos) << run.out;
      EXPECT_EQ(EntriesOf(folder), before) << "an output or temporary was left";
    }
  }
}

TEST(ToolFailures, JsonEscapesPathsThatAreNotUtf8) {
#ifdef TAVO_IMAGE_INFO
  ScratchFolder scratch("tavo-tool-failures");
  const std::string name = (scratch.path / "caf\xE9\xFF.png").string();  // Latin-1, not UTF-8
  const ToolRun run = RunTool(Quoted(TAVO_IMAGE_INFO) + " " + Quoted(name));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("caf\\u00e9\\u00ff.png"), std::string::npos) << run.out;
  for (char c : run.out) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << run.out;
#else
  GTEST_SKIP() << "image-info is not built";
#endif
}

// A target the user may not write stays as it was, with the project save's
// message, also for root.
TEST(ToolFailures, ReadOnlyTargetsAreKept) {
  ScratchFolder scratch("tavo-tool-failures");
  const fs::path photo = scratch.path / "photo.png";
  CVGImageIO::Save(ToolNoiseImage(64, 48), photo, 100);
  for (const auto& [tool, path] : JpegWritingTools()) {
    SCOPED_TRACE(tool);
    const fs::path target = scratch.path / (std::string(tool) + ".jpg");
    std::ofstream(target.string()) << "old";
    ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
    const int before = EntriesOf(scratch.path);
    const ToolRun run = RunTool(Quoted(path) + " " + Quoted(photo.string()) + " " + Quoted(target.string()) + " 2>&1");
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("Cannot save " + target.string()), std::string::npos) << run.out;
    std::ifstream in(target.string());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "old");
    EXPECT_EQ(EntriesOf(scratch.path), before);
  }
}

// A JPEG written onto a full disk: the tool says so, and neither the file nor
// its temporary remains.
TEST(ToolFailures, FullDiskIsNamed) {
  ScratchFolder scratch("tavo-tool-failures");
  const fs::path photo = scratch.path / "photo.png";
  CVGImageIO::Save(ToolNoiseImage(320, 240), photo, 100);
  const fs::path disk = scratch.path / "disk";
  fs::create_directory(disk);
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=32k") != 0)
    GTEST_SKIP() << "no small tmpfs can be mounted here (" << std::strerror(errno) << "); CI mounts one as root";
  for (const auto& [tool, path] : JpegWritingTools()) {
    SCOPED_TRACE(tool);
    const fs::path target = disk / (std::string(tool) + ".jpg");
    const ToolRun run = RunTool(Quoted(path) + " " + Quoted(photo.string()) + " " + Quoted(target.string()) + " 2>&1");
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("No space left on device"), std::string::npos) << run.out;
    EXPECT_EQ(EntriesOf(disk), 0);
  }
  ::umount2(disk.c_str(), MNT_DETACH);
}
