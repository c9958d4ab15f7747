/*
 * Runs the plug-in host tool as a separate process through the shell and judges it by its exit
 * status and the JSON it prints. Each hand-over test first writes PNG layers and a document that
 * names them, then compares the report with what is really left in the hand-over folder. The tool
 * inherits the TMPDIR set by the fixture, so its folders land inside the test's own and vanish
 * with it.
 */
#include <gtest/gtest.h>
#include <png.h>

#include "tests/plugin/PluginFixtures.h"
#include "tests/support/ToolRun.h"
#include "tests/support/JsonReader.h"

namespace {

using namespace plugin_test;

// Writes an 8-bit RGB or RGBA test image whose colours come from the shared position functions.
// The assertion needs a void function and leaves just this helper, so a caller carries on after a
// failed open.
void WritePng(const fs::path& path, int w, int h, bool alpha) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8,
               alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<std::uint8_t> row;
  for (int y = 0; y < h; ++y) {
    row.clear();
    for (int x = 0; x < w; ++x) {
      row.insert(row.end(), {RedAt(x, y), GreenAt(x, y), BlueAt(x, y)});
      // The left half is opaque and the right half fully transparent: at width 64, columns 0 to 31
      // get 255 and 32 to 63 get 0.
      if (alpha) row.push_back(x < w / 2 ? 255 : 0);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

// Single quotes carry spaces through the shell unchanged; the path must not contain a single quote
// itself.
std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

TEST(PluginHostTool, HandOverWithTheFakeProgram) {
  // The prefix has spaces, so the document path and the hand-over folder both test paths with
  // blanks.
  ScopedTmpDir tmp{"tavo host "};
  WritePng(tmp.path / "cup.png", 64, 48, true);
  WritePng(tmp.path / "saucer.png", 64, 48, false);
  std::ofstream(tmp.path / "document.json")
      << R"j({"layers": [{"name": "Cup ( fLen: 35 ccd: 35)", "image": "cup.png"}, )j"
      << R"j({"name": "Saucer", "image": "saucer.png"}]})j";

  const ToolRun run = RunTool(std::string(TAVO_PLUGIN_HOST) + " --fake-program " + Quoted(tmp.path / "document.json"));
  ASSERT_EQ(run.status, 0) << run.out;
  const tooljson::Value out = tooljson::Parse(run.out);
  EXPECT_EQ(out["outcome"].text, "finished");
  EXPECT_EQ(out["waitResult"].Int(), 1);
  EXPECT_TRUE(out["lockSeen"].Bool());
  const fs::path folder = out["folder"].text;
  // Searching backwards from position 0 can match at the very start alone, which makes this a
  // prefix test.
  EXPECT_EQ(folder.string().rfind(tmp.path.string(), 0), 0u) << folder;
  std::vector<std::string> events;
  for (const tooljson::Value& e : out["timeline"].items) events.push_back(e["event"].text);
  EXPECT_EQ(events, (std::vector<std::string>{"dialog", "lock seen", "finished"}));
  EXPECT_LT(out["timeline"][1]["tick"].Int(), out["timeline"][2]["tick"].Int());
  EXPECT_EQ(out["listed"].items.size(), 2u);
  ASSERT_EQ(out["scriptsRecorded"].items.size(), 1u);
  EXPECT_EQ(out["scriptsRecorded"][0].text, (folder / "output.jsx").string());
  EXPECT_GT(out["preview"]["width"].Int(), out["preview"]["height"].Int());  // the landscape document

  // The program's files stay; the list, images and masks are gone.
  const std::vector<std::string> left{"output.3ds", "output.jsx", "texture.jpg"};
  EXPECT_EQ(FolderNames(folder), left);
  std::vector<std::string> reported;
  for (const tooljson::Value& name : out["filesLeft"].items) reported.push_back(name.text);
  // The tool's own list must equal the folder read directly, in the same sorted order.
  EXPECT_EQ(reported, left);
}

TEST(PluginHostTool, UsageAndMissingProgram) {
  ScopedTmpDir tmp;
  EXPECT_EQ(RunTool(std::string(TAVO_PLUGIN_HOST) + " --help").status, 0);
  // Status 2 stands for a wrong command line, here an unknown option and, below, no document at
  // all.
  EXPECT_EQ(RunTool(std::string(TAVO_PLUGIN_HOST) + " --frobnicate x.json 2>/dev/null").status, 2);
  EXPECT_EQ(RunTool(std::string(TAVO_PLUGIN_HOST) + " 2>/dev/null").status, 2);

  WritePng(tmp.path / "a.png", 8, 8, false);
  std::ofstream(tmp.path / "d.json") << R"({"layers": [{"name": "A", "image": "a.png"}]})";
  // Neither the environment nor a configuration file names a program.
  const ToolRun run = RunTool("env -u TAVO_PROGRAM XDG_CONFIG_HOME=" + Quoted(tmp.path) + " " +
                              std::string(TAVO_PLUGIN_HOST) + " " + Quoted(tmp.path / "d.json"));
  // A missing program is an outcome in the report, not a failure of the tool, so the status is
  // still 0.
  ASSERT_EQ(run.status, 0) << run.out;
  const tooljson::Value out = tooljson::Parse(run.out);
  EXPECT_EQ(out["outcome"].text, "no program");
  EXPECT_TRUE(out["filesLeft"].items.empty());
  EXPECT_TRUE(out["scriptsRecorded"].items.empty());
}

}  // namespace
