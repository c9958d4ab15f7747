// The OpenGL method of the working-copy subsampler, headless on the shared
// offscreen canvas.

#include <EGL/egl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>

#include "tests/support/GLTestSupport.h"
#include "SubsamplerFixtures.h"
#include "core/CVGException.h"
#include "imaging/subsampler/ZELImageSubsampler.h"

namespace {

using namespace subsamplertest;
using SubsamplerGL = GLCanvasFixture;

// A smooth image with some texture, so that box averages vary.
RGBImage SmoothImage(int width, int height) {
  // Red stays between 0.5 and 254.5, so the cast to a byte cannot overflow. Green climbs by 7 per
  // column and wraps at 256, which puts hard jumps into the image. Blue is a ramp that stays below
  // 255 because x is less than width.
  RGBImage image(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      image.SetPixel(x, y, RGB8(static_cast<std::uint8_t>(127.5 + 127.0 * std::sin(x * 0.05 + y * 0.02)),
                                static_cast<std::uint8_t>((x * 7 + y * 3) % 256),
                                static_cast<std::uint8_t>(x * 255 / width)));
  return image;
}

// The mean of each channel over the target pixel's box in the source, each
// source pixel weighted by its overlap with the box.
RGB8 AreaAverage(const RGBImage& source, int tw, int th, int x, int y) {
  // The ratios stay fractional: 300 columns onto 128 give boxes 2.34375 source pixels wide.
  const double rx = static_cast<double>(source.Width()) / tw, ry = static_cast<double>(source.Height()) / th;
  const double x0 = x * rx, x1 = (x + 1) * rx, y0 = y * ry, y1 = (y + 1) * ry;
  double sum[3] = {0, 0, 0}, area = 0;
  // The bounds take in partly covered pixels at both ends. For 300 onto 128, target column 1 spans
  // 2.34375 to 4.6875, so columns 2, 3 and 4 count with widths 0.65625, 1 and 0.6875.
  for (int sy = static_cast<int>(y0); sy < std::ceil(y1); ++sy)
    for (int sx = static_cast<int>(x0); sx < std::ceil(x1); ++sx) {
      const double w = (std::min<double>(sx + 1, x1) - std::max<double>(sx, x0)) *
                       (std::min<double>(sy + 1, y1) - std::max<double>(sy, y0));
      const RGB8 p = source.GetPixel(sx, sy);
      sum[0] += w * p.r;
      sum[1] += w * p.g;
      sum[2] += w * p.b;
      area += w;
    }
  // Rounds to nearest, since truncation would bias the reference downward and use up the tolerance
  // of 1 in the comparison.
  return RGB8(static_cast<std::uint8_t>(std::lround(sum[0] / area)),
              static_cast<std::uint8_t>(std::lround(sum[1] / area)),
              static_cast<std::uint8_t>(std::lround(sum[2] / area)));
}

TEST_F(SubsamplerGL, ConstantImageStaysExact) {
  // Both ends of the range and a colour with unequal channels, so that clamping, drift or swapped
  // channels would show.
  for (const RGB8 value : {RGB8(0, 0, 0), RGB8(1, 128, 254), RGB8(255, 255, 255)}) {
    RGBImage image = ConstantImage(2000, 1600, value);
    ASSERT_TRUE(ZELImageSubsampler().Resample(image, 0, 3));
    // Exact proportion would give 1275 columns for 1020 rows; the expected width is one more.
    ASSERT_EQ(image.Width(), 1276);
    ASSERT_EQ(image.Height(), 1020);
    EXPECT_TRUE(std::all_of(image.cbegin(), image.cend(), [&](RGB8 p) { return p == value; }));
  }
}

TEST_F(SubsamplerGL, InnerPixelsAreAreaAverages) {
  const RGBImage source = SmoothImage(300, 200);
  // The middle size halves the source exactly, so its boxes hold whole pixels; the other two have
  // fractional ratios on both axes.
  const struct {
    int width, height;
  } targets[] = {{128, 90}, {150, 100}, {97, 61}};
  for (const auto& t : targets) {
    SCOPED_TRACE(testing::Message() << t.width << " x " << t.height);
    RGBImage target(t.width, t.height);
    ASSERT_TRUE(ZELImageSubsampler().ResampleGL(source, target));
    ASSERT_EQ(target.Width(), t.width);
    // The outermost rows and columns are left out, so this test says nothing about border pixels.
    for (int y = 1; y < t.height - 1; ++y)
      for (int x = 1; x < t.width - 1; ++x) {
        const RGB8 got = target.GetPixel(x, y), want = AreaAverage(source, t.width, t.height, x, y);
        ASSERT_LE(std::abs(got.r - want.r), 1) << x << ", " << y;
        ASSERT_LE(std::abs(got.g - want.g), 1) << x << ", " << y;
        ASSERT_LE(std::abs(got.b - want.b), 1) << x << ", " << y;
      }
  }
}

TEST_F(SubsamplerGL, MakesItsCanvasAndLeavesNoBinding) {
  ASSERT_FALSE(HasGLCanvas());
  RGBImage target(40, 30);
  ZELImageSubsampler().ResampleGL(SmoothImage(100, 70), target);
  int width = 0, height = 0;
  GetGLCanvasSize(width, height);
  EXPECT_EQ(width, 1024);
  EXPECT_EQ(height, 1024);
  EXPECT_EQ(CurrentContext(), EGL_NO_CONTEXT);

  // A binding the caller had is current again afterwards.
  MakeGLCanvasCurrent();
  const EGLContext canvas = CurrentContext();
  ZELImageSubsampler().ResampleGL(SmoothImage(100, 70), target);
  EXPECT_EQ(CurrentContext(), canvas);
  UnbindGLCanvas();

  // A worker that resampled leaves the canvas free for this thread.
  std::thread worker([&] { ZELImageSubsampler().ResampleGL(SmoothImage(100, 70), target); });
  // An EGL context can be current in only one thread at a time, so a binding left by the worker
  // could block this thread.
  worker.join();
  EXPECT_NO_THROW(MakeGLCanvasCurrent());
  UnbindGLCanvas();
}

TEST_F(SubsamplerGL, FailuresThrowAndKeepTheNewSize) {
  RGBImage image = ConstantImage(2000, 1600, {9, 9, 9});
  ZELImageSubsamplerTesting::FailNextGLScale();
  EXPECT_EQ(ThrownMessage([&] { ZELImageSubsampler().Resample(image, 0, 3); }),
            "GL cannot resample image");
  // The image already has its new size when the exception arrives, so a caller cannot count on the
  // old one after a failure.
  EXPECT_EQ(image.Width(), 1276);
  EXPECT_EQ(image.Height(), 1020);
  EXPECT_EQ(CurrentContext(), EGL_NO_CONTEXT);

  // Without a canvas the next call has to create one, which is where the armed failure strikes.
  ReleaseGLCanvas();
  GLCanvasTesting::FailNextCreation();
  RGBImage target(10, 10);
  EXPECT_EQ(ThrownMessage([&] { ZELImageSubsampler().ResampleGL(SmoothImage(30, 30), target); }),
            "couldn't create renderer");
}

}  // namespace
