// The octree colour quantiser: palettes, reduction order and the mapping of
// every pixel to its nearest palette colour.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "masking/ZELColourQuantise.h"
#include "core/CVGException.h"
#include "MaskingFixtures.h"

namespace {

using namespace maskingtest;
using Palette = std::vector<ZELPaletteColour>;

// The nearest entry by a plain search: least squared distance, first on ties.
int BruteNearest(const Palette& palette, const Pixel& p) {
  int best = -1;
  long long least = -1;
  for (std::size_t k = 0; k < palette.size(); ++k) {
    const long long dr = p.r - palette[k].r, dg = p.g - palette[k].g, db = p.b - palette[k].b;
    const long long d = dr * dr + dg * dg + db * db;
    if (best < 0 || d < least) best = static_cast<int>(k), least = d;
  }
  return best;
}

RGBImage Noise(int w, int h, std::uint32_t seed, int spread = 256) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> channel(0, spread - 1);
  RGBImage image(w, h);
  for (auto* p = image.begin(); p != image.end(); ++p)
    *p = Pixel(static_cast<std::uint8_t>(channel(random)), static_cast<std::uint8_t>(channel(random)),
               static_cast<std::uint8_t>(channel(random)));
  return image;
}

TEST(ColourQuantiser, FewerColoursThanTheCountAreKeptExactly) {
  const std::vector<Pixel> colours = {{10, 200, 30}, {11, 200, 30}, {250, 0, 7}, {128, 128, 128}};
  RGBImage image(8, 5);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 8; ++x) image.Row(y)[x] = colours[static_cast<std::size_t>((x + y) % 4)];
  const ByteImage mask = Bytes(8, 5, 1);
  ByteImage index;
  Palette palette;
  ZELColourQuantiser::Quantise(image, mask, index, palette, 256);
  std::set<std::tuple<int, int, int>> got, want;
  for (const auto& c : palette) got.insert({c.r, c.g, c.b});
  for (const auto& c : colours) want.insert({c.r, c.g, c.b});
  EXPECT_EQ(palette.size(), 4u);
  EXPECT_EQ(got, want);
  // Each pixel keeps its colour, and its index names it.
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 8; ++x) {
      const Pixel want = colours[static_cast<std::size_t>((x + y) % 4)];
      const ZELPaletteColour& c = palette[At(index, x, y)];
      EXPECT_EQ(std::tuple(c.r, c.g, c.b), std::tuple(want.r, want.g, want.b));
    }
}

TEST(ColourQuantiser, OneEntryIsTheIntegerMeanOfItsPixels) {
  // Three pixels of one colour and one of a colour differing in every
  // channel's lowest bit: the sums 43, 81, 123 over 4.
  RGBImage image(4, 1);
  image.Row(0)[0] = image.Row(0)[1] = image.Row(0)[2] = Pixel(11, 21, 31);
  image.Row(0)[3] = Pixel(10, 20, 30);
  ByteImage index;
  Palette palette;
  ZELColourQuantiser::Quantise(image, Bytes(4, 1, 1), index, palette, 1);
  ASSERT_EQ(palette.size(), 1u);
  EXPECT_EQ(palette[0], (ZELPaletteColour{10, 20, 30}));
  // With two of each the means are 10.5, 20.5, 30.5, truncated.
  image.Row(0)[1] = Pixel(10, 20, 30);
  ZELColourQuantiser::Quantise(image, Bytes(4, 1, 1), index, palette, 1);
  ASSERT_EQ(palette.size(), 1u);
  EXPECT_EQ(palette[0], (ZELPaletteColour{10, 20, 30}));
}

