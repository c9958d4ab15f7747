// UncrossPolygonSet on the traced outlines of ragged rendered object masks of
// about 1k, 5k, 10k, 20k, 100k and 1M segments (the last a wide ragged band): processor time (median), peak
// resident memory of the call and the number of candidate segment pairs
// that the box sweep hands to the exact tests. When Clipper
// (libpolyclipping-dev) is installed, its SimplifyPolygons runs beside it on
// the same jittered loops (coordinates scaled to integers) with the positive
// fill rule, the region our class-0 loops bound; the area between its
// region and ours is reported in square pixels.

#include <malloc.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "BenchTiming.h"
#include "core/CVGRandom.h"
#include "silhouette/ZELBoundaryTracer.h"
#include "silhouette/ZELLoopUncrosser.h"
#include "silhouette/ZELPolygonSet2D.h"
#include "tests/support/MatFixture.h"
#include "tests/support/MeshFixtures.h"

#ifdef TAVO_HAVE_CLIPPER
#include <polyclipping/clipper.hpp>
#endif

namespace {

using Mask = CVGMemoryArray2D<char>;

// The object mask of a torus filling much of a width x (3/4 width) view,
// made ragged: within band pixels of the outline, 2 x 2 blocks are flipped
// with probability 0.35 (islands of one block still make loops that the
// tracer keeps).
Mask NoisyMask(int width, int band) {
  matfixture::Scene scene;
  scene.width = width;
  scene.height = width * 3 / 4;
  scene.camera = matfixture::LookAtCamera(scene.width, scene.height, 1.1 * width, 200, 50, -8, 3.0);
  scene.supersampling = 2;
  matfixture::MeshObject object;
  const TestMesh torus = TorusMesh(0.35, 0.12, 96, 48);
  for (const ZELFloatVector3& v : std::as_const(torus.vertices))
    object.mesh.vertices.push_back({v.x + 0.05, v.y, v.z + 0.13});
  for (const ZELSimpleTriangle& t : std::as_const(torus.triangles)) object.mesh.triangles.push_back({t[0], t[1], t[2]});
  scene.meshes.push_back(object);
  Mask mask = matfixture::RenderScene(scene).mask;
  const Mask clean = mask;
  const int w = mask.Width(), h = mask.Height();
  // Distance (in pixels, chessboard) to the nearest pixel of the other value,
  // up to band, by repeated growth.
  std::vector<int> near(static_cast<std::size_t>(w * h), band + 1);
  for (int y = 1; y < h - 1; ++y)
    for (int x = 1; x < w - 1; ++x) {
      const auto v = clean.ConstRow(y)[x].value;
      if (clean.ConstRow(y)[x + 1].value != v || clean.ConstRow(y + 1)[x].value != v ||
          clean.ConstRow(y)[x - 1].value != v || clean.ConstRow(y - 1)[x].value != v)
        near[static_cast<std::size_t>(y * w + x)] = 0;
    }
  for (int d = 1; d <= band; ++d)
    for (int y = 1; y < h - 1; ++y)
      for (int x = 1; x < w - 1; ++x) {
        int& n = near[static_cast<std::size_t>(y * w + x)];
        if (n <= d) continue;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx)
            if (near[static_cast<std::size_t>((y + dy) * w + x + dx)] == d - 1) n = d;
      }
  std::mt19937 rng(static_cast<unsigned>(width));
  std::bernoulli_distribution coin(0.35);
  for (int y = 4; y + 2 < h - 4; y += 2)
    for (int x = 4; x + 2 < w - 4; x += 2) {
      if (near[static_cast<std::size_t>(y * w + x)] > band || !coin(rng)) continue;
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
          auto& v = mask.Row(y + dy)[x + dx].value;
          v = v ? 0 : 1;
        }
    }
  return mask;
}

// Peak resident memory (kB) since the last reset.
long PeakKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

#ifdef TAVO_HAVE_CLIPPER
constexpr double kScale = 1024.0;

