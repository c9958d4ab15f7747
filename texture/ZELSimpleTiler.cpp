#include "texture/ZELSimpleTiler.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "core/CVGException.h"

void ZELTile::Flip() {
  std::swap(x0, y0);
  std::swap(x1, y1);
  flipped = !flipped;
  for (ZELTile& child : children) child.Flip();
}

// The pending tiles of one attempt in their fixed order (tallest first, equal
// heights as they came), with a tree of the smallest width of every range of
// positions; a placed tile counts as infinitely wide. Tiles only leave during
// an attempt, so the order never changes and every scan of the list for the
// first fitting tile becomes a search down the tree.
class ZELSimpleTiler::Pending {
public:
  explicit Pending(std::vector<ZELTile> entering) : tiles(std::move(entering)) {
    std::stable_sort(tiles.begin(), tiles.end(),
                     [](const ZELTile& a, const ZELTile& b) { return a.Height() > b.Height(); });
    heights.reserve(tiles.size());
    for (const ZELTile& t : tiles) heights.push_back(t.Height());
    leaves = 1;
    while (leaves < tiles.size()) leaves *= 2;
    tree.assign(2 * leaves, INT_MAX);
    for (std::size_t i = 0; i < tiles.size(); ++i) tree[leaves + i] = tiles[i].Width();
    for (std::size_t n = leaves - 1; n >= 1; --n) tree[n] = std::min(tree[2 * n], tree[2 * n + 1]);
    left = tiles.size();
  }

  bool Empty() const { return left == 0; }
  const ZELTile& At(std::size_t i) const { return tiles[i]; }

  // The first pending tile, in order, no taller than maxHeight and narrower
  // than widthBelow; -1 when there is none.
  long First(int maxHeight, int widthBelow) const {
    // Heights fall along the order: skip the taller ones.
    const auto lo = static_cast<std::size_t>(
        std::partition_point(heights.begin(), heights.end(), [&](int h) { return h > maxHeight; }) -
        heights.begin());
    if (lo >= tiles.size()) return -1;
    return Search(1, 0, leaves, lo, widthBelow);
  }

  ZELTile Take(std::size_t i) {
    std::size_t n = leaves + i;
    tree[n] = INT_MAX;
    for (n /= 2; n >= 1; n /= 2) tree[n] = std::min(tree[2 * n], tree[2 * n + 1]);
    --left;
    return tiles[i];
  }

private:
  long Search(std::size_t node, std::size_t nodeLo, std::size_t nodeHi, std::size_t lo,
              int widthBelow) const {
    if (nodeHi <= lo || tree[node] >= widthBelow) return -1;
    if (nodeHi - nodeLo == 1) return static_cast<long>(nodeLo);
    const std::size_t mid = (nodeLo + nodeHi) / 2;
    const long found = Search(2 * node, nodeLo, mid, lo, widthBelow);
    return found >= 0 ? found : Search(2 * node + 1, mid, nodeHi, lo, widthBelow);
  }

  std::vector<ZELTile> tiles;
  std::vector<int> heights;
  std::vector<int> tree;
  std::size_t leaves = 1;
  std::size_t left = 0;
};

ZELSimpleTiler::ZELSimpleTiler(int size_, bool fixedSize_, int block_, int pad_, bool leastSideAlways_)
    : fixedSize(fixedSize_), size(size_), block(block_ < 1 ? 1 : block_), pad(pad_), leastSideAlways(leastSideAlways_) {}

ZELSimpleTiler::~ZELSimpleTiler() = default;

namespace {

// Moves a tile so that its lower corner is (x, y).
void MoveTo(ZELTile& tile, int x, int y) {
  const int w = tile.Width(), h = tile.Height();
  tile.x0 = x;
  tile.x1 = x + w;
  tile.y0 = y;
  tile.y1 = y + h;
}

}  // namespace

