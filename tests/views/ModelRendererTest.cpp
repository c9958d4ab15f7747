// The renderer's drawings read back from a 256 x 256 offscreen frame.

#include <GL/gl.h>
#include <GL/glu.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "cameras/CMatPattern.h"
#include "tests/views/ViewRenderSupport.h"
#include "views/GLTexture.h"
#include "views/ModelRenderer.h"
#include "views/ViewCamera.h"

namespace {

using ModelRendererTest = ViewRenderTest;

// An orthographic top view of the square -half..half around the origin.
void RendererTopView(double half) {
  // No model transform is loaded, so world x and y map straight onto the frame and a larger z lies
  // nearer the viewer, with z kept within -20..20. GL_MODELVIEW stays current on return, which
  // lets a test shift its drawing with a plain glTranslatef afterwards.
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(-half, half, -half, half, -20.0, 20.0);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// A pixel takes four bytes, red first. The tests turn row y into (y + 0.5) * pixel - half, so row
// 0 holds the lowest world y.
const std::uint8_t* FramePixel(const std::vector<std::uint8_t>& frame, int x, int y) {
  return &frame[(static_cast<std::size_t>(y) * kViewFrameSize + x) * 4];
}

// Pixels of frame that pass keep, as connected groups (8-neighbours):
// their centroids in pixels.
template <class F>
std::vector<std::pair<double, double>> RendererBlobCentroids(const std::vector<std::uint8_t>& frame, F keep) {
  const int n = kViewFrameSize;
  // -1 marks a pixel that belongs to no group yet; otherwise the entry is the group's index in
  // centroids.
  std::vector<int> label(static_cast<std::size_t>(n) * n, -1);
  std::vector<std::pair<double, double>> centroids;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      // The first unlabelled pixel that passes seeds a new group. Since keep may be asked about
      // the same pixel several times, its answer must depend on its arguments alone.
      if (label[static_cast<std::size_t>(y) * n + x] >= 0 || !keep(x, y, FramePixel(frame, x, y))) continue;
      const int id = static_cast<int>(centroids.size());
      double sx = 0, sy = 0;
      int count = 0;
      std::vector<std::pair<int, int>> stack{{x, y}};
      // A pixel is labelled when it is pushed, not when it is popped, so it enters the stack once
      // and counts once in the centroid.
      label[static_cast<std::size_t>(y) * n + x] = id;
      while (!stack.empty()) {
        const auto [cx, cy] = stack.back();
        stack.pop_back();
        // Pixel centres are summed: a run over columns 10 to 12 gives (10.5 + 11.5 + 12.5) / 3 =
        // 11.5, the same continuous scale as (world + half) / pixel.
        sx += cx + 0.5;
        sy += cy + 0.5;
        ++count;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
          const int nx = cx + dx;
          const int ny = cy + dy;
          if (nx < 0 || ny < 0 || nx >= n || ny >= n) continue;
          // A reference into label, so that setting l below marks the neighbour itself.
          int& l = label[static_cast<std::size_t>(ny) * n + nx];
          if (l < 0 && keep(nx, ny, FramePixel(frame, nx, ny))) {
            l = id;
            stack.push_back({nx, ny});
          }
          }
      }
      centroids.push_back({sx / count, sy / count});
    }
  return centroids;
}

