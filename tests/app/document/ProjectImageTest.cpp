/*
 * Exercises a project image item against an engine filled in memory and an owner that records what
 * it is asked. In the drawing and mask tests, pixels and mask bytes are written straight into the
 * engine's current buffers. The item then takes its size from them, and results are read back from
 * a DIB, a QImage or the mask buffer. Camera tests place cameras in the engine before building the
 * item, because orientation is settled during construction. Mask edits follow a fixed order of
 * push, change and commit, after which undo and redo move both the mask bytes and the engine's
 * has-mask flag.
 */
#include "app/document/ZELProjectImage.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cameras/CVGCameraModel.h"
#include "core/CVGThreadPool.h"
#include "engine/ZELPrivateData.h"
#include "imaging/CDIBSection.h"
#include "tests/support/PlacedCamera.h"
#include "tests/support/ScratchFolder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Records what an item asks of its document.
class RecordingOwner : public CZELProjectImageOwner {
public:
  struct Hint {
    // Kept as a bare address, to be compared with what the caller passed and never dereferenced.
    const void* sender;
    int hint;
    CZELProjectImage* item;
  };
  // Counts calls that set the flag; a call that clears it leaves the count alone.
  void SetModifiedFlag(bool modified) override { modifiedCalls += modified ? 1 : 0; }
  void UpdateAllViews(const void* sender, int hint, CZELProjectImage* item) override {
    hints.push_back({sender, hint, item});
  }
  void GetProjectImageSize(int& w, int& h) override {
    w = projectWidth;
    h = projectHeight;
  }
  bool CalculateCameras(const std::vector<CZELProjectImage*>& items) override {
    calculated.push_back(items);
    return true;
  }
  // Records the request and gives the preset answer without touching the engine, so a true result
  // does not by itself change which image is current.
  bool MakeImageCurrent(CZELProjectImage* item) override {
    madeCurrent.push_back(item);
    return makeCurrentResult;
  }

  int modifiedCalls = 0;
  std::vector<Hint> hints;
  std::vector<std::vector<CZELProjectImage*>> calculated;
  std::vector<CZELProjectImage*> madeCurrent;
  bool makeCurrentResult = true;
  // Zero until a test sets them; the focal length test needs real values here because its item
  // starts without a size of its own.
  int projectWidth = 0, projectHeight = 0;
};

// An engine whose image 0 is current with a width x height photograph.
struct Photo {
  // Writes the engine's private data directly, so no image file has to exist. The index and the
  // mask must be in place before MaskBytes() asks the engine for the current mask. Without a mask
  // a 0 x 0 one is stored, which an item reports as a null GetMask().
  Photo(int w, int h, bool withMask = true) {
    engine.AddImage("/shots/photo.png");
    ZELPrivateData& d = engine.Data();
    d.currentImage = ZELPrivateData::RGBImage(w, h);
    d.currentImageIndex = 0;
    d.currentMask = withMask ? ZELPrivateData::MaskImage(w, h) : ZELPrivateData::MaskImage(0, 0);
    if (withMask) std::memset(MaskBytes(), 0, static_cast<std::size_t>(w) * h);
  }
  // Asks the engine anew on each call, so the pointer follows a replaced buffer. The bytes are
  // red, green, blue per pixel, row after row, without padding: pixel (c, r) starts at 3 * (r * w
  // + c).
  std::uint8_t* Pixels() {
    std::uint8_t* p = nullptr;
    int w, h;
    engine.GetCurrentImageBuffer(p, w, h);
    return p;
  }
  std::uint8_t* MaskBytes() {
    std::uint8_t* p = nullptr;
    int w, h;
    engine.GetCurrentMaskBuffer(p, w, h);
    return p;
  }
  // Items keep working with pointers to these two members, so a Photo has to be declared before
  // the items built on it and outlive them.
  ZEL engine;
  RecordingOwner owner;
};

// A failed read is reported through EXPECT_TRUE and does not stop the test; the colour is then
// compared as usual.
std::array<int, 3> DibPixel(const CDIBSection& dib, int x, int y) {
  std::uint8_t r = 0, g = 0, b = 0;
  EXPECT_TRUE(dib.GetPixel(x, y, r, g, b));
  return {r, g, b};
}

}  // namespace

