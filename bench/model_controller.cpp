// The model controller's reads under the engine's model lock: the bounding
// box over a 100k- and a 1M-triangle model (the time the lock is held, which
// is the time a worker replacing the model waits), one lock and unlock with
// the arrays cached, and beside them the floor: a plain min/max pass over
// the same vertices without the lock or the triangle walk.
//
//   model_controller [benchmark options]
//
// Times are per call (Google Benchmark's wall clock); report the medians of
// --benchmark_repetitions.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

#include "app/document/ZELModel.h"
#include "engine/ZEL.h"

namespace {

// A wavy grid of about `triangles` triangles: (w + 1) x (h + 1) vertices.
void ModelBenchGrid(ZEL& engine, int triangles) {
  const int w = triangles >= 1000000 ? 1000 : 250;
  const int h = triangles / (2 * w);
  hvector<ZELFloatVector3> vertices;
  hvector<ZELSimpleTriangle> faces;
  for (int y = 0; y <= h; ++y)
    for (int x = 0; x <= w; ++x)
      vertices.push_back(ZELFloatVector3{static_cast<float>(x) / w, static_cast<float>(y) / h,
                                         static_cast<float>(((x * 7 + y * 13) % 17) / 17.0)});
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int a = y * (w + 1) + x;
      faces.push_back(ZELSimpleTriangle(a, a + 1, a + w + 2));
      faces.push_back(ZELSimpleTriangle(a, a + w + 2, a + w + 1));
    }
  engine.Data().SetModelGeometry(faces, vertices);
}

void BM_ComputeBoundingBox(benchmark::State& state) {
  ZEL engine;
  ModelBenchGrid(engine, static_cast<int>(state.range(0)));
  CZELModel model(nullptr, &engine);
  for (auto _ : state) {
    model.ComputeBoundingBox();
    double lo[3], hi[3];
    model.GetBoundingBox(lo, hi);
    benchmark::DoNotOptimize(lo[0] + hi[0]);
  }
  state.counters["triangles"] = model.GetTriangleCount();
}
BENCHMARK(BM_ComputeBoundingBox)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

void BM_ModelLockRound(benchmark::State& state) {
  ZEL engine;
  ModelBenchGrid(engine, 100000);
  CZELModel model(nullptr, &engine);
  for (auto _ : state) {
    CZELModelLock lock(&model);
    benchmark::DoNotOptimize(model.GetVertexArray());
  }
}
BENCHMARK(BM_ModelLockRound)->Unit(benchmark::kNanosecond);

// The floor: min and max over the vertex array alone.
void BM_PlainMinMax(benchmark::State& state) {
  ZEL engine;
  ModelBenchGrid(engine, static_cast<int>(state.range(0)));
  const hvector<ZELFloatVector3>& vertices = engine.Data().vertices;
  const ZELFloatVector3* v = vertices.data();
  const std::size_t n = vertices.size();
  for (auto _ : state) {
    float lo[3] = {v[0].x, v[0].y, v[0].z};
    float hi[3] = {v[0].x, v[0].y, v[0].z};
    for (std::size_t i = 1; i < n; ++i) {
      lo[0] = std::min(lo[0], v[i].x), hi[0] = std::max(hi[0], v[i].x);
      lo[1] = std::min(lo[1], v[i].y), hi[1] = std::max(hi[1], v[i].y);
      lo[2] = std::min(lo[2], v[i].z), hi[2] = std::max(hi[2], v[i].z);
    }
    benchmark::DoNotOptimize(lo[0] + hi[0] + lo[1] + hi[1] + lo[2] + hi[2]);
  }
  state.counters["vertices"] = static_cast<double>(n);
}
BENCHMARK(BM_PlainMinMax)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
