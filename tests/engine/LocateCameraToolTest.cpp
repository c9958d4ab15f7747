// tools/render-fixture then tools/locate-camera: the printed camera against
// the renderer's truth, also of a photograph the engine works on through a
// reduced copy and of photographs through a lens calibrated by
// tools/calibrate-lens; failures of missing and corrupt files.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/ZEL.h"
#include "tests/support/FileText.h"
#include "tests/support/ToolRun.h"

namespace {

// Every number of the JSON value that follows "key": (flattened).
std::vector<double> Numbers(const std::string& json, const std::string& key) {
  // An absent key gives an empty vector, so callers check the size or read with at(0), which
  // throws instead of reading past the end.
  std::vector<double> out;
  // The quotes and the colon are part of the search, so "K" does not match "K_photograph". The
  // first match counts: a text cut at a record's start yields that record's value as long as the
  // record has the key.
  std::size_t at = json.find("\"" + key + "\":");
  if (at == std::string::npos) return out;
  // Steps over the key, its two quotes and the colon, to the first character of the value.
  at += key.size() + 3;
  // Open brackets around the current character; 0 means a bare number, or a value not yet opened.
  int depth = 0;
  for (std::size_t i = at; i < json.size(); ++i) {
    const char c = json[i];
    if (c == '[') ++depth;
    else if (c == ']') {
      // Just the bracket that closes the outermost array ends the scan. In [[1,2],[3,4]] the first
      // inner "]" takes the depth from 2 to 1 and reading goes on, so the rows come out as 1, 2,
      // 3, 4.
      if (--depth <= 0) break;
    } else if (c == ',' && depth == 0) {
      // A comma outside brackets belongs to the enclosing object: the value is over, and the next
      // key's numbers must not be read.
      break;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      std::size_t used = 0;
      // stod takes the sign, decimals and exponent together and reports in used how many
      // characters it read.
      out.push_back(std::stod(json.substr(i), &used));
      // The loop's own ++i adds the last step. For "-12.5," used is 5: i moves on by 4 here, and
      // then by 1 to the comma.
      i += used - 1;
      // A bare number is the whole value.
      if (depth == 0) break;
    }
  }
  return out;
}

// Gives each test its own temporary directory, so file names such as mat.png can recur between
// tests without meeting.
class ToolDir : public testing::Test {
protected:
  void SetUp() override {
    // mkdtemp overwrites the six X in place with a unique suffix, so it needs a writable buffer,
    // and the name is valid only after the call succeeds.
    std::string pattern = (std::filesystem::temp_directory_path() / "tavo-locate-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
};

}  // namespace

TEST_F(ToolDir, RenderedMatIsLocatedWithinTheBounds) {
  const std::string image = (dir / "mat.png").string(), truthFile = (dir / "truth.json").string();
  // The command goes through a shell: the single quotes keep each path one argument. The renderer
  // writes the true camera beside the image as JSON.
  const ToolRun render = RunTool(std::string(TAVO_RENDER_FIXTURE) + " '" + image +
                             "' --size 1536x1024 --focal35 40 --elevation 40 --azimuth 75 --roll 4"
                             " --mat-width 0.8 --target 0.05,-0.03 --truth '" + truthFile + "'");
  ASSERT_EQ(render.status, 0);
  const std::string truth = ReadFileText(truthFile);

  // The error stream is dropped so that the output parsed below is the tool's JSON alone.
  const ToolRun located = RunTool(std::string(TAVO_LOCATE_CAMERA) + " '" + image + "' 2>/dev/null");
  ASSERT_EQ(located.status, 0) << located.out;
  const std::vector<double> K = Numbers(located.out, "K_photograph"), Kt = Numbers(truth, "K");
  const std::vector<double> R = Numbers(located.out, "R"), Rt = Numbers(truth, "R");
  const std::vector<double> t = Numbers(located.out, "t"), tt = Numbers(truth, "t");
  // The sizes are asserted before any element is indexed, since a missing key would leave an empty
  // vector.
  ASSERT_EQ(K.size(), 9u);
  ASSERT_EQ(Kt.size(), 9u);
  ASSERT_EQ(R.size(), 9u);
  ASSERT_EQ(Rt.size(), 9u);
  ASSERT_EQ(t.size(), 3u);
  ASSERT_EQ(tt.size(), 3u);
  EXPECT_LE(std::fabs(K[0] / Kt[0] - 1), 0.01);
  // The sum of the elementwise products is the trace of R Rt^T, the rotation between the two
  // poses, and equals 1 + 2 cos(angle). Equal rotations give 3, hence (3 - 1) / 2 = 1 and an angle
  // of 0.
  double trace = 0;
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) trace += R[3 * i + k] * Rt[3 * i + k];
  // Rounding can lift the cosine just above 1, where acos returns NaN and the comparison would
  // fail for a perfect match; min caps it.
  EXPECT_LE(std::acos(std::min(1.0, (trace - 1) / 2)) * 180 / M_PI, 0.1);
  // Camera centres -R^T t.
  double c[3] = {0, 0, 0}, ct[3] = {0, 0, 0};
  // The index 3 * k + i walks down column i of the row-major matrix, which multiplies by the
  // transpose without building it.
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) {
      c[i] -= R[3 * k + i] * t[k];
      ct[i] -= Rt[3 * k + i] * tt[k];
    }
  // The error is relative to the true camera's distance from the origin: at a distance of 2, the
  // bound of 0.01 allows 0.02.
  EXPECT_LE(std::hypot(c[0] - ct[0], c[1] - ct[1], c[2] - ct[2]) / std::hypot(ct[0], ct[1], ct[2]), 0.01);
  // The camera must lie on the positive z side of the mat, which a pose mirrored through its plane
  // would not.
  EXPECT_GT(c[2], 0.0);
  EXPECT_LE(Numbers(located.out, "rms_photograph").at(0), 0.3);
  EXPECT_EQ(Numbers(located.out, "dots").at(0), 60);
}

