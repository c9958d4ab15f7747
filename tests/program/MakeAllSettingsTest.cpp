// The Make All front with stored settings that the settings dialog would
// refuse, and with steps that would wait for the user: the run uses the
// defaults and ends, or ends at once with the message. Settings inside
// their ranges that show the wireframe coarse end with an optimised model.

#include <gtest/gtest.h>

#include <jpeglib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/program/ExamplePhotographs.h"
#include "tests/support/FileText.h"
#include "tests/support/JsonReader.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ToolRun.h"

namespace {

namespace fs = std::filesystem;

using example_photographs::Photographs;
using example_photographs::Quoted;

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A run of the program on its own settings file; the timeout makes a run
// that waits end with 124.
struct FrontRun {
  int status = -1;
  std::string out, err;
};

FrontRun RunWithSettings(const fs::path& folder, const std::string& settings, const std::string& arguments) {
  const fs::path config = folder / "config";
  fs::create_directories(config / "Brelmont, Inc.");
  std::ofstream(config / "Brelmont, Inc." / "Zovrin Tavo 3D CX.conf") << settings;
  const fs::path errors = folder / "stderr.txt";
  const ToolRun run = RunTool("XDG_CONFIG_HOME=" + Quoted(config) + " timeout 300 " + std::string(TAVO_TAVO3D) +
                              " --make-all " + arguments + " 2> " + Quoted(errors));
  return {run.status, run.out, ReadFileText(errors)};
}

// The luminance quantisation table of a JPEG file, in natural order.
std::vector<int> LuminanceTable(const fs::path& file) {
  std::vector<int> table;
  std::FILE* in = std::fopen(file.c_str(), "rb");
  if (in == nullptr) return table;
  jpeg_decompress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, in);
  if (jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK && info.quant_tbl_ptrs[0] != nullptr)
    for (int k = 0; k < DCTSIZE2; ++k) table.push_back(info.quant_tbl_ptrs[0]->quantval[k]);
  jpeg_destroy_decompress(&info);
  std::fclose(in);
  return table;
}

// The standard luminance table of the JPEG standard's annex K scaled to a
// quality as the Independent JPEG Group's coder scales it.
std::vector<int> StandardTable(int quality) {
  static const int annexK[DCTSIZE2] = {
      16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,  14, 13, 16, 24, 40,  57,
      69, 56, 14, 17, 22,  29,  51,  87,  80, 62, 18, 22, 37,  56,  68,  109, 103, 77, 24, 35, 55, 64,
      81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
  const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
  std::vector<int> table;
  for (int v : annexK) table.push_back(std::clamp((v * scale + 50) / 100, 1, 255));
  return table;
}

// The mean of every channel of a JPEG file's pixels and their count, or a
// count of 0 when it cannot be read.
struct JpegFigures {
  double mean = 0;
  long pixels = 0, dark = 0;  // dark: every channel below 16
  int width = 0, height = 0;
};

JpegFigures ReadJpegFigures(const fs::path& file) {
  JpegFigures figures;
  std::FILE* in = std::fopen(file.c_str(), "rb");
  if (in == nullptr) return figures;
  jpeg_decompress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, in);
  if (jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK) {
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    figures.width = static_cast<int>(info.output_width);
    figures.height = static_cast<int>(info.output_height);
    std::vector<JSAMPLE> row(static_cast<std::size_t>(info.output_width) * 3);
    double sum = 0;
    while (info.output_scanline < info.output_height) {
      JSAMPROW rows[1] = {row.data()};
      jpeg_read_scanlines(&info, rows, 1);
      for (std::size_t x = 0; x < row.size(); x += 3) {
        sum += row[x] + row[x + 1] + row[x + 2];
        figures.dark += row[x] < 16 && row[x + 1] < 16 && row[x + 2] < 16;
        ++figures.pixels;
      }
    }
    jpeg_finish_decompress(&info);
    if (figures.pixels > 0) figures.mean = sum / (3.0 * static_cast<double>(figures.pixels));
  }
  jpeg_destroy_decompress(&info);
  std::fclose(in);
  return figures;
}

}  // namespace

