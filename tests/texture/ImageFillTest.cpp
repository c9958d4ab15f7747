// Ring-by-ring extrapolation and histogram equalisation under a mask.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <numeric>
#include <random>
#include <vector>

#include "core/CVGException.h"
#include "core/CVGThreadPool.h"
#include "texture/ZELImageFill.h"
#include "tests/texture/TextureImages.h"

namespace {

using namespace teximg;

// ---- extrapolation ----------------------------------------------------------

TEST(ExtrapolateImage, NeighbourMeans) {
  // Two covered neighbours: the mean 10.5, 20.5, 30.5 is truncated.
  RGBImage image = Filled(3, 1, RGB(0, 0, 0));
  image.SetPixel(0, 0, RGB(10, 20, 30));
  image.SetPixel(2, 0, RGB(11, 21, 31));
  Grey mask = FromRows({{2, 0, 1}});
  ZELExtrapolateImage(image, mask, 1, RGB(99, 99, 99));
  EXPECT_EQ(image.GetPixel(1, 0), RGB(10, 20, 30));
  // The covered value 2 stays; the new pixel gets 1.
  EXPECT_EQ(Pixels(mask), Pixels(FromRows({{2, 1, 1}})));
}

TEST(ExtrapolateImage, NothingCoveredAndNoWrapAround) {
  RGBImage image = Filled(4, 3, RGB(7, 7, 7));
  Grey mask = Filled(4, 3, 0);
  ZELExtrapolateImage(image, mask, 3, RGB(1, 2, 3));
  EXPECT_EQ(Pixels(image), Pixels(Filled(4, 3, RGB(1, 2, 3))));
  EXPECT_EQ(Pixels(mask), Pixels(Filled(4, 3, 0)));

  // A covered pixel at the end of row 0 is next in memory to the start of
  // row 1, which must not see it.
  image = Filled(4, 3, RGB(0, 0, 0));
  image.SetPixel(3, 0, RGB(40, 50, 60));
  mask = FromRows({{0, 0, 0, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}});
  ZELExtrapolateImage(image, mask, 1, RGB(1, 1, 1));
  EXPECT_EQ(Pixels(mask), Pixels(FromRows({{0, 0, 1, 1}, {0, 0, 0, 1}, {0, 0, 0, 0}})));
  EXPECT_EQ(image.GetPixel(0, 1), RGB(1, 1, 1));
  EXPECT_EQ(image.GetPixel(3, 1), RGB(40, 50, 60));
}

TEST(ExtrapolateImage, ErrorsAndSharedHandles) {
  RGBImage image = Filled(3, 3, RGB(0, 0, 0));
  Grey small = Filled(3, 2, 1);
  try {
    ZELExtrapolateImage(image, small, 1, RGB(0, 0, 0));
    ADD_FAILURE();
  } catch (const CVGException& e) {
    EXPECT_STREQ(e.what(), "ZELExtrapolateImage: image and mask are different sizes");
  }
  // No pass: nothing changes.
  Grey mask = FromRows({{0, 0, 0}, {0, 1, 0}, {0, 0, 0}});
  ZELExtrapolateImage(image, mask, 0, RGB(5, 5, 5));
  EXPECT_EQ(Pixels(image), Pixels(Filled(3, 3, RGB(0, 0, 0))));
  // A second handle to the mask keeps the ungrown coverage.
  Grey grown = mask;
  ZELExtrapolateImage(image, grown, 1, RGB(5, 5, 5));
  EXPECT_EQ(At(mask, 0, 1), 0);
  EXPECT_EQ(At(grown, 0, 1), 1);
}

// A reference that visits the pixels of every pass in shuffled order.
void ShuffledReference(RGBImage& image, Grey& mask, int passes, RGB fill, std::mt19937& random) {
  const int w = image.Width(), h = image.Height();
  std::vector<int> order(static_cast<std::size_t>(w * h));
  std::iota(order.begin(), order.end(), 0);
  for (int pass = 0; pass < passes; ++pass) {
    const Grey before = mask;
    Grey after = Filled(w, h, 0);
    for (int i = 0; i < w * h; ++i) Set(after, i % w, i / w, At(before, i % w, i / w));
    std::shuffle(order.begin(), order.end(), random);
    for (int i : order) {
      const int x = i % w, y = i / w;
      if (At(before, x, y) != 0) continue;
      int n = 0, sum[3] = {0, 0, 0};
      const int nx[4] = {x, x - 1, x + 1, x}, ny[4] = {y - 1, y, y, y + 1};
      for (int k = 0; k < 4; ++k) {
        if (nx[k] < 0 || ny[k] < 0 || nx[k] >= w || ny[k] >= h || At(before, nx[k], ny[k]) == 0) continue;
        const RGB p = image.GetPixel(nx[k], ny[k]);
        ++n;
        sum[0] += p.r;
        sum[1] += p.g;
        sum[2] += p.b;
      }
      if (n == 0) {
        image.SetPixel(x, y, fill);
      } else {
        const float s = 1.0f / static_cast<float>(n);
        image.SetPixel(x, y, RGB(static_cast<std::uint8_t>(sum[0] * s), static_cast<std::uint8_t>(sum[1] * s),
                                 static_cast<std::uint8_t>(sum[2] * s)));
        Set(after, x, y, 1);
      }
    }
    mask = after;
  }
}

// After n passes the covered set is everything within 4-connected distance n
// of the start (breadth-first), and the bytes match a shuffled-order scan.
TEST(ExtrapolateImage, RingsMatchBreadthFirstAndShuffledScan) {
  std::mt19937 random(11);
  const int w = 23, h = 17;
  for (int passes = 1; passes <= 4; ++passes) {
    SCOPED_TRACE(passes);
    const RGBImage start = RandomRGB(w, h, random);
    Grey mask = Filled(w, h, 0);
    std::bernoulli_distribution seed(0.03);
    std::vector<int> distance(static_cast<std::size_t>(w * h), -1);
    std::deque<int> queue;
    for (int i = 0; i < w * h; ++i)
      if (seed(random)) {
        Set(mask, i % w, i / w, 3);
        distance[static_cast<std::size_t>(i)] = 0;
        queue.push_back(i);
      }
    while (!queue.empty()) {
      const int i = queue.front();
      queue.pop_front();
      const int x = i % w, y = i / w;
      const int nx[4] = {x, x - 1, x + 1, x}, ny[4] = {y - 1, y, y, y + 1};
      for (int k = 0; k < 4; ++k) {
        if (nx[k] < 0 || ny[k] < 0 || nx[k] >= w || ny[k] >= h) continue;
        const auto j = static_cast<std::size_t>(ny[k] * w + nx[k]);
        if (distance[j] >= 0) continue;
        distance[j] = distance[static_cast<std::size_t>(i)] + 1;
        queue.push_back(static_cast<int>(j));
      }
    }

    RGBImage image = start;  // shares start's pixels until written
    Grey grown = mask;
    ZELExtrapolateImage(image, grown, passes, RGB(200, 100, 50));
    // The passes share their rows out among the threads: any count gives
    // the same bytes.
    for (const int threads : {2, 8}) {
      CVGThreadPool pool(threads, 1);
      const CVGThreadPool::Use use(pool);
      RGBImage split = start;
      Grey splitMask = mask;
      ZELExtrapolateImage(split, splitMask, passes, RGB(200, 100, 50));
      EXPECT_EQ(Pixels(split), Pixels(image)) << threads;
      EXPECT_EQ(Pixels(splitMask), Pixels(grown)) << threads;
    }
    RGBImage reference = start;
    Grey referenceMask = mask;
    ShuffledReference(reference, referenceMask, passes, RGB(200, 100, 50), random);
    EXPECT_EQ(Pixels(image), Pixels(reference));
    EXPECT_EQ(Pixels(grown), Pixels(referenceMask));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int d = distance[static_cast<std::size_t>(y * w + x)];
        const int expected = d == 0 ? 3 : (d > 0 && d <= passes ? 1 : 0);
        ASSERT_EQ(At(grown, x, y), expected) << x << "," << y;
        if (d == 0) {
          ASSERT_EQ(image.GetPixel(x, y), start.GetPixel(x, y));
        }
        if (expected == 0) {
          ASSERT_EQ(image.GetPixel(x, y), RGB(200, 100, 50));
        }
      }
  }
}

