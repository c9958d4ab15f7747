// The automatic masker: its parameters, histogram, outline helpers and a
// whole run on a made-up backdrop scene.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/CVGException.h"
#include "masking/ZELAutoMasker.h"
#include "MaskingFixtures.h"

namespace {

using namespace maskingtest;
using Histogram = ZELAutoMasker::Histogram;

std::string ErrorOf(auto&& call) {
  try {
    call();
  } catch (const CVGException& e) {
    return e.what();
  }
  return "";
}

TEST(AutoMasker, CellSizesFromThePhotographSize) {
  struct Case { int w, h, block, step; };
  for (const Case c : {Case{1000, 1000, 13, 9}, Case{4000, 3000, 43, 30}, Case{300, 200, 13, 9},
                       Case{1364, 1020, 14, 10}}) {
    int block = 0, step = 0;
    ZELAutoMasker::CellSizes(c.w, c.h, block, step);
    EXPECT_EQ(block, c.block) << c.w << "x" << c.h;
    EXPECT_EQ(step, c.step) << c.w << "x" << c.h;
  }
}

TEST(AutoMasker, ParameterChecksInOrder) {
  const RGBImage image = Colour(60, 50, Pixel(100, 100, 100));
  struct Case { float factor; int radius; const char* text; };
  for (const Case c : {Case{0.0f, -1, "Illegal threshold value"}, Case{-2.0f, 2, "Illegal threshold value"},
                       Case{1.5f, -1, "Illegal radius value"}}) {
    ZELAutoMasker masker;
    masker.SetThresholdFactor(c.factor);
    masker.SetRadius(c.radius);
    ByteImage out = Bytes(3, 3, 9);
    EXPECT_EQ(ErrorOf([&] { masker.AutoMask(out, image, 30, 49, 7); }), c.text);
    EXPECT_EQ(out.Width(), 3);  // nothing written
  }
}

TEST(AutoMasker, MatSideFromBaseAndUpPoints) {
  struct Case { double bx, by, ux, uy; int side; };
  for (const Case c : {Case{50, 0, 50, 99, 0}, Case{50, 99, 50, 0, 2}, Case{99, 50, 0, 50, 1},
                       Case{0, 50, 99, 50, 3}, Case{0, 0, 10, 10, 3}, Case{0, 0, -10, 10, 1},
                       Case{0, 0, 0.9, 0.5, 3}, Case{0, 0, -0.9, 0.5, 1}, Case{0, 0, 0.4, 1.2, 0}}) {
    EXPECT_EQ(ZELAutoMasker::MatSide({c.bx, c.by}, {c.ux, c.uy}), c.side)
        << c.bx << "," << c.by << " -> " << c.ux << "," << c.uy;
  }
}

TEST(AutoMasker, CropToMatSideClampsTheSeedAndCutsTheRegion) {
  struct Case { int seedX, seedY, side; int x0, y0, w, h, sx, sy; };
  const Case cases[] = {
      {40, 30, 0, 0, 30, 100, 50, 40, 30},   {40, 30, 1, 0, 0, 41, 80, 40, 30},
      {40, 30, 2, 0, 0, 100, 31, 40, 30},    {40, 30, 3, 40, 0, 60, 80, 40, 30},
      {50, 200, 0, 0, 79, 100, 1, 50, 79},   {50, -5, 2, 0, 0, 100, 1, 50, 0},
      {-3, 40, 1, 0, 0, 1, 80, 0, 40},       {500, 40, 3, 99, 0, 1, 80, 99, 40},
  };
  for (const Case& c : cases) {
    ZELAutoMasker masker;
    ZELAutoMasker::Region r{0, 0, 100, 80, c.seedX, c.seedY};
    masker.CropToMatSide(r, c.side);
    EXPECT_EQ((std::vector<int>{r.x0, r.y0, r.width, r.height, r.seedX, r.seedY}),
              (std::vector<int>{c.x0, c.y0, c.w, c.h, c.sx, c.sy}))
        << "seed " << c.seedX << "," << c.seedY << " side " << c.side;
  }
  ZELAutoMasker masker;
  ZELAutoMasker::Region r{0, 0, 100, 80, 40, 30};
  EXPECT_EQ(ErrorOf([&] { masker.CropToMatSide(r, 4); }), "Illegal mat side number");
  // Normalised colours on a top view: nothing is cut.
  masker.SetNormaliseColours(true);
  masker.SetTopView(true);
  masker.CropToMatSide(r, 4);
  EXPECT_EQ((std::vector<int>{r.x0, r.y0, r.width, r.height}), (std::vector<int>{0, 0, 100, 80}));
}

TEST(AutoMasker, HistogramLevel) {
  ZELAutoMasker masker;
  {
    // Half-height crossing interpolated between bins r - 1 and r.
    Histogram h{};
    h[10] = 20, h[11] = 15, h[12] = 4;
    EXPECT_NEAR(masker.HistogramLevel(h), 12.5 - 6.0 / 11.5, 1e-12);
  }
  {
    // Peak ties keep the first bin.
    Histogram h{};
    h[5] = 10, h[7] = 10;
    EXPECT_NEAR(masker.HistogramLevel(h), 6.5 - 5.0 / 10.5, 1e-12);
  }
  {
    // Bin 0 adds to the height: from bin 20 the walk runs until below 15.
    Histogram h{};
    h[0] = 10, h[20] = 20, h[21] = 16, h[22] = 14;
    EXPECT_NEAR(masker.HistogramLevel(h), 22.5 - 1.0 / 2.5, 1e-12);
  }
  // No occupied bin from 1 to 252, and a walk past the last bin.
  Histogram low{};
  low[0] = 50, low[253] = 3, low[255] = 1;
  EXPECT_EQ(ErrorOf([&] { masker.HistogramLevel(low); }), "Threshold too high");
  Histogram flat{};
  for (int v = 100; v <= 255; ++v) flat[static_cast<std::size_t>(v)] = 10;
  EXPECT_EQ(ErrorOf([&] { masker.HistogramLevel(flat); }), "Threshold too high");
  // The quarter rule with normalised colours: m where the ranges from m to
  // 252 first exceed a quarter of all.
  ZELAutoMasker normalising;
  normalising.SetNormaliseColours(true);
  Histogram q{};
  q[10] = 60, q[200] = 40;
  EXPECT_DOUBLE_EQ(normalising.HistogramLevel(q), (200 - 11) / 2.0 + 11);
  Histogram none{};
  none[10] = 90, none[252] = 10;  // never above a quarter past bin 10's walk: m = 10
  EXPECT_DOUBLE_EQ(normalising.HistogramLevel(none), 11 + 0.5);
}

TEST(AutoMasker, MeasureCellsCountsOnlyCentralCellsWithTheOption) {
  // 10 x 10 cells of 13 pixels spaced 9: the edge cells are noisy, the
  // central ones calm. With the option the histogram holds the central cells.
  const int nbx = 10, nby = 10;
  RGBImage image(13 + 9 * (nbx - 1), 13 + 9 * (nby - 1));
  std::mt19937 random(3);
  for (int y = 0; y < image.Height(); ++y)
    for (int x = 0; x < image.Width(); ++x) {
      const bool edge = x < 30 || y < 30 || x >= image.Width() - 30 || y >= image.Height() - 30;
      const int v = edge ? static_cast<int>(random() % 120) : 100 + static_cast<int>(random() % 5);
      image.Row(y)[x] = Pixel(static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v), 50);
    }
  for (bool option : {false, true}) {
    ZELAutoMasker masker;
    masker.SetAutoMaskOption(option);
    masker.SetBlockSize(13);
    masker.SetStepSize(9);
    RGBImage colours(nbx, nby);
    ByteImage labels = Bytes(nbx + 2, nby + 2, 253);
    Histogram h{};
    masker.MeasureCells(image, colours, labels, 0, 0, nbx, nby, &h);
    int counted = 0;
    for (int c : h) counted += c;
    EXPECT_EQ(counted, option ? 8 * 8 : nbx * nby);  // j and i from 10/6 = 1 to 50/6 = 8
    EXPECT_EQ(At(labels, 0, 0), 253);
    EXPECT_LE(At(labels, 5, 5), 4);
    EXPECT_GE(At(labels, 1, 1), 60);
  }
}