// The smallest texture map size the settings dialog offers: the example's
// model is cut into more patches than 32 x 32 texels hold with their full
// gutters, and its map is textured all the same (it came out black), in the
// photographs' colours.
TEST(MakeAllSettings, TheSmallestTextureMapSizeGivesATexturedMap) {
  ScratchFolder folder{"tavo-make-all-map-32"};
  const fs::path output = folder.path / "doll.wrl";
  const FrontRun run = RunWithSettings(folder.path, "[Settings]\nTextureMapSize=32\n",
                                       Quoted(output) + Photographs({1, 7, 13}));
  ASSERT_EQ(run.status, 0) << run.err.substr(0, 4000);
  EXPECT_EQ(run.err.find("couldn't interpolate"), std::string::npos) << run.err.substr(0, 4000);
  const JpegFigures map = ReadJpegFigures(folder.path / "doll.jpg");
  ASSERT_EQ(map.width, 32);
  ASSERT_EQ(map.height, 32);
  EXPECT_LT(map.dark, map.pixels / 10);
  // The doll and its clothes in the photographs: about 110 levels.
  EXPECT_GT(map.mean, 60.0);
}

// Stored values outside their ranges: each is reported once, quoted short
// and escaped on a whole line, the run takes the default (the texture JPEG
// of quality 90, not 0; a surface error of 0, not 2, which the wireframe
// step would refuse), ends with its model, and leaves the stored texts as
// they were.
TEST(MakeAllSettings, RefusedStoredValuesGiveTheDefaultsAndTheRunEnds) {
  ScratchFolder folder{"tavo-make-all-settings"};
  const fs::path output = folder.path / "doll.dae";
  const std::string megabyte(1 << 20, '9');
  const std::string settings = "[Settings]\nMaxTriangles=0\nTextureQuality=0\nGeomQuality=abc\nTextureMapSize=64\n"
                               "MaxSurfaceError=131072\nAutoMerge=1\\0 1\nLineColour=" + megabyte + "\n";
  const FrontRun run = RunWithSettings(folder.path, settings, Quoted(output) + Photographs({1, 7, 13}));
  ASSERT_EQ(run.status, 0) << run.err.substr(0, 4000);
  EXPECT_NE(run.out.find("\"output\""), std::string::npos) << run.out;
  const std::string file = (folder.path / "config" / "Brelmont, Inc." / "Zovrin Tavo 3D CX.conf").string();
  for (const std::string& report :
       {"tavo3d: the stored setting Settings/MaxTriangles \"0\" is outside 1 to 2147483647; 4000 is used (" + file + ")\n",
        "tavo3d: the stored setting Settings/TextureQuality \"0\" is outside 1 to 100; 90 is used (" + file + ")\n",
        "tavo3d: the stored setting Settings/GeomQuality \"abc\" is not a whole number; 90 is used (" + file + ")\n",
        "tavo3d: the stored setting Settings/MaxSurfaceError \"131072\" stands for 2, outside 0 to 1; 0 is used (" +
            file + ")\n",
        "tavo3d: the stored setting Settings/AutoMerge \"1\\x00 1\" is not a whole number; 1 is used (" + file + ")\n",
        "tavo3d: the stored setting Settings/LineColour \"" + megabyte.substr(0, 200) +
            "\u2026\" is outside 0 to 16777215; 16777215 is used (" + file + ")\n"})
    EXPECT_EQ(Count(run.err, report), 1u) << report << "\n" << run.err.substr(0, 4000);
  EXPECT_EQ(Count(run.err, "is used ("), 6u) << run.err.substr(0, 4000);
  EXPECT_LT(run.err.size(), 100000u);
  EXPECT_EQ(Count(run.err, "Please enter"), 0u) << run.err.substr(0, 4000);
  EXPECT_EQ(LuminanceTable(folder.path / "doll.jpg"), StandardTable(90));
  // Written back only when the user changes them; the rest are stored.
  const std::string stored = ReadFileText(file);
  for (const char* line : {"MaxTriangles=0\n", "TextureQuality=0\n", "GeomQuality=abc\n", "TextureMapSize=64\n",
                           "MaxSurfaceError=131072\n", "DetectBackgroundThreshold=98304\n"})
    EXPECT_NE(stored.find(line), std::string::npos) << line << " in\n" << stored.substr(0, 4000);
}

