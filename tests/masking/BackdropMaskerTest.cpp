// The backdrop masker: the percentage mapping, the threshold levels of
// automatic masking, the backdrop colour model and the shrink-wrap step.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/CVGException.h"
#include "masking/ZELBackdropMasker.h"
#include "MaskingFixtures.h"

namespace {

using namespace maskingtest;

constexpr int kLevelThresholds[] = {0, 2, 10, 22, 40, 62, 90, 122, 160, 202};

// Its levels, computed with the mat at the bottom (side 2) and the seed in
// the last row.
ZELBackdropMasker Prepared(const BackdropScene& scene) {
  ZELBackdropMasker masker;
  masker.AutoMask(TexturedRender(scene, 17), scene.width / 2, scene.height - 1, 2);
  return masker;
}

// The scene with a flat backdrop (no noise, no gradient): every cell of it
// has a colour range of 0.
RGBImage FlatRender(const BackdropScene& s) {
  RGBImage image = Render(s);
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x)
      if (!InSubject(s, x, y) && !InIsland(s, x, y) && !InSpur(s, x, y)) image.Row(y)[x] = Pixel(190, 170, 150);
  return image;
}

// The scene with its bottom rows (the subject's foot included) painted
// backdrop, and the masker prepared from a frame of the given width.
ZELBackdropMasker FramePrepared(const BackdropScene& s, RGBImage& image, int foot, int b) {
  image = Render(s);
  for (int y = s.height - foot; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) image.Row(y)[x] = image.ConstRow(y - foot)[0];
  ByteImage m = Bytes(s.width, s.height, 0);
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x)
      if (x < b || y < b || x >= s.width - b - 1 || y >= s.height - b - 1) Put(m, x, y, 1);
  ZELBackdropMasker masker;
  masker.SetBlockSize(6);
  masker.SetStepSize(4);
  masker.SetupShrinkWrap(m, image, 32);
  return masker;
}

// Subject pixels (0 in the mask) against the scene's subject, over the rows
// from 0 to last.
double SubjectIoU(const BackdropScene& s, const ByteImage& mask, int last) {
  long long both = 0, either = 0;
  for (int y = 0; y <= last; ++y)
    for (int x = 0; x < s.width; ++x) {
      const bool truth = InSubject(s, x, y);
      const bool marked = At(mask, x, y) == 0;
      both += truth && marked;
      either += truth || marked;
    }
  return either == 0 ? 1.0 : static_cast<double>(both) / static_cast<double>(either);
}

TEST(BackdropPercentages, MapAlongTheSquaredCurve) {
  const struct {
    double p;
    int low, high;
    double threshold;
  } cases[] = {{0, 0, 250, 0},   {50, 0, 250, 62.5}, {100, 0, 250, 250},
               {0, 10, 90, 10},  {50, 10, 90, 30},   {100, 10, 90, 90}};
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(ZELBackdropMasker::PercentToThreshold(c.p, c.low, c.high), c.threshold) << c.p;

  // Each level's threshold and the top of its band (5 percent above, less 1).
  const int highs[] = {0, 4, 14, 29, 49, 74, 104, 139, 179, 224};
  for (int k = 0; k < 10; ++k) {
    EXPECT_EQ(static_cast<int>(std::trunc(ZELBackdropMasker::PercentToThreshold(10 * k, 0, 250))),
              kLevelThresholds[k]);
    EXPECT_EQ(static_cast<int>(std::trunc(ZELBackdropMasker::PercentToThreshold(10 * k + 5, 0, 250) - 1)), highs[k]);
  }

  // The stored threshold converts back to its percentage, up to truncation.
  const ZELBackdropMasker masker;
  for (int p = 0; p <= 100; ++p) {
    const int back = masker.ThresholdToPercent(masker.ThresholdFromPercent(p));
    EXPECT_TRUE(back == p || back == p - 1) << p << " came back as " << back;
  }

  // Outside the range the percentage is clamped; a value that is not a
  // number gives 0.
  const struct {
    double t;
    int percent;
  } clamps[] = {{-5, 0},
                {0, 0},
                {250, 100},
                {400, 100},
                {std::numeric_limits<double>::quiet_NaN(), 0},
                {std::numeric_limits<double>::infinity(), 0}};
  for (const auto& c : clamps) EXPECT_EQ(ZELBackdropMasker::ThresholdToPercentInRange(c.t, 0, 250), c.percent) << c.t;
}

