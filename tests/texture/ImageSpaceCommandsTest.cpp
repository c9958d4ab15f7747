// The engine's image-space operations on a project: masks cleaned with the
// model's coverage (against a brute-force reference of the window rules),
// the colour image texturing takes for a view (tone-corrected, and scaled
// into a capped canvas for the bitmap), camera figures against the fixture
// renderer's truth, the re-ranking of the views, and the display's reader.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RenderModelFixture.h"
#include "engine/ZEL.h"
#include "imaging/CDIBSection.h"
#include "imaging/CVGImageIO.h"
#include "platform/gl/GLCanvas.h"
#include "tests/support/FileText.h"
#include "tests/support/MeshFixtures.h"
#include "tests/support/JsonReader.h"
#include "tests/support/MatFixture.h"
#include "tests/support/ScratchFolder.h"
#include "texture/ZELImageFill.h"
#include "texture/ZELTextureStage.h"
#include "TextureImages.h"

namespace {

using GreyImage = CVGMemoryArray2D<char>;
using RGBImage = ZELPrivateData::RGBImage;


// Both sizes are compared first because std::equal is given no end for b: with a smaller b it
// would read past b's last pixel.
bool SamePixels(const GreyImage& a, const GreyImage& b) {
  return a.Width() == b.Width() && a.Height() == b.Height() &&
         std::equal(a.cbegin(), a.cend(), b.cbegin(), [](auto p, auto q) { return p.value == q.value; });
}

// The colour overload has the same size guard, then needs all three channels to match exactly,
// with no tolerance.
bool SamePixels(const RGBImage& a, const RGBImage& b) {
  return a.Width() == b.Width() && a.Height() == b.Height() &&
         std::equal(a.cbegin(), a.cend(), b.cbegin(),
                    [](auto p, auto q) { return p.r == q.r && p.g == q.g && p.b == q.b; });
}

GreyImage Filled(int w, int h, int value) {
  GreyImage image(w, h);
  for (auto& p : image) p.value = static_cast<char>(value);
  return image;
}

// The box as the engine's model.
void SetBoxModel(ZELPrivateData& d, const float lo[3], const float hi[3]) {
  // hasModel is a flag of its own, not derived from the lists. A test can therefore clear it later
  // and still leave the vertices and triangles in place.
  const TestMesh box = BoxTestMesh({lo[0], lo[1], lo[2]}, {hi[0], hi[1], hi[2]});
  d.vertices = box.vertices;
  d.triangles = box.triangles;
  d.hasModel = true;
}

constexpr int W = 160, H = 120;

// The principal point (79.5, 59.5) is ((160 - 1) / 2, (120 - 1) / 2), the middle of a W x H image
// whose pixel centres have whole-number coordinates. W and H cannot change without it.
CVGPerspectiveCameraModel ViewCamera() {
  return LookAtCamera(CVGPoint3D(0.4, -0.3, 3.0), CVGPoint3D(0, 0, 0.2), CVGVector3(0, 1, 0), 150, 150,
                      79.5, 59.5);
}

// An engine of two images of W x H, both solved with the view camera, and a
// 0.8 x 0.6 x 0.5 box as the model.
struct Project {
  // The images are added before the loop because it indexes the cameras and flags of images 0 and
  // 1, which must exist by then.
  Project() {
    ZELInstallTextureStage(d);
    engine.AddImage("zero.png");
    engine.AddImage("one.png");
    d.imageWidth = W;
    d.imageHeight = H;
    for (int i = 0; i < 2; ++i) {
      d.cameras[static_cast<std::size_t>(i)] = ViewCamera();
      d.flags[static_cast<std::size_t>(i)] |= ZELPrivateData::CameraSolved;
    }
    const float lo[3] = {-0.4f, -0.3f, 0.0f}, hi[3] = {0.4f, 0.3f, 0.5f};
    SetBoxModel(d, lo, hi);
  }
  // Masks are stored packed, so a test has to unpack one before it can compare pixels.
  GreyImage Mask(int i) const { return d.masks[static_cast<std::size_t>(i)].Unpack(); }
  ZEL engine;
  // This reference is bound to the engine's data during construction, so engine must stay declared
  // above it: members are initialised in the order of declaration.
  ZELPrivateData& d = engine.Data();
};

// A stored mask: object (0) over a rectangle that half covers the box's
// view, plus a blot far from the model; background (1) elsewhere.
GreyImage StartMask() {
  // The rectangle is rows 30 to 99 and columns 50 to 94. The blot is rows 5 to 14 and columns 140
  // to 154, so pixel (147, 10), which a test probes, lies inside it.
  GreyImage m = Filled(W, H, 1);
  for (int y = 30; y < 100; ++y)
    for (int x = 50; x < 95; ++x) m.Row(y)[x].value = 0;
  for (int y = 5; y < 15; ++y)
    for (int x = 140; x < 155; ++x) m.Row(y)[x].value = 0;
  return m;
}

// The window rules by brute force: E is 1 where no coverage pixel lies
// within r (rows and columns); then M | E; then a pixel becomes 1 where at
// most half of its (r + 1) window, clipped to the image, is 0.
GreyImage Reference(const GreyImage& M, const GreyImage& coverage, int r) {
  const int w = M.Width(), h = M.Height();
  GreyImage joined(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      bool near = false;
      // The window is clipped to the image, so nothing beyond the border counts as coverage. Both
      // loops stop at the first coverage pixel found.
      for (int v = std::max(0, y - r); v <= std::min(h - 1, y + r) && !near; ++v)
        for (int u = std::max(0, x - r); u <= std::min(w - 1, x + r) && !near; ++u) near = teximg::ByteAt(coverage, u, v) == 0;
      const int e = r == 0 ? teximg::ByteAt(coverage, x, y) : (near ? 0 : 1);
      // Since 1 is background, the OR keeps a pixel as object only where the mask and the widened
      // coverage both have 0.
      joined.Row(y)[x].value = static_cast<char>(teximg::ByteAt(M, x, y) | e);
    }
  // At radius 0 the majority filter is left out as well, so the result is the plain OR of mask and
  // coverage.
  if (r == 0) return joined;
  GreyImage out(w, h);
  const int s = r + 1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The area is counted pixel by pixel, so it shrinks near the borders and the majority is
      // taken over the pixels that exist. With r = 3 the inner window is 9 x 9 = 81 pixels, and a
      // corner window is 5 x 5 = 25.
      long area = 0, object = 0;
      for (int v = std::max(0, y - s); v <= std::min(h - 1, y + s); ++v)
        for (int u = std::max(0, x - s); u <= std::min(w - 1, x + s); ++u) {
          ++area;
          object += teximg::ByteAt(joined, u, v) != 1;
        }
      // The halving is an integer division and a tie goes to background. Of 81 pixels, 40 object
      // pixels still give 1 and 41 give 0; in a corner of 25 the change comes between 12 and 13.
      out.Row(y)[x].value = static_cast<char>(object <= area / 2 ? 1 : 0);
    }
  return out;
}

