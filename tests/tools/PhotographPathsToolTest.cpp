// The tools and the photographs of a project: a project saved by build-model
// from another working folder names the photographs beside it by name and
// opens from anywhere once copied with them, and loads (project-dump) once
// moved without them; a tool given a file reads that file only, never one
// of the same name in the working folder; a FIFO is no project; and every
// tool that writes a file refuses a target it may not replace before it
// starts its work.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/ZEL.h"
#include "engine/ZELPhotographLoading.h"
#include "imaging/CVGImageIO.h"
#include "tests/support/ExportFixtures.h"
#include "tests/support/FileText.h"
#include "tests/support/PhotoFixtures.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ToolRun.h"

namespace {

namespace fs = std::filesystem;

std::string Quoted(const std::string& text) { return "'" + text + "'"; }
std::string Quoted(const fs::path& path) { return Quoted(path.string()); }

// The tool run in folder, its standard error with its output.
ToolRun RunIn(const fs::path& folder, const std::string& tool, const std::string& arguments) {
  return RunTool("cd " + Quoted(folder) + " && timeout 120 " + Quoted(tool) + " " + arguments + " 2>&1");
}

std::vector<std::string> StoredPaths(const fs::path& project) {
  ZEL engine;
  engine.LoadProject(project);
  std::vector<std::string> paths;
  for (int i = 0; i < engine.GetImageCount(); ++i) paths.emplace_back(TextOf(engine.GetImagePath(i)));
  return paths;
}

void Photo(const fs::path& path, int width) {
  fs::create_directories(path.parent_path());
  CVGImageIO::Save(photo_test::SmoothPhoto(width, 48), path, 100);
}

#if defined(TAVO_BUILD_MODEL) && defined(TAVO_PROJECT_DUMP)
TEST(PhotographPathsTools, AProjectSavedFromAnotherWorkingFolderTravelsWithItsPhotographs) {
  ScratchFolder scratch("tavo-photograph-paths");
  const fs::path root = fs::canonical(scratch.path);
  // The photographs, and decoys of the same names in the working folder.
  for (const char* name : {"bunny_000.png", "bunny_001.png"}) {
    Photo(root / "one" / name, 64);
    Photo(root / name, 80);
  }
  const ToolRun saved = RunIn(root, TAVO_BUILD_MODEL, "--stages masks --save one/one.zel one");
  ASSERT_EQ(saved.status, 0) << saved.out;
  EXPECT_EQ(StoredPaths(root / "one" / "one.zel"), (std::vector<std::string>{"bunny_000.png", "bunny_001.png"}));

  // Copied with its photographs, opened from the decoys' folder.
  const fs::path copy = root / "far" / "away";
  fs::create_directories(copy);
  for (const auto& entry : fs::directory_iterator(root / "one")) fs::copy_file(entry.path(), copy / entry.path().filename());
  fs::remove_all(root / "one");
  const ToolRun again = RunIn(root, TAVO_BUILD_MODEL, "--stages masks far/away/one.zel");
  EXPECT_EQ(again.status, 0) << again.out;
  {
    const fs::path before = fs::current_path();
    fs::current_path(root);
    ZEL engine;
    engine.LoadProject("far/away/one.zel");
    for (int i = 0; i < 2; ++i) {
      engine.LoadImage(i);
      EXPECT_EQ(engine.Data().currentImage.Width(), 64) << "image " << i << " is the copy's own";
    }
    fs::current_path(before);
  }

  // Moved without its photographs: it still loads, and a stage that needs
  // them names the full path looked for.
  for (const char* name : {"bunny_000.png", "bunny_001.png"}) fs::remove(copy / name);
  const ToolRun dumped = RunIn(root, TAVO_PROJECT_DUMP, "far/away/one.zel");
  EXPECT_EQ(dumped.status, 0) << dumped.out;
  const ToolRun missing = RunIn(root, TAVO_BUILD_MODEL, "--stages masks far/away/one.zel");
  EXPECT_EQ(missing.status, 1) << missing.out;
  EXPECT_NE(missing.out.find("photograph not found: " + (copy / "bunny_000.png").string()), std::string::npos)
      << missing.out;
}

TEST(PhotographPathsTools, AFifoIsNoProject) {
  ScratchFolder scratch("tavo-photograph-paths");
  const fs::path fifo = scratch.path / "in.zel";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const ToolRun run = RunIn(scratch.path, TAVO_BUILD_MODEL, Quoted(fifo));
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.out.find("not a folder or a project: " + fifo.string() + ": not a regular file"), std::string::npos)
      << run.out;
}
#endif

