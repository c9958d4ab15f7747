// sharpness-map on a mask file written as the program's mask files: its
// figures and query answers against the map built in process.

#include <gtest/gtest.h>

#include <string>

#include "silhouette/ZELSharpnessMap.h"
#include "tests/support/JsonReader.h"
#include "tests/support/MatFixture.h"
#include "tests/support/PhotoFixtures.h"
#include "tests/support/ToolRun.h"

namespace {

using Mask = CVGMemoryArray2D<char>;

// Draws one mask, writes it to disk for the tool and also builds a map from it directly, so the
// two can differ only through the tool's reading, querying or printing. Simple shapes are checked
// against figures known by hand, and the slanted or scaled answers against the map. The last runs
// check the exit codes.
TEST(SharpnessMapTool, PrintsLoopsScalesAndQueries) {
  photo_test::PrivateTmpDir tmp;
  const std::string pgm = tmp.File("mask.pgm").string();
  // A bar 6 pixels wide and a disc.
  Mask mask(120, 90);
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 120; ++x) {
      const bool bar = x >= 10 && x < 16 && y >= 5 && y < 85;
      // The disc spans columns 41 to 99 and the bar ends at 15, so they stay apart and give two
      // loops.
      const bool disc = (x - 70) * (x - 70) + (y - 45) * (y - 45) < 30 * 30;
      // Zero marks the object and 1 the background.
      mask.Row(y)[x].value = bar || disc ? 0 : 1;
    }
  matfixture::WriteMask(mask, pgm);
  const ZELSharpnessMap map(mask);

  const ToolRun run = RunTool(std::string(TAVO_SHARPNESS_MAP) + " " + pgm +
                              " --query 12.5,40,1,0,1 --query 70,45,0,-1,2.5 --query 5,2,1,1,1");
  ASSERT_EQ(run.status, 0) << run.out;
  const tooljson::Value out = tooljson::Parse(run.out);
  EXPECT_EQ(out["width"].Int(), 120);
  EXPECT_EQ(out["loops_found"].Int(), 2);
  ASSERT_EQ(out["scales"].Size(), 10u);
  for (std::size_t s = 0; s < 10; ++s) {
    EXPECT_EQ(out["scales"][s]["step"].Int(), 1 << s);
    EXPECT_EQ(out["scales"][s]["loops"].Int(), map.LoopsAtScale(static_cast<int>(s)));
  }
  EXPECT_EQ(out["scales"][0]["loops"].Int(), 2);
  // The last step, 1 << 9 = 512, exceeds the whole 120 by 90 mask, so no loop survives.
  EXPECT_EQ(out["scales"][9]["loops"].Int(), 0);

  const tooljson::Value& queries = out["queries"];
  ASSERT_EQ(queries.Size(), 3u);
  // Across the bar: 7 between the background pixels beside it.
  EXPECT_TRUE(queries[0]["inside"].Bool());
  EXPECT_TRUE(queries[0]["span"]["result"].Bool());
  // The nearest background columns are 9 and 16, and 16 - 9 = 7. The query at 12.5 lies midway,
  // hence the edge distance of 3.5.
  EXPECT_EQ(queries[0]["span"]["width"].Number(), 7.0);
  EXPECT_TRUE(queries[0]["edge"]["found"].Bool());
  EXPECT_EQ(queries[0]["edge"]["distance"].Number(), 3.5);
  // Up from the disc's centre at scale 2.5 (index 1), as the map answers.
  bool found;
  CVGFixedSizeVector<2> target;
  double distance, sharpness;
  const CVGFixedSizeVector<2> tangent = map.LocateSilhouetteEdge({70, 45}, {0, -1}, 25, 2.5, found, target,
                                                                 distance, sharpness);
  // Scale 2.5 lies between the steps 2 and 4 and is answered at step 2, index 1.
  EXPECT_EQ(queries[1]["scale_index"].Int(), 1);
  EXPECT_EQ(queries[1]["scan_direction"].Int(), 1);
  EXPECT_EQ(queries[1]["edge"]["found"].Bool(), found);
  EXPECT_NEAR(queries[1]["edge"]["distance"].Number(), distance, 1e-9);
  EXPECT_NEAR(queries[1]["edge"]["sharpness"].Number(), sharpness, 1e-9);
  EXPECT_NEAR(queries[1]["edge"]["tangent"][0].Number(), tangent.x, 1e-9);
  EXPECT_NEAR(queries[1]["edge"]["target"][1].Number(), target.y, 1e-9);
  // The point (5, 2) lies left of the bar and above it.
  EXPECT_FALSE(queries[2]["inside"].Bool());

  EXPECT_EQ(RunTool(std::string(TAVO_SHARPNESS_MAP) + " --help").status, 0);
  // An unknown option, a query with too few numbers and a query without a value are usage errors,
  // status 2; a mask file that does not exist gives 1.
  EXPECT_EQ(RunTool(std::string(TAVO_SHARPNESS_MAP) + " " + pgm + " --bogus 2>/dev/null").status, 2);
  EXPECT_EQ(RunTool(std::string(TAVO_SHARPNESS_MAP) + " " + pgm + " --query 1,2,3 2>/dev/null").status, 2);
  EXPECT_EQ(RunTool(std::string(TAVO_SHARPNESS_MAP) + " " + pgm + " --query 2>/dev/null").status, 2);
  EXPECT_EQ(RunTool(std::string(TAVO_SHARPNESS_MAP) + " " + tmp.File("none.pgm").string() + " 2>/dev/null").status,
            1);
}

}  // namespace