TEST(ColourQuantiser, ReducesTheNewestNodeOfTheDeepestLevelFirst) {
  // White comes first; then four colours in two level-7 pairs. The fifth
  // leaf folds the newest level-7 node, the pair (0,0,2)/(0,0,3), into its
  // mean; folding the oldest would have taken white's single leaf instead.
  const Palette colours = {{255, 255, 255}, {0, 0, 0}, {0, 0, 1}, {0, 0, 2}, {0, 0, 3}};
  EXPECT_EQ(ZELColourOctree::Build(colours, 4),
            (Palette{{0, 0, 0}, {0, 0, 1}, {0, 0, 2}, {255, 255, 255}}));
  // Three leaves: the next level-7 node folds next, then the counts run on.
  EXPECT_EQ(ZELColourOctree::Build(colours, 3), (Palette{{0, 0, 0}, {0, 0, 2}, {255, 255, 255}}));
  // Two leaves: level 6 is reached only once level 7 is empty.
  EXPECT_EQ(ZELColourOctree::Build(colours, 2), (Palette{{0, 0, 1}, {255, 255, 255}}));
  // Step by step: a single child folds without changing the leaf count.
  ZELColourOctree tree;
  tree.Add(255, 255, 255);
  EXPECT_EQ(tree.LeafCount(), 1);
  EXPECT_TRUE(tree.ReduceOne());
  EXPECT_EQ(tree.LeafCount(), 1);
}

TEST(ColourQuantiser, EveryPixelTakesItsNearestEntryAlsoOutsideTheMask) {
  // A small image (direct search) and one large enough for the colour cache.
  for (const auto& [w, h] : {std::pair{37, 23}, std::pair{300, 260}}) {
    RGBImage image = Noise(w, h, 5);
    const RGBImage original = image;
    ByteImage mask = Bytes(w, h, 0);
    for (int y = 0; y < h; y += 2)
      for (int x = 0; x < w / 2; ++x) Put(mask, x, y, 1);  // only the left half's even rows
    ByteImage index;
    Palette palette;
    ZELColourQuantiser::Quantise(image, mask, index, palette, 40);
    ASSERT_FALSE(palette.empty());
    ASSERT_LE(palette.size(), 40u);
    ASSERT_EQ(index.Width(), w);
    ASSERT_EQ(index.Height(), h);
    int mismatches = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int k = BruteNearest(palette, original.ConstRow(y)[x]);
        const Pixel p = image.ConstRow(y)[x];
        if (At(index, x, y) != k || std::tuple(p.r, p.g, p.b) != std::tuple(palette[static_cast<std::size_t>(k)].r,
                                                                        palette[static_cast<std::size_t>(k)].g,
                                                                        palette[static_cast<std::size_t>(k)].b))
          ++mismatches;
      }
    EXPECT_EQ(mismatches, 0) << w << " x " << h;
  }
}

TEST(ColourQuantiser, ThePaletteNeverExceedsTheCount) {
  for (std::uint32_t seed : {1u, 2u})
    for (int count : {1, 2, 3, 7, 16, 100, 255, 256}) {
      RGBImage image = Noise(64, 48, seed, seed == 1 ? 256 : 24);
      ByteImage index;
      Palette palette;
      ZELColourQuantiser::Quantise(image, Bytes(64, 48, 1), index, palette, count);
      EXPECT_GE(palette.size(), 1u);
      EXPECT_LE(static_cast<int>(palette.size()), count) << "seed " << seed;
      for (auto* p = index.cbegin(); p != index.cend(); ++p) ASSERT_LT(p->value, palette.size());
    }
}

TEST(ColourQuantiser, AnEmptyMaskGivesAnEmptyPaletteAndBadArgumentsThrow) {
  RGBImage image = Noise(6, 4, 3);
  const RGBImage original = image;
  ByteImage index;
  Palette palette = {{1, 2, 3}};
  ZELColourQuantiser::Quantise(image, Bytes(6, 4, 0), index, palette, 16);
  EXPECT_TRUE(palette.empty());
  EXPECT_TRUE(std::equal(image.cbegin(), image.cend(), original.cbegin(),
                         [](const Pixel& a, const Pixel& b) { return a.r == b.r && a.g == b.g && a.b == b.b; }));
  EXPECT_TRUE(std::all_of(index.cbegin(), index.cend(), [](auto p) { return p.value == 0; }));
  EXPECT_THROW(ZELColourQuantiser::Quantise(image, Bytes(5, 4, 1), index, palette, 16), CVGException);
  EXPECT_THROW(ZELColourQuantiser::Quantise(image, Bytes(6, 4, 1), index, palette, 0), CVGException);
  EXPECT_THROW(ZELColourQuantiser::Quantise(image, Bytes(6, 4, 1), index, palette, 257), CVGException);
}

}  // namespace
