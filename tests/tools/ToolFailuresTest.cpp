// The developer tools on bad input: a missing, empty, folder or named-pipe
// input, a read-only target and a full disk each end the tool with a non-zero
// status and a message that names the cause, and leave no output file (an
// old target whole). No tool waits on a pipe. A numeric option outside its
// range ends the tool with status 2 and the range.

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

#include "engine/ZEL.h"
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
#ifdef TAVO_BUILD_MODEL
  // A project save onto the full disk: the old project stays as it was.
  {
    ZEL engine;
    for (int i = 0; i < 4000; ++i) engine.Data().pointCloudPositions.push_back({1.0f * i, 2.0f, 3.0f});
    const fs::path project = scratch.path / "points.zel";
    engine.SaveProject(project);
    const fs::path target = disk / "points.zel";
    std::ofstream(target.string()) << "old";
    const ToolRun run = RunTool(Quoted(TAVO_BUILD_MODEL) + " --stages masks --save " + Quoted(target.string()) + " " +
                                Quoted(project.string()) + " 2>&1");
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("write error: No space left on device"), std::string::npos) << run.out;
    std::ifstream in(target.string());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "old");
    EXPECT_EQ(EntriesOf(disk), 1);
  }
#endif
  ::umount2(disk.c_str(), MNT_DETACH);
}

// Numeric options outside their range: status 2 and the range in the
// message, before any file is read.
TEST(ToolFailures, OutOfRangeNumbersNameTheirRange) {
  struct RangeCase {
    const char* tool;
    std::string path;
    std::string arguments;
    std::string range;
  };
  std::vector<RangeCase> cases;
#ifdef TAVO_TEXTURE_PATCHES
  cases.push_back({"texture-patches", TAVO_TEXTURE_PATCHES, "m.off --map-size 1000000000",
                   "--map-size must be a whole number from 1 to 8192 (texels)"});
  cases.push_back({"texture-patches", TAVO_TEXTURE_PATCHES, "m.off --target-area 0",
                   "--target-area must be a number above 0 (square texels)"});
  cases.push_back({"texture-patches", TAVO_TEXTURE_PATCHES, "m.off --pad 1e4", "--pad must be a number from 0 to 1000 (texels)"});
#endif
#ifdef TAVO_BUILD_MODEL
  cases.push_back({"build-model", TAVO_BUILD_MODEL, "--map-size 1e9 p.zel", "--map-size must be a whole number from 1 to 8192 (texels)"});
  cases.push_back({"build-model", TAVO_BUILD_MODEL, "--quality 3 p.zel", "--quality must be a whole number from 0 to 2 (level)"});
  cases.push_back({"build-model", TAVO_BUILD_MODEL, "--max-images 0 p.zel",
                   "--max-images must be a whole number from 1 to 10000 (photographs)"});
  cases.push_back({"build-model", TAVO_BUILD_MODEL, "--max-error -1 p.zel", "--max-error must be a number of at least 0"});
#endif
#ifdef TAVO_MERGE_TEXTURE
  cases.push_back({"merge-texture", TAVO_MERGE_TEXTURE, ". --map-size 9000", "--map-size must be a whole number from 16 to 8192 (texels)"});
  cases.push_back({"merge-texture", TAVO_MERGE_TEXTURE, ". --map-size 64 --seed -1",
                   "--seed must be a whole number from 0 to 2147483647"});
#endif
#ifdef TAVO_PLUGIN_HOST
  cases.push_back({"plugin-host", TAVO_PLUGIN_HOST, "--cancel-after 0 d.json",
                   "--cancel-after must be a whole number from 1 to 1000000 (ticks of 100 ms)"});
#endif
#ifdef TAVO_TEXTURE_JPEG
  cases.push_back({"texture-jpeg", TAVO_TEXTURE_JPEG, "in.png out.jpg --quality 101", "quality must be 1 to 100"});
#endif
#ifdef TAVO_TRACE_MASK
  cases.push_back({"trace-mask", TAVO_TRACE_MASK, "m.pgm --tolerance -1", "at least 0"});
#endif
  for (const RangeCase& c : cases) {
    const ToolRun run = RunTool(Quoted(c.path) + " " + c.arguments + " 2>&1");
    EXPECT_EQ(run.status, 2) << c.tool << " " << c.arguments << ": " << run.out;
    EXPECT_NE(run.out.find(c.range), std::string::npos) << c.tool << " " << c.arguments << ": " << run.out;
  }
#ifdef TAVO_RENDER_FIXTURE
  // The fixture renderer's scene limits state their range too.
  const ToolRun run = RunTool(Quoted(TAVO_RENDER_FIXTURE) + " out.png --supersample 100 2>&1");
  EXPECT_NE(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("supersampling out of range: 1 to 64"), std::string::npos) << run.out;
#endif
}