TEST_F(ModelRendererTest, MatDotsSitWhereThePatternPutsThem) {
  const double half = 1.1;
  // World units per pixel: 2.2 / 256, about 0.0086.
  const double pixel = 2.0 * half / kViewFrameSize;
  for (int mode : {CModelRenderer::kShaded, CModelRenderer::kWireframe}) {
    SCOPED_TRACE(mode);
    RendererTopView(half);
    CModelRenderer renderer;
    renderer.SetMode(mode, true);
    const CMatPattern pattern;
    renderer.DrawMat(pattern, 0.0f);
    const auto frame = ReadViewFrame();
    // Filled: black dots on the white disc; outlines: magenta rings.
    const auto dots = RendererBlobCentroids(frame, [&](int x, int y, const std::uint8_t* p) {
      // World position of the pixel's centre, needed because the mask of rings and tick is given
      // in mat units.
      const double wx = (x + 0.5) * pixel - half;
      const double wy = (y + 0.5) * pixel - half;
      const double r = std::hypot(wx, wy);
      // Away from the rings and the tick on the x axis.
      if (r < 0.45 || r > 0.95 || (wx > 0.0 && std::fabs(wy) < 0.03)) return false;
      // Red alone separates both pictures: black dots are low against the white disc, magenta
      // rings are high against the black background.
      return mode == CModelRenderer::kShaded ? p[0] < 128 : p[0] > 128;
    });
    // One group per cell is required before positions are compared; dots that merged, broke up or
    // went missing would change the count.
    ASSERT_EQ(static_cast<int>(dots.size()), pattern.GetCellCount());
    double worst = 0.0;
    for (int i = 0; i < pattern.GetCellCount(); ++i) {
      float cx = 0, cy = 0, size = 0;
      pattern.GetCell(i, cx, cy, size);
      // The inverse of the pixel-to-world step in the filter, so the cell's centre and the
      // centroids share one scale.
      const double px = (cx + half) / pixel;
      const double py = (cy + half) / pixel;
      double nearest = 1e9;
      for (const auto& [dx, dy] : dots) nearest = std::min(nearest, std::hypot(dx - px, dy - py));
      // Each cell is matched to its closest group and only the largest miss is kept, so a single
      // displaced dot fails the test.
      worst = std::max(worst, nearest);
    }
    EXPECT_LT(worst, 1.0);
    // The disc reaches one mat unit: filled, white just inside it.
    if (mode == CModelRenderer::kShaded) {
      // With 2.2 units over 256 pixels, world 0 falls in pixel 128, -0.97 in pixel 15 (0.13 /
      // 0.0086) and -1.03 in pixel 8, one on each side of the disc's edge.
      const auto pixelOf = [&](double world) { return static_cast<int>((world + half) / pixel); };
      EXPECT_EQ(FramePixel(frame, pixelOf(0.0), pixelOf(-0.97))[0], 255);
      EXPECT_EQ(FramePixel(frame, pixelOf(0.0), pixelOf(-1.03))[0], 0);
    }
  }
}

// The extent of the glyph's pixels seen along its line of sight.
struct GlyphExtent {
  int width = 0, height = 0;
  // Colour of the last lit pixel in row order; a single sample is enough while the glyph has one
  // colour.
  std::uint8_t red = 0, green = 0;
};

// Draws one glyph from above into a frame one unit wide, 256 pixels to the unit, and measures the
// bounding box of what was lit.
GlyphExtent DrawnGlyph(const CameraGlyph& glyph) {
  RendererTopView(0.5);
  CModelRenderer renderer;
  renderer.DrawCamera(glyph, false);
  const auto frame = ReadViewFrame();
  // The box starts inside out, so the first lit pixel sets all four sides. If nothing is drawn the
  // width comes out as -1 - 256 + 1 = -256, which no expectation accepts.
  int x0 = kViewFrameSize, x1 = -1, y0 = kViewFrameSize, y1 = -1;
  GlyphExtent extent;
  for (int y = 0; y < kViewFrameSize; ++y)
    for (int x = 0; x < kViewFrameSize; ++x) {
      const std::uint8_t* p = FramePixel(frame, x, y);
      // Blue is not looked at: a pixel counts as drawn when its red or green differs from the
      // black background.
      if (p[0] == 0 && p[1] == 0) continue;
      x0 = std::min(x0, x);
      x1 = std::max(x1, x);
      y0 = std::min(y0, y);
      y1 = std::max(y1, y);
      extent.red = p[0];
      extent.green = p[1];
    }
  extent.width = x1 - x0 + 1;
  extent.height = y1 - y0 + 1;
  return extent;
}