// A label image with a region (label 0) given by a predicate, 253 elsewhere.
ByteImage Region(int w, int h, auto&& inside) {
  ByteImage labels = Bytes(w, h, 253);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (inside(x, y)) Put(labels, x, y, 0);
  return labels;
}

TEST(AutoMasker, TraceOutlineStarts) {
  ZELAutoMasker m;
  // The whole image as region, started on the border toward the outside.
  const ByteImage all = Bytes(10, 8, 0);
  EXPECT_EQ(m.TraceOutline(all, 0, 3, 3, 1), 2 * (10 + 8) - 4);
  EXPECT_GT(m.OutlineArea(), 0);
  for (int k = 0; k < m.OutlineCount(); ++k) {
    const int x = m.OutlineX()[static_cast<std::size_t>(k)], y = m.OutlineY()[static_cast<std::size_t>(k)];
    EXPECT_TRUE(x == 0 || y == 0 || x == 9 || y == 7) << x << "," << y;
  }
  // A single pixel is an outline of one point.
  const ByteImage single = Region(5, 5, [](int x, int y) { return x == 2 && y == 2; });
  EXPECT_EQ(m.TraceOutline(single, 2, 2, 0, 1), 1);
  EXPECT_EQ(m.OutlineX(), std::vector<int>{2});
  // Refused starts: outside the image, not in the region, neighbour toward d0
  // in the region, a direction above 3.
  EXPECT_EQ(m.TraceOutline(all, -1, 3, 3, 1), 0);
  EXPECT_EQ(m.TraceOutline(all, 10, 3, 1, 1), 0);
  EXPECT_EQ(m.TraceOutline(single, 1, 1, 0, 1), 0);
  EXPECT_EQ(m.TraceOutline(all, 4, 4, 0, 1), 0);
  EXPECT_EQ(m.TraceOutline(all, 0, 3, 4, 1), 0);
  EXPECT_EQ(m.OutlineCount(), 0);
}

