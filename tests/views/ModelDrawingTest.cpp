// The model in each mode, drawn on a 256 x 256 offscreen frame and held
// against a CPU z-buffer of the same projected triangles.

#include <GL/gl.h>
#include <GL/glu.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "tests/support/CpuZBuffer.h"
#include "tests/support/ExportFixtures.h"
#include "tests/views/EngineRenderedModel.h"
#include "tests/views/ViewRenderSupport.h"
#include "views/ModelRenderer.h"
#include "views/ViewCamera.h"

namespace {

// Draws a model through the renderer, reads the frame back as four bytes per pixel, and works out
// on the CPU what the pixels ought to show. For the checks against geometry, DrawMode has to run
// before Projected, which reads the OpenGL matrices that the drawing left current. The projected
// triangles then go into a z-buffer that names the triangle seen at a pixel, and corner weights
// turn that triangle's normals or texture coordinates into an expected colour. Frame and z-buffer
// are indexed with the same x and y, so both must count rows from the same edge.
const std::uint8_t* DrawingPixel(const std::vector<std::uint8_t>& frame, int x, int y) {
  return &frame[(static_cast<std::size_t>(y) * kViewFrameSize + x) * 4];
}
// The fourth byte is left out, so a black background reads as unlit whatever its alpha is.
bool DrawingLit(const std::uint8_t* p) { return p[0] || p[1] || p[2]; }

// A projected triangle: window positions, clip w, and its corners.
struct DrawnTriangle {
  CpuWindowTriangle window;
  // Corner k here belongs to window.x[k], y[k] and w[k]; normals and texture coordinates are read
  // from it after projection.
  CRenderedModel::Corner corners[3];
};

// Holds one engine, model, renderer and camera per test. A test may load another fixture into the
// engine after SetUp, but must then aim the camera again.
class ModelDrawingTest : public ViewRenderTest {
protected:
  void SetUp() override {
    ViewRenderTest::SetUp();
    exportfixtures::TwoMapCube(engine);
    // The line tests recognise edges by exactly this yellow, so it must differ from the solid
    // colour below.
    engine.SetLineColour(255, 255, 0);
    // Three different channel values make a swapped channel show up in the lighting check.
    engine.SetSolidColour(200, 100, 50);
    camera.SetTarget(CVGVector3(0, 0, 1), 6.0f, 0.1f, -1.0f);
    // The direction is target minus eye, here (-4, 3, -2.5), so the camera looks straight at the
    // point (0, 0, 1).
    camera.LookFrom(eye, CVGVector3(0, 0, 1) - eye, CVGVector3(0, 0, 1));
  }
  void TearDown() override {
    // The members are destroyed only after TearDown has returned, so the renderer lets go of the
    // model here, ahead of the base class's own teardown.
    renderer.SetModel(nullptr);
    ViewRenderTest::TearDown();
  }

  // Clears, sets the projection, the headlight and the view.
  void BeginFrame() {
    // The bounds are asked for on each frame, because a test may have replaced the engine's model
    // since the last one.
    CVGVector3 minimum, maximum;
    model.GetBoundingBox(minimum, maximum);
    renderer.SetBounds(minimum, maximum);
    BeginModelFrame(renderer, camera);
  }

  // Starts a fresh frame on each call and returns its pixels, so one test can draw two modes and
  // compare them. The matrices stay set afterwards for Projected.
  std::vector<std::uint8_t> DrawMode(int mode, bool lighting) {
    BeginFrame();
    renderer.SetMode(mode, lighting);
    renderer.Draw(camera);
    return ReadViewFrame();
  }

