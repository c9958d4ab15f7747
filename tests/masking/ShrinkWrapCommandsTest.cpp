// The engine's "Auto Mask Image" and "Shrink Wrap Mask" operations.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/CVGException.h"
#include "engine/ZEL.h"
#include "masking/ZELBackdropMasker.h"
#include "MaskingFixtures.h"

namespace {

using namespace maskingtest;

bool Same(const ByteImage& a, const ByteImage& b) {
  return a.Width() == b.Width() && a.Height() == b.Height() &&
         std::equal(a.cbegin(), a.cend(), b.cbegin(), [](auto p, auto q) { return p.value == q.value; });
}

// The scene with the mat at row 0 (where the engine's default geometry puts
// it) and a textured subject.
BackdropScene Scene() {
  BackdropScene s;
  s.matAtBottom = false;
  return s;
}

RGBImage Photograph(const BackdropScene& s) { return TexturedRender(s, 5); }

// An engine whose image 0 (of two) is current and shows the image.
struct Engine {
  explicit Engine(const RGBImage& image) {
    engine.AddImage("photo.png");
    engine.AddImage("other.png");
    ZELPrivateData& d = engine.Data();
    d.currentImage = image;
    d.currentImageIndex = 0;
    d.currentMask = Bytes(image.Width(), image.Height(), 0);
  }
  ZEL engine;
  ZELPrivateData& d = engine.Data();
};

// 1 where every pixel of the (2 r + 1) square window, clipped to the image,
// is 1.
ByteImage Eroded(const ByteImage& mask, int r) {
  ByteImage out = Bytes(mask.Width(), mask.Height(), 0);
  for (int y = 0; y < mask.Height(); ++y)
    for (int x = 0; x < mask.Width(); ++x) {
      bool all = true;
      for (int v = std::max(0, y - r); v <= std::min(mask.Height() - 1, y + r) && all; ++v)
        for (int u = std::max(0, x - r); u <= std::min(mask.Width() - 1, x + r) && all; ++u)
          all = At(mask, u, v) == 1;
      Put(out, x, y, all ? 1 : 0);
    }
  return out;
}

TEST(ShrinkWrapCommands, AutoMaskImageWithoutASilhouettePathDoesNothing) {
  Engine e(Photograph(Scene()));
  e.d.silhouettePaths[0] = CVGString("");
  const ByteImage before = e.d.currentMask;
  EXPECT_EQ(e.engine.AutoMaskImage(), 0);
  EXPECT_TRUE(Same(e.d.currentMask, before));
  EXPECT_EQ(What([&] { e.engine.ShrinkWrapRegion(50, -1, -1, -1, -1); }), "shrink wrap not prepared for this image");
  EXPECT_FALSE(e.engine.HasMask(0));
}

TEST(ShrinkWrapCommands, AutoMaskThenTheReturnedPercentTracesTheSubject) {
  const BackdropScene scene = Scene();
  Engine e(Photograph(scene));
  e.d.currentMask = Bytes(3, 3, 1);  // another size: replaced by an empty mask
  const int percent = e.engine.AutoMaskImage();
  ASSERT_EQ(e.d.currentMask.Width(), scene.width);
  EXPECT_TRUE(std::all_of(e.d.currentMask.cbegin(), e.d.currentMask.cend(), [](auto p) { return p.value == 0; }));
  const ZELBackdropMasker& masker = *e.d.backdropMasker;
  EXPECT_EQ(percent, masker.ThresholdToPercent(1.5));
  EXPECT_GT(percent, 0);

  e.engine.ShrinkWrapRegion(percent, -1, -1, -1, -1);
  EXPECT_TRUE(e.engine.HasMask(0));
  long long both = 0, either = 0;
  for (int y = 0; y < scene.height; ++y)
    for (int x = 0; x < scene.width; ++x) {
      const bool truth = InSubject(scene, x, y), marked = At(e.d.currentMask, x, y) == 0;
      both += truth && marked, either += truth || marked;
    }
  EXPECT_GE(static_cast<double>(both) / static_cast<double>(either), 0.9);
  // The threshold is stored back from the levels of automatic masking.
  EXPECT_FLOAT_EQ(e.d.backgroundThreshold, static_cast<float>(masker.ThresholdFromPercent(percent)));
  e.engine.ShrinkWrapRegion(70, 250, 100, 40, 200);
  EXPECT_FLOAT_EQ(e.d.backgroundThreshold, static_cast<float>(masker.ThresholdFromPercent(70)));

  // Another image made current: refused, its mask untouched.
  e.d.currentImageIndex = 1;
  const ByteImage before = e.d.currentMask;
  EXPECT_EQ(What([&] { e.engine.ShrinkWrapRegion(percent, -1, -1, -1, -1); }),
            "shrink wrap not prepared for this image");
  EXPECT_TRUE(Same(e.d.currentMask, before));
  EXPECT_FALSE(e.engine.HasMask(1));
  // The first again, at another size: refused too.
  e.d.currentImageIndex = 0;
  e.d.currentImage = RGBImage(scene.width / 2, scene.height);
  EXPECT_EQ(What([&] { e.engine.ShrinkWrapRegion(percent, -1, -1, -1, -1); }),
            "shrink wrap not prepared for this image");

  e.engine.ClearProject();
  EXPECT_FALSE(e.d.backdropMasker);
}

TEST(ShrinkWrapCommands, SetUpWithoutAMaskOrAModelMakesABorderFrame) {
  // b = W / 100 + 1: 1 at W = 80, 3 at W = 250; the far bands b + 1 wide.
  for (const auto& [W, H, b] : {std::tuple{80, 60, 1}, std::tuple{250, 120, 3}}) {
    BackdropScene scene = Scene();
    scene.width = W, scene.height = H, scene.sx0 = W / 3, scene.sx1 = 2 * W / 3, scene.subjectDepth = H / 2;
    scene.island = false;
    Engine e(Photograph(scene));
    e.d.backgroundThreshold = 2.5f;
    e.engine.SetupShrinkWrapDetection(1);
    const ByteImage& mask = e.d.currentMask;
    ASSERT_EQ(mask.Width(), W);
    ASSERT_EQ(mask.Height(), H);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const bool frame = x < b || x >= W - b - 1 || y < b || y >= H - b - 1;
        ASSERT_EQ(At(mask, x, y), frame ? 1 : 0) << W << ": " << x << ", " << y;
      }
    EXPECT_TRUE(Same(std::as_const(e.d.masks)[0].Unpack(), mask));
    EXPECT_TRUE(e.engine.HasMask(0));
    ASSERT_EQ(e.d.backdropMasker->Levels().size(), 1u);
    // The set-up keeps the threshold: steps do not store it back.
    e.engine.ShrinkWrapRegion(40, -1, -1, -1, -1);
    EXPECT_EQ(e.d.backgroundThreshold, 2.5f);
  }
}

