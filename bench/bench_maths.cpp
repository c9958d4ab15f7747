// Matrix costs: the DGEMM product against the element-by-element product,
// the solves and the decompositions, and the price of copying a value.
#include <benchmark/benchmark.h>

#include "Maths/CVGMatrix.h"
#include "Maths/CVGSymmetricMatrix.h"
#include "core/CVGRandom.h"

namespace {

// Times matrix products, linear solves, decompositions and value copies over a range of sizes.
// Operands come from this function, which fills column by column with values from -1 to 1, or from
// RandomSPD, which builds on it. The benchmarks that use random operands reseed first, so a given
// size gets the same numbers however often the library reruns the function. Operands and reusable
// results are set up before the timed loop.
CVGMatrix Random(int rows, int cols) {
  CVGMatrix m(rows, cols);
  for (int j = 0; j < cols; ++j)
    for (int i = 0; i < rows; ++i) m.SetElement(i, j, 2.0 * CVGRandom::Next() / CVGRandom::Max - 1.0);
  return m;
}

CVGSymmetricMatrix RandomSPD(int n) {
  const CVGMatrix b = Random(n, n);
  CVGSymmetricMatrix s(n);
  s.WritableBody()->SetNormalProduct(*b.Body());
  // Adding n to the diagonal raises every eigenvalue by n. A normal product has none below zero,
  // so even a nearly singular one becomes clearly positive definite, as LinearSolvePD needs.
  for (int i = 0; i < n; ++i) s.SetElement(i, i, s.GetElement(i, i) + n);
  return s;
}

void ProductDgemm(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  CVGRandom::Seed(1);
  const CVGMatrix a = Random(n, n), b = Random(n, n);
  CVGMatrix c(n, n);
  for (auto _ : state) {
    c.SetProduct(a, b);
    benchmark::DoNotOptimize(c.Body());
  }
}
BENCHMARK(ProductDgemm)->Arg(10)->Arg(100)->Arg(300);

// The same amount of arithmetic through virtual element reads.
void ProductElementwise(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  // The same seed and draw order as ProductDgemm, so both products work on identical operands at
  // each n.
  CVGRandom::Seed(1);
  const CVGMatrix a = Random(n, n), b = Random(n, n);
  CVGMatrix c(n, n);
  for (auto _ : state) {
    c.SetTransposeProduct(a, b);
    benchmark::DoNotOptimize(c.Body());
  }
}
BENCHMARK(ProductElementwise)->Arg(10)->Arg(100)->Arg(300);

void SolveLU(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  CVGRandom::Seed(2);
  const CVGMatrix a = Random(n, n), b = Random(n, 1);
  for (auto _ : state) benchmark::DoNotOptimize(a.LinearSolve(b).Body());
}
BENCHMARK(SolveLU)->Arg(10)->Arg(100)->Arg(300);

void SolveLeastSquares(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  CVGRandom::Seed(3);
  // Twice as many equations as unknowns, 200 against 100 for n = 100, so LinearSolve gets an
  // overdetermined system here and a square one in SolveLU.
  const CVGMatrix a = Random(2 * n, n), b = Random(2 * n, 1);
  for (auto _ : state) benchmark::DoNotOptimize(a.LinearSolve(b).Body());
}
BENCHMARK(SolveLeastSquares)->Arg(10)->Arg(100);

void SolvePositiveDefinite(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  CVGRandom::Seed(4);
  const CVGSymmetricMatrix a = RandomSPD(n);
  const CVGMatrix b = Random(n, 1);
  for (auto _ : state) benchmark::DoNotOptimize(a.LinearSolvePD(b).Body());
}
BENCHMARK(SolvePositiveDefinite)->Arg(10)->Arg(100)->Arg(300);

void DecomposeSVD(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  CVGRandom::Seed(5);
  const CVGMatrix a = Random(n, n);
  // The outputs are sized for a square n x n input and reused, so their construction is not timed.
  CVGMatrix u(n, n), vt(n, n);
  CVGVector s(n);
  for (auto _ : state) {
    a.DecomposeSVD(u, s, vt);
    benchmark::DoNotOptimize(s.Body());
  }
}
BENCHMARK(DecomposeSVD)->Arg(10)->Arg(100);

void DecomposeEigen(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  CVGRandom::Seed(6);
  const CVGSymmetricMatrix a = RandomSPD(n);
  CVGMatrix vectors(n, n);
  CVGVector values(n);
  for (auto _ : state) {
    a.DecomposeEigen(values, vectors);
    benchmark::DoNotOptimize(values.Body());
  }
}
BENCHMARK(DecomposeEigen)->Arg(10)->Arg(100);

// Copying a value shares its body: the cost does not grow with the size.
void CopyValue(benchmark::State& state) {
  // The arguments give 100 and 1,000,000 elements, so a copy that touched the elements would show
  // clearly in the times.
  const CVGMatrix a(static_cast<int>(state.range(0)), static_cast<int>(state.range(0)), 1.0);
  for (auto _ : state) {
    CVGMatrix copy = a;
    benchmark::DoNotOptimize(copy.Body());
  }
}
BENCHMARK(CopyValue)->Arg(10)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