#ifdef TAVO_LOCATE_CAMERA
// A photograph named by the user is that file: one of the same name in the
// working folder is not it.
TEST(PhotographPathsTools, LocateCameraReadsTheFileNamedOnly) {
  ScratchFolder scratch("tavo-photograph-paths");
  Photo(scratch.path / "in.jpg", 64);
  const ToolRun run = RunIn(scratch.path, TAVO_LOCATE_CAMERA, "/missing/dir/in.jpg");
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.out.find("3D Z.E.L. File Exception: /missing/dir/in.jpg: "), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("photograph_size"), std::string::npos) << run.out;
}
#endif

// Every tool that writes a file, onto a read-only one: refused with the
// project save's words before the tool's work (which would have failed
// otherwise, or printed its results), the file as it was.
TEST(PhotographPathsTools, WritingToolsRefuseAReadOnlyTargetFirst) {
  ScratchFolder scratch("tavo-photograph-paths");
  const fs::path in = scratch.path;
  Photo(in / "photos" / "a.png", 64);
  CVGImageIO::Save(photo_test::SmoothPhoto(64, 48), in / "photo.png", 100);
  std::ofstream(in / "mesh.off") << "OFF\n4 4 0\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n3 0 2 1\n3 0 1 3\n3 1 2 3\n3 2 0 3\n";
  {
    ZEL engine;
    exportfixtures::Tetrahedron(engine);
    engine.SaveProject(in / "model.zel");
  }
  fs::create_directories(in / "empty");
  struct Case {
    const char* tool;
    std::string path;
    std::string extension;
    std::string arguments;  // OUT stands for the target
    std::string notDone;    // what the tool's work would have printed
  };
  std::vector<Case> cases;
#ifdef TAVO_BUILD_MODEL
  cases.push_back({"build-model", TAVO_BUILD_MODEL, ".zel", "--stages masks --save OUT photos", "stages"});
#endif
#ifdef TAVO_EXPORT_MODEL
  cases.push_back({"export-model", TAVO_EXPORT_MODEL, ".dae", "model.zel OUT", "bytes"});
#endif
#ifdef TAVO_ALIGN_VIEWS
  cases.push_back({"align-views", TAVO_ALIGN_VIEWS, ".zel", "--apply OUT", "no pending top views"});
#endif
#ifdef TAVO_MODEL_VIEW
  cases.push_back({"model-view", TAVO_MODEL_VIEW, ".png", "model.zel --eye 0,0,5 --at 0,0,0 --up 0,1,0 --fov 40 OUT",
                   "covered"});
#endif
#ifdef TAVO_FUSE_MESH
  cases.push_back({"fuse-mesh", TAVO_FUSE_MESH, ".off", "mesh.off OUT", "status"});
#endif
#ifdef TAVO_WORKING_COPY
  cases.push_back({"working-copy", TAVO_WORKING_COPY, ".jpg", "photo.png OUT", "workingWidth"});
#endif
#ifdef TAVO_TEXTURE_JPEG
  cases.push_back({"texture-jpeg", TAVO_TEXTURE_JPEG, ".jpg", "photo.png OUT", "totalSize"});
#endif
#ifdef TAVO_CALIBRATE_LENS
  cases.push_back({"calibrate-lens", TAVO_CALIBRATE_LENS, ".txt", "--write OUT photo.png", "photographs"});
#endif
#ifdef TAVO_MERGE_TEXTURE
  cases.push_back({"merge-texture", TAVO_MERGE_TEXTURE, ".png", "empty --map-size 32 --out OUT", "no mesh"});
#endif
#ifdef TAVO_VISUAL_HULL
  cases.push_back({"visual-hull", TAVO_VISUAL_HULL, ".obj", "empty --out OUT", "no truth files"});
#endif
#ifdef TAVO_RENDER_FIXTURE
  cases.push_back({"render-fixture", TAVO_RENDER_FIXTURE, ".png", "OUT --size 64x48", "\"K\""});
#endif
  ASSERT_FALSE(cases.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    fs::path target = in / (std::string("old-") + c.tool + c.extension);
    if (std::string(c.tool) == "align-views") target = in / "locked.zel";
    if (std::string(c.tool) == "align-views") fs::copy_file(in / "model.zel", target, fs::copy_options::overwrite_existing);
    else std::ofstream(target) << "old";
    const std::string old = ReadFileText(target);
    ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
    std::string arguments = c.arguments;
    arguments.replace(arguments.find("OUT"), 3, Quoted(target));
    const ToolRun run = RunIn(in, c.path, arguments);
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("Cannot save " + target.string() + ": the file is read-only"), std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find(c.notDone), std::string::npos) << "the work ran: " << run.out;
    EXPECT_EQ(ReadFileText(target), old);
  }
}

}  // namespace
