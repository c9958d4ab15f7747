// The texture builder's photographs from a real engine: cameras, masks and
// colour images through ZELTextureData, also while a GUI thread reads the
// current image under the engine lock.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/CVGException.h"
#include "engine/ZEL.h"
#include "engine/ZELPrivateData.h"
#include "imaging/CVGImageIO.h"
#include "mesh/ZELArrayTriangulation.h"
#include "platform/gl/GLCanvas.h"
#include "tests/support/ScratchFolder.h"
#include "texture/ZELTextureData.h"
#include "texture/ZELTexturer.h"

namespace {

using RGB = CVGPixelOf<CVGRGBCl, char>;
using Grey = CVGPixelOf<CVGItCl, char>;

constexpr int kWidth = 96, kHeight = 72;

// Photograph k: pixel (0, 0) names it.
ZELPrivateData::RGBImage Photo(int k) {
  ZELPrivateData::RGBImage image(kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      image.SetPixel(x, y, RGB(static_cast<std::uint8_t>(40 * k + 10), static_cast<std::uint8_t>(x * 2),
                               static_cast<std::uint8_t>(y * 3)));
  return image;
}

CVGPerspectiveCameraModel Camera(double shift) {
  const double R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const double t[3] = {shift, 0, 6};
  return CVGPerspectiveCameraModel(CVGEuclideanTransformation3D(R, t),
                                   CVGIntrinsicMatrix(200, 210, kWidth / 2.0, kHeight / 2.0));
}

struct EngineScene {
  ScratchFolder folder;
  ZEL engine;
  ZELPrivateData& d = engine.Data();
  ZELPrivateData::MaskImage mask{kWidth, kHeight};

  EngineScene() {
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) mask.SetPixel(x, y, Grey(x < kWidth / 3 ? 1 : 0));
    for (int k = 0; k < 3; ++k) {
      const std::filesystem::path file = folder.path / ("photo" + std::to_string(k) + ".png");
      CVGImageIO::Save(Photo(k), file, 90);
      ZELImageRecord record;
      record.path = CVGString(file.string().c_str());
      record.flags = ZELPrivateData::CameraSolved | (k < 2 ? ZELPrivateData::HasMask : 0);
      record.camera = Camera(0.1 * k);
      if (k < 2) record.mask = ZELPrivateData::PackedMask(mask);
      d.AddImage(record);
    }
  }
};

TEST(TextureData, CamerasMasksAndPhotographsFromTheEngine) {
  EngineScene scene;
  ZELTextureData input(&scene.d);
  for (int k = 0; k < 3; ++k) {
    const CVGPerspectiveCameraModel c = input.GetCamera(k);
    const CVGPerspectiveCameraModel& stored = scene.d.cameras[static_cast<std::size_t>(k)];
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(c.Pose().Translation()[i], stored.Pose().Translation()[i]);
      for (int j = 0; j < 3; ++j) EXPECT_EQ(c.Pose().Rotation()(i, j), stored.Pose().Rotation()(i, j));
    }
    EXPECT_EQ(c.Intrinsics().Fx(), stored.Intrinsics().Fx());
    EXPECT_EQ(c.Intrinsics().Fy(), stored.Intrinsics().Fy());
    EXPECT_EQ(c.Intrinsics().PrincipalPoint().x, stored.Intrinsics().PrincipalPoint().x);
    EXPECT_EQ(c.Intrinsics().PrincipalPoint().y, stored.Intrinsics().PrincipalPoint().y);
  }
  const ZELPrivateData::MaskImage mask(input.GetMask(1));
  ASSERT_EQ(mask.Width(), kWidth);
  for (int x = 0; x < kWidth; ++x) EXPECT_EQ(mask.GetPixel(x, 5).value, x < kWidth / 3 ? 1 : 0);
  const CVGGenericImage2D none = input.GetMask(2);
  EXPECT_TRUE(!none.HasBody() || none.Width() == 0);

  const ZELPrivateData::RGBImage photo(input.GetColourImage(2));
  EXPECT_EQ(scene.d.currentImageIndex, 2);
  EXPECT_TRUE(photo.SharesBodyWith(scene.d.currentImage));
  const ZELPrivateData::RGBImage expected = Photo(2);
  ASSERT_EQ(photo.Width(), kWidth);
  ASSERT_EQ(photo.Height(), kHeight);
  for (int y = 0; y < kHeight; y += 5)
    for (int x = 0; x < kWidth; x += 3) ASSERT_EQ(photo.GetPixel(x, y), expected.GetPixel(x, y));

  EXPECT_THROW(input.GetCamera(3), CVGException);
  EXPECT_THROW(input.GetColourImage(-1), CVGException);
}

// The builder cuts a view's region out of an engine photograph and its mask.
TEST(TextureData, TheBuilderCutsRegionsFromEnginePhotographs) {
  EngineScene scene;
  ZELTextureData input(&scene.d);
  hvector<ZELFloatVector3> v;
  for (const auto& p : {ZELFloatVector3{-0.6f, -0.5f, 0}, ZELFloatVector3{0.6f, -0.5f, 0},
                        ZELFloatVector3{0.6f, 0.5f, 0.2f}, ZELFloatVector3{-0.6f, 0.5f, 0}})
    v.push_back(p);
  hvector<ZELSimpleTriangle> t;
  t.push_back(ZELSimpleTriangle(0, 1, 2));
  t.push_back(ZELSimpleTriangle(0, 2, 3));
  const ZELArrayTriangulation surface(v, t);
  const int views[] = {1, 0};
  ZELTexturer texturer(&input, views, views + 2, &surface, 64, false, 1, false);
  texturer.ComputeCanvasSize();
  ZELTexturer::RGBImage colour;
  ZELTexturer::GreyImage mask;
  texturer.LoadROI(colour, mask);
  const ZELTexturer::ROI& r = texturer.Regions()[0];
  ASSERT_EQ(colour.Width(), r.width);
  ASSERT_EQ(mask.Height(), r.height);
  EXPECT_EQ(scene.d.currentImageIndex, 1);
  for (int x = 0; x < r.width; ++x)
    EXPECT_EQ(mask.GetPixel(x, r.height / 2).value, x + r.x0 < kWidth / 3 ? 255 : 0) << x;
  EXPECT_EQ(colour.GetPixel(r.width - 3, r.height / 2), Photo(1).GetPixel(r.x0 + r.width - 3, r.y0 + r.height / 2));
}

// A GUI thread reads the current image under the engine lock while the
// adapter makes every view current in turn: it always sees a whole
// photograph.
TEST(TextureData, AGuiThreadReadsTheCurrentImageWhileViewsLoad) {
  EngineScene scene;
  ZELTextureData input(&scene.d);
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, torn{0};
  std::thread gui([&] {
    while (!done.load()) {
      ZELLockGuard guard(scene.d);
      const ZELPrivateData::RGBImage& image = scene.d.currentImage;
      if (image.Width() == 0) continue;
      // The image cache keeps photographs as JPEG: levels move a little.
      const int r = image.GetPixel(0, 0).r;
      const int k = (r + 10) / 40;
      if (image.Width() != kWidth || image.Height() != kHeight || k < 0 || k > 2 || std::abs(r - (40 * k + 10)) > 4)
        ++torn;
      ++reads;
    }
  });
  for (int round = 0; round < 20; ++round)
    for (int k = 0; k < 3; ++k) {
      const ZELPrivateData::RGBImage photo(input.GetColourImage(k));
      EXPECT_NEAR(photo.GetPixel(0, 0).r, 40 * k + 10, 4);
    }
  done = true;
  gui.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_GT(reads.load(), 0);
}

}  // namespace
