// Painting pictures back into the texture maps: a photograph pasted through
// its camera, and a copied view edited and pasted back. The truth is the
// fixture renderer: its photograph of the albedo is what the pasted map must
// show again through the same camera, and the view copied for editing must
// match its picture of the same look-at view.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <numbers>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "RenderModelFixture.h"
#include "TexturerFixture.h"
#include "HueTexturedScene.h"
#include "core/CVGException.h"
#include "core/CVGThreadPool.h"
#include "engine/ZEL.h"
#include "imaging/CDIBSection.h"
#include "imaging/CVGImageIO.h"
#include "platform/gl/GLCanvas.h"
#include "tests/support/MatFixture.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/TextureTruth.h"
#include "tests/support/TraceCapture.h"
#include "texture/ZELMapTexModel.h"
#include "texture/ZELPaint3D.h"
#include "texture/ZELTexturedRebuild.h"
#include "TextureImages.h"

namespace {

using GreyImage = CVGMemoryArray2D<char>;
using RGBImage = ZELPrivateData::RGBImage;
using RGBPixel = CVGPixelOf<CVGRGBCl, char>;

using namespace huescene;

int Channel(char c) { return static_cast<std::uint8_t>(c); }

// The textured scene with its texture arrays built and tone correction off,
// as the paste expects.
struct PaintScene : Scene {
  explicit PaintScene(int mapSize, bool grey = false) : Scene(16, 32, mapSize, grey) {
    ZELPrivateData& d = engine.Data();
    d.textureMapSize = d.BuildTextureArrays();
    d.toneCorrectTexture = false;
  }

  // The engine's textured model seen through camera at W x H.
  RGBImage RenderThrough(const CVGPerspectiveCameraModel& camera) {
    ZELPrivateData& d = engine.Data();
    hvector<ZELTextureRenderModel*> models;
    for (const auto& m : d.renderModels) models.push_back(m.get());
    hvector<unsigned int> counts;
    counts.push_back(static_cast<unsigned int>(d.triangles.size()));
    ZELPaint3D state(std::make_unique<ZELArrayTriangulation>(d.vertices, d.triangles), models, counts,
                     d.textureMaps, 0.0);
    EnsureGLCanvas(W, H);
    ZELPerspTexModel view(camera, W, H, 0.01, 10.0, 1.0);
    return RGBImage(state.RenderView(view));
  }

  std::vector<RGBPixel> Map() const {
    const RGBImage& map = std::as_const(engine.Data().textureMaps)[0];
    return std::vector<RGBPixel>(map.cbegin(), map.cend());
  }

  // The scene photographed through camera, written to file and added as the
  // next image with that camera (not yet marked solved).
  matfixture::Render AddPhotograph(const CVGPerspectiveCameraModel& camera, const std::filesystem::path& file) {
    matfixture::Render photo = Photograph(camera);
    CVGImageIO::SaveBMP(RGBImage(photo.image), file.string().c_str());
    const int i = engine.AddImage(CVGString(file.string().c_str()));
    engine.Data().cameras[static_cast<std::size_t>(i)] = camera;
    return photo;
  }

  // AddPhotograph, then marked solved with the render's mask as its own.
  matfixture::Render AddSolvedPhotograph(const CVGPerspectiveCameraModel& camera,
                                         const std::filesystem::path& file) {
    matfixture::Render photo = AddPhotograph(camera, file);
    const std::size_t i = engine.Data().flags.size() - 1;
    engine.Data().flags[i] = ZELPrivateData::CameraSolved | ZELPrivateData::HasMask;
    engine.Data().masks[i] = ZELPrivateData::PackedMask(photo.mask);
    return photo;
  }
};

// Whether the engine-polarity mask (0 object) has the other value within
// band pixels of (x, y).
bool NearOutline(const GreyImage& mask, int x, int y, int band) {
  const bool object = teximg::ByteAt(mask, x, y) == 0;
  for (int v = std::max(0, y - band); v <= std::min(mask.Height() - 1, y + band); ++v)
    for (int u = std::max(0, x - band); u <= std::min(mask.Width() - 1, x + band); ++u)
      if ((teximg::ByteAt(mask, u, v) == 0) != object) return true;
  return false;
}

// Mean absolute channel difference over object pixels at least band pixels
// inside the outline.
double MeanObjectError(const RGBImage& a, const RGBImage& b, const GreyImage& mask, int band) {
  double sum = 0.0;
  long n = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      if (teximg::ByteAt(mask, x, y) != 0 || NearOutline(mask, x, y, band)) continue;
      const RGBPixel p = a.ConstRow(y)[x], q = b.ConstRow(y)[x];
      sum += std::abs(Channel(p.r) - Channel(q.r)) + std::abs(Channel(p.g) - Channel(q.g)) +
             std::abs(Channel(p.b) - Channel(q.b));
      n += 3;
    }
  EXPECT_GT(n, 3 * 2000);
  return sum / static_cast<double>(n);
}