TEST_F(ToolDir, MissingAndCorruptFilesFail) {
  const std::string corrupt = (dir / "corrupt.jpg").string();
  // Begins with the JPEG start marker, then plain text. The space also ends the hex escape. The
  // temporary stream closes at the end of the statement, so the bytes are on disk before the tool
  // runs.
  std::ofstream(corrupt) << "\xFF\xD8 not a photograph";
  const std::string truncated = (dir / "truncated.png").string();
  // The eight-byte PNG signature with no chunk after it: the file type is recognisable, but there
  // is no image.
  std::ofstream(truncated) << "\x89PNG\r\n\x1A\n";
  for (const std::string& file : {(dir / "missing.jpg").string(), corrupt, truncated}) {
    SCOPED_TRACE(file);
    const ToolRun run = RunTool(std::string(TAVO_LOCATE_CAMERA) + " '" + file + "' 2>/dev/null");
    // Status 1 is a photograph that could not be located, reported as JSON on the standard output;
    // status 2, below, is a wrong command line.
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("\"error\":"), std::string::npos) << run.out;
  }
  EXPECT_EQ(RunTool(std::string(TAVO_LOCATE_CAMERA) + " 2>/dev/null").status, 2);
}

namespace {

// The camera centre -R^T t of row-major R and t.
std::vector<double> Centre(const std::vector<double>& R, const std::vector<double>& t) {
  // With R the identity and t = (0, 0, 2) the centre is (0, 0, -2). R needs nine numbers and t
  // three; neither is checked here.
  std::vector<double> c(3, 0.0);
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) c[i] -= R[3 * k + i] * t[k];
  return c;
}

// Distance between the two centres as a fraction of the true centre's distance from the origin, so
// the true centre must not be the origin. Both texts must hold a complete R and t.
double CentreError(const std::string& located, const std::string& truth) {
  const std::vector<double> c = Centre(Numbers(located, "R"), Numbers(located, "t"));
  const std::vector<double> ct = Centre(Numbers(truth, "R"), Numbers(truth, "t"));
  return std::hypot(c[0] - ct[0], c[1] - ct[1], c[2] - ct[2]) / std::hypot(ct[0], ct[1], ct[2]);
}

}  // namespace