// ---- drawing

TEST(ProjectImageDrawing, RenderToDibTable) {
  const int N = 32;
  Photo photo(N, N);
  photo.engine.SetMaskColour(200, 100, 50);
  for (int i = 0; i < N * N; ++i) {
    photo.Pixels()[3 * i] = 10;
    photo.Pixels()[3 * i + 1] = 20;
    photo.Pixels()[3 * i + 2] = 30;
  }
  // Row 0 masked from column 0 to 20.
  for (int x = 0; x <= 20; ++x) photo.MaskBytes()[x] = 1;
  CZELProjectImage item(&photo.owner, &photo.engine, 0);
  // The item takes on 32 x 32 here and keeps it. Replacing the engine's buffers further down
  // without repeating this call is what creates the size mismatches.
  ASSERT_TRUE(item.UpdateSizeFromCurrentImage());

  struct Case {
    const char* what;
    int mode;
    int x, y;
    std::array<int, 3> expected;
  };
  // The dark square is the plain average of photograph and mask colour: (10 + 200) / 2 = 105, (20
  // + 100) / 2 = 60, (30 + 50) / 2 = 40. The light square fits a mask colour first moved halfway
  // to white, about (228, 178, 153), and then averaged: (10 + 228) / 2 = 119. Column 16 is still
  // masked, while column 21 is the first one past the masked run.
  const std::vector<Case> present{
      {"hidden keeps the pixel", kMaskHidden, 0, 0, {10, 20, 30}},
      {"solid paints the colour", kMaskSolid, 0, 0, {200, 100, 50}},
      {"transparent, light square at column 0", kMaskTransparent, 0, 0, {119, 99, 91}},
      {"transparent, dark square at column 16", kMaskTransparent, 16, 0, {105, 60, 40}},
      {"unmasked pixel under solid", kMaskSolid, 21, 0, {10, 20, 30}},
      {"unmasked pixel under transparent", kMaskTransparent, 5, 1, {10, 20, 30}},
  };
  for (const Case& c : present) {
    CDIBSection dib;
    dib.Create(N, N, 24);
    item.RenderToDIB(dib, c.mode, {0, 0, N, N});
    EXPECT_EQ(DibPixel(dib, c.x, c.y), c.expected) << c.what;
  }

  // The engine's buffer of another size: no pixel is read, the mask still
  // shows at half intensity.
  photo.engine.Data().currentImage = ZELPrivateData::RGBImage(8, 8);
  {
    CDIBSection dib;
    dib.Create(N, N, 24);
    item.RenderToDIB(dib, kMaskSolid, {0, 0, N, N});
    // The mask colour (200, 100, 50) halves to (100, 50, 25) where row 0 is masked. Pixel (31, 31)
    // has neither mask nor readable photograph and stays black.
    EXPECT_EQ(DibPixel(dib, 0, 0), (std::array<int, 3>{100, 50, 25}));
    EXPECT_EQ(DibPixel(dib, 31, 31), (std::array<int, 3>{0, 0, 0}));
  }
  // A mask of the wrong size counts as none: all black.
  photo.engine.Data().currentMask = ZELPrivateData::MaskImage(N, N + 1);
  {
    CDIBSection dib;
    dib.Create(N, N, 24);
    item.RenderToDIB(dib, kMaskSolid, {0, 0, N, N});
    // The photograph is still the 8 x 8 one, so with the mask rejected too there is nothing left
    // to show, even at a pixel that was masked before.
    EXPECT_EQ(DibPixel(dib, 0, 0), (std::array<int, 3>{0, 0, 0}));
  }
}

