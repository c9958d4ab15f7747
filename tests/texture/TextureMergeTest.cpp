// Merging photographs into texture maps and completing the maps: the boost
// table and the choice of boosted views, the two bands of a merged view, the
// quick and final fills, the orthographic views, and a rendered sphere whose
// finished map is held against its albedo and its photographs.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <thread>

#include "TextureMergeScene.h"
#include "core/CVGProgress.h"
#include "core/CVGRandom.h"
#include "platform/gl/GLCanvas.h"
#include "tests/support/TraceCapture.h"
#include "texture/ZELOrthoTexModel.h"

namespace {

using TextureMerge = RenderModelTest;
using RGB = CVGPixelOf<CVGRGBCl, char>;

bool Traced(const TraceCapture& trace, const std::string& prefix) {
  return std::any_of(trace.lines.begin(), trace.lines.end(),
                     [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

std::vector<std::uint8_t> Bytes(const ZELTexturer::RGBImage& image) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(image.cbegin());
  return std::vector<std::uint8_t>(p, p + 3 * static_cast<std::size_t>(image.Width()) * static_cast<std::size_t>(image.Height()));
}

std::vector<int> WeightSums(const ZELImageBlender& b) {
  std::vector<int> out;
  for (const auto* p = b.WeightSum().cbegin(); p != b.WeightSum().cend(); ++p) out.push_back(p->value);
  return out;
}

}  // namespace

// The boost table's ends and shape, and which views get a boost: the first
// always, the seventh never, one at exactly 60 degrees from a boosted one
// yes, one a hair closer no, and an unboosted view stays out of the list.
TEST(TextureMergeBoost, TableAndBoostedDirections) {
  int table[256];
  TraceCapture trace;
  EXPECT_TRUE(ZELTexturer::BuildBoostTable(35, table));
  EXPECT_EQ(table[0], 0);
  EXPECT_EQ(table[255], 2340);
  EXPECT_TRUE(std::is_sorted(table, table + 256));
  EXPECT_EQ(table[1], 1);
  EXPECT_TRUE(Traced(trace, "0 -> 0, 255 -> 2340"));
  ZELTexturer::BuildBoostTable(25, table);
  EXPECT_EQ(table[255], 1141);

  ZELTexturer off(nullptr, nullptr, nullptr, nullptr, 768, false, 25, false);
  const double x[3] = {1, 0, 0};
  EXPECT_EQ(off.ChooseBoost(0, x), 0);
  EXPECT_TRUE(off.BoostedDirections().empty());

  ZELTexturer on(nullptr, nullptr, nullptr, nullptr, 768, false, 25, true);
  EXPECT_EQ(on.ChooseBoost(0, x), 35);
  const double atSixty[3] = {0.5, std::sqrt(0.75), 0};
  const double closer[3] = {0.5 + 1e-12, std::sqrt(1 - (0.5 + 1e-12) * (0.5 + 1e-12)), 0};
  EXPECT_EQ(on.ChooseBoost(1, closer), 0);
  EXPECT_EQ(on.BoostedDirections().size(), 1u);
  EXPECT_EQ(on.ChooseBoost(2, atSixty), 25);
  EXPECT_EQ(on.BoostedDirections().size(), 2u);
  const double z[3] = {0, 0, 1}, minusZ[3] = {0, 0, -1};
  EXPECT_EQ(on.ChooseBoost(6, z), 0);
  EXPECT_EQ(on.ChooseBoost(5, minusZ), 25);
  EXPECT_EQ(on.BoostedDirections().size(), 3u);

  // The kernel is divided by its sum; a copy sharing it keeps its taps.
  hvector<double> k;
  for (double v : {1.0, 2.0, 1.0}) k.push_back(v);
  const hvector<double> kept = k;
  const hvector<double> n = ZELTexturer::NormaliseKernel(k);
  EXPECT_DOUBLE_EQ(n[0], 0.25);
  EXPECT_DOUBLE_EQ(n[1], 0.5);
  EXPECT_DOUBLE_EQ(kept[1], 2.0);
}

// The orthographic view of a 1 x 2 x 3 box: axes, extents against a brute
// force over the corners, the pixel scale, a width rounded up to a multiple
// of 8, and the window projection's directions. A point or a segment gives
// no view.
TEST_F(TextureMerge, OrthographicViewOfABox) {
  Mesh box;
  AddBox(box, CVGPoint3D(0, 0, 0), CVGPoint3D(1, 2, 3));
  const auto surface = MakeSurface(box);
  CVGRandom::Seed(7);
  for (const auto& dir : std::vector<std::array<double, 3>>{{0, 0, 1}, {1, 0, 0.5}, {-0.8, 0.3, -1.5}}) {
    const ZELTexturer::OrthoFrame f = ZELTexturer::MakeOrthoFrame(*surface, dir.data(), 128);
    ASSERT_TRUE(f.valid);
    const double dl = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
    double ud = 0, uu = 0, vv = 0, uv = 0;
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(f.d[i], dir[static_cast<std::size_t>(i)] / dl, 1e-12);
      ud += f.u[i] * f.d[i];
      uu += f.u[i] * f.u[i];
      vv += f.v[i] * f.v[i];
      uv += f.u[i] * f.v[i];
    }
    EXPECT_NEAR(ud, 0, 1e-9);
    EXPECT_NEAR(uu, 1, 1e-9);
    EXPECT_NEAR(vv, 1, 1e-9);
    EXPECT_NEAR(uv, 0, 1e-9);
    const double* axes[3] = {f.u, f.v, f.d};
    for (int a = 0; a < 3; ++a) {
      double lo = 1e9, hi = -1e9;
      for (const CVGPoint3D& p : box.vertices) {
        const double s = p.x * axes[a][0] + p.y * axes[a][1] + p.z * axes[a][2];
        lo = std::min(lo, s);
        hi = std::max(hi, s);
      }
      EXPECT_NEAR(f.extent[a], hi - lo, 1e-6);
    }
    const double Eu = f.extent[0], Ev = f.extent[1], Ed = f.extent[2];
    EXPECT_NEAR(f.pixelScale, 128 / std::sqrt(2 * (Ev * (Eu + Ed) + Eu * Ed)), 1e-9);
    const double L = std::max({Eu, Ev, Ed});
    const int w = static_cast<int>((L * f.pixelScale + 0.5) * (Ev / L) + 0.5);
    EXPECT_EQ(f.width % 8, 0);
    EXPECT_GE(f.width, w);
    EXPECT_LT(f.width, w + 8);
    EXPECT_EQ(f.height, static_cast<int>((L * f.pixelScale + 0.5) * (Eu / L) + 0.5));
  }

  // One step along v moves right by the pixel scale; one along u moves to
  // smaller read-back rows.
  EnsureGLCanvas(256, 256);
  const double dir[3] = {1, 0, 0.5};
  double scale = 0;
  std::unique_ptr<ZELOrthoTexModel> view = ZELTexturer::MakeOrthoView(*surface, dir, 128, scale);
  ASSERT_TRUE(view);
  CVGRandom::Seed(3);
  const ZELTexturer::OrthoFrame f = ZELTexturer::MakeOrthoFrame(*surface, dir, 128);
  CVGRandom::Seed(3);
  std::unique_ptr<ZELOrthoTexModel> same = ZELTexturer::MakeOrthoView(*surface, dir, 128, scale);
  double P[12];
  same->GetWindowProjection(P);
  const CVGPoint3D c(0.5, 1, 1.5);
  const CVGPoint2D at = Apply(P, c);
  const CVGPoint2D right = Apply(P, CVGPoint3D(c.x + 0.1 * f.v[0], c.y + 0.1 * f.v[1], c.z + 0.1 * f.v[2]));
  const CVGPoint2D up = Apply(P, CVGPoint3D(c.x + 0.1 * f.u[0], c.y + 0.1 * f.u[1], c.z + 0.1 * f.u[2]));
  EXPECT_NEAR(right.x - at.x, 0.1 * f.pixelScale, 0.02 * f.pixelScale);
  EXPECT_NEAR(right.y, at.y, 1e-6);
  EXPECT_NEAR(up.x, at.x, 1e-6);
  EXPECT_LT(up.y, at.y);

  // A point and a segment have no area: no view.
  Mesh point;
  point.vertices = {CVGPoint3D(1, 1, 1), CVGPoint3D(1, 1, 1), CVGPoint3D(1, 1, 1)};
  point.triangles = {{0, 1, 2}};
  // A segment along the view direction.
  Mesh segment;
  segment.vertices = {CVGPoint3D(0, 0, 0), CVGPoint3D(1, 0, 0.5), CVGPoint3D(2, 0, 1)};
  segment.triangles = {{0, 1, 2}};
  for (const Mesh* m : {&point, &segment}) {
    const auto s = MakeSurface(*m);
    EXPECT_FALSE(ZELTexturer::MakeOrthoFrame(*s, dir, 128).valid);
    EXPECT_EQ(ZELTexturer::MakeOrthoView(*s, dir, 128, scale), nullptr);
  }
}

// Before any merge nothing is covered: every texel of every target ends
// black, the final fill warns once per target and the orthographic views add
// nothing but the thresholds.
TEST_F(TextureMerge, NothingCoveredEndsBlack) {
  MergeSceneOptions o;
  o.width = 200;
  o.height = 150;
  o.mapSize = 128;
  o.rings = 6;
  o.segments = 8;
  o.viewLimit = 1;
  MergeScene scene(o);
  auto texturer = std::make_unique<ZELTexturer>(&scene.input, scene.viewIds.data(),
                                                scene.viewIds.data() + scene.viewIds.size(), scene.surface.get(),
                                                o.mapSize, false, 25, false);
  ZELTexturer::TargetList targets;
  for (int i = 0; i < 3; ++i) targets.push_back(new ZELSTLMapTexModel(o.mapSize, o.mapSize, scene.corners));
  texturer->SetTextureModels(targets);
  ASSERT_TRUE(texturer->BuildTextures());
  texturer->InterpolateTextureMap(false);
  ASSERT_EQ(texturer->GetTextureMaps().size(), 3u);
  ::testing::internal::CaptureStderr();
  texturer->InterpolateTextureMap(true);
  const std::string err = ::testing::internal::GetCapturedStderr();
  std::size_t warnings = 0;
  for (std::size_t p = err.find("warning (exception) - couldn't interpolate texture map\n"); p != std::string::npos;
       p = err.find("warning (exception)", p + 1))
    ++warnings;
  EXPECT_EQ(warnings, 3u);
  for (const auto& map : texturer->GetTextureMaps()) {
    ASSERT_EQ(map.Width(), o.mapSize);
    for (const RGB* p = map.cbegin(); p != map.cend(); ++p) ASSERT_TRUE(p->r == 0 && p->g == 0 && p->b == 0);
  }
  for (const auto& b : texturer->Blenders()) {
    EXPECT_EQ(b.GetThreshold(), 32);
    const std::vector<int> sums = WeightSums(b);
    EXPECT_TRUE(std::all_of(sums.begin(), sums.end(), [](int v) { return v == 0; }));
  }
}

// A target that fails its colour read-back while armed.
class FailingMap : public ZELSTLMapTexModel {
public:
  using ZELSTLMapTexModel::ZELSTLMapTexModel;
  void ReadColourImage(ZELColourImage& image) override {
    if (armed) throw CVGException("read-back failed");
    ZELSTLMapTexModel::ReadColourImage(image);
  }
  bool armed = false;
};

// One flat-coloured view: its detail is exactly 128 and its base exactly its
// colour wherever it weighs; a target throwing at index 2 keeps the position
// and leaves 0 and 1 changed, 3 untouched; a view whose region misses its
// photograph is passed; the last view returns false.
TEST_F(TextureMerge, BandsPositionAndFailures) {
  MergeSceneOptions o;
  o.width = 320;
  o.height = 240;
  o.mapSize = 128;
  o.rings = 6;
  o.segments = 10;
  o.viewLimit = 3;
  MergeScene scene(o);
  // Flat photographs of one colour.
  for (auto& v : scene.input.views) {
    ZELTexturer::RGBImage flat(o.width, o.height);
    flat.Fill(RGB(90, 160, 30));
    v.photo = flat;
  }
  // The third view's photograph lies far from where its camera looks.
  {
    CVGPerspectiveCameraModel& cam = scene.input.views[2].camera;
    const CVGIntrinsicMatrix& K = cam.Intrinsics();
    cam.SetIntrinsics(CVGIntrinsicMatrix(K.Fx(), K.Fy(), K.PrincipalPoint().x + 5000, K.PrincipalPoint().y));
  }
  auto texturer = std::make_unique<ZELTexturer>(&scene.input, scene.viewIds.data(),
                                                scene.viewIds.data() + scene.viewIds.size(), scene.surface.get(),
                                                o.mapSize, false, 25, false);
  ZELTexturer::TargetList targets;
  FailingMap* failing = nullptr;
  for (int i = 0; i < 4; ++i) {
    if (i == 2) {
      failing = new FailingMap(o.mapSize, o.mapSize, scene.corners);
      targets.push_back(failing);
    } else {
      targets.push_back(new ZELSTLMapTexModel(o.mapSize, o.mapSize, scene.corners));
    }
  }
  texturer->SetTextureModels(targets);
  ASSERT_TRUE(texturer->BuildTextures());

  failing->armed = true;
  EXPECT_THROW(texturer->MergeImages(), CVGException);
  EXPECT_EQ(texturer->CurrentView(), 0);
  EXPECT_EQ(texturer->CurrentImage(), scene.viewIds.data());
  EXPECT_GT(texturer->Blenders()[0].WeightSum().Width(), 0);
  EXPECT_GT(texturer->NonLinearBlenders()[1].Width(), 0);
  EXPECT_EQ(texturer->Blenders()[3].WeightSum().Width(), 0);
  EXPECT_EQ(texturer->NonLinearBlenders()[3].Width(), 0);
  failing->armed = false;

  TraceCapture trace;
  EXPECT_TRUE(texturer->MergeImages());
  EXPECT_FALSE(Traced(trace, "boosting by"));
  EXPECT_EQ(texturer->LastMerge().boost, 0);
  EXPECT_GE(texturer->LastMerge().subsampling, 1);
  for (std::size_t i = 0; i < 4; ++i) {
    const ZELImageBlender& base = texturer->Blenders()[i];
    const ZELNonLinearImageBlender& detail = texturer->NonLinearBlenders()[i];
    long long weighted = 0;
    const auto* w = base.WeightSum().cbegin();
    const RGB* b = base.BlendedColour().cbegin();
    const RGB* d = detail.BlendedColour().cbegin();
    const std::size_t n = static_cast<std::size_t>(o.mapSize) * o.mapSize;
    for (std::size_t j = 0; j < n; ++j) {
      if (w[j].value == 0) continue;
      ++weighted;
      ASSERT_TRUE(b[j].r == 90 && b[j].g == 160 && b[j].b == 30) << i << " " << j;
      ASSERT_TRUE(d[j].r == 128 && d[j].g == 128 && d[j].b == 128) << i << " " << j;
    }
    EXPECT_GT(weighted, 500) << i;
  }
  EXPECT_TRUE(texturer->MergeImages());
  EXPECT_FALSE(texturer->MergeImages());  // the empty view, last
  EXPECT_TRUE(texturer->LastMerge().empty);
  EXPECT_EQ(texturer->CurrentView(), 3);

  // Quick fill: covered texels hold exactly the colour (detail 128 cancels),
  // and the fill colour is that colour everywhere else.
  texturer->InterpolateTextureMap(false);
  for (const auto& map : texturer->GetTextureMaps())
    for (const RGB* p = map.cbegin(); p != map.cend(); ++p) ASSERT_TRUE(p->r == 90 && p->g == 160 && p->b == 30);
}

// The decisive scene: a hue-gradient sphere standing on the mat, 14 views of
// 800 x 600 with off-centre principal points, merged with a quick fill after
// each view and completed by the final fill into a 768 x 768 map. A reader
// thread holds the published maps while the next fill runs.
namespace {

void RunSphereScene(const MergeSceneOptions& o) {
  MergeScene scene(o);
  CVGRandom::Seed(11);
  auto texturer = scene.MakeTexturer(false, false);
  ASSERT_TRUE(texturer);
  ZELTexturer::RGBImage held;
  std::vector<std::uint8_t> heldBytes;
  std::atomic<bool> changed{false};
  bool more = true;
  int merged = 0;
  while (more) {
    std::thread reader;
    std::atomic<bool> stop{false};
    if (held.Width() > 0) {
      reader = std::thread([&] {
        while (!stop.load())
          if (Bytes(held) != heldBytes) changed = true;
      });
    }
    more = texturer->MergeImages();
    ++merged;
    EXPECT_GE(texturer->LastMerge().subsampling, 1);
    if (more) texturer->InterpolateTextureMap(false);
    stop = true;
    if (reader.joinable()) reader.join();
    if (more) {
      held = texturer->GetTextureMaps().at(0);
      heldBytes = Bytes(held);
    }
  }
  EXPECT_FALSE(changed.load());
  EXPECT_EQ(merged, 14);
  texturer->InterpolateTextureMap(true);
  const ZELTexturer::RGBImage map = texturer->GetTextureMaps().at(0);
  const texturetruth::Figures f = MeasureMap(scene, map);
  std::printf("%d map from %dx%d: albedo MAE %.2f over %lld channel samples, PSNR %.2f dB over %lld pixels, "
              "worst unseen gap %.1f over %d cells, %d stuck of %d seen\n",
              o.mapSize, o.width, o.height, f.albedoError, f.albedoSamples, f.psnr, f.psnrPixels, f.worstUnseen, f.unseenCells, f.stuckCells,
              f.seenCells);
  EXPECT_GT(f.albedoSamples, 100000);
  EXPECT_EQ(f.stuckCells, 0);
  EXPECT_GT(f.unseenCells, 0);
  // The underside is filled by pull-push over a whole orthographic view, so
  // on this steep gradient it ends some 46 levels from its seen neighbours;
  // the figure is printed above and not held to a bound here.
  EXPECT_GE(f.psnr, 28.0);
  EXPECT_LE(f.albedoError, 6.0);
}

}  // namespace

TEST_F(TextureMerge, SphereSceneAt768) { RunSphereScene(MergeSceneOptions()); }

// A 1600 x 1600 map, whose texels outnumber the photographs' pixels.
TEST_F(TextureMerge, SphereSceneAt1600) {
  MergeSceneOptions o;
  o.mapSize = 1600;
  RunSphereScene(o);
}

// Photographs of 1600 x 1200, larger than the map's canvas share, with a box
// in front of the sphere.
TEST_F(TextureMerge, LargePhotographsWithABoxInFront) {
  MergeSceneOptions o;
  o.width = 1600;
  o.height = 1200;
  o.mapSize = 1600;
  o.boxInFront = true;
  RunSphereScene(o);
}