// A 3000 x 2000 photograph is solved on a 1532 x 1020 copy: K in photograph
// pixels meets the renderer's truth, and K of the copy is it scaled by the
// copy's factors.
TEST_F(ToolDir, LargePhotographInPhotographPixels) {
  const std::string image = (dir / "large.jpg").string(), truthFile = (dir / "large.json").string();
  ASSERT_EQ(RunTool(std::string(TAVO_RENDER_FIXTURE) + " '" + image +
                    "' --size 3000x2000 --focal35 35 --elevation 40 --azimuth 30 --roll 3 --mat-width 0.8 --truth '" +
                    truthFile + "'")
                .status,
            0);
  const std::string truth = ReadFileText(truthFile);
  const ToolRun located = RunTool(std::string(TAVO_LOCATE_CAMERA) + " '" + image + "' 2>/dev/null");
  ASSERT_EQ(located.status, 0) << located.out;
  EXPECT_EQ(Numbers(located.out, "photograph_size"), (std::vector<double>{3000, 2000}));
  EXPECT_EQ(Numbers(located.out, "working_copy_size"), (std::vector<double>{1532, 1020}));
  const std::vector<double> scale = Numbers(located.out, "working_copy_scale");
  ASSERT_EQ(scale.size(), 2u);
  // The factors differ slightly, 0.51067 across and 0.51 down, because the copy's sides are whole
  // pixels; this is why x and y are checked apart.
  EXPECT_DOUBLE_EQ(scale[0], 1532.0 / 3000);
  EXPECT_DOUBLE_EQ(scale[1], 1020.0 / 2000);
  const std::vector<double> K = Numbers(located.out, "K_photograph"), Kw = Numbers(located.out, "K_working_copy");
  const std::vector<double> Kt = Numbers(truth, "K");
  ASSERT_EQ(K.size(), 9u);
  ASSERT_EQ(Kw.size(), 9u);
  ASSERT_EQ(Kt.size(), 9u);
  EXPECT_LE(std::fabs(K[0] / Kt[0] - 1), 0.01);
  EXPECT_LE(std::fabs(K[4] / Kt[4] - 1), 0.01);
  // Entries 0 and 2 are the focal length and principal point in x and follow the horizontal
  // factor; 4 and 5, below, are those in y and follow the vertical one. The tolerance is relative,
  // for rounding only.
  for (const int at : {0, 2})
    EXPECT_NEAR(Kw[at], K[at] * scale[0], 1e-9 * K[at]);
  for (const int at : {4, 5})
    EXPECT_NEAR(Kw[at], K[at] * scale[1], 1e-9 * K[at]);
  EXPECT_LE(CentreError(located.out, truth), 0.01);
  // The same residuals in two units: one pixel of the copy spans 1 / 0.51, about 1.96, photograph
  // pixels, which the range 1.5 to 2.5 encloses.
  const double rms = Numbers(located.out, "rms_photograph").at(0), rmsWork = Numbers(located.out, "rms_working_copy").at(0);
  EXPECT_LE(rmsWork, 0.3);
  // About twice as many photograph pixels as pixels of the copy.
  EXPECT_GT(rms, 1.5 * rmsWork);
  EXPECT_LT(rms, 2.5 * rmsWork);
}

