/*
 * Copies a mesh out of the shared lists, runs a collapse engine made for that one call and writes
 * the result back. The usual path gets a collapse map and a permutation from the engine, puts the
 * vertices into collapse order, then cuts the list at the wanted count and sends each corner along
 * the map. The in-place path and the pair collapse take the reduced mesh directly. The lists are
 * assigned only after the engine returns, so an exception from it leaves them as they were.
 */
#include "mesh/ZELDecimator.h"

#include <algorithm>
#include <vector>

#include "core/CVGException.h"
#include "mesh/ZELCollapseEngine.h"

ZELDecimator::ZELDecimator(int target, double costBound, double curvatureOffset, bool lengthOnly)
    : target(target), costBound(costBound), lengthOnly(lengthOnly), curvatureOffset(curvatureOffset) {}

void ZELDecimator::ApplySettings(ZELCollapseEngine& engine) const {
  engine.settings.progress = progress;
  engine.settings.curvatureOffset = static_cast<float>(curvatureOffset);
  engine.settings.lengthOnly = lengthOnly;
}

hvector<int> ZELDecimator::Run(hvector<ZELFloatVector3>& vertices, hvector<ZELSimpleTriangle>& triangles,
                               int count, std::span<const std::uint8_t> lockFlags, bool keepAll, int& result) {
  const int n = static_cast<int>(vertices.size());
  std::vector<ZELFloatVector3> points(vertices.begin(), vertices.end());
  std::vector<ZELSimpleTriangle> corners(triangles.begin(), triangles.end());
  ZELCollapseEngine engine;
  ApplySettings(engine);
  // Must come before the driver, which adds unlocked vertices of its own when it finds none.
  if (!lockFlags.empty()) engine.AddWeightedCollapseVertices(points, lockFlags, {});
  std::vector<int> map;
  std::vector<int> permutation;
  // A count of n goes in as 0, meaning no target, so only the cost bound ends the run.
  result = engine.DecimateToBound(points, corners, map, permutation, costBound, count == n ? 0 : count);
  // The bound can stop the engine above the target, and vertices before that position have no
  // collapse to follow. With 100 vertices, target 20 and a stop at 35, the cut moves up to 35.
  if (!keepAll && result > count) count = std::min(result, n);
  if (keepAll) count = n;
  // Has to precede the mapping below: the map is indexed by collapse position, while the corners
  // still hold input indices here.
  ReorderCollapseVertices(permutation, points, corners);

  hvector<ZELFloatVector3> kept(points.data(), points.data() + count);
  hvector<ZELSimpleTriangle> mapped;
  mapped.reserve(corners.size());
  for (const ZELSimpleTriangle& t : corners) {
    const int a = MapCollapsedVertex(t[0], count, map);
    const int b = MapCollapsedVertex(t[1], count, map);
    const int c = MapCollapsedVertex(t[2], count, map);
    // Corners that landed on the same vertex leave no area, so the triangle goes.
    if (a != b && b != c && a != c) mapped.push_back({a, b, c});
  }
  vertices = kept;
  triangles = mapped;
  return hvector<int>(map.data(), map.data() + map.size());
}

void ZELDecimator::Decimate(hvector<ZELFloatVector3>& vertices, hvector<ZELSimpleTriangle>& triangles) {
  if (alternativePath) {
    std::vector<ZELFloatVector3> points(vertices.begin(), vertices.end());
    std::vector<ZELSimpleTriangle> corners(triangles.begin(), triangles.end());
    ZELCollapseEngine engine;
    ApplySettings(engine);
    // The engine overwrites its target argument with the count reached; the copy keeps the member
    // intact for the next call.
    int reached = target;
    engine.DecimateInPlace(points, corners, costBound, reached);
    vertices = hvector<ZELFloatVector3>(points.data(), points.data() + points.size());
    triangles = hvector<ZELSimpleTriangle>(corners.data(), corners.data() + corners.size());
    return;
  }
  const int n = static_cast<int>(vertices.size());
  int result = 0;
  // Target 0 arrives as count 0, which Run raises to the count where the engine stopped.
  Run(vertices, triangles, std::min(target, n), {}, false, result);
}

hvector<int> ZELDecimator::DecimateWithMap(hvector<ZELFloatVector3>& vertices,
                                           hvector<ZELSimpleTriangle>& triangles, int& minimumCount,
                                           std::span<const std::uint8_t> lockFlags) {
  if (!lockFlags.empty() && lockFlags.size() != vertices.size())
    throw CVGException("vertex attributes do not match the vertices");
  int result = 0;
  hvector<int> map = Run(vertices, triangles, static_cast<int>(vertices.size()), lockFlags, true, result);
  minimumCount = result;
  return map;
}

void CollapseVertexPairs(hvector<ZELFloatVector3>& vertices, hvector<ZELSimpleTriangle>& triangles,
                         const hvector<std::pair<int, int>>& pairs) {
  std::vector<ZELFloatVector3> points(vertices.begin(), vertices.end());
  std::vector<ZELSimpleTriangle> corners(triangles.begin(), triangles.end());
  std::vector<int> first;
  std::vector<int> second;
  first.reserve(pairs.size());
  second.reserve(pairs.size());
  for (const auto& [a, b] : pairs) {
    first.push_back(a);
    second.push_back(b);
  }
  // Runs with the engine's default settings, as no decimator supplies any.
  ZELCollapseEngine engine;
  engine.CollapseListedEdges(points, corners, first, second);
  vertices = hvector<ZELFloatVector3>(points.data(), points.data() + points.size());
  triangles = hvector<ZELSimpleTriangle>(corners.data(), corners.data() + corners.size());
}

// Each step must lead to a lower position for the loop to end. With n = 4, map[6] = 4 and map[4] =
// 1, vertex 6 goes to 4 and then to 1. Without the test for n < 1, no index could ever satisfy the
// loop.
int MapCollapsedVertex(int i, int n, std::span<const int> map) {
  if (n < 1) return 0;
  while (i >= n) i = map[static_cast<std::size_t>(i)];
  return i;
}

int FindPatchTexCoord(int vertex, std::span<const ZELSimpleTriangle> triangles,
                      std::span<const ZELSimpleTriangle> texTriangles) {
  for (std::size_t k = 0; k < triangles.size() && k < texTriangles.size(); ++k)
    for (int c = 0; c < 3; ++c)
      if (triangles[k][c] == vertex) return texTriangles[k][c];
  return -1;
}
