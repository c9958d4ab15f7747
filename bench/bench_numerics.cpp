// The mesh smoother's solve on closed meshes (tori of 10k, 40k and 160k
// vertices), with and without the bi-Laplacian term and data blocks, and the
// construction of Gaussian kernels. When Eigen is found, the same systems are
// assembled as sparse matrices and solved by Eigen's BiCGSTAB with a diagonal
// preconditioner to the same relative residual, for comparison.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "Numerics/ZELLinearSmoother.h"
#include "core/CVGRandom.h"
#include "core/Trace.h"
#include "imaging/subsampler/CVGGaussianKernel.h"

#ifdef TAVO_HAVE_EIGEN
#include <Eigen/IterativeLinearSolvers>
#include <Eigen/SparseCore>
#endif

namespace {

// Times the mesh smoother's iterative solve on noisy tori and the building of Gaussian kernels,
// with Eigen solving matching systems when available. Problem holds the mesh, weights, data blocks
// and targets, and ProblemOfSide() shares one instance per size. SmootherSolve reads iteration
// count and error from the smoother's trace output through SolveTrace. EigenBiCGSTAB assembles the
// operator explicitly from the same Problem and the constants here, so a change to these constants
// affects both sides.
constexpr double kAlpha = 1.0;
constexpr double kBeta = 0.2;
constexpr double kStep = 1.0;

double Uniform(double low, double high) {
  // The product with high - low is already a double when it is divided by Max, so no integer
  // division truncates the draw.
  return low + (high - low) * CVGRandom::Next() / CVGRandom::Max;
}

// A torus of side x side vertices, two triangles per grid cell, with noisy
// positions, random weights and, for data terms, random positive
// semi-definite blocks and targets near the positions.
struct Problem {
  hvector<ZELFloatVector3> vertices;
  hvector<ZELSimpleTriangle> triangles;
  hvector<double> weights;
  std::vector<CVGFixedSizeVector<3>> positions;
  std::vector<ZELPackedSymmetric3> blocks;
  std::vector<CVGFixedSizeVector<3>> targets;

