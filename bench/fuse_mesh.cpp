// The self-intersection repair on two interpenetrating geodesic spheres of
// about 20,000, 200,000 and 2,000,000 triangles in all (medians of processor
// time, milliseconds):
//  - the search for crossing triangles that the repair runs first
//    (ZELMeshOctTree: BuildTree plus FindIntersectingPairs; it reports the
//    triangles that take part in an intersecting pair); beside it, when CGAL
//    is installed (bench only), does_self_intersect and self_intersections on
//    a surface mesh built from the same arrays (the conversion is not timed).
//    CGAL counts pairs, including pairs that only touch at a vertex or lie in
//    one plane, which the search here leaves out by design: both counts are
//    printed;
//  - the whole Fuse with the optimiser's settings (crossing triangles found
//    and cut out, the cuts joined or closed, components selected);
//  - the whole Fuse with the clip's settings on the same mesh, removing the
//    vertices below z = 0.3 (no detection).
// The repair's lists are copied before each run, outside the timing.
// Prints one JSON object.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bench/BenchTiming.h"
#include "core/CVGException.h"
#include "core/CVGRandom.h"
#include "mesh/ZELFuseMesh.h"
#include "mesh/ZELMeshOctTree.h"
#include "tests/support/MeshFixtures.h"

#ifdef TAVO_HAVE_CGAL
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/self_intersections.h>
#include <CGAL/Surface_mesh.h>
#endif

