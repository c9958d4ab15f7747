#pragma once
// Octree colour quantisation: the colours of the pixels that a mask selects
// are reduced to a palette of at most a given number of entries, and every
// pixel of the image is then mapped to its nearest palette colour.
//
// The octree has depth 8: interior nodes on levels 0 to 7, one leaf per exact
// colour on level 8. Whenever an added colour raises the leaf count above the
// palette size, the most recently created node of the deepest level that
// still has interior nodes is folded into a leaf holding its children's
// counts and channel sums. The palette lists the leaves depth first, children
// in index order (4 R + 2 G + B of the level's bits), each as its mean colour
// (integer division).

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/CVGGenericImage2D.h"

struct ZELPaletteColour {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const ZELPaletteColour&) const = default;
};

// The octree of one quantisation, usable step by step.
class ZELColourOctree {
public:
  static constexpr int kDepth = 8;

  ZELColourOctree();
  ~ZELColourOctree();
  ZELColourOctree(const ZELColourOctree&) = delete;
  ZELColourOctree& operator=(const ZELColourOctree&) = delete;

  void Add(std::uint8_t r, std::uint8_t g, std::uint8_t b);
  // Folds one node into a leaf: the newest node of the deepest level below
  // kDepth whose list of reducible nodes is not empty. False when no node
  // can be reduced.
  bool ReduceOne();
  int LeafCount() const { return leafCount; }
  // The leaves' mean colours, depth first, children in index order.
  std::vector<ZELPaletteColour> Palette() const;

  // Adds the colours in order, reducing after each while there are more than
  // maxColours leaves; the palette that results.
  static std::vector<ZELPaletteColour> Build(const std::vector<ZELPaletteColour>& colours, int maxColours);

private:
  struct Node;
  std::unique_ptr<Node> NewNode(int level);

  std::unique_ptr<Node> root;
  int leafCount = 0;
  std::array<Node*, kDepth + 1> reducible{};
};

class ZELColourQuantiser {
public:
  using RGBPixel = CVGPixelOf<CVGRGBCl, char>;
  using RGBImage = CVGMemoryArray2D<RGBPixel>;
  using ByteImage = CVGMemoryArray2D<char>;

  // Builds a palette of at most colourCount entries (1 to 256) from the
  // pixels where mask is non-zero (row order), then maps every pixel of the
  // image: index receives the image's size and each pixel's palette index,
  // and the pixel takes the entry's colour. With no selected pixel the
  // palette is empty, the image is left as it is and every index is 0.
  // Throws CVGException "mask and image differ in size" or "illegal colour
  // count".
  static void Quantise(RGBImage& image, const ByteImage& mask, ByteImage& index,
                       std::vector<ZELPaletteColour>& palette, int colourCount);

  // The entry of least squared RGB distance, the first one on ties; -1 for an
  // empty palette.
  static int Nearest(const std::vector<ZELPaletteColour>& palette, std::uint8_t r, std::uint8_t g,
                     std::uint8_t b);
};
