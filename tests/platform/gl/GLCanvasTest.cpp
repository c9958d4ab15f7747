/*
 * Drives the shared GL canvas through free functions and checks sizes, pixels, bindings and thrown
 * messages. These functions take no canvas argument, so the calls in a test act on common state:
 * the canvas, its texture, and the context current on the calling thread. Raw gl calls need a
 * current context, which is why tests call EnsureGLCanvas or bind a caller's context before
 * drawing or querying. The later tests replace the canvas with a caller's own context, then
 * compare image scaling with an area average computed on the CPU.
 */
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/GLTestSupport.h"
#include "core/CVGRandom.h"
#include "core/Trace.h"
#include "tests/support/TraceCapture.h"

namespace {

using RGB8 = CVGPixelOf<CVGRGBCl, char>;
using ColourImage = CVGMemoryArray2D<RGB8>;
using GreyImage = CVGMemoryArray2D<char>;

// The defaulted comparison lets EXPECT_EQ compare both dimensions at once.
struct Size {
  int width;
  int height;
  friend bool operator==(const Size&, const Size&) = default;
};
// GoogleTest finds this by argument-dependent lookup and prints sizes in failure messages and
// SCOPED_TRACE.
std::ostream& operator<<(std::ostream& out, const Size& s) {
  return out << s.width << " x " << s.height;
}

// Turns the two out-parameters into one comparable value; -1 x -1 means there is no canvas.
Size CanvasSize() {
  Size s{};
  GetGLCanvasSize(s.width, s.height);
  return s;
}

// Gives the recorded size, which is not proof that a texture exists: after a refused request it
// holds the refused size.
Size TextureSize() {
  Size s{};
  GetGLTextureSize(s.width, s.height);
  return s;
}

// Asks GL rather than the canvas code, so the answer belongs to the context current on this
// thread. Name 0 means no texture is bound.
GLuint BoundTexture() {
  GLint name = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &name);
  return static_cast<GLuint>(name);
}

using Canvas = GLCanvasFixture;

// ----------------------------------------------------------------- sizing

TEST_F(Canvas, FreshCanvasWidthIsRoundedUpToMultipleOf32) {
  // Only the width is rounded: 33 x 1 becomes 64 x 1, while 32 is a multiple already and stays.
  const struct {
    Size request, canvas;
  } cases[] = {{{100, 50}, {128, 50}}, {{32, 32}, {32, 32}}, {{33, 1}, {64, 1}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.request);
    // A canvas that is large enough is kept, so without this release the 32 x 32 case would still
    // find the 128 x 50 canvas of the case before.
    ReleaseGLCanvas();
    EXPECT_FALSE(HasGLCanvas());
    EXPECT_EQ(CanvasSize(), (Size{-1, -1}));
    EnsureGLCanvas(c.request.width, c.request.height);
    EXPECT_TRUE(HasGLCanvas());
    EXPECT_EQ(CanvasSize(), c.canvas);
  }
}

TEST_F(Canvas, GrowsOnlyWhenARequestExceedsItAndTakesTheNewHeight) {
  TraceCapture trace;
  EnsureGLCanvas(100, 50);
  // Later counts are compared with this snapshot, so creations before it do not matter.
  const int created = GLCanvasTesting::CreationCount();
  // 120 fits the rounded width of 128 and 40 fits 50, so nothing is created.
  EnsureGLCanvas(120, 40);
  EXPECT_EQ(CanvasSize(), (Size{128, 50}));
  EXPECT_EQ(GLCanvasTesting::CreationCount(), created);
  // 129 is one more than the canvas width and rounds up to 160. The new canvas takes the requested
  // height of 40; the old 50 is not carried over.
  EnsureGLCanvas(129, 40);
  EXPECT_EQ(CanvasSize(), (Size{160, 40}));
  EXPECT_EQ(GLCanvasTesting::CreationCount(), created + 1);
  // Each creation traces two lines, so four lines also show that the 120 x 40 request created
  // nothing.
  EXPECT_EQ(trace.lines, (std::vector<std::string>{
                             "Creating DIB canvas 128 50\n", "using 128 by 50 viewport\n",
                             "Creating DIB canvas 160 40\n", "using 160 by 40 viewport\n"}));
}