TEST(ProjectImageDrawing, RectangleIsClampedAndAnEmptyOneDrawsEverything) {
  Photo photo(6, 4);
  for (int i = 0; i < 6 * 4 * 3; ++i) photo.Pixels()[i] = 9;
  CZELProjectImage item(&photo.owner, &photo.engine, 0);
  item.UpdateSizeFromCurrentImage();
  // Returns the picture as 24 characters, row by row from the top. The DIB starts at 0x77, so a
  // '#' can only come from a photograph byte of 9, and a pixel outside the rectangle gives '.'.
  auto drawn = [&](DisplayRect rect) {
    CDIBSection dib;
    dib.Create(6, 4, 24);
    std::memset(dib.Bits(), 0x77, dib.BufferSize());
    item.RenderToDIB(dib, kMaskSolid, rect);
    std::string map;
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 6; ++x) map += DibPixel(dib, x, y)[0] == 9 ? '#' : '.';
    return map;
  };
  // The rectangle is left, top, right, bottom with the last two exclusive. Here it is cut to
  // columns 3 to 5 and rows 2 to 3; the next one, starting at -5, is cut to columns 0 to 1 of row
  // 0.
  EXPECT_EQ(drawn({3, 2, 100, 100}), "......"
                                     "......"
                                     "...###"
                                     "...###");
  EXPECT_EQ(drawn({-5, -5, 2, 1}), "##...."
                                   "......"
                                   "......"
                                   "......");
  // Left equals right, so the rectangle has no width, and that counts as a request for the whole
  // image.
  EXPECT_EQ(drawn({2, 2, 2, 3}), std::string(24, '#'));
}

TEST(ProjectImageDrawing, WholePhotographDrawsTheSameOnOneTwoAndEightThreads) {
  // 640 x 480: a whole photograph's rows are shared out over the pool.
  constexpr int W = 640, H = 480;
  Bytes pixels(static_cast<std::size_t>(W) * H * 3), mask(static_cast<std::size_t>(W) * H);
  // The period of 251 does not divide the row length of 1920 bytes, so neighbouring rows differ
  // and a row drawn in the wrong place changes the result. The mask is a disc of radius 150 around
  // column 300, row 200, which leaves the corner (0, 0) unmasked.
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7 % 251);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      mask[static_cast<std::size_t>(y) * W + x] = (x - 300) * (x - 300) + (y - 200) * (y - 200) < 150 * 150;
  for (int orientation = 0; orientation < 4; ++orientation)
    for (int mode : {kMaskSolid, kMaskTransparent}) {
      const int dw = DisplayWidthOf(W, H, orientation), dh = DisplayHeightOf(W, H, orientation);
      // DIB rows are padded to a multiple of four bytes; 640 pixels take 1920 bytes and need no
      // padding.
      const std::int64_t stride = (3 * dw + 3) / 4 * 4;
      auto draw = [&](int threads) {
        CVGThreadPool pool(threads);
        // Declared after the pool, so it is destroyed first and the pool outlives its use.
        const CVGThreadPool::Use use(pool);
        // Each run starts from the same fill, so a row left undrawn by one thread count but not by
        // another shows up as a difference.
        Bytes dib(static_cast<std::size_t>(stride) * dh, 0x55);
        RenderDisplayPixels(pixels.data(), mask.data(), W, H, orientation, 0x3366CC, mode, {0, 0, dw, dh},
                            dib.data(), stride, dw, dh);
        return dib;
      };
      const Bytes one = draw(1);
      EXPECT_EQ(draw(2), one) << "orientation " << orientation << " mode " << mode;
      EXPECT_EQ(draw(8), one) << "orientation " << orientation << " mode " << mode;
      if (orientation == 0) {
        // The top left display pixel is the photograph's first, unmasked;
        // the DIB's rows run bottom up, blue first.
        const std::uint8_t* top = one.data() + static_cast<std::size_t>(stride) * (dh - 1);
        EXPECT_EQ((std::array<int, 3>{top[2], top[1], top[0]}), (std::array<int, 3>{pixels[0], pixels[1], pixels[2]}));
      }
    }
}