  // The model's triangles through the current matrices.
  std::vector<DrawnTriangle> Projected() {
    double m[16], p[16];
    glGetDoublev(GL_MODELVIEW_MATRIX, m);
    glGetDoublev(GL_PROJECTION_MATRIX, p);
    // Kept for the lighting test, which needs the same matrix to turn normals into eye space.
    modelview = std::to_array(m);
    std::vector<DrawnTriangle> out;
    // The lock is held until the function returns, so it covers the whole loop of triangle reads.
    const CRenderedModelLock lock(&model);
    for (int i = 0; i < model.GetTriangleCount(); ++i) {
      DrawnTriangle t;
      model.GetTriangle(i, t.corners);
      for (int k = 0; k < 3; ++k) {
        double eyeSpace[4] = {0, 0, 0, 0};
        double clip[4] = {0, 0, 0, 0};
        const double v[4] = {t.corners[k].position[0], t.corners[k].position[1], t.corners[k].position[2], 1.0};
        // OpenGL returns matrices column by column, so row r, column c is element c * 4 + r.
        for (int r = 0; r < 4; ++r)
          for (int c = 0; c < 4; ++c) eyeSpace[r] += m[c * 4 + r] * v[c];
        for (int r = 0; r < 4; ++r)
          for (int c = 0; c < 4; ++c) clip[r] += p[c * 4 + r] * eyeSpace[c];
        // Division by clip w gives -1 to 1, which maps to 0 to 256: a value of 0 lands on 128, the
        // middle of the frame. Corners need a non-zero clip w.
        t.window.x[k] = (clip[0] / clip[3] + 1.0) * kViewFrameSize / 2.0;
        t.window.y[k] = (clip[1] / clip[3] + 1.0) * kViewFrameSize / 2.0;
        t.window.w[k] = clip[3];
      }
      out.push_back(t);
    }
    return out;
  }

  static CpuZBuffer ZBufferOf(const std::vector<DrawnTriangle>& triangles) {
    CpuZBuffer z(kViewFrameSize, kViewFrameSize);
    // The index serves as the triangle's id, so a non-negative z.At(x, y) can be used directly as
    // an index into the same vector.
    for (std::size_t i = 0; i < triangles.size(); ++i) z.Draw(triangles[i].window, static_cast<int>(i));
    return z;
  }

  // Whether the 3 x 3 pixels around (x, y) all see one triangle (or none).
  static bool Interior(const CpuZBuffer& z, int x, int y) {
    // Border pixels lack a full ring of neighbours and are left out of the comparisons.
    if (x < 1 || y < 1 || x >= kViewFrameSize - 1 || y >= kViewFrameSize - 1) return false;
    // Two rasterisers may disagree by a pixel along an edge, so a mixed neighbourhood is rejected.
    // One that is background throughout passes, which lets callers check empty areas too.
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if (z.At(x + dx, y + dy) != z.At(x, y)) return false;
    return true;
  }

  // Perspective-correct weights of the corners at the centre of pixel (x, y).
  static std::array<double, 3> Weights(const CpuWindowTriangle& t, int x, int y) {
    const double px = x + 0.5, py = y + 0.5;
    // Twice the signed area. The sign cancels in the divisions below, so either winding works, but
    // a triangle without area would divide by zero.
    const double area = (t.x[1] - t.x[0]) * (t.y[2] - t.y[0]) - (t.y[1] - t.y[0]) * (t.x[2] - t.x[0]);
    const double b0 = ((t.x[1] - px) * (t.y[2] - py) - (t.y[1] - py) * (t.x[2] - px)) / area;
    const double b1 = ((t.x[2] - px) * (t.y[0] - py) - (t.y[2] - py) * (t.x[0] - px)) / area;
    const double b2 = 1.0 - b0 - b1;
    // Attributes vary linearly in the window only after division by w. Halfway between corners
    // with w 1 and 3, the shares 0.5 and 0.5 become 0.5 and 0.167, and after scaling 0.75 and
    // 0.25: the nearer corner counts more.
    const double q0 = b0 / t.w[0], q1 = b1 / t.w[1], q2 = b2 / t.w[2];
    const double s = q0 + q1 + q2;
    return {q0 / s, q1 / s, q2 / s};
  }

