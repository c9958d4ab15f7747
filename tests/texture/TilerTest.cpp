// The atlas tiler: tile flips, the scale search's edge cases, the failure of
// an unpackable set, and the indexed placement checked bit for bit against a
// literal list-scanning form of the same packing on seeded tile sets.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/CVGException.h"
#include "texture/ZELSimpleTiler.h"

namespace {

// The packing exactly as described, scanning a multiset for every choice.
class ListTiler {
public:
  ListTiler(int side, bool fixedSide, int blockSize, int padding)
      : size(side), fixed(fixedSide), block(blockSize), pad(padding) {}

  std::vector<ZELTile> Pack(const std::vector<ZELTile>& tiles) {
    double s = 1.25, step = 0.1;
    const int s0 = size;
    std::vector<ZELTile> out;
    for (;;) {
      out.clear();
      pending.clear();
      double total = 0;
      const double m = fixed ? s : 1.0;
      for (const ZELTile& tile : tiles) {
        ZELTile copy = tile;
        int o = static_cast<int>(copy.Width() * m), t = static_cast<int>(copy.Height() * m);
        if (o == 0) o = 1;
        if (t == 0) t = 1;
        if (m > 0.3) {
          o = block * ((o - 1) / block + 1);
          t = block * ((t - 1) / block + 1);
          if (o < 2 * pad + 2) o = 2 * pad + 2;
          if (t < 2 * pad + 2) t = 2 * pad + 2;
        }
        total += static_cast<double>(o) * t;
        copy.x1 = copy.x0 + o;
        copy.y1 = copy.y0 + t;
        if (t < o) copy.Flip();
        pending.insert(copy);
      }
      if (!fixed) size = block * (static_cast<int>(s0 / s) / block);
      PackRect(0, size, size, 0, out);
      if (!pending.empty()) {
        if (s - step <= 0) throw CVGException("texture patches do not fit the map");
        s -= step;
        continue;
      }
      if (total / (static_cast<double>(size) * size) >= 0.95) break;
      step /= 2;
      s += step;
      if (step < 0.00625) break;
    }
    return out;
  }

  int size;

private:
  struct Taller {
    bool operator()(const ZELTile& a, const ZELTile& b) const { return a.Height() > b.Height(); }
  };

  void PackRect(int x0, int x1, int y1, int y0, std::vector<ZELTile>& out) {
    for (;;) {
      const int fw = x1 - x0, fh = y1 - y0;
      auto g = pending.end(), e = pending.end();
      for (auto it = pending.begin(); it != pending.end(); ++it)
        if (it->Height() <= fh && it->Width() < fw) {
          g = it;
          break;
        }
      for (auto it = pending.begin(); it != pending.end(); ++it)
        if (it->Height() <= fw && it->Width() < fh) {
          e = it;
          break;
        }
      bool upright;
      if (g != pending.end() && e != pending.end()) {
        const double hg = g->Height(), he = e->Height();
        if (1.25 * he <= hg) upright = true;
        else if (1.25 * hg <= he) upright = false;
        else upright = hg / fh > he / fw;
      } else if (g != pending.end()) {
        upright = true;
      } else if (e != pending.end()) {
        upright = false;
      } else {
        return;
      }
      if (upright) {
        const int h = g->Height();
        if (h < 0.85 * fh) {
          PackRect(x0, x1, y0 + h, y0, out);
          PackRect(x0, x1, y1, y0 + h, out);
          return;
        }
        ZELTile tile = *g;
        pending.erase(g);
        const int w = tile.Width();
        tile.x0 = x0, tile.x1 = x0 + w, tile.y0 = y0, tile.y1 = y0 + h;
        out.push_back(tile);
        x0 += w;
      } else {
        ZELTile tile = *e;
        tile.Flip();
        const int w = tile.Width(), h = tile.Height();
        if (w < 0.85 * fw) {
          PackRect(x0, x0 + w, y1, y0, out);
          PackRect(x0 + w, x1, y1, y0, out);
          return;
        }
        pending.erase(e);
        tile.x0 = x0, tile.x1 = x0 + w, tile.y0 = y0, tile.y1 = y0 + h;
        out.push_back(tile);
        y0 += h;
      }
    }
  }