TEST(ProjectImageDrawing, Thumbnails) {
  // Sizes and placement of a large photograph, landscape and portrait.
  {
    Photo photo(4000, 3000, false);
    CZELProjectImage item(&photo.owner, &photo.engine, 0);
    item.UpdateSizeFromCurrentImage();
    QImage target(80, 80, QImage::Format_RGB32);
    target.fill(qRgb(1, 2, 3));
    ASSERT_TRUE(item.DrawThumbnail(target));
    // 4000 x 3000 scales by 1/50 to 80 x 60. Centring leaves (80 - 60) / 2 = 10 rows above and
    // below, so rows 10 to 69 are drawn and the target's own colour survives in rows 9 and 70.
    EXPECT_EQ(item.ImageThumbnail().size(), QSize(80, 60));
    EXPECT_EQ(target.pixel(40, 9), qRgb(1, 2, 3));
    EXPECT_EQ(target.pixel(40, 10), qRgb(0, 0, 0));
    EXPECT_EQ(target.pixel(40, 69), qRgb(0, 0, 0));
    EXPECT_EQ(target.pixel(40, 70), qRgb(1, 2, 3));
    item.SetOrientation(1);
    target.fill(qRgb(1, 2, 3));
    ASSERT_TRUE(item.DrawThumbnail(target));
    // A quarter turn swaps the sides, and the 10 untouched lines are now columns at the left and
    // right.
    EXPECT_EQ(item.ImageThumbnail().size(), QSize(60, 80));
    EXPECT_EQ(target.pixel(9, 40), qRgb(1, 2, 3));
    EXPECT_EQ(target.pixel(10, 40), qRgb(0, 0, 0));
    EXPECT_EQ(target.pixel(70, 40), qRgb(1, 2, 3));
  }
  // The mask colour exactly where the mask is set: an 80 x 60 photograph
  // with a diagonal band and a coloured gradient, shown turned.
  Photo photo(80, 60);
  photo.engine.SetMaskColour(250, 0, 250);
  for (int r = 0; r < 60; ++r)
    for (int c = 0; c < 80; ++c) {
      std::uint8_t* p = photo.Pixels() + 3 * (r * 80 + c);
      p[0] = static_cast<std::uint8_t>(c);
      p[1] = static_cast<std::uint8_t>(r);
      p[2] = 7;
      photo.MaskBytes()[r * 80 + c] = std::abs(c - r) < 5 ? 1 : 0;
    }
  // At 80 x 60 the thumbnail has the photograph's own size, so no pixels are blended and exact
  // colours can be expected.
  CZELProjectImage item(&photo.owner, &photo.engine, 0);
  item.UpdateSizeFromCurrentImage();
  item.SetOrientation(2);
  QImage target(80, 80, QImage::Format_RGB32);
  ASSERT_TRUE(item.DrawThumbnail(target));
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 80; ++x) {
      // Turned twice: display (x, y) shows column 79 - x, row 59 - y.
      const int c = 79 - x, r = 59 - y;
      // Display (0, 0) shows column 79, row 59, which are 20 apart, hence the gradient colour (79,
      // 59, 7). Display (20, 0) shows column 59, row 59, which lies in the band, hence the mask
      // colour.
      const QRgb expected = std::abs(c - r) < 5 ? qRgb(250, 0, 250) : qRgb(c, r, 7);
      ASSERT_EQ(target.pixel(x, y + 10), expected) << x << "," << y;
    }
  // Not current: nothing is built.
  photo.engine.Data().currentImageIndex = -1;
  // The thumbnail built above is turned twice, so after this change it no longer fits and a new
  // one would need the current pixels.
  item.SetOrientation(0);
  EXPECT_FALSE(item.DrawThumbnail(target));
}

// ---- names and files

