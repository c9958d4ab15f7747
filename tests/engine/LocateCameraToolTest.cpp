// tools/render-fixture then tools/locate-camera: the printed camera against
// the renderer's truth; failures of missing and corrupt files.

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

#include "tests/support/ToolRun.h"

namespace {

// Every number of the JSON value that follows "key": (flattened).
std::vector<double> Numbers(const std::string& json, const std::string& key) {
  std::vector<double> out;
  std::size_t at = json.find("\"" + key + "\":");
  if (at == std::string::npos) return out;
  at += key.size() + 3;
  int depth = 0;
  for (std::size_t i = at; i < json.size(); ++i) {
    const char c = json[i];
    if (c == '[') ++depth;
    else if (c == ']') {
      if (--depth <= 0) break;
    } else if (c == ',' && depth == 0) {
      break;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      std::size_t used = 0;
      out.push_back(std::stod(json.substr(i), &used));
      i += used - 1;
      if (depth == 0) break;
    }
  }
  return out;
}

class ToolDir : public testing::Test {
protected:
  void SetUp() override {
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
  const ToolRun render = RunTool(std::string(TAVO_RENDER_FIXTURE) + " '" + image +
                             "' --size 1536x1024 --focal35 40 --elevation 40 --azimuth 75 --roll 4"
                             " --mat-width 0.8 --target 0.05,-0.03 --truth '" + truthFile + "'");
  ASSERT_EQ(render.status, 0);
  std::ifstream in(truthFile);
  std::stringstream truthText;
  truthText << in.rdbuf();
  const std::string truth = truthText.str();

  const ToolRun located = RunTool(std::string(TAVO_LOCATE_CAMERA) + " '" + image + "' 2>/dev/null");
  ASSERT_EQ(located.status, 0) << located.out;
  const std::vector<double> K = Numbers(located.out, "K"), Kt = Numbers(truth, "K");
  const std::vector<double> R = Numbers(located.out, "R"), Rt = Numbers(truth, "R");
  const std::vector<double> t = Numbers(located.out, "t"), tt = Numbers(truth, "t");
  ASSERT_EQ(K.size(), 9u);
  ASSERT_EQ(Kt.size(), 9u);
  ASSERT_EQ(R.size(), 9u);
  ASSERT_EQ(Rt.size(), 9u);
  ASSERT_EQ(t.size(), 3u);
  ASSERT_EQ(tt.size(), 3u);
  EXPECT_LE(std::fabs(K[0] / Kt[0] - 1), 0.01);
  double trace = 0;
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) trace += R[3 * i + k] * Rt[3 * i + k];
  EXPECT_LE(std::acos(std::min(1.0, (trace - 1) / 2)) * 180 / M_PI, 0.1);
  // Camera centres -R^T t.
  double c[3] = {0, 0, 0}, ct[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) {
      c[i] -= R[3 * k + i] * t[k];
      ct[i] -= Rt[3 * k + i] * tt[k];
    }
  EXPECT_LE(std::hypot(c[0] - ct[0], c[1] - ct[1], c[2] - ct[2]) / std::hypot(ct[0], ct[1], ct[2]), 0.01);
  EXPECT_GT(c[2], 0.0);
  EXPECT_LE(Numbers(located.out, "rms").at(0), 0.3);
  EXPECT_EQ(Numbers(located.out, "dots").at(0), 60);
}

TEST_F(ToolDir, MissingAndCorruptFilesFail) {
  const std::string corrupt = (dir / "corrupt.jpg").string();
  std::ofstream(corrupt) << "\xFF\xD8 not a photograph";
  const std::string truncated = (dir / "truncated.png").string();
  std::ofstream(truncated) << "\x89PNG\r\n\x1A\n";
  for (const std::string& file : {(dir / "missing.jpg").string(), corrupt, truncated}) {
    SCOPED_TRACE(file);
    const ToolRun run = RunTool(std::string(TAVO_LOCATE_CAMERA) + " '" + file + "' 2>/dev/null");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("\"error\":"), std::string::npos) << run.out;
  }
  EXPECT_EQ(RunTool(std::string(TAVO_LOCATE_CAMERA) + " 2>/dev/null").status, 2);
}