TEST(BackdropLevels, LevelsOnAPlainBackdropAndTheLevelThatAThresholdSelects) {
  const BackdropScene scene;
  ZELBackdropMasker masker;
  masker.AutoMask(FlatRender(scene), scene.width / 2, scene.height - 1, 2);
  // Threshold 0 selects no cell (no range is below 0); from 160 on every
  // cell is below it, and the walk from the top, which stops two cells short
  // of the bottom, meets no edge.
  EXPECT_EQ(masker.LevelThresholds(), (std::vector<int>{2, 10, 22, 40, 62, 90, 122}));
  EXPECT_EQ(masker.RangeLow(), 0);
  EXPECT_EQ(masker.RangeHigh(), 250);
  EXPECT_EQ(masker.WindowLow(), -1);
  EXPECT_GT(masker.BaseLevel(), 0.0);
  EXPECT_FALSE(masker.KeepThreshold());
  // The region is the part above the seed row, whole here: labels of the
  // photograph's size plus a one-pixel frame.
  EXPECT_EQ(masker.Levels()[0].Width(), scene.width + 2);
  EXPECT_EQ(masker.Levels()[0].Height(), scene.height + 2);

  // Threshold 45 takes the level of 40; a percentage below 1 threshold 1,
  // which takes the level of 0.
  auto thresholdOf = [&](int A) { return masker.LevelThresholds()[static_cast<std::size_t>(masker.LevelFor(A))]; };
  EXPECT_EQ(thresholdOf(45), 40);
  EXPECT_EQ(thresholdOf(41), 40);
  EXPECT_EQ(thresholdOf(40), 22);
  EXPECT_EQ(thresholdOf(250), 122);
  EXPECT_EQ(masker.StepThreshold(0), 1);
  EXPECT_EQ(masker.LevelFor(masker.StepThreshold(0)), 0);
  EXPECT_EQ(masker.StepThreshold(100), 250);
}

TEST(BackdropLevels, TheStepTracesTheSubjectOverTheWholePicture) {
  const BackdropScene scene;
  ZELBackdropMasker masker = Prepared(scene);
  ASSERT_FALSE(masker.Levels().empty());
  ByteImage mask;
  masker.SetRegion(-1, -1, -1, -1);
  masker.ShrinkWrap(masker.ThresholdToPercent(1.5), mask);
  ASSERT_EQ(mask.Width(), scene.width);
  EXPECT_GE(SubjectIoU(scene, mask, scene.height - 1), 0.9);
}

TEST(BackdropLevels, AFailedCheckKeepsTheLevelsAndFailingLevelsLeaveNone) {
  const BackdropScene scene;
  ZELBackdropMasker masker = Prepared(scene);
  const std::vector<int> thresholds = masker.LevelThresholds();
  ASSERT_FALSE(thresholds.empty());
  const double base = masker.BaseLevel();
  masker.SetRadius(-1);
  EXPECT_EQ(What([&] { masker.AutoMask(TexturedRender(scene, 17), 200, 299, 2); }), "Illegal radius value");
  EXPECT_EQ(masker.LevelThresholds(), thresholds);
  EXPECT_EQ(masker.Levels().size(), thresholds.size());
  // A picture without any colour range has no base level.
  masker.SetRadius(2);
  EXPECT_EQ(What([&] { masker.AutoMask(Colour(200, 150, Pixel(90, 90, 90)), 100, 149, 2); }), "Threshold too high");
  EXPECT_EQ(masker.LevelThresholds(), thresholds);
  EXPECT_EQ(masker.BaseLevel(), base);

  // A picture too small for an outline of 80 cells: every level fails.
  masker.SetRadius(2);
  BackdropScene small;
  small.width = 100, small.height = 100, small.sx0 = 40, small.sx1 = 60, small.subjectDepth = 40;
  small.island = false;
  masker.AutoMask(Render(small), 50, 99, 2);
  EXPECT_TRUE(masker.Levels().empty());
  // The step then clears its region of the mask, and only that.
  ByteImage mask = Bytes(100, 100, 1);
  masker.SetRegion(10, 20, 30, 40);
  masker.ShrinkWrap(50, mask);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x)
      ASSERT_EQ(At(mask, x, y), (x >= 10 && x <= 20 && y >= 30 && y <= 40) ? 0 : 1) << x << ", " << y;
}