TEST(ProjectImageNames, DisplayNames) {
  ZEL engine;
  RecordingOwner owner;
  struct Case {
    const char* path;
    const char* silhouette;
    const char* stored;
    std::string expected;
  };
  // The order of the rows matters: each adds one image, so the last has index 5 and is named
  // "synthetic 5", and the checks below use indices 3 and 5. A stored name wins over the path, and
  // the silhouette path serves when there is no photograph. The double ending is dropped whole in
  // all lower or all upper case; in mixed case only ".gz" goes.
  const std::vector<Case> cases{
      {"/shots/Front.ppm.gz", "", "", "Front"},
      {"/shots/Back.PPM.GZ", "", "", "Back"},
      {"/shots/Side.Ppm.gz", "", "", "Side.Ppm"},
      {"", "C:\\old\\Top.jpg", "", "Top"},
      {"/shots/a.jpg", "", "Stored_name", "Stored_name"},
      {"", "", "", "synthetic 5"},
  };
  for (const Case& c : cases) {
    const int i = engine.AddImage(c.path);
    engine.SetSilhouettePath(i, c.silhouette);
    engine.SetImageName(i, c.stored);
    CZELProjectImage item(&owner, &engine, i);
    EXPECT_EQ(item.GetDisplayName(), c.expected) << c.path << c.silhouette;
  }
  CZELProjectImage item(&owner, &engine, 5);
  // An empty name is ignored completely, without a hint or a modified flag.
  item.SetDisplayName("");
  EXPECT_TRUE(owner.hints.empty());
  EXPECT_EQ(owner.modifiedCalls, 0);
  item.SetDisplayName("my front view");
  EXPECT_EQ(item.GetDisplayName(), "my_front_view");
  EXPECT_EQ(owner.modifiedCalls, 1);
  ASSERT_EQ(owner.hints.size(), 1u);
  EXPECT_EQ(owner.hints[0].hint, kHintImageChanged);
  EXPECT_EQ(owner.hints[0].item, &item);
  // Unused, texture and geometry flags.
  CZELProjectImage synthetic(&owner, &engine, 5);
  EXPECT_TRUE(synthetic.IsUnused());
  CZELProjectImage silhouetteOnly(&owner, &engine, 3);
  // Index 3 has a silhouette path and no photograph, so it can contribute shape but no texture.
  EXPECT_TRUE(silhouetteOnly.IsUsedForGeometry());
  EXPECT_FALSE(silhouetteOnly.IsUsedForTexture());
  // Removing an image before this one moves the index down.
  silhouetteOnly.ImageRemoved(1);
  // Removing image 1 shifts index 3 to 2; the removal of image 4 then lies behind it and changes
  // nothing.
  EXPECT_EQ(silhouetteOnly.GetImageIndex(), 2);
  silhouetteOnly.ImageRemoved(4);
  EXPECT_EQ(silhouetteOnly.GetImageIndex(), 2);
}

// ---- camera

TEST(ProjectImageCamera, EstimateOrientation) {
  // A horizontal camera looking along +x with its up vector rolled by phi
  // about the direction: up = (0, cos phi, sin phi).
  struct Case {
    double phi;  // degrees
    int expected;
  };
  // Each orientation covers a quarter turn of roll: 45 to 135 degrees gives 0, 135 to 225 gives 1,
  // -135 to -45 gives 2 and -45 to 45 gives 3. The samples lie half a degree either side of the
  // limits, where rounding cannot tip the answer.
  const std::vector<Case> cases{
      {90, 0},      {-90, 2},     {0, 3},       {180, 1},     {134.5, 0}, {135.5, 1},
      {44.5, 3},    {45.5, 0},    {-134.5, 2},  {-135.5, 1},  {-44.5, 3}, {-45.5, 2},
  };
  for (const Case& c : cases) {
    ZEL engine;
    RecordingOwner owner;
    engine.AddImage("/a.jpg");
    const double phi = c.phi * 3.141592653589793 / 180.0;
    // Must come before the item is built: the orientation checked below comes from the
    // constructor, with no call to EstimateOrientation().
    PlaceCamera(engine, 0, {0, 0, 0}, {1, 0, 0}, {0, std::cos(phi), std::sin(phi)});
    CZELProjectImage item(&owner, &engine, 0);
    EXPECT_EQ(item.GetOrientation(), c.expected) << "phi " << c.phi;
  }
  // Looking nearly straight down or up: 0 whatever the roll.
  for (const double z : {-0.81, 0.81, -1.0}) {
    for (const double roll : {0.0, 1.0, 2.0, 4.0}) {
      ZEL engine;
      RecordingOwner owner;
      engine.AddImage("/a.jpg");
      // Gives the direction unit length; for z = 0.81 the horizontal part is about 0.59, a slope
      // of some 54 degrees.
      const double s = std::sqrt(1 - z * z);
      PlaceCamera(engine, 0, {0, 0, 5}, {s, 0, z}, {std::cos(roll), std::sin(roll), 0.3});
      CZELProjectImage item(&owner, &engine, 0);
      // Starts from a value other than 0, so the 0 expected below has to come from the estimate.
      item.SetOrientation(3);
      item.EstimateOrientation();
      EXPECT_EQ(item.GetOrientation(), 0) << z << " roll " << roll;
    }
  }
  // Without a camera the orientation stays.
  ZEL engine;
  RecordingOwner owner;
  engine.AddImage("/a.jpg");
  CZELProjectImage item(&owner, &engine, 0);
  item.SetOrientation(2);
  item.EstimateOrientation();
  EXPECT_EQ(item.GetOrientation(), 2);
  float e = 7, a = 7;
  EXPECT_FALSE(item.GetCameraAngles(e, a));
  // On failure the output keeps the value it had before the call.
  EXPECT_EQ(e, 7);
}