// Photographs of two sizes in one call: each record has its own
// photograph's sizes, and its K in photograph pixels meets its own truth.
// One focal length for all (--recalculate) needs one size: the photograph of
// the other size is refused as a project rejects it.
TEST_F(ToolDir, PhotographsOfTwoSizes) {
  // The size appears twice: as the renderer's argument and as the numbers expected in the tool's
  // record.
  struct Shot {
    const char* name;
    const char* size;
    const char* focal35;
    std::vector<double> photograph;
  };
  const Shot shots[2] = {{"small.jpg", "1600x1200", "40", {1600, 1200}}, {"large.jpg", "3000x2000", "32", {3000, 2000}}};
  std::string images;
  std::vector<std::string> truths;
  for (const Shot& shot : shots) {
    const std::string image = (dir / shot.name).string(), truth = image + ".json";
    ASSERT_EQ(RunTool(std::string(TAVO_RENDER_FIXTURE) + " '" + image + "' --size " + shot.size + " --focal35 " +
                      shot.focal35 + " --elevation 40 --azimuth 30 --roll 3 --mat-width 0.8 --truth '" + truth + "'")
                  .status,
              0);
    // Collected in the order small, large, which the --recalculate run below relies on.
    images += " '" + image + "'";
    truths.push_back(ReadFileText(truth));
  }
  // Either order: the photograph loaded last must not lend its sizes to the other.
  for (const bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "large first" : "small first");
    const std::string a = (dir / shots[0].name).string(), b = (dir / shots[1].name).string();
    const ToolRun located = RunTool(std::string(TAVO_LOCATE_CAMERA) + " '" + (reversed ? b : a) + "' '" +
                                    (reversed ? a : b) + "' 2>/dev/null");
    ASSERT_EQ(located.status, 0) << located.out;
    // Position of the current record. Each search starts one past the last match, so it finds the
    // next record.
    std::size_t at = 0;
    for (int n = 0; n < 2; ++n) {
      // Maps the n-th record to its shot: when reversed, record 0 is shot 1, the large one.
      const std::size_t i = static_cast<std::size_t>(reversed ? 1 - n : n);
      at = located.out.find("\"file\":", at + 1);
      ASSERT_NE(at, std::string::npos);
      // Runs to the end of the output, later records included; Numbers takes the first match,
      // which is this record's.
      const std::string record = located.out.substr(at);
      EXPECT_EQ(Numbers(record, "photograph_size"), shots[i].photograph);
      const std::vector<double> copy = Numbers(record, "working_copy_size"), scale = Numbers(record, "working_copy_scale");
      ASSERT_EQ(copy.size(), 2u);
      ASSERT_EQ(scale.size(), 2u);
      EXPECT_LE(copy[0], shots[i].photograph[0]);
      EXPECT_DOUBLE_EQ(scale[0], copy[0] / shots[i].photograph[0]);
      EXPECT_DOUBLE_EQ(scale[1], copy[1] / shots[i].photograph[1]);
      const std::vector<double> K = Numbers(record, "K_photograph"), Kt = Numbers(truths[i], "K");
      ASSERT_EQ(K.size(), 9u);
      // Focal lengths and principal point only: a ratio needs a true value other than zero.
      for (const int k : {0, 2, 4, 5}) EXPECT_LE(std::fabs(K[k] / Kt[k] - 1), 0.01) << "K entry " << k;
      // The bound is 0.3 pixels of the working copy, converted to photograph pixels: at a scale of
      // 0.5107 it becomes 0.587.
      EXPECT_LE(Numbers(record, "rms_photograph").at(0), 0.3 / scale[0]);
      EXPECT_LE(CentreError(record, truths[i]), 0.01);
    }
  }
  // One refused photograph makes the whole run exit with 1, although the other is still located.
  const ToolRun recalculated = RunTool(std::string(TAVO_LOCATE_CAMERA) + " --recalculate" + images + " 2>/dev/null");
  EXPECT_EQ(recalculated.status, 1);
  // The inner search finds the first record, the outer one the next after it.
  const std::size_t second = recalculated.out.find("\"file\":", recalculated.out.find("\"file\":") + 1);
  ASSERT_NE(second, std::string::npos) << recalculated.out;
  // The text before the second record must hold no error: the small photograph came first and sets
  // the size.
  EXPECT_EQ(recalculated.out.substr(0, second).find("\"error\""), std::string::npos) << recalculated.out;
  // Searching from the second record on ties the message to the large photograph.
  EXPECT_NE(recalculated.out.find("\"error\":\"This image is a different size to other images in the project.", second),
            std::string::npos)
      << recalculated.out;
}