RGBImage FromDIB(const CDIBSection& dib) {
  RGBImage image(dib.Width(), dib.Height());
  for (int y = 0; y < dib.Height(); ++y)
    for (int x = 0; x < dib.Width(); ++x) {
      std::uint8_t r = 0, g = 0, b = 0;
      EXPECT_TRUE(dib.GetPixel(x, y, r, g, b));
      image.Row(y)[x] = RGBPixel(r, g, b);
    }
  return image;
}

void CopyDIB(const CDIBSection& from, CDIBSection& to) {
  to.Create(from.Width(), from.Height(), 24);
  std::memcpy(to.Bits(), from.Bits(), from.BufferSize());
}

// Paints (r, g, b) over the square of side pixels centred at (cx, cy),
// counted from the top row.
void PaintSquare(CDIBSection& dib, int cx, int cy, int side, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  for (int y = cy - side / 2; y < cy - side / 2 + side; ++y)
    for (int x = cx - side / 2; x < cx - side / 2 + side; ++x) {
      std::uint8_t* p = dib.Bits() + static_cast<std::int64_t>(dib.Height() - 1 - y) * dib.Stride() + 3 * x;
      p[0] = b;
      p[1] = g;
      p[2] = r;
    }
}

void CopyView(ZEL& engine, CDIBSection& dib) {
  engine.RenderViewForEditing(static_cast<float>(kFov), static_cast<float>(W) / H, kEye, kCentre, kUp, 0.0f, 0.0f,
                              W, H, &dib);
}

class PaintBack : public RenderModelTest {
protected:
  void TearDown() override {
    ReleaseGLCanvas();
    SetGLCanvasSizeCap(cap);
    RenderModelTest::TearDown();
  }
  int cap = GetGLCanvasSizeCap();
  ScratchFolder folder{"tavo-paint-back"};
};

// A photograph of the albedo pasted into a grey map: the map seen again
// through the photograph's camera shows the photograph, also when the
// photograph is larger than the canvas and is painted at a smaller zoom.
TEST_F(PaintBack, PastedPhotographIsSeenAgainThroughItsCamera) {
  for (const int canvasCap : {0, 256}) {
    SCOPED_TRACE(canvasCap);
    PaintScene scene(256, true);
    ZELPrivateData& d = scene.engine.Data();
    const CVGPerspectiveCameraModel camera = ViewCamera(330.0, 330.0, 161.0, 117.5);
    const matfixture::Render photo = scene.AddSolvedPhotograph(camera, folder.path / "photo.bmp");

    const double before = MeanObjectError(scene.RenderThrough(camera), RGBImage(photo.image), photo.mask, 2);
    if (canvasCap > 0) {
      ReleaseGLCanvas();
      SetGLCanvasSizeCap(canvasCap);
    }
    TraceCapture trace;
    scene.engine.MergeViewIntoTexture(0);
    ReleaseGLCanvas();
    SetGLCanvasSizeCap(cap);
    ASSERT_TRUE(d.paint);
    EXPECT_FALSE(d.paint->IsEditView());
    if (canvasCap > 0) {
      EXPECT_LT(d.paint->GetViewModel()->GetZoomedWidth(), W);
    }

    const RGBImage seen = scene.RenderThrough(camera);
    const double after = MeanObjectError(seen, RGBImage(photo.image), photo.mask, 2);
    // Registered to the pixel: the photograph moved by one pixel any way
    // matches worse.
    for (const auto& [dx, dy] : {std::pair{1, 0}, std::pair{-1, 0}, std::pair{0, 1}, std::pair{0, -1}}) {
      RGBImage moved(W, H);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
          moved.Row(y)[x] = RGBImage(photo.image).ConstRow(std::clamp(y + dy, 0, H - 1))[std::clamp(x + dx, 0, W - 1)];
      const double shifted = MeanObjectError(seen, moved, photo.mask, 3);
      RecordProperty("error_shifted_" + std::to_string(canvasCap) + "_" + std::to_string(dx) + "_" + std::to_string(dy),
                     std::to_string(shifted));
      EXPECT_GT(shifted, MeanObjectError(seen, RGBImage(photo.image), photo.mask, 3)) << dx << ',' << dy;
    }
    RecordProperty("error_before_" + std::to_string(canvasCap), std::to_string(before));
    RecordProperty("error_after_" + std::to_string(canvasCap), std::to_string(after));
    EXPECT_GT(before, 40.0);
    EXPECT_LT(after, 6.0);
  }
}