hvector<ZELTile> ZELSimpleTiler::Pack(hvector<ZELTile> tiles) {
  const int startSize = size;
  double scale = 1.25;
  double step = 0.1;
  hvector<ZELTile> out;
  for (;;) {
    out = hvector<ZELTile>();
    const double factor = fixedSize ? scale : 1.0;
    double total = 0.0;
    std::vector<ZELTile> entering;
    entering.reserve(tiles.size());
    for (const ZELTile& tile : tiles) {
      ZELTile copy = tile;
      const double w = copy.Width() * factor, h = copy.Height() * factor;
      if (!(w < INT_MAX && h < INT_MAX)) throw CVGException("texture patches do not fit the map");
      int o = static_cast<int>(w), t = static_cast<int>(h);
      if (o == 0) o = 1;
      if (t == 0) t = 1;
      if (factor > 0.3 || leastSideAlways) {
        o = block * ((o - 1) / block + 1);
        t = block * ((t - 1) / block + 1);
        o = std::max(o, 2 * pad + 2);
        t = std::max(t, 2 * pad + 2);
      }
      total += static_cast<double>(o) * t;
      copy.x1 = copy.x0 + o;
      copy.y1 = copy.y0 + t;
      if (t < o) copy.Flip();
      entering.push_back(std::move(copy));
    }
    if (!fixedSize) {
      const double side = startSize / scale;
      if (!(side < INT_MAX)) {
        size = startSize;
        throw CVGException("texture patches do not fit the map");
      }
      size = block * (static_cast<int>(side) / block);
    }
    pending = std::make_unique<Pending>(std::move(entering));
    PackRect(0, size, size, 0, out);
    const bool placedAll = pending->Empty();
    pending.reset();
    if (!placedAll) {
      // No lower bound on the scale would let it fall through zero.
      if (scale - step <= 0.0) {
        size = startSize;
        throw CVGException("texture patches do not fit the map");
      }
      scale -= step;
      continue;
    }
    if (total / (static_cast<double>(size) * size) >= 0.95) break;
    step /= 2.0;
    scale += step;
    if (step < 0.00625) break;
  }
  return out;
}

void ZELSimpleTiler::PackRect(int x0, int x1, int y1, int y0, hvector<ZELTile>& out) {
  if (!pending) return;
  // The free rectangles still to fill, the next on top: a split pushes its
  // second half first so that the first is filled completely before it.
  struct Free {
    int x0, x1, y1, y0;
  };
  std::vector<Free> todo{{x0, x1, y1, y0}};
  while (!todo.empty()) {
    Free r = todo.back();
    todo.pop_back();
    for (;;) {
      const int freeW = r.x1 - r.x0, freeH = r.y1 - r.y0;
      const long g = pending->First(freeH, freeW);
      const long e = pending->First(freeW, freeH);
      if (g < 0 && e < 0) break;
      bool upright;
      if (g >= 0 && e >= 0) {
        const double hg = pending->At(static_cast<std::size_t>(g)).Height();
        const double he = pending->At(static_cast<std::size_t>(e)).Height();
        if (1.25 * he <= hg)
          upright = true;
        else if (1.25 * hg <= he)
          upright = false;
        else
          upright = hg / freeH > he / freeW;
      } else {
        upright = g >= 0;
      }
      if (upright) {
        const int h = pending->At(static_cast<std::size_t>(g)).Height();
        if (h < 0.85 * freeH) {
          todo.push_back({r.x0, r.x1, r.y1, r.y0 + h});
          todo.push_back({r.x0, r.x1, r.y0 + h, r.y0});
          break;
        }
        ZELTile tile = pending->Take(static_cast<std::size_t>(g));
        MoveTo(tile, r.x0, r.y0);
        r.x0 += tile.Width();
        out.push_back(std::move(tile));
      } else {
        ZELTile turned = pending->At(static_cast<std::size_t>(e));
        turned.Flip();
        const int w = turned.Width();
        if (w < 0.85 * freeW) {
          todo.push_back({r.x0 + w, r.x1, r.y1, r.y0});
          todo.push_back({r.x0, r.x0 + w, r.y1, r.y0});
          break;
        }
        pending->Take(static_cast<std::size_t>(e));
        MoveTo(turned, r.x0, r.y0);
        r.y0 += turned.Height();
        out.push_back(std::move(turned));
      }
    }
  }
}