// calibrate-lens --write on grid photographs through a distorting lens, then
// locate-camera --calibration on mat photographs through the same lens: the
// reprojection falls below that of the uncorrected photographs and meets the
// clean bounds.
TEST_F(ToolDir, LensCalibrationFileCorrectsThePhotographs) {
  // Shared by the grid and the mat renderings, so that the calibration is applied to the lens it
  // was fitted from.
  const std::string lens = " --size 1200x800 --focal 1200 --k1 -0.12 --k2 0.02 --exif-focal 35 --exif-35mm 35";
  std::string grids;
  // Azimuth, elevation, roll and mat width of each view.
  const double gridViews[3][4] = {{20, 55, 10, 0.5}, {140, 65, -25, 0.55}, {260, 60, 40, 0.5}};
  for (int i = 0; i < 3; ++i) {
    const std::string image = (dir / ("grid" + std::to_string(i) + ".jpg")).string();
    // Each grid gets its own seed, i + 1, so the noise differs between the photographs.
    std::ostringstream args;
    args << TAVO_RENDER_FIXTURE << " '" << image << "' --lens-grid --landscape" << lens << " --azimuth "
         << gridViews[i][0] << " --elevation " << gridViews[i][1] << " --roll " << gridViews[i][2] << " --mat-width "
         << gridViews[i][3] << " --blur 0.7 --noise 2 --seed " << i + 1;
    ASSERT_EQ(RunTool(args.str()).status, 0) << args.str();
    grids += " '" + image + "'";
  }
  const std::string file = (dir / "lens.cal").string();
  const ToolRun calibrated = RunTool(std::string(TAVO_CALIBRATE_LENS) + " --write '" + file + "'" + grids + " 2>/dev/null");
  ASSERT_EQ(calibrated.status, 0) << calibrated.out;
  ASSERT_TRUE(std::filesystem::exists(file));

  std::string mats;
  std::vector<std::string> truths;
  // Azimuth, elevation and roll; the mat width is the same for all three.
  const double matViews[3][3] = {{30, 45, 0}, {150, 35, 5}, {250, 55, -4}};
  for (int i = 0; i < 3; ++i) {
    const std::string image = (dir / ("mat" + std::to_string(i) + ".jpg")).string();
    const std::string truth = image + ".json";
    std::ostringstream args;
    args << TAVO_RENDER_FIXTURE << " '" << image << "'" << lens << " --azimuth " << matViews[i][0] << " --elevation "
         << matViews[i][1] << " --roll " << matViews[i][2] << " --mat-width 0.75 --truth '" << truth << "'";
    ASSERT_EQ(RunTool(args.str()).status, 0) << args.str();
    mats += " '" + image + "'";
    truths.push_back(ReadFileText(truth));
  }
  // Both runs take the same photographs in the same order, so the i-th records of the two outputs
  // describe the same one.
  const ToolRun plain = RunTool(std::string(TAVO_LOCATE_CAMERA) + mats + " 2>/dev/null");
  const ToolRun corrected = RunTool(std::string(TAVO_LOCATE_CAMERA) + " --calibration '" + file + "'" + mats + " 2>/dev/null");
  ASSERT_EQ(plain.status, 0) << plain.out;
  ASSERT_EQ(corrected.status, 0) << corrected.out;
  EXPECT_NE(corrected.out.find("\"calibration\":\"" + file + "\""), std::string::npos);
  // Each image's record starts at its "file".
  std::size_t atPlain = 0, atCorrected = 0;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("mat " + std::to_string(i));
    atPlain = plain.out.find("\"file\":", atPlain + 1);
    atCorrected = corrected.out.find("\"file\":", atCorrected + 1);
    ASSERT_NE(atPlain, std::string::npos);
    ASSERT_NE(atCorrected, std::string::npos);
    const std::string before = plain.out.substr(atPlain), after = corrected.out.substr(atCorrected);
    const double rmsBefore = Numbers(before, "rms_photograph").at(0), rmsAfter = Numbers(after, "rms_photograph").at(0);
    // The absolute bound alone could also be met by a run that ignored the calibration; the
    // comparison shows that it had an effect.
    EXPECT_LT(rmsAfter, rmsBefore);
    EXPECT_LE(rmsAfter, 0.3);
    EXPECT_LE(CentreError(after, truths[static_cast<std::size_t>(i)]), 0.01);
    // Printed for the reader of the log; the uncorrected centre error is not bounded by the test.
    std::printf("mat %d: rms %.3f px uncorrected, %.3f px corrected; centre %.4f %% -> %.4f %%\n", i, rmsBefore,
                rmsAfter, 100 * CentreError(before, truths[static_cast<std::size_t>(i)]),
                100 * CentreError(after, truths[static_cast<std::size_t>(i)]));
  }
}