ClipperLib::Paths ToPaths(const ZELPolygonSet2D& set, bool jitter) {
  ClipperLib::Paths paths;
  int e = 0;
  CVGFixedSizeVector<2> p, q;
  for (unsigned int size : set.PolygonSizes()) {
    ClipperLib::Path path;
    for (unsigned int k = 0; k < size; ++k, ++e) {
      set.GetEdge(e, p, q);
      if (jitter) {  // as UncrossPolygonSet moves the points
        const int r1 = CVGRandom::Next();
        const int r2 = CVGRandom::Next();
        p.x += (r2 / 32767.0 - 0.5) * 0.02;
        p.y += (r1 / 32767.0 - 0.5) * 0.02;
      }
      path.push_back({static_cast<ClipperLib::cInt>(std::llround(p.x * kScale)),
                      static_cast<ClipperLib::cInt>(std::llround(p.y * kScale))});
    }
    paths.push_back(path);
  }
  return paths;
}

double NetArea(const ClipperLib::Paths& paths) {
  double a = 0;
  for (const ClipperLib::Path& p : paths) a += ClipperLib::Area(p);
  return a / (kScale * kScale);
}
#endif

}  // namespace

int main() {
  struct Size {
    int width;
    int band;
  };
  const Size sizes[] = {{300, 3}, {640, 8}, {900, 12}, {1400, 14}, {3000, 40}, {3000, 420}};
  std::printf("UncrossPolygonSet on traced ragged masks (processor ms, median of 7, 3 or 1 runs; peak resident MB above the start of one call)\n");
  std::fflush(stdout);
  std::printf("%8s %8s %8s %10s %10s %12s %7s", "pixels", "segments", "loops", "ms", "peak MB", "cand. pairs", "out");
#ifdef TAVO_HAVE_CLIPPER
  std::printf(" | %12s %7s %14s", "Clipper ms", "loops", "area diff px2");
#endif
  std::printf("\n");
  for (const Size& size : sizes) {
    const Mask mask = NoisyMask(size.width, size.band);
    ZELBoundaryTracer tracer(1, 0, 0.1, 10);
    ZELPolygonSet2D traced;
    tracer.TraceToPolygonSet(mask, traced);

    // Memory first, with the freed heap handed back, so that the peak above
    // the resident size at the start is this call's.
    malloc_trim(0);
    ResetPeak();
    const long before = PeakKb();
    ZELLoopUncrosser uncrosser;
    ZELPolygonSet2D ours;
    CVGRandom::Seed(1);
    UncrossPolygonSet(uncrosser, traced, ours);
    const long peak = PeakKb();
    const int runs = traced.EdgeCount() > 50000 ? 1 : traced.EdgeCount() > 10000 ? 3 : 7;
    const double ms = bench::MedianMs(runs, [&] {
      ZELPolygonSet2D out;
      CVGRandom::Seed(1);
      UncrossPolygonSet(uncrosser, traced, out);
    });
    std::printf("%8d %8d %8d %10.2f %10.1f %12lld %7d", mask.Width() * mask.Height(), traced.EdgeCount(),
                traced.ContourCount(), ms, (peak - before) / 1024.0, uncrosser.CandidatePairs(),
                ours.ContourCount());
#ifdef TAVO_HAVE_CLIPPER
    CVGRandom::Seed(1);
    const ClipperLib::Paths jittered = ToPaths(traced, true);
    ClipperLib::Paths theirs;
    const double clipperMs = bench::MedianMs(runs, [&] {
      ClipperLib::SimplifyPolygons(jittered, theirs, ClipperLib::pftPositive);
    });
    ClipperLib::Clipper difference;
    difference.AddPaths(ToPaths(ours, false), ClipperLib::ptSubject, true);
    difference.AddPaths(theirs, ClipperLib::ptClip, true);
    ClipperLib::Paths between;
    difference.Execute(ClipperLib::ctXor, between, ClipperLib::pftEvenOdd, ClipperLib::pftNonZero);
    std::printf(" | %12.2f %7zu %14.4f", clipperMs, theirs.size(), std::abs(NetArea(between)));
#endif
    std::printf("\n");
    std::fflush(stdout);
  }
  return 0;
}
