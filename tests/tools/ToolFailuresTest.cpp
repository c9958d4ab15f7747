// The developer tools on bad input: a missing, empty, folder, named-pipe or
// not-an-image input, a read-only target (a file without write permission, or
// a read-only file system) and a full disk each end the tool with status 1
// and a message that names the file and the cause, and leave no output file
// (an old target whole). No tool waits on a pipe. A numeric option outside
// its range ends the tool with status 2 and the range.

#include <gtest/gtest.h>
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
#include "tests/support/ExportFixtures.h"
#include "tests/support/FileText.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ScratchMount.h"
#include "tests/support/ToolRun.h"

namespace fs = std::filesystem;

namespace {

struct ToolCase {
  const char* tool;
  std::string path;
  std::string extension;  // of the input
  std::string arguments;  // "IN" and "OUT" stand for the input and the output
  std::string output;     // the output's extension; empty when there is none
  // What the tool says of a short text file given as its input: the reader's
  // refusal, naming the format it tried.
  std::string notAnInput;
};

std::vector<ToolCase> ToolsThatReadFiles() {
  const std::string png = "PNG file has incorrect signature", jpeg = "Could not decode JPEG file: Not a JPEG file";
  // (the quotes of the OFF reader's words are escaped in JSON)
  const std::string project = "error opening 3D Z.E.L. file", off = "OFF file: missing ";
  std::vector<ToolCase> tools;
#ifdef TAVO_IMAGE_INFO
  tools.push_back({"image-info", TAVO_IMAGE_INFO, ".png", "IN", "", png});
#endif
#ifdef TAVO_CAMERA_INFO
  tools.push_back({"camera-info", TAVO_CAMERA_INFO, ".jpg", "IN", "", jpeg});
#endif
#ifdef TAVO_BINARY_MODEL_DUMP
  tools.push_back({"binary-model-dump", TAVO_BINARY_MODEL_DUMP, ".bin", "IN", "", "not a 3ZUVE binary data file"});
#endif
#ifdef TAVO_SOLVE_MARKERS
  tools.push_back({"solve-markers", TAVO_SOLVE_MARKERS, ".json", "IN", "", "expected at offset 0"});
#endif
#ifdef TAVO_PROJECT_DUMP
  tools.push_back({"project-dump", TAVO_PROJECT_DUMP, ".zel", "IN", "", project});
#endif
#ifdef TAVO_EXPORT_MODEL
  tools.push_back({"export-model", TAVO_EXPORT_MODEL, ".zel", "IN OUT", ".dae", project});
#endif
#ifdef TAVO_ALIGN_VIEWS
  tools.push_back({"align-views", TAVO_ALIGN_VIEWS, ".zel", "IN", "", project});
#endif
#ifdef TAVO_MODEL_VIEW
  tools.push_back({"model-view", TAVO_MODEL_VIEW, ".zel", "IN --image 0 OUT", ".png", project});
#endif
#ifdef TAVO_LOCATE_CAMERA
  tools.push_back({"locate-camera", TAVO_LOCATE_CAMERA, ".jpg", "IN", "", "3D Z.E.L. File Exception: IN: " + jpeg});
#endif
#ifdef TAVO_DETECT_GRID
  tools.push_back({"detect-grid", TAVO_DETECT_GRID, ".png", "IN", "", png});
#endif
#ifdef TAVO_TRACE_MASK
  tools.push_back({"trace-mask", TAVO_TRACE_MASK, ".pgm", "IN", "", "Unknown PNM file type"});
#endif
#ifdef TAVO_SHARPNESS_MAP
  tools.push_back({"sharpness-map", TAVO_SHARPNESS_MAP, ".pgm", "IN", "", "Unknown PNM file type"});
#endif
#ifdef TAVO_WORKING_COPY
  tools.push_back({"working-copy", TAVO_WORKING_COPY, ".jpg", "IN OUT", ".jpg", jpeg});
#endif
#ifdef TAVO_TEXTURE_JPEG
  tools.push_back({"texture-jpeg", TAVO_TEXTURE_JPEG, ".png", "IN OUT", ".jpg", png});
#endif
#ifdef TAVO_FUSE_MESH
  tools.push_back({"fuse-mesh", TAVO_FUSE_MESH, ".off", "IN OUT", ".off", off});
#endif
#ifdef TAVO_TEXTURE_PATCHES
  tools.push_back({"texture-patches", TAVO_TEXTURE_PATCHES, ".off", "IN", "", off});
#endif
#ifdef TAVO_PLUGIN_HOST
  tools.push_back({"plugin-host", TAVO_PLUGIN_HOST, ".json", "--fake-program IN", "", "expected at offset 0"});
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

// The inputs of the writing tools, made in folder: a photograph, a mesh and
// a project with a model.
struct WriterInputs {
  explicit WriterInputs(const fs::path& folder)
      : photo(folder / "photo.png"), mesh(folder / "mesh.off"), project(folder / "project.zel") {
    CVGImageIO::Save(ToolNoiseImage(320, 240), photo, 100);
    std::ofstream(mesh.string()) << "OFF\n4 4 0\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n3 0 2 1\n3 0 1 3\n3 1 2 3\n3 2 0 3\n";
    ZEL engine;
    exportfixtures::Tetrahedron(engine);
    engine.SaveProject(project);
  }
  fs::path photo, mesh, project;
};

// A tool that writes OUT (its extension given) from its inputs.
struct WriterCase {
  const char* tool;
  std::string path;
  std::string extension;
  std::string arguments;  // "OUT" stands for the target
};

std::vector<WriterCase> ToolsThatWriteFiles(const WriterInputs& in) {
  std::vector<WriterCase> tools;
#ifdef TAVO_WORKING_COPY
  tools.push_back({"working-copy", TAVO_WORKING_COPY, ".jpg", Quoted(in.photo.string()) + " OUT"});
#endif
#ifdef TAVO_TEXTURE_JPEG
  tools.push_back({"texture-jpeg", TAVO_TEXTURE_JPEG, ".jpg", Quoted(in.photo.string()) + " OUT"});
#endif
#ifdef TAVO_FUSE_MESH
  tools.push_back({"fuse-mesh", TAVO_FUSE_MESH, ".off", Quoted(in.mesh.string()) + " OUT"});
#endif
#ifdef TAVO_EXPORT_MODEL
  tools.push_back({"export-model", TAVO_EXPORT_MODEL, ".dae", Quoted(in.project.string()) + " OUT"});
#endif
#ifdef TAVO_BUILD_MODEL
  tools.push_back({"build-model", TAVO_BUILD_MODEL, ".zel", "--stages masks --save OUT " + Quoted(in.project.string())});
#endif
  return tools;
}

ToolRun RunWriter(const WriterCase& t, const fs::path& target) {
  std::string arguments = t.arguments;
  arguments.replace(arguments.find("OUT"), 3, Quoted(target.string()));
  return RunTool("timeout 120 " + Quoted(t.path) + " " + arguments + " 2>&1");
}

}  // namespace

TEST(ToolFailures, BadInputsEndWithTheCauseAndThePathAndNoOutput) {
  ScratchFolder scratch("tavo-tool-failures");
  struct Input {
    const char* name;
    const char* cause;  // what the message says; empty: the reader's own words
  };
  const Input inputs[] = {
      {"missing", "No such file or directory"}, {"empty", ""}, {"folder", "is a directory"},
      {"pipe", "not a regular file"},           {"text", nullptr},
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
      if (kind == "text") std::ofstream(in.string()) << "hello there\n";
      const fs::path out = folder / (std::string("out") + (t.output.empty() ? ".txt" : t.output));
      const int before = EntriesOf(folder);

      const ToolRun run = RunTool(CommandOf(t, in, out));
      EXPECT_EQ(run.status, 1) << run.out;  // 124: waited on the pipe
      std::string cause = input.cause != nullptr ? input.cause : t.notAnInput;
      if (const auto at = cause.find("IN"); at != std::string::npos) cause.replace(at, 2, in.string());
      EXPECT_NE(run.out.find(cause), std::string::npos) << run.out;
      EXPECT_NE(run.out.find(in.string()), std::string::npos) << "the input is not named: " << run.out;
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
// message and why, also for root.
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
    EXPECT_NE(run.out.find("Cannot save " + target.string() + ": the file is read-only"), std::string::npos)
        << run.out;
    EXPECT_EQ(ReadFileText(target), "old");
    EXPECT_EQ(EntriesOf(scratch.path), before);
  }
}

// Every writing tool on a read-only file system, onto an old file and onto a
// new one: the path and the system's reason, the old file whole.
TEST(ToolFailures, AReadOnlyFileSystemIsNamed) {
  if (!ScratchMount::InFreshProcess()) return;
  ScratchFolder scratch("tavo-tool-failures");
  const WriterInputs inputs(scratch.path);
  const fs::path disk = scratch.path / "read-only";
  ScratchMount mount(disk, "size=64k");
  if (!mount.Mounted()) GTEST_SKIP() << "no file system can be mounted here (" << mount.Error() << ")";
  const std::vector<WriterCase> tools = ToolsThatWriteFiles(inputs);
  for (const WriterCase& t : tools) std::ofstream((disk / (std::string("old-") + t.tool + t.extension)).string()) << "old";
  ASSERT_TRUE(mount.MakeReadOnly()) << mount.Error();
  for (const WriterCase& t : tools) {
    for (const char* name : {"old-", "new-"}) {
      const fs::path target = disk / (name + std::string(t.tool) + t.extension);
      SCOPED_TRACE(target.string());
      const ToolRun run = RunWriter(t, target);
      EXPECT_EQ(run.status, 1) << run.out;
      EXPECT_NE(run.out.find(target.string()), std::string::npos) << "the target is not named: " << run.out;
      EXPECT_NE(run.out.find(std::strerror(EROFS)), std::string::npos) << run.out;
    }
    EXPECT_EQ(ReadFileText(disk / (std::string("old-") + t.tool + t.extension)), "old");
  }
  EXPECT_EQ(EntriesOf(disk), static_cast<int>(tools.size()));
}

// Every writing tool onto a full disk: the path and "No space left on
// device", and neither the file nor its temporary remains; an old file stays
// whole.
TEST(ToolFailures, FullDiskIsNamed) {
  if (!ScratchMount::InFreshProcess()) return;
  ScratchFolder scratch("tavo-tool-failures");
  const WriterInputs inputs(scratch.path);
  const fs::path disk = scratch.path / "disk";
  ScratchMount mount(disk, "size=32k");
  if (!mount.Mounted()) GTEST_SKIP() << "no small file system can be mounted here (" << mount.Error() << ")";
  const std::vector<WriterCase> tools = ToolsThatWriteFiles(inputs);
  for (const WriterCase& t : tools) std::ofstream((disk / (std::string("old-") + t.tool + t.extension)).string()) << "old";
  {
    // The rest of the disk is taken.
    std::ofstream filler((disk / "filler").string(), std::ios::binary);
    const std::string block(4096, 'x');
    for (int k = 0; k < 64 && filler.write(block.data(), block.size()).flush(); ++k) {
    }
  }
  const int before = EntriesOf(disk);
  for (const WriterCase& t : tools) {
    for (const char* name : {"old-", "new-"}) {
      const fs::path target = disk / (name + std::string(t.tool) + t.extension);
      SCOPED_TRACE(target.string());
      const ToolRun run = RunWriter(t, target);
      EXPECT_EQ(run.status, 1) << run.out;
      EXPECT_NE(run.out.find(std::strerror(ENOSPC)), std::string::npos) << run.out;
      EXPECT_NE(run.out.find(target.string()), std::string::npos) << "the target is not named: " << run.out;
      EXPECT_EQ(EntriesOf(disk), before);
    }
    EXPECT_EQ(ReadFileText(disk / (std::string("old-") + t.tool + t.extension)), "old");
  }
}

// Numeric options outside their range: status 2 and the range in the
// message, before any file is read. (The options that set a setting of the
// program are held to its row: see ToolSettingsTest.)
TEST(ToolFailures, OutOfRangeNumbersNameTheirRange) {
  struct RangeCase {
    const char* tool;
    std::string path;
    std::string arguments;
    std::string range;
  };
  std::vector<RangeCase> cases;
#ifdef TAVO_TEXTURE_PATCHES
  cases.push_back({"texture-patches", TAVO_TEXTURE_PATCHES, "m.off --target-area 0",
                   "--target-area must be a number above 0 (square texels)"});
  cases.push_back({"texture-patches", TAVO_TEXTURE_PATCHES, "m.off --pad 1e4", "--pad must be a number from 0 to 1000 (texels)"});
#endif
#ifdef TAVO_BUILD_MODEL
  cases.push_back({"build-model", TAVO_BUILD_MODEL, "--quality 3 p.zel", "--quality must be a whole number from 0 to 2 (level)"});
  cases.push_back({"build-model", TAVO_BUILD_MODEL, "--max-images 0 p.zel",
                   "--max-images must be a whole number from 1 to 10000 (photographs)"});
#endif
#ifdef TAVO_MERGE_TEXTURE
  cases.push_back({"merge-texture", TAVO_MERGE_TEXTURE, ". --map-size 64 --seed -1",
                   "--seed must be a whole number from 0 to 2147483647"});
#endif
#ifdef TAVO_PLUGIN_HOST
  cases.push_back({"plugin-host", TAVO_PLUGIN_HOST, "--cancel-after 0 d.json",
                   "--cancel-after must be a whole number from 1 to 1000000 (ticks of 100 ms)"});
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