  explicit Problem(int side) {
    // Reseeding in the constructor makes each problem independent of what was built before it.
    CVGRandom::Seed(1);
    const double pi = std::acos(-1.0);
    // Indices wrap in both directions, which closes the surface. With side 100, index(100, 5) is 5
    // and index(99, 100) is 9900.
    auto index = [side](int i, int j) { return (i % side) * side + (j % side); };
    for (int i = 0; i < side; ++i)
      for (int j = 0; j < side; ++j) {
        const double u = 2.0 * pi * i / side, v = 2.0 * pi * j / side;
        // The tube has radius 1 around a circle of radius 3, so r runs from 2 to 4.
        const double r = 3.0 + std::cos(v);
        CVGFixedSizeVector<3> p(r * std::cos(u) + Uniform(-0.01, 0.01),
                                r * std::sin(u) + Uniform(-0.01, 0.01),
                                std::sin(v) + Uniform(-0.01, 0.01));
        positions.push_back(p);
        // The mesh takes single precision while positions keeps the doubles that the solves start
        // from.
        vertices.push_back({static_cast<float>(p.x), static_cast<float>(p.y),
                            static_cast<float>(p.z)});
        weights.push_back(Uniform(0.5, 2.0));
      }
    for (int i = 0; i < side; ++i)
      for (int j = 0; j < side; ++j) {
        // Both triangles of a cell run the same way round and share the diagonal from (i, j) to (i
        // + 1, j + 1). Each vertex therefore belongs to six triangles and has six neighbours.
        triangles.push_back({index(i, j), index(i + 1, j), index(i + 1, j + 1)});
        triangles.push_back({index(i, j), index(i + 1, j + 1), index(i, j + 1)});
      }
    for (const CVGFixedSizeVector<3>& p : positions) {
      double m[3][3];
      for (auto& row : m)
        for (double& e : row) e = Uniform(-1.0, 1.0);
      double s[3][3] = {};
      for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
          for (int k = 0; k < 3; ++k) s[a][b] += 0.5 * m[k][a] * m[k][b];
      // The lower triangle row by row: 00, 10, 11, 20, 21, 22. The index table in Assemble relies
      // on this order.
      blocks.push_back({s[0][0], s[0][1], s[1][1], s[0][2], s[1][2], s[2][2]});
      targets.emplace_back(p.x + Uniform(-0.05, 0.05), p.y + Uniform(-0.05, 0.05),
                           p.z + Uniform(-0.05, 0.05));
    }
  }
};

const Problem& ProblemOfSide(int side) {
  // The first call builds all three sizes, whichever is asked for. Any side other than 100 or 200
  // gets the 400 problem.
  static Problem p100(100), p200(200), p400(400);
  return side == 100 ? p100 : side == 200 ? p200 : p400;
}

// Reads the iteration count and error from the smoother's trace line.
class SolveTrace : public CVGTraceSink {
public:
  // previous is the last member declared, so iterations and error already hold their initial
  // values when the sink goes live.
  SolveTrace() : previous(SetTraceSink(this)) {}
  ~SolveTrace() override { SetTraceSink(previous); }
  bool Listening() override { return true; }
  int Deliver(const char* text, std::uint32_t count) override {
    // A line that does not start with a number matches nothing and leaves the values of the last
    // solve in place.
    std::sscanf(text, "%d iterations to solver with error %le", &iterations, &error);
    return static_cast<int>(count);
  }
  int iterations = 0;
  double error = 0.0;

private:
  CVGTraceSink* previous;
};

// Arguments: torus side, beta > 0 (0/1), data blocks (0/1).
void SmootherSolve(benchmark::State& state) {
  const Problem& problem = ProblemOfSide(static_cast<int>(state.range(0)));
  const double beta = state.range(1) != 0 ? kBeta : 0.0;
  const bool data = state.range(2) != 0;
  ZELLinearSmoother smoother(kAlpha, beta, kStep, problem.vertices, problem.triangles,
                             problem.weights);
  SolveTrace trace;
  auto solve = [&](std::vector<CVGFixedSizeVector<3>>& values) {
    // Both calls overwrite values with the result, and what they return is reported as rms_change.
    return data ? smoother.Solve(values, problem.blocks, problem.targets, false)
                : smoother.EstimateVertexScales(values);
  };
  // The first solve of a smoother also allocates its buffers.
  std::vector<CVGFixedSizeVector<3>> first = problem.positions;
  // Timed by hand, so the cost of the first allocation appears in first_solve_ms and stays out of
  // the loop's average.
  const auto started = std::chrono::steady_clock::now();
  solve(first);
  const double firstMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  double change = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    // The solve works in place, so each iteration must restart from the noisy positions; otherwise
    // later ones would begin from an already smoothed mesh. The copy is made with the clock
    // stopped.
    std::vector<CVGFixedSizeVector<3>> values = problem.positions;
    state.ResumeTiming();
    change = solve(values);
    benchmark::DoNotOptimize(values.data());
  }
  state.counters["vertices"] = static_cast<double>(problem.positions.size());
  state.counters["iterations"] = trace.iterations;
  state.counters["error"] = trace.error;
  state.counters["rms_change"] = change;
  state.counters["first_solve_ms"] = firstMs;
}

void SmootherArguments(benchmark::internal::Benchmark* b) {
  // Twelve combinations, applied to the Eigen benchmark too, so their result rows pair up.
  for (int side : {100, 200, 400})
    for (int beta : {0, 1})
      for (int data : {0, 1}) b->Args({side, beta, data});
  b->ArgNames({"side", "bilaplacian", "blocks"})->Unit(benchmark::kMillisecond)->Iterations(5);
}
BENCHMARK(SmootherSolve)->Apply(SmootherArguments);

#ifdef TAVO_HAVE_EIGEN
using Sparse = Eigen::SparseMatrix<double, Eigen::RowMajor>;

