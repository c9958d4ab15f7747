// tools/make-marker-scene then tools/solve-markers: the printed cameras
// against the scene's truth; bad scene files fail cleanly.

#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/CameraInfoFixtures.h"
#include "../support/ToolRun.h"
#include "tests/support/FileText.h"
#include "tests/support/MarkerSceneChecks.h"
#include "tests/support/JsonReader.h"
#include "tests/support/MarkerScene.h"

namespace {

// Single quotes make the shell inside RunTool take the path as one word, spaces and all. A path
// that itself holds a single quote would end the quoting early.
std::string Quoted(const std::string& path) { return "'" + path + "'"; }

CVGPerspectiveCameraModel CameraFrom(const tooljson::Value& image) {
  const std::vector<double> K = image["K"].Numbers(9), R = image["R"].Numbers(9), t = image["t"].Numbers(3);
  // K and R are read row by row, so of K's nine numbers 0 and 4 are the focal lengths and 2 and 5
  // the principal point. The others, skew included, are dropped.
  return CVGPerspectiveCameraModel(
      CVGEuclideanTransformation3D(CVGFixedSizeMatrix<3, 3>(R[0], R[1], R[2], R[3], R[4], R[5], R[6], R[7], R[8]),
                                   CVGVector3(t[0], t[1], t[2])),
      CVGIntrinsicMatrix(K[0], K[4], K[2], K[5]));
}

}  // namespace

// One scene file serves as both the solver's input and the truth its cameras are compared with, so
// the fixed seed decides the whole run.
TEST(MarkerSolveTool, SeedOneSceneSolvedWithinTheBounds) {
  camerainfo_test::TempDir dir;
  const std::string scenePath = dir.File("scene.json");
  const ToolRun made = RunTool(std::string(TAVO_MAKE_MARKER_SCENE) + " --seed 1 > " + Quoted(scenePath));
  ASSERT_EQ(made.status, 0);
  const markerscene::Scene scene = markerscene::FromJson(ReadFileText(scenePath));
  ASSERT_EQ(scene.seed, 1);

  const ToolRun solved = RunTool(std::string(TAVO_SOLVE_MARKERS) + " " + Quoted(scenePath));
  ASSERT_EQ(solved.status, 0) << solved.out;
  const tooljson::Value out = tooljson::Parse(solved.out);
  EXPECT_TRUE(out["merged"].Bool());
  EXPECT_EQ(out["clusters"].Int(), 1);
  const tooljson::Value& images = out["images"];
  // Cameras are paired with the scene's by index from here on, so a differing count has to stop
  // the test.
  ASSERT_EQ(images.Size(), scene.cameras.size());
  std::vector<CVGPerspectiveCameraModel> cameras;
  for (std::size_t i = 0; i < images.Size(); ++i) {
    EXPECT_EQ(images[i]["cluster"].Int(), 0);
    cameras.push_back(CameraFrom(images[i]));
    // The intrinsics must come back as the scene gave them, hence 1e-9; the looser bounds below
    // are for the poses.
    EXPECT_NEAR(cameras.back().Intrinsics().Fx(), scene.K.Fx(), 1e-9);
    EXPECT_NEAR(cameras.back().Intrinsics().PrincipalPoint().x, scene.K.PrincipalPoint().x, 1e-9);
  }
  const markerchecks::CameraErrors errors = markerchecks::CompareCameras(cameras, scene.cameras);
  EXPECT_LT(errors.centre, 0.01);
  EXPECT_LT(errors.rotation, 0.5);
  const double rms = out["rms"].Number();
  EXPECT_GT(rms, 0.0);
  EXPECT_LT(rms, 0.5);
  // For any rms within the bounds above this is 1: an rms of 0.4 gives 1.25 * 0.4 + 1 = 1.5, cut
  // to 1.
  EXPECT_EQ(out["DECIMATION_THRESHOLD"].Number(), std::trunc(1.25 * rms + 1));
  EXPECT_GT(out["links"].Int(), 0);
  // Markers seen by only two cameras, one observation an outlier, stay out.
  EXPECT_GE(out["points"].Int(), static_cast<int>(0.9 * static_cast<double>(scene.points.size())));
  // With 55 scene points the count may run from 49, since the cast cuts 49.5, up to 55.
  EXPECT_LE(out["points"].Int(), static_cast<int>(scene.points.size()));

  // The same scene solves the same way twice.
  EXPECT_EQ(RunTool(std::string(TAVO_SOLVE_MARKERS) + " " + Quoted(scenePath)).out, solved.out);
}

TEST(MarkerSolveTool, BadScenesAndArguments) {
  camerainfo_test::TempDir dir;
  struct Case {
    const char* name;
    std::string content;
  };
  // Left open after its last comma: each case that appends to it must close the object itself, and
  // alone it is the truncated case.
  const std::string head = R"({"width":1024,"height":768,"K":[1000,0,512,0,1000,384,0,0,1],)";
  const std::string camera = R"({"R":[1,0,0,0,1,0,0,0,1],"t":[0,0,0]})";
  // Five cameras have indices 0 to 4, so image 7 names none of them. The 10000 open brackets must
  // end in an ordinary refusal too, as a parser that ran out of stack would not exit with 1.
  const Case cases[] = {
      {"not json", "scene"},
      {"truncated", head},
      {"image 7 of 5", head + R"("cameras":[)" + camera + "," + camera + "," + camera + "," + camera + "," + camera +
                           R"(],"points":[],"observations":[{"image":7,"marker":0,"x":1,"y":2}]})"},
      {"marker twice", head + R"("cameras":[)" + camera + R"(],"points":[],"observations":[)" +
                           R"({"image":0,"marker":3,"x":1,"y":2},{"image":0,"marker":3,"x":5,"y":6}]})"},
      {"rotation of 8 numbers", head + R"("cameras":[{"R":[1,0,0,0,1,0,0,0],"t":[0,0,0]}],"points":[],"observations":[]})"},
      {"deep nesting", std::string(10000, '[')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("bad.json");
    camerainfo_test::WriteFileBytes(path, camerainfo_test::ToBytes(c.content));
    // Error text is discarded, so the check for empty output below concerns standard output alone:
    // a refused scene prints no partial result.
    const ToolRun run = RunTool(std::string(TAVO_SOLVE_MARKERS) + " " + Quoted(path) + " 2>/dev/null");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.out.empty());
  }
  // Status 1 means the scene could not be used, 2 that the command line itself was wrong.
  EXPECT_EQ(RunTool(std::string(TAVO_SOLVE_MARKERS) + " " + Quoted(dir.File("missing.json")) + " 2>/dev/null").status, 1);
  EXPECT_EQ(RunTool(std::string(TAVO_SOLVE_MARKERS) + " 2>/dev/null").status, 2);
  EXPECT_EQ(RunTool(std::string(TAVO_MAKE_MARKER_SCENE) + " --seed x 2>/dev/null").status, 2);
  // The seed has no default: leaving it out is refused just like one that is not a number.
  EXPECT_EQ(RunTool(std::string(TAVO_MAKE_MARKER_SCENE) + " 2>/dev/null").status, 2);
}
