// Source images: exact 1:1 textured drawing, rows of sources set without
// projection, the texture matrix, tiles of large sources, refused texture
// sizes and sources kept in textures of their own.

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "RenderModelFixture.h"
#include "platform/gl/GLCanvas.h"
#include "texture/ZELGLTextureRenderModel.h"
#include "texture/ZELMapTexModel.h"
#include "tests/support/PhotoFixtures.h"

namespace {

using Pixel = CVGPixelOf<CVGRGBCl, char>;

int Pattern(int x, int y, int channel) { return (x * 37 + y * 11 + channel * 71 + x * y) % 256; }

// A map model whose texel grid is the source's pixel grid: one quad over the
// whole map as triangles 0 and 1.
std::shared_ptr<ZELTriangleCornerMap> QuadCorners(double w, double h) {
  auto corners = std::make_shared<ZELTriangleCornerMap>();
  ZELTriple<CVGPoint2D> a, b;
  a[0] = CVGPoint2D(0, 0), a[1] = CVGPoint2D(w, 0), a[2] = CVGPoint2D(w, h);
  b[0] = CVGPoint2D(0, 0), b[1] = CVGPoint2D(w, h), b[2] = CVGPoint2D(0, h);
  (*corners)[0] = a;
  (*corners)[1] = b;
  return corners;
}

// Draws the source over the whole map with texture coordinates
// (texel x / W, texel y / H) through the given texture point function.
void DrawQuad(ZELMapTexModel& model, double w, double h,
              CVGPoint2D (*texture)(double x, double y, double w, double h)) {
  const CVGPoint3D p(0, 0, 0);
  model.BeginTriangles();
  model.DrawTexturedTriangle(p, p, p, texture(0, 0, w, h), texture(w, 0, w, h),
                             texture(w, h, w, h), 0);
  model.DrawTexturedTriangle(p, p, p, texture(0, 0, w, h), texture(w, h, w, h),
                             texture(0, h, w, h), 1);
  model.EndTriangles();
}

CVGPoint2D Straight(double x, double y, double w, double h) { return {x / w, y / h}; }

using RenderModelSources = RenderModelTest;

// A projected source drawn over its own pixel grid reads back exactly, RGB
// and grey; the read-back's row r holds texel row H - 1 - r.
TEST_F(RenderModelSources, OneToOneQuadReadsBackExactly) {
  EnsureGLCanvas(96, 64);
  const int W = 80, H = 50;
  const ZELColourImage source = ColourImage(W, H, Pattern);
  ZELGreyImage grey(W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) grey.SetPixel(x, y, CVGPixelOf<CVGItCl, char>(Pattern(x, y, 1)));

  ZELSTLMapTexModel model(W, H, QuadCorners(W, H));
  // Model points are texel points; P maps them to source pixels.
  const double P[12] = {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1};
  for (bool colour : {true, false}) {
    SCOPED_TRACE(colour);
    if (colour)
      model.SetProjectedSourceColourImage(source, P);
    else
      model.SetProjectedSourceGreyImage(grey, P);
    model.Clear();
    model.BeginTriangles();
    for (int k = 0; k < 2; ++k) {
      const ZELTriple<CVGPoint2D> t = QuadCorners(W, H)->at(k);
      model.DrawTriangleWithId(CVGPoint3D(t[0].x, t[0].y, 0), CVGPoint3D(t[1].x, t[1].y, 0),
                               CVGPoint3D(t[2].x, t[2].y, 0), k);
    }
    model.EndTriangles();
    ZELColourImage back;
    model.ReadColourImage(back);
    int wrong = 0;
    for (int r = 0; r < H; ++r) {
      for (int x = 0; x < W; ++x) {
        const Pixel got = back.GetPixel(x, r);
        const Pixel want = colour ? source.GetPixel(x, H - 1 - r)
                                  : Pixel(grey.GetPixel(x, H - 1 - r).value, 0, 0);
        wrong += !(got == want);
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

// Without projection the second coordinate counts from the source's last
// row: texture point (0, 0) reads the first column of the last row.
TEST_F(RenderModelSources, UnprojectedSourceCountsRowsFromTheEnd) {
  EnsureGLCanvas(64, 64);
  const int W = 40, H = 30;
  const ZELColourImage source = ColourImage(W, H, Pattern);
  ZELSTLMapTexModel model(W, H, QuadCorners(W, H));
  model.SetSourceColourImage(source);
  model.Clear();
  DrawQuad(model, W, H, Straight);
  ZELColourImage back;
  model.ReadColourImage(back);
  // Texel row 0 is read-back row H - 1 and reads source row H - 1.
  EXPECT_EQ(back.GetPixel(0, H - 1), source.GetPixel(0, H - 1));
  int wrong = 0;
  for (int r = 0; r < H; ++r)
    for (int x = 0; x < W; ++x) wrong += !(back.GetPixel(x, r) == source.GetPixel(x, r));
  EXPECT_EQ(wrong, 0);
}

TEST_F(RenderModelSources, TextureMatrixMapsSourcePixelsToTexels) {
  EnsureGLCanvas(64, 64);
  ZELSTLMapTexModel model(64, 64, nullptr);
  model.SetSourceColourImage(ColourImage(640, 480, Pattern));
  int tw = 0, th = 0;
  GetGLTextureSize(tw, th);
  EXPECT_EQ(tw, 1024);
  EXPECT_EQ(th, 512);
  double T[16];
  glGetDoublev(GL_TEXTURE_MATRIX, T);
  EXPECT_NEAR(T[0] * 640 + T[12], 0.625, 1e-6);
  EXPECT_NEAR(T[5] * 480 + T[13], 0.9375, 1e-6);
}

// A source above the whole-upload limit is drawn tile by tile; inside its
// first 1024 columns it equals that crop uploaded whole. Below the driver's
// limit the same source goes up whole and draws as its tiles do, up to its
// last column, where both read black beyond the source.
TEST_F(RenderModelSources, TilesOfALargeSourceMatchTheWholeUpload) {
  EnsureGLCanvas(1056, 64);
  const int W = 1025, H = 10;
  const ZELColourImage source = ColourImage(W, H, Pattern);
  ZELColourImage crop(1024, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < 1024; ++x) crop.SetPixel(x, y, source.GetPixel(x, y));

  // Texel (x, y) of a 1032 x 40 map shows source point (x, y / 4): thin
  // triangles along the rows, the last pair reaching past the source's last
  // column.
  const int mapW = 1032, mapH = 40;
  auto corners = std::make_shared<ZELTriangleCornerMap>();
  int key = 0;
  for (int x = 0; x < mapW; x += 40) {
    const double x1 = std::min(x + 40, mapW);
    ZELTriple<CVGPoint2D> a, b;
    a[0] = CVGPoint2D(double(x), 4), a[1] = CVGPoint2D(x1, 4), a[2] = CVGPoint2D(x1, 36);
    b[0] = CVGPoint2D(double(x), 4), b[1] = CVGPoint2D(x1, 36), b[2] = CVGPoint2D(double(x), 36);
    (*corners)[key++] = a;
    (*corners)[key++] = b;
  }
  ZELSTLMapTexModel model(mapW, mapH, corners);
  auto draw = [&](const ZELColourImage& image) {
    // Model points are texel points; their source point is (x, y / 4) in
    // pixels of the full source, whatever the image's width.
    const double Q[12] = {1, 0, 0, 0, 0.25, 0, 0, 0, 0, 0, 0, 1};
    model.SetProjectedSourceColourImage(image, Q);
    model.Clear();
    model.BeginTriangles();
    for (const auto& [k, t] : *corners)
      model.DrawTriangleWithId(CVGPoint3D(t[0].x, t[0].y, 0), CVGPoint3D(t[1].x, t[1].y, 0),
                               CVGPoint3D(t[2].x, t[2].y, 0), k);
    model.EndTriangles();
    ZELColourImage back;
    model.ReadColourImage(back);
    return back;
  };
  auto worst = [&](const ZELColourImage& a, const ZELColourImage& b, int columns) {
    int largest = 0;
    for (int r = 4; r < mapH - 4; ++r)
      for (int x = 0; x < columns; ++x) {
        const Pixel p = a.GetPixel(x, r), q = b.GetPixel(x, r);
        largest = std::max({largest, std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b)});
      }
    return largest;
  };
  // Whole first, so that the tiles draw into a texture that held it.
  const ZELColourImage whole = draw(source);
  int tw = 0, th = 0;
  GetGLTextureSize(tw, th);
  EXPECT_EQ(tw, 2048);
  ZELGLTextureRenderModel::SetWholeSourceSideForTesting(1024);
  const ZELColourImage tiled = draw(source);
  ZELGLTextureRenderModel::SetWholeSourceSideForTesting(0);
  const ZELColourImage crop1024 = draw(crop);
  EXPECT_LE(worst(tiled, crop1024, 1000), 1);
  EXPECT_LE(worst(tiled, whole, mapW), 1);
  // Right of the source both read black.
  EXPECT_EQ(whole.GetPixel(mapW - 2, 20), Pixel(0, 0, 0));
  EXPECT_EQ(tiled.GetPixel(mapW - 2, 20), Pixel(0, 0, 0));

  // Triangles wholly right of or below the source cut a tile inside it and
  // draw without failing.
  ZELGLTextureRenderModel::SetWholeSourceSideForTesting(1024);
  const CVGPoint3D p(0, 0, 0);
  model.SetSourceColourImage(source);
  model.BeginTriangles();
  model.DrawTexturedTriangle(p, p, p, {1.2, 0.5}, {1.3, 0.5}, {1.3, 0.6}, 0);
  model.DrawTexturedTriangle(p, p, p, {0.5, -2.0}, {0.6, -2.0}, {0.6, -2.5}, 1);
  model.DrawTexturedTriangle(p, p, p, {-3.0, 5.0}, {-2.0, 5.0}, {-2.0, 6.0}, 0);
  model.DrawTexturedTriangle(p, p, p, {NAN, 0.5}, {0.5, 0.5}, {0.5, 0.6}, 0);
  model.DrawTexturedTriangle(p, p, p, {1e300, 0.5}, {0.5, 0.5}, {0.5, 0.6}, 0);
  model.EndTriangles();
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// A large source whose whole texture the driver refuses is drawn from tiles,
// not scaled down.
TEST_F(RenderModelSources, RefusedLargeSourceFallsBackToTiles) {
  EnsureGLCanvas(64, 64);
  ZELSTLMapTexModel model(64, 64, QuadCorners(64, 64));
  GLCanvasTesting::SetTextureSizeLimit(1024);
  model.SetSourceColourImage(ColourImage(1500, 20, Pattern));
  const CVGPoint3D p(0, 0, 0);
  model.BeginTriangles();
  model.DrawTexturedTriangle(p, p, p, {0.1, 0.1}, {0.2, 0.1}, {0.2, 0.5}, 0);
  model.EndTriangles();
  // One tile around the triangle: 150 source columns and the margins.
  int tw = 0, th = 0;
  GetGLTextureSize(tw, th);
  EXPECT_EQ(tw, 256);
}

// Refused texture sizes halve; below min(width, 32) texels the upload fails.
TEST_F(RenderModelSources, RefusedTextureSizesHalve) {
  EnsureGLCanvas(64, 64);
  ZELSTLMapTexModel model(64, 64, nullptr);
  const ZELColourImage source = ColourImage(640, 480, Pattern);
  GLCanvasTesting::SetTextureSizeLimit(256);
  model.SetSourceColourImage(source);
  int tw = 0, th = 0;
  GetGLTextureSize(tw, th);
  EXPECT_EQ(tw, 256);
  EXPECT_EQ(th, 128);
  // The texture matrix still maps source pixels across the whole texture.
  double T[16];
  glGetDoublev(GL_TEXTURE_MATRIX, T);
  EXPECT_NEAR(T[0] * 640, 1.0, 1e-6);
  EXPECT_NEAR(T[5] * 480, 1.0, 1e-6);

  DeleteGLTexture();
  GLCanvasTesting::SetTextureSizeLimit(16);
  EXPECT_EQ(ThrownMessage([&] { model.SetSourceColourImage(source); }),
            "can't allocate a texture map");
  // A source narrower than 32 pixels may go down to its own width.
  GLCanvasTesting::SetTextureSizeLimit(8);
  EXPECT_EQ(ThrownMessage([&] { model.SetSourceColourImage(ColourImage(12, 6, Pattern)); }),
            "can't allocate a texture map");
  EXPECT_EQ(ThrownMessage([&] { model.SetSourceColourImage(ColourImage(8, 6, Pattern)); }), "");
}

// A kept source draws what the same source set in the shared texture draws,
// whatever that texture held before; the shared texture's corner left
// behind it holds what the upload would have left there, which a small
// source reaching its edge reads.
TEST_F(RenderModelSources, KeptSourcesDrawAsUploadedOnes) {
  const int W = 1100, H = 40;
  const ZELColourImage colour = ColourImage(W, H, Pattern);
  ZELGreyImage grey(W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) grey.SetPixel(x, y, CVGPixelOf<CVGItCl, char>((Pattern(x, y, 2) + 40) % 256));
  const ZELColourImage small = ColourImage(30, 15, [](int x, int y, int c) { return (x * 5 + y * 13 + c * 50) % 256; });
  // Map texel x samples source point x + 1, so the last texels of each row
  // and column blend in the texels just beyond the source.
  auto shifted = [](double x, double y, double w, double h) { return CVGPoint2D((x + 0.5) / w, (y - 0.5) / h); };

  struct Frames {
    ZELColourImage colour, grey, small;
  };
  // kept: 0 uploads each source, 1 keeps the large ones and leaves the
  // corner, 2 keeps them and leaves nothing.
  auto run = [&](int kept) {
    ReleaseGLCanvas();
    EnsureGLCanvas(1120, 48);
    ZELSTLMapTexModel model(W, H, QuadCorners(W, H));
    // Earlier texels in a shared texture larger than any source here.
    model.SetSourceColourImage(ColourImage(2100, 30, [](int x, int y, int c) { return (x * 3 + y * 7 + c) % 251; }));
    ZELGLKeptSource keptColour, keptGrey;
    if (kept != 0) {
      EXPECT_TRUE(keptColour.Keep(colour));
      EXPECT_TRUE(keptGrey.Keep(grey));
    }
    Frames f;
    for (int pass = 0; pass < 2; ++pass) {
      if (pass == 0)
        kept != 0 ? model.SetKeptSource(keptColour) : model.SetSourceColourImage(colour);
      else
        kept != 0 ? model.SetKeptSource(keptGrey) : model.SetSourceGreyImage(grey);
      model.Clear();
      DrawQuad(model, W, H, shifted);
      model.ReadColourImage(pass == 0 ? f.colour : f.grey);
    }
    if (kept == 1) keptGrey.LeaveCornerInSharedTexture(small.Width() + 1, small.Height() + 1);
    ZELSTLMapTexModel smallModel(30, 15, QuadCorners(30, 15));
    smallModel.SetSourceColourImage(small);
    smallModel.Clear();
    DrawQuad(smallModel, 30, 15, shifted);
    smallModel.ReadColourImage(f.small);
    return f;
  };
  const Frames uploaded = run(0);
  const Frames kept = run(1);
  using photo_test::SamePixels;
  EXPECT_TRUE(SamePixels(kept.colour, uploaded.colour));
  EXPECT_TRUE(SamePixels(kept.grey, uploaded.grey));
  EXPECT_TRUE(SamePixels(kept.small, uploaded.small));
  // The small source's last column and row blend in the grey source's
  // texels beyond them; without the corner they blend in earlier ones.
  EXPECT_FALSE(SamePixels(run(2).small, uploaded.small));
}

// Small sources are not kept; a kept source goes with its canvas.
TEST_F(RenderModelSources, KeptSourcesNeedALargeSourceAndTheirCanvas) {
  EnsureGLCanvas(64, 64);
  ZELGLKeptSource kept;
  EXPECT_FALSE(kept.Keep(ColourImage(1024, 1024, Pattern)));
  EXPECT_FALSE(kept.Usable());
  ZELGLTextureRenderModel::SetWholeSourceSideForTesting(1500);
  EXPECT_FALSE(kept.Keep(ColourImage(2000, 10, Pattern)));
  ZELGLTextureRenderModel::SetWholeSourceSideForTesting(0);
  ASSERT_TRUE(kept.Keep(ColourImage(1025, 8, Pattern)));
  EXPECT_TRUE(kept.Usable());
  ReleaseGLCanvas();
  EXPECT_FALSE(kept.Usable());
  EnsureGLCanvas(64, 64);
  EXPECT_FALSE(kept.Usable());
  ZELSTLMapTexModel model(64, 64, nullptr);
  EXPECT_EQ(ThrownMessage([&] { model.SetKeptSource(kept); }), "no kept source");
}

}  // namespace