TEST(ProjectImageCamera, CameraAngles) {
  struct Case {
    std::array<double, 3> position;
    float elevation, azimuth;
  };
  // Elevation is the height above the horizontal: 5 up over 5 across gives 45. Azimuth is measured
  // from +y towards +x and stays within 0 to 360, so (2, 2) gives 45 and a camera on the -x side
  // gives 270 rather than -90.
  const std::vector<Case> cases{
      {{0, -5, 5}, 45, 180},
      {{-3, 0, 0}, 0, 270},
      {{2, 2, -2 * std::sqrt(2.0)}, -45, 45},
      {{0, 4, 0}, 0, 0},
  };
  for (const Case& c : cases) {
    ZEL engine;
    RecordingOwner owner;
    engine.AddImage("/a.jpg");
    const std::array<double, 3> towardsOrigin{-c.position[0], -c.position[1], -c.position[2]};
    PlaceCamera(engine, 0, c.position, towardsOrigin, {0.3, 0.2, 1});
    CZELProjectImage item(&owner, &engine, 0);
    float elevation = 0, azimuth = 0;
    ASSERT_TRUE(item.GetCameraAngles(elevation, azimuth));
    EXPECT_NEAR(elevation, c.elevation, 1e-3);
    EXPECT_NEAR(azimuth, c.azimuth, 1e-3);
  }
}

TEST(ProjectImageCamera, SetCameraFromViewThereAndBack) {
  ZEL engine;
  RecordingOwner owner;
  engine.AddImage("/a.jpg");
  engine.AddImage("/b.jpg");
  PlaceCamera(engine, 0, {3, -4, 2}, {-3, 4, -1.5}, {0, 0, 1});
  PlaceCamera(engine, 1, {-2, -3, 4}, {2, 3, -3}, {1, 0, 0.2});
  CZELProjectImage a(&owner, &engine, 0), b(&owner, &engine, 1);
  a.SetOrientation(1);
  b.SetOrientation(3);
  const double eye0[3] = {0.5, -1.5, 2.0};
  // Direction and up are unit vectors at right angles (0.6 * 0.8 - 0.8 * 0.6 = 0), so a proper
  // camera frame can reproduce them on the way back.
  const double dir0[3] = {0.0, 0.6, -0.8};
  const double up0[3] = {0.0, 0.8, 0.6};
  double eye[3], dir[3], up[3];
  for (int k = 0; k < 3; ++k) {
    eye[k] = eye0[k];
    dir[k] = dir0[k];
    up[k] = up0[k];
  }
  // Rewrites eye, dir and up in place, carrying the view from camera a over to camera b. The
  // second call swaps the roles and must undo it.
  b.SetCameraFromView(eye, dir, up, a);
  // Guards the round trip: two calls that did nothing would also return the starting values.
  EXPECT_GT(std::fabs(eye[0] - eye0[0]) + std::fabs(eye[1] - eye0[1]), 1e-2) << "the view moved";
  a.SetCameraFromView(eye, dir, up, b);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(eye[k], eye0[k], 1e-5);
    EXPECT_NEAR(dir[k], dir0[k], 1e-5);
    EXPECT_NEAR(up[k], up0[k], 1e-5);
  }
}