// ---------------------------------------------------------------- colour model

// The ring sum from direct window counts.
double DirectRingSum(const ByteImage& index, const ByteImage& samples, int entry, int x, int y) {
  const int w = index.Width(), h = index.Height();
  auto count = [&](int r) {  // pixels (x - r, x + r] x (y - r, y + r]
    int c = 0;
    for (int v = std::max(0, y - r + 1); v <= std::min(h - 1, y + r); ++v)
      for (int u = std::max(0, x - r + 1); u <= std::min(w - 1, x + r); ++u)
        c += At(samples, u, v) != 0 && At(index, u, v) == entry;
    return c;
  };
  const int L = std::max(w, h);
  const int total = count(2 * L);
  double sum = 0;
  int previousR = 0, previousC = 0, ring = 1;
  for (int r = 1; r < L / 2; r *= 2, ++ring) {
    const int c = count(r);
    sum += static_cast<double>(c - previousC) / ((r * r - previousR * previousR) * ring);
    previousR = r, previousC = c;
  }
  return sum + std::max(1, total + 1 - previousC) / static_cast<double>((L * L - previousR * previousR) * ring);
}

TEST(BackdropColourModel, RingSumsMatchDirectWindowCounts) {
  std::mt19937 random(11);
  const int w = 40, h = 30;
  ByteImage index(w, h), samples(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      Put(index, x, y, static_cast<int>(random() % 10));
      Put(samples, x, y, random() % 3 == 0 ? 0 : 1);
    }
  std::vector<int> table;
  for (int entry = 0; entry < 10; ++entry) {
    CountSamplesOfColour(index, samples, table, entry);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        ASSERT_NEAR(RingSum(table, w, h, x, y, table.back()), DirectRingSum(index, samples, entry, x, y), 1e-12)
            << "entry " << entry << " at " << x << ", " << y;
  }
}

TEST(BackdropColourModel, MapIsZeroOnSamplesAndHighOnAnotherColour) {
  // A backdrop with noise, a block of another colour, and samples on the
  // backdrop up to 3 pixels from the block.
  const int w = 90, h = 70;
  std::mt19937 random(3);
  RGBImage image(w, h);
  ByteImage samples = Bytes(w, h, 0);
  auto inBlock = [](int x, int y) { return x >= 30 && x < 60 && y >= 20 && y < 50; };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int n = static_cast<int>(random() % 7) - 3;
      image.Row(y)[x] = inBlock(x, y) ? Pixel(200, 40, 60)
                                      : Pixel(static_cast<std::uint8_t>(60 + n), static_cast<std::uint8_t>(150 + n),
                                              static_cast<std::uint8_t>(70 - n));
      if (!(x >= 27 && x < 63 && y >= 17 && y < 53)) Put(samples, x, y, 1);
    }
  ZELBackdropMasker masker;
  ByteImage map;
  RGBImage sub = image;
  ASSERT_EQ(masker.BuildColourModel(sub, samples, map), 250);
  // The block's pixels 5 or more from its edge; nearer, its values fall off
  // toward the samples' (the rings and the smoothing reach across).
  int low = 255;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (At(samples, x, y) != 0) {
        ASSERT_EQ(At(map, x, y), 0) << x << ", " << y;
      }
      if (inBlock(x, y) && inBlock(x - 5, y - 5) && inBlock(x + 5, y + 5)) low = std::min<int>(low, At(map, x, y));
    }
  EXPECT_GE(low, 200);
}

