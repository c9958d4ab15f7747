// What the models draw: flat coverage against pixel centres, culling of
// back faces, and a photograph resampled into a texture map.

#include <cmath>
#include <memory>

#include "RenderModelFixture.h"
#include "platform/gl/GLCanvas.h"
#include "texture/ZELMapTexModel.h"
#include "texture/ZELPerspTexModel.h"

namespace {

using RenderModelRaster = RenderModelTest;

// Compares a read-back index image with the triangles' coverage of pixel
// centres (c + 0.5, r + 0.5); centres within 1e-3 of an edge are ignored.
// Returns the number of pixels that disagree.
int CoverageErrors(const ZELGreyImage& image, const std::vector<Tri2>& triangles) {
  int errors = 0;
  for (int r = 0; r < image.Height(); ++r) {
    for (int c = 0; c < image.Width(); ++c) {
      const double x = c + 0.5, y = r + 0.5;
      bool inside = false, edge = false;
      for (const Tri2& t : triangles) {
        if (EdgeDistance(t, x, y) < 1e-3) edge = true;
        if (Inside(t, x, y)) inside = true;
      }
      if (edge) continue;
      errors += image.GetPixel(c, r).value != (inside ? 255 : 0);
    }
  }
  return errors;
}

// Flat triangles through a camera view cover exactly the pixel centres
// inside their window projections; back faces are culled.
TEST_F(RenderModelRaster, FlatTrianglesCoverPixelCentresInView) {
  EnsureGLCanvas(320, 256);
  TestRandom random(11);
  const CVGPerspectiveCameraModel camera = LookAtCamera(
      CVGPoint3D(0.5, -4, 1), CVGPoint3D(0, 0, 0), CVGVector3(0, 0, 1), 380, 410, 170, 115);
  for (double zoom : {1.0, 0.5}) {
    SCOPED_TRACE(zoom);
    ZELPerspTexModel model(camera, 300, 240, 1, 10, zoom);
    double window[12];
    model.GetWindowProjection(window);
    model.ClearToColour(0);
    model.BeginSolidColour(0xFFFFFF);
    model.BeginTriangles();
    std::vector<Tri2> front;
    for (int k = 0; k < 30; ++k) {
      CVGPoint3D p[3];
      for (CVGPoint3D& q : p)
        q = CVGPoint3D(random.Uniform(-1, 1), random.Uniform(-1, 1), random.Uniform(-1, 1));
      bool isFront = false;
      model.GetProjectedArea(p[0], p[1], p[2], k, isFront, 1.0);
      model.DrawTriangleWithId(p[0], p[1], p[2], k);
      if (isFront) front.push_back({Apply(window, p[0]), Apply(window, p[1]), Apply(window, p[2])});
    }
    model.EndTriangles();
    ASSERT_GT(front.size(), 5u);
    ASSERT_LT(front.size(), 25u);
    ZELGreyImage image;
    model.ReadIndexImage(image);
    EXPECT_EQ(CoverageErrors(image, front), 0);
  }
}

// In a map, a white triangle covers the texels whose centres lie inside its
// position: the map's coverage mask reads 255 there and 0 elsewhere.
TEST_F(RenderModelRaster, MapCoverageIsTheTrianglesPositions) {
  EnsureGLCanvas(96, 80);
  TestRandom random(5);
  const int W = 90, H = 70;
  auto corners = std::make_shared<ZELTriangleCornerMap>();
  std::vector<Tri2> expected;
  for (int k = 0; k < 12; ++k) {
    ZELTriple<CVGPoint2D> t;
    for (int i = 0; i < 3; ++i) t[i] = CVGPoint2D(random.Uniform(0, W), random.Uniform(0, H));
    (*corners)[2 * k] = t;
    // Read-back row r is texel row H - 1 - r.
    expected.push_back({{t[0].x, H - t[0].y}, {t[1].x, H - t[1].y}, {t[2].x, H - t[2].y}});
  }
  ZELSTLMapTexModel model(W, H, corners);
  model.Clear();
  model.BeginSolidColour(0xFFFFFF);
  model.BeginTriangles();
  const CVGPoint3D p(0, 0, 0);
  for (int k = 0; k < 30; ++k) model.DrawTriangleWithId(p, p, p, k);  // odd keys have no position
  model.EndTriangles();
  ZELGreyImage image;
  model.ReadIndexImage(image);
  ASSERT_EQ(image.Width(), W);
  ASSERT_EQ(image.Height(), H);
  EXPECT_EQ(CoverageErrors(image, expected), 0);
}

int Smooth(int x, int y, int channel) {
  const double v = 128 + 100 * std::sin(0.21 * x + 0.13 * y + channel) * std::cos(0.05 * y - 0.1 * x);
  return static_cast<int>(std::lround(v));
}

// Bilinear sample of the image at a point in pixels (texel corners at
// integers, centres at + 0.5).
double Bilinear(const ZELColourImage& image, double x, double y, int channel) {
  const double sx = x - 0.5, sy = y - 0.5;
  const int x0 = static_cast<int>(std::floor(sx)), y0 = static_cast<int>(std::floor(sy));
  const double ax = sx - x0, ay = sy - y0;
  auto at = [&](int px, int py) {
    const auto p = image.GetPixel(px, py);
    return double(channel == 0 ? p.r : channel == 1 ? p.g : p.b);
  };
  return (1 - ay) * ((1 - ax) * at(x0, y0) + ax * at(x0 + 1, y0)) +
         ay * ((1 - ax) * at(x0, y0 + 1) + ax * at(x0 + 1, y0 + 1));
}

// A photograph projected into a map: every texel inside a triangle shows
// the photograph sampled at the affine interpolation of the corners'
// projections, in the camera's pixel frame.
TEST_F(RenderModelRaster, PhotographProjectedIntoAMap) {
  EnsureGLCanvas(128, 128);
  const int W = 120, H = 90;
  const ZELColourImage photo = ColourImage(W, H, Smooth);
  const CVGPerspectiveCameraModel camera = LookAtCamera(
      CVGPoint3D(0.3, -3, 0.5), CVGPoint3D(0, 0, 0), CVGVector3(0, 0, 1), 70, 75, 62, 44);
  TestRandom random(9);
  auto corners = std::make_shared<ZELTriangleCornerMap>();
  struct Item {
    CVGPoint3D p[3];
    CVGPoint2D uv[3];
    Tri2 texel;
  };
  std::vector<Item> items;
  for (int k = 0; k < 16; ++k) {
    Item it;
    ZELTriple<CVGPoint2D> t;
    for (int i = 0; i < 3; ++i) {
      it.p[i] = CVGPoint3D(random.Uniform(-0.9, 0.9), random.Uniform(-0.9, 0.9), random.Uniform(-0.9, 0.9));
      it.uv[i] = camera.Project(it.p[i]);
      t[i] = CVGPoint2D((k % 4) * 30 + random.Uniform(1, 29), (k / 4) * 30 + random.Uniform(1, 29));
    }
    it.texel = {t[0], t[1], t[2]};
    (*corners)[k] = t;
    items.push_back(it);
  }
  ZELSTLMapTexModel model(128, 128, corners);
  model.SetCameraSourceImage(photo, camera);
  model.Clear();
  model.BeginTriangles();
  for (int k = 0; k < 16; ++k) model.DrawTriangleWithId(items[k].p[0], items[k].p[1], items[k].p[2], k);
  model.EndTriangles();
  ZELColourImage back;
  model.ReadColourImage(back);

  double worst = 0;
  int compared = 0;
  for (const Item& it : items) {
    const Tri2& t = it.texel;
    const double area = SignedArea(t);
    if (std::fabs(area) < 20) continue;
    for (int r = 0; r < 128; ++r) {
      for (int c = 0; c < 128; ++c) {
        const double x = c + 0.5, y = 128 - r - 0.5;  // texel point of the pixel centre
        if (!Inside(t, x, y) || EdgeDistance(t, x, y) < 1.0) continue;
        // Barycentric weights of (x, y) in the texel triangle.
        const double w1 = SignedArea({t.a, {x, y}, t.c}) / area;
        const double w2 = SignedArea({t.a, t.b, {x, y}}) / area;
        const double w0 = 1 - w1 - w2;
        const double u = w0 * it.uv[0].x + w1 * it.uv[1].x + w2 * it.uv[2].x;
        const double v = w0 * it.uv[0].y + w1 * it.uv[1].y + w2 * it.uv[2].y;
        if (u < 1.5 || v < 1.5 || u > W - 1.5 || v > H - 1.5) continue;
        const auto got = back.GetPixel(c, r);
        const double g[3] = {double(got.r), double(got.g), double(got.b)};
        // The camera's point (u, v) names a pixel centre: the texel point (u + 0.5, v + 0.5).
        for (int ch = 0; ch < 3; ++ch)
          worst = std::max(worst, std::fabs(g[ch] - Bilinear(photo, u + 0.5, v + 0.5, ch)));
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 300);
  EXPECT_LE(worst, 2.0);
}

}  // namespace