TEST(ProjectImageCamera, NormalisedFocalLengthFallsBackToTheProjectSize) {
  ZEL engine;
  RecordingOwner owner;
  owner.projectWidth = 2400;
  owner.projectHeight = 1600;
  engine.AddImage("/a.jpg");
  PlaceCamera(engine, 0, {0, 0, 5}, {0, 0, -1}, {0, 1, 0});
  CZELProjectImage item(&owner, &engine, 0);
  // Both results fit a focal length of 1200 divided by the longer side: 1200 / 2400 = 0.5 from the
  // project size, then 1200 / 1200 = 1.0 once the item has its own size.
  EXPECT_DOUBLE_EQ(item.GetNormalisedFocalLength(), 0.5);
  item.SetSize(1000, 1200);
  EXPECT_DOUBLE_EQ(item.GetNormalisedFocalLength(), 1.0);
}

// ---- mask edits through the engine

TEST(ProjectImageMask, FillWithoutAMaskSetsEverything) {
  Photo photo(7, 5, false);
  CZELProjectImage item(&photo.owner, &photo.engine, 0);
  item.UpdateSizeFromCurrentImage();
  ASSERT_EQ(item.GetMask(), nullptr);
  // Opens the undo step before the first change, so the state without a mask is what undo returns
  // to.
  item.PushMaskUndo();
  item.FloodFillMask(2, 2, 1);
  item.CommitMaskEdit(nullptr);
  ASSERT_NE(item.GetMask(), nullptr);
  EXPECT_EQ(Bytes(item.GetMask(), item.GetMask() + 35), Bytes(35, 1));
  EXPECT_TRUE(photo.engine.HasMask(0));
  item.UndoMaskEdit();
  // Undo leaves a mask buffer of zeros instead of going back to a null mask; the flag is what says
  // the image is unmasked.
  EXPECT_EQ(Bytes(item.GetMask(), item.GetMask() + 35), Bytes(35, 0));
  EXPECT_FALSE(photo.engine.HasMask(0));
}

TEST(ProjectImageMask, HasMaskFlagThroughClearUndoAndRedo) {
  Photo photo(6, 4);
  CZELProjectImage item(&photo.owner, &photo.engine, 0);
  item.UpdateSizeFromCurrentImage();
  for (int i = 0; i < 24; i += 3) photo.MaskBytes()[i] = 1;
  // The bytes above were written behind the item's back, so the flag has to be set by hand to
  // match them.
  photo.engine.SetCurrentImageHasMask(true);
  const Bytes before(item.GetMask(), item.GetMask() + 24);

  // Records its own undo step, which is why no PushMaskUndo() precedes it.
  item.ResetMask(true, false);
  EXPECT_EQ(Bytes(item.GetMask(), item.GetMask() + 24), Bytes(24, 0));
  EXPECT_FALSE(photo.engine.HasMask(0)) << "an unmasked image does not count as masked";
  item.UndoMaskEdit();
  EXPECT_EQ(Bytes(item.GetMask(), item.GetMask() + 24), before);
  EXPECT_TRUE(photo.engine.HasMask(0)) << "the mask came back, and so did the flag";
  item.RedoMaskEdit();
  EXPECT_EQ(Bytes(item.GetMask(), item.GetMask() + 24), Bytes(24, 0));
  EXPECT_FALSE(photo.engine.HasMask(0));

  // A painted step counts as a mask.
  item.PushMaskUndo();
  item.SetMaskPixel(1, 1, 1);
  // The address serves purely as a recognisable sender, which must reach the owner's hint
  // unchanged.
  item.CommitMaskEdit(&photo);
  EXPECT_TRUE(photo.engine.HasMask(0));
  EXPECT_EQ(photo.owner.hints.back().sender, &photo);
  EXPECT_EQ(photo.owner.hints.back().hint, kHintImageChanged);
}