// Without a solved camera, or on an untextured model, nothing happens; a
// mask of another size counts as all object.
TEST_F(PaintBack, PasteNeedsACalibratedImageAndATexture) {
  PaintScene scene(256, true);
  ZELPrivateData& d = scene.engine.Data();
  const CVGPerspectiveCameraModel camera = ViewCamera(330.0, 330.0, 161.0, 117.5);
  const matfixture::Render photo = scene.AddPhotograph(camera, folder.path / "photo.bmp");
  const std::vector<RGBPixel> grey = scene.Map();

  scene.engine.MergeViewIntoTexture(0);
  EXPECT_EQ(scene.Map(), grey);
  EXPECT_FALSE(d.paint);
  d.flags[0] = ZELPrivateData::CameraSolved | ZELPrivateData::HasMask;
  d.masks[0] = ZELPrivateData::PackedMask(GreyImage(7, 5));
  d.textured = false;
  scene.engine.MergeViewIntoTexture(0);
  EXPECT_EQ(scene.Map(), grey);
  EXPECT_THROW(scene.engine.MergeViewIntoTexture(1), CVGException);

  d.textured = true;
  scene.engine.MergeViewIntoTexture(0);
  EXPECT_NE(scene.Map(), grey);
}

// The blend of a pasted photograph shares the map's rows out among the
// threads: one thread and eight give the same map.
TEST_F(PaintBack, PasteGivesTheSameMapForAnyThreadCount) {
  std::vector<std::vector<RGBPixel>> maps;
  for (const int threads : {1, 8}) {
    CVGThreadPool pool(threads, 1);
    const CVGThreadPool::Use use(pool);
    ReleaseGLCanvas();
    PaintScene scene(256, true);
    scene.AddSolvedPhotograph(ViewCamera(330.0, 330.0, 161.0, 117.5), folder.path / "photo.bmp");
    const std::vector<RGBPixel> grey = scene.Map();
    scene.engine.MergeViewIntoTexture(0);
    maps.push_back(scene.Map());
    EXPECT_NE(maps.back(), grey);
  }
  EXPECT_EQ(maps[0], maps[1]);
}

