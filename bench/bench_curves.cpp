// The outline-curve tool's cost per call, which the painting view pays on
// every click and drag step: ZEL::AddCurvePoint in curve mode on a 2000 x 1500
// photograph (a dark disc of radius 600 on a lighter, noisy ground), with
// segments of 50 to 400 pixels along the disc's edge, and the drag step (undo
// plus add). Each call is timed on its own; the counters give the median and
// the worst call in milliseconds.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <vector>

#include "tests/support/CurveFixtures.h"
#include "engine/ZEL.h"

namespace {

constexpr double kCx = 1000.3, kCy = 749.6, kRadius = 600.0;

const curvefixtures::RGBImage& Photograph() {
  static const curvefixtures::RGBImage image =
      curvefixtures::Disc(2000, 1500, kCx, kCy, kRadius, curvefixtures::Grey(45, 215, 8));
  return image;
}

// Clicks along the edge with chords of `segment` pixels, alternately 1.5
// pixels inside and outside it.
struct Clicker {
  double step;
  int k = 0;

  explicit Clicker(double segment) : step(2.0 * std::asin(segment / (2.0 * kRadius))) {}
  void At(double angle, double off, float& x, float& y) const {
    x = static_cast<float>(kCx + (kRadius + off) * std::cos(angle));
    y = static_cast<float>(kCy + (kRadius + off) * std::sin(angle));
  }
  void Next(float& x, float& y) {
    At(0.3 + step * k, k % 2 ? 1.5 : -1.5, x, y);
    ++k;
  }
};

void Prepare(ZEL& zel) {
  zel.AddImage(CVGString("photo.jpg"));
  zel.Data().currentImage = Photograph();
  zel.Data().currentImageIndex = 0;
}

void Report(benchmark::State& state, std::vector<double>& ms) {
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["worst_ms"] = ms.back();
}

using Clock = std::chrono::steady_clock;
double Ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// One click adding a segment of the given length to the open curve; a new
// curve every 16 clicks (set up untimed).
void BM_AddCurvePoint(benchmark::State& state) {
  Photograph();
  ZEL zel;
  Prepare(zel);
  Clicker clicker(static_cast<double>(state.range(0)));
  int id = -1;
  int clicks = 0;
  std::vector<double> ms;
  for (auto _ : state) {
    float x, y;
    if (clicks % 16 == 0) {
      state.PauseTiming();
      zel.ClearCurveEditHistory();
      zel.Data().markup[0] = ZELPrivateData::ImageMarkup();
      id = -1;
      clicker.Next(x, y);
      id = zel.AddCurvePoint(0, x, y, id, false);
      state.ResumeTiming();
    }
    clicker.Next(x, y);
    const auto start = Clock::now();
    id = zel.AddCurvePoint(0, x, y, id, false);
    ms.push_back(Ms(start, Clock::now()));
    benchmark::DoNotOptimize(id);
    ++clicks;
  }
  Report(state, ms);
}
BENCHMARK(BM_AddCurvePoint)->Arg(50)->Arg(100)->Arg(200)->Arg(400)->Unit(benchmark::kMillisecond);

// The drag step of the painting view: the provisional point is taken back
// and the moved one added, on a curve of a few segments.
void BM_DragStep(benchmark::State& state) {
  Photograph();
  ZEL zel;
  Prepare(zel);
  const double segment = static_cast<double>(state.range(0));
  Clicker clicker(segment);
  int id = -1;
  for (int k = 0; k < 4; ++k) {
    float x, y;
    clicker.Next(x, y);
    id = zel.AddCurvePoint(0, x, y, id, false);
  }
  float x, y;
  clicker.Next(x, y);
  id = zel.AddCurvePoint(0, x, y, id, false);
  const double base = 0.3 + clicker.step * (clicker.k - 1);
  int k = 0;
  std::vector<double> ms;
  for (auto _ : state) {
    // The mouse moves back and forth over a few pixels around the edge.
    const double angle = base + (k % 20 - 10) * 0.3 / kRadius;
    clicker.At(angle, (k % 7) - 3.0, x, y);
    const auto start = Clock::now();
    zel.UndoCurveEdit();
    id = zel.AddCurvePoint(0, x, y, id, false);
    ms.push_back(Ms(start, Clock::now()));
    benchmark::DoNotOptimize(id);
    ++k;
  }
  Report(state, ms);
}
BENCHMARK(BM_DragStep)->Arg(50)->Arg(100)->Arg(200)->Arg(400)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