TEST_F(Canvas, ClampsToTheCapAndRecreatesOnEveryOversizedRequest) {
  SetGLCanvasSizeCap(2048);
  // Only the width is over the cap: 3000 becomes 2048, and 2000 stays.
  EnsureGLCanvas(3000, 2000);
  EXPECT_EQ(CanvasSize(), (Size{2048, 2000}));
  const int created = GLCanvasTesting::CreationCount();
  // The clamped canvas is still narrower than 3000, so the same request creates it again at the
  // same size.
  EnsureGLCanvas(3000, 2000);
  EXPECT_EQ(GLCanvasTesting::CreationCount(), created + 1);
  EXPECT_EQ(CanvasSize(), (Size{2048, 2000}));
  // This request fits 2048 x 2000 in both directions, so the count stands still.
  EnsureGLCanvas(2048, 1500);
  EXPECT_EQ(GLCanvasTesting::CreationCount(), created + 1);

  // The framebuffer really reaches the clamped corner.
  glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  ColourImage corner(1, 1);
  ReadGLCanvasColour(corner, 2047, 1999);
  EXPECT_EQ(corner.GetPixel(0, 0), RGB8(0, 255, 0));
}

// The cap is raised far enough for the driver's own limits to decide the width.
TEST_F(Canvas, ClampsToTheLargestViewport) {
  SetGLCanvasSizeCap(1 << 20);
  // A small canvas comes first because the limits can be queried only with a context current.
  EnsureGLCanvas(32, 32);
  GLint viewport[2] = {};
  GLint renderbuffer = 0;
  glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &renderbuffer);
  // The canvas needs both a viewport and a renderbuffer of its width, so the smaller limit counts.
  const int side = std::min(viewport[0], renderbuffer);
  EnsureGLCanvas(side + 100, 10);
  EXPECT_EQ(CanvasSize(), (Size{side, 10}));
}

// ---------------------------------------------------------------- texture

TEST_F(Canvas, TextureIsAllocatedInPowersOfTwoAndReusedWhileRequestsFit) {
  EnsureGLCanvas(64, 64);
  // 300 x 200 rounds up to 512 x 256, which also holds 500 x 100. For 600 x 10 the width grows to
  // 1024 but the height stays 256, unlike the canvas, which takes the new height.
  const struct {
    Size request, texture;
    bool reused;
  } steps[] = {{{300, 200}, {512, 256}, false},
               {{500, 100}, {512, 256}, true},
               {{600, 10}, {1024, 256}, false}};
  GLuint previous = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(testing::Message() << step.request);
    EnsureGLTexture(step.request.width, step.request.height);
    EXPECT_EQ(TextureSize(), step.texture);
    const GLuint name = BoundTexture();
    ASSERT_NE(name, 0u);
    // Names are compared only for reuse. After a reallocation GL may hand out a freed name again,
    // so a difference there would prove nothing.
    if (step.reused) {
      EXPECT_EQ(name, previous);
    }
    GLint width = 0;
    GLint height = 0;
    // Reads the size of level 0 back from the driver, so the recorded size is checked against the
    // real allocation.
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    EXPECT_EQ((Size{width, height}), step.texture);
    previous = name;
  }
  // A new texture is black.
  std::vector<std::uint8_t> texels(1024 * 256 * 3, 7);
  // With alignment 1 the rows have no padding and fill the buffer exactly. The buffer starts out
  // as 7, so a byte that was not written would spoil the count of zeros.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, texels.data());
  EXPECT_EQ(std::count(texels.begin(), texels.end(), 0), static_cast<long>(texels.size()));
}