  // Members are constructed in this order: the model refers to the engine and the renderer points
  // at the model, so both must come after what they use.
  ZEL engine;
  EngineRenderedModel model{engine};
  CModelRenderer renderer{&model};
  CViewCamera camera;
  CVGVector3 eye{4.0, -3.0, 3.5};
  // All zeros until Projected fills it.
  std::array<double, 16> modelview{};
};

TEST_F(ModelDrawingTest, ShadedCoversTheZBufferAndIsLitAsComputedByHand) {
  const auto frame = DrawMode(CModelRenderer::kShaded, true);
  const auto triangles = Projected();
  const CpuZBuffer z = ZBufferOf(triangles);
  int wrong = 0, covered = 0;
  for (int y = 0; y < kViewFrameSize; ++y)
    for (int x = 0; x < kViewFrameSize; ++x) {
      if (!Interior(z, x, y)) continue;
      covered += z.At(x, y) >= 0;
      wrong += DrawingLit(DrawingPixel(frame, x, y)) != (z.At(x, y) >= 0);
    }
  // Guards against a pass on an empty frame, where nothing would be compared on the model.
  EXPECT_GT(covered, 5000);
  EXPECT_EQ(wrong, 0);

  // The centre pixel: solid colour times the headlight, per corner
  // (ambient 0.5 of a white ambient light, diffuse 0.5 n.z in eye space),
  // interpolated over the triangle.
  const int cx = kViewFrameSize / 2, cy = kViewFrameSize / 2;
  ASSERT_TRUE(Interior(z, cx, cy));
  const DrawnTriangle& t = triangles[static_cast<std::size_t>(z.At(cx, cy))];
  const auto w = Weights(t.window, cx, cy);
  const double solid[3] = {200 / 255.0, 100 / 255.0, 50 / 255.0};
  for (int c = 0; c < 3; ++c) {
    double value = 0;
    for (int k = 0; k < 3; ++k) {
      const float* n = t.corners[k].normal;
      // The third row of the modelview matrix gives the normal's z in eye space, the part that
      // faces the headlight.
      const double nz = modelview[2] * n[0] + modelview[6] * n[1] + modelview[10] * n[2];
      // The clamp is applied per corner, before interpolation, as vertex lighting does. For red, a
      // normal facing the viewer gives 200, and one at right angles or turned away gives 100.
      value += w[k] * std::min(1.0, solid[c] * (0.5 + 0.5 * std::max(0.0, nz)));
    }
    EXPECT_NEAR(DrawingPixel(frame, cx, cy)[c], 255.0 * value, 2.0) << "channel " << c;
  }

  // The projected bounds hold every corner.
  CVGVector3 minimum, maximum;
  ASSERT_TRUE(renderer.GetProjectedBounds(minimum, maximum));
  double x0 = 1e9, x1 = -1e9;
  for (const auto& d : triangles)
    for (int k = 0; k < 3; ++k) x0 = std::min(x0, d.window.x[k]), x1 = std::max(x1, d.window.x[k]);
  EXPECT_NEAR(minimum.x, x0, 1e-6);
  EXPECT_NEAR(maximum.x, x1, 1e-6);
}

// Distance from pixel centre (x, y) to the segment a-b.
double DrawingSegmentDistance(double x, double y, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  // Clamping t keeps the nearest point on the segment. For (5, 4) and the segment (0, 0)-(2, 0), t
  // drops from 2.5 to 1 and the distance is 5. The two ends must differ.
  const double t = std::clamp(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(x - (ax + t * dx), y - (ay + t * dy));
}

TEST_F(ModelDrawingTest, WireframeDrawsEdgesOnlyAndHiddenLineHidesTheBackEdges) {
  const auto wire = DrawMode(CModelRenderer::kWireframe, false);
  const auto hidden = DrawMode(CModelRenderer::kHiddenLine, false);
  // The matrices come from the second drawing, but both frames use the same camera and bounds, so
  // the triangles fit the wireframe as well.
  const auto triangles = Projected();
  const CpuZBuffer z = ZBufferOf(triangles);
  // Front-facing triangles wind counter-clockwise in the window.
  const auto front = [&](const DrawnTriangle& t) {
    const CpuWindowTriangle& w = t.window;
    return (w.x[1] - w.x[0]) * (w.y[2] - w.y[0]) - (w.y[1] - w.y[0]) * (w.x[2] - w.x[0]) > 0;
  };
  int wireStray = 0, hiddenStray = 0, backShown = 0, frontMissing = 0, edgesChecked = 0;
  for (int y = 0; y < kViewFrameSize; ++y)
    for (int x = 0; x < kViewFrameSize; ++x) {
      double nearestAny = 1e9, nearestFront = 1e9;
      for (const auto& t : triangles)
        for (int k = 0; k < 3; ++k) {
          const CpuWindowTriangle& w = t.window;
          // Edge k runs from corner k to the next, with the remainder closing the triangle from
          // corner 2 back to 0.
          const double d = DrawingSegmentDistance(x + 0.5, y + 0.5, w.x[k], w.y[k], w.x[(k + 1) % 3], w.y[(k + 1) % 3]);
          nearestAny = std::min(nearestAny, d);
          if (front(t)) nearestFront = std::min(nearestFront, d);
        }
      const std::uint8_t* pw = DrawingPixel(wire, x, y);
      const std::uint8_t* ph = DrawingPixel(hidden, x, y);
      const bool wireLine = pw[0] == 255 && pw[1] == 255 && pw[2] == 0;
      const bool hiddenLine = ph[0] == 255 && ph[1] == 255 && ph[2] == 0;
      // Away from every edge the wireframe leaves the background.
      if (nearestAny > 2.0) wireStray += DrawingLit(pw);
      // Only the line colour counts as stray here, since filled faces may colour pixels far from
      // an edge.
      if (nearestAny > 2.0) hiddenStray += hiddenLine;
      // On the model, a pixel on a back edge only is the face's colour.
      if (nearestAny < 0.3 && nearestFront > 2.0 && z.At(x, y) >= 0) backShown += hiddenLine, ++edgesChecked;
      // A pixel is missing only if neither frame shows the line there; the check at the end allows
      // up to nine.
      if (nearestFront < 0.3) frontMissing += !hiddenLine && !wireLine;
    }
  EXPECT_EQ(wireStray, 0);
  EXPECT_EQ(hiddenStray, 0);
  // Makes sure that enough back-edge pixels were examined for the zero below to mean something.
  EXPECT_GT(edgesChecked, 20);
  EXPECT_EQ(backShown, 0);
  EXPECT_LT(frontMissing, 10);
}

TEST_F(ModelDrawingTest, TexturedPixelsAreTheMapsAtTheProjectedTextureCoordinates) {
  // Lighting is off, so the pixels can be compared with the map's own colours.
  const auto frame = DrawMode(CModelRenderer::kTextured, false);
  const auto triangles = Projected();
  const CpuZBuffer z = ZBufferOf(triangles);
  const CGLTexture* texture = renderer.GetTexture(0);
  ASSERT_NE(texture, nullptr);
  ASSERT_EQ(texture->GetTextureWidth(), 64);
  ASSERT_EQ(texture->GetTextureHeight(), 64);
  int width = 0, height = 0;
  std::vector<std::uint8_t> map;
  // The pixels are copied between Lock and Unlock, so the later comparison does not use the
  // model's pointer.
  model.Lock();
  const std::uint8_t* pixels = model.GetTexture(0, width, height);
  map.assign(pixels, pixels + static_cast<std::size_t>(width) * height * 3);
  model.Unlock();
  ASSERT_EQ(width, 64);
  ASSERT_EQ(height, 32);
  const auto texel = [&](int i, int j, int c) { return map[(static_cast<std::size_t>(j) * width + i) * 3 + c]; };
  int checked = 0;
  double worst = 0;
  for (int y = 0; y < kViewFrameSize; ++y)
    for (int x = 0; x < kViewFrameSize; ++x) {
      if (!Interior(z, x, y) || z.At(x, y) < 0) continue;
      const DrawnTriangle& t = triangles[static_cast<std::size_t>(z.At(x, y))];
      const auto w = Weights(t.window, x, y);
      double u = 0, v = 0;
      for (int k = 0; k < 3; ++k) u += w[k] * t.corners[k].texCoord[0], v += w[k] * t.corners[k].texCoord[1];
      // Texel space: the map's rows from the top, half the texture high.
      const double sx = u * 64.0 - 0.5;
      // Texel centres lie at half positions, hence the 0.5. With v = 0.5 this gives 15.5, an equal
      // mix of rows 15 and 16.
      const double sy = (1.0 - v) * 32.0 - 0.5;
      // Keeps the four texels inside the map: at most sx = 62.8 uses columns 62 and 63, and sy =
      // 30.8 uses rows 30 and 31.
      if (sx < 0.2 || sx > 62.8 || sy < 0.2 || sy > 30.8) continue;
      const int i = static_cast<int>(std::floor(sx)), j = static_cast<int>(std::floor(sy));
      const double fx = sx - i, fy = sy - j;
      for (int c = 0; c < 3; ++c) {
        const double want = (1 - fy) * ((1 - fx) * texel(i, j, c) + fx * texel(i + 1, j, c)) +
                            fy * ((1 - fx) * texel(i, j + 1, c) + fx * texel(i + 1, j + 1, c));
        worst = std::max(worst, std::fabs(DrawingPixel(frame, x, y)[c] - want));
      }
      ++checked;
    }
  EXPECT_GT(checked, 1000);
  EXPECT_LT(worst, 4.0);

  // Without view-dependent maps the nearest-view mode draws the same map.
  EXPECT_EQ(DrawMode(CModelRenderer::kViewDependent, false), frame);
}

TEST_F(ModelDrawingTest, AMapBeyondTheLimitIsDrawnFromOneSampledTexture) {
  // Set before the first drawing, so that the 1100 x 300 map is too wide for one texture at full
  // size.
  GLTextureTesting::SetMaxTextureSize(512);
  exportfixtures::TexturedGrid(engine, 4, {exportfixtures::SmoothMap(1100, 300, 0)});
  camera.SetTarget(CVGVector3(5, 5, 1), 15.0f, 0.1f, -1.0f);
  // Looks straight down from 14 units above the target with y up, so the model's x runs to the
  // right in the frame.
  camera.LookFrom(CVGVector3(5, 5, 15), CVGVector3(0, 0, -1), CVGVector3(0, 1, 0));
  const auto frame = DrawMode(CModelRenderer::kTextured, false);
  const CGLTexture* texture = renderer.GetTexture(0);
  ASSERT_NE(texture, nullptr);
  EXPECT_TRUE(texture->GetCells().empty());
  EXPECT_TRUE(texture->IsDownsampled());
  EXPECT_EQ(texture->GetTextureWidth(), 512);
  // The map's red rises along x across the whole grid.
  const std::uint8_t* left = DrawingPixel(frame, 90, 128);
  // The two samples lie 38 pixels either side of the middle column, on the same row.
  const std::uint8_t* right = DrawingPixel(frame, 166, 128);
  EXPECT_TRUE(DrawingLit(left));
  EXPECT_GT(right[0], left[0] + 30);
}

TEST_F(ModelDrawingTest, AModelWithoutAMapDrawsShadedInTexturedMode) {
  exportfixtures::Tetrahedron(engine);
  camera.SetTarget(CVGVector3(0.5, 0.8, 0.5), 6.0f, 0.1f, -1.0f);
  camera.LookFrom(CVGVector3(5, -4, 4), CVGVector3(0.5, 0.8, 0.5) - CVGVector3(5, -4, 4), CVGVector3(0, 0, 1));
  const auto shaded = DrawMode(CModelRenderer::kShaded, true);
  // Mode is the one difference between the two calls, so the frames must match byte for byte.
  EXPECT_EQ(DrawMode(CModelRenderer::kTextured, true), shaded);
  int lit = 0;
  for (int y = 0; y < kViewFrameSize; ++y)
    for (int x = 0; x < kViewFrameSize; ++x) lit += DrawingLit(DrawingPixel(shaded, x, y));
  // Two empty frames would also be equal, so the model must be seen to cover some pixels.
  EXPECT_GT(lit, 1000);
}

}  // namespace
