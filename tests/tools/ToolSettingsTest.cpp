// The tools read the settings' rows: an option that sets a setting is held
// to the range its row holds and refused in the words a project's value
// gets; a stage that refuses a setting of the project ends a run of several
// stages with its refusal, not with the next stage's need; a want of memory
// in a stage names the stage and the setting that would need less.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/ZEL.h"
#include "engine/ZELPrivateData.h"
#include "engine/ZELSettings.h"
#include "tests/support/JsonReader.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ToolRun.h"
#include "texture/ZELTextureStage.h"

namespace {

namespace fs = std::filesystem;

const fs::path kExample = fs::path(TAVO_EXAMPLE_DIR) / "doll.zel";

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// What the program says of a project holding value for the setting.
std::string ProjectRefusal(ZELSettingId id, double value) {
  try {
    ZELCheckSetting(id, value);
  } catch (const ZELSettingRefusal& e) {
    return e.what();
  }
  return {};
}

// The example project, changed, saved in folder.
fs::path ChangedExample(const fs::path& folder, const std::function<void(ZELPrivateData&)>& change) {
  const fs::path project = folder / "changed.zel";
  ZEL engine;
  ZELInstallTextureStage(engine.Data());
  engine.LoadProject(kExample);
  change(engine.Data());
  engine.SaveProject(project);
  return project;
}

TEST(ToolSettings, AStageThatRefusesASettingEndsTheRunWithItsRefusal) {
  ScratchFolder scratch("tavo-tool-settings");
  struct Case {
    const char* stages;
    ZELSettingId id;
    double value;
    // Takes the photographs' cameras or masks away and sets the value.
    std::function<void(ZELPrivateData&, double)> change;
  };
  const Case cases[] = {
      {"cameras,wireframe", ZELSettingId::LensFocalLength, 3e9,
       [](ZELPrivateData& d, double v) {
         for (auto& flags : d.flags) flags &= ~ZELPrivateData::CameraSolved;
         d.lensMM = v;
       }},
      {"masks,wireframe", ZELSettingId::BackgroundThreshold, 3e9,
       [](ZELPrivateData& d, double v) {
         for (auto& flags : d.flags) flags &= ~ZELPrivateData::HasMask;
         d.backgroundThreshold = static_cast<float>(v);
       }},
  };
  for (const Case& c : cases) {
    const ZELSettingRow& row = ZELSetting(c.id);
    SCOPED_TRACE(std::string(c.stages) + " with " + row.projectKey);
    const fs::path project = ChangedExample(scratch.path, [&](ZELPrivateData& d) { c.change(d, c.value); });
    const fs::path saved = scratch.path / "saved.zel";
    const ToolRun run = RunTool(std::string(TAVO_BUILD_MODEL) + " --stages " + c.stages + " --save " +
                                Quoted(saved) + " " + Quoted(project) + " 2>/dev/null");
    EXPECT_EQ(run.status, 1) << run.out;
    const tooljson::Value json = tooljson::Parse(run.out);
    ASSERT_TRUE(json.Has("error")) << run.out;
    const std::string error = json["error"].text;
    EXPECT_NE(error.find(row.projectKey), std::string::npos) << error;
    EXPECT_NE(error.find("outside " + ZELRangeText(row, row.held)), std::string::npos) << error;
    EXPECT_EQ(error, ProjectRefusal(c.id, c.value));
    ASSERT_TRUE(json.Has("stage")) << run.out;
    EXPECT_EQ(json["stage"].text, std::string(c.stages).substr(0, std::string(c.stages).find(',')));
    EXPECT_FALSE(fs::exists(saved));
  }
}

TEST(ToolSettings, OptionsThatSetASettingAreRefusedAsAProjectsValue) {
  struct Case {
    const char* tool;
    std::string path;
    std::string before;  // the arguments before the option
    const char* option;
    ZELSettingId id;
    double value;
  };
  const ZELSettingRow& mapSize = ZELSetting(ZELSettingId::TextureMapSize);
  std::vector<Case> cases;
#ifdef TAVO_BUILD_MODEL
  for (const double v : {mapSize.held.low - 1, mapSize.held.high + 1, 1e9})
    cases.push_back({"build-model", TAVO_BUILD_MODEL, "p.zel", "--map-size", ZELSettingId::TextureMapSize, v});
  cases.push_back({"build-model", TAVO_BUILD_MODEL, "p.zel", "--max-error", ZELSettingId::MaxSurfaceError, -1});
  cases.push_back({"build-model", TAVO_BUILD_MODEL, "p.zel", "--max-error", ZELSettingId::MaxSurfaceError, 2});
  cases.push_back({"build-model", TAVO_BUILD_MODEL, "p.zel", "--threshold", ZELSettingId::BackgroundThreshold, 300});
  cases.push_back(
      {"build-model", TAVO_BUILD_MODEL, "p.zel", "--decimation-threshold", ZELSettingId::DecimationThreshold, 3e9});
#endif
#ifdef TAVO_MERGE_TEXTURE
  for (const double v : {mapSize.held.low - 1, mapSize.held.high + 1})
    cases.push_back({"merge-texture", TAVO_MERGE_TEXTURE, ".", "--map-size", ZELSettingId::TextureMapSize, v});
#endif
#ifdef TAVO_TEXTURE_PATCHES
  for (const double v : {mapSize.held.low - 1, mapSize.held.high + 1})
    cases.push_back({"texture-patches", TAVO_TEXTURE_PATCHES, "m.off", "--map-size", ZELSettingId::TextureMapSize, v});
#endif
  ASSERT_FALSE(cases.empty());
  for (const Case& c : cases) {
    char value[32];
    std::snprintf(value, sizeof value, "%.17g", c.value);
    SCOPED_TRACE(std::string(c.tool) + " " + c.option + " " + value);
    const ToolRun run = RunTool("'" + c.path + "' " + c.before + " " + c.option + " " + value + " 2>&1");
    EXPECT_EQ(run.status, 2) << run.out;
    const std::string refusal = ProjectRefusal(c.id, c.value);
    ASSERT_FALSE(refusal.empty());
    EXPECT_NE(run.out.find(std::string(c.option) + ": " + refusal), std::string::npos) << run.out;
  }
#ifdef TAVO_BUILD_MODEL
  // A value inside the range is taken: the run goes on to the input.
  const ToolRun inside = RunTool(std::string(TAVO_BUILD_MODEL) + " --map-size " +
                                 std::to_string(static_cast<int>(mapSize.held.low)) + " missing.zel 2>/dev/null");
  EXPECT_EQ(inside.status, 1) << inside.out;
  EXPECT_NE(inside.out.find("no such folder or project"), std::string::npos) << inside.out;
  // A whole-numbered setting takes whole numbers only.
  const ToolRun fraction = RunTool(std::string(TAVO_BUILD_MODEL) + " --map-size 100.5 p.zel 2>&1");
  EXPECT_EQ(fraction.status, 2) << fraction.out;
  EXPECT_NE(fraction.out.find("--map-size: the texture map size is a whole number, not 100.5"), std::string::npos)
      << fraction.out;
#endif
}

#ifdef TAVO_BUILD_MODEL_SHORT_OF_MEMORY
// build-model built to refuse its first request of at least the bytes in
// TAVO_REFUSE_REQUEST_OF_AT_LEAST: the texture stage's map of 4096 texels a
// side is the first that large.
TEST(ToolSettings, AWantOfMemoryNamesTheStageAndTheSetting) {
  const int side = 4096;
  const ToolRun run =
      RunTool("TAVO_REFUSE_REQUEST_OF_AT_LEAST=" + std::to_string(16 << 20) + " '" +
              std::string(TAVO_BUILD_MODEL_SHORT_OF_MEMORY) + "' --stages texture --map-size " +
              std::to_string(side) + " " + Quoted(kExample) + " 2>/dev/null");
  EXPECT_EQ(run.status, 1) << run.out;
  const tooljson::Value json = tooljson::Parse(run.out);
  ASSERT_TRUE(json.Has("error")) << run.out;
  const std::string texels = std::to_string(side);
  EXPECT_EQ(json["error"].text, "not enough memory for a texture map of " + texels + " by " + texels +
                                    " texels; a smaller " + ZELSetting(ZELSettingId::TextureMapSize).name + " (" +
                                    ZELSetting(ZELSettingId::TextureMapSize).projectKey + ", --map-size) needs less");
  ASSERT_TRUE(json.Has("stage")) << run.out;
  EXPECT_EQ(json["stage"].text, "texture");
}
#endif

}  // namespace