// A = I + h (D - T) with three unknowns per vertex, assembled from the mesh.
Sparse Assemble(const Problem& problem, double beta, bool data) {
  const auto n = static_cast<int>(problem.positions.size());
  std::vector<double> corners(static_cast<std::size_t>(n), 0.0);
  // Counts the triangles at each vertex, which on a closed mesh equals its number of neighbours.
  for (const ZELSimpleTriangle& t : problem.triangles)
    for (int c = 0; c < 3; ++c) corners[static_cast<std::size_t>(t[c])] += 1.0;
  std::vector<Eigen::Triplet<double>> entries;
  for (int i = 0; i < n; ++i) entries.emplace_back(i, i, -problem.weights[i]);
  for (const ZELSimpleTriangle& t : problem.triangles)
    for (int c = 0; c < 3; ++c) {
      const int l = t[c], k = t[(c + 1) % 3];
      // Going round a vertex's triangles, the next corner names each neighbour once. With weight
      // 1.2 and six neighbours, the diagonal is -1.2 and each neighbour gets 0.2, so the row sums
      // to zero.
      entries.emplace_back(l, k, problem.weights[l] / corners[static_cast<std::size_t>(l)]);
    }
  Sparse L(n, n);
  L.setFromTriplets(entries.begin(), entries.end());
  Sparse T = kAlpha * L;
  // L * L reaches neighbours of neighbours, so it is formed only when beta needs it and T
  // otherwise keeps the sparser pattern.
  if (beta > 0.0) T = Sparse(T - beta * Sparse(L * L));

  entries.clear();
  for (int r = 0; r < T.outerSize(); ++r)
    for (Sparse::InnerIterator it(T, r); it; ++it)
      for (int c = 0; c < 3; ++c) entries.emplace_back(3 * r + c, 3 * it.col() + c, -kStep * it.value());
  // Maps row and column to the place in a packed block; (2, 1) and (1, 2) both give 4.
  static const int packed[3][3] = {{0, 1, 3}, {1, 2, 4}, {3, 4, 5}};
  for (int i = 0; i < n; ++i)
    for (int r = 0; r < 3; ++r) {
      entries.emplace_back(3 * i + r, 3 * i + r, 1.0);
      if (data)
        for (int c = 0; c < 3; ++c)
          entries.emplace_back(3 * i + r, 3 * i + c,
                               kStep * problem.blocks[static_cast<std::size_t>(i)][packed[r][c]]);
    }
  Sparse A(3 * n, 3 * n);
  // setFromTriplets adds up entries at the same position, which is how the identity, the data
  // blocks and -h T combine on the diagonal.
  A.setFromTriplets(entries.begin(), entries.end());
  return A;
}

void EigenBiCGSTAB(benchmark::State& state) {
  const Problem& problem = ProblemOfSide(static_cast<int>(state.range(0)));
  const double beta = state.range(1) != 0 ? kBeta : 0.0;
  const bool data = state.range(2) != 0;
  const auto n = static_cast<Eigen::Index>(problem.positions.size());

  const auto started = std::chrono::steady_clock::now();
  const Sparse A = Assemble(problem, beta, data);
  const double assemblyMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();

  Eigen::VectorXd x0(3 * n), b(3 * n);
  for (Eigen::Index i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c) {
      const auto k = static_cast<std::size_t>(i);
      x0(3 * i + c) = problem.positions[k][c];
      double dataValue = 0.0;
      if (data) {
        double t[3] = {problem.targets[k].x, problem.targets[k].y, problem.targets[k].z}, bt[3];
        PackedSymmetricTimes(problem.blocks[k], t, bt);
        dataValue = bt[c];
      }
      // The right side of the implicit step, x0 + h D t, where t is the target; without data it is
      // just the starting position.
      b(3 * i + c) = x0(3 * i + c) + kStep * dataValue;
    }

  Eigen::BiCGSTAB<Sparse, Eigen::DiagonalPreconditioner<double>> solver;
  solver.setTolerance(1e-6);
  solver.setMaxIterations(301);
  Eigen::VectorXd x;
  for (auto _ : state) {
    // Inside the loop so that preparing the diagonal preconditioner counts towards each solve.
    // Assembling A is not included and is reported as assembly_ms.
    solver.compute(A);
    x = solver.solveWithGuess(b, x0);
    benchmark::DoNotOptimize(x.data());
  }
  state.counters["vertices"] = static_cast<double>(n);
  state.counters["iterations"] = static_cast<double>(solver.iterations());
  state.counters["error"] = solver.error();
  state.counters["assembly_ms"] = assemblyMs;
}
BENCHMARK(EigenBiCGSTAB)->Apply(SmootherArguments);
#endif

void GaussianKernelConstruction(benchmark::State& state) {
  // sigma is the benchmark argument itself, 1 to 8.
  const double sigma = static_cast<double>(state.range(0));
  for (auto _ : state) {
    CVGGaussianKernel kernel(sigma);
    benchmark::DoNotOptimize(kernel.data());
  }
}
BENCHMARK(GaussianKernelConstruction)->DenseRange(1, 8)->ArgName("sigma")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