  bool fixed;
  int block, pad;
  std::multiset<ZELTile, Taller> pending;
};

struct Lcg {
  std::uint32_t state;
  int Next(int n) {
    state = state * 1664525u + 1013904223u;
    return static_cast<int>((state >> 8) % static_cast<std::uint32_t>(n));
  }
};

hvector<ZELTile> ToList(const std::vector<ZELTile>& tiles) {
  hvector<ZELTile> list;
  for (const ZELTile& t : tiles) list.push_back(t);
  return list;
}

std::vector<ZELTile> Pack(int size, bool fixed, int block, int pad, const std::vector<ZELTile>& tiles,
                          int* finalSize = nullptr, bool leastSideAlways = false) {
  ZELSimpleTiler tiler(size, fixed, block, pad, leastSideAlways);
  const hvector<ZELTile> out = tiler.Pack(ToList(tiles));
  if (finalSize) *finalSize = tiler.GetSize();
  return {out.begin(), out.end()};
}

TEST(Tile, FlipExchangesRangesAndTwiceIsIdentity) {
  ZELTile tile(1, 5, 9, 2);
  tile.patchIndex = 7;
  ZELTile child(3, 4, 0);
  child.children.push_back(ZELTile(0, 2, 6, 1));
  tile.children.push_back(child);
  const ZELTile original = tile;

  tile.Flip();
  EXPECT_EQ(tile.x0, 2);
  EXPECT_EQ(tile.x1, 9);
  EXPECT_EQ(tile.y0, 1);
  EXPECT_EQ(tile.y1, 5);
  EXPECT_TRUE(tile.flipped);
  EXPECT_TRUE(tile.children[0].flipped);
  EXPECT_EQ(tile.children[0].Width(), 4);
  EXPECT_EQ(tile.children[0].children[0].x1, 6);
  EXPECT_TRUE(tile.children[0].children[0].flipped);

  tile.Flip();
  EXPECT_EQ(tile, original);
}

// Each row: a case of the scale search and the side or tile it must end with.
TEST(SimpleTiler, ScaleSearchEdgeCases) {
  int side = 0;
  // A square tile as wide as a fixed map is never placed upright at that
  // width; it ends one texel narrower.
  auto out = Pack(10, true, 1, 0, {ZELTile(10, 10, 0)}, &side);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].Width(), 9);
  EXPECT_EQ(side, 10);

  // A tile as tall as the map is placed at that length. In a square free
  // rectangle both choices are the same tile, and the tie goes to the turned
  // one, whose new width may equal the free width.
  out = Pack(10, true, 1, 0, {ZELTile(5, 10, 0)});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].Width(), 10);
  EXPECT_EQ(out[0].Height(), 5);
  EXPECT_TRUE(out[0].flipped);

  // A free map starts at S0 / 1.25; a fill of 95 % ends the search at once.
  out = Pack(100, false, 1, 0, {ZELTile(79, 80, 0)}, &side);
  EXPECT_EQ(side, 80);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].x0, 0);
  EXPECT_EQ(out[0].y0, 0);

  // Always under 95 %: four halvings grow the scale to 1.34375 and the fifth
  // ends the search (1000 / 1.34375 = 744.2).
  out = Pack(1000, false, 1, 0, {ZELTile(10, 10, 0)}, &side);
  EXPECT_EQ(side, 744);

  // At a scale of 0.3 or less tile sides are neither rounded to the block
  // nor raised to 2 pad + 2: a 40-texel tile ends 9 wide in a fixed map of 10
  // with block 4 and pad 2.
  out = Pack(10, true, 4, 2, {ZELTile(40, 40, 0)});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].Width(), 9);
  EXPECT_EQ(out[0].Height(), 9);

  // Above 0.3 they are: a 1-texel tile becomes 2 pad + 2 on a side.
  out = Pack(100, false, 1, 2, {ZELTile(1, 1, 0)});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].Width(), 6);

  // Asked to, they are at every scale: beside a tile that sets the scale
  // below 0.3, a thin one keeps 2 pad + 2 (without, it ends 1 texel thin).
  for (const bool least : {false, true}) {
    out = Pack(100, true, 1, 2, {ZELTile(400, 300, 0), ZELTile(400, 3, 1)}, nullptr, least);
    ASSERT_EQ(out.size(), 2u);
    const ZELTile& thin = out[0].patchIndex == 1 ? out[0] : out[1];
    EXPECT_EQ(std::min(thin.Width(), thin.Height()), least ? 6 : 1) << least;
    EXPECT_GT(std::max(thin.Width(), thin.Height()), 90) << least;
  }

  // Empty input: empty output; a free map shrinks until the step runs out,
  // a fixed one keeps its side.
  out = Pack(1000, false, 1, 0, {}, &side);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(side, 744);
  out = Pack(1000, true, 1, 0, {}, &side);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(side, 1000);
}