TEST(AutoMasker, TraceOutlineCap) {
  // A one-row strip of L pixels has an outline of 2 L - 2 points.
  ZELAutoMasker m;
  EXPECT_EQ(m.TraceOutline(Region(7, 3, [](int, int y) { return y == 1; }), 0, 1, 0, 1), 12);
  const ByteImage below = Region(100002, 3, [](int x, int y) { return y == 1 && x >= 1 && x <= 100000; });
  EXPECT_EQ(m.TraceOutline(below, 1, 1, 0, 1), 199998);
  const ByteImage at = Region(100003, 3, [](int x, int y) { return y == 1 && x >= 1 && x <= 100001; });
  EXPECT_EQ(m.TraceOutline(at, 1, 1, 0, 1), 0);
  EXPECT_EQ(m.OutlineCount(), 0);
}

TEST(AutoMasker, OutlineAreaSigns) {
  ZELAutoMasker m;
  // A 12 x 10 block with a 4 x 3 hole.
  const ByteImage labels = Region(20, 16, [](int x, int y) {
    const bool block = x >= 3 && x < 15 && y >= 2 && y < 12;
    const bool hole = x >= 7 && x < 11 && y >= 5 && y < 8;
    return block && !hole;
  });
  ASSERT_GT(m.TraceOutline(labels, 3, 6, 3, 1), 0);
  EXPECT_EQ(m.OutlineArea(), 11 * 9);
  ASSERT_GT(m.TraceOutline(labels, 6, 6, 1, 1), 0);  // right of it the hole
  EXPECT_LT(m.OutlineArea(), 0);
  m.SetOutline({1, 2}, {1, 5});
  EXPECT_EQ(m.OutlineArea(), 0);
}