// Copy a view, paint a square on the object, paste, copy again: the square
// is there, and away from its footprint the view is as it was.
TEST_F(PaintBack, EditedSquareComesBackAndNothingElseMoves) {
  PaintScene scene(768);
  ZELPrivateData& d = scene.engine.Data();
  CDIBSection rendered, edited;
  rendered.Create(10, 10, 24);
  CopyView(scene.engine, rendered);
  ASSERT_EQ(rendered.Width(), W);
  // Every paste grows the map's gutters again from the texels of the
  // triangles; a first paste on the box, far from the square, leaves the
  // map as pastes leave it, so that the second changes only the square's
  // texels and the gutters beside them.
  {
    const CVGPoint2D box = LookAtViewCamera().Project(CVGPoint3D(0.45, -0.1, 0.1));
    CopyDIB(rendered, edited);
    PaintSquare(edited, static_cast<int>(box.x), static_cast<int>(box.y), 1, 0, 0, 0);
    scene.engine.ApplyEditedView(rendered, edited);
    rendered.Create(10, 10, 24);
    CopyView(scene.engine, rendered);
  }
  ASSERT_EQ(rendered.Height(), H);
  ASSERT_TRUE(d.paint && d.paint->IsEditView());

  // The copy is the view as the fixture renderer sees it, top row first.
  const matfixture::Render truth = scene.Photograph(LookAtViewCamera());
  const RGBImage first = FromDIB(rendered);
  EXPECT_LT(MeanObjectError(first, RGBImage(truth.image), truth.mask, 2), 3.0);

  // A square on the sphere's face.
  int cx = 0, cy = 0;
  {
    const double fy = (H / 2.0) / std::tan(kFov / 2.0 * std::numbers::pi / 180.0);
    const CVGPerspectiveCameraModel camera = ViewCamera(fy, fy, (W - 1) / 2.0, (H - 1) / 2.0);
    const CVGPoint2D centre = camera.Project(CVGPoint3D(0.0, 0.0, 0.3));
    cx = static_cast<int>(centre.x);
    cy = static_cast<int>(centre.y);
  }
  constexpr int side = 16;
  CopyDIB(rendered, edited);
  PaintSquare(edited, cx, cy, side, 250, 0, 250);
  d.pasteOption = true;
  scene.engine.ApplyEditedView(rendered, edited);
  EXPECT_EQ(rendered.Bits(), nullptr) << "both bitmaps are released";
  EXPECT_EQ(edited.Bits(), nullptr);

  CDIBSection again;
  CopyView(scene.engine, again);
  const RGBImage second = FromDIB(again);
  double inside = 0.0;
  int insideCount = 0, outsideMoved = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const RGBPixel p = second.ConstRow(y)[x], q = first.ConstRow(y)[x];
      const int dx = std::abs(x - cx), dy = std::abs(y - cy);
      if (dx <= side / 2 - 3 && dy <= side / 2 - 3) {
        inside += std::abs(Channel(p.r) - 250) + Channel(p.g) + std::abs(Channel(p.b) - 250);
        insideCount += 3;
      } else if (dx > side / 2 + 3 || dy > side / 2 + 3) {
        const int moved = std::max({std::abs(Channel(p.r) - Channel(q.r)), std::abs(Channel(p.g) - Channel(q.g)),
                                    std::abs(Channel(p.b) - Channel(q.b))});
        if (moved > 2) ++outsideMoved;
      }
    }
  ASSERT_GT(insideCount, 0);
  RecordProperty("square_error", std::to_string(inside / insideCount));
  EXPECT_LT(inside / insideCount, 12.0);
  EXPECT_EQ(outsideMoved, 0);
}

// An edited picture identical to the copy changes nothing, not even the
// texels outside the triangles; one changed pixel opens a 5 x 5 window and
// changes only texels of the triangles seen at that pixel.
TEST_F(PaintBack, UnchangedAndOnePixelEdits) {
  PaintScene scene(768);
  const std::vector<RGBPixel> original = scene.Map();
  CDIBSection rendered, edited;
  CopyView(scene.engine, rendered);
  CopyDIB(rendered, edited);
  {
    TraceCapture trace;
    scene.engine.ApplyEditedView(rendered, edited);
    EXPECT_TRUE(std::none_of(trace.Lines().begin(), trace.Lines().end(),
                             [](const std::string& l) { return l.find("extrapolating") != std::string::npos; }));
  }
  EXPECT_EQ(scene.Map(), original);

  const CVGPerspectiveCameraModel camera = LookAtViewCamera();
  const matfixture::Render truth = scene.Photograph(camera, true);
  const CVGPoint2D centre = camera.Project(CVGPoint3D(0.0, 0.0, 0.3));
  const int cx = static_cast<int>(centre.x), cy = static_cast<int>(centre.y);
  std::set<int> seen;
  for (int y = cy - 1; y <= cy + 1; ++y)
    for (int x = cx - 1; x <= cx + 1; ++x) seen.insert(truth.triangleIds.At(x, y));
  ASSERT_FALSE(seen.count(-1));

  CopyView(scene.engine, rendered);
  CopyDIB(rendered, edited);
  PaintSquare(edited, cx, cy, 1, 0, 255, 0);
  TraceCapture trace;
  scene.engine.ApplyEditedView(rendered, edited);
  const std::string box = "using box " + std::to_string(cx - 2) + ' ' + std::to_string(cx + 2) + ' ' +
                          std::to_string(cy - 2) + ' ' + std::to_string(cy + 2);
  EXPECT_NE(std::find(trace.Lines().begin(), trace.Lines().end(), box), trace.Lines().end()) << box;

  // Changed texels well inside a triangle's place in the map belong to a
  // triangle seen at the pixel (around the triangles the map is grown again
  // from their texels). Triangle t sits in the lower left half of its grid
  // cell; layout rows count from the map's bottom row.
  const std::vector<RGBPixel> after = scene.Map();
  const int n = static_cast<int>(scene.mesh.triangles.size());
  const int cell = scene.layout.cell, side = scene.layout.mapSize;
  const int columns = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
  int changedInCells = 0;
  for (int t = 0; t < n; ++t) {
    const int x0 = (t % columns) * cell + 2, y0 = (t / columns) * cell + 2, leg = cell - 4;
    for (int ty = y0 + 2; ty < y0 + leg; ++ty)
      for (int tx = x0 + 2; tx < x0 + leg; ++tx) {
        if ((tx - x0) + (ty - y0) > leg - 3) continue;
        const std::size_t i = static_cast<std::size_t>(side - 1 - ty) * side + tx;
        if (after[i] == original[i]) continue;
        ++changedInCells;
        EXPECT_TRUE(seen.count(t)) << "texel " << tx << ',' << ty << " of triangle " << t;
      }
  }
  EXPECT_GT(changedInCells, 0);
}

