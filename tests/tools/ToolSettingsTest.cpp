// The tools read the settings' rows: an option that sets a setting is held
// to the range its row holds and refused in the words a project's value
// gets, the value shown with every digit it was given (a map side a tool
// estimates is held to the same range); setting-rows prints the rows for
// scripts; a stage that refuses a setting of the project ends a run of several
// stages with its refusal, not with the next stage's need; a want of memory
// in a stage names the stage and the setting that would need less.

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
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
  // Just beyond the end of a float setting's range, with more digits than a
  // float keeps.
  cases.push_back({"build-model", TAVO_BUILD_MODEL, "p.zel", "--max-error", ZELSettingId::MaxSurfaceError,
                   std::nextafter(1.0, 2.0)});
  cases.push_back({"build-model", TAVO_BUILD_MODEL, "p.zel", "--threshold", ZELSettingId::BackgroundThreshold,
                   std::nextafter(250.0, 300.0)});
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
#ifdef TAVO_TEXTURE_JPEG
  const ZELSettingRow& quality = ZELSetting(ZELSettingId::TextureQuality);
  for (const double v : {quality.held.low - 1, quality.held.high + 1})
    cases.push_back({"texture-jpeg", TAVO_TEXTURE_JPEG, "in.png out.jpg", "--quality", ZELSettingId::TextureQuality, v});
#endif
  ASSERT_FALSE(cases.empty());
  for (const Case& c : cases) {
    // The shortest text that reads back as the value.
    char value[32];
    *std::to_chars(value, value + sizeof value - 1, c.value).ptr = '\0';
    SCOPED_TRACE(std::string(c.tool) + " " + c.option + " " + value);
    const ToolRun run = RunTool("'" + c.path + "' " + c.before + " " + c.option + " " + value + " 2>&1");
    EXPECT_EQ(run.status, 2) << run.out;
    const std::string refusal = ProjectRefusal(c.id, c.value);
    ASSERT_FALSE(refusal.empty());
    EXPECT_NE(run.out.find(std::string(c.option) + ": " + refusal), std::string::npos) << run.out;
    // The refusal shows the value with every digit it was given: it reads
    // back as the value, so a value just beyond an end differs from the end.
    const std::size_t outside = refusal.find(" is outside ");
    ASSERT_NE(outside, std::string::npos) << refusal;
    const std::size_t shown = refusal.rfind(' ', outside - 1) + 1;
    double readBack = 0;
    const auto read = std::from_chars(refusal.data() + shown, refusal.data() + outside, readBack);
    EXPECT_TRUE(read.ec == std::errc() && read.ptr == refusal.data() + outside) << refusal;
    EXPECT_EQ(readBack, c.value) << refusal;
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

#ifdef TAVO_TEXTURE_PATCHES
// The map side that texture-patches estimates from --target-area is the
// engine's texture map size: a side outside its row's range, or a map the
// area cannot give at all, ends the run naming the option; a side inside it
// is taken.
TEST(ToolSettings, AMapSideEstimatedFromATargetAreaIsHeldToTheMapSizesRange) {
  ScratchFolder scratch("tavo-tool-settings");
  const fs::path mesh = scratch.path / "tetrahedron.off";
  std::ofstream(mesh) << "OFF\n4 4 0\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n3 0 2 1\n3 0 1 3\n3 1 2 3\n3 2 0 3\n";
  const ZELSettingRow& row = ZELSetting(ZELSettingId::TextureMapSize);
  const std::string range = "is outside " + ZELRangeText(row, row.held);
  const struct {
    const char* area;
    std::string says;  // what the refusal says after the option; empty: taken
  } cases[] = {
      {"1e8", range},  // a side above the most
      {"1", range},    // a side below the least
      {"4.9e-324", range},
      {"1e300", "texture patches do not fit the map"},
      {"250000", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.area);
    const ToolRun run = RunTool(std::string("'") + TAVO_TEXTURE_PATCHES + "' " + Quoted(mesh) + " --target-area " +
                                c.area + " 2>&1");
    if (c.says.empty()) {
      ASSERT_EQ(run.status, 0) << run.out;
      EXPECT_TRUE(row.held.Holds(tooljson::Parse(run.out)["map_size"].Number())) << run.out;
      continue;
    }
    EXPECT_EQ(run.status, 1) << run.out;
    const std::size_t named = run.out.find(std::string("--target-area ") + c.area + ": ");
    ASSERT_NE(named, std::string::npos) << run.out;
    EXPECT_NE(run.out.find(c.says, named), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("\"map_size\""), std::string::npos) << run.out;
  }
}
#endif

#ifdef TAVO_SETTING_ROWS
// setting-rows prints every row as the engine holds it, which scripts read
// instead of spelling the ranges again.
TEST(ToolSettings, SettingRowsPrintsEveryRow) {
  const ToolRun run = RunTool(std::string("'") + TAVO_SETTING_ROWS + "'");
  ASSERT_EQ(run.status, 0) << run.out;
  const tooljson::Value rows = tooljson::Parse(run.out)["rows"];
  ASSERT_EQ(rows.Size(), ZELSettingRows().size());
  const auto key = [](const char* k) { return k != nullptr ? std::string(k) : std::string("(none)"); };
  const auto printedKey = [](const tooljson::Value& v) {
    return v.kind == tooljson::Value::Kind::Null ? std::string("(none)") : v.text;
  };
  for (std::size_t i = 0; i < rows.Size(); ++i) {
    const ZELSettingRow& row = ZELSettingRows()[i];
    const tooljson::Value& printed = rows[i];
    SCOPED_TRACE(row.name);
    EXPECT_EQ(printed["name"].text, row.name);
    EXPECT_EQ(printedKey(printed["stored_key"]), key(row.storedKey));
    EXPECT_EQ(printedKey(printed["project_key"]), key(row.projectKey));
    EXPECT_EQ(printed["whole"].Bool(), ZELWholeNumbered(row.kind));
    EXPECT_EQ(printed["typed"].Numbers(2), (std::vector<double>{row.typed.low, row.typed.high}));
    EXPECT_EQ(printed["held"].Numbers(2), (std::vector<double>{row.held.low, row.held.high}));
    EXPECT_EQ(printed["digits"].Int(), row.digits);
    EXPECT_EQ(printed["engine"].Bool(), row.get != nullptr);
  }
}
#endif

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
