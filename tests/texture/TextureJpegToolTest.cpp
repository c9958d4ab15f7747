// The texture-jpeg tool: options, and its JSON against the files it wrote.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "imaging/CVGImageIO.h"
#include "tests/support/ToolRun.h"
#include "tests/texture/TextureImages.h"
#include "tests/support/JsonReader.h"

namespace {

using namespace teximg;

const std::string kTool = TAVO_TEXTURE_JPEG;

TEST(TextureJpegTool, OptionsAndReport) {
  EXPECT_EQ(RunTool(kTool + " --help").status, 0);
  // Usage errors, here an unknown option and then a missing output path, exit with 2, unlike the 1
  // for an unreadable input further down.
  EXPECT_EQ(RunTool(kTool + " --bogus a b 2>/dev/null").status, 2);
  EXPECT_EQ(RunTool(kTool + " only-one 2>/dev/null").status, 2);

  // mkdtemp overwrites the six X in place, so it needs a writable string, and folder may copy the
  // path only afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "tavo-texture-tool-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path folder = pattern;
  std::mt19937 random(2);
  CVGImageIO::Save(RandomRGB(200, 150, random), folder / "map.ppm", 0);

  const ToolRun run = RunTool(kTool + " " + (folder / "map.ppm").string() + " " + (folder / "tex.jpg").string() +
                              " --chunks 3 --quality 60");
  ASSERT_EQ(run.status, 0) << run.out;
  const tooljson::Value report = tooljson::Parse(run.out);
  const tooljson::Value& files = report["files"];
  ASSERT_EQ(files.Size(), report["cuts"].Size());
  ASSERT_EQ(files.Size(), 3u);
  double sum = 0;
  for (std::size_t i = 0; i < files.Size(); ++i) {
    const std::filesystem::path file = files[i]["file"].text;
    // The first file keeps the requested name and later ones get their index before the extension:
    // tex.jpg, tex1.jpg, tex2.jpg.
    EXPECT_EQ(file.filename().string(), i == 0 ? "tex.jpg" : "tex" + std::to_string(i) + ".jpg");
    EXPECT_EQ(static_cast<double>(std::filesystem::file_size(file)), files[i]["size"].Number());
    sum += files[i]["size"].Number();
    // A cut is the running total of the sizes up to and including file i: sizes 100, 80 and 50
    // would give cuts 100, 180 and 230, the last equal to totalSize. Byte counts this small are
    // exact in a double, so plain equality works.
    EXPECT_EQ(report["cuts"][i].Number(), sum);
  }
  EXPECT_EQ(report["totalSize"].Number(), sum);
  EXPECT_GE(report["scanOffsets"].Size(), 2u);

  // A file that is no image: exit 1 with the reason.
  const ToolRun bad = RunTool(kTool + " " + (folder / "missing.ppm").string() + " " + (folder / "x.jpg").string());
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(tooljson::Parse(bad.out).Has("error"));
  std::filesystem::remove_all(folder);
}

}  // namespace
