// The self-intersection repair, timed on two interpenetrating icospheres of
// about 10k, 160k and 2.6M triangles in all (medians of processor time,
// milliseconds):
//  - the whole Fuse with the optimiser's settings (crossing triangles found
//    and cut out, the cuts joined or closed, components selected);
//  - the whole Fuse with the clip's settings on the same mesh, removing the
//    vertices below z = 0.3 (no detection).
// The repair's lists are copied before each run, outside the timing.
// Prints one JSON object.

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "bench/BenchTiming.h"
#include "core/CVGException.h"
#include "core/CVGRandom.h"
#include "mesh/ZELFuseMesh.h"
#include "tests/support/MeshFixtures.h"

namespace {

// Two unit icospheres, the second moved so that they interpenetrate.
TestMesh SpherePair(int levels) {
  const TestMesh a = Icosphere(levels);
  const TestMesh b = Placed(Icosphere(levels), 1.0, 1.0, 0.1, 0.05);
  TestMesh pair = a;
  const int offset = static_cast<int>(a.vertices.size());
  for (const ZELFloatVector3& v : b.vertices) pair.vertices.push_back(v);
  for (const ZELSimpleTriangle& t : b.triangles) pair.triangles.push_back({t[0] + offset, t[1] + offset, t[2] + offset});
  return pair;
}

std::string Fixed(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", v);
  return text;
}

std::string FuseRow(const TestMesh& mesh, const ZELFuseSettings& settings, const std::set<int>& remove, int runs) {
  ZELFuseStatus status = ZELFuseStatus::NothingFound;
  ZELFuseStatistics statistics;
  std::size_t triangles = 0;
  std::vector<double> times;
  try {
    for (int r = 0; r < runs; ++r) {
      // Private copies, so that the run pays for no shared-list detach.
      hvector<ZELFloatVector3> vertices(mesh.vertices.data(), mesh.vertices.data() + mesh.vertices.size());
      hvector<ZELSimpleTriangle> list(mesh.triangles.data(), mesh.triangles.data() + mesh.triangles.size());
      CVGRandom::Seed(1);
      const double start = bench::CpuMs();
      ZELFuseMesh fuse(vertices, list, settings);
      status = fuse.Fuse(vertices, list, remove);
      times.push_back(bench::CpuMs() - start);
      statistics = fuse.Statistics();
      triangles = list.size();
    }
  } catch (const CVGException& e) {
    return std::string("{\"error\":\"") + e.what() + "\"}";
  }
  std::sort(times.begin(), times.end());
  return "{\"fuseMs\":" + Fixed(times[times.size() / 2]) + ",\"status\":\"" + ZELFuseStatusName(status) +
         "\",\"trianglesFound\":" + std::to_string(statistics.trianglesFound) +
         ",\"loops\":" + std::to_string(statistics.loops) + ",\"bands\":" + std::to_string(statistics.bands) +
         ",\"closings\":" + std::to_string(statistics.closings) + ",\"trianglesAfter\":" + std::to_string(triangles) +
         "}";
}

}  // namespace

int main() {
  std::string json = "{\"unit\":\"ms of processor time, median\",\"meshes\":[";
  const int levels[] = {4, 6, 8};
  for (int i = 0; i < 3; ++i) {
    const TestMesh mesh = SpherePair(levels[i]);
    const int runs = levels[i] >= 8 ? 3 : 5;
    std::set<int> below;
    for (std::size_t v = 0; v < mesh.vertices.size(); ++v)
      if (mesh.vertices[v].z < 0.3f) below.insert(static_cast<int>(v));
    if (i) json += ",";
    json += "{\"triangles\":" + std::to_string(mesh.triangles.size()) +
            ",\"repair\":" + FuseRow(mesh, ZELFuseSettings::Optimiser(), {}, runs) +
            ",\"clip\":" + FuseRow(mesh, ZELFuseSettings::Clip(), below, runs) + "}";
    std::fprintf(stderr, "%d triangles done\n", static_cast<int>(mesh.triangles.size()));
  }
  json += "]}\n";
  std::fputs(json.c_str(), stdout);
  return 0;
}