TEST_F(Canvas, TinyTextureRequestsAllocateOneTexel) {
  EnsureGLCanvas(64, 64);
  for (int side : {1, 0}) {
    // Without this the 1 x 1 texture of the first pass would satisfy the 0 x 0 request, and no
    // allocation for zero would be tested.
    DeleteGLTexture();
    EnsureGLTexture(side, side);
    EXPECT_EQ(TextureSize(), (Size{1, 1}));
    EXPECT_NE(BoundTexture(), 0u);
  }
}

TEST_F(Canvas, RefusedTextureLeavesNoneAndReportsTheRefusedSize) {
  EnsureGLCanvas(64, 64);
  GLint maxTexture = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
  // The refused size is the request rounded up to powers of two: 300 gives 512, and one more than
  // a power-of-two maximum gives twice that maximum.
  const struct {
    const char* name;
    int limit;
    Size request, refused;
  } cases[] = {{"injected limit", 256, {300, 300}, {512, 512}},
               {"driver limit", 0, {maxTexture + 1, 1}, {2 * maxTexture, 1}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A limit of 0 injects nothing, so in the second case the driver's maximum is what refuses the
    // request.
    GLCanvasTesting::SetTextureSizeLimit(c.limit);
    testing::internal::CaptureStderr();
    const std::string message =
        ThrownMessage([&] { EnsureGLTexture(c.request.width, c.request.height); });
    // The refusal is reported twice, as a line on stderr and as the text of the exception.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "requested texture resources not available\n");
    EXPECT_EQ(message, "lack of resources");
    EXPECT_EQ(BoundTexture(), 0u);
    // The refused size stays on record though no texture is bound, and the retry below is computed
    // from it.
    EXPECT_EQ(TextureSize(), c.refused);
    // The caller's retry at half the size succeeds.
    EnsureGLTexture(c.refused.width / 2, c.refused.height / 2);
    EXPECT_NE(BoundTexture(), 0u);
    // A texture left here would lend its height of 256 to the next request, and the refused size
    // would no longer be 1 high.
    DeleteGLTexture();
  }
}

// ----------------------------------------------------------- exact colours

TEST_F(Canvas, DrawnColoursReadBackExactly) {
  // Rows 0 to 2: every value of red, green and blue; then 10,000 seeded
  // colours, 256 a row.
  std::vector<RGB8> colours;
  for (int channel = 0; channel < 3; ++channel)
    for (int v = 0; v < 256; ++v) {
      // One channel rises while another falls and the third stays 0, so swapped channels show up:
      // red at 10 gives (10, 245, 0).
      const auto b = static_cast<std::uint8_t>(v);
      const auto rest = static_cast<std::uint8_t>(255 - v);
      colours.push_back(channel == 0 ? RGB8(b, rest, 0)
                        : channel == 1 ? RGB8(0, b, rest)
                                       : RGB8(rest, 0, b));
    }
  // A fixed seed makes the colours the same on each run, so a reported index can be looked up
  // again.
  CVGRandom::Seed(1);
  for (int i = 0; i < 10000; ++i) {
    // The shift binds tighter than the xor: one draw is moved up 9 bits and combined with another,
    // and the low 24 bits become the three channels.
    const auto value = static_cast<std::uint32_t>(CVGRandom::Next()) << 9 ^
                       static_cast<std::uint32_t>(CVGRandom::Next());
    colours.push_back(RGB8(value & 0xff, (value >> 8) & 0xff, (value >> 16) & 0xff));
  }
  const int width = 256;
  // Rounds up: 768 + 10000 = 10768 colours need 43 rows, the last holding 16.
  const int height = static_cast<int>((colours.size() + width - 1) / width);

  EnsureGLCanvas(width, height);
  MakeGLCanvasCurrent();
  PixelProjection(width, height);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glBegin(GL_POINTS);
  for (std::size_t i = 0; i < colours.size(); ++i) {
    glColor3ub(colours[i].r, colours[i].g, colours[i].b);
    // The half puts each point on a pixel centre. On whole coordinates it would lie on the border
    // between pixels, and a neighbour might light up instead.
    glVertex2f(static_cast<float>(i % width) + 0.5f, static_cast<float>(i / width) + 0.5f);
  }
  glEnd();

  ColourImage image(width, height);
  ReadGLCanvasColour(image, 0, 0);
  GreyImage red(width, height);
  // The first number after the image is the channel, here 0 for red; the other two are the origin.
  ReadGLCanvasIndex(red, 0, 0, 0);
  int wrong = 0;
  for (std::size_t i = 0; i < colours.size(); ++i) {
    const int x = static_cast<int>(i % width);
    const int y = static_cast<int>(i / width);
    if (image.GetPixel(x, y) != colours[i] || red.GetPixel(x, y).value != colours[i].r) {
      // Reports the first five mismatches one by one but counts them all, so a total failure does
      // not flood the log.
      if (++wrong <= 5) ADD_FAILURE() << "colour " << i << " at " << x << ", " << y;
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST_F(Canvas, ReadBackRowsCountFromTheBottom) {
  EnsureGLCanvas(32, 16);
  PixelProjection(32, 16);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glColor3ub(200, 100, 50);
  LightPixel(5, 3);

  ColourImage image(10, 8);
  // The 10 x 8 window starts at (2, 1), so canvas pixel (5, 3) must appear at (3, 2), with row 0
  // at the bottom.
  ReadGLCanvasColour(image, 2, 1);
  GreyImage green(10, 8);
  ReadGLCanvasIndex(green, 1, 2, 1);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 10; ++x) {
      const bool lit = x == 3 && y == 2;
      EXPECT_EQ(image.GetPixel(x, y), lit ? RGB8(200, 100, 50) : RGB8(0, 0, 0)) << x << ", " << y;
      // Channel 1 is green, so the lit pixel reads 100 here rather than 200 or 50.
      EXPECT_EQ(green.GetPixel(x, y).value, lit ? 100 : 0) << x << ", " << y;
    }
  // Channels run from 0 to 2, so 3 is the first illegal one.
  EXPECT_EQ(ThrownMessage([&] { ReadGLCanvasIndex(green, 3, 0, 0); }), "illegal colour channel");
}

TEST_F(Canvas, ReadBackGivesAPrivateCopyOfASharedImage) {
  EnsureGLCanvas(32, 32);
  glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  ColourImage image(4, 4);
  // Copied before the read, so a read that wrote into shared pixels would turn this copy red as
  // well.
  const ColourImage other = image;
  ReadGLCanvasColour(image, 0, 0);
  EXPECT_EQ(image.GetPixel(3, 3), RGB8(255, 0, 0));
  EXPECT_EQ(other.GetPixel(3, 3), RGB8(0, 0, 0));
}

// ----------------------------------------------------- threads and failure

TEST_F(Canvas, AnotherThreadCanTakeTheCanvasOnlyOnceItIsUnbound) {
  EnsureGLCanvas(32, 32);
  MakeGLCanvasCurrent();
  std::string blocked;
  // EGL lets a context be current on one thread at a time, and this thread holds it until after
  // the join. The worker catches the exception itself, since one leaving a thread function would
  // end the process.
  std::thread([&] { blocked = ThrownMessage([] { MakeGLCanvasCurrent(); }); }).join();
  EXPECT_EQ(blocked, "couldn't make renderer current");

  UnbindGLCanvas();
  EXPECT_EQ(CurrentContext(), EGL_NO_CONTEXT);
  RGB8 seen{};
  // An empty string will mean that nothing was thrown, so the starting text must differ from it.
  std::string taken = "not run";
  std::thread([&] {
    taken = ThrownMessage([&] {
      MakeGLCanvasCurrent();
      glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
      glClear(GL_COLOR_BUFFER_BIT);
      ColourImage pixel(1, 1);
      ReadGLCanvasColour(pixel, 31, 31);
      seen = pixel.GetPixel(0, 0);
      // The worker has to let go before it ends, or the last call of this test could not take the
      // canvas back.
      UnbindGLCanvas();
    });
  }).join();
  EXPECT_EQ(taken, "");
  EXPECT_EQ(seen, RGB8(0, 0, 255));
  MakeGLCanvasCurrent();
}

TEST_F(Canvas, FailedCreationLeavesNoCanvasAndTheNextRequestWorks) {
  // The injected failure covers one creation only; the second request below succeeds with no
  // reset.
  GLCanvasTesting::FailNextCreation();
  EXPECT_EQ(ThrownMessage([] { EnsureGLCanvas(64, 64); }), "couldn't create renderer");
  EXPECT_FALSE(HasGLCanvas());
  EXPECT_EQ(CanvasSize(), (Size{-1, -1}));
  // The failed attempt must not leave a half-made canvas that could still be bound.
  EXPECT_EQ(ThrownMessage([] { MakeGLCanvasCurrent(); }), "couldn't make renderer current");
  EnsureGLCanvas(64, 64);
  EXPECT_EQ(CanvasSize(), (Size{64, 64}));
}

TEST_F(Canvas, ReleaseUnbindsTheCanvas) {
  EnsureGLCanvas(64, 64);
  // EnsureGLCanvas leaves its context current, so the release below has something to unbind.
  EXPECT_NE(CurrentContext(), EGL_NO_CONTEXT);
  ReleaseGLCanvas();
  EXPECT_EQ(CurrentContext(), EGL_NO_CONTEXT);
  EXPECT_FALSE(HasGLCanvas());
  EXPECT_EQ(ThrownMessage([] { MakeGLCanvasCurrent(); }), "couldn't make renderer current");
}

// ------------------------------------------------------------ external mode

// A caller's own context with a 200 x 100 viewport.
class ExternalContext {
public:
  // Uses EXPECT because the ASSERT macros return from the function, which a constructor does not
  // allow. The context is bound first, since GL calls act on the current one.
  ExternalContext() {
    EXPECT_TRUE(renderer.Create());
    renderer.MakeCurrent();
    EXPECT_TRUE(renderer.CreateFramebuffer(200, 100));
    renderer.Resize(200, 100);
  }
  // Public so that tests can bind it again or compare its context.
  CVGRenderer renderer;
};

TEST_F(Canvas, ExternalContextStandsInForTheCanvas) {
  EnsureGLCanvas(64, 64);
  EnsureGLTexture(300, 200);
  // Remembered to show at the end that the canvas kept this texture throughout external mode.
  const GLuint canvasTexture = BoundTexture();

  ExternalContext caller;
  UseExternalGLContext();
  EXPECT_TRUE(HasGLCanvas());
  EXPECT_EQ(CanvasSize(), (Size{200, 100}));
  // External mode starts with no texture of its own; the canvas's 512 x 256 record is set aside.
  EXPECT_EQ(TextureSize(), (Size{-1, -1}));
  EnsureGLCanvas(500, 500);  // no effect in external mode
  EXPECT_EQ(CanvasSize(), (Size{200, 100}));

  // Drawing and reading go to the caller's framebuffer.
  glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  ColourImage pixel(1, 1);
  ReadGLCanvasColour(pixel, 199, 99);
  EXPECT_EQ(pixel.GetPixel(0, 0), RGB8(0, 0, 255));

  EnsureGLTexture(10, 10);
  const GLuint externalTexture = BoundTexture();
  EXPECT_TRUE(glIsTexture(externalTexture));
  // Ending the mode deletes the texture made during it and leaves no context current.
  EndExternalGLContext();
  EXPECT_EQ(CurrentContext(), EGL_NO_CONTEXT);
  // Texture names are looked up in the current context, so the caller's must be bound again before
  // asking.
  caller.renderer.MakeCurrent();
  EXPECT_FALSE(glIsTexture(externalTexture));

  EXPECT_EQ(CanvasSize(), (Size{64, 64}));
  EXPECT_EQ(TextureSize(), (Size{512, 256}));
  MakeGLCanvasCurrent();
  // 300 x 200 still fits the 512 x 256 texture, so the old name is bound again instead of a new
  // one being made.
  EnsureGLTexture(300, 200);
  EXPECT_EQ(BoundTexture(), canvasTexture);
}

TEST_F(Canvas, ExternalModeWorksWithoutACanvasAndSurvivesRelease) {
  ExternalContext caller;
  UseExternalGLContext();
  EXPECT_TRUE(HasGLCanvas());
  EXPECT_EQ(CanvasSize(), (Size{200, 100}));
  // External mode does not nest: a second start throws while the first is active.
  EXPECT_EQ(ThrownMessage([] { UseExternalGLContext(); }),
            "an external OpenGL context is in use already");

  EnsureGLTexture(64, 64);
  const GLuint texture = BoundTexture();
  // Releasing in external mode deletes the texture but leaves the caller's context bound and the
  // mode on.
  ReleaseGLCanvas();
  EXPECT_EQ(CurrentContext(), caller.renderer.Context());
  EXPECT_FALSE(glIsTexture(texture));
  EXPECT_TRUE(HasGLCanvas());
  EndExternalGLContext();
  // No canvas was made before or during external mode, so none remains once it ends.
  EXPECT_FALSE(HasGLCanvas());
}

TEST_F(Canvas, ExternalModeNeedsACurrentContext) {
  EXPECT_EQ(CurrentContext(), EGL_NO_CONTEXT);
  EXPECT_EQ(ThrownMessage([] { UseExternalGLContext(); }), "no current OpenGL context");
  EXPECT_FALSE(HasGLCanvas());
}

// ------------------------------------------------------------- GLU scaling

// Area average of a channels-deep 8-bit image scaled from (w, h) to (W, H):
// each output pixel averages the source area it covers.
std::vector<double> AreaAverage(const std::vector<std::uint8_t>& in, int channels, int w, int h,
                                int W, int H) {
  std::vector<double> out(static_cast<std::size_t>(W) * H * channels, 0.0);
  // Source pixels per output pixel: scaling 64 to 40 gives 1.6.
  const double sx = static_cast<double>(w) / W;
  const double sy = static_cast<double>(h) / H;
  for (int j = 0; j < H; ++j)
    for (int i = 0; i < W; ++i) {
      // The source area of this output pixel; at 1.6, column 1 covers x from 1.6 to 3.2.
      const double x0 = i * sx, x1 = (i + 1) * sx, y0 = j * sy, y1 = (j + 1) * sy;
      for (int y = static_cast<int>(y0); y < h && y < y1; ++y)
        for (int x = static_cast<int>(x0); x < w && x < x1; ++x) {
          // The overlap of source pixel and area, as a share of the area. For 1.6 to 3.2, source
          // columns 1, 2 and 3 overlap by 0.4, 1 and 0.2, giving 0.25, 0.625 and 0.125, which add
          // up to 1.
          const double weight =
              (std::min<double>(x + 1, x1) - std::max<double>(x, x0)) *
              (std::min<double>(y + 1, y1) - std::max<double>(y, y0)) / (sx * sy);
          for (int c = 0; c < channels; ++c)
            out[(static_cast<std::size_t>(j) * W + i) * channels + c] +=
                weight * in[(static_cast<std::size_t>(y) * w + x) * channels + c];
        }
    }
  return out;
}

using Scaling = GLCanvasFixture;

TEST_F(Scaling, ConstantImageStaysExact) {
  for (int channels : {1, 3}) {
    SCOPED_TRACE(channels);
    // The odd width makes rows of 37 or 111 bytes with no padding, so code that assumed rows
    // aligned to 4 bytes would read the wrong places.
    const std::vector<std::uint8_t> in(37 * 23 * channels, 173);
    std::vector<std::uint8_t> out(16 * 11 * channels, 0);
    ASSERT_EQ(GLCanvasScaleImage(channels, 37, 23, in.data(), 16, 11, out.data()), 0);
    EXPECT_EQ(std::count(out.begin(), out.end(), 173), static_cast<long>(out.size()));
  }
}

TEST_F(Scaling, RampAndCheckerboardMatchAnAreaAverage) {
  const int w = 64, h = 48, W = 40, H = 30;
  // The ramp peaks at 4 * 63 = 252, 5 * 47 = 235 and 2 * 63 + 47 = 173, so no value wraps in a
  // byte. The checkerboard has squares of 3 pixels, whose edges fall inside the 1.6-pixel areas.
  const struct {
    const char* name;
    int channels;
    std::uint8_t (*value)(int x, int y, int c);
  } patterns[] = {
      {"ramp", 3,
       [](int x, int y, int c) { return static_cast<std::uint8_t>(c == 0 ? 4 * x : c == 1 ? 5 * y : 2 * x + y); }},
      {"checkerboard", 1,
       [](int x, int y, int) { return static_cast<std::uint8_t>(((x / 3 + y / 3) % 2) * 255); }}};
  for (const auto& p : patterns) {
    SCOPED_TRACE(p.name);
    std::vector<std::uint8_t> in(static_cast<std::size_t>(w) * h * p.channels);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < p.channels; ++c)
          in[(static_cast<std::size_t>(y) * w + x) * p.channels + c] = p.value(x, y, c);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(W) * H * p.channels, 0);
    ASSERT_EQ(GLCanvasScaleImage(p.channels, w, h, in.data(), W, H, out.data()), 0);
    const std::vector<double> expected = AreaAverage(in, p.channels, w, h, W, H);
    int worst = 0;
    // The outermost output pixels are left out of the comparison.
    for (int y = 1; y + 1 < H; ++y)
      for (int x = 1; x + 1 < W; ++x)
        for (int c = 0; c < p.channels; ++c) {
          const std::size_t k = (static_cast<std::size_t>(y) * W + x) * p.channels + c;
          // The difference is rounded to the nearest whole number, so 1.4 passes as 1 and 1.5
          // fails as 2.
          worst = std::max(worst, static_cast<int>(std::abs(out[k] - expected[k]) + 0.5));
        }
    EXPECT_LE(worst, 1);
  }
}

TEST_F(Scaling, CreatesTheCanvasAndRestoresTheBinding) {
  const std::uint8_t in[4 * 3] = {};
  std::uint8_t out[3] = {};
  EXPECT_FALSE(HasGLCanvas());
  // With no canvas present, scaling creates one of 1024 x 1024 and keeps it, but unbinds it
  // because nothing was current before.
  EXPECT_EQ(GLCanvasScaleImage(3, 2, 2, in, 1, 1, out), 0);
  EXPECT_EQ(CanvasSize(), (Size{1024, 1024}));
  EXPECT_EQ(CurrentContext(), EGL_NO_CONTEXT);

  CVGRenderer other;
  ASSERT_TRUE(other.Create());
  other.MakeCurrent();
  EXPECT_EQ(GLCanvasScaleImage(3, 2, 2, in, 1, 1, out), 0);
  EXPECT_EQ(CurrentContext(), other.Context());
  EXPECT_EQ(CanvasSize(), (Size{1024, 1024}));

  // A negative width and a channel count of 2 are refused with a non-zero result, and the caller's
  // context must survive that path too.
  EXPECT_NE(GLCanvasScaleImage(3, -2, 2, in, 1, 1, out), 0);
  EXPECT_NE(GLCanvasScaleImage(2, 2, 2, in, 1, 1, out), 0);
  EXPECT_EQ(CurrentContext(), other.Context());
}

TEST_F(Scaling, LeavesAnExistingCanvasAsItIs) {
  EnsureGLCanvas(64, 32);
  // Unbound first, so that the state to be restored is no context at all.
  UnbindGLCanvas();
  const std::uint8_t in[4] = {10, 20, 30, 40};
  std::uint8_t out[1] = {};
  EXPECT_EQ(GLCanvasScaleImage(1, 2, 2, in, 1, 1, out), 0);
  // One output pixel covers all four: (10 + 20 + 30 + 40) / 4 = 25.
  EXPECT_EQ(out[0], 25);
  // The small canvas is used as found, not replaced by the 1024 x 1024 one made when there is
  // none.
  EXPECT_EQ(CanvasSize(), (Size{64, 32}));
  EXPECT_EQ(CurrentContext(), EGL_NO_CONTEXT);
}

}  // namespace
