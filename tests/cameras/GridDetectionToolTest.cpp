// tools/render-fixture then tools/detect-grid: the printed pairs and ranges
// of a rendered grid; a file that cannot be read.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/ToolRun.h"

namespace {

// Overlapping hits count too, because each search resumes one character after the last hit: "aa"
// is found twice in "aaa".
std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(DetectGridTool, PrintsThePairsOfARenderedGrid) {
  std::string pattern = (std::filesystem::temp_directory_path() / "tavo-grid-XXXXXX").string();
  // mkdtemp replaces the X's inside the buffer it is given, so pattern holds the real directory
  // name only after this call and dir must be built from it later.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path dir = pattern;
  const std::string image = (dir / "grid.png").string();
  const ToolRun render = RunTool(std::string(TAVO_RENDER_FIXTURE) + " '" + image +
                                 "' --lens-grid --size 1536x1024 --elevation 60 --azimuth 10"
                                 " --mat-width 0.5 --truth '" + (dir / "truth.json").string() + "'");
  ASSERT_EQ(render.status, 0);

  const ToolRun found = RunTool(std::string(TAVO_DETECT_GRID) + " '" + image + "'");
  EXPECT_EQ(found.status, 0);
  // Columns -5 to 6 and rows -4 to 4 span 12 by 9, or 108 places, so 106 pairs leave at least two
  // places of the range without a pair.
  EXPECT_NE(found.out.find("\"pairs\":106,\"columns\":[-5,6],\"rows\":[-4,4],\"points\":["),
            std::string::npos)
      << found.out.substr(0, 200);
  EXPECT_EQ(Count(found.out, "\"image\":["), 106u);
  EXPECT_EQ(Count(found.out, "\"grid\":["), 106u);

  // The redirection discards stderr, so the test pins the exit status and the empty standard
  // output and leaves the wording of the message open.
  const ToolRun missing = RunTool(std::string(TAVO_DETECT_GRID) + " '" + (dir / "none.png").string() + "' 2>/dev/null");
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(missing.out.empty());
  std::filesystem::remove_all(dir);
}

}  // namespace