TEST(BackdropShrinkWrap, SetUpRefusesAMaskWithoutSamples) {
  const RGBImage image = Colour(50, 40, Pixel(10, 20, 30));
  ZELBackdropMasker masker;
  EXPECT_EQ(What([&] { masker.SetupShrinkWrap(Bytes(50, 40, 0), image, 32); }), "no backdrop samples in the mask");
  EXPECT_TRUE(masker.Levels().empty());
  // Samples only outside the widened 0-box, which is the smaller sub-image.
  ByteImage mask = Bytes(50, 40, 1);
  for (int y = 20; y < 25; ++y)
    for (int x = 20; x < 25; ++x) Put(mask, x, y, 0);
  EXPECT_EQ(What([&] { masker.SetupShrinkWrap(mask, image, 0); }), "no backdrop samples in the mask");
  EXPECT_TRUE(masker.Levels().empty());
  // A mask without a 0-pixel takes the non-zero box: the whole image.
  masker.SetupShrinkWrap(Bytes(50, 40, 1), image, 32);
  ASSERT_EQ(masker.Levels().size(), 1u);
  EXPECT_EQ(masker.Levels()[0].Width(), 50);
  EXPECT_TRUE(std::all_of(masker.Levels()[0].cbegin(), masker.Levels()[0].cend(), [](auto p) { return p.value == 0; }));
  EXPECT_TRUE(masker.KeepThreshold());
  EXPECT_EQ(masker.RangeHigh(), 250);
  EXPECT_EQ(masker.BaseLevel(), 1.0);
}

// ---------------------------------------------------------------- step helpers

int Crossing(const std::vector<int>& xs, const std::vector<int>& ys, int at) {
  ByteImage work = Bytes(12, 12, ZELBackdropMasker::kNoCrossing);
  ZELBackdropMasker::MarkCrossings(work, xs, ys);
  const int v = At(work, xs[static_cast<std::size_t>(at)], ys[static_cast<std::size_t>(at)]);
  EXPECT_NE(v & 0x80, 0);
  return (v & 0x7f) - ZELBackdropMasker::kNoCrossing;
}

TEST(BackdropShrinkWrap, CrossingRules) {
  // Point c = (5, 5) between p and q (the outline p, c, q, closed).
  const struct {
    int px, py, qx, qy, s;
    const char* rule;
  } cases[] = {
      {5, 4, 5, 6, 1, "1: down through"},
      {5, 6, 5, 4, -1, "2: up through"},
      {4, 5, 4, 5, -1, "2: both on the left in the row"},  // a spike back to the left
      {6, 5, 6, 5, 1, "3: both on the right in the row"},
      {5, 4, 6, 5, 1, "4: from above, on to the right"},
      {5, 6, 6, 5, 0, "4: from below, on to the right"},
      {4, 5, 5, 4, -1, "5: from the left, on upward"},
      {4, 5, 5, 6, 0, "5: from the left, on downward"},
      {5, 6, 4, 5, -1, "6: from below, on to the left"},
      {5, 4, 4, 5, 0, "6: from above, on to the left"},
      {6, 5, 5, 6, 1, "7: from the right, on downward"},
      {6, 5, 5, 4, 0, "7: from the right, on upward"},
      {4, 4, 6, 6, 1, "1: diagonal down"},
  };
  for (const auto& c : cases) EXPECT_EQ(Crossing({c.px, 5, c.qx}, {c.py, 5, c.qy}, 1), c.s) << c.rule;
}

// Winding sums of a row scan over the work image after MarkCrossings.
std::vector<std::string> Windings(const std::vector<int>& xs, const std::vector<int>& ys, int w, int h) {
  ByteImage work = Bytes(w, h, ZELBackdropMasker::kNoCrossing);
  ZELBackdropMasker::MarkCrossings(work, xs, ys);
  std::vector<std::string> rows;
  for (int y = 0; y < h; ++y) {
    std::string row;
    int sum = 0;
    for (int x = 0; x < w; ++x) {
      sum += (At(work, x, y) & 0x7f) - ZELBackdropMasker::kNoCrossing;
      row += static_cast<char>('0' + sum);
    }
    rows.push_back(row);
  }
  return rows;
}

