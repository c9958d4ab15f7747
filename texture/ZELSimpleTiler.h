#pragma once
// The texture atlas's tiles and the simple tiler that packs one tile per
// texture patch into a square map.
//
// The tiler searches over one scale factor: with a free map size the map side
// is the starting size divided by the factor, with a fixed size the factor
// scales the tiles instead. It stops at the first try that places every tile
// with a fill of 95 % or more, or when its step has become too small. Inside
// one map, placement is a recursive guillotine packing that always takes the
// tallest tile that fits.

#include <memory>
#include <vector>

#include "core/CVGHandle.h"

// A tile of the atlas, in texels.
struct ZELTile {
  int x0 = 0;  // lower x
  int x1 = 0;  // upper x
  int y1 = 0;  // upper y
  int y0 = 0;  // lower y
  // Never filled by the simple tiler; copying and flipping carry them along.
  std::vector<ZELTile> children;
  // Whether the tile is transposed relative to the box it was made from.
  bool flipped = false;
  int patchIndex = -1;

  ZELTile() = default;
  // The rectangle 0..width by 0..height of one patch, not flipped.
  ZELTile(int width, int height, int patch) : x1(width), y1(height), patchIndex(patch) {}
  // A search probe: the rectangle alone.
  ZELTile(int lowerX, int upperX, int upperY, int lowerY)
      : x0(lowerX), x1(upperX), y1(upperY), y0(lowerY) {}

  int Width() const { return x1 - x0; }
  int Height() const { return y1 - y0; }
  // Exchanges the x and y ranges and negates the flipped flag, children too.
  void Flip();

  friend bool operator==(const ZELTile&, const ZELTile&) = default;
};

class ZELSimpleTiler {
public:
  // size: the starting (or fixed) map side; pad: the patch border, which
  // makes a tile side at least 2 pad + 2 while the scale factor is above
  // 0.3 (below it tiles shrink freely, to fit a small map), at every factor
  // with leastSideAlways.
  ZELSimpleTiler(int size, bool fixedSize, int block, int pad, bool leastSideAlways = false);
  ~ZELSimpleTiler();
  ZELSimpleTiler(const ZELSimpleTiler&) = delete;
  ZELSimpleTiler& operator=(const ZELSimpleTiler&) = delete;

  // Places every tile, each possibly transposed, and sets the final map
  // side. Throws CVGException "texture patches do not fit the map" when the
  // scale search runs out before every tile found a place.
  hvector<ZELTile> Pack(hvector<ZELTile> tiles);

  // Places pending tiles into the free rectangle x0..x1 by y0..y1, appending
  // each placed tile to out.
  void PackRect(int x0, int x1, int y1, int y0, hvector<ZELTile>& out);

  int GetSize() const { return size; }

private:
  // One attempt's pending tiles: tallest first, equal heights in the order
  // they came, with an index answering "the first pending tile at or below a
  // height and narrower than a width".
  class Pending;

  bool fixedSize;
  int size;
  int block;
  int pad;
  bool leastSideAlways;
  std::unique_ptr<Pending> pending;
};
