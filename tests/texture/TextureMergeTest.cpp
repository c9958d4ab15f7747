// Merging photographs into texture maps and completing the maps: the boost
// table and the choice of boosted views, the two bands of a merged view, the
// quick and final fills, the orthographic views, and a rendered sphere whose
// finished map is held against its albedo and its photographs.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <string>
#include <thread>

#include "TextureMergeScene.h"
#include "core/CVGException.h"
#include "core/CVGProgress.h"
#include "core/CVGRandom.h"
#include "core/CVGThreadPool.h"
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
// black, the orthographic views add nothing but the thresholds, and the
// final fill, having made every map, throws instead of warning.
TEST_F(TextureMerge, NothingCoveredEndsBlackAndTheFinalFillThrows) {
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
  try {
    texturer->InterpolateTextureMap(true);
    ADD_FAILURE() << "no exception";
  } catch (const CVGException& e) {
    EXPECT_STREQ(e.what(), "couldn't interpolate texture map: no photograph coloured any texel of it");
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("warning (exception)"), std::string::npos) << err;
  ASSERT_EQ(texturer->GetTextureMaps().size(), 3u);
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

// A small scene for the tests that run the whole loop more than once.
namespace {

MergeSceneOptions SmallScene(int views) {
  MergeSceneOptions o;
  o.width = 320;
  o.height = 240;
  o.mapSize = 256;
  o.rings = 8;
  o.segments = 12;
  o.viewLimit = views;
  return o;
}

}  // namespace

// The maps handed out after a quick fill are held by a reader thread while
// the next view merges and the next fill runs: none of their pixels ever
// changes, and the reader lets go of its handles on its own thread.
TEST_F(TextureMerge, PublishedMapsHoldWhileTheNextFillRuns) {
  MergeScene scene(SmallScene(5));
  CVGRandom::Seed(11);
  auto texturer = scene.MakeTexturer(false, true);
  ASSERT_TRUE(texturer);
  std::atomic<int> changed{0};
  int published = 0;
  bool more = texturer->MergeImages();
  ASSERT_TRUE(more);
  texturer->InterpolateTextureMap(false);
  while (more) {
    std::vector<ZELTexturer::RGBImage> held = texturer->GetTextureMaps();
    const std::vector<std::uint8_t> before = Bytes(held.at(0));
    std::atomic<bool> stop{false};
    std::thread reader([&changed, &stop, &before, held = std::move(held)]() mutable {
      do {
        if (Bytes(held.at(0)) != before) ++changed;
      } while (!stop.load());
      held.clear();
    });
    more = texturer->MergeImages();
    texturer->InterpolateTextureMap(!more);
    stop = true;
    reader.join();
    ++published;
  }
  EXPECT_EQ(published, 4);
  EXPECT_EQ(changed.load(), 0);
}

// With the generator seeded, runs give identical maps after every fill, the
// first on a fresh canvas and the others on the one the first left behind,
// with the pixel loops shared out among 1, 2 and 8 threads.
TEST_F(TextureMerge, SeededRunsAgree) {
  MergeScene scene(SmallScene(4));
  std::vector<std::vector<std::vector<std::uint8_t>>> runs;
  for (const int threads : {1, 2, 8}) {
    CVGThreadPool pool(threads, 1);
    const CVGThreadPool::Use use(pool);
    CVGRandom::Seed(5);
    auto texturer = scene.MakeTexturer(false, true);
    ASSERT_TRUE(texturer);
    std::vector<std::vector<std::uint8_t>> maps;
    while (texturer->MergeImages()) {
      texturer->InterpolateTextureMap(false);
      maps.push_back(Bytes(texturer->GetTextureMaps().at(0)));
    }
    texturer->InterpolateTextureMap(true);
    maps.push_back(Bytes(texturer->GetTextureMaps().at(0)));
    runs.push_back(maps);
  }
  ASSERT_EQ(runs[0].size(), 4u);
  for (std::size_t r = 1; r < runs.size(); ++r) {
    ASSERT_EQ(runs[r].size(), runs[0].size());
    for (std::size_t m = 0; m < runs[0].size(); ++m) {
      std::size_t differ = 0;
      for (std::size_t i = 0; i < runs[0][m].size(); ++i) differ += runs[0][m][i] != runs[r][m][i];
      EXPECT_EQ(differ, 0u) << "run " << r << ", fill " << m;
    }
  }
}

// Photographs taken at gains of 0.8 to 1.25: each view merged alone into a
// map, the views' colours at texels that several of them weigh well spread
// less with tone correction than without.
TEST_F(TextureMerge, ToneCorrectionNarrowsTheSpreadBetweenViews) {
  MergeSceneOptions o = SmallScene(6);
  o.exposures = {0.8, 1.25, 0.9, 1.2, 0.85, 1.1};
  MergeScene scene(o);
  const std::size_t texels = static_cast<std::size_t>(o.mapSize) * static_cast<std::size_t>(o.mapSize);
  double spread[2] = {0, 0};
  long long shared[2] = {0, 0};
  for (int tone = 0; tone < 2; ++tone) {
    // Per texel: the sum and the sum of squares of every channel, and the
    // number of views.
    std::vector<std::array<double, 6>> sums(texels, {0, 0, 0, 0, 0, 0});
    std::vector<int> views(texels, 0);
    for (std::size_t k = 0; k < scene.viewIds.size(); ++k) {
      ZELTexturer texturer(&scene.input, scene.viewIds.data() + k, scene.viewIds.data() + k + 1, scene.surface.get(),
                           o.mapSize, tone == 1, 25, false);
      ZELTexturer::TargetList targets;
      targets.push_back(new ZELSTLMapTexModel(o.mapSize, o.mapSize, scene.corners));
      texturer.SetTextureModels(targets);
      ASSERT_TRUE(texturer.BuildTextures());
      texturer.MergeImages();
      texturer.InterpolateTextureMap(false);
      const ZELTexturer::RGBImage map = texturer.GetTextureMaps().at(0);
      const auto* w = texturer.Blenders()[0].WeightSum().cbegin();
      const RGB* p = map.cbegin();
      for (std::size_t i = 0; i < texels; ++i) {
        if (w[i].value < 64) continue;
        const double c[3] = {static_cast<double>(p[i].r), static_cast<double>(p[i].g), static_cast<double>(p[i].b)};
        for (int ch = 0; ch < 3; ++ch) {
          sums[i][static_cast<std::size_t>(ch)] += c[ch];
          sums[i][static_cast<std::size_t>(ch + 3)] += c[ch] * c[ch];
        }
        ++views[i];
      }
    }
    for (std::size_t i = 0; i < texels; ++i) {
      if (views[i] < 2) continue;
      double deviation = 0;
      for (std::size_t ch = 0; ch < 3; ++ch) {
        const double mean = sums[i][ch] / views[i];
        deviation += std::sqrt(std::max(0.0, sums[i][ch + 3] / views[i] - mean * mean));
      }
      spread[tone] += deviation / 3;
      ++shared[tone];
    }
    spread[tone] /= static_cast<double>(std::max(1LL, shared[tone]));
  }
  std::printf("spread between views at shared texels: %.2f levels without tone correction (%lld texels), "
              "%.2f with (%lld texels)\n",
              spread[0], shared[0], spread[1], shared[1]);
  EXPECT_GT(shared[0], 1000);
  EXPECT_EQ(shared[0], shared[1]);
  EXPECT_LT(spread[1], spread[0]);
}

// Three targets each holding a third of the sphere (top, middle, bottom):
// texels far from any covered texel take the fill colour, which for target i
// is the mean covered colour of targets 0 to i, not of target i alone.
TEST_F(TextureMerge, FillColourIsTheMeanOverTheTargetsSoFar) {
  MergeScene scene(SmallScene(4));
  const int n = static_cast<int>(scene.mesh.triangles.size());
  auto texturer = std::make_unique<ZELTexturer>(&scene.input, scene.viewIds.data(),
                                                scene.viewIds.data() + scene.viewIds.size(), scene.surface.get(),
                                                scene.options.mapSize, false, 25, false);
  ZELTexturer::TargetList targets;
  for (int part = 0; part < 3; ++part) {
    auto corners = std::make_shared<ZELTriangleCornerMap>();
    for (int t = part * n / 3; t < (part + 1) * n / 3; ++t) (*corners)[t] = scene.corners->at(t);
    targets.push_back(new ZELSTLMapTexModel(scene.options.mapSize, scene.options.mapSize, corners));
  }
  texturer->SetTextureModels(targets);
  ASSERT_TRUE(texturer->BuildTextures());
  while (texturer->MergeImages()) {
  }
  texturer->InterpolateTextureMap(false);
  const std::vector<ZELTexturer::RGBImage> maps = texturer->GetTextureMaps();
  ASSERT_EQ(maps.size(), 3u);

  double sum[3] = {0, 0, 0};
  long long count = 0;
  std::vector<std::array<double, 3>> expected;
  std::vector<RGB> fills;
  for (std::size_t i = 0; i < 3; ++i) {
    ZELTexturer::RGBImage colour;
    ZELTexturer::GreyImage covered;
    texturer->Blenders()[i].GetImage(colour, covered);
    const int W = maps[i].Width(), H = maps[i].Height();
    ASSERT_TRUE(covered.Width() == W && covered.Height() == H);
    auto isCovered = [&](int x, int y) {
      return x >= 0 && y >= 0 && x < W && y < H && covered.ConstRow(y)[x].value != 0;
    };
    long long own = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        if (!isCovered(x, y)) continue;
        const RGB p = maps[i].ConstRow(y)[x];
        sum[0] += p.r;
        sum[1] += p.g;
        sum[2] += p.b;
        ++count;
        ++own;
      }
    ASSERT_GT(own, 100) << i;
    expected.push_back({sum[0] / count, sum[1] / count, sum[2] / count});
    // Texels with no covered 4-neighbour hold the fill colour, all alike.
    bool first = true;
    RGB fill;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        if (isCovered(x, y) || isCovered(x - 1, y) || isCovered(x + 1, y) || isCovered(x, y - 1) ||
            isCovered(x, y + 1))
          continue;
        const RGB p = maps[i].ConstRow(y)[x];
        if (first) fill = p;
        first = false;
        ASSERT_TRUE(p.r == fill.r && p.g == fill.g && p.b == fill.b) << i << " at " << x << ", " << y;
      }
    ASSERT_FALSE(first) << i;
    fills.push_back(fill);
    const std::array<double, 3>& e = expected.back();
    // The running sums are single precision; the mean is truncated.
    EXPECT_NEAR(fill.r, std::floor(e[0]), 1.0) << i;
    EXPECT_NEAR(fill.g, std::floor(e[1]), 1.0) << i;
    EXPECT_NEAR(fill.b, std::floor(e[2]), 1.0) << i;
  }
  // The thirds differ in colour, so a mean over one target alone would show.
  const double apart = std::max({std::fabs(expected[2][0] - expected[0][0]), std::fabs(expected[2][1] - expected[0][1]),
                                 std::fabs(expected[2][2] - expected[0][2])});
  EXPECT_GT(apart, 10.0);
}

