// The visual-hull tool on a folder of render-fixture views: its JSON, the
// OBJ it writes, and its refusal of missing or damaged masks and truths.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/support/HullViews.h"
#include "tests/support/JsonReader.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ToolRun.h"

#ifdef TAVO_VISUAL_HULL

namespace {

namespace fs = std::filesystem;

// The temporary stream closes when the statement ends, so the file is complete before a tool run
// reads it. Binary mode keeps the bytes as given, and opening truncates, so a damaged case fully
// replaces the good file of that name.
void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Views of a box as render-fixture writes them: STEM.json and STEM.pgm.
void WriteViews(const fs::path& folder, const std::string& meshFile) {
  const matfixture::Mesh box = hullviews::BoxMesh({-0.25, -0.2, 0}, {0.2, 0.25, 0.4});
  hvector<ZELFloatVector3> v;
  hvector<ZELSimpleTriangle> t;
  for (const auto& p : box.vertices)
    v.push_back({static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])});
  for (const auto& q : box.triangles) t.push_back({q[0], q[1], q[2]});
  // The OBJ holds the same box that is rendered below, so a caller can pass it to the tool as the
  // true mesh for the containment figures.
  hullviews::WriteObj(meshFile, v, t);
  // Five views 70 degrees apart at elevation 30, which leaves a gap of 80 degrees from 280 back to
  // 0, and a sixth steep one at 75.
  const double azimuths[] = {0, 70, 140, 210, 280, 35};
  const double elevations[] = {30, 30, 30, 30, 30, 75};
  for (int i = 0; i < 6; ++i) {
    matfixture::Scene scene;
    scene.width = 320;
    scene.height = 240;
    scene.camera = matfixture::LookAtCamera(320, 240, 300, azimuths[i], elevations[i], 0, 3);
    scene.supersampling = 2;
    matfixture::MeshObject object;
    object.mesh = box;
    scene.meshes.push_back(object);
    const matfixture::Render render = matfixture::RenderScene(scene);
    // Mask and truth pair up by this stem, and the damage cases below name these files literally,
    // such as view2.pgm.
    const std::string stem = "view" + std::to_string(i);
    matfixture::WriteMask(render.mask, folder / (stem + ".pgm"));
    WriteText(folder / (stem + ".json"), matfixture::TruthJson(render.truth));
  }
}

std::string Tool() { return TAVO_VISUAL_HULL; }

TEST(VisualHullTool, BuildsTheHullOfAFolderAndReportsContainment) {
  ScratchFolder scratch("tavo-hull-tool");
  const fs::path mesh = scratch.path / "box.obj";
  const fs::path views = scratch.path / "views";
  fs::create_directory(views);
  WriteViews(views, mesh.string());
  const ToolRun run = RunTool(Tool() + " " + views.string() + " --true-mesh " + mesh.string() + ",1,0,0,0");
  ASSERT_EQ(run.status, 0) << run.out;
  const tooljson::Value json = tooljson::Parse(run.out);
  EXPECT_EQ(json["views"].Int(), 6);
  EXPECT_TRUE(json["closed"].Bool());
  EXPECT_TRUE(json["manifold"].Bool());
  // The box alone has 12 triangles; cutting by the views' silhouette cones must give more.
  EXPECT_GT(json["triangles"].Int(), 12);
  EXPECT_GT(json["cells"]["candidates"].Int(), 0);
  // The box is 0.45 x 0.45 x 0.4; its hull is larger, but not by much.
  EXPECT_GT(json["volume"].Number(), 0.081);
  // The upper bound is 0.081 * 1.6 = 0.1296.
  EXPECT_LT(json["volume"].Number(), 0.081 * 1.6);
  EXPECT_LE(json["containment"]["max_outside_px"].Number(), 1.0);
  // No output path was passed: the tool puts hull.obj in the views folder itself.
  const matfixture::Mesh written = matfixture::ReadMesh(views / "hull.obj");
  EXPECT_EQ(static_cast<int>(written.triangles.size()), json["triangles"].Int());

  EXPECT_EQ(RunTool(Tool() + " --help").status, 0);
  EXPECT_EQ(RunTool(Tool() + " " + views.string() + " --bogus 2>/dev/null").status, 2);
}

TEST(VisualHullTool, RefusesMissingAndDamagedInputs) {
  ScratchFolder scratch("tavo-hull-tool");
  const fs::path mesh = scratch.path / "box.obj";
  const fs::path views = scratch.path / "views";
  fs::create_directory(views);
  WriteViews(views, mesh.string());
  // The damaged mask announces 320 x 240 = 76800 pixels but holds five bytes after its header. The
  // first damaged truth breaks off mid-object, while the last is valid JSON that lacks the camera.
  const struct {
    const char* name;
    const char* file;
    const char* content;  // null: remove the file
  } cases[] = {
      {"missing mask", "view2.pgm", nullptr},
      {"damaged mask", "view3.pgm", "P5\n320 240\n255\nshort"},
      {"damaged truth", "view1.json", "{\"width\": 320, \"height\": "},
      {"truth without a camera", "view4.json", "{\"width\": 320, \"height\": 240}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case damages its own copy, so the faults don't add up and the views are rendered once.
    ScratchFolder copy("tavo-hull-tool");
    fs::copy(views, copy.path, fs::copy_options::recursive);
    if (c.content == nullptr) {
      fs::remove(copy.path / c.file);
    } else {
      WriteText(copy.path / c.file, c.content);
    }
    const ToolRun run = RunTool(Tool() + " " + copy.path.string());
    EXPECT_NE(run.status, 0);
    const tooljson::Value json = tooljson::Parse(run.out);
    EXPECT_TRUE(json.Has("error")) << run.out;
    // The tool never runs on the source folder, so a hull.obj here could only come from this
    // failed run.
    EXPECT_FALSE(fs::exists(copy.path / "hull.obj"));
  }
}

}  // namespace

#endif
