// Views of the model through cameras no photograph was taken with: a new
// image whose mask is the model seen from a viewpoint (against the fixture
// renderer's object mask of the same camera), and the textured model
// rendered from a look-at view into image files (against the fixture
// renderer's unlit picture of the same mesh and albedo).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "RenderModelFixture.h"
#include "TexturerFixture.h"
#include "HueTexturedScene.h"
#include "core/CVGException.h"
#include "engine/ZEL.h"
#include "imaging/CVGImageIO.h"
#include "platform/gl/GLCanvas.h"
#include "tests/support/MatFixture.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/TextureTruth.h"
#include "texture/ZELMapTexModel.h"
#include "texture/ZELPaint3D.h"
#include "TextureImages.h"

namespace {

using GreyImage = CVGMemoryArray2D<char>;
using RGBImage = ZELPrivateData::RGBImage;

using namespace huescene;

// The sphere and box of the image-space tests, finer, on a 768 map.
struct TexturedProject : Scene {
  TexturedProject() : Scene(20, 40, 768) {}
};


// Whether the engine-polarity mask (0 object) has the other value within
// band pixels of (x, y).
bool NearOutline(const GreyImage& mask, int x, int y, int band) {
  const bool object = teximg::ByteAt(mask, x, y) == 0;
  for (int v = std::max(0, y - band); v <= std::min(mask.Height() - 1, y + band); ++v)
    for (int u = std::max(0, x - band); u <= std::min(mask.Width() - 1, x + band); ++u)
      if ((teximg::ByteAt(mask, u, v) == 0) != object) return true;
  return false;
}

std::string Head(const std::filesystem::path& path, std::size_t n) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(n, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(n));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

RGBImage ReadAsBMP(const std::filesystem::path& path, const std::filesystem::path& scratch) {
  const std::filesystem::path copy = scratch / (path.filename().string() + ".bmp");
  std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
  return RGBImage(CVGImageIO::Load(copy));
}

class SyntheticView : public RenderModelTest {};

TEST_F(SyntheticView, VirtualImageAddsTheModelsMaskThroughTheViewCamera) {
  TexturedProject p;
  ZELPrivateData& d = p.engine.Data();
  const double f = 330.0, px = 161.0, py = 117.5;
  // Image 0 was taken from the very viewpoint.
  p.engine.AddImage("photo.png");
  d.cameras[0] = ViewCamera(f, f, px, py);
  d.flags[0] = ZELPrivateData::CameraSolved;

  p.engine.RenderVirtualImage("virtual.png", kEye, kCentre, kUp, static_cast<float>(f), static_cast<float>(f),
                              static_cast<float>(px), static_cast<float>(py));
  ASSERT_EQ(p.engine.GetImageCount(), 2);
  EXPECT_EQ(d.flags[1], 0x13);
  EXPECT_STREQ(TextOf(p.engine.GetImagePath(1)), "virtual.png");

  // The camera is the view's, nudged off image 0's by at most 1e-6.
  const CVGPerspectiveCameraModel& made = d.cameras[1];
  const CVGPerspectiveCameraModel& taken = d.cameras[0];
  double moved = 0.0;
  for (int k = 0; k < 3; ++k) {
    moved = std::max(moved, std::abs(made.Pose().Translation()[k] - taken.Pose().Translation()[k]));
    for (int j = 0; j < 3; ++j)
      EXPECT_NEAR(made.Pose().Rotation()(k, j), taken.Pose().Rotation()(k, j), 1e-6) << k << ',' << j;
  }
  EXPECT_GT(moved, 0.0);
  EXPECT_LE(moved, 1e-6 + 1e-12);
  EXPECT_DOUBLE_EQ(made.Intrinsics().Fx(), f);
  EXPECT_DOUBLE_EQ(made.Intrinsics().PrincipalPoint().y, py);

  // Its mask is the renderer's object mask of that camera off the outline.
  const GreyImage mask = d.masks[1].Unpack();
  ASSERT_EQ(mask.Width(), W);
  ASSERT_EQ(mask.Height(), H);
  const matfixture::Render truth = p.Photograph(made);
  long object = 0, wrong = 0, differing = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      object += teximg::ByteAt(truth.mask, x, y) == 0;
      ASSERT_TRUE(teximg::ByteAt(mask, x, y) <= 1);
      if ((teximg::ByteAt(mask, x, y) == 0) == (teximg::ByteAt(truth.mask, x, y) == 0)) continue;
      ++differing;
      if (!NearOutline(truth.mask, x, y, 1)) ++wrong;
    }
  EXPECT_GT(object, 5000);
  EXPECT_EQ(wrong, 0);
  // Both sample the pixel centres: they part only where a centre grazes an
  // edge.
  std::printf("virtual image's mask: %ld of %ld object pixels differ from the object mask\n", differing, object);
  EXPECT_LT(differing, object / 100 + 5);
}

