// Texture patches: patch growth on geodesic spheres of about 10k, 100k and
// 500k triangles and on a noisy 100k sphere (triangles per second, patches,
// isolated triangles, fill), then packing of those tile sets and of 100,
// 1,000 and 20,000 random-aspect tiles, free and fixed size. Beside every
// packing, on the same tiles in the same run, a plain shelf packer (sort by
// height, fill rows; free size: the smallest square side found by bisection;
// fixed size: the largest tile scale that fits): its fill ratio and time.
// Times are medians of processor milliseconds; "members" is a hash of the
// patches' members in order (equal hashes, same patches).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <tuple>
#include <vector>

#include "BenchTiming.h"
#include "mesh/ZELArrayTriangulation.h"
#include "texture/ZELPatchGenerator.h"
#include "texture/ZELSimpleTiler.h"

namespace {

struct Mesh {
  hvector<ZELFloatVector3> vertices;
  hvector<ZELSimpleTriangle> triangles;
};

// The icosahedron with every edge cut into n, its points on the unit sphere
// (20 n^2 triangles), each radius scaled by 1 + noise * (uniform -1..1).
Mesh GeodesicSphere(int n, double noise) {
  const double g = (1.0 + std::sqrt(5.0)) / 2.0;
  const double p[12][3] = {{-1, g, 0}, {1, g, 0}, {-1, -g, 0}, {1, -g, 0}, {0, -1, g}, {0, 1, g},
                           {0, -1, -g}, {0, 1, -g}, {g, 0, -1}, {g, 0, 1}, {-g, 0, -1}, {-g, 0, 1}};
  const int f[20][3] = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11}, {1, 5, 9},  {5, 11, 4},
                        {11, 10, 2}, {10, 7, 6}, {7, 1, 8},   {3, 9, 4},  {3, 4, 2},   {3, 2, 6},  {3, 6, 8},
                        {3, 8, 9},  {4, 9, 5},  {2, 4, 11},  {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
  Mesh mesh;
  std::map<std::tuple<long long, long long, long long>, int> index;
  std::uint32_t seed = 12345;
  auto vertex = [&](double x, double y, double z) {
    const double r = std::sqrt(x * x + y * y + z * z);
    x /= r, y /= r, z /= r;
    const auto key = std::make_tuple(std::llround(x * 1e7), std::llround(y * 1e7), std::llround(z * 1e7));
    auto [it, added] = index.try_emplace(key, static_cast<int>(mesh.vertices.size()));
    if (added) {
      seed = seed * 1664525u + 1013904223u;
      const double s = 1.0 + noise * (2.0 * ((seed >> 8) & 0xFFFF) / 65535.0 - 1.0);
      mesh.vertices.push_back({static_cast<float>(x * s), static_cast<float>(y * s), static_cast<float>(z * s)});
    }
    return it->second;
  };
  for (const auto& t : f) {
    const double* a = p[t[0]];
    const double* b = p[t[1]];
    const double* c = p[t[2]];
    std::vector<std::vector<int>> row(static_cast<std::size_t>(n + 1));
    for (int i = 0; i <= n; ++i)
      for (int j = 0; j <= n - i; ++j) {
        const double u = static_cast<double>(i) / n, v = static_cast<double>(j) / n, w = 1.0 - u - v;
        row[static_cast<std::size_t>(i)].push_back(
            vertex(w * a[0] + u * b[0] + v * c[0], w * a[1] + u * b[1] + v * c[1], w * a[2] + u * b[2] + v * c[2]));
      }
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n - i; ++j) {
        const auto& r0 = row[static_cast<std::size_t>(i)];
        const auto& r1 = row[static_cast<std::size_t>(i + 1)];
        mesh.triangles.push_back({r0[static_cast<std::size_t>(j)], r1[static_cast<std::size_t>(j)],
                                  r0[static_cast<std::size_t>(j + 1)]});
        if (j + 1 < n - i)
          mesh.triangles.push_back({r1[static_cast<std::size_t>(j)], r1[static_cast<std::size_t>(j + 1)],
                                    r0[static_cast<std::size_t>(j + 1)]});
      }
  }
  return mesh;
}

struct Tile {
  int w, h;
};

// Rows of tiles, tallest first, in a square of the given side; false when
// they do not all fit.
bool ShelfFits(const std::vector<Tile>& sorted, int side, double scale, double* area) {
  int x = 0, y = 0, rowHeight = 0;
  double used = 0.0;
  for (const Tile& t : sorted) {
    const int w = std::max(1, static_cast<int>(t.w * scale)), h = std::max(1, static_cast<int>(t.h * scale));
    if (w > side) return false;
    if (x + w > side) {
      y += rowHeight;
      x = 0;
      rowHeight = 0;
    }
    if (rowHeight == 0) rowHeight = h;
    if (y + h > side) return false;
    x += w;
    used += static_cast<double>(w) * h;
  }
  *area = used;
  return true;
}

struct ShelfResult {
  int side;
  double scale, fill;
};

