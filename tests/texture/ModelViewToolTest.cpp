// The model-view tool on projects the engine saves: the coverage mask of an
// image's camera against the fixture renderer's object mask, the synthetic
// view of a textured model, and its command line.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "engine/ZEL.h"
#include "imaging/CVGImageIO.h"
#include "tests/support/ExportFixtures.h"
#include "tests/support/JsonReader.h"
#include "tests/support/MatFixture.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ToolRun.h"
#include "TextureImages.h"

#ifdef TAVO_MODEL_VIEW

namespace {

using GreyImage = CVGMemoryArray2D<char>;

std::string Quote(const std::filesystem::path& path) { return "'" + path.string() + "'"; }


TEST(ModelViewTool, CoverageOfAnImagesCameraIsTheRenderersObjectMask) {
  ScratchFolder scratch("tavo-model-view");
  const int W = 240, H = 180;
  matfixture::Scene scene;
  scene.width = W;
  scene.height = H;
  scene.camera = matfixture::LookAtCamera(W, H, 260, 35, 30, 0, 3.0);
  scene.supersampling = 1;
  matfixture::MeshObject box;
  for (int k = 0; k < 8; ++k)
    box.mesh.vertices.push_back({(k & 1) ? 0.4 : -0.4, (k & 2) ? 0.3 : -0.3, (k & 4) ? 0.5 : 0.0});
  const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& f : faces) {
    box.mesh.triangles.push_back({f[0], f[1], f[2]});
    box.mesh.triangles.push_back({f[0], f[2], f[3]});
  }
  scene.meshes.push_back(box);
  const matfixture::Render truth = matfixture::RenderScene(scene);

  {
    ZEL engine;
    ZELPrivateData& d = engine.Data();
    for (const auto& v : box.mesh.vertices)
      d.vertices.push_back({static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])});
    for (const auto& t : box.mesh.triangles) d.triangles.push_back({t[0], t[1], t[2]});
    d.hasModel = true;
    engine.AddImage("view.png");
    d.cameras[0] = matfixture::CameraModelOf(scene.camera);
    d.masks[0] = ZELPrivateData::PackedMask(truth.mask);
    d.flags[0] = ZELPrivateData::CameraSolved | ZELPrivateData::HasMask;
    engine.SaveProject(scratch.path / "box.zel");
  }

  const std::filesystem::path out = scratch.path / "coverage.pgm";
  const ToolRun run =
      RunTool(std::string(TAVO_MODEL_VIEW) + " " + Quote(scratch.path / "box.zel") + " --image 0 " + Quote(out));
  ASSERT_EQ(run.status, 0) << run.out;
  const tooljson::Value result = tooljson::Parse(run.out);
  EXPECT_EQ(result["size"][0].Int(), W);
  EXPECT_EQ(result["size"][1].Int(), H);
  EXPECT_GE(result["canvas"][0].Int(), W);
  EXPECT_GE(result["ms"].Number(), 0.0);
  const GreyImage coverage(CVGImageIO::Load(out));
  ASSERT_EQ(coverage.Width(), W);
  ASSERT_EQ(coverage.Height(), H);
  long covered = 0, wrong = 0, object = 0, differing = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const bool drawn = teximg::ByteAt(coverage, x, y) == 255, inTruth = teximg::ByteAt(truth.mask, x, y) == 0;
      covered += drawn;
      object += inTruth;
      if (drawn == inTruth) continue;
      ++differing;
      bool nearOutline = false;
      for (int v = std::max(0, y - 1); v <= std::min(H - 1, y + 1); ++v)
        for (int u = std::max(0, x - 1); u <= std::min(W - 1, x + 1); ++u) nearOutline |= (teximg::ByteAt(truth.mask, u, v) == 0) != inTruth;
      wrong += !nearOutline;
    }
  EXPECT_GT(object, 3000);
  EXPECT_EQ(wrong, 0);
  // Both sample the pixel centres: they part only where a centre grazes an
  // edge.
  std::printf("coverage mask: %ld of %ld object pixels differ from the object mask\n", differing, object);
  EXPECT_LT(differing, object / 100 + 5);
  EXPECT_EQ(result["covered"].Number(), static_cast<double>(covered));
}

TEST(ModelViewTool, SyntheticViewOfATexturedProject) {
  ScratchFolder scratch("tavo-model-view");
  {
    ZEL engine;
    exportfixtures::TwoMapCube(engine);
    engine.Data().mapTriangleCounts.Write()[0] = 12u;  // one map
    engine.Data().textureMaps.erase(1);
    engine.Data().mapTriangleCounts.erase(1);
    engine.SaveProject(scratch.path / "cube.zel");
  }
  const std::filesystem::path out = scratch.path / "view.bmp";
  const ToolRun run = RunTool(std::string(TAVO_MODEL_VIEW) + " " + Quote(scratch.path / "cube.zel") +
                              " --eye 5,4,6 --at 0,0,1 --up 0,0,1 --fov 40 --size 160x120 " + Quote(out));
  ASSERT_EQ(run.status, 0) << run.out;
  const tooljson::Value result = tooljson::Parse(run.out);
  EXPECT_EQ(result["size"][0].Int(), 160);
  EXPECT_EQ(result["size"][1].Int(), 120);
  const long covered = static_cast<long>(result["covered"].Number());
  EXPECT_GT(covered, 1500);
  EXPECT_LT(covered, 160 * 120 / 2);
  // The map's colours are never black; the cleared background is.
  const CVGMemoryArray2D<CVGPixelOf<CVGRGBCl, char>> view(CVGImageIO::Load(out));
  ASSERT_EQ(view.Width(), 160);
  long lit = 0;
  for (const auto* p = view.cbegin(); p != view.cend(); ++p) lit += (p->r | p->g | p->b) != 0;
  EXPECT_NEAR(static_cast<double>(lit), static_cast<double>(covered), 0.02 * static_cast<double>(covered));
}

TEST(ModelViewTool, AnswersHelpAndRefusesWhatItCannotDo) {
  ScratchFolder scratch("tavo-model-view");
  const std::string tool = TAVO_MODEL_VIEW;
  EXPECT_EQ(RunTool(tool + " --help").status, 0);
  for (const char* args : {" --bogus a.zel b.pgm", " a.zel b.pgm", " a.zel --image 0 --eye 1,2,3 b.pgm",
                                  " a.zel --eye 1,2 --at 0,0,0 --up 0,0,1 --fov 40 b.png",
                                  " a.zel --eye 1,2,3 --at 0,0,0 --up 0,0,1 b.png", " a.zel --image x b.pgm"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(RunTool(tool + args + " 2>/dev/null").status, 2);
  }
  const ToolRun missing =
      RunTool(tool + " " + Quote(scratch.path / "none.zel") + " --image 0 " + Quote(scratch.path / "o.pgm"));
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(tooljson::Parse(missing.out).Has("error")) << missing.out;
  EXPECT_FALSE(std::filesystem::exists(scratch.path / "o.pgm"));
}

}  // namespace

#endif
