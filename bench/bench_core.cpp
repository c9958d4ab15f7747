// Core costs: handle copies, trace calls and progress stepping, 10^7 calls each.
#include <benchmark/benchmark.h>

#include "core/CVGHandle.h"
#include "core/CVGProgress.h"
#include "core/Trace.h"

namespace {

constexpr int kCalls = 10'000'000;

// list outlives the loop, so a pass measures one copy and its release, while DoNotOptimize keeps
// the unused copy from being removed.
void HandleCopyRelease(benchmark::State& state) {
  hvector<int> list(16, 1);
  for (auto _ : state) {
    hvector<int> copy = list;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(HandleCopyRelease)->Iterations(kCalls);

class Quiet : public CVGTraceSink {
public:
  bool Listening() override { return false; }
  int Deliver(const char*, std::uint32_t) override { return 0; }
};

void TraceOff(benchmark::State& state) {
  Quiet quiet;
  CVGTraceSink* previous = SetTraceSink(&quiet);
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(Trace("%d iterations", ++i));
  // quiet is a local object, so the previous sink must be back in place before it is destroyed.
  SetTraceSink(previous);
}
BENCHMARK(TraceOff)->Iterations(kCalls);

// Enabled, but no monitor bound: every call looks for the socket.
void TraceOnNoMonitor(benchmark::State& state) {
  auto sink = NewSocketTraceSink("/tmp/tavo-bench-no-monitor/DOvoroza");
  CVGTraceSink* previous = SetTraceSink(sink.get());
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(Trace("%d iterations", ++i));
  SetTraceSink(previous);
}
BENCHMARK(TraceOnNoMonitor)->Iterations(kCalls);

class Counter : public CVGProgressObserver {
public:
  void Update(CVGProgressState*) override { ++calls; }
  long calls = 0;
};

// The argument is the number of observers: 0 registers none, 2 registers both.
void NextIteration(benchmark::State& state) {
  Counter a, b;
  if (state.range(0) > 0) CVGProgressManager::Instance().AddObserver(&a, 0);
  if (state.range(0) > 1) CVGProgressManager::Instance().AddObserver(&b, 0);
  {
    // The inner scope destroys the reporter while the observers are still registered and alive.
    CVGIterativeProgressReporter reporter(kCalls, "bench");
    for (auto _ : state) benchmark::DoNotOptimize(reporter.NextIteration());
  }
  // Both counters are locals, so they must be unregistered before returning. The calls also run
  // for argument 0, when neither was added.
  CVGProgressManager::Instance().RemoveObserver(&a);
  CVGProgressManager::Instance().RemoveObserver(&b);
}
BENCHMARK(NextIteration)->Arg(0)->Arg(2)->Iterations(kCalls);

}  // namespace

BENCHMARK_MAIN();