class ImageSpaceCommands : public RenderModelTest {};

TEST_F(ImageSpaceCommands, MaskImageFromModelJoinsTheCoverageAndFilters) {
  const Project reference;
  GreyImage coverage;
  // The last two arguments are the background value and then the object value. Passing 1, 0 gives
  // object 0 as in the stored masks, so the result can go straight into Reference. One render
  // serves all cases because camera and box never change.
  RenderVisibilityImage(ViewCamera(), W, H, reference.d.vertices, reference.d.triangles, coverage, 1, 0);
  long covered = 0;
  for (const auto* p = coverage.cbegin(); p != coverage.cend(); ++p) covered += p->value == 0;
  // An empty render would make the expected masks nearly trivial, so the test stops here unless
  // the box covers a fair part of the view.
  ASSERT_GT(covered, 1000);

  struct Case {
    const char* name;
    double threshold;
    bool masked;
    bool current;  // image 0 is the current image
  };
  // The cases cross a stored mask or none with a radius of 0 or 3. Image 0 is the current image in
  // the second and fourth case only, which are also the ones that check the reload.
  const Case cases[] = {
      {"0.4: the mask or the coverage", 0.4, true, false},
      {"3.0: both filters", 3.0, true, true},
      {"no mask: all object to start, flag set", 0.4, false, false},
      {"no mask, 3.0", 3.0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Project p;
    p.engine.SetDecimationThreshold(c.threshold);
    if (c.masked) {
      p.d.masks[0] = ZELPrivateData::PackedMask(StartMask());
      p.d.flags[0] |= ZELPrivateData::HasMask;
    }
    // The current mask starts as the stored mask, or empty if there is none, so it can match the
    // expected result afterwards only if the call refreshes it.
    if (c.current) {
      p.d.currentImageIndex = 0;
      p.d.currentMask = c.masked ? StartMask() : GreyImage(0, 0);
    }
    p.engine.MaskImageFromModel(0);
    EXPECT_TRUE(p.engine.HasMask(0));
    // Without a stored mask the start is all object. 0 | E is just E, so the coverage alone then
    // shapes the result before the majority filter.
    const GreyImage start = c.masked ? StartMask() : Filled(W, H, 0);
    // The radius is the threshold rounded to the nearest whole number: 0.4 gives trunc(0.9) = 0,
    // which turns the window steps off, and 3.0 gives trunc(3.5) = 3.
    const int r = static_cast<int>(std::trunc(c.threshold + 0.5));
    const GreyImage expected = Reference(start, coverage, r);
    EXPECT_TRUE(SamePixels(p.Mask(0), expected));
    if (c.current) {
      EXPECT_TRUE(SamePixels(p.d.currentMask, expected)) << "the current mask is reloaded";
    }
    // The far blot goes under both thresholds; the box's middle stays object.
    EXPECT_EQ(teximg::ByteAt(p.Mask(0), 147, 10), 1);
    EXPECT_EQ(teximg::ByteAt(p.Mask(0), 80, 60), 0);
    // Masking image 0 must not give its neighbour a mask, although image 1 has a solved camera
    // too.
    EXPECT_FALSE(p.engine.HasMask(1));
  }
}

TEST_F(ImageSpaceCommands, MaskImageFromModelWithoutCameraOrModelOnlyCommits) {
  for (const bool model : {true, false}) {
    SCOPED_TRACE(model ? "image without a camera" : "project without a model");
    Project p;
    p.d.hasModel = model;
    // The flag is cleared in both runs, so they differ in hasModel alone.
    p.d.flags[0] &= ~ZELPrivateData::CameraSolved;
    p.d.masks[0] = ZELPrivateData::PackedMask(StartMask());
    p.d.flags[0] |= ZELPrivateData::HasMask;
    // Image 1 is made current while image 0 is the one masked. A commit of the current mask
    // therefore shows up in a different slot from the mask that must stay as it is.
    p.d.currentImageIndex = 1;
    p.d.currentMask = Filled(W, H, 1);
    const std::vector<int> flags(p.d.flags.begin(), p.d.flags.end());
    p.engine.MaskImageFromModel(0);
    EXPECT_TRUE(SamePixels(p.Mask(0), StartMask()));
    // The snapshot covers both images: even in the run that stores a mask for image 1, that
    // image's flags must stay as they were.
    EXPECT_EQ(std::vector<int>(p.d.flags.begin(), p.d.flags.end()), flags);
    // The current mask is stored with its image only when there is a model.
    EXPECT_EQ(p.d.masks[1].HasBody() && p.Mask(1).Width() == W, model);
  }
}

// The masking hook of the backdrop masker is the model masking.
TEST_F(ImageSpaceCommands, InstalledAsTheMaskingHook) {
  Project p;
  // An empty hook could not be called, so the test ends here if none is installed.
  ASSERT_TRUE(static_cast<bool>(p.d.modelMasker));
  // Image 1 has no stored mask and starts as all object. The background at the corner (0, 0) can
  // therefore only come from the model's coverage.
  p.d.modelMasker(p.engine, 1);
  EXPECT_TRUE(p.engine.HasMask(1));
  EXPECT_EQ(teximg::ByteAt(p.Mask(1), 0, 0), 1);
  EXPECT_EQ(teximg::ByteAt(p.Mask(1), 80, 60), 0);
}

// A colour picture: four quadrants of flat colours with a gradient in blue.
RGBImage Quadrants(int w, int h) {
  RGBImage image(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // For odd sizes the middle column and row belong to the right and lower halves, since w / 2
      // and h / 2 round down.
      const bool right = x >= w / 2, lower = y >= h / 2;
      auto& p = image.Row(y)[x];
      // Values above 127 do not fit a signed char, so code that reads a channel back has to cast
      // it to an unsigned byte before comparing or calculating.
      p.r = static_cast<char>(right ? 200 : 40);
      p.g = static_cast<char>(lower ? 180 : 60);
      p.b = static_cast<char>(20 + (x * 200) / w);
    }
  return image;
}

TEST_F(ImageSpaceCommands, DrawModelSilhouetteScalesIntoTheCanvas) {
  ScratchFolder folder("tavo-image-space");
  struct Case {
    int w, h, cap, dibW, dibH;
  };
  // The larger photograph is limited by its width: 2000 * 2048 / 3000 = 1365.3, cut to 1365 rows.
  // The smaller one fits under the cap and must keep its size, not be enlarged.
  const Case cases[] = {{3000, 2000, 2048, 2048, 1365}, {300, 200, 2048, 300, 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
    const std::filesystem::path file = folder.path / ("photo" + std::to_string(c.w) + ".png");
    const RGBImage photo = Quadrants(c.w, c.h);
    CVGImageIO::Save(photo, file, 100);
    Project p;
    // Tone correction would change the colours, and the samples below could no longer be compared
    // with the photograph.
    p.engine.SetToneCorrectTexture(false);
    p.engine.SetImagePath(1, file.string().c_str());
    SetGLCanvasSizeCap(c.cap);
    CDIBSection dib;
    p.engine.DrawModelSilhouette(1, dib);
    ASSERT_EQ(dib.Width(), c.dibW);
    ASSERT_EQ(dib.Height(), c.dibH);
    // Each quadrant's middle keeps its colour (blue follows the gradient).
    for (const auto& q : {std::array<double, 2>{0.25, 0.25}, {0.75, 0.25}, {0.25, 0.75}, {0.75, 0.75}}) {
      // The same fraction is taken of both images, so the two samples show the same spot. At 0.25
      // the large case compares bitmap column 512 with photograph column 750, where blue is 20 +
      // 750 * 200 / 3000 = 70.
      const int x = static_cast<int>(q[0] * c.dibW), y = static_cast<int>(q[1] * c.dibH);
      const auto want = photo.ConstRow(static_cast<int>(q[1] * c.h))[static_cast<int>(q[0] * c.w)];
      std::uint8_t r = 0, g = 0, b = 0;
      ASSERT_TRUE(dib.GetPixel(x, y, r, g, b));
      // Red and green are flat around each quadrant's middle, so scaling must leave them exact.
      // Only blue, which changes along the row, gets a tolerance.
      EXPECT_EQ(r, static_cast<std::uint8_t>(want.r));
      EXPECT_EQ(g, static_cast<std::uint8_t>(want.g));
      EXPECT_NEAR(b, static_cast<std::uint8_t>(want.b), 2);
    }
  }
}

TEST_F(ImageSpaceCommands, ToneCorrectedSilhouetteImageKeepsTheCurrentImage) {
  ScratchFolder folder("tavo-image-space");
  const std::filesystem::path file = folder.path / "zero.png";
  RGBImage photo = Quadrants(W, H);
  // The inner loop goes through an unsigned byte before dividing: 180 becomes 60, whereas a signed
  // char would hold -76 and give a wrong quotient.
  for (int y = 0; y < H; ++y)  // darken: the equalisation has work to do
    for (auto* p = photo.Row(y); p != photo.Row(y) + W; ++p) p->g = static_cast<char>(static_cast<std::uint8_t>(p->g) / 3);
  CVGImageIO::Save(photo, file, 100);

  Project p;
  p.engine.SetToneCorrectTexture(true);
  p.engine.SetImagePath(0, file.string().c_str());
  p.engine.SetSilhouettePath(0, file.string().c_str());
  // The current image is half the size of the photograph, so any overwriting by the call for image
  // 0 would show in the size as well as in the pixels.
  const RGBImage other = Quadrants(W / 2, H / 2);
  const GreyImage otherMask = Filled(W / 2, H / 2, 1);
  p.d.currentImage = other;
  p.d.currentMask = otherMask;
  p.d.currentImageIndex = 1;

  RGBImage out;
  RenderModelSilhouette(p.d, 0, out);

  GreyImage coverage;
  // Here the object is 1 and the background 0, the reverse of a stored mask, because
  // HistogramEqualize measures the pixels whose mask value is set.
  RenderVisibilityImage(ViewCamera(), W, H, p.d.vertices, p.d.triangles, coverage, 0, 1);
  RGBImage expected = RGBImage(CVGImageIO::Load(file));
  // The histogram comes from the box's pixels alone, but the resulting map is applied to the whole
  // picture.
  HistogramEqualize(expected, coverage);
  EXPECT_TRUE(SamePixels(out, expected));
  // This makes sure the equalisation changed something; otherwise an untouched photograph would
  // pass the comparison above.
  EXPECT_FALSE(SamePixels(out, RGBImage(CVGImageIO::Load(file))));
  EXPECT_EQ(p.d.currentImageIndex, 1);
  EXPECT_TRUE(SamePixels(p.d.currentImage, other));
  EXPECT_TRUE(SamePixels(p.d.currentMask, otherMask));

  // Off: the photograph as read.
  p.engine.SetToneCorrectTexture(false);
  RenderModelSilhouette(p.d, 0, out);
  EXPECT_TRUE(SamePixels(out, RGBImage(CVGImageIO::Load(file))));
}

TEST_F(ImageSpaceCommands, CameraGeometryMatchesTheRenderersTruth) {
  struct Case {
    double azimuth, elevation, roll, distance, tx, ty;
  };
  // The second view adds roll and an off-centre target, so a mixed-up axis or sign that cancels
  // out in the first view can still be caught.
  for (const Case& c : {Case{30, 40, 0, 4, 0, 0}, Case{200, 70, 25, 3, 0.3, -0.2}}) {
    matfixture::Scene scene;
    scene.width = 640;
    scene.height = 480;
    scene.camera = matfixture::LookAtCamera(640, 480, 700, c.azimuth, c.elevation, c.roll, c.distance, c.tx, c.ty);
    const tooljson::Value truth = tooljson::Parse(matfixture::TruthJson(matfixture::SceneTruth(scene)));

    ZEL engine;
    engine.AddImage("view.png");
    engine.Data().cameras[0] = matfixture::CameraModelOf(scene.camera);
    float centre[3], view[3], y[3], fx, fy, px, py;
    engine.GetCameraGeometry(0, centre, view, y, fx, fy, px, py);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(centre[k], truth["camera_centre"][k].Number(), 1e-5);
      // Row 2 of the rotation is the viewing direction in world coordinates and row 1 is the
      // image's y axis, so each is compared with one row of R, not with a column.
      EXPECT_NEAR(view[k], truth["R"][2][k].Number(), 1e-6);
      EXPECT_NEAR(y[k], truth["R"][1][k].Number(), 1e-6);
    }
    EXPECT_FLOAT_EQ(fx, static_cast<float>(truth["K"][0][0].Number()));
    EXPECT_FLOAT_EQ(fy, static_cast<float>(truth["K"][1][1].Number()));
    EXPECT_FLOAT_EQ(px, static_cast<float>(truth["K"][0][2].Number()));
    EXPECT_FLOAT_EQ(py, static_cast<float>(truth["K"][1][2].Number()));
    // The view direction reaches the target on the mat plane.
    const double d = c.distance;
    // Starting at the camera centre and going the camera's distance along the view direction must
    // end at (tx, ty, 0). This also fixes the sign of the direction, which a check of its length
    // would miss.
    EXPECT_NEAR(centre[0] + d * view[0], c.tx, 1e-4);
    EXPECT_NEAR(centre[1] + d * view[1], c.ty, 1e-4);
    EXPECT_NEAR(centre[2] + d * view[2], 0.0, 1e-4);
    EXPECT_NEAR(y[0] * view[0] + y[1] * view[1] + y[2] * view[2], 0.0, 1e-6);
    if (c.roll == 0) {
      EXPECT_GT(y[2], 0.0f) << "the image's up is the world's up";
    }
  }
}

// The optimiser's worker writes its cameras back under the engine lock (a
// copy of the list, changed and stored again) while the views ask for a
// camera's geometry on the main thread.
TEST(ImageSpaceCameraGeometry, ReadWhileAWorkerWritesTheCamerasBack) {
  ZEL engine;
  engine.AddImage("view.png");
  ZELPrivateData& d = engine.Data();
  auto withFocalLength = [](double f) {
    CVGPerspectiveCameraModel camera;
    camera.SetIntrinsics(CVGIntrinsicMatrix(f, f, 320.0, 240.0));
    return camera;
  };
  // The two cameras differ only in focal length, 500 or 800, and share the principal point. Any
  // other combination read back is a mixture of two writes or a failed read.
  const CVGPerspectiveCameraModel first = withFocalLength(500.0), second = withFocalLength(800.0);
  d.cameras[0] = first;
  constexpr int kWrites = 20000;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (int k = 0; k < kWrites; ++k) {
      // The guard lives for one round of the loop, so the lock is released between writes and the
      // reader can get in.
      ZELLockGuard guard(d);
      hvector<CVGPerspectiveCameraModel> cameras = d.cameras;
      cameras[0] = k % 2 == 0 ? second : first;
      d.cameras = cameras;
    }
    done = true;
  });
  int reads = 0, wrong = 0;
  // The second condition forces at least one read even if the worker has already finished; with no
  // reads, the count of wrong ones would be zero without proving anything.
  while (!done.load() || reads == 0) {
    float centre[3], view[3], y[3], fx = 0, fy = 0, px = 0, py = 0;
    // An exception must not leave this loop: destroying the still joinable worker would terminate
    // the whole program. It is counted as a wrong read instead.
    try {
      engine.GetCameraGeometry(0, centre, view, y, fx, fy, px, py);
    } catch (...) {
      ++wrong;
    }
    const bool known = (fx == 500.0f && fy == 500.0f) || (fx == 800.0f && fy == 800.0f);
    if (!known || px != 320.0f || py != 240.0f) ++wrong;
    ++reads;
  }
  // The worker uses done, d and both cameras by reference, so it has to end before they go out of
  // scope.
  worker.join();
  EXPECT_EQ(wrong, 0) << "of " << reads << " reads";
}