TEST_F(SyntheticView, TexturedViewMatchesTheRenderersPicture) {
  ScratchFolder folder("tavo-synthetic");
  TexturedProject p;
  const std::filesystem::path tmp = folder.path / "view.TMP", second = folder.path / "copy.bmp";
  p.engine.SetSyntheticView(static_cast<float>(kFov), static_cast<float>(W) / H, 0, 0, kEye, kCentre, kUp, W, H,
                            tmp.string().c_str(), second.string().c_str());
  ASSERT_TRUE(p.engine.Data().paint) << "the paint-back state stays";
  ASSERT_NE(p.engine.Data().paint->GetViewModel(), nullptr);
  EXPECT_EQ(Head(tmp, 2), "BM");
  EXPECT_EQ(Head(second, 2), "BM");
  const RGBImage view = ReadAsBMP(tmp, folder.path);
  ASSERT_EQ(view.Width(), W);
  ASSERT_EQ(view.Height(), H);
  const RGBImage copy(CVGImageIO::Load(second));
  ASSERT_TRUE(std::equal(view.cbegin(), view.cend(), copy.cbegin(),
                         [](auto a, auto b) { return a.r == b.r && a.g == b.g && a.b == b.b; }));

  // The same look-at view as a camera: fy from the field of view, pixel
  // centres half a pixel in from GL's window corner.
  const double fy = (H / 2.0) / std::tan(kFov / 2.0 * std::numbers::pi / 180.0);
  const matfixture::Render truth = p.Photograph(ViewCamera(fy, fy, (W - 1) / 2.0, (H - 1) / 2.0));
  double squared = 0.0;
  long n = 0, objectPixels = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      if (teximg::ByteAt(truth.mask, x, y) != 0) continue;
      ++objectPixels;
      if (NearOutline(truth.mask, x, y, 2)) continue;
      const auto a = view.ConstRow(y)[x];
      const auto b = CVGMemoryArray2D<CVGPixelOf<CVGRGBCl, char>>(truth.image).ConstRow(y)[x];
      for (const auto& [u, v] : {std::pair{a.r, b.r}, std::pair{a.g, b.g}, std::pair{a.b, b.b}}) {
        const double e = static_cast<double>(static_cast<std::uint8_t>(u)) - static_cast<std::uint8_t>(v);
        squared += e * e;
        ++n;
      }
    }
  ASSERT_GT(objectPixels, 5000);
  const double psnr = 10.0 * std::log10(255.0 * 255.0 / (squared / static_cast<double>(n)));
  EXPECT_GT(psnr, 35.0);
  RecordProperty("psnr_db", std::to_string(psnr));
}

TEST_F(SyntheticView, FileFormatsCanvasClampAndTheSyntheticFlag) {
  ScratchFolder folder("tavo-synthetic");
  TexturedProject p;
  ZELPrivateData& d = p.engine.Data();
  const std::filesystem::path jpg = folder.path / "view.jpg", last = folder.path / "last.Tmp";
  p.engine.AddImage("first.png");
  p.engine.AddImage("second.png");
  p.engine.SetSilhouettePath(0, jpg.string().c_str());
  p.engine.SetSilhouettePath(1, last.string().c_str());

  // Not the last image's silhouette: a JPEG, no flag.
  p.engine.SetSyntheticView(static_cast<float>(kFov), 1.0f, 0, 0, kEye, kCentre, kUp, 200, 150, jpg.string().c_str());
  EXPECT_EQ(static_cast<std::uint8_t>(Head(jpg, 3)[0]), 0xFF);
  EXPECT_EQ(static_cast<std::uint8_t>(Head(jpg, 3)[1]), 0xD8);
  EXPECT_EQ(d.flags[0] & ZELPrivateData::SyntheticView, 0);
  EXPECT_EQ(d.flags[1] & ZELPrivateData::SyntheticView, 0);

  // The last image's silhouette, larger than the canvas: BMP at the canvas
  // size, the last image marked, a new paint-back state.
  SetGLCanvasSizeCap(128);
  p.engine.SetSyntheticView(static_cast<float>(kFov), 1.0f, 0, 0, kEye, kCentre, kUp, 300, 200, last.string().c_str());
  const RGBImage clamped = ReadAsBMP(last, folder.path);
  EXPECT_EQ(clamped.Width(), 128);
  EXPECT_EQ(clamped.Height(), 128);
  EXPECT_EQ(d.flags[0] & ZELPrivateData::SyntheticView, 0);
  EXPECT_EQ(d.flags[1] & ZELPrivateData::SyntheticView, ZELPrivateData::SyntheticView);
  EXPECT_NE(d.paint.get(), nullptr);

  // A path the writer cannot use: its exception passes.
  const std::string unwritable = (folder.path / "missing" / "view.jpg").string();
  EXPECT_THROW(p.engine.SetSyntheticView(static_cast<float>(kFov), 1.0f, 0, 0, kEye, kCentre, kUp, 64, 64,
                                         unwritable.c_str()),
               std::exception);
}

TEST_F(SyntheticView, DepthRangeFitsTheModelsBox) {
  hvector<ZELFloatVector3> box;
  box.push_back({-1, -1, -1});
  box.push_back({1, 1, 1});
  const double r = std::sqrt(3.0) * 1.1;
  struct Case {
    double eye[3];
    double nearDepth, farDepth;
  };
  const Case cases[] = {{{0, 0, 10}, 10 - r, 10 + r}, {{0.5, 0, 0}, 0.001, 0.5 + r}};
  for (const Case& c : cases) {
    double nearDepth = 0, farDepth = 0;
    const double centre[3] = {0, 0, 0};
    ViewDepthRange(box, c.eye, centre, nearDepth, farDepth);
    EXPECT_NEAR(nearDepth, c.nearDepth, 1e-12);
    EXPECT_NEAR(farDepth, c.farDepth, 1e-12);
  }
}

}  // namespace