// A random simple rectilinear loop through lattice points: the boundary of
// the cells lo(x) <= y < hi(x), x = 0 .. n - 1, with neighbouring columns
// overlapping, walked unit step by unit step.
std::vector<std::array<int, 2>> RandomLoop(std::mt19937& random, int x0, int y0) {
  const int n = 2 + static_cast<int>(random() % 12);
  std::vector<int> lo(static_cast<std::size_t>(n)), hi(static_cast<std::size_t>(n));
  lo[0] = static_cast<int>(random() % 6);
  hi[0] = lo[0] + 1 + static_cast<int>(random() % 6);
  for (std::size_t x = 1; x < lo.size(); ++x) {
    do {
      lo[x] = static_cast<int>(random() % 10);
      hi[x] = lo[x] + 1 + static_cast<int>(random() % 8);
    } while (hi[x] <= lo[x - 1] + 0 || lo[x] >= hi[x - 1]);
  }
  std::vector<std::array<int, 2>> pts;
  auto walkTo = [&](int x, int y) {
    int cx = pts.back()[0], cy = pts.back()[1];
    while (cx != x || cy != y) {
      if (cx != x) cx += cx < x ? 1 : -1; else cy += cy < y ? 1 : -1;
      pts.push_back({cx, cy});
    }
  };
  pts.push_back({0, lo[0]});
  for (int x = 0; x < n; ++x) {  // along the low side
    walkTo(x, lo[static_cast<std::size_t>(x)]);
    walkTo(x + 1, lo[static_cast<std::size_t>(x)]);
  }
  walkTo(n, hi[static_cast<std::size_t>(n - 1)]);
  for (int x = n - 1; x >= 0; --x) {  // back along the high side
    walkTo(x + 1, hi[static_cast<std::size_t>(x)]);
    walkTo(x, hi[static_cast<std::size_t>(x)]);
  }
  walkTo(0, lo[0]);
  pts.pop_back();  // the start again
  for (auto& p : pts) p[0] += x0, p[1] += y0;
  return pts;
}

// Even-odd test of a point off the loop: a ray from slightly beside it.
bool EvenOdd(const std::vector<std::array<int, 2>>& loop, int px, int py) {
  const double qx = px + 0.1, qy = py + 0.13;
  bool inside = false;
  for (std::size_t i = 0, n = loop.size(); i < n; ++i) {
    const auto& a = loop[i];
    const auto& b = loop[(i + 1) % n];
    if ((a[1] > qy) != (b[1] > qy)) {
      const double x = a[0] + (qy - a[1]) * (b[0] - a[0]) / static_cast<double>(b[1] - a[1]);
      if (x > qx) inside = !inside;
    }
  }
  return inside;
}

TEST(AutoMasker, InsideOutlineAgreesWithAnEvenOddTest) {
  std::mt19937 random(5);
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<std::array<int, 2>> loop = RandomLoop(random, 2, 3);
    if (trial % 2 == 1) std::reverse(loop.begin(), loop.end());
    std::rotate(loop.begin(), loop.begin() + static_cast<std::ptrdiff_t>(random() % loop.size()), loop.end());
    std::vector<int> xs, ys;
    for (const auto& p : loop) xs.push_back(p[0]), ys.push_back(p[1]);
    ZELAutoMasker m;
    m.SetOutline(xs, ys);
    for (int y = 0; y < 25; ++y)
      for (int x = 0; x < 20; ++x) {
        const bool onLoop = std::find(loop.begin(), loop.end(), std::array<int, 2>{x, y}) != loop.end();
        const int tabled = m.InsideOutline(x, y);
        ASSERT_EQ(tabled, m.InsideOutlineBySum(x, y)) << trial << " at " << x << "," << y;
        ASSERT_EQ(tabled != 0, !onLoop && EvenOdd(loop, x, y)) << trial << " at " << x << "," << y;
      }
  }
}

bool SameCycle(std::vector<int> xs, std::vector<int> ys, const std::vector<int>& ex, const std::vector<int>& ey) {
  if (xs.size() != ex.size()) return false;
  for (std::size_t r = 0; r < xs.size(); ++r) {
    if (xs == ex && ys == ey) return true;
    std::rotate(xs.begin(), xs.begin() + 1, xs.end());
    std::rotate(ys.begin(), ys.begin() + 1, ys.end());
  }
  return false;
}

