// Mesh topology: building the neighbour and vertex-fan tables of an array
// mesh over icospheres of 5k to 1.3M triangles, beside the same neighbour
// match through an ordered map of edges, and walking every vertex fan.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "mesh/ZELArrayTriangulation.h"
#include "tests/support/MeshFixtures.h"

namespace {

const TestMesh& Sphere(int levels) {
  static std::map<int, TestMesh> made;
  auto it = made.find(levels);
  if (it == made.end()) it = made.emplace(levels, Icosphere(levels)).first;
  return it->second;
}

// Construction: private copy of the triangle list, both tables.
void BuildTopology(benchmark::State& state) {
  const TestMesh& mesh = Sphere(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    ZELArrayTriangulation tri(mesh.vertices, mesh.triangles);
    benchmark::DoNotOptimize(tri.GetNeighbour(0, 0));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long>(mesh.triangles.size()));
}
BENCHMARK(BuildTopology)->DenseRange(4, 8, 2)->Unit(benchmark::kMillisecond);

// Anchor: the neighbour table alone through std::map<edge, two slots>.
void MapNeighbourTable(benchmark::State& state) {
  const TestMesh& mesh = Sphere(static_cast<int>(state.range(0)));
  const hvector<ZELSimpleTriangle>& tris = mesh.triangles;
  for (auto _ : state) {
    std::map<std::pair<int, int>, std::pair<int, int>> edges;
    for (std::size_t t = 0; t < tris.size(); ++t)
      for (int k = 0; k < 3; ++k) {
        const std::pair<int, int> key = std::minmax(tris[t][k], tris[t][(k + 1) % 3]);
        auto [it, added] = edges.try_emplace(key, static_cast<int>(t), -1);
        if (!added) it->second.second = static_cast<int>(t);
      }
    std::vector<ZELTriple<int>> table(tris.size());
    for (std::size_t t = 0; t < tris.size(); ++t)
      for (int k = 0; k < 3; ++k) {
        const std::pair<int, int> key = std::minmax(tris[t][k], tris[t][(k + 1) % 3]);
        const auto& slots = edges.at(key);
        table[t][k] = slots.first == static_cast<int>(t) ? slots.second : slots.first;
      }
    benchmark::DoNotOptimize(table.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long>(tris.size()));
}
BENCHMARK(MapNeighbourTable)->DenseRange(4, 8, 2)->Unit(benchmark::kMillisecond);

// GetVertexTriangles for every vertex, one reused list.
void VertexFans(benchmark::State& state) {
  const TestMesh& mesh = Sphere(static_cast<int>(state.range(0)));
  ZELArrayTriangulation tri(mesh.vertices, mesh.triangles);
  hvector<int> fan;
  for (auto _ : state) {
    for (int v = tri.FirstVertex(); v != tri.EndVertex(); tri.NextVertex(v))
      tri.GetVertexTriangles(v, fan);
    benchmark::DoNotOptimize(fan.data());
  }
  state.SetItemsProcessed(state.iterations() * tri.GetVertexCount());
}
BENCHMARK(VertexFans)->DenseRange(4, 8, 2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
