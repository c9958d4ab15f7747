// merge-texture on a hue-gradient sphere photographed by render-fixture.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "imaging/CVGImageIO.h"
#include "tests/support/JsonReader.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ToolRun.h"

namespace {

// A sphere of radius 0.3 at the origin: outward, counter-clockwise faces.
void WriteSphere(const std::filesystem::path& path, int rings, int segments) {
  const double pi = std::acos(-1.0);
  std::ofstream out(path);
  // Two poles plus rings - 1 circles of vertices. With 8 rings and 12 segments that is 2 + 7 * 12
  // = 86 vertices. The faces are 12 at each pole and 24 in each of the 6 bands between circles,
  // 168 in all. Both counts stand in the header, so they must match what the loops below write.
  const int vertices = 2 + (rings - 1) * segments, faces = 2 * segments * (rings - 1);
  out << "OFF\n" << vertices << " " << faces << " 0\n0 0 0.3\n";
  // The loop leaves out i = 0 and i = rings, which are the poles. They are written once each, as
  // the first and the last vertex.
  for (int i = 1; i < rings; ++i)
    for (int j = 0; j < segments; ++j) {
      const double t = pi * i / rings, p = 2 * pi * j / segments;
      out << 0.3 * std::sin(t) * std::cos(p) << " " << 0.3 * std::sin(t) * std::sin(p) << " " << 0.3 * std::cos(t) << "\n";
    }
  out << "0 0 -0.3\n";
  const int south = vertices - 1;
  // Vertex number of place j on circle i, where the 1 skips the north pole. The remainder closes
  // the circle: with 12 segments, ring(1, 12) is ring(1, 0), vertex 1.
  auto ring = [segments](int i, int j) { return 1 + (i - 1) * segments + (j % segments); };
  for (int j = 0; j < segments; ++j) out << "3 0 " << ring(1, j) << " " << ring(1, j + 1) << "\n";
  // Each four-sided patch between two circles is split along the diagonal from (i, j) to (i + 1, j
  // + 1), and both halves keep the same turning sense.
  for (int i = 1; i + 1 < rings; ++i)
    for (int j = 0; j < segments; ++j) {
      out << "3 " << ring(i, j) << " " << ring(i + 1, j) << " " << ring(i + 1, j + 1) << "\n";
      out << "3 " << ring(i, j) << " " << ring(i + 1, j + 1) << " " << ring(i, j + 1) << "\n";
    }
  // Here j + 1 comes before j, the reverse of the north fan, because the pole is now on the other
  // side. Without the swap these faces would point inward.
  for (int j = 0; j < segments; ++j) out << "3 " << south << " " << ring(rings - 1, j + 1) << " " << ring(rings - 1, j) << "\n";
}

TEST(MergeTextureTool, WritesTheMapAndItsFigures) {
  const ScratchFolder folder;
  WriteSphere(folder.path / "mesh.off", 8, 12);
  const std::string mesh = (folder.path / "mesh.off").string() + ",1,0,0,0.3";
  int k = 0;
  // Six views, 60 degrees apart. The files of a view share one stem, such as view0.png,
  // view0_mask.pgm, view0_ids.tif and view0.json, and the merge tool is later given the folder
  // that holds them.
  for (const int azimuth : {0, 60, 120, 180, 240, 300}) {
    const std::string name = (folder.path / ("view" + std::to_string(k++))).string();
    const ToolRun fixture =
        RunTool(std::string(TAVO_RENDER_FIXTURE) + " " + name + ".png --size 400x300 --supersample 1 --elevation 25 " +
                "--distance 2.4 --azimuth " + std::to_string(azimuth) + " --mesh " + mesh +
                " --albedo hue,1,0.6,0.8,1.5 --unlit --mask " + name + "_mask.pgm --triangle-ids " + name +
                "_ids.tif --truth " + name + ".json");
    ASSERT_EQ(fixture.status, 0) << fixture.out;
  }
  const std::filesystem::path map = folder.path / "out" / "map.png";
  // The map goes into a subfolder, apart from the view files, and that folder is made before the
  // tool runs.
  std::filesystem::create_directories(map.parent_path());
  const ToolRun run = RunTool(std::string(TAVO_MERGE_TEXTURE) + " " + folder.path.string() + " --map-size 256 --out " +
                              map.string());
  ASSERT_EQ(run.status, 0) << run.out;
  // What the tool prints has to parse as JSON, so other text mixed into its output would break the
  // checks that follow.
  const tooljson::Value out = tooljson::Parse(run.out);
  EXPECT_EQ(out["map_size"].Int(), 256);
  EXPECT_EQ(out["triangles"].Int(), 2 * 12 * 7);
  const tooljson::Value& views = out["views"];
  // A wrong count stops the test here, before the loop goes through the views.
  ASSERT_EQ(views.Size(), 6u);
  for (std::size_t i = 0; i < views.Size(); ++i) {
    EXPECT_GE(views[i]["S"].Int(), 1);
    EXPECT_GE(views[i]["P"].Int(), 0);
    EXPECT_EQ(views[i]["boost"].Int(), 0);
    EXPECT_GE(views[i]["ms"].Number(), 0);
  }
  EXPECT_GT(out["psnr"].Number(), 20);
  EXPECT_LT(out["albedo_error"].Number(), 20);
  int size[2] = {0, 0};
  // The size is taken from the written file, which checks the map itself and not just the figure
  // that the tool reports.
  CVGImageIO::GetImageSize(map, size);
  EXPECT_EQ(size[0], 256);
  EXPECT_EQ(size[1], 256);

  EXPECT_EQ(RunTool(std::string(TAVO_MERGE_TEXTURE) + " --help").status, 0);
  EXPECT_EQ(RunTool(std::string(TAVO_MERGE_TEXTURE) + " --bogus 2>/dev/null").status, 2);
  // Without --map-size the command line is refused with 2. The next call gives a size but names a
  // folder that does not exist, and that failure gives 1. Neither passes --out.
  EXPECT_EQ(RunTool(std::string(TAVO_MERGE_TEXTURE) + " " + folder.path.string() + " 2>/dev/null").status, 2);
  EXPECT_EQ(RunTool(std::string(TAVO_MERGE_TEXTURE) + " " + (folder.path / "none").string() +
                    " --map-size 64 2>/dev/null").status, 1);
}

}  // namespace