// The highest silhouette decimation threshold the settings take, 100,
// simplifies the example's outlines away (its filter's window, 405 pixels,
// is larger than the subject in photographs of 640 x 480): the run ends with
// exit 1 and the failure with its cause, not the bare "Failed to make
// wireframe from masks".
TEST(MakeAllSettings, AThresholdThatLeavesNoOutlineEndsTheRunWithItsCause) {
  ScratchFolder folder{"tavo-make-all-threshold"};
  const fs::path output = folder.path / "doll.dae";
  const FrontRun run = RunWithSettings(folder.path, "[Settings]\nDecimationThreshold=6553600\n",
                                       Quoted(output) + Photographs({1, 7, 13}));
  EXPECT_EQ(run.status, 1) << run.err.substr(0, 4000);
  const std::string failure =
      "tavo3d: make-all failed: Failed to make wireframe from masks\nno mask kept an outline at the silhouette "
      "decimation threshold 100: the outlines of 3 of the 3 photographs were simplified away (the subject is too "
      "small in them for that threshold; a lower threshold keeps them)\n";
  EXPECT_EQ(Count(run.err, failure), 1u) << run.err.substr(0, 4000);
  EXPECT_EQ(run.out, "");
  EXPECT_FALSE(fs::exists(output));
}

// A step that would wait for the user ends the run at once with exit 1: a
// photograph that is not there (its question is dropped from the failure).
TEST(MakeAllSettings, AStepThatWouldWaitEndsTheRunWithItsMessage) {
  ScratchFolder folder{"tavo-make-all-waits"};
  const fs::path output = folder.path / "doll.dae";
  const fs::path missing = folder.path / "missing.jpg";
  {
    SCOPED_TRACE("a missing photograph");
    const FrontRun run =
        RunWithSettings(folder.path, "", Quoted(output) + Photographs({1}) + " " + Quoted(missing) + Photographs({7}));
    EXPECT_EQ(run.status, 1) << run.err;
    const std::size_t failed = run.err.find("tavo3d: make-all failed: ");
    ASSERT_NE(failed, std::string::npos) << run.err;
    const std::string failure = run.err.substr(failed);
    EXPECT_NE(failure.find(missing.string()), std::string::npos) << failure;
    EXPECT_NE(failure.find("No such file or directory"), std::string::npos) << failure;
    EXPECT_EQ(failure.find('?'), std::string::npos) << failure;
    // The steps after it did not run.
    EXPECT_EQ(run.err.find("insufficient"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(fs::exists(output));
  }
}

// Stored settings inside their ranges that show the wireframe coarse: the
// dialog's least number of triangles, and surface errors of 0.1, 0.5 and 1
// of the model's size (stored scaled). The optimisation, which worked on the
// coarse level and spun for ever once it had resampled it to nothing, starts
// from the wireframe at full detail: each run ends with a model as large as
// the default settings give.
TEST(MakeAllSettings, CoarseWireframeSettingsEndWithAnOptimisedModel) {
  ScratchFolder folder{"tavo-make-all-coarse"};
  const auto triangles = [&](const std::string& name, const std::string& settings) {
    const fs::path root = folder.path / name;
    fs::create_directories(root);
    const FrontRun run = RunWithSettings(root, "[Settings]\n" + settings, Quoted(root / "doll.dae") + Photographs({1, 7, 13}));
    EXPECT_EQ(run.status, 0) << settings << "\n" << run.err.substr(0, 4000);
    return run.status == 0 ? tooljson::Parse(run.out)["triangles"].Int() : 0;
  };
  const int normal = triangles("default", "");
  ASSERT_GT(normal, 1000);
  const char* const settings[] = {"MaxTriangles=32\n", "MaxSurfaceError=6554\n", "MaxSurfaceError=32768\n",
                                  "MaxSurfaceError=65536\n"};
  for (int k = 0; k < 4; ++k)
    EXPECT_NEAR(triangles("coarse" + std::to_string(k), settings[k]), normal, 0.2 * normal) << settings[k];
}