// A selector factory that records the list it is handed.
struct RecordingFactory : ZELTextureViewSelectorFactory {
  struct Selector : ZELTextureViewSelector {
    // The selector writes through a pointer into the factory, so the recorded list outlives the
    // selector. The factory itself must outlive every selector it makes.
    explicit Selector(std::vector<int>* seen) : seen(seen) {}
    void SelectViews(hvector<int>& images, hvector<double>&) override { seen->assign(images.begin(), images.end()); }
    std::vector<int>* seen;
  };
  std::unique_ptr<ZELTextureViewSelector> MakeSelector(const hvector<CVGPerspectiveCameraModel>&,
                                                       const hvector<ZELSimpleTriangle>&,
                                                       const hvector<ZELFloatVector3>&) override {
    return std::make_unique<Selector>(&seen);
  }
  // Both overloads return the same recorder, so the list is captured whichever way the engine asks
  // for a selector.
  std::unique_ptr<ZELTextureViewSelector> MakeSelector(const hvector<int>&,
                                                       const hvector<CVGPerspectiveCameraModel>&) override {
    return std::make_unique<Selector>(&seen);
  }
  std::vector<int> seen;
};

TEST_F(ImageSpaceCommands, ReselectTextureViewsHandsTheSelectorTheViews) {
  struct Case {
    const char* name;
    bool model, textured;
    std::vector<int> views;
  };
  // Image 4 drops out of the first case for lack of a silhouette, and image 1 out of the second
  // for lack of a photograph. The third case asks for neither a solved camera nor a photograph, so
  // image 2 joins and only the rejected image 3 is missing.
  const Case cases[] = {
      {"no model: solved with a silhouette", false, false, {0, 1}},
      {"textured: solved with a photograph", true, true, {0, 4}},
      {"untextured: every accepted image", true, false, {0, 1, 2, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZEL engine;
    ZELPrivateData& d = engine.Data();
    // The test keeps its own typed pointer to the factory, so it can read the recorded list after
    // the engine has used it.
    auto factory = std::make_shared<RecordingFactory>();
    d.viewSelectorFactory = factory;
    // 0 solved, photograph and silhouette; 1 solved, silhouette only; 2 not
    // solved; 3 rejected; 4 solved, photograph only.
    const char* paths[5][2] = {{"a.jpg", "a.jpg"}, {"", "b.png"}, {"c.jpg", "c.jpg"}, {"d.jpg", "d.jpg"}, {"e.jpg", ""}};
    for (int i = 0; i < 5; ++i) {
      engine.AddImage(paths[i][0]);
      engine.SetSilhouettePath(i, paths[i][1]);
      // Image 3 is marked solved as well and has both paths, so its rejection alone explains why
      // no case expects it.
      if (i != 2) d.flags[static_cast<std::size_t>(i)] |= ZELPrivateData::CameraSolved;
    }
    engine.SetImageRejected(3, true);
    if (c.model) {
      const float lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1};
      SetBoxModel(d, lo, hi);
    }
    d.textured = c.textured;
    engine.ReselectTextureViews();
    // If the engine never called a selector the list would still be empty, and the comparison
    // would fail for every case.
    EXPECT_EQ(factory->seen, c.views);
  }
}

TEST_F(ImageSpaceCommands, GetImageSizeReadsForTheDisplay) {
  ScratchFolder folder("tavo-image-space");
  const std::filesystem::path good = folder.path / "good.png";
  const RGBImage photo = Quadrants(64, 48);
  CVGImageIO::Save(photo, good, 100);
  const std::filesystem::path corrupt = folder.path / "corrupt.png";
  {
    // Half the bytes are kept, so the file still starts like a PNG and the failure comes from its
    // cut-off contents, unlike the missing file, which cannot be opened at all.
    std::string bytes = ReadFileText(good);
    bytes.resize(bytes.size() / 2);
    std::ofstream(corrupt, std::ios::binary) << bytes;
  }

  ZEL engine;
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  engine.GetImageSize(good.string().c_str(), &pixels, &w, &h);
  ASSERT_EQ(w, 64);
  ASSERT_EQ(h, 48);
  ASSERT_NE(pixels, nullptr);
  // The buffer has three bytes per pixel, red first, and rows of 64 pixels without padding: the
  // index is 3 * (1920 + 40) = 5880.
  EXPECT_EQ(pixels[3 * (64 * 30 + 40)], 200);  // row 30, column 40: the right half's red
  int pw = 0, ph = 0;
  engine.GetCurrentImageSize(pw, ph);
  EXPECT_EQ(pw, 64) << "no images yet: the project takes the size";
  EXPECT_EQ(ph, 48);

  for (const std::filesystem::path& bad : {folder.path / "missing.png", corrupt}) {
    SCOPED_TRACE(bad.filename().string());
    EXPECT_THROW(engine.GetImageSize(bad.string().c_str(), &pixels, &w, &h), CVGImageIOException);
    // A failed read must not replace the image held from the good file, which is why that file is
    // read first.
    EXPECT_EQ(engine.Data().fileImage.Width(), 64) << "the image read before stays";
  }

  engine.AddImage("other.png");
  // The width of 10 matches no file here, so the project's own size can be told from the 64 just
  // read.
  engine.Data().imageWidth = 10;
  engine.GetImageSize(good.string().c_str(), &pixels, &w, &h);
  engine.GetCurrentImageSize(pw, ph);
  EXPECT_EQ(pw, 10) << "a project with images keeps its size";

  // A null path is a request to clear, not an error: the pointer becomes null, the width 0, and
  // the held image is emptied, whereas a file that fails to load leaves it in place.
  engine.GetImageSize(nullptr, &pixels, &w, &h);
  EXPECT_EQ(pixels, nullptr);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(engine.Data().fileImage.Width(), 0);
}

}  // namespace