ShelfResult Shelf(std::vector<Tile> tiles, bool fixed, int side) {
  std::stable_sort(tiles.begin(), tiles.end(), [](const Tile& a, const Tile& b) { return a.h > b.h; });
  double area = 0.0;
  if (!fixed) {
    int lo = 1, hi = 1;
    while (!ShelfFits(tiles, hi, 1.0, &area)) hi *= 2;
    while (lo < hi) {
      const int mid = lo + (hi - lo) / 2;
      if (ShelfFits(tiles, mid, 1.0, &area))
        hi = mid;
      else
        lo = mid + 1;
    }
    ShelfFits(tiles, lo, 1.0, &area);
    return {lo, 1.0, area / (static_cast<double>(lo) * lo)};
  }
  double lo = 0.0, hi = 4.0;
  for (int i = 0; i < 40; ++i) {
    const double mid = 0.5 * (lo + hi);
    if (ShelfFits(tiles, side, mid, &area))
      lo = mid;
    else
      hi = mid;
  }
  ShelfFits(tiles, side, lo, &area);
  return {side, lo, area / (static_cast<double>(side) * side)};
}

void ComparePacking(const char* name, const std::vector<Tile>& tiles, int side) {
  hvector<ZELTile> input;
  for (std::size_t i = 0; i < tiles.size(); ++i) input.push_back(ZELTile(tiles[i].w, tiles[i].h, static_cast<int>(i)));
  for (const bool fixed : {false, true}) {
    int ourSide = 0;
    double ourArea = 0.0;
    const int runs = tiles.size() > 5000 ? 3 : 7;
    const double ourMs = bench::MedianMs(runs, [&] {
      ZELSimpleTiler tiler(side, fixed, 1, 2);
      const hvector<ZELTile> out = tiler.Pack(input);
      ourSide = tiler.GetSize();
      ourArea = 0.0;
      for (const ZELTile& t : out) ourArea += static_cast<double>(t.Width()) * t.Height();
    });
    ShelfResult shelf{};
    const double shelfMs = bench::MedianMs(runs, [&] { shelf = Shelf(tiles, fixed, side); });
    std::printf("  %-24s %-5s ours: side %5d fill %.3f %9.2f ms | shelf: side %5d scale %.3f fill %.3f %9.2f ms\n",
                name, fixed ? "fixed" : "free", ourSide, ourArea / (static_cast<double>(ourSide) * ourSide), ourMs,
                shelf.side, shelf.scale, shelf.fill, shelfMs);
  }
}

}  // namespace

int main() {
  std::printf("Patch growth (median processor ms of 3 runs; map 768, pad 1.5)\n");
  struct Case {
    const char* name;
    int n;
    double noise;
  };
  const Case cases[] = {{"sphere 10k", 22, 0.0}, {"sphere 100k", 71, 0.0}, {"sphere 500k", 158, 0.0},
                        {"noisy sphere 100k", 71, 0.02}};
  std::vector<std::pair<const char*, std::vector<Tile>>> tileSets;
  for (const Case& c : cases) {
    const Mesh mesh = GeodesicSphere(c.n, c.noise);
    const ZELArrayTriangulation tri(mesh.vertices, mesh.triangles);
    ZELPatchGenerator result;
    const double ms = bench::MedianMs(c.n > 100 ? 1 : 3, [&] {
      ZELPatchGenerator g;
      g.mapSize = 768;
      g.pad = 1.5;
      g.Generate(tri);
      result = g;
    });
    double area = 0.0;
    std::vector<Tile> tiles;
    for (const ZELRect& r : result.tileRects) {
      area += static_cast<double>(r[1] - r[0]) * (r[2] - r[3]);
      tiles.push_back({r[1] - r[0], r[2] - r[3]});
    }
    // FNV-1a over the patches' members in order: equal figures, same patches.
    std::uint64_t hash = 1469598103934665603ull;
    for (const hvector<int>& patch : result.patches) {
      for (const int t : patch) hash = (hash ^ static_cast<std::uint32_t>(t)) * 1099511628211ull;
      hash = (hash ^ 0xFFFFFFFFu) * 1099511628211ull;
    }
    const std::size_t n = mesh.triangles.size();
    std::printf("  %-20s %7zu triangles %9.1f ms %10.0f triangles/s  patches %5zu isolated %5d fill %.3f compactness %.3f"
                " members %016llx\n",
                c.name, n, ms, n / (ms / 1e3), result.patchSizes.size(), result.isolatedCount,
                area / (768.0 * 768.0), result.cumulativeCompactness, static_cast<unsigned long long>(hash));
    tileSets.emplace_back(c.name, tiles);
  }

  std::printf("Packing (start or fixed side 768 for the patch sets, random sets sized to their area; block 1, pad 2)\n");
  for (const auto& [name, tiles] : tileSets) ComparePacking(name, tiles, 768);
  std::uint32_t seed = 99;
  auto next = [&](int n) {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<int>((seed >> 8) % static_cast<std::uint32_t>(n));
  };
  for (const int count : {100, 1000, 20000}) {
    std::vector<Tile> tiles;
    double area = 0.0;
    for (int i = 0; i < count; ++i) {
      // Random aspects from 1:8 to 8:1.
      const int a = 4 + next(28), b = std::max(1, a * (1 + next(8)) / (1 + next(8)));
      tiles.push_back(i % 2 ? Tile{a, b} : Tile{b, a});
      area += static_cast<double>(a) * b;
    }
    char name[32];
    std::snprintf(name, sizeof name, "random %d", count);
    ComparePacking(name, tiles, static_cast<int>(std::sqrt(area)));
  }
  return 0;
}
