// A project's values outside what the stages can hold: the example project
// with one value changed is saved and opened again (it opens), and the
// stage that takes the value refuses it before any work, naming the
// setting (or the photograph and its field) and what it may hold. None
// runs to a result. The values are the edges a file can carry (0, -1, 3e9,
// 1e300; not-a-number and infinities the reader refuses) and the values
// that ended in an overflow, a hull of a few vertices or an endless build.
// Also the build-model tool on the example with a threshold of 3e9, and a
// photograph that keeps the others from enclosing a volume named.

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/CVGException.h"
#include "engine/ZEL.h"
#include "engine/ZELPrivateData.h"
#include "engine/ZELSettings.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ToolRun.h"
#include "texture/ZELTextureStage.h"

namespace {

namespace fs = std::filesystem;

const fs::path kExample = fs::path(TAVO_EXAMPLE_DIR) / "doll.zel";
// The photograph whose values the cases change, and how messages name it.
constexpr int kImage = 3;
const char* const kPhotograph = "the photograph doll_00004.jpg (image 3)";

// The wireframe takes both the settings and the photographs' values; they
// are run apart, side by side.
enum class Stage { Cameras, Masks, Wireframe, Photographs, Texture, Export };

struct ValueCase {
  std::string what;
  std::function<void(ZELPrivateData&)> change;
  Stage stage;
  // Each must be in the refusal.
  std::vector<std::string> said;
};

void SetIntrinsics(ZELPrivateData& d, double fx, double fy, double x0, double y0) {
  CVGPerspectiveCameraModel& c = d.cameras[kImage];
  c = CVGPerspectiveCameraModel(c.Pose(), CVGIntrinsicMatrix(fx, fy, x0, y0));
}

const CVGIntrinsicMatrix& Intrinsics(const ZELPrivateData& d) { return std::as_const(d.cameras)[kImage].Intrinsics(); }

std::vector<ValueCase> Cases() {
  std::vector<ValueCase> cases;
  const auto setting = [&](const char* key, Stage stage, const char* range, auto set, std::vector<double> values) {
    for (const double v : values)
      cases.push_back({std::string(key) + " " + std::to_string(v), [set, v](ZELPrivateData& d) { set(d, v); }, stage,
                       {key, range}});
  };
  setting("DECIMATION_THRESHOLD", Stage::Wireframe, "outside 0 to 1000",
          [](ZELPrivateData& d, double v) { d.decimationThreshold = v; }, {-1, -0.5, 1e9, 3e9, 1e300});
  setting("MAX_ERROR", Stage::Wireframe, "outside 0 to 1",
          [](ZELPrivateData& d, double v) { d.maxError = static_cast<float>(v); }, {-1, 2, 3e9});
  setting("TEXTURE_MAP_SIZE", Stage::Texture, "outside 32 to 8192",
          [](ZELPrivateData& d, double v) { d.textureMapSize = static_cast<int>(v); }, {1, 16, 20000, INT_MAX});
  setting("TEXT_QUALITY", Stage::Export, "outside 1 to 100",
          [](ZELPrivateData& d, double v) { d.textQuality = static_cast<int>(v); }, {101, INT_MAX});
  setting("MAT_UNITS_MM", Stage::Export, "outside 0.01 to 100000",
          [](ZELPrivateData& d, double v) { d.matUnitsMM = v; }, {1e-3, 3e9, 1e300});
  setting("BACKGROUND_THRESHOLD", Stage::Masks, "outside 0 to 250",
          [](ZELPrivateData& d, double v) { d.backgroundThreshold = static_cast<float>(v); }, {-1, 3e9});
  setting("DATA_SOURCE", Stage::Masks, "outside 0 to 1",
          [](ZELPrivateData& d, double v) { d.dataSource = static_cast<int>(v); }, {-1, 2, INT_MAX});
  setting("LENS_MM", Stage::Cameras, "outside 0.001 to 1000000",
          [](ZELPrivateData& d, double v) { d.lensMM = v; }, {1e-9, 1e300});
  setting("CCD_MAX_MM", Stage::Cameras, "outside 0.001 to 1000000",
          [](ZELPrivateData& d, double v) { d.ccdMaxMM = v; }, {1e-9, 1e300});
  setting("MAT_THICKNESS", Stage::Cameras, "outside -1 to 1",
          [](ZELPrivateData& d, double v) { d.matThickness = static_cast<float>(v); }, {-2, 3e9});
  // Each within its range, their ratio not.
  cases.push_back({"LENS_MM 1e6 over CCD_MAX_MM 1", [](ZELPrivateData& d) { d.lensMM = 1e6, d.ccdMaxMM = 1; },
                   Stage::Cameras, {"LENS_MM", "CCD_MAX_MM", "outside 0.01 to 1000"}});

  // One photograph's camera and mask, where the wireframe takes them.
  const auto photograph = [&](const char* field, const char* range, auto set, std::vector<double> values) {
    for (const double v : values)
      cases.push_back({std::string(field) + " " + std::to_string(v), [set, v](ZELPrivateData& d) { set(d, v); },
                       Stage::Photographs, {field, kPhotograph, range}});
  };
  const char* focal = "outside 6.4 to 640000 pixels";
  photograph("FX", focal, [](ZELPrivateData& d, double v) {
    const auto& K = Intrinsics(d);
    SetIntrinsics(d, v, K.Fy(), K.PrincipalPoint().x, K.PrincipalPoint().y);
  }, {1, 3e9, 1e300});
  photograph("FY", focal, [](ZELPrivateData& d, double v) {
    const auto& K = Intrinsics(d);
    SetIntrinsics(d, K.Fx(), v, K.PrincipalPoint().x, K.PrincipalPoint().y);
  }, {3e9, 1e300});
  photograph("X0", "outside 0 to 640 (the photograph's width in pixels)", [](ZELPrivateData& d, double v) {
    const auto& K = Intrinsics(d);
    SetIntrinsics(d, K.Fx(), K.Fy(), v, K.PrincipalPoint().y);
  }, {-1, 3e9, 1e300});
  photograph("Y0", "outside 0 to 480", [](ZELPrivateData& d, double v) {
    const auto& K = Intrinsics(d);
    SetIntrinsics(d, K.Fx(), K.Fy(), K.PrincipalPoint().x, v);
  }, {-1, 3e9, 1e300});
  photograph("ROTATION", "is no rotation", [](ZELPrivateData& d, double v) {
    CVGPerspectiveCameraModel& c = d.cameras[kImage];
    CVGFixedSizeMatrix<3, 3> R = c.Pose().Rotation();
    R(0, 0) = v;
    c.SetPose(CVGEuclideanTransformation3D(R, c.Pose().Translation()));
  }, {0, -1, 3e9});
  photograph("DISPLACEMENT", "outside -10000 to 10000 mat units", [](ZELPrivateData& d, double v) {
    CVGPerspectiveCameraModel& c = d.cameras[kImage];
    CVGVector3 t = c.Pose().Translation();
    t.z = v;
    c.SetPose(CVGEuclideanTransformation3D(c.Pose().Rotation(), t));
  }, {3e9, -3e9});
  cases.push_back({"a mask of 0 x 0 pixels",
                   [](ZELPrivateData& d) { d.masks[kImage] = ZELPrivateData::PackedMask(ZELPrivateData::MaskImage(0, 0)); },
                   Stage::Photographs, {"mask", kPhotograph, "0 x 0 pixels"}});
  // A mask of another size than the photographs' that the camera fits: the
  // mask is named, with both sizes.
  for (const auto& [w, h] : {std::pair{64, 48}, std::pair{1, 1}})
    cases.push_back({"a mask of " + std::to_string(w) + " x " + std::to_string(h) + " pixels",
                     [w, h](ZELPrivateData& d) {
                       d.masks[kImage] = ZELPrivateData::PackedMask(ZELPrivateData::MaskImage(w, h));
                     },
                     Stage::Photographs,
                     {"the mask of " + std::string(kPhotograph) + " is " + std::to_string(w) + " x " + std::to_string(h) +
                      " pixels, not the photographs' 640 x 480 pixels that its camera fits"}});
  // Outside the photographs' size too: the camera is named, against the
  // mask it is measured by.
  cases.push_back({"X0 3e9 and a mask of 64 x 48 pixels",
                   [](ZELPrivateData& d) {
                     const auto& K = Intrinsics(d);
                     SetIntrinsics(d, K.Fx(), K.Fy(), 3e9, K.PrincipalPoint().y);
                     d.masks[kImage] = ZELPrivateData::PackedMask(ZELPrivateData::MaskImage(64, 48));
                   },
                   Stage::Photographs, {"X0", kPhotograph, "outside 0 to 64 (its mask's width in pixels)"}});
  // Within every range, but the photograph's principal point is its
  // corner: the others enclose a volume without it.
  cases.push_back({"X0 0", [](ZELPrivateData& d) {
                     const auto& K = Intrinsics(d);
                     SetIntrinsics(d, K.Fx(), K.Fy(), 0, K.PrincipalPoint().y);
                   },
                   Stage::Wireframe,
                   {"enclose no common volume\nwithout " + std::string(kPhotograph) + " the other photographs enclose a volume"}});
  return cases;
}

// The stage's engine call; the masks and cameras stages work on a
// photograph without a mask or a camera.
void RunStage(ZEL& engine, Stage stage, const fs::path& folder) {
  switch (stage) {
    case Stage::Cameras:
    case Stage::Masks:
      engine.LoadImage(kImage);
      if (stage == Stage::Cameras)
        engine.CalculateCameraLocation();
      else
        engine.MaskImage();
      break;
    case Stage::Wireframe:
    case Stage::Photographs: engine.GenerateSurface(0); break;
    case Stage::Texture: engine.GenerateTexture(); break;
    case Stage::Export: {
      ZELExportRequest request;
      request.OutputPath = folder / "model.wrl";
      request.TexturePath = folder / "model.jpg";
      request.TypeWord = 1;
      engine.ExportModel(request);
      break;
    }
  }
}

class ProjectValues : public ::testing::TestWithParam<Stage> {};

TEST_P(ProjectValues, EachValueAStageCannotHoldIsRefusedWithItsRange) {
  ScratchFolder folder("tavo-project-values");
  int ran = 0;
  for (const ValueCase& c : Cases()) {
    if (c.stage != GetParam()) continue;
    SCOPED_TRACE(c.what);
    ++ran;
    const fs::path project = folder.path / "changed.zel";
    {
      ZEL engine;
      ZELInstallTextureStage(engine.Data());
      engine.LoadProject(kExample);
      ZELPrivateData& d = engine.Data();
      if (c.stage == Stage::Cameras) d.flags[kImage] &= ~ZELPrivateData::CameraSolved;
      if (c.stage == Stage::Masks) d.flags[kImage] &= ~ZELPrivateData::HasMask;
      // A textured project's map size is its map's: the texture stage takes
      // the file's value from an untextured one.
      if (c.stage == Stage::Texture) d.textured = false;
      c.change(d);
      engine.SaveProject(project);
    }
    ZEL engine;
    ZELInstallTextureStage(engine.Data());
    ASSERT_NO_THROW(engine.LoadProject(project)) << "the project opens";
    const int vertices = static_cast<int>(engine.Data().vertices.size());
    std::string refusal;
    try {
      RunStage(engine, c.stage, folder.path);
    } catch (const CVGException& e) {
      refusal = e.what();
    }
    for (const std::string& said : c.said) EXPECT_NE(refusal.find(said), std::string::npos) << refusal;
    EXPECT_EQ(static_cast<int>(engine.Data().vertices.size()), vertices) << "the model as it was";
    EXPECT_FALSE(fs::exists(folder.path / "model.wrl"));
  }
  EXPECT_GT(ran, 0);
}

std::string StageName(const ::testing::TestParamInfo<Stage>& info) {
  static const char* const names[] = {"Cameras", "Masks", "Wireframe", "Photographs", "Texture", "Export"};
  return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Stages, ProjectValues,
                         ::testing::Values(Stage::Cameras, Stage::Masks, Stage::Wireframe, Stage::Photographs,
                                           Stage::Texture, Stage::Export),
                         StageName);

// The tool on the example: the threshold that overflowed the outline
// tracer (and ended with a hull of 18 vertices and status 0) is refused with
// its range, in the words the wireframe refuses a project's value with.
TEST(ProjectValuesTool, BuildModelRefusesAThresholdOutsideItsRange) {
  const ToolRun run = RunTool(std::string(TAVO_BUILD_MODEL) +
                              " --stages wireframe --decimation-threshold 3e9 '" + kExample.string() + "' 2>&1");
  EXPECT_EQ(run.status, 2) << run.out;
  EXPECT_NE(run.out.find("the silhouette decimation threshold (DECIMATION_THRESHOLD) 3000000000 is outside 0 to 1000"),
            std::string::npos)
      << run.out;
}

}  // namespace