TEST(BackdropShrinkWrap, WindingSumsOfHandMadeOutlines) {
  // A square traced as the tracer traces a hole: down its left side. Inside
  // from its left column up to its right column, which closes it.
  EXPECT_EQ(Windings({1, 1, 1, 2, 3, 3, 3, 2}, {1, 2, 3, 3, 3, 2, 1, 1}, 5, 5),
            (std::vector<std::string>{"00000", "01100", "01100", "01100", "00000"}));
  // A spur to the right from (3, 2) passes that pixel twice (0 each time);
  // its tip, met with both neighbours on its left, closes the row.
  EXPECT_EQ(Windings({1, 1, 1, 2, 3, 3, 4, 3, 3, 2}, {1, 2, 3, 3, 3, 2, 2, 2, 1, 1}, 6, 5),
            (std::vector<std::string>{"000000", "011000", "011100", "011000", "000000"}));
  // Two squares meeting at (3, 3), traced as one outline through that pixel
  // twice.
  const auto rows = Windings({1, 1, 1, 2, 3, 3, 3, 4, 5, 5, 5, 4, 3, 3, 3, 2},
                             {1, 2, 3, 3, 3, 4, 5, 5, 5, 4, 3, 3, 3, 2, 1, 1}, 7, 7);
  EXPECT_EQ(rows, (std::vector<std::string>{"0000000", "0110000", "0110000", "0111100", "0001100", "0001100",
                                            "0000000"}));
}

TEST(BackdropShrinkWrap, BorderScoreWeighsPointsByTheirDistanceFromTheBorder) {
  // 19 x 19: 18 / (W - 1) = 1 per pixel of distance.
  const struct {
    int x, y, score;
  } points[] = {{0, 0, 1}, {9, 9, 10}, {9, 0, 1}, {5, 7, 6}, {18, 12, 1}, {13, 14, 5}};
  int total = 0;
  std::vector<int> xs, ys;
  for (const auto& p : points) {
    EXPECT_EQ(ZELBackdropMasker::BorderScore({p.x}, {p.y}, 19, 19), p.score) << p.x << ", " << p.y;
    xs.push_back(p.x), ys.push_back(p.y), total += p.score;
  }
  EXPECT_EQ(ZELBackdropMasker::BorderScore(xs, ys, 19, 19), total);
  // 37 wide: dx 18 gives 18 * 18 / 36 + 1 = 10.
  EXPECT_EQ(ZELBackdropMasker::BorderScore({18}, {9}, 37, 19), 10);
}