TEST(SimpleTiler, WideTilesEnterFlippedAndTurnBack) {
  // Free size: sides stay as given, so every placed tile is its input,
  // transposed exactly when flagged.
  Lcg rng{7};
  std::vector<ZELTile> tiles;
  for (int i = 0; i < 60; ++i) tiles.emplace_back(4 + rng.Next(40), 4 + rng.Next(40), i);
  int side = 0;
  const auto out = Pack(200, false, 1, 0, tiles, &side);
  ASSERT_EQ(out.size(), tiles.size());
  std::vector<int> seen(tiles.size(), 0);
  int flipped = 0, wide = 0;
  for (const ZELTile& t : out) {
    const ZELTile& in = tiles[static_cast<std::size_t>(t.patchIndex)];
    ++seen[static_cast<std::size_t>(t.patchIndex)];
    EXPECT_EQ(t.Width(), t.flipped ? in.Height() : in.Width());
    EXPECT_EQ(t.Height(), t.flipped ? in.Width() : in.Height());
    EXPECT_GE(t.x0, 0);
    EXPECT_GE(t.y0, 0);
    EXPECT_LE(t.x1, side);
    EXPECT_LE(t.y1, side);
    flipped += t.flipped;
    wide += in.Width() > in.Height();
  }
  for (int n : seen) EXPECT_EQ(n, 1);
  EXPECT_GT(flipped, 0);
  EXPECT_GT(wide, 0);
  for (std::size_t i = 0; i < out.size(); ++i)
    for (std::size_t j = i + 1; j < out.size(); ++j) {
      const bool apart = out[i].x1 <= out[j].x0 || out[j].x1 <= out[i].x0 || out[i].y1 <= out[j].y0 ||
                         out[j].y1 <= out[i].y0;
      EXPECT_TRUE(apart) << i << " " << j;
    }
}

TEST(SimpleTiler, UnpackableSetThrowsInsteadOfShrinkingForever) {
  // Tiles of at least 5 texels never fit a fixed map of 4.
  try {
    Pack(4, true, 1, 2, {ZELTile(100, 100, 0)});
    FAIL() << "no throw";
  } catch (const CVGException& e) {
    EXPECT_STREQ(e.what(), "texture patches do not fit the map");
  }
  // More 1 x 1 tiles than a 4 x 4 map can hold.
  std::vector<ZELTile> many(40, ZELTile(3, 3, 0));
  EXPECT_THROW(Pack(4, true, 1, 0, many), CVGException);
}

TEST(SimpleTiler, IndexedPlacementMatchesListScan) {
  struct Case {
    int count, size, block, pad, maxSide;
    bool fixed;
  };
  const Case cases[] = {{30, 256, 1, 2, 60, false}, {200, 512, 1, 2, 80, false}, {200, 512, 4, 1, 80, true},
                        {500, 700, 1, 2, 40, false}, {500, 300, 2, 2, 120, true}, {1500, 1024, 1, 1, 30, false}};
  for (std::uint32_t seed = 1; seed <= 3; ++seed)
    for (const Case& c : cases) {
      Lcg rng{seed * 977u + static_cast<std::uint32_t>(c.count)};
      std::vector<ZELTile> tiles;
      for (int i = 0; i < c.count; ++i) {
        // Random aspects, and repeated heights so that order among equals
        // matters.
        const int w = 1 + rng.Next(c.maxSide), h = rng.Next(4) == 0 ? 10 : 1 + rng.Next(c.maxSide);
        tiles.emplace_back(w, h, i);
      }
      ListTiler reference(c.size, c.fixed, c.block, c.pad);
      const std::vector<ZELTile> expected = reference.Pack(tiles);
      int side = 0;
      const std::vector<ZELTile> got = Pack(c.size, c.fixed, c.block, c.pad, tiles, &side);
      SCOPED_TRACE("seed " + std::to_string(seed) + " count " + std::to_string(c.count));
      EXPECT_EQ(side, reference.size);
      ASSERT_EQ(got.size(), expected.size());
      for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]) << i;
    }
}

}  // namespace