// The decisive scene: a hue-gradient sphere standing on the mat, 14 views of
// 800 x 600 with off-centre principal points, merged with a quick fill after
// each view and completed by the final fill into a 768 x 768 map.
namespace {

void RunSphereScene(MergeScene& scene) {
  const MergeSceneOptions& o = scene.options;
  CVGRandom::Seed(11);
  auto texturer = scene.MakeTexturer(false, false);
  ASSERT_TRUE(texturer);
  int merged = 0;
  bool more = true;
  while (more) {
    more = texturer->MergeImages();
    ++merged;
    EXPECT_GE(texturer->LastMerge().subsampling, 1);
    if (more) texturer->InterpolateTextureMap(false);
  }
  EXPECT_EQ(merged, 14);
  texturer->InterpolateTextureMap(true);
  const ZELTexturer::RGBImage map = texturer->GetTextureMaps().at(0);
  const texturetruth::Figures f = MeasureMap(scene, map);
  std::printf("%d map from %dx%d: albedo MAE %.2f over %lld channel samples, PSNR %.2f dB over %lld pixels, "
              "unseen cells against their seen neighbours %.1f across the edges (%.1f between cell means) over "
              "%d cells, %d stuck of %d seen\n",
              o.mapSize, o.width, o.height, f.albedoError, f.albedoSamples, f.psnr, f.psnrPixels, f.worstUnseenEdge,
              f.worstUnseen, f.unseenCells, f.stuckCells, f.seenCells);
  EXPECT_GT(f.albedoSamples, 100000);
  EXPECT_EQ(f.stuckCells, 0);
  EXPECT_GT(f.unseenCells, 0);
  // The underside ends within 40 levels of its seen neighbours where they
  // meet. Between whole cells the albedo alone runs some 46 to 48 levels on
  // this gradient (a map painted with it scores that), so the cell means
  // are printed, not bounded.
  EXPECT_LE(f.worstUnseenEdge, 40.0);
  EXPECT_GE(f.psnr, 28.0);
  EXPECT_LE(f.albedoError, 6.0);
}

}  // namespace

// The same photographs into a 768 x 768 map and into a 1600 x 1600 one,
// whose texels outnumber the photographs' pixels.
TEST_F(TextureMerge, SphereSceneAt768And1600) {
  MergeScene scene{MergeSceneOptions()};
  RunSphereScene(scene);
  scene.SetMapSize(1600);
  RunSphereScene(scene);
}

// Photographs of 1600 x 1200, larger than the map's canvas share, with a box
// in front of the sphere.
TEST_F(TextureMerge, LargePhotographsWithABoxInFront) {
  MergeSceneOptions o;
  o.width = 1600;
  o.height = 1200;
  o.mapSize = 1600;
  o.boxInFront = true;
  MergeScene scene(o);
  RunSphereScene(scene);
}

