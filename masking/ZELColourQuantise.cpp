// Octree colour quantisation.

#include "masking/ZELColourQuantise.h"

#include <limits>

#include "core/CVGException.h"

// Reduces the colours of an image's selected pixels to a small palette and repaints the whole
// image with it. Each selected colour descends the octree, growing nodes where the path is new,
// and is added to a leaf; folds then bring the leaf count back within the limit. Parents own their
// children, while the per-level lists merely point at interior nodes, so a node leaves its list
// when it is folded, before a later fold can free it. The finished palette stands apart from the
// tree: pixels are matched by distance, not by the leaf their colour fell into.
struct ZELColourOctree::Node {
  bool leaf = false;
  int count = 0;
  long long red = 0, green = 0, blue = 0;
  std::array<std::unique_ptr<Node>, 8> children{};
  Node* nextReducible = nullptr;
};

ZELColourOctree::ZELColourOctree() = default;
ZELColourOctree::~ZELColourOctree() = default;

std::unique_ptr<ZELColourOctree::Node> ZELColourOctree::NewNode(int level) {
  auto made = std::make_unique<Node>();
  Node* node = made.get();
  if (level == kDepth) {
    node->leaf = true;
    ++leafCount;
  } else {
    // Pushing at the front keeps the newest node at the head, where ReduceOne takes it.
    node->nextReducible = reducible[static_cast<std::size_t>(level)];
    reducible[static_cast<std::size_t>(level)] = node;
  }
  return made;
}

void ZELColourOctree::Add(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  std::unique_ptr<Node>* at = &root;
  for (int level = 0;; ++level) {
    if (!*at) *at = NewNode(level);
    Node* node = at->get();
    // A fold may have left a leaf above level 8, so the descent ends at the first leaf met and the
    // colour joins its mean.
    if (node->leaf) {
      ++node->count;
      node->red += r;
      node->green += g;
      node->blue += b;
      return;
    }
    const int shift = 7 - level;
    const int mask = 0x80 >> level;
    // The colour (200, 100, 50) goes to child 4 at level 0 (bits 1, 0, 0) and to child 6 at level
    // 1 (bits 1, 1, 0).
    const int child = 4 * ((r & mask) >> shift) + 2 * ((g & mask) >> shift) + ((b & mask) >> shift);
    at = &node->children[static_cast<std::size_t>(child)];
  }
}

bool ZELColourOctree::ReduceOne() {
  int level = kDepth - 1;
  while (level > 0 && reducible[static_cast<std::size_t>(level)] == nullptr) --level;
  Node* node = reducible[static_cast<std::size_t>(level)];
  if (node == nullptr) return false;
  reducible[static_cast<std::size_t>(level)] = node->nextReducible;
  node->nextReducible = nullptr;
  int children = 0;
  // The children are all leaves: an interior one would stand on the next level's list, which was
  // found empty. Their totals are therefore complete, and freeing them leaves no dangling list
  // pointer.
  for (std::unique_ptr<Node>& child : node->children) {
    if (!child) continue;
    node->count += child->count;
    node->red += child->red;
    node->green += child->green;
    node->blue += child->blue;
    child.reset();
    ++children;
  }
  node->leaf = true;
  leafCount += 1 - children;
  return true;
}

std::vector<ZELPaletteColour> ZELColourOctree::Palette() const {
  std::vector<ZELPaletteColour> out;
  auto visit = [&](const Node* node, auto&& self) -> void {
    if (node == nullptr) return;
    if (node->leaf) {
      if (node->count > 0)
        out.push_back({static_cast<std::uint8_t>(node->red / node->count),
                       static_cast<std::uint8_t>(node->green / node->count),
                       static_cast<std::uint8_t>(node->blue / node->count)});
      return;
    }
    for (const auto& child : node->children) self(child.get(), self);
  };
  visit(root.get(), visit);
  return out;
}

std::vector<ZELPaletteColour> ZELColourOctree::Build(const std::vector<ZELPaletteColour>& colours,
                                                     int maxColours) {
  ZELColourOctree tree;
  for (const ZELPaletteColour& c : colours) {
    tree.Add(c.r, c.g, c.b);
    // Folding a node with a single child does not lower the count, hence the loop: black then
    // white with a limit of 1 take 15 folds, seven on each branch and then the root.
    while (tree.LeafCount() > maxColours)
      if (!tree.ReduceOne()) break;
  }
  return tree.Palette();
}

int ZELColourQuantiser::Nearest(const std::vector<ZELPaletteColour>& palette, std::uint8_t r, std::uint8_t g,
                                std::uint8_t b) {
  int best = -1;
  int least = std::numeric_limits<int>::max();
  for (std::size_t k = 0; k < palette.size(); ++k) {
    const int dr = r - palette[k].r, dg = g - palette[k].g, db = b - palette[k].b;
    const int d = dr * dr + dg * dg + db * db;
    if (d < least) {
      least = d;
      best = static_cast<int>(k);
    }
  }
  return best;
}

void ZELColourQuantiser::Quantise(RGBImage& image, const ByteImage& mask, ByteImage& index,
                                  std::vector<ZELPaletteColour>& palette, int colourCount) {
  if (colourCount < 1 || colourCount > 256) throw CVGException("illegal colour count");
  const int w = image.Width(), h = image.Height();
  if (mask.Width() != w || mask.Height() != h) throw CVGException("mask and image differ in size");
  std::vector<ZELPaletteColour> colours;
  for (int y = 0; y < h; ++y) {
    const RGBPixel* row = image.ConstRow(y);
    const auto* m = mask.ConstRow(y);
    for (int x = 0; x < w; ++x)
      if (m[x].value != 0) colours.push_back({row[x].r, row[x].g, row[x].b});
  }
  palette = ZELColourOctree::Build(colours, colourCount);
  ByteImage indices(w, h);
  indices.Fill(CVGPixelOf<CVGItCl, char>(0));
  // With an empty palette Nearest would return -1, which cannot index the palette.
  if (!palette.empty()) {
    // Photographs hold many pixels of few colours: each exact colour is
    // looked up once when the image is large.
    std::vector<std::int16_t> cache;
    // One slot per 24-bit colour, -1 until looked up; a signed 16-bit slot holds that marker
    // beside the indices 0 to 255.
    if (static_cast<long long>(w) * h > (1 << 16)) cache.assign(std::size_t{1} << 24, -1);
    for (int y = 0; y < h; ++y) {
      RGBPixel* row = image.Row(y);
      auto* out = indices.Row(y);
      for (int x = 0; x < w; ++x) {
        RGBPixel& p = row[x];
        int k;
        if (cache.empty()) {
          k = Nearest(palette, p.r, p.g, p.b);
        } else {
          auto& slot = cache[(static_cast<std::size_t>(p.r) << 16) | (static_cast<std::size_t>(p.g) << 8) | p.b];
          if (slot < 0) slot = static_cast<std::int16_t>(Nearest(palette, p.r, p.g, p.b));
          k = slot;
        }
        out[x].value = static_cast<std::uint8_t>(k);
        const ZELPaletteColour& c = palette[static_cast<std::size_t>(k)];
        p = RGBPixel(c.r, c.g, c.b);
      }
    }
  }
  index = indices;
}