TEST_F(ModelRendererTest, CameraGlyphTurnsForPortraitPhotographs) {
  CameraGlyph glyph;
  glyph.hasCamera = true;
  glyph.position = CVGVector3(0, 0, 5);
  // The camera looks straight down the viewing axis with its up along y, so the long side of the
  // body lies along x unless the glyph is turned.
  glyph.direction = CVGVector3(0, 0, -1);
  glyph.up = CVGVector3(0, 1, 0);
  struct {
    int width, height;
    bool rejected;
    // Whether the long side is expected along y. The case of width 0 and height 640 is not turned,
    // although its height is the larger number.
    bool upright;
  } cases[] = {{640, 480, false, false}, {480, 640, false, true}, {0, 640, false, false}, {640, 480, true, false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << k.width << " x " << k.height);
    glyph.width = k.width;
    glyph.height = k.height;
    glyph.rejected = k.rejected;
    const GlyphExtent extent = DrawnGlyph(glyph);
    // Body 0.6 x 0.4 with the viewfinder above it: 0.6 x 0.43 units, 256
    // pixels to the unit.
    const int along = static_cast<int>(0.6 * 256);
    // 0.43 * 256 = 110.08, cut to 110; the long side is 0.6 * 256 = 153.6, cut to 153. The
    // tolerance of 2 pixels absorbs this and the rasterising of the edges.
    const int across = static_cast<int>(0.43 * 256);
    EXPECT_NEAR(k.upright ? extent.height : extent.width, along, 2);
    EXPECT_NEAR(k.upright ? extent.width : extent.height, across, 2);
    // Grey 153 is 0.6 of full scale; a rejected photograph turns the glyph to full red without
    // green.
    EXPECT_EQ(extent.red, k.rejected ? 255 : 153);
    EXPECT_EQ(extent.green, k.rejected ? 0 : 153);
  }
}

TEST_F(ModelRendererTest, PointsFacingAwayAreFaint) {
  RendererTopView(1.0);
  CModelRenderer renderer;
  // At 128 pixels to the unit the three points fall at pixels (64, 128), (128, 192) and (192,
  // 128).
  const float positions[] = {-0.5f, 0.0f, 0.0f, 0.0f, 0.5f, 0.0f, 0.5f, 0.0f, 0.0f};
  // The eye passed to DrawPoints is at z = 6, so the first two normals point towards it and the
  // third away from it.
  const float normals[] = {0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, -1.0f};
  const std::uint8_t colours[] = {200, 100, 40, 200, 100, 40, 200, 100, 40};
  // A surface in front of them does not hide them.
  glEnable(GL_DEPTH_TEST);
  glColor3f(0, 0, 0);
  glRectf(-2, -2, 2, 2);
  // Puts the points at z = -1, behind the black rectangle at z = 0; with the depth test left on
  // they would be hidden.
  glTranslatef(0, 0, -1);
  // The step of 2 draws points 0 and 2 of the three.
  renderer.DrawPoints(positions, 3, colours, normals, CVGVector3(0, 0, 6), 2);
  const auto frame = ReadViewFrame();
  const std::uint8_t* facing = FramePixel(frame, 64, 128);
  const std::uint8_t* away = FramePixel(frame, 192, 128);
  EXPECT_EQ(facing[0], 200);
  EXPECT_EQ(facing[1], 100);
  // A point facing away shows 64 / 255 of its colour over black: red 200 becomes about 50, green
  // 100 about 25.
  EXPECT_NEAR(away[0], 200 * 64 / 255.0, 1.0);
  EXPECT_NEAR(away[1], 100 * 64 / 255.0, 1.0);
  // The second point is skipped by the step.
  EXPECT_EQ(FramePixel(frame, 128, 192)[0], 0);
  // Three pixels wide.
  EXPECT_EQ(FramePixel(frame, 65, 129)[0], 200);
  // An odd-sized point is centred on the pixel that holds its position, so it covers columns 63 to
  // 65 and column 67 stays black.
  EXPECT_EQ(FramePixel(frame, 67, 128)[0], 0);
}

