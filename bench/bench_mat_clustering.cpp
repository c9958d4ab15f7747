// Mat dot clustering and ordering on a 1536 x 1024 photograph: the 60 dots of
// a mat seen at 60 degrees elevation plus 0, 500 or 2000 distractor blobs.

#include <benchmark/benchmark.h>

#include <numbers>
#include <vector>

#include "tests/support/MatProjection.h"

namespace {

void BM_FindAndOrderClusters(benchmark::State& state) {
  MatPose pose{};
  pose.azimuth = 0.3;
  pose.elevation = 60 * std::numbers::pi / 180;
  pose.fill = 0.7;
  pose.focal = 2000;
  const ProjectedMat mat =
      ProjectMat(PrintedMatLayout(), pose, 0.3, static_cast<int>(state.range(0)), 7);
  const CVGMemoryArray2D<char> photo(mat.width, mat.height);
  std::size_t found = 0;
  for (auto _ : state) {
    std::vector<MatCluster> clusters;
    ZELMatPatternDetector::FindClusters(photo, mat.blobs, clusters);
    ZELMatPatternDetector::OrderClusters(photo, mat.blobs, clusters);
    found = clusters.size();
    benchmark::DoNotOptimize(clusters.data());
  }
  state.counters["blobs"] = static_cast<double>(mat.blobs.size());
  state.counters["clusters"] = static_cast<double>(found);
}
BENCHMARK(BM_FindAndOrderClusters)->Arg(0)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