TEST(AutoMasker, SmoothingRemovesLoopsBackToTheSamePixel) {
  // A 4 x 4 ring of 12 points with a spur of three pixels out and back.
  const std::vector<int> rx{0, 1, 2, 3, 3, 3, 3, 2, 1, 0, 0, 0};
  const std::vector<int> ry{0, 0, 0, 0, 1, 2, 3, 3, 3, 3, 2, 1};
  std::vector<int> sx = rx, sy = ry;
  sx.insert(sx.begin() + 3, {2, 2, 2, 2, 2, 2});
  sy.insert(sy.begin() + 3, {-1, -2, -3, -2, -1, 0});
  for (int rotation = 0; rotation < static_cast<int>(sx.size()); ++rotation) {
    std::vector<int> x = sx, y = sy;
    std::rotate(x.begin(), x.begin() + rotation, x.end());
    std::rotate(y.begin(), y.begin() + rotation, y.end());
    ZELAutoMasker m;
    m.SetOutline(x, y);
    m.SmoothOutline(0);
    EXPECT_TRUE(SameCycle(m.OutlineX(), m.OutlineY(), rx, ry)) << "rotation " << rotation;
    // Larger radii leave the plain ring alone.
    m.SmoothOutline(2);
    EXPECT_TRUE(SameCycle(m.OutlineX(), m.OutlineY(), rx, ry)) << "rotation " << rotation;
  }
}

TEST(AutoMasker, SmoothingCutsANarrowExcursionByALine) {
  // A straight run along y = 0 with a one-pixel-wide finger out to y = -4.
  std::vector<int> x, y;
  for (int i = 0; i <= 10; ++i) x.push_back(i), y.push_back(0);
  std::vector<int> fx{5, 5, 5, 5, 6, 6, 6, 6}, fy{-1, -2, -3, -4, -4, -3, -2, -1};
  x.insert(x.begin() + 6, fx.begin(), fx.end());
  y.insert(y.begin() + 6, fy.begin(), fy.end());
  // Close the loop far below so the run is part of a big outline.
  for (int i = 1; i <= 30; ++i) x.push_back(10), y.push_back(i);
  for (int i = 9; i >= 0; --i) x.push_back(i), y.push_back(30);
  for (int i = 29; i >= 1; --i) x.push_back(0), y.push_back(i);
  ZELAutoMasker m;
  m.SetOutline(x, y);
  m.SmoothOutline(2);
  for (int k = 0; k < m.OutlineCount(); ++k) EXPECT_GE(m.OutlineY()[static_cast<std::size_t>(k)], 0);
}

TEST(AutoMasker, MarkInsidePoint) {
  ZELAutoMasker m;
  ByteImage labels = Bytes(12, 12, 0);
  m.SetOutline({2, 3, 4}, {2, 2, 2});
  EXPECT_FALSE(m.MarkInsidePoint(labels, 255));
  // A ring whose midpoint of points 0 and n/2 lies inside.
  std::vector<int> x, y;
  for (int i = 2; i < 9; ++i) x.push_back(i), y.push_back(2);
  for (int i = 2; i < 9; ++i) x.push_back(9), y.push_back(i);
  for (int i = 9; i > 2; --i) x.push_back(i), y.push_back(9);
  for (int i = 9; i > 2; --i) x.push_back(2), y.push_back(i);
  m.SetOutline(x, y);
  EXPECT_TRUE(m.MarkInsidePoint(labels, 255));
  int marked = 0;
  for (int yy = 0; yy < 12; ++yy)
    for (int xx = 0; xx < 12; ++xx)
      if (At(labels, xx, yy) == 255) {
        ++marked;
        EXPECT_TRUE(xx > 2 && xx < 9 && yy > 2 && yy < 9);
      }
  EXPECT_EQ(marked, 1);
}

