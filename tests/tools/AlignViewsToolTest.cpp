// align-views on a saved project of a rendered turned-over scene: the
// transformation it prints is the turn; --apply moves the pending views into
// the model's frame and saves; the command line's refusals.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/ZEL.h"
#include "tests/support/AlignmentScenes.h"
#include "tests/support/JsonReader.h"
#include "tests/support/Sanitizers.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ToolRun.h"

namespace {

const std::string kTool = TAVO_ALIGN_VIEWS;

CVGEuclideanTransformation3D MotionOf(const tooljson::Value& v) {
  CVGFixedSizeMatrix<3, 3> R;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      R.SetElement(i, j, v["R"][static_cast<std::size_t>(i)][static_cast<std::size_t>(j)].Number());
  return CVGEuclideanTransformation3D(R, CVGVector3(v["t"][0].Number(), v["t"][1].Number(), v["t"][2].Number()));
}

// A half-turned scene with four pending views, saved as a project once edit
// (when given) has changed the engine's data.
struct SavedScene {
  alignmentscenes::Scene scene;
  std::filesystem::path project;
};

SavedScene SaveTurnedScene(const std::filesystem::path& folder, const char* file,
                           const std::function<void(ZELPrivateData&)>& edit = {}) {
  alignmentscenes::Options options;
  options.pendingViews = 4;
  SavedScene saved{alignmentscenes::RenderTurnedScene(alignmentscenes::Turn::HalfTurn, options), folder / file};
  ZEL engine;
  alignmentscenes::LoadScene(engine.Data(), saved.scene, options);
  if (edit) edit(engine.Data());
  engine.SaveProject(saved.project);
  return saved;
}

TEST(AlignViewsTool, FindsTheTurnAndAppliesIt) {
  ScratchFolder folder;
  const SavedScene saved = SaveTurnedScene(folder.path, "turned.zel");
  const alignmentscenes::Scene& scene = saved.scene;
  const std::filesystem::path& project = saved.project;
  const ToolRun run = RunTool(kTool + " '" + project.string() + "' --apply");
  ASSERT_EQ(run.status, 0) << run.out;
  const tooljson::Value out = tooljson::Parse(run.out);
  EXPECT_EQ(out["candidates"].Size(), 4u);
  EXPECT_EQ(out["levels"].Size(), 3u);
  const CVGEuclideanTransformation3D found = MotionOf(out["transformation"]);
  EXPECT_LT(alignmentscenes::RotationDifferenceDegrees(found, scene.truth), 1.0);
  EXPECT_LT(alignmentscenes::CentreDistance(scene.object, found, scene.truth),
            0.01 * alignmentscenes::ObjectSize(scene.object));

  // Applied and saved: the views are merged and their cameras moved by the
  // transformation printed (the project file keeps poses as floats).
  ZEL reloaded;
  reloaded.LoadProject(project);
  const ZELPrivateData& d = reloaded.Data();
  ASSERT_EQ(d.flags.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(d.flags[i] & ZELPrivateData::TopView, 0) << i;
    EXPECT_NE(d.flags[i] & ZELPrivateData::Merged, 0) << i;
    CVGPerspectiveCameraModel expected = scene.pendingViews[i].camera;
    found.ApplyToCamera(scene.pendingViews[i].camera, expected);
    EXPECT_NEAR(d.cameras[i].Pose().Translation().x, expected.Pose().Translation().x, 1e-5);
    EXPECT_NEAR(d.cameras[i].Pose().Translation().z, expected.Pose().Translation().z, 1e-5);
  }
}

// Pending views whose cameras were never located cannot be aligned: the tool
// refuses them by number before any work, within a memory limit of 1 GB
// (the address-space limit, or the sanitizer's own resident-memory limit
// where the sanitizer reserves more address space than that).
TEST(AlignViewsTool, RefusesPendingViewsWithoutCameras) {
  ScratchFolder folder;
  const auto unlocate = [](ZELPrivateData& d) {
    for (const std::size_t i : {1u, 3u}) {
      d.flags[i] &= ~ZELPrivateData::CameraSolved;
      d.cameras[i] = CVGPerspectiveCameraModel();
    }
  };
  const std::filesystem::path project = SaveTurnedScene(folder.path, "unsolved.zel", unlocate).project;
  const std::string limit = UnderAddressSanitizer()
                                ? "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}hard_rss_limit_mb=1024\" "
                                : "ulimit -v 1048576; ";
  const ToolRun run = RunTool(limit + "timeout 60 " + kTool + " '" + project.string() + "' --apply 2>/dev/null");
  EXPECT_EQ(run.status, 1) << run.out;
  const tooljson::Value out = tooljson::Parse(run.out);
  ASSERT_TRUE(out.Has("error")) << run.out;
  EXPECT_NE(out["error"].text.find("without a located camera"), std::string::npos) << run.out;
  ASSERT_EQ(out["unsolved_views"].Size(), 2u) << run.out;
  EXPECT_EQ(out["unsolved_views"][0].Number(), 1);
  EXPECT_EQ(out["unsolved_views"][1].Number(), 3);
  // Nothing was applied: the project is as it was saved.
  ZEL reloaded;
  reloaded.LoadProject(project);
  EXPECT_NE(reloaded.Data().flags[1] & ZELPrivateData::TopView, 0);
  EXPECT_NE(reloaded.Data().flags[0] & ZELPrivateData::TopView, 0);
}

TEST(AlignViewsTool, CommandLine) {
  EXPECT_EQ(RunTool(kTool + " --help").status, 0);
  EXPECT_EQ(RunTool(kTool + " --frobnicate x.zel 2>/dev/null").status, 2);
  EXPECT_EQ(RunTool(kTool + " 2>/dev/null").status, 2);
  ScratchFolder folder;
  const ToolRun missing = RunTool(kTool + " '" + (folder.path / "none.zel").string() + "'");
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(tooljson::Parse(missing.out).Has("error"));
}

}  // namespace
