// The engine's masking operations and their helpers.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "core/CVGException.h"
#include "engine/ZEL.h"
#include "imaging/CVGImageIO.h"
#include "masking/ZELAutoMasker.h"
#include "masking/ZEL_Masking.h"
#include "MaskingFixtures.h"
#include "tests/support/FileText.h"
#include "tests/support/ScratchFolder.h"

namespace {

using namespace maskingtest;
namespace fs = std::filesystem;

// The factor just below one third makes whole averages fall short unless rounding lifts them back:
// (7, 7, 7) sums to just under 7 and truncates to 6, while (255, 255, 255) still gives 255 and (0,
// 0, 3) gives 1. The expected values pin that behaviour, so an integer average, which gives 7 for
// the last pixel, would fail here.
TEST(MaskingHelpers, ToGreyscale) {
  RGBImage colour(5, 1);
  colour.Row(0)[0] = Pixel(255, 255, 255);
  colour.Row(0)[1] = Pixel(254, 255, 255);
  colour.Row(0)[2] = Pixel(0, 0, 3);
  colour.Row(0)[3] = Pixel(0, 0, 2);
  colour.Row(0)[4] = Pixel(7, 7, 7);
  ByteImage grey(0, 0);
  ToGreyscale(colour, grey);
  ASSERT_EQ(grey.Width(), 5);
  // Each channel times the double just below one third, summed, truncated.
  std::vector<int> got;
  for (int x = 0; x < 5; ++x) got.push_back(At(grey, x, 0));
  EXPECT_EQ(got, (std::vector<int>{255, 254, 1, 0, 6}));
  // A one-channel 8-bit input is shared, not copied.
  const ByteImage single = Bytes(3, 2, 200);
  ByteImage out(0, 0);
  ToGreyscale(single, out);
  EXPECT_TRUE(out.SharesBodyWith(single));
}

// A pixel becomes 1 only when its grey is strictly above a level that falls as the threshold
// rises: 0 gives 255, which no grey exceeds, 5 gives 127, and 10 gives 0, which leaves only pure
// black at 0.
TEST(MaskingHelpers, ThresholdLevels) {
  // Greys 0, 1, 127, 128, 255 from these colours.
  RGBImage colour(5, 1);
  colour.Row(0)[0] = Pixel(0, 0, 0);
  colour.Row(0)[1] = Pixel(0, 0, 4);
  // The sums are kept off multiples of three so that truncation cannot drop a grey by one: 127 +
  // 127 + 128 is 382, a third of it 127.33, so the grey is 127. The next colour gives 128, the
  // first grey above level 127.
  colour.Row(0)[2] = Pixel(127, 127, 128);
  colour.Row(0)[3] = Pixel(128, 128, 129);
  colour.Row(0)[4] = Pixel(255, 255, 255);
  struct Case { float threshold; std::vector<int> mask; };
  const Case cases[] = {
      {0.0f, {0, 0, 0, 0, 0}},    // level 255
      {-1.0f, {0, 0, 0, 0, 0}},   // clamped to 255
      {10.0f, {0, 1, 1, 1, 1}},   // level 0
      {12.0f, {0, 1, 1, 1, 1}},   // clamped to 0
      {5.0f, {0, 0, 0, 1, 1}},    // level 127: a grey equal to it stays 0
  };
  for (const Case& c : cases) {
    // Starts at the wrong size and with a value that is neither 0 nor 1, so the checks below also
    // show that the output is resized and overwritten.
    ByteImage mask = Bytes(1, 1, 9);
    ThresholdMaskImage(mask, colour, c.threshold);
    ASSERT_EQ(mask.Width(), 5);
    std::vector<int> got;
    for (int x = 0; x < 5; ++x) got.push_back(At(mask, x, 0));
    EXPECT_EQ(got, c.mask) << "threshold " << c.threshold;
  }
}

TEST(MaskingHelpers, GeometryCellSizes) {
  struct Case { int w, h, block, step; };
  // Only the picture size varies, with a default camera and no markup. The step is half the block
  // in the smallest case and two thirds of it in the other two, 8 of 12 and 16 of 24.
  for (const Case c : {Case{300, 200, 4, 2}, Case{1000, 700, 12, 8}, Case{1500, 2000, 24, 16}}) {
    const ZELMaskingGeometry g = FindMaskingGeometry(c.w, c.h, CVGPerspectiveCameraModel(), false, {});
    EXPECT_EQ(g.block, c.block) << c.w;
    EXPECT_EQ(g.step, c.step) << c.w;
  }
}

ZELPrivateData::ImageMarkup Markup(std::initializer_list<ZELFloatVector2> points) {
  ZELPrivateData::ImageMarkup markup;
  for (const auto& p : points) markup.markerPositions.push_back(p);
  return markup;
}

TEST(MaskingHelpers, GeometryFromMarkupOrDefault) {
  const CVGPerspectiveCameraModel none;
  // Two points: the default, base in the middle of row 0.
  ZELMaskingGeometry g = FindMaskingGeometry(101, 80, none, false, Markup({{10, 10}, {90, 70}}));
  // The base x is half the width in whole numbers, so widths 101 and 100 both give 50. The up
  // point lies on the last row, 80 - 1 = 79.
  EXPECT_EQ(std::vector<double>({g.base.x, g.base.y, g.up.x, g.up.y}), std::vector<double>({50, 0, 50, 79}));
  // Nearest the last row: "top".
  g = FindMaskingGeometry(100, 80, none, false, Markup({{40, 60}, {60, 75}, {50, 70}}));
  EXPECT_EQ(std::vector<double>({g.base.x, g.base.y, g.up.x, g.up.y}), std::vector<double>({50, 0, 50, 79}));
  // Nearest the right edge.
  g = FindMaskingGeometry(100, 80, none, false, Markup({{90, 30}, {95, 50}, {92, 40}}));
  // The marker at x = 95 is 4 columns from the last column, 99, closer than any marker is to
  // another edge. The up point goes to that edge and the base to the opposite one, both at half
  // the height.
  EXPECT_EQ(std::vector<double>({g.base.x, g.base.y, g.up.x, g.up.y}), std::vector<double>({0, 40, 99, 40}));
  // Left and row 0 equally near: both apply.
  g = FindMaskingGeometry(100, 80, none, false, Markup({{5, 5}, {20, 30}, {10, 10}}));
  // The smallest x and the smallest y are both 5, so each axis moves the base to its far side and
  // it lands in the corner (99, 79). The distance between base and up is then 99 in x against 79
  // in y.
  EXPECT_EQ(std::vector<double>({g.base.x, g.base.y, g.up.x, g.up.y}), std::vector<double>({99, 79, 0, 0}));
  EXPECT_EQ(ZELAutoMasker::MatSide(g.base, g.up), 1);  // equal pull: the larger x distance wins
}

// Places the eye 5 units from the origin on the negative y side, raised by the given angle and
// looking at the origin with z up. At 30 degrees the eye is at about (0, -4.33, 2.5). The
// principal point is the middle in pixel indices, 499.5 for a width of 1000.
CVGPerspectiveCameraModel FrontCamera(int w, int h, double elevationDeg) {
  const double e = elevationDeg * 3.14159265358979 / 180.0;
  const float eye[3] = {0.0f, static_cast<float>(-5 * std::cos(e)), static_cast<float>(5 * std::sin(e))};
  const float target[3] = {0, 0, 0};
  const float up[3] = {0, 0, 1};
  double R[9], t[3];
  LookAtToRigidTransform(eye, target, up, R, t);
  const CVGFixedSizeMatrix<3, 3> rotation(R[0], R[1], R[2], R[3], R[4], R[5], R[6], R[7], R[8]);
  return CVGPerspectiveCameraModel(CVGEuclideanTransformation3D(rotation, CVGVector3(t[0], t[1], t[2])),
                                   CVGIntrinsicMatrix(900, 900, (w - 1) / 2.0, (h - 1) / 2.0));
}

TEST(MaskingHelpers, GeometryOfAMatLocatedCamera) {
  const CVGPerspectiveCameraModel camera = FrontCamera(1000, 800, 30);
  // The three markers sit by the corner at (0, 0) and alone would put the base in the far corner,
  // as in the markup test. A base near the middle column therefore shows that the located camera
  // takes precedence.
  const ZELMaskingGeometry g = FindMaskingGeometry(1000, 800, camera, true, Markup({{1, 1}, {2, 2}, {3, 3}}));
  // The lowest ring point in the picture, the up point above it.
  double lowest = -1e9;
  for (int k = 0; k < 40; ++k) {
    // Forty steps of 0.1570795 radians go once round the ring. Image y grows downwards, so the
    // largest projected y is the lowest point; it comes near k = 30, about 270 degrees, where the
    // ring is closest to the camera.
    const double a = k * 0.1570795;
    lowest = std::max(lowest, camera.Project(CVGPoint3D(0.75 * std::cos(a), 0.75 * std::sin(a), 0.25)).y);
  }
  // This allows only a few units in the last place, so the radius, height and rounded angle step
  // above must stay equal to those the geometry uses.
  EXPECT_DOUBLE_EQ(g.base.y, lowest);
  EXPECT_NEAR(g.base.x, 499.5, 1.0);
  EXPECT_LT(g.up.y, g.base.y - 50);
  EXPECT_EQ(ZELAutoMasker::MatSide(g.base, g.up), 2);
}

// An engine with one photograph, current, showing image.
struct OneImage {
  // Writes the picture straight into the engine's data, so the path need not name a real file.
  // Index 0 and the picture must be set together, because the commands work on the current image.
  explicit OneImage(const RGBImage& image, const char* path = "photo.png") {
    engine.AddImage(path);
    ZELPrivateData& d = engine.Data();
    d.currentImage = image;
    d.currentImageIndex = 0;
    d.currentMask = Bytes(image.Width(), image.Height(), 0);
  }
  ZEL engine;
  ZELPrivateData& Data() { return engine.Data(); }
};

TEST(MaskingCommands, ImageWithAMaskIsLeftAlone) {
  OneImage one(Render(BackdropScene{}));
  one.engine.SetCurrentImageHasMask(true);
  // The size differs from the photograph's and the value is unusual, so a rebuilt mask would be
  // noticed. Comparing the shared pixel storage afterwards is stricter than comparing values: even
  // an equal copy would fail.
  one.Data().currentMask = Bytes(5, 5, 3);
  const ByteImage before = one.Data().currentMask;
  one.engine.MaskImage();
  EXPECT_TRUE(one.Data().currentMask.SharesBodyWith(before));
  EXPECT_EQ(one.Data().flags[0], ZELPrivateData::HasMask);
}

TEST(MaskingCommands, EmptySilhouettePathGivesAnEmptyMask) {
  OneImage one(Colour(30, 20, Pixel(1, 2, 3)), "");
  // A stale mask of ones in the wrong size has to be replaced by zeros in the photograph's size.
  // Zero marks the object, so the result declares nothing to be background, yet the photograph
  // still counts as masked.
  one.Data().currentMask = Bytes(5, 5, 1);
  one.engine.MaskImage();
  EXPECT_EQ(one.Data().currentMask.Width(), 30);
  EXPECT_EQ(one.Data().currentMask.Height(), 20);
  EXPECT_TRUE(std::all_of(one.Data().currentMask.cbegin(), one.Data().currentMask.cend(),
                          [](const auto& p) { return p.value == 0; }));
  EXPECT_TRUE(one.engine.HasMask(0));
}

TEST(MaskingCommands, ClearMaskSizesToTheCurrentImageAndKeepsTheFlag) {
  OneImage one(Colour(30, 20, Pixel(1, 2, 3)));
  one.Data().currentMask = Bytes(5, 5, 1);
  one.engine.ClearMask();
  EXPECT_EQ(one.Data().currentMask.Width(), 30);
  EXPECT_EQ(one.Data().currentMask.Height(), 20);
  EXPECT_FALSE(one.engine.HasMask(0));
  // The second round starts with the flag set: clearing changes the pixels only and neither sets
  // nor drops the flag.
  one.engine.SetCurrentImageHasMask(true);
  one.engine.ClearMask();
  EXPECT_TRUE(one.engine.HasMask(0));
}

TEST(MaskingCommands, AutomaticMaskHoldsOneOnTheBackdrop) {
  // No camera and no markup: the default geometry puts the mat toward row 0.
  BackdropScene scene;
  // Mirrors the scene vertically, so the subject fills rows 0 to 149 and touches row 0, the side
  // where the default geometry expects the mat.
  scene.matAtBottom = false;
  OneImage one(Render(scene));
  one.engine.SetBackgroundThreshold(1.5f);
  one.engine.MaskImage();
  // The flag alone proves little, since a failed masker also leaves it set with an all-zero mask.
  // The backdrop pixels that must be 1 tell the two apart.
  ASSERT_TRUE(one.engine.HasMask(0));
  const ByteImage& mask = one.Data().currentMask;
  ASSERT_EQ(mask.Width(), scene.width);
  EXPECT_EQ(At(mask, 50, 250), 1);   // backdrop
  EXPECT_EQ(At(mask, 350, 150), 1);  // backdrop
  EXPECT_EQ(At(mask, 200, 60), 0);   // subject
  EXPECT_EQ(At(mask, 200, 2), 0);    // subject at the mat side
  // The mirrored island covers columns 80 to 85 and rows 234 to 239, and this looks at (82, 237).
  // The island is as dark as the subject but not joined to it, so it must count as backdrop.
  EXPECT_EQ(At(mask, scene.islandX + 2, scene.height - 1 - scene.islandY - 2), 1);  // island
}

TEST(MaskingCommands, MaskerFailureGivesAnEmptyMaskNotARejection) {
  // Red and green are random in every pixel, which leaves no plain region for the masker to find.
  // The fixed seed keeps the failure repeatable.
  RGBImage noise(200, 150);
  std::mt19937 random(4);
  for (auto* p = noise.begin(); p != noise.end(); ++p)
    *p = Pixel(static_cast<std::uint8_t>(random() % 256), static_cast<std::uint8_t>(random() % 256), 9);
  OneImage one(noise);
  one.Data().currentMask = Bytes(3, 3, 1);
  one.engine.MaskImage();
  EXPECT_TRUE(one.engine.HasMask(0));
  EXPECT_FALSE(one.engine.IsImageRejected(0));
  EXPECT_EQ(one.Data().currentMask.Width(), 200);
  EXPECT_TRUE(std::all_of(one.Data().currentMask.cbegin(), one.Data().currentMask.cend(),
                          [](const auto& p) { return p.value == 0; }));
}

TEST(MaskingCommands, ThresholdDataSourceMasksTheCurrentImage) {
  RGBImage image = Colour(10, 4, Pixel(20, 20, 20));
  for (int y = 0; y < 4; ++y) image.Row(y)[7] = Pixel(250, 250, 250);
  OneImage one(image);
  one.Data().dataSource = 1;
  // Threshold 5 means level 127, which separates the bright column 7 from the dark rest.
  one.engine.SetBackgroundThreshold(5.0f);
  one.engine.MaskImage();
  EXPECT_EQ(At(one.Data().currentMask, 7, 2), 1);
  EXPECT_EQ(At(one.Data().currentMask, 6, 2), 0);
  EXPECT_TRUE(one.engine.HasMask(0));
}

TEST(MaskingCommands, SilhouetteFileFoundInTheProjectFolder) {
  ScratchFolder folder{"tavo-masking"};
  RGBImage silhouette = Colour(12, 6, Pixel(10, 10, 10));
  for (int y = 0; y < 6; ++y) silhouette.Row(y)[3] = Pixel(240, 240, 240);
  CVGImageIO::Save(silhouette, folder.path / "sil.png", 0);

  // The photograph is uniformly bright and would give 1 everywhere at this threshold. The 0
  // expected at column 4 can therefore only come from the silhouette file.
  OneImage one(Colour(12, 6, Pixel(200, 200, 200)));
  one.engine.SetSilhouettePath(0, "/no/such/folder/sil.png");
  one.engine.SetProjectFolder(folder.path);
  one.Data().dataSource = 1;
  one.engine.SetBackgroundThreshold(5.0f);
  one.engine.MaskImage();
  // Found by its name beside the project; the stored path stays.
  EXPECT_EQ(std::string(one.engine.GetSilhouettePath(0).CStr()), "/no/such/folder/sil.png");
  EXPECT_EQ(At(one.Data().currentMask, 3, 1), 1);
  EXPECT_EQ(At(one.Data().currentMask, 4, 1), 0);
  EXPECT_TRUE(one.engine.HasMask(0));
}

TEST(MaskingCommands, DamagedSilhouetteFiles) {
  ScratchFolder folder{"tavo-masking"};
  const RGBImage picture = Render(BackdropScene{});
  CVGImageIO::Save(picture, folder.path / "whole.png", 0);
  CVGImageIO::Save(picture, folder.path / "whole.jpg", 90);
  // Keeps the first half of the bytes, so the file header survives while the picture data breaks
  // off.
  auto truncate = [&](const char* from, const char* to) {
    const std::string bytes = ReadFileText(folder.path / from);
    std::ofstream(folder.path / to, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  };
  truncate("whole.png", "half.png");
  truncate("whole.jpg", "half.jpg");
  std::ofstream(folder.path / "empty.png");
  fs::create_directory(folder.path / "folder.png");

  for (const char* name : {"missing.png", "empty.png", "folder.png", "half.png", "half.jpg"}) {
    OneImage one(Colour(400, 300, Pixel(5, 5, 5)));
    one.engine.SetSilhouettePath(0, (folder.path / name).string().c_str());
    // This folder is never created, so the search by name beside the project cannot find a
    // replacement for the stored path.
    one.engine.SetProjectFolder(folder.path / "elsewhere");
    const ByteImage before = Bytes(400, 300, 0);
    one.Data().currentMask = before;
    // Two outcomes are accepted, since a decoder may still deliver a picture from half a file:
    // either a mask is made and flagged, or a file error names the path and both the old mask and
    // the flags stay untouched.
    try {
      one.engine.MaskImage();
      EXPECT_TRUE(one.engine.HasMask(0)) << name;
      EXPECT_GT(one.Data().currentMask.Width(), 0) << name;
    } catch (const CVGException& e) {
      // Searching backwards from position 0 can match only at the start, so this tests for a
      // prefix and leaves the reason after the path open.
      EXPECT_EQ(std::string(e.what()).rfind("3D Z.E.L. File Exception: " + (folder.path / name).string() + ": ", 0), 0u)
          << e.what();
      EXPECT_TRUE(one.Data().currentMask.SharesBodyWith(before)) << name;
      EXPECT_EQ(one.Data().flags[0], 0) << name;
    }
  }
}

TEST(MaskingCommands, NoCurrentImage) {
  ZEL engine;
  // Adding a photograph does not make it current, so masking must refuse with this message.
  engine.AddImage("photo.png");
  try {
    engine.MaskImage();
    FAIL();
  } catch (const CVGException& e) {
    EXPECT_EQ(std::string(e.what()), "no current image");
  }
}

}  // namespace
