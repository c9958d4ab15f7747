// tools/render-fixture then tools/calibrate-lens: six rendered photographs of
// the grid, three at each of two focal lengths, give two items whose k1, k2
// match the truth; a photograph that cannot be read fails the run.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/FileText.h"
#include "tests/support/LensGridScenes.h"
#include "tests/support/ToolRun.h"

using namespace lensgrid_test;

namespace {

// The number after the first "key": at or after from.
double NumberAfter(const std::string& json, const std::string& key, std::size_t from = 0) {
  // Both quotes and the colon are part of the search text, so asking for "k1" passes over
  // "k1_norm" and "k1" inside longer names.
  const std::size_t at = json.find("\"" + key + "\":", from);
  // A missing key becomes NaN, and NaN fails EXPECT_EQ, EXPECT_GE and EXPECT_NEAR, so an absent
  // value cannot pass those checks.
  if (at == std::string::npos) return std::nan("");
  // The 3 skips the two quotes and the colon; stod then reads up to the first character that is
  // not part of a number, and throws if the value is null.
  return std::stod(json.substr(at + key.size() + 3));
}

class CalibrateLensTool : public testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavo-calibrate-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern has to be a writable string and dir may be set
    // only after the call succeeds.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
};

struct Lens {
  int focalMm;
  double k1, k2;
};

}  // namespace

TEST_F(CalibrateLensTool, SixRendersGiveTheRenderedLens) {
  const int width = 1200, height = 800;
  const std::vector<View> views = {{20, 55, 10, 0.5}, {140, 65, -25, 0.55}, {260, 60, 40, 0.5}};
  const std::vector<Lens> lenses = {{35, -0.2, 0.03}, {70, -0.06, 0.0}};
  std::string files;
  std::vector<double> truthK1Norm;
  for (const Lens& lens : lenses) {
    // Pixel focal length from the 35 mm equivalent: 35 gives 1200 and 70 gives 2400 at this width.
    // The same formula is used again when the result is judged.
    const double focal = lens.focalMm / 35.0 * width;
    for (std::size_t i = 0; i < views.size(); ++i) {
      const View& v = views[i];
      // Focal length and view index are both in the name, so the six renders do not overwrite each
      // other.
      const std::string image = (dir / ("grid" + std::to_string(lens.focalMm) + "-" + std::to_string(i) + ".jpg")).string();
      const std::string truth = image + ".json";
      std::ostringstream args;
      args << TAVO_RENDER_FIXTURE << " '" << image << "' --lens-grid --landscape --size " << width << "x" << height
           << " --focal " << focal << " --azimuth " << v.azimuth << " --elevation " << v.elevation << " --roll "
           << v.roll << " --mat-width " << v.share << " --k1 " << lens.k1 << " --k2 " << lens.k2
           << " --blur 0.7 --noise 2 --seed " << i + 1 << " --exif-focal " << lens.focalMm << " --exif-35mm "
           << lens.focalMm << " --truth '" << truth << "'";
      ASSERT_EQ(RunTool(args.str()).status, 0) << args.str();
      const std::string text = ReadFileText(truth);
      EXPECT_EQ(NumberAfter(text, "k1"), lens.k1);
      // One entry for each lens, in the order of lenses, because the later loop indexes both with
      // l.
      if (i == 0) truthK1Norm.push_back(NumberAfter(text, "k1_norm"));
      files += " '" + image + "'";
    }
  }

  const ToolRun run = RunTool(std::string(TAVO_CALIBRATE_LENS) + files);
  ASSERT_EQ(run.status, 0) << run.out;
  // Every photograph with its pairs.
  std::size_t at = 0;
  for (int k = 0; k < 6; ++k) {
    // The search starts at the previous hit plus one, so each turn reaches a new "pairs" key; six
    // turns cover two lenses by three views.
    at = run.out.find("\"pairs\":", at);
    ASSERT_NE(at, std::string::npos) << run.out;
    EXPECT_GE(NumberAfter(run.out, "pairs", at), 60) << run.out;
    ++at;
  }
  EXPECT_NE(run.out.find("\"identity\":\"FIXTURE CAMERA (BRELMONT)\""), std::string::npos) << run.out;
  EXPECT_EQ(NumberAfter(run.out, "width"), width);
  EXPECT_EQ(NumberAfter(run.out, "height"), height);

  std::size_t item = run.out.find("\"items\":[");
  ASSERT_NE(item, std::string::npos) << run.out;
  for (std::size_t l = 0; l < lenses.size(); ++l) {
    const Lens& lens = lenses[l];
    // Items are expected in the order of lenses, 35 before 70. Lookups from here take the first
    // matching key after the item's start.
    item = run.out.find("{\"f\":", item + 1);
    ASSERT_NE(item, std::string::npos) << run.out;
    const double focal = lens.focalMm / 35.0 * width;
    double radius = 0;
    // The displacement error is judged out to the largest radius over the three views of this
    // lens.
    for (const View& v : views) radius = std::max(radius, PinholeRadius(GridScene(width, height, focal, v, lens.k1, lens.k2)));
    const double k1 = NumberAfter(run.out, "k1", item), k2 = NumberAfter(run.out, "k2", item);
    EXPECT_EQ(NumberAfter(run.out, "exif_f", item), lens.focalMm);
    // The two coefficients are judged together by the shift they cause, since different pairs of
    // k1 and k2 can describe nearly the same distortion.
    EXPECT_LT(MaxDisplacementError(k1, k2, lens.k1, lens.k2, focal, radius), 0.2) << run.out;
    // A tolerance of 5 percent shrinks with the value and would be too tight near zero: at 0.02 it
    // is only 0.001.
    if (std::abs(truthK1Norm[l]) > 0.02) {
      EXPECT_NEAR(NumberAfter(run.out, "k1_norm", item), truthK1Norm[l], 0.05 * std::abs(truthK1Norm[l]));
    }
    // Only the presence of these keys with a numeric value is checked, not how large they are.
    for (const char* key : {"aspect", "x0", "y0", "k2_norm", "rescale"})
      EXPECT_FALSE(std::isnan(NumberAfter(run.out, key, item))) << key;
  }
  // Nothing may follow the last expected item: photographs of one focal length must be merged into
  // one result.
  EXPECT_EQ(run.out.find("{\"f\":", item + 1), std::string::npos) << run.out;
}

TEST_F(CalibrateLensTool, UnreadablePhotographFailsTheRun) {
  // The path is never created, so the run has to report the photograph with null pairs and an
  // error, and exit with 1. A call without photographs exits with 2 instead.
  const std::string missing = (dir / "missing.jpg").string();
  const ToolRun run = RunTool(std::string(TAVO_CALIBRATE_LENS) + " '" + missing + "'");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("\"pairs\":null"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"error\":"), std::string::npos) << run.out;
  EXPECT_EQ(RunTool(std::string(TAVO_CALIBRATE_LENS)).status, 2);
}