TEST_F(ModelRendererTest, BoundsGiveNearAndFar) {
  CModelRenderer renderer;
  renderer.SetBounds(CVGVector3(-1, -1, -1), CVGVector3(1, 1, 1));
  // Half the diagonal of a box with sides of 2.
  EXPECT_FLOAT_EQ(renderer.GetRadius(), static_cast<float>(std::sqrt(3.0)));
  double nearDistance = 0, farDistance = 0;
  renderer.GetNearFar(CVGVector3(0.2, 0, 0), CVGVector3(-1, 0, 0), nearDistance, farDistance);
  // The centre lies 0.2 ahead and the padded radius is 1.1 * 1.732 = 1.905, so the near distance
  // would be negative; it is held at 0.01 because a perspective view needs it above zero.
  EXPECT_EQ(nearDistance, 0.01);
  EXPECT_NEAR(farDistance, 0.2 + 1.1 * std::sqrt(3.0), 1e-6);
  renderer.GetNearFar(CVGVector3(10, 0, 0), CVGVector3(-1, 0, 0), nearDistance, farDistance);
  EXPECT_NEAR(nearDistance, 10 - 1.1 * std::sqrt(3.0), 1e-6);

  renderer.SetBounds(CVGVector3(0, 0, 4), CVGVector3(0, 0, 6));
  renderer.IncludeMat();
  // The centre stays at (0, 0, 5) from SetBounds while the radius grows to the farthest corner of
  // the mat, (1, 1, 0): sqrt(1 + 1 + 25).
  EXPECT_NEAR(renderer.GetRadius(), std::sqrt(27.0), 1e-5);
  CameraGlyph camera;
  camera.hasCamera = true;
  camera.position = CVGVector3(0, 0, 20);
  camera.direction = CVGVector3(0, 0, -1);
  renderer.IncludeCamera(camera);
  // The camera is 15 from the centre, and 0.2 is added for the glyph's own size.
  EXPECT_NEAR(renderer.GetRadius(), 15.2, 1e-5);
  renderer.IncludeClipPlane(-30.0f, 1.0f);
  // With margin 1 the plane's corners are 2 out in x and y, and z = -30 is 35 from the centre:
  // sqrt(4 + 4 + 35 * 35).
  EXPECT_NEAR(renderer.GetRadius(), std::sqrt(8.0 + 35.0 * 35.0), 1e-4);
  // Of 5000 points every sixth counts.
  std::vector<float> points(3 * 5000, 0.0f);
  // Point 6 is one of those sampled and lies 95 from the centre; point 7 falls between samples,
  // and would give 995 if it were read.
  points[3 * 6 + 2] = 100.0f;
  points[3 * 7 + 2] = 1000.0f;
  renderer.IncludePoints(points.data(), 5000);
  EXPECT_NEAR(renderer.GetRadius(), 95.0, 1e-4);
}

TEST_F(ModelRendererTest, ClipPlaneCoversTheBoxWithItsMargin) {
  RendererTopView(2.0);
  CModelRenderer renderer;
  renderer.DrawClipPlane(0.5f, 0.5f);
  const auto frame = ReadViewFrame();
  int inside = 0, outside = 0;
  for (int y = 0; y < kViewFrameSize; ++y)
    for (int x = 0; x < kViewFrameSize; ++x) {
      // At 64 pixels to the unit, pixels 32 to 223 cover -1.5..1.5, which is one unit plus the
      // margin of 0.5. The bool adds 0 or 1 to whichever counter the position selects.
      const bool lit = FramePixel(frame, x, y)[2] == 255;
      (x >= 32 && x < 224 && y >= 32 && y < 224 ? inside : outside) += lit;
    }
  EXPECT_EQ(inside, 192 * 192);
  EXPECT_EQ(outside, 0);
}

struct ImagePlaneCase {
  const char* name;
  // The picture's size in pixels and the largest texture side passed to Upload.
  int width, height, limit;
  bool cells;
};

class ModelRendererImagePlaneTest : public ViewRenderTest, public testing::WithParamInterface<ImagePlaneCase> {};

