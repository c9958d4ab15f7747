// "Auto Mask Image" and "Shrink Wrap Mask" on rendered photographs of an
// object on the mat in front of a plain card, seen by known cameras, scored
// against the render's class of every pixel as "Mask All" is scored (one cell
// from the edges), but only on the far side of the seed row (the row of the
// base point, mat side 2 for these views): the automatic levels cover that
// part of the picture alone, and a step writes background below it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/ZEL.h"
#include "masking/ZELAutoMasker.h"
#include "masking/ZELBackdropMasker.h"
#include "masking/ZEL_Masking.h"
#include "RenderedScenes.h"

namespace {

using namespace maskingscenes;
using ByteImage = CVGMemoryArray2D<char>;

struct Photograph {
  Scene scene;
  Render render;
  int seedRow = 0;
};

Photograph Shoot(Object object, double azimuth, double elevation) {
  Photograph p;
  p.scene = SceneOf(object, azimuth, elevation, true);
  p.render = RenderScene(p.scene);
  const CVGPerspectiveCameraModel camera = matfixture::CameraModelOf(p.scene.camera);
  const ZELMaskingGeometry g = FindMaskingGeometry(p.scene.width, p.scene.height, camera, true, {});
  EXPECT_EQ(ZELAutoMasker::MatSide(g.base, g.up), 2);
  p.seedRow = static_cast<int>(g.base.y);
  return p;
}

// The class image with the pixels outside rows 0 .. last and outside the
// box (x0..x1, y0..y1) made wall, which is not scored.
ByteImage Scored(const ByteImage& classes, int last, int x0 = 0, int x1 = 1 << 30, int y0 = 0, int y1 = 1 << 30) {
  ByteImage out = classes;
  out.Detach();
  for (int y = 0; y < out.Height(); ++y)
    for (int x = 0; x < out.Width(); ++x)
      if (y > last || x < x0 || x > x1 || y < y0 || y > y1)
        out.Row(y)[x].value = static_cast<std::uint8_t>(PixelClass::Wall);
  return out;
}

struct Engine {
  explicit Engine(const Photograph& p) {
    engine.AddImage("photograph.png");
    d.currentImage = ZELPrivateData::RGBImage(p.render.image);
    d.currentImageIndex = 0;
    d.cameras[0] = matfixture::CameraModelOf(p.scene.camera);
    d.flags[0] = ZELPrivateData::CameraSolved;
    d.currentMask = ByteImage(p.scene.width, p.scene.height);
    d.currentMask.Fill(CVGPixelOf<CVGItCl, char>(0));
  }
  ZEL engine;
  ZELPrivateData& d = engine.Data();
};

struct View {
  Object object;
  double azimuth, elevation;
};
const View kViews[] = {{BoxObject, 30, 20}, {SphereObject, 120, 30}, {BlobObject, 240, 20}, {BoxObject, 300, 30}};

std::string Name(const View& v) {
  return std::string(kObjectNames[v.object]) + " azimuth " + std::to_string(static_cast<int>(v.azimuth)) +
         " elevation " + std::to_string(static_cast<int>(v.elevation));
}

TEST(ShrinkWrapScenes, AutoMaskAtItsOwnPercentMeetsTheBounds) {
  for (const View& v : kViews) {
    const Photograph p = Shoot(v.object, v.azimuth, v.elevation);
    Engine e(p);
    const int percent = e.engine.AutoMaskImage();
    e.engine.ShrinkWrapRegion(percent, -1, -1, -1, -1);
    int block = 0, step = 0;
    ZELAutoMasker::CellSizes(p.scene.width, p.scene.height, block, step);
    // One cell from the region's edges, as from the image's: the level's rim
    // is backdrop.
    const MaskScore s = ScoreObjectMask(Scored(p.render.classes, p.seedRow - block), e.d.currentMask, block);
    std::printf("%s: percent %d, recall %.4f IoU %.4f over %lld pixels\n", Name(v).c_str(), percent, s.recall, s.iou,
                s.scored);
    EXPECT_GT(s.scored, 10000) << Name(v);
    EXPECT_GE(s.recall, 0.99) << Name(v);
    EXPECT_GE(s.iou, 0.9) << Name(v);
  }
}

TEST(ShrinkWrapScenes, FromTheBorderFrameTheBestPercentForARectangleMeetsTheBound) {
  for (const View& v : kViews) {
    const Photograph p = Shoot(v.object, v.azimuth, v.elevation);
    Engine e(p);
    e.engine.SetupShrinkWrapDetection(1);
    const ByteImage frame = e.d.currentMask;
    // The object's box above the seed row, grown by 20 pixels.
    int x0 = p.scene.width, x1 = -1, y0 = p.scene.height, y1 = -1;
    for (int y = 0; y <= p.seedRow; ++y)
      for (int x = 0; x < p.scene.width; ++x)
        if (p.render.classes.ConstRow(y)[x].value == static_cast<std::uint8_t>(PixelClass::Object))
          x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    ASSERT_GE(x1, 0) << Name(v);
    x0 = std::max(0, x0 - 20), x1 = std::min(p.scene.width - 1, x1 + 20);
    y0 = std::max(0, y0 - 20), y1 = std::min(p.scene.height - 1, y1 + 20);
    const ByteImage classes = Scored(p.render.classes, p.seedRow, x0, x1, y0, y1);
    double best = 0;
    int bestPercent = -1;
    for (int percent = 0; percent <= 100; percent += 5) {
      e.d.currentMask = frame;
      e.d.currentMask.Detach();
      e.engine.ShrinkWrapRegion(percent, x0, x1, y1, y0);
      const MaskScore s = ScoreObjectMask(classes, e.d.currentMask, 0);
      if (s.iou > best) best = s.iou, bestPercent = percent;
    }
    std::printf("%s: rectangle %d..%d x %d..%d, best IoU %.4f at %d percent\n", Name(v).c_str(), x0, x1, y0, y1, best,
                bestPercent);
    EXPECT_GE(best, 0.9) << Name(v);
  }
}

}  // namespace