// --project locates every photograph of a project file afresh: the camera
// saved with a photograph is not kept.
TEST_F(ToolDir, ProjectPhotographsAreLocated) {
  const std::string image = (dir / "mat.png").string(), truthFile = (dir / "truth.json").string();
  ASSERT_EQ(RunTool(std::string(TAVO_RENDER_FIXTURE) + " '" + image +
                    "' --size 1536x1024 --focal35 40 --elevation 40 --azimuth 75 --roll 4 --mat-width 0.8 --truth '" +
                    truthFile + "'")
                .status,
            0);
  const std::string project = (dir / "project.zel").string();
  {
    // The inner scope ends the engine's life before the tool opens the project file.
    ZEL engine;
    // The same photograph twice: the first entry gets a saved camera below, the second stays
    // without one, and both must come out alike.
    engine.AddImage(image.c_str());
    engine.AddImage(image.c_str());
    // A solved camera at the identity pose.
    engine.Data().flags[0] |= ZELPrivateData::CameraSolved;
    // The principal point is the middle of the 1536 x 1024 image, but the pose is wrong: its
    // centre is the origin, a relative error of 1. Were it kept, the 0.01 bound on the first
    // record would fail.
    engine.Data().cameras[0] = CVGPerspectiveCameraModel(CVGEuclideanTransformation3D(),
                                                         CVGIntrinsicMatrix(1000, 1000, 768, 512));
    engine.SaveProject(project);
  }
  const ToolRun located = RunTool(std::string(TAVO_LOCATE_CAMERA) + " --project '" + project + "' 2>/dev/null");
  ASSERT_EQ(located.status, 0) << located.out;
  const std::string truth = ReadFileText(truthFile);
  std::size_t at = 0;
  for (int i = 0; i < 2; ++i) {
    at = located.out.find("\"file\":", at + 1);
    ASSERT_NE(at, std::string::npos);
    const std::string record = located.out.substr(at);
    EXPECT_LE(std::fabs(Numbers(record, "K_photograph").at(0) / Numbers(truth, "K").at(0) - 1), 0.01);
    EXPECT_LE(CentreError(record, truth), 0.01);
  }
  // Two entries, two records: no third may follow.
  EXPECT_EQ(located.out.find("\"file\":", at + 1), std::string::npos);
  // A project with photographs given beside it is refused.
  EXPECT_EQ(RunTool(std::string(TAVO_LOCATE_CAMERA) + " --project '" + project + "' '" + image + "' 2>/dev/null").status, 2);
}

// Every tool answers --help with its usage (exit 0) and refuses an unknown
// option with the usage on the error stream (exit 2).
TEST(ToolOptions, HelpAndUnknownOptions) {
  for (const std::string tool : {TAVO_LOCATE_CAMERA, TAVO_CALIBRATE_LENS, TAVO_DETECT_GRID, TAVO_IMAGE_INFO,
                                  TAVO_CAMERA_INFO, TAVO_PROJECT_DUMP}) {
    SCOPED_TRACE(tool);
    // The usage line names the program without its directory.
    const std::string name = std::filesystem::path(tool).filename().string();
    const ToolRun help = RunTool("'" + tool + "' --help 2>/dev/null");
    EXPECT_EQ(help.status, 0);
    // rfind with position 0 can match only at the start, so the usage must be the first thing
    // printed.
    EXPECT_EQ(help.out.rfind("usage: " + name + " ", 0), 0u) << help.out;
    const ToolRun unknown = RunTool("'" + tool + "' --no-such-option some-file 2>/dev/null");
    EXPECT_EQ(unknown.status, 2);
    // With the error stream dropped nothing may remain, so a script reading the output never
    // mistakes the usage for a result.
    EXPECT_EQ(unknown.out, "");
    // Run again with the error stream merged into the output, to see the text discarded above.
    // Other text may come before the usage, so it is searched for anywhere.
    const ToolRun usage = RunTool("'" + tool + "' --no-such-option some-file 2>&1");
    EXPECT_NE(usage.out.find("usage: " + name + " "), std::string::npos) << usage.out;
  }
}
