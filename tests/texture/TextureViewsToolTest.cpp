// texture-views on a cube seen by two render-fixture cameras.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/JsonReader.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ToolRun.h"

namespace {

TEST(TextureViewsTool, PrintsRegionsVisibilityAndTheCanvas) {
  const ScratchFolder folder;
  // A cube of side 0.5 standing on the mat, corners counter-clockwise seen
  // from outside.
  std::ofstream(folder.path / "mesh.off") << "OFF\n8 6 0\n"
                                             "-0.25 -0.25 0\n0.25 -0.25 0\n0.25 0.25 0\n-0.25 0.25 0\n"
                                             "-0.25 -0.25 0.5\n0.25 -0.25 0.5\n0.25 0.25 0.5\n-0.25 0.25 0.5\n"
                                             "4 0 3 2 1\n4 4 5 6 7\n4 0 1 5 4\n4 1 2 6 5\n4 2 3 7 6\n4 3 0 4 7\n";
  for (const int azimuth : {30, 150}) {
    const std::string name = "view" + std::to_string(azimuth);
    const ToolRun fixture = RunTool(std::string(TAVO_RENDER_FIXTURE) + " " + (folder.path / (name + ".png")).string() +
                                    " --size 400x300 --supersample 1 --elevation 35 --azimuth " +
                                    std::to_string(azimuth) + " --truth " + (folder.path / (name + ".json")).string());
    ASSERT_EQ(fixture.status, 0);
  }
  const ToolRun run = RunTool(std::string(TAVO_TEXTURE_VIEWS) + " " + folder.path.string());
  ASSERT_EQ(run.status, 0) << run.out;
  const tooljson::Value out = tooljson::Parse(run.out);
  EXPECT_EQ(out["triangles"].Int(), 12);
  const tooljson::Value& views = out["views"];
  ASSERT_EQ(views.Size(), 2u);
  int largest = 0;
  for (std::size_t i = 0; i < 2; ++i) {
    const tooljson::Value& v = views[i];
    const tooljson::Value& r = v["region"];
    EXPECT_EQ(r["width"].Int() % 32, 0);
    EXPECT_EQ(r["width"].Int(), r["x1"].Int() - r["x0"].Int() + 1);
    EXPECT_LT(r["near_depth"].Number(), r["far_depth"].Number());
    largest = std::max({largest, r["width"].Int(), r["height"].Int()});
    // The principal point of the shifted camera: photograph centre minus
    // the region's corner.
    EXPECT_NEAR(v["principal_point"][0].Number(), 199.5 - r["x0"].Int(), 1e-9);
    EXPECT_NEAR(v["principal_point"][1].Number(), 149.5 - r["y0"].Int(), 1e-9);
    EXPECT_GT(v["texel_density"].Number(), 0);
    // From above and aside the top and two sides show: six triangles. The
    // target also lists back faces that show along shared edges, with
    // vanishing weights.
    EXPECT_GE(v["visible_triangles"].Int(), 6);
    EXPECT_LE(v["visible_triangles"].Int(), 12);
    EXPECT_EQ(v["seen"].Int() + v["partly_hidden"].Int() + v["unseen"].Int(), 12);
    EXPECT_GE(v["seen"].Int() + v["partly_hidden"].Int(), 6);
    EXPECT_GE(v["seen"].Int(), 4);
  }
  EXPECT_EQ(out["canvas_size"].Int(), largest);

  // An offset is read whole, however long its text: no offset at all.
  const ToolRun still = RunTool(std::string(TAVO_TEXTURE_VIEWS) + " " + folder.path.string() +
                                " --offset 0.000000000000000000000000,-0.000000000000000000000000,0e-99");
  ASSERT_EQ(still.status, 0) << still.out;
  EXPECT_EQ(still.out, run.out);

  EXPECT_EQ(RunTool(std::string(TAVO_TEXTURE_VIEWS) + " --help").status, 0);
  EXPECT_EQ(RunTool(std::string(TAVO_TEXTURE_VIEWS) + " --bogus 2>/dev/null").status, 2);
  EXPECT_EQ(RunTool(std::string(TAVO_TEXTURE_VIEWS) + " " + (folder.path / "none").string() + " 2>/dev/null").status, 1);
}

}  // namespace