TEST(ShrinkWrapCommands, SetUpErodesAMaskWithContentAndLeavesItAlone) {
  const BackdropScene scene = Scene();
  const RGBImage image = Photograph(scene);
  Engine e(image);
  // Background marked up to 6 pixels from the subject, with a ragged edge.
  ByteImage mask = Bytes(scene.width, scene.height, 0);
  for (int y = 0; y < scene.height; ++y)
    for (int x = 0; x < scene.width; ++x) {
      bool near = false;
      for (int d = -6 - (x + y) % 3; d <= 6 && !near; ++d) near = InSubject(scene, x + d, y) || InSubject(scene, x, y + d);
      if (!near) Put(mask, x, y, 1);
    }
  e.d.currentMask = mask;
  e.engine.SetupShrinkWrapDetection(3);
  EXPECT_TRUE(Same(e.d.currentMask, mask));
  EXPECT_FALSE(e.engine.HasMask(0));
  ASSERT_TRUE(e.d.backdropMasker);
  ASSERT_EQ(e.d.backdropMasker->Levels().size(), 1u);

  // The same level from a brute-force erosion by 3.
  ZELBackdropMasker reference;
  reference.SetBlockSize(e.d.backdropMasker->GetBlockSize());
  reference.SetStepSize(e.d.backdropMasker->GetStepSize());
  reference.SetupShrinkWrap(Eroded(mask, 3), image, 32);
  EXPECT_TRUE(Same(e.d.backdropMasker->Levels()[0], reference.Levels()[0]));
  EXPECT_EQ(e.d.backdropMasker->OriginX(), reference.OriginX());
  EXPECT_EQ(e.d.backdropMasker->OriginY(), reference.OriginY());

  // A mask that the erosion empties: refused, mask and levels unchanged.
  ByteImage thin = Bytes(scene.width, scene.height, 0);
  for (int x = 0; x < scene.width; ++x) Put(thin, x, 10, 1);
  e.d.currentMask = thin;
  const ByteImage level = e.d.backdropMasker->Levels()[0];
  EXPECT_EQ(What([&] { e.engine.SetupShrinkWrapDetection(1); }), "no backdrop samples in the mask");
  EXPECT_TRUE(Same(e.d.currentMask, thin));
  EXPECT_TRUE(Same(e.d.backdropMasker->Levels()[0], level));
}

TEST(ShrinkWrapCommands, SetUpFromTheModelGoesThroughTheHook) {
  const BackdropScene scene = Scene();
  Engine e(Photograph(scene));
  e.d.hasModel = true;
  e.d.flags[0] = ZELPrivateData::CameraSolved;
  const ByteImage before = e.d.currentMask;
  EXPECT_EQ(What([&] { e.engine.SetupShrinkWrapDetection(1); }), "no model masking installed");
  EXPECT_TRUE(Same(e.d.currentMask, before));
  EXPECT_EQ(e.d.flags[0], ZELPrivateData::CameraSolved);

  // A fake that marks everything farther than 10 pixels from the subject.
  std::vector<std::pair<ZEL*, int>> calls;
  e.d.modelMasker = [&](ZEL& engine, int image) {
    calls.emplace_back(&engine, image);
    ByteImage m = Bytes(scene.width, scene.height, 1);
    for (int y = 0; y < scene.height; ++y)
      for (int x = 0; x < scene.width; ++x)
        if (x >= scene.sx0 - 10 && x < scene.sx1 + 10 && y < scene.subjectDepth + 10) Put(m, x, y, 0);
    engine.Data().currentMask = m;
  };
  e.engine.SetupShrinkWrapDetection(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, &e.engine);
  EXPECT_EQ(calls[0].second, 0);
  EXPECT_TRUE(e.engine.HasMask(0));
  EXPECT_EQ(At(e.d.currentMask, 0, scene.height - 1), 1);
  ASSERT_EQ(e.d.backdropMasker->Levels().size(), 1u);
}

}  // namespace
