// Visibility: occlusion counts of overlapping quads, the weights, and many
// small triangles against a CPU z-buffer, also across a wrap of the colour
// counter.

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "RenderModelFixture.h"
#include "core/CVGThreadPool.h"
#include "platform/gl/GLCanvas.h"
#include "tests/support/CpuZBuffer.h"
#include "texture/ZELPerspTexModel.h"

namespace {

using RenderModelOcclusion = RenderModelTest;

// A camera on the -z axis looking along +z; world x goes left in the image
// (u = x0 - fx x / z), world y up.
CVGPerspectiveCameraModel StraightCamera() {
  return LookAtCamera(CVGPoint3D(0, 0, 0), CVGPoint3D(0, 0, 1), CVGVector3(0, 1, 0), 300, 320, 160,
                      118);
}

// The two triangles of an axis-aligned quad at depth z, both front-facing.
struct Quad {
  CVGPoint3D t[2][3];
};
Quad MakeQuad(ZELTextureRenderModel& model, double x0, double x1, double y0, double y1, double z) {
  Quad q;
  const CVGPoint3D a(x0, y0, z), b(x1, y0, z), c(x1, y1, z), d(x0, y1, z);
  q.t[0][0] = a, q.t[0][1] = b, q.t[0][2] = c;
  q.t[1][0] = a, q.t[1][1] = c, q.t[1][2] = d;
  for (auto& t : q.t) {
    bool front = false;
    model.GetProjectedArea(t[0], t[1], t[2], 0, front, 1.0);
    if (!front) std::swap(t[1], t[2]);
  }
  return q;
}

void DrawDepth(ZELPerspTexModel& model, const std::vector<Quad>& quads) {
  model.BeginDepthOnly();
  model.Clear();
  model.BeginTriangles();
  for (const Quad& q : quads)
    for (const auto& t : q.t) model.DrawTriangleWithId(t[0], t[1], t[2], 0);
  model.EndTriangles();
  model.BeginVisibilityPass();
}

Tri2 InWindow(const double W[12], const CVGPoint3D t[3]) {
  return {Apply(W, t[0]), Apply(W, t[1]), Apply(W, t[2])};
}

// Whether (x, y) is inside the region grown (+1) or shrunk (-1) by 1 px.
bool InGrown(const Tri2& t, double x, double y) { return Inside(t, x, y) || EdgeDistance(t, x, y) <= 1; }
bool InShrunk(const Tri2& t, double x, double y) { return Inside(t, x, y) && EdgeDistance(t, x, y) >= 1; }

TEST_F(RenderModelOcclusion, OverlappingQuadsCountVisibleAndHiddenPixels) {
  EnsureGLCanvas(320, 256);
  ZELPerspTexModel model(StraightCamera(), 320, 240, 1, 11, 1.0);
  double W[12];
  model.GetWindowProjection(W);
  const Quad farQuad = MakeQuad(model, -1.5, 1.0, -1.0, 1.2, 6.0);
  const Quad nearQuad = MakeQuad(model, -0.5, 2.0, -2.0, 0.3, 3.0);
  DrawDepth(model, {farQuad, nearQuad});
  const Tri2 near0 = InWindow(W, nearQuad.t[0]), near1 = InWindow(W, nearQuad.t[1]);
  auto nearGrown = [&](double x, double y) { return InGrown(near0, x, y) || InGrown(near1, x, y); };
  // The near quad is a window-aligned rectangle: shrinking it is shrinking its box.
  const double nx0 = std::min({near0.a.x, near0.b.x, near0.c.x}), nx1 = std::max({near0.a.x, near0.b.x, near0.c.x});
  const double ny0 = std::min({near0.a.y, near0.b.y, near0.c.y}), ny1 = std::max({near0.a.y, near0.b.y, near0.c.y});
  auto nearShrunk = [&](double x, double y) { return x >= nx0 + 1 && x <= nx1 - 1 && y >= ny0 + 1 && y <= ny1 - 1; };

  for (const auto& t : farQuad.t) {
    const Tri2 tri = InWindow(W, t);
    int visibleLow = 0, visibleHigh = 0, hiddenLow = 0, hiddenHigh = 0;
    for (int r = 0; r < model.GetZoomedHeight(); ++r) {
      for (int c = 0; c < model.GetZoomedWidth(); ++c) {
        const double x = c + 0.5, y = r + 0.5;
        visibleLow += InShrunk(tri, x, y) && !nearGrown(x, y);
        visibleHigh += InGrown(tri, x, y) && !nearShrunk(x, y);
        hiddenLow += InShrunk(tri, x, y) && nearShrunk(x, y);
        hiddenHigh += InGrown(tri, x, y) && nearGrown(x, y);
      }
    }
    GreyImagePair pair;
    int visible = -1, occluded = -1;
    model.GetOcclusionInfo(t[0], t[1], t[2], 0, pair, visible, occluded);
    EXPECT_GE(visible, visibleLow);
    EXPECT_LE(visible, visibleHigh);
    EXPECT_GE(occluded, hiddenLow);
    EXPECT_LE(occluded, hiddenHigh);
    EXPECT_GT(hiddenLow, 100);
    EXPECT_GT(visibleLow, 100);
    // The masks hold the counts over the footprint.
    int maskVisible = 0, maskHidden = 0;
    for (int y = 0; y < pair.visibleMask.Height(); ++y)
      for (int x = 0; x < pair.visibleMask.Width(); ++x) {
        maskVisible += pair.visibleMask.GetPixel(x, y).value;
        maskHidden += pair.occludedMask.GetPixel(x, y).value;
      }
    EXPECT_EQ(maskVisible, visible);
    EXPECT_EQ(maskHidden, occluded);
  }
  // The near quad hides nothing of itself.
  for (const auto& t : nearQuad.t) {
    GreyImagePair pair;
    int visible = 0, occluded = 0;
    model.GetOcclusionInfo(t[0], t[1], t[2], 0, pair, visible, occluded);
    EXPECT_GT(visible, 1000);
    EXPECT_EQ(occluded, 0);
  }
}

TEST_F(RenderModelOcclusion, Weights) {
  EnsureGLCanvas(320, 256);
  ZELPerspTexModel model(StraightCamera(), 320, 240, 1, 11, 1.0);
  const Quad farQuad = MakeQuad(model, -0.4, 0.4, -0.4, 0.4, 6.0);
  const Quad nearQuad = MakeQuad(model, -1.0, 1.0, -1.0, 1.0, 3.0);
  const Quad aside = MakeQuad(model, 1.2, 1.5, -0.2, 0.2, 3.0);
  DrawDepth(model, {farQuad, nearQuad, aside});
  auto weight = [&](const CVGPoint3D* t, double divisor) {
    return model.GetTriangleWeight(t[0], t[1], t[2], 0, divisor);
  };
  auto area = [&](const CVGPoint3D* t) {
    bool front = false;
    return model.GetProjectedArea(t[0], t[1], t[2], 0, front, 1.0);
  };
  // Fully visible: area / divisor.
  EXPECT_DOUBLE_EQ(weight(aside.t[0], 2.0), area(aside.t[0]) / 2.0);
  // Wholly hidden: 1e-10 of the area when front-facing, 0 when back-facing.
  EXPECT_DOUBLE_EQ(weight(farQuad.t[0], 1.0), 1e-10 * area(farQuad.t[0]));
  const CVGPoint3D reversed[3] = {farQuad.t[0][0], farQuad.t[0][2], farQuad.t[0][1]};
  EXPECT_EQ(weight(reversed, 1.0), 0.0);
  // Outside the target: no pixels, weight 0, empty masks.
  const Quad outside = MakeQuad(model, 30.0, 31.0, -0.5, 0.5, 3.0);
  GreyImagePair pair;
  int visible = -1, occluded = -1;
  model.GetOcclusionInfo(outside.t[0][0], outside.t[0][1], outside.t[0][2], 0, pair, visible, occluded);
  EXPECT_EQ(visible, 0);
  EXPECT_EQ(occluded, 0);
  EXPECT_EQ(pair.visibleMask.Width() * pair.visibleMask.Height(), 0);
  EXPECT_EQ(pair.occludedMask.Width() * pair.occludedMask.Height(), 0);
  EXPECT_EQ(weight(outside.t[0], 1.0), 0.0);
  // A triangle reaching behind the eye searches the whole target and does
  // not fail.
  const CVGPoint3D behind[3] = {{-0.2, -0.2, 3.0}, {0.2, -0.2, 3.0}, {0.0, 0.3, -2.0}};
  EXPECT_GE(model.GetTriangleWeight(behind[0], behind[1], behind[2], 0, 1.0), 0.0);
}

// 20 000 small triangles in layers parallel to the image. Cells of 20 x 18
// window pixels; a layer shifts its grid by a random offset and puts one
// triangle into each cell. Layers lie 0.024 apart, more than the two depth
// offsets of the test (2 x 0.008).
struct Item {
  CVGPoint3D p[3];
  Tri2 window;
  double depth;
};
std::vector<Item> LayeredTriangles(ZELTextureRenderModel& model, const double W[12]) {
  TestRandom random(21);
  std::vector<Item> items;
  const int layers = 79;
  for (int layer = 0; layer < layers; ++layer) {
    const double depth = 1.05 + 1.9 * layer / layers;
    const double ox = random.Uniform(-20, 0), oy = random.Uniform(-18, 0);
    for (int gy = 0; gy < 15 && items.size() < 20000; ++gy) {
      for (int gx = 0; gx < 17 && items.size() < 20000; ++gx) {
        Item it;
        it.depth = depth;
        for (int i = 0; i < 3; ++i) {
          const double u = ox + gx * 20 + random.Uniform(0.5, 19.5);
          const double v = oy + gy * 18 + random.Uniform(0.5, 17.5);
          // Back-project (u, v) to the layer's depth (camera at the origin).
          it.p[i] = CVGPoint3D(-(u - 160) / 300 * depth, -(v - 118) / 320 * depth, depth);
        }
        bool front = false;
        model.GetProjectedArea(it.p[0], it.p[1], it.p[2], 0, front, 1.0);
        if (!front) std::swap(it.p[1], it.p[2]);
        it.window = InWindow(W, it.p);
        items.push_back(it);
      }
    }
  }
  return items;
}

// A layered item as a triangle to test, under the given key.
ZELTriangleCorners CornersOf(const Item& item, int key) {
  ZELTriangleCorners c;
  for (int i = 0; i < 3; ++i) c.p[i] = item.p[i];
  c.key = key;
  return c;
}

// Two triangles the tests add to the layered ones: one outside the target
// and one reaching behind the eye.
const ZELTriangleCorners kOutsideTheTarget{{{30.0, -0.5, 2.0}, {31.0, -0.5, 2.0}, {30.5, 0.5, 2.0}}, -1};
const ZELTriangleCorners kBehindTheEye{{{-0.2, -0.2, 2.0}, {0.2, -0.2, 2.0}, {0.0, 0.3, -2.0}}, -2};

void DrawDepth(ZELPerspTexModel& model, const std::vector<Item>& items) {
  model.BeginDepthOnly();
  model.Clear();
  model.BeginTriangles();
  for (const Item& it : items) model.DrawTriangleWithId(it.p[0], it.p[1], it.p[2], 0);
  model.EndTriangles();
  model.BeginVisibilityPass();
}

// 20 000 small triangles in layers parallel to the image, none overlapping
// within a layer: each one's visible pixels match a CPU z-buffer except
// within 1 px of some triangle's edge. The colour counter starts near its
// wrap, so the test runs across it.
TEST_F(RenderModelOcclusion, ManyTrianglesMatchACpuZBuffer) {
  EnsureGLCanvas(320, 256);
  ZELPerspTexModel model(StraightCamera(), 320, 240, 1, 3, 1.0);
  const int zw = model.GetZoomedWidth(), zh = model.GetZoomedHeight();
  double W[12];
  model.GetWindowProjection(W);

  const std::vector<Item> items = LayeredTriangles(model, W);
  ASSERT_EQ(items.size(), 20000u);

  // CPU z-buffer of pixel centres, and the band within 1 px of any edge.
  CpuZBuffer zbuffer(zw, zh);
  std::vector<char> band(static_cast<std::size_t>(zw * zh), 0);
  for (std::size_t k = 0; k < items.size(); ++k) {
    const Tri2& t = items[k].window;
    zbuffer.Draw({{t.a.x, t.b.x, t.c.x}, {t.a.y, t.b.y, t.c.y}, {items[k].depth, items[k].depth, items[k].depth}},
                 static_cast<int>(k));
    const int c0 = std::max(0, int(std::floor(std::min({t.a.x, t.b.x, t.c.x}) - 2)));
    const int c1 = std::min(zw - 1, int(std::ceil(std::max({t.a.x, t.b.x, t.c.x}) + 2)));
    const int r0 = std::max(0, int(std::floor(std::min({t.a.y, t.b.y, t.c.y}) - 2)));
    const int r1 = std::min(zh - 1, int(std::ceil(std::max({t.a.y, t.b.y, t.c.y}) + 2)));
    for (int r = r0; r <= r1; ++r)
      for (int c = c0; c <= c1; ++c)
        if (EdgeDistance(t, c + 0.5, r + 0.5) <= 1.0) band[static_cast<std::size_t>(r * zw + c)] = 1;
  }

  DrawDepth(model, items);
  model.SetOcclusionCounter(0xFFFFFF - 2 * 5000);

  int mismatches = 0, visibleTotal = 0;
  for (std::size_t k = 0; k < items.size(); ++k) {
    GreyImagePair pair;
    int visible = 0, occluded = 0;
    model.GetOcclusionInfo(items[k].p[0], items[k].p[1], items[k].p[2], 0, pair, visible, occluded);
    visibleTotal += visible;
    for (int y = 0; y < pair.visibleMask.Height(); ++y) {
      for (int x = 0; x < pair.visibleMask.Width(); ++x) {
        const int c = pair.footprintX + x, r = pair.footprintY + y;
        const std::size_t i = static_cast<std::size_t>(r * zw + c);
        if (band[i]) continue;
        const bool gl = pair.visibleMask.GetPixel(x, y).value == 1;
        const bool cpu = zbuffer.At(c, r) == static_cast<int>(k);
        mismatches += gl != cpu;
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_GT(visibleTotal, 10000);
}

// Whether two occlusion answers agree: counts, mask sizes, footprints (of
// answers with masks) and every mask pixel.
bool SameAnswer(const ZELOcclusionResult& a, const ZELOcclusionResult& b) {
  bool same = a.visible == b.visible && a.occluded == b.occluded &&
              a.pair.visibleMask.Width() == b.pair.visibleMask.Width() &&
              a.pair.visibleMask.Height() == b.pair.visibleMask.Height();
  if (same && a.pair.visibleMask.Width() > 0)
    same = a.pair.footprintX == b.pair.footprintX && a.pair.footprintY == b.pair.footprintY;
  for (int y = 0; same && y < a.pair.visibleMask.Height(); ++y)
    for (int x = 0; x < a.pair.visibleMask.Width(); ++x)
      same = same && a.pair.visibleMask.GetPixel(x, y).value == b.pair.visibleMask.GetPixel(x, y).value &&
             a.pair.occludedMask.GetPixel(x, y).value == b.pair.occludedMask.GetPixel(x, y).value;
  return same;
}

// Whether b, asked for the partly hidden triangles' masks only, answers as
// a: the same counts, and a's masks exactly where a triangle is both
// visible and occluded.
bool SameWithPartlyHiddenMasks(const ZELOcclusionResult& a, const ZELOcclusionResult& b) {
  if (a.visible > 0 && a.occluded > 0) return SameAnswer(a, b);
  return a.visible == b.visible && a.occluded == b.occluded && b.pair.visibleMask.Width() == 0 &&
         b.pair.occludedMask.Width() == 0;
}

// Testing many triangles at once answers as the tests made one by one:
// the same counts, masks and footprints for the layered triangles (which
// overlap across layers), one outside the target, one reaching behind the
// eye, a fan whose triangles all meet at one pixel and triangles smaller
// than a pixel, also across a wrap of the colour counter.
TEST_F(RenderModelOcclusion, ManyAtOnceAnswerAsOneByOne) {
  EnsureGLCanvas(320, 256);
  ZELPerspTexModel model(StraightCamera(), 320, 240, 1, 3, 1.0);
  double W[12];
  model.GetWindowProjection(W);
  const std::vector<Item> items = LayeredTriangles(model, W);
  std::vector<ZELTriangleCorners> triangles;
  for (std::size_t k = 0; k < items.size(); k += 4) {
    triangles.push_back(CornersOf(items[k], static_cast<int>(k)));
    if (k == 400) triangles.push_back(kOutsideTheTarget);
    if (k == 800) triangles.push_back(kBehindTheEye);
  }
  // A fan of 40 triangles about one vertex, each meeting all the others
  // there, and a cluster of triangles smaller than a pixel.
  const double kPiOcclusion = 3.14159265358979323846;
  for (int f = 0; f < 40; ++f) {
    const double a0 = 2 * kPiOcclusion * f / 40, a1 = 2 * kPiOcclusion * (f + 1) / 40;
    triangles.push_back({{{0.05, 0.03, 2.0},
                          {0.05 + 0.05 * std::cos(a0), 0.03 + 0.05 * std::sin(a0), 2.0 + 0.3 * (f % 3)},
                          {0.05 + 0.05 * std::cos(a1), 0.03 + 0.05 * std::sin(a1), 2.0}},
                         -10 - f});
  }
  for (int c = 0; c < 40; ++c) {
    const double x = -0.3 + 0.002 * (c % 7), y = 0.1 + 0.0023 * (c / 7);
    triangles.push_back({{{x, y, 1.5 + 0.02 * c}, {x + 0.003, y, 1.5}, {x, y + 0.004, 1.5}}, -100 - c});
  }
  DrawDepth(model, items);

  std::vector<ZELOcclusionResult> single(triangles.size());
  for (std::size_t i = 0; i < triangles.size(); ++i) {
    const ZELTriangleCorners& c = triangles[i];
    model.GetOcclusionInfo(c.p[0], c.p[1], c.p[2], c.key, single[i].pair, single[i].visible, single[i].occluded);
  }
  for (const std::uint32_t counter : {1u, 0xFFFFFFu - 1000u}) {
    SCOPED_TRACE(counter);
    // A pass starts on a cleared target, as after the depth pass.
    model.BeginVisibilityPass();
    model.SetOcclusionCounter(counter);
    std::vector<ZELOcclusionResult> many;
    model.GetOcclusionInfoForTriangles(triangles, many);
    ASSERT_EQ(many.size(), triangles.size());
    int differing = 0, hidden = 0, whole = 0;
    for (std::size_t i = 0; i < triangles.size(); ++i) {
      const ZELOcclusionResult& a = single[i];
      hidden += a.occluded > 0;
      whole += a.pair.visibleMask.Width() == model.GetZoomedWidth();
      differing += !SameAnswer(a, many[i]);
    }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(hidden, 1000);
    EXPECT_EQ(whole, 1);
  }
  // Asked for the partly hidden triangles' masks only: the same counts, and
  // masks exactly where a triangle is both visible and occluded.
  model.BeginVisibilityPass();
  std::vector<ZELOcclusionResult> few;
  model.GetOcclusionInfoForTriangles(triangles, few, true);
  int wrong = 0;
  for (std::size_t i = 0; i < triangles.size(); ++i) wrong += !SameWithPartlyHiddenMasks(single[i], few[i]);
  EXPECT_EQ(wrong, 0);
}

// The answers from one read-back of the depth against the drawn tests on
// the 20 000 layered triangles (overlapping across layers), with a triangle
// outside the target and ones reaching behind the eye or beyond the far
// plane. Pixels differ only where the two rasterisers part on the outlines'
// ends (under 0.1 %; where both draw a pixel, the depth test agrees), the
// states (fully seen, partly hidden, unseen) of a few in ten thousand
// triangles. The answers do not depend on the thread count.
TEST_F(RenderModelOcclusion, OneDepthReadBackAnswersAsTheDrawnTests) {
  EnsureGLCanvas(320, 256);
  ZELPerspTexModel model(StraightCamera(), 320, 240, 1, 3, 1.0);
  double W[12];
  model.GetWindowProjection(W);
  const std::vector<Item> items = LayeredTriangles(model, W);
  std::vector<ZELTriangleCorners> triangles;
  for (std::size_t k = 0; k < items.size(); ++k) triangles.push_back(CornersOf(items[k], static_cast<int>(k)));
  triangles.push_back(kOutsideTheTarget);
  triangles.push_back(kBehindTheEye);
  triangles.push_back({{{-0.2, -0.2, 2.0}, {0.2, -0.2, 2.0}, {0.0, 0.3, 40.0}}, -3});
  DrawDepth(model, items);

  std::vector<ZELOcclusionResult> drawn, read;
  model.GetOcclusionInfoForTriangles(triangles, drawn);
  model.BeginVisibilityPass();
  {
    CVGThreadPool one(1);
    CVGThreadPool::Use use(one);
    model.GetOcclusionInfoFromDepth(triangles, read);
  }
  ASSERT_EQ(read.size(), triangles.size());
  auto state = [](const ZELOcclusionResult& r) { return r.visible == 0 ? 2 : r.occluded > 0 ? 1 : 0; };
  long pixels = 0, differing = 0, depthDiffers = 0;
  int states = 0;
  for (std::size_t i = 0; i < triangles.size(); ++i) {
    const ZELOcclusionResult& a = drawn[i];
    const ZELOcclusionResult& b = read[i];
    ASSERT_EQ(a.pair.visibleMask.Width(), b.pair.visibleMask.Width()) << i;
    ASSERT_EQ(a.pair.visibleMask.Height(), b.pair.visibleMask.Height()) << i;
    if (a.pair.visibleMask.Width() > 0) {
      EXPECT_EQ(a.pair.footprintX, b.pair.footprintX);
      EXPECT_EQ(a.pair.footprintY, b.pair.footprintY);
    }
    for (int y = 0; y < a.pair.visibleMask.Height(); ++y)
      for (int x = 0; x < a.pair.visibleMask.Width(); ++x) {
        const int va = a.pair.visibleMask.GetPixel(x, y).value + 2 * a.pair.occludedMask.GetPixel(x, y).value;
        const int vb = b.pair.visibleMask.GetPixel(x, y).value + 2 * b.pair.occludedMask.GetPixel(x, y).value;
        pixels += va != 0;
        differing += va != vb;
        depthDiffers += va != vb && va != 0 && vb != 0;
      }
    states += state(a) != state(b);
  }
  EXPECT_GT(pixels, 100000);
  EXPECT_LT(differing, pixels / 1000);
  EXPECT_EQ(depthDiffers, 0);
  EXPECT_LE(states, 10);
  // Outside the target: nothing; behind the eye and beyond the far plane:
  // drawn tests, so the same answers.
  const std::size_t n = items.size();
  EXPECT_EQ(read[n].visible + read[n].occluded, 0);
  for (std::size_t i = n + 1; i < n + 3; ++i) {
    EXPECT_GT(read[i].visible + read[i].occluded, 0);
    EXPECT_EQ(read[i].visible, drawn[i].visible);
    EXPECT_EQ(read[i].occluded, drawn[i].occluded);
  }

  for (const int threads : {2, 8}) {
    CVGThreadPool pool(threads);
    CVGThreadPool::Use use(pool);
    model.BeginVisibilityPass();
    std::vector<ZELOcclusionResult> again;
    model.GetOcclusionInfoFromDepth(triangles, again, true);
    int unequal = 0;
    for (std::size_t i = 0; i < triangles.size(); ++i) unequal += !SameWithPartlyHiddenMasks(read[i], again[i]);
    EXPECT_EQ(unequal, 0) << threads << " threads";
  }
}

}  // namespace
