// The search for crossing triangles that the self-intersection repair runs
// first, on two interpenetrating geodesic spheres of about 20,000, 200,000
// and 2,000,000 triangles in all (medians of processor time, milliseconds):
//  - ZELMeshOctTree: BuildTree plus FindIntersectingPairs; it reports the
//    triangles that take part in an intersecting pair;
//  - beside it, when CGAL is installed (bench only), does_self_intersect and
//    self_intersections on a surface mesh built from the same arrays (the
//    conversion is not timed). CGAL counts pairs, including pairs that only
//    touch at a vertex or lie in one plane, which the search here leaves out
//    by design: both counts are printed.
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
#include "core/CVGRandom.h"
#include "mesh/ZELMeshOctTree.h"
#include "tests/support/MeshFixtures.h"

#ifdef TAVO_HAVE_CGAL
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/self_intersections.h>
#include <CGAL/Surface_mesh.h>
#endif

namespace {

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

std::string Fixed(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", v);
  return text;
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
  std::string json = "{\"triangles\":" + std::to_string(mesh.triangles.size()) +
                     ",\"buildAndSearchMs\":" + Fixed(ms) +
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

}  // namespace

int main() {
  std::string rows;
  // 19,360, 201,640 and 2,007,040 triangles.
  for (const auto& [frequency, runs] : {std::pair{22, 3}, std::pair{71, 3}, std::pair{224, 3}}) {
    const TestMesh mesh = TwoSpheres(frequency);
    if (!rows.empty()) rows += ",";
    rows += PairSearchRow(mesh, runs);
  }
  std::printf("{\"units\":\"milliseconds of processor time, medians of the given runs\","
              "\"mesh\":\"two geodesic spheres, radius 1 and 0.8, centres 1 apart, cutting along one circle\","
              "\"pairSearch\":[%s]}\n",
              rows.c_str());
  return 0;
}