TEST(AutoMasker, FillOutsideStopsAtOutlinesAndFillsSeededPockets) {
  ByteImage labels = Bytes(20, 20, 0);
  auto ring = [&](int a, int b) {
    for (int i = a; i <= b; ++i) Put(labels, i, a, 254), Put(labels, i, b, 254), Put(labels, a, i, 254),
                                 Put(labels, b, i, 254);
  };
  ring(2, 17);
  ring(5, 9);    // a pocket with a seed
  ring(11, 15);  // one without
  Put(labels, 7, 7, 255);
  Put(labels, 12, 3, 253);
  FillOutside(labels, 255, 254, 0, 19, 0, 19);
  EXPECT_EQ(At(labels, 0, 0), 255);
  EXPECT_EQ(At(labels, 19, 10), 255);
  EXPECT_EQ(At(labels, 6, 8), 255);   // inside the seeded pocket
  EXPECT_EQ(At(labels, 3, 3), 0);     // between the rings
  EXPECT_EQ(At(labels, 12, 3), 253);  // a label inside stays
  EXPECT_EQ(At(labels, 13, 13), 0);   // the pocket without seed
  EXPECT_EQ(At(labels, 2, 2), 254);
}

TEST(AutoMasker, WholeRunSeparatesSubjectFromBackdropAndKeepsIslands) {
  for (bool matAtBottom : {true, false}) {
    BackdropScene scene;
    scene.matAtBottom = matAtBottom;
    const RGBImage image = Render(scene);
    ZELAutoMasker masker;
    ByteImage out;
    const CVGPoint2D base(200, matAtBottom ? 299 : 0);
    const CVGPoint2D up(200, matAtBottom ? 0 : 299);
    masker.MaskImage(out, image, base, up);
    ASSERT_EQ(out.Width(), 400);
    ASSERT_EQ(out.Height(), 300);
    int wrong = 0, scored = 0;
    for (int y = 20; y < 280; ++y)
      for (int x = 20; x < 380; ++x) {
        bool nearEdge = false;
        for (int dy = -3; dy <= 3; ++dy)
          for (int dx = -3; dx <= 3; ++dx)
            nearEdge = nearEdge || InSubject(scene, x + dx, y + dy) != InSubject(scene, x, y);
        if (nearEdge) continue;
        ++scored;
        // The masker gives 0 to the backdrop (the island included), 1 to the
        // subject.
        const int expected = InSubject(scene, x, y) ? 1 : 0;
        if (At(out, x, y) != expected) ++wrong;
      }
    EXPECT_EQ(wrong, 0) << "of " << scored << (matAtBottom ? " mat at bottom" : " mat at top");
    EXPECT_EQ(At(out, scene.islandX + 2, matAtBottom ? scene.islandY + 2 : 299 - scene.islandY - 2), 0);
  }
}

// A spur narrower than the smoothing box is cut off by the smoothed outline
// and left inside it, touching it. A pocket search that meets it must not
// take the backdrop region itself for a pocket and fill it.
TEST(AutoMasker, SpurInsideTheOutlineDoesNotMakeTheBackdropAPocket) {
  for (int spurX : {178, 200, 203, 221}) {
    BackdropScene scene;
    scene.island = false;
    scene.spurX = spurX;
    const RGBImage image = Render(scene);
    ZELAutoMasker masker;
    ByteImage out;
    masker.MaskImage(out, image, {200, 299}, {200, 0});
    int backdrop = 0, marked = 0;
    for (int y = 20; y < 130; ++y)
      for (int x = 20; x < 380; ++x) {
        if (std::abs(x - spurX) < 4) continue;
        ++backdrop;
        marked += At(out, x, y);
      }
    EXPECT_EQ(marked, 0) << "of " << backdrop << " backdrop pixels, spur at " << spurX;
    EXPECT_EQ(At(out, 200, 250), 1);
  }
}

TEST(AutoMasker, TexturedPictureHasNoBackdrop) {
  RGBImage image(300, 200);
  std::mt19937 random(9);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 300; ++x) {
      const auto v = static_cast<std::uint8_t>(random() % 256);
      image.Row(y)[x] = Pixel(v, static_cast<std::uint8_t>(255 - v), 128);
    }
  ZELAutoMasker masker;
  ByteImage out = Bytes(2, 2, 7);
  const std::string error = ErrorOf([&] { masker.MaskImage(out, image, {150, 199}, {150, 0}); });
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(out.Width(), 2);
}

}  // namespace