// ---- histogram equalisation -------------------------------------------------

RGBImage AllLevels() {
  RGBImage image(256, 1);
  for (int i = 0; i < 256; ++i) {
    const auto v = static_cast<std::uint8_t>(i);
    image.SetPixel(i, 0, RGB(v, v, v));
  }
  return image;
}

TEST(HistogramEqualize, EmptySelectionAndUniformHistogram) {
  RGBImage image = AllLevels();
  HistogramEqualize(image, Filled(256, 1, 0));
  EXPECT_EQ(Pixels(image), Pixels(AllLevels()));
  // Every level once: the identity map.
  HistogramEqualize(image, Filled(256, 1, 1));
  EXPECT_EQ(Pixels(image), Pixels(AllLevels()));
}

// All measured pixels at grey g: below g to 0, g to 127, above to 255, also
// for unmeasured pixels.
TEST(HistogramEqualize, SingleMeasuredLevel) {
  for (int g : {1, 100, 254}) {
    SCOPED_TRACE(g);
    RGBImage image = AllLevels();
    Grey mask = Filled(256, 2, 0);
    Set(mask, g, 0, 1);
    HistogramEqualize(image, mask);  // a larger mask is accepted
    for (int i = 0; i < 256; ++i) {
      const int expected = i < g ? 0 : i == g ? 127 : 255;
      ASSERT_EQ(image.GetPixel(i, 0).g, expected) << i;
    }
  }
}

TEST(HistogramEqualize, SmallerMaskThrowsAndChangesNothing) {
  for (auto [w, h] : {std::pair{255, 1}, std::pair{256, 0}}) {
    RGBImage image = AllLevels();
    const RGBImage shared = image;
    try {
      HistogramEqualize(image, Filled(w, h, 1));
      ADD_FAILURE();
    } catch (const CVGException& e) {
      EXPECT_STREQ(e.what(), "HistogramEqualize: Image and mask are different sizes");
    }
    EXPECT_EQ(Pixels(image), Pixels(AllLevels()));
    EXPECT_TRUE(image.SharesBodyWith(shared));
  }
}

}  // namespace