// A smooth picture on a plane filling the frame: each pixel shows the
// picture where it lies, whether the texture is whole, in cells or sampled.
TEST_P(ModelRendererImagePlaneTest, ShowsThePhotographAcrossTheFrame) {
  const ImagePlaneCase& k = GetParam();
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(k.width) * k.height * 3);
  for (int y = 0; y < k.height; ++y)
    for (int x = 0; x < k.width; ++x) {
      std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * k.width + x) * 3];
      // Red grows along x and green along y, so a frame pixel's colour tells which place of the
      // picture it shows. Blue is constant and reveals a channel mix-up.
      p[0] = static_cast<std::uint8_t>(std::lround(255.0 * x / (k.width - 1)));
      p[1] = static_cast<std::uint8_t>(std::lround(255.0 * y / (k.height - 1)));
      p[2] = 77;
    }
  CGLTexture texture;
  CGLTexture::UploadParams params;
  // Counted in pixels, not in bytes.
  params.rowLength = k.width;
  params.height = k.height;
  params.pixels = rgb.data();
  params.maximumSize = k.limit;
  params.cellsAllowed = k.cells;
  ASSERT_TRUE(texture.Upload(params));
  EXPECT_EQ(texture.GetCells().empty(), !k.cells);
  // With both matrices at identity the view spans -1..1, so a plane 2 units wide and high covers
  // the frame exactly.
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  CModelRenderer renderer;
  renderer.DrawImagePlane(texture, 2.0f, 2.0f, 0.0f, 0.0f, 0.0f, 0.0f);
  const auto frame = ReadViewFrame();
  double worst = 0;
  // Two pixels at the border are left out, where filtering meets the picture's edge.
  for (int y = 2; y < kViewFrameSize - 2; ++y)
    for (int x = 2; x < kViewFrameSize - 2; ++x) {
      const std::uint8_t* p = FramePixel(frame, x, y);
      const double u = (x + 0.5) / kViewFrameSize;
      const double v = (y + 0.5) / kViewFrameSize;
      // Picture rows run downwards and frame rows upwards, hence 1 - v. Colour changes by about
      // one level per frame pixel, so the limit of 4 also bounds how far a place may be shifted.
      worst = std::max({worst, std::fabs(p[0] - 255.0 * u), std::fabs(p[1] - 255.0 * (1.0 - v)),
                        std::fabs(p[2] - 77.0)});
    }
  EXPECT_LT(worst, 4.0);
  texture.Release();
}

// Both pictures of 1500 x 1100 exceed the limit of 512 on both sides and differ only in whether
// cells are allowed. The names end up in the test names, so they must be alphanumeric.
INSTANTIATE_TEST_SUITE_P(Textures, ModelRendererImagePlaneTest,
                         testing::Values(ImagePlaneCase{"Whole", 300, 200, 0, false},
                                         ImagePlaneCase{"InCells", 1500, 1100, 512, true},
                                         ImagePlaneCase{"SampledDown", 1500, 1100, 512, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModelRendererTest, PaneApplySetsTheViewportAndTheTwoDimensionalView) {
  CGLPane pane(801, 601, 1, 1, 2, 2);
  pane.zoom = 2.0f;
  pane.panX = 0.1f;
  pane.panY = 0.2f;
  // Projection is made current and reset first, so the matrix read back holds what Apply put
  // there.
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  pane.Apply();
  float m[16];
  glGetFloatv(GL_PROJECTION_MATRIX, m);
  EXPECT_FLOAT_EQ(m[0], 2.0f);
  EXPECT_FLOAT_EQ(m[5], 2.0f);
  EXPECT_FLOAT_EQ(m[10], 1.0f);
  // The matrix is column-major, so elements 12 and 13 are the translation. The pan is scaled by
  // the zoom: 0.1 * 2 and 0.2 * 2.
  EXPECT_FLOAT_EQ(m[12], 0.2f);
  EXPECT_FLOAT_EQ(m[13], 0.4f);
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  // 801 / 2 and 601 / 2 are cut to 400 and 300; the pane in the last column and row takes what
  // remains, 401 x 301.
  EXPECT_EQ(viewport[0], 400);
  EXPECT_EQ(viewport[1], 300);
  EXPECT_EQ(viewport[2], 401);
  EXPECT_EQ(viewport[3], 301);
  glMatrixMode(GL_MODELVIEW);
}

}  // namespace