TEST(BackdropShrinkWrap, NarrowRectanglesProbeOnceAndSwitchToDirectThresholding) {
  BackdropScene scene;
  scene.width = 560, scene.height = 520, scene.sx0 = 200, scene.sx1 = 360, scene.subjectDepth = 240;
  scene.island = false;
  RGBImage image;
  ZELBackdropMasker masker = FramePrepared(scene, image, 40, 6);
  auto subject = [&](int x, int y) { return InSubject(scene, x, y) && y < scene.height - 40; };
  ASSERT_EQ(masker.Levels().size(), 1u);
  // 127 pixels across: small; 128 both ways: not.
  const long before = masker.StepCount();
  masker.SetRegion(0, 127, 0, 500);
  EXPECT_TRUE(masker.SmallRegionMode());
  EXPECT_EQ(masker.StepCount() - before, 20);
  masker.SetRegion(0, 127, 0, 500);
  EXPECT_EQ(masker.StepCount() - before, 20) << "the same rectangle probed again";
  masker.SetRegion(0, 128, 0, 128);
  EXPECT_FALSE(masker.SmallRegionMode());
  EXPECT_EQ(masker.StepCount() - before, 20);

  // A rectangle across the subject's top edge is split by some percentages:
  // its window narrows to them, and direct thresholding marks the subject.
  masker.SetRegion(180, 380, 240, 320);
  EXPECT_TRUE(masker.SmallRegionMode());
  EXPECT_GE(masker.WindowLow(), masker.RangeLow());
  EXPECT_LE(masker.WindowHigh(), masker.RangeHigh());
  EXPECT_LT(masker.WindowLow(), masker.WindowHigh());
  long long wrongAtBest = -1;
  for (int p = 0; p <= 100; p += 5) {
    ByteImage mask = Bytes(scene.width, scene.height, 7);
    masker.ShrinkWrap(p, mask);
    long long wrong = 0;
    for (int y = 0; y < scene.height; ++y)
      for (int x = 0; x < scene.width; ++x) {
        const bool inside = x >= 180 && x <= 380 && y >= 240 && y <= 320;
        if (!inside) {
          ASSERT_EQ(At(mask, x, y), 7) << x << ", " << y;
        } else if (At(mask, x, y) != (subject(x, y) ? 0 : 1)) {
          ++wrong;
        }
      }
    if (wrongAtBest < 0 || wrong < wrongAtBest) wrongAtBest = wrong;
  }
  EXPECT_LT(wrongAtBest, 201 * 81 / 50) << "more than 2 % of the rectangle wrong";

  // A rectangle on the samples: no percentage splits it, the window keeps
  // the full range.
  masker.SetRegion(30, 80, 0, 4);
  EXPECT_TRUE(masker.SmallRegionMode());
  EXPECT_EQ(masker.WindowLow(), masker.RangeLow());
  EXPECT_EQ(masker.WindowHigh(), masker.RangeHigh());

  // With direct thresholding a higher percentage never shrinks the
  // background.
  masker.SetRegion(150, 410, 250, 330);
  ASSERT_TRUE(masker.SmallRegionMode());
  long long previous = -1;
  for (int p = 0; p <= 100; p += 5) {
    ByteImage mask = Bytes(scene.width, scene.height, 0);
    masker.ShrinkWrap(p, mask);
    const long long background = std::count_if(mask.cbegin(), mask.cend(), [](auto q) { return q.value == 1; });
    EXPECT_GE(background, previous) << p;
    previous = background;
  }

  // The whole picture: the outline of the subject from the bottom middle.
  masker.SetRegion(-1, -1, -1, -1);
  double best = 0;
  for (int p = 0; p <= 100; p += 5) {
    ByteImage mask;
    masker.ShrinkWrap(p, mask);
    long long both = 0, either = 0;
    for (int y = 0; y < scene.height; ++y)
      for (int x = 0; x < scene.width; ++x) {
        const bool truth = subject(x, y), marked = At(mask, x, y) == 0;
        both += truth && marked, either += truth || marked;
      }
    best = std::max(best, static_cast<double>(both) / static_cast<double>(std::max(1LL, either)));
  }
  EXPECT_GE(best, 0.9);
}

TEST(BackdropShrinkWrap, RectanglesAtTheEdgesWriteOnlyInsideTheRegionAndTheMask) {
  BackdropScene scene;
  ZELBackdropMasker automatic = Prepared(scene);
  RGBImage image;
  ZELBackdropMasker frame = FramePrepared(scene, image, 20, 4);
  const int W = scene.width, H = scene.height;
  const struct {
    int x1, x2, y1, y2;
  } rects[] = {{0, 0, 0, 0},         {W - 1, W - 1, H - 1, H - 1}, {0, 1, 0, 1},        {W - 2, W - 1, H - 2, H - 1},
               {-50, 20, -50, 20},   {W - 20, W + 50, H - 20, H + 50}, {W + 5, W + 90, 10, 50}, {-90, -5, -90, -5},
               {5, 5, 0, H - 1},     {0, W - 1, 7, 7},            {-10, W + 10, -10, H + 10}, {100, 300, 40, 260}};
  for (ZELBackdropMasker* masker : {&automatic, &frame})
    for (const auto& r : rects)
      for (bool holes : {true, false})
        for (int percent : {0, 35, 100}) {
          masker->SetAllowHoles(holes);
          masker->SetRegion(r.x1, r.x2, r.y1, r.y2);
          int xmin, xmax, ymin, ymax;
          masker->GetRegion(xmin, xmax, ymin, ymax);
          ByteImage mask = Bytes(W, H, 7);
          masker->ShrinkWrap(percent, mask);
          ASSERT_EQ(mask.Width(), W);
          ASSERT_EQ(mask.Height(), H);
          for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
              const bool inside = x >= xmin && x <= xmax && y >= ymin && y <= ymax;
              const int v = At(mask, x, y);
              if (!inside) {
                ASSERT_EQ(v, 7) << r.x1 << " " << r.x2 << " " << r.y1 << " " << r.y2 << " at " << x << ", " << y;
              } else {
                ASSERT_TRUE(v == 0 || v == 1 || v == 7);
              }
            }
        }
}

}  // namespace