namespace {

std::string Fixed(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", v);
  return text;
}

// The icosahedron with every face cut into frequency² triangles, the points
// pushed out to the sphere of the given radius about centre; outward-facing,
// 20 frequency² triangles.
TestMesh GeodesicSphere(int frequency, double radius, double cx, double cy, double cz) {
  const TestMesh ico = Icosphere(0);
  TestMesh mesh;
  // A lattice point is a weighted sum of icosahedron corners; shared edge and
  // corner points have one key whichever face makes them.
  std::map<std::array<int, 6>, int> index;
  auto point = [&](const ZELSimpleTriangle& face, int wa, int wb, int wc) {
    std::array<std::pair<int, int>, 3> terms = {
        {{face[0], wa}, {face[1], wb}, {face[2], wc}}};
    for (auto& t : terms)
      if (t.second == 0) t.first = -1;
    std::sort(terms.begin(), terms.end());
    const std::array<int, 6> key = {terms[0].first, terms[0].second, terms[1].first,
                                    terms[1].second, terms[2].first, terms[2].second};
    auto [it, added] = index.try_emplace(key, static_cast<int>(mesh.vertices.size()));
    if (added) {
      double p[3] = {0, 0, 0};
      for (int k = 0; k < 3; ++k) {
        const ZELFloatVector3& c = ico.vertices[static_cast<std::size_t>(face[k])];
        const double w = k == 0 ? wa : k == 1 ? wb : wc;
        p[0] += w * c.x, p[1] += w * c.y, p[2] += w * c.z;
      }
      const double s = radius / std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
      mesh.vertices.push_back({static_cast<float>(cx + s * p[0]), static_cast<float>(cy + s * p[1]),
                               static_cast<float>(cz + s * p[2])});
    }
    return it->second;
  };
  const int n = frequency;
  for (const ZELSimpleTriangle& face : ico.triangles)
    for (int i = 0; i < n; ++i)
      for (int j = 0; i + j < n; ++j) {
        const int a = point(face, n - i - j, i, j), b = point(face, n - i - j - 1, i + 1, j),
                  c = point(face, n - i - j - 1, i, j + 1);
        mesh.triangles.push_back({a, b, c});
        if (i + j < n - 1) {
          const int d = point(face, n - i - j - 2, i + 1, j + 1);
          mesh.triangles.push_back({b, d, c});
        }
      }
  return mesh;
}

TestMesh Joined(const TestMesh& a, const TestMesh& b) {
  TestMesh out = a;
  const int offset = static_cast<int>(a.vertices.size());
  for (const ZELFloatVector3& v : b.vertices) out.vertices.push_back(v);
  for (const ZELSimpleTriangle& t : b.triangles)
    out.triangles.push_back({t[0] + offset, t[1] + offset, t[2] + offset});
  return out;
}

// Two unit-scale spheres that cut each other along one circle.
TestMesh TwoSpheres(int frequency) {
  return Joined(GeodesicSphere(frequency, 1.0, 0, 0, 0), GeodesicSphere(frequency, 0.8, 0.9, 0.3, 0.2));
}

std::string PairSearchRow(const TestMesh& mesh, int runs) {
  std::set<int> found;
  const double ms = bench::MedianMs(runs, [&] {
    CVGRandom::Seed(1);
    found.clear();
    ZELMeshOctTree tree(mesh.vertices, mesh.triangles);
    tree.BuildTree();
    tree.FindIntersectingPairs(found);
  });
  std::string json = "{\"buildAndSearchMs\":" + Fixed(ms) +
                     ",\"trianglesInIntersectingPairs\":" + std::to_string(found.size());
#ifdef TAVO_HAVE_CGAL
  using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
  using Mesh = CGAL::Surface_mesh<Kernel::Point_3>;
  Mesh cgalMesh;
  std::vector<Mesh::Vertex_index> index;
  for (const ZELFloatVector3& v : mesh.vertices) index.push_back(cgalMesh.add_vertex(Kernel::Point_3(v.x, v.y, v.z)));
  for (const ZELSimpleTriangle& t : mesh.triangles)
    cgalMesh.add_face(index[static_cast<std::size_t>(t[0])], index[static_cast<std::size_t>(t[1])],
                      index[static_cast<std::size_t>(t[2])]);
  bool intersects = false;
  const double anyMs =
      bench::MedianMs(runs, [&] { intersects = CGAL::Polygon_mesh_processing::does_self_intersect(cgalMesh); });
  std::vector<std::pair<Mesh::Face_index, Mesh::Face_index>> pairs;
  const double allMs = bench::MedianMs(runs, [&] {
    pairs.clear();
    CGAL::Polygon_mesh_processing::self_intersections(cgalMesh, std::back_inserter(pairs));
  });
  std::set<Mesh::Face_index> faces;
  for (const auto& p : pairs) faces.insert(p.first), faces.insert(p.second);
  json += ",\"cgal\":{\"doesSelfIntersectMs\":" + Fixed(anyMs) + ",\"selfIntersecting\":" +
          (intersects ? "true" : "false") + ",\"selfIntersectionsMs\":" + Fixed(allMs) +
          ",\"pairs\":" + std::to_string(pairs.size()) + ",\"trianglesInPairs\":" + std::to_string(faces.size()) +
          "}";
#else
  json += ",\"cgal\":\"not installed\"";
#endif
  return json + ",\"runs\":" + std::to_string(runs) + "}";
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
  std::string json = "{\"unit\":\"ms of processor time, median of the given runs\","
                     "\"mesh\":\"two geodesic spheres, radius 1 and 0.8, centres 0.97 apart, cutting along one circle\","
                     "\"meshes\":[";
  // 19,360, 201,640 and 2,007,040 triangles.
  const std::pair<int, int> sizes[] = {{22, 5}, {71, 3}, {224, 3}};
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    const auto [frequency, runs] = sizes[i];
    const TestMesh mesh = TwoSpheres(frequency);
    std::set<int> below;
    for (std::size_t v = 0; v < mesh.vertices.size(); ++v)
      if (mesh.vertices[v].z < 0.3f) below.insert(static_cast<int>(v));
    if (i) json += ",";
    json += "{\"triangles\":" + std::to_string(mesh.triangles.size()) + ",\"pairSearch\":" + PairSearchRow(mesh, runs) +
            ",\"repair\":" + FuseRow(mesh, ZELFuseSettings::Optimiser(), {}, runs) +
            ",\"clip\":" + FuseRow(mesh, ZELFuseSettings::Clip(), below, runs) + "}";
    std::fprintf(stderr, "%d triangles done\n", static_cast<int>(mesh.triangles.size()));
  }
  json += "]}\n";
  std::fputs(json.c_str(), stdout);
  return 0;
}