TEST(ProjectImageMask, UndoAndRedoAtTheEndsDoNothing) {
  Photo photo(4, 4);
  CZELProjectImage item(&photo.owner, &photo.engine, 0);
  item.UpdateSizeFromCurrentImage();
  item.UndoMaskEdit();
  item.RedoMaskEdit();
  EXPECT_EQ(photo.owner.hints.size(), 0u);
  EXPECT_EQ(photo.owner.modifiedCalls, 0);
  item.PushMaskUndo();
  item.SetMaskPixel(0, 0, 1);
  item.CommitMaskEdit(nullptr);
  // The newest step is already applied, so there is nothing to redo and the painted pixel stays.
  item.RedoMaskEdit();
  EXPECT_EQ(photo.MaskBytes()[0], 1);
  item.UndoMaskEdit();
  item.UndoMaskEdit();
  EXPECT_EQ(photo.MaskBytes()[0], 0);
  // Drops the step that was just undone, after which redo has nothing left to apply.
  item.TrimMaskUndo();
  EXPECT_FALSE(item.CanRedoMaskEdit());
}

TEST(ProjectImageMask, SaveAndLoadKeepTheMask) {
  ScratchFolder folder;
  const int W = 64, H = 48;
  for (const char* extension : {"pgm", "png", "tif"}) {
    Photo photo(W, H);
    CZELProjectImage item(&photo.owner, &photo.engine, 0);
    item.UpdateSizeFromCurrentImage();
    for (int i = 0; i < W * H * 3; ++i) photo.Pixels()[i] = static_cast<std::uint8_t>(i * 7);
    // The pattern depends on row and column and is not symmetric, so a mirrored or upside-down
    // file would not match: (0, 0) is set, column 1 of row 0 is clear, and column 1 of row 2 is
    // set because 1 + 4 = 5.
    for (int r = 0; r < H; ++r)
      for (int c = 0; c < W; ++c) photo.MaskBytes()[r * W + c] = (c * c + 2 * r) % 5 == 0 ? 1 : 0;
    photo.engine.SetCurrentImageHasMask(true);
    const Bytes expected(photo.MaskBytes(), photo.MaskBytes() + W * H);
    const std::filesystem::path path = folder.path / (std::string("mask.") + extension);
    ASSERT_TRUE(item.SaveMask(path)) << extension;
    ASSERT_TRUE(std::filesystem::exists(path)) << extension;

    // Clears the mask so that a match afterwards can only come from the file.
    item.ResetMask(true, false);
    ASSERT_TRUE(item.LoadMask(path)) << extension;
    ASSERT_NE(item.GetMask(), nullptr) << extension;
    EXPECT_EQ(Bytes(item.GetMask(), item.GetMask() + W * H), expected) << extension;
    EXPECT_TRUE(photo.engine.HasMask(0)) << extension;
    // Loading is one step that can be taken back.
    item.UndoMaskEdit();
    // Undo takes back the load alone, so the mask returns to the cleared state from the reset and
    // not to the pattern.
    EXPECT_EQ(Bytes(item.GetMask(), item.GetMask() + W * H), Bytes(W * H, 0)) << extension;
  }
}

TEST(ProjectImageMask, LoadFailuresCloseTheirStep) {
  ScratchFolder folder;
  Photo photo(8, 6);
  CZELProjectImage item(&photo.owner, &photo.engine, 0);
  item.UpdateSizeFromCurrentImage();
  std::string failure;
  EXPECT_FALSE(item.LoadMask(folder.path / "missing.pgm", &failure));
  EXPECT_EQ(failure, "Can't open PGM file: " + (folder.path / "missing.pgm").string() + ": No such file or directory");
  // Passes when the history is empty or its last record is closed; a step left open by the failed
  // load would fail it.
  EXPECT_FALSE(item.MaskHistory().Size() > 0 && item.MaskHistory().Record(item.MaskHistory().Size() - 1).open);
  // An image that cannot be made current.
  photo.engine.Data().currentImageIndex = -1;
  photo.owner.makeCurrentResult = false;
  EXPECT_FALSE(item.LoadMask(folder.path / "missing.pgm"));
  EXPECT_FALSE(item.SaveMask(folder.path / "out.pgm"));
  // One request from the load and one from the save. The first load did not ask, because image 0
  // was still current then.
  EXPECT_EQ(photo.owner.madeCurrent.size(), 2u);
}