// A paste after anything that replaced or dropped the copied view's state
// is refused, and the maps stay as they were.
TEST_F(PaintBack, StaleCopyIsRefused) {
  struct Case {
    const char* name;
    std::function<void(PaintScene&, const std::filesystem::path&)> between;
  };
  const std::vector<Case> cases = {
      {"photo paste",
       [](PaintScene& s, const std::filesystem::path& dir) {
         ZELPrivateData& d = s.engine.Data();
         const CVGPerspectiveCameraModel camera = ViewCamera(330.0, 330.0, 161.0, 117.5);
         s.AddPhotograph(camera, dir / "paste.bmp");
         d.flags[0] = ZELPrivateData::CameraSolved;
         s.engine.MergeViewIntoTexture(0);
       }},
      {"synthetic view",
       [](PaintScene& s, const std::filesystem::path& dir) {
         s.engine.SetSyntheticView(static_cast<float>(kFov), 1.0f, 0, 0, kEye, kCentre, kUp, 64, 64,
                                   (dir / "view.bmp").string().c_str());
       }},
      {"textures cleared", [](PaintScene& s, const std::filesystem::path&) { s.engine.Data().ClearTextures(); }},
      {"project cleared", [](PaintScene& s, const std::filesystem::path&) { s.engine.ClearProject(); }},
      {"textured model rebuilt (load, undo, redo)",
       [](PaintScene& s, const std::filesystem::path&) {
         ZELPrivateData& d = s.engine.Data();
         ZELTexturedModelLists lists;
         lists.triangles = d.triangles;
         lists.mapTriangleCounts.push_back(static_cast<unsigned int>(d.triangles.size()));
         lists.renderModels.emplace_back(static_cast<ZELTextureRenderModel*>(
             new ZELSTLMapTexModel(s.layout.mapSize, s.layout.mapSize, s.layout.corners)));
         ZELInstallTexturedModel(d, std::move(lists));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PaintScene scene(256);
    CDIBSection rendered, edited;
    CopyView(scene.engine, rendered);
    CopyDIB(rendered, edited);
    PaintSquare(edited, W / 2, H / 2, 9, 0, 0, 255);
    c.between(scene, folder.path);
    const std::vector<RGBPixel> before = scene.engine.Data().textureMaps.empty() ? std::vector<RGBPixel>()
                                                                                  : scene.Map();
    EXPECT_EQ(ThrownMessage([&] { scene.engine.ApplyEditedView(rendered, edited); }),
              "the copied view is no longer current");
    EXPECT_EQ(scene.engine.Data().textureMaps.empty() ? std::vector<RGBPixel>() : scene.Map(), before);
  }

  // A second copy makes pasting possible again.
  PaintScene scene(256);
  CDIBSection rendered, edited;
  CopyView(scene.engine, rendered);
  scene.engine.SetSyntheticView(static_cast<float>(kFov), 1.0f, 0, 0, kEye, kCentre, kUp, 64, 64,
                                (folder.path / "v.bmp").string().c_str());
  CopyView(scene.engine, rendered);
  CopyDIB(rendered, edited);
  PaintSquare(edited, W / 2, H / 2, 9, 0, 0, 255);
  const std::vector<RGBPixel> before = scene.Map();
  scene.engine.ApplyEditedView(rendered, edited);
  EXPECT_NE(scene.Map(), before);
}

// A packed bitmap as the clipboard hands it: a 40-byte header and rows.
std::vector<std::uint8_t> PackedBitmap(int width, int height, int bits, std::uint32_t compression,
                                       std::size_t rowBytes) {
  std::vector<std::uint8_t> packed(40 + rowBytes * static_cast<std::size_t>(std::max(height, 0)), 0);
  auto put32 = [&](int at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) packed[static_cast<std::size_t>(at + k)] = static_cast<std::uint8_t>(v >> (8 * k));
  };
  put32(0, 40);
  put32(4, static_cast<std::uint32_t>(width));
  put32(8, static_cast<std::uint32_t>(height));
  packed[12] = 1;
  packed[14] = static_cast<std::uint8_t>(bits);
  put32(16, compression);
  return packed;
}

TEST_F(PaintBack, MalformedPastedBitmapsAreRefused) {
  PaintScene scene(256);
  CDIBSection rendered;
  CopyView(scene.engine, rendered);
  const std::vector<RGBPixel> before = scene.Map();
  const std::size_t stride = static_cast<std::size_t>(CDIBSection::StrideFor(W));
  struct Case {
    const char* name;
    int width, height, bits;
    std::uint32_t compression;
    std::size_t rowBytes;
  };
  const Case cases[] = {
      {"narrower", W - 1, H, 24, 0, stride},
      {"shorter", W, H - 1, 24, 0, stride},
      {"32 bits", W, H, 32, 0, 4 * W},
      {"compressed", W, H, 24, 1, stride},
      {"rows cut short", W, H, 24, 0, stride - 4},
      {"empty", 0, 0, 24, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> packed = PackedBitmap(c.width, c.height, c.bits, c.compression, c.rowBytes);
    CDIBSection edited;
    edited.AttachPackedDIB(packed.data(), packed.size());
    EXPECT_EQ(ThrownMessage([&] { scene.engine.ApplyEditedView(rendered, edited); }), "illegal resize operation");
    EXPECT_EQ(ThrownMessage([&] { scene.engine.ApplyEditedView(edited, rendered); }), "illegal resize operation");
    EXPECT_EQ(scene.Map(), before);
    EXPECT_EQ(rendered.Width(), W) << "a refused paste keeps the bitmaps";
  }
}

// Feathering: a mask that is background everywhere changes nothing. The
// blend flag decides how far toward grazing faces an edit reaches: without
// it more texels of the sphere's limb take the edit.
TEST_F(PaintBack, MaskAndBlendFlag) {
  {
    PaintScene scene(256);
    ZELPrivateData& d = scene.engine.Data();
    CDIBSection rendered;
    CopyView(scene.engine, rendered);
    const std::vector<RGBPixel> before = scene.Map();
    GreyImage background(W, H);
    for (auto& p : background) p.value = 1;
    d.paint->ApplyMaskedView(RGBImage(W, H), background);
    const hvector<RGBImage> maps = d.paint->GetTextureMaps();
    EXPECT_EQ(std::vector<RGBPixel>(maps[0].cbegin(), maps[0].cend()), before);
    EXPECT_EQ(ThrownMessage([&] { d.paint->ApplyMaskedView(RGBImage(W, H), GreyImage(W, H - 1)); }),
              "illegal image sizes");
  }

  int changed[2] = {0, 0};
  for (const bool blend : {true, false}) {
    PaintScene scene(768);
    ZELPrivateData& d = scene.engine.Data();
    d.pasteOption = blend;
    CDIBSection rendered, edited;
    CopyView(scene.engine, rendered);
    CopyDIB(rendered, edited);
    // A band across the whole picture: it crosses the sphere's limb.
    for (int y = H / 2 - 6; y < H / 2 + 6; ++y)
      for (int x = 0; x < W; ++x) {
        std::uint8_t* p = edited.Bits() + static_cast<std::int64_t>(H - 1 - y) * edited.Stride() + 3 * x;
        p[0] = 255;
        p[1] = p[2] = 0;
      }
    const std::vector<RGBPixel> before = scene.Map();
    scene.engine.ApplyEditedView(rendered, edited);
    EXPECT_EQ(d.paint->GetBlendFlag(), blend);
    const std::vector<RGBPixel> after = scene.Map();
    for (std::size_t i = 0; i < after.size(); ++i) changed[blend ? 0 : 1] += after[i] != before[i];
  }
  RecordProperty("changed_blend", std::to_string(changed[0]));
  RecordProperty("changed_no_blend", std::to_string(changed[1]));
  EXPECT_GT(changed[0], 0);
  EXPECT_GT(changed[1], changed[0]);
}

}  // namespace
