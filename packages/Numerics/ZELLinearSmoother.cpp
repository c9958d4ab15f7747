/*
 * Smooths per-vertex values on a triangle mesh by solving one implicit step of a linear system
 * with an iterative solver. The system is I + h (D - alpha U + beta U^2), where U is the umbrella
 * operator, a weighted neighbour average minus the vertex itself, and D an optional data term. A
 * solve records the data term, builds coefficients and preconditioner, fills the right side and
 * lets Run call linbcg, which comes back through Times and Preconditioner. Scratch buffers and the
 * data term are members, so one object serves one call at a time.
 */
#include "Numerics/ZELLinearSmoother.h"

#include <cmath>
#include <string>
#include <utility>

#include "Maths/CVGLapack.h"
#include "Numerics/CVGBiconjugateGradient.h"
#include "core/CVGException.h"
#include "core/CVGThreadPool.h"
#include "core/Trace.h"

// The packed order is the upper triangle by columns: 00, 01, 11, 02, 12, 22. out must not overlap
// v, because v is still read after out[0] is written.
void PackedSymmetricTimes(const ZELPackedSymmetric3& a, const double* v, double* out) {
  out[0] = a[0] * v[0] + a[1] * v[1] + a[3] * v[2];
  out[1] = a[1] * v[0] + a[2] * v[1] + a[4] * v[2];
  out[2] = a[3] * v[0] + a[4] * v[1] + a[5] * v[2];
}

void ScalePacked(ZELPackedSymmetric3& a, double s) {
  for (double& e : a) e *= s;
}

// Factorises a copy and inverts it in place, so block keeps its contents. The 'U' matches the
// packing that PackedSymmetricTimes reads.
ZELPackedSymmetric3 FillInverse(const ZELPackedSymmetric3& block) {
  static constexpr CVGLapackFailure failure{CVGLapackFailure::Kind::Singular, "FillInverse"};
  ZELPackedSymmetric3 inverse = block;
  std::array<int, 3> pivots{};
  CVGLapack::Sptrf(failure, 'U', 3, inverse, pivots);
  CVGLapack::Sptri(failure, 'U', 3, inverse, pivots);
  return inverse;
}

namespace {

constexpr int kItol = 1;
constexpr double kTolerance = 1.0e-6;
constexpr int kMaxIterations = 300;

[[noreturn]] void Refuse(const char* what) {
  throw CVGNumericsException(std::string("ZELLinearSmoother: ") + what);
}

}  // namespace

ZELLinearSmoother::ZELLinearSmoother(double alphaIn, double betaIn, double hIn,
                                     hvector<ZELFloatVector3> verticesIn,
                                     hvector<ZELSimpleTriangle> trianglesIn,
                                     hvector<double> weightsIn)
    : vertices(std::move(verticesIn)),
      triangles(std::move(trianglesIn)),
      weights(std::move(weightsIn)),
      n(static_cast<int>(vertices.size())),
      m(static_cast<int>(triangles.size())),
      beta(betaIn),
      alpha(alphaIn),
      h(hIn) {
  // Without weights each vertex counts equally.
  if (weights.empty()) weights = hvector<double>(n, 1.0);
  if (weights.size() != vertices.size()) Refuse("weight count differs from vertex count");
  // Checked once here, because the loops below index per-vertex arrays with these numbers
  // unchecked.
  for (const ZELSimpleTriangle& t : std::as_const(triangles))
    for (int c = 0; c < 3; ++c)
      if (t[c] < 0 || t[c] >= n) Refuse("triangle index outside the vertices");
}

// Gives each triangle corner the coefficient 1 and divides a vertex's weight by its number of
// corners. A vertex of weight 1 in six triangles thus gets 1/6 per neighbour term; if the values
// there all equal 2, U yields -2 + 6 * 2/6 = 0, so constant regions are left alone. The gather
// tables must exist before FillGatherFactors reads them.
void ZELLinearSmoother::ComputeEdgeCoefficients() {
  BuildGatherTables();
  edgeCoefficients.clear();
  edgeCoefficients.reserve(static_cast<std::size_t>(m) * 3);
  cornerCounts.assign(static_cast<std::size_t>(n), 0.0);
  for (const ZELSimpleTriangle& t : std::as_const(triangles))
    for (int c = 0; c < 3; ++c) {
      edgeCoefficients.push_back(1.0);
      cornerCounts[static_cast<std::size_t>(t[c])] += 1.0;
    }
  const double* w = std::as_const(weights).data();
  scaledWeights.resize(static_cast<std::size_t>(n));
  for (std::size_t i = 0; i < scaledWeights.size(); ++i)
    scaledWeights[i] = cornerCounts[i] > 0.0 ? w[i] / cornerCounts[i] : w[i];
  FillGatherFactors();
}

void ZELLinearSmoother::BuildGatherTables() {
  // The tables depend on the triangles alone and are built once. starts has n + 1 entries, so it
  // is non-empty afterwards even for an empty mesh.
  if (!gatherStarts[0].empty()) return;
  // Per vertex, the corners whose term it receives, in triangle order: the
  // corner of the vertex itself, or (transposed) the corner before it; and
  // the vertex whose value each term carries.
  for (int direction = 0; direction < 2; ++direction) {
    std::vector<int>& starts = gatherStarts[direction];
    std::vector<int>& corners = gatherCorners[direction];
    std::vector<int>& columns = gatherColumns[direction];
    starts.assign(static_cast<std::size_t>(n) + 1, 0);
    int corner = 0;
    for (const ZELSimpleTriangle& t : std::as_const(triangles))
      for (int c = 0; c < 3; ++c, ++corner) {
        const int receiver = direction == 0 ? t[c] : t[c == 2 ? 0 : c + 1];
        // Counting one place further on lets the running sum below turn counts into start offsets.
        // Triangles (0, 1, 2) and (0, 2, 3) give, untransposed, the counts 2, 1, 2, 1 and the
        // starts 0, 2, 3, 5, 6.
        ++starts[static_cast<std::size_t>(receiver) + 1];
      }
    for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) starts[i + 1] += starts[i];
    corners.assign(static_cast<std::size_t>(corner), 0);
    columns.assign(static_cast<std::size_t>(corner), 0);
    // A separate write position per vertex, so that starts stays intact for the readers.
    std::vector<int> fill(starts.begin(), starts.end() - 1);
    corner = 0;
    for (const ZELSimpleTriangle& t : std::as_const(triangles))
      for (int c = 0; c < 3; ++c, ++corner) {
        const int l = t[c], k = t[c == 2 ? 0 : c + 1];
        const auto at = static_cast<std::size_t>(fill[static_cast<std::size_t>(direction == 0 ? l : k)]++);
        corners[at] = corner;
        columns[at] = direction == 0 ? k : l;
      }
  }
}

void ZELLinearSmoother::FillGatherFactors() {
  // The factor of corner (l, k) is (w_l / s_l) times the corner's
  // coefficient, whichever vertex receives it.
  for (int direction = 0; direction < 2; ++direction) {
    const std::vector<int>& corners = gatherCorners[direction];
    std::vector<double>& factors = gatherFactors[direction];
    factors.resize(corners.size());
    const ZELSimpleTriangle* list = std::as_const(triangles).data();
    for (std::size_t e = 0; e < corners.size(); ++e) {
      const int corner = corners[e];
      // Corners are numbered through the triangle list: corner 4 is corner 1 of triangle 1.
      const auto l = static_cast<std::size_t>(list[corner / 3][corner % 3]);
      factors[e] = scaledWeights[l] * edgeCoefficients[static_cast<std::size_t>(corner)];
    }
  }
}

// Writes U x, or its transpose times x, for D interleaved values per vertex. y must not overlap x,
// since a vertex reads its neighbours' entries while other rows are being written.
template <int D>
void ZELLinearSmoother::ApplyUmbrella(const double* x, double* y, bool transpose) const {
  // Each vertex gathers its terms in triangle order, the order in which a
  // walk over the triangles would add them, so the sums do not depend on how
  // the vertices are split between threads.
  const double* w = std::as_const(weights).data();
  const int* starts = gatherStarts[transpose ? 1 : 0].data();
  const int* columns = gatherColumns[transpose ? 1 : 0].data();
  const double* factors = gatherFactors[transpose ? 1 : 0].data();
  // One product is a fraction of a millisecond at the usual model sizes
  // (20,000 triangles), less than waking the pool's threads and waiting for
  // them costs, and a solve asks for hundreds of them. A unit of work here is
  // sixteen gathered terms, so the pool splits the product only from about
  // 100,000 triangles (vectors) or 300,000 (scalars).
  const std::size_t work = (static_cast<std::size_t>(n) + 3 * static_cast<std::size_t>(m)) * D / 16;
  CVGParallelRows(n, work, [&](int begin, int end) {
    for (std::size_t i = static_cast<std::size_t>(begin); i < static_cast<std::size_t>(end); ++i) {
      double sum[D];
      for (int c = 0; c < D; ++c) sum[c] = -w[i] * x[i * D + c];
      for (int e = starts[i]; e < starts[i + 1]; ++e) {
        const double f = factors[e];
        const std::size_t from = static_cast<std::size_t>(columns[e]);
        for (int d = 0; d < D; ++d) sum[d] += f * x[from * D + d];
      }
      for (int c = 0; c < D; ++c) y[i * D + c] = sum[c];
    }
  });
}

// Computes the whole system matrix times x. For beta > 0 it applies U to x, forms alpha x - beta U
// x and applies U again, which gives alpha U x - beta U^2 x with two passes. The same steps serve
// the transpose, because this is a polynomial in U and the data term is symmetric. x is read again
// at the end, so y must be a different buffer.
template <int D>
void ZELLinearSmoother::ApplySystemProduct(const double* x, double* y, bool transpose) {
  const std::size_t count = static_cast<std::size_t>(n) * D;
  if (beta > 0.0) {
    work.resize(count);
    double* u = work.data();
    ApplyUmbrella<D>(x, u, transpose);
    for (std::size_t j = 0; j < count; ++j) u[j] = alpha * x[j] - beta * u[j];
    ApplyUmbrella<D>(u, y, transpose);
  } else {
    ApplyUmbrella<D>(x, y, transpose);
    for (std::size_t j = 0; j < count; ++j) y[j] *= alpha;
  }
  // y = T x; now y := x + h (D x - y).
  if (D == 3 && data.blocks != nullptr) {
    for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
      double bx[3];
      PackedSymmetricTimes(data.blocks[i], x + 3 * i, bx);
      for (int c = 0; c < 3; ++c) y[3 * i + c] = x[3 * i + c] + h * (bx[c] - y[3 * i + c]);
    }
  } else if (D == 1 && data.coefficients != nullptr) {
    for (std::size_t i = 0; i < count; ++i)
      y[i] = x[i] + h * (data.coefficients[i] * x[i] - y[i]);
  } else {
    for (std::size_t j = 0; j < count; ++j) y[j] = x[j] - h * y[j];
  }
}

// The number of values per vertex comes from data, which the caller must have set.
void ZELLinearSmoother::Multiply(const double* x, double* y, bool transpose) {
  if (data.d == 3)
    ApplySystemProduct<3>(x, y, transpose);
  else
    ApplySystemProduct<1>(x, y, transpose);
}

// Approximates the system matrix by its diagonal, or by one 3 x 3 block per vertex when data
// blocks are given. It reads the weights, corner counts and edge coefficients, so
// ComputeEdgeCoefficients has to run first.
void ZELLinearSmoother::BuildPreconditioner() {
  const int d = data.d;
  const double* w = std::as_const(weights).data();
  preconditioner.resize(static_cast<std::size_t>(n) * static_cast<std::size_t>(d));

  // q_i: the squared umbrella's diagonal as the bi-Laplacian term sees it.
  std::vector<double>& q = squaredDiagonal;
  q.assign(static_cast<std::size_t>(n), 0.0);
  if (beta > 0.0) {
    for (std::size_t i = 0; i < q.size(); ++i) q[i] = w[i] * w[i];
    const double* coefficient = edgeCoefficients.data();
    for (const ZELSimpleTriangle& t : std::as_const(triangles))
      for (int c = 0; c < 3; ++c, ++coefficient) {
        const auto i = static_cast<std::size_t>(t[c]);
        const auto k = static_cast<std::size_t>(t[c == 2 ? 0 : c + 1]);
        const double F = *coefficient;
        // Both counts are at least 1, since this corner's triangle contributed to i and k. With
        // unit weights and six corners at each vertex, q becomes 1 + 6/36 = 1.17.
        q[i] += F * F * (w[i] / cornerCounts[k]) * (w[i] / cornerCounts[i]);
      }
  }

  for (std::size_t i = 0; i < q.size(); ++i) {
    const double dataDiagonal = data.coefficients != nullptr ? data.coefficients[i] : 0.0;
    // The umbrella's own diagonal is -w, so subtracting alpha U adds alpha w. For h = 0.1, alpha =
    // 1, w = 1, beta = 0 and no data the result is 1.1.
    const double diagonal = 1.0 + h * (dataDiagonal + alpha * w[i] + beta * q[i]);
    for (int c = 0; c < d; ++c) preconditioner[i * static_cast<std::size_t>(d) + c] = diagonal;
  }

  // Precondition chooses its method by whether this list is empty, so blocks of an earlier solve
  // must not remain.
  inverseBlocks.clear();
  if (d == 3 && data.blocks != nullptr) {
    inverseBlocks.reserve(q.size());
    for (std::size_t i = 0; i < q.size(); ++i) {
      ZELPackedSymmetric3 block = data.blocks[i];
      ScalePacked(block, h);
      const double diagonal = preconditioner[3 * i];
      // Entries 0, 2 and 5 are the diagonal of the packed block; the smoothing terms do not couple
      // the three components.
      block[0] += diagonal;
      block[2] += diagonal;
      block[5] += diagonal;
      inverseBlocks.push_back(FillInverse(block));
    }
  }
}

// Applies the inverse of the approximate matrix, by the stored inverse blocks or by dividing
// through the diagonal.
void ZELLinearSmoother::Precondition(const double* v, double* out) const {
  if (!inverseBlocks.empty()) {
    for (std::size_t i = 0; i < inverseBlocks.size(); ++i)
      PackedSymmetricTimes(inverseBlocks[i], v + 3 * i, out + 3 * i);
  } else {
    for (std::size_t j = 0; j < preconditioner.size(); ++j) out[j] = v[j] / preconditioner[j];
  }
}

// The solver's vectors start at index 1; data() points at that first element, which gives Multiply
// the zero-based view it expects. user is the smoother that Run passed in.
void ZELLinearSmoother::Times(long, const dvector& v, dvector& out, int transpose, void* user) {
  static_cast<ZELLinearSmoother*>(user)->Multiply(v.data(), out.data(), transpose != 0);
}

void ZELLinearSmoother::Preconditioner(long, const dvector& v, dvector& out, int, void* user) {
  // Both preconditioners are symmetric.
  static_cast<const ZELLinearSmoother*>(user)->Precondition(v.data(), out.data());
}

// Starts the right side with the current values; the callers then add h times the data vector. The
// storage is kept while the length stays the same, and as the first index is 1, High() equals the
// length.
void ZELLinearSmoother::StartRightHandSide(std::span<const double> x) {
  const long count = static_cast<long>(x.size());
  if (rhs.High() != count) rhs = dvector(1, count);
  for (long j = 0; j < count; ++j) rhs[j + 1] = x[static_cast<std::size_t>(j)];
}

// Solves for the right side prepared beforehand, with x as the first guess, and overwrites x with
// the solution. Returns the root mean square change per vertex: two vertices moved by 3 and 4 give
// sqrt(25 / 2) = 3.54. traceFormat must take an int and then a double.
double ZELLinearSmoother::Run(std::span<double> x, const char* traceFormat) {
  const long count = static_cast<long>(x.size());
  if (solution.High() != count) solution = dvector(1, count);
  for (long j = 0; j < count; ++j) solution[j + 1] = x[static_cast<std::size_t>(j)];
  int iterations = 0;
  double error = 0.0;
  linbcg(count, rhs, solution, kItol, kTolerance, kMaxIterations, &iterations, &error,
         &Preconditioner, &Times, this, &solverWork);
  Trace(traceFormat, iterations, error);

  double squared = 0.0;
  for (long j = 0; j < count; ++j) {
    // The change has to be taken before x is overwritten.
    const double change = solution[j + 1] - x[static_cast<std::size_t>(j)];
    squared += change * change;
    x[static_cast<std::size_t>(j)] = solution[j + 1];
  }
  return n > 0 ? std::sqrt(squared / n) : 0.0;
}

// Flattens the vectors to x, y, z triples for SolveVectors and copies the result back. The buffers
// are members, so repeated solves can reuse their memory.
double ZELLinearSmoother::Solve(std::span<CVGFixedSizeVector<3>> values,
                                std::span<const ZELPackedSymmetric3> blocks,
                                std::span<const CVGFixedSizeVector<3>> targets,
                                bool targetsPremultiplied) {
  valueBuffer.resize(values.size() * 3);
  for (std::size_t i = 0; i < values.size(); ++i)
    for (int c = 0; c < 3; ++c) valueBuffer[3 * i + c] = values[i][c];
  targetBuffer.resize(targets.size() * 3);
  for (std::size_t i = 0; i < targets.size(); ++i)
    for (int c = 0; c < 3; ++c) targetBuffer[3 * i + c] = targets[i][c];
  const double change = SolveVectors(valueBuffer, blocks, targetBuffer, targetsPremultiplied);
  for (std::size_t i = 0; i < values.size(); ++i)
    for (int c = 0; c < 3; ++c) values[i][c] = valueBuffer[3 * i + c];
  return change;
}

// Solves the system with right side x + h B t, where B are the blocks and t the targets. With
// premultiplied targets the caller passes B t itself, and the blocks enter the matrix alone. Empty
// blocks and targets mean pure smoothing.
double ZELLinearSmoother::SolveVectors(std::span<double> values,
                                       std::span<const ZELPackedSymmetric3> blocks,
                                       std::span<const double> targets,
                                       bool targetsPremultiplied) {
  const auto count = static_cast<std::size_t>(n);
  if (values.size() != 3 * count) Refuse("Solve needs one value per vertex");
  if (blocks.empty() != targets.empty()) Refuse("Solve needs blocks and targets together");
  if (!blocks.empty() && (blocks.size() != count || targets.size() != 3 * count))
    Refuse("Solve needs one block and one target per vertex");

  // data points into the caller's arrays, so it is cleared again after the solve. It must be set
  // before BuildPreconditioner, which reads it.
  data = DataTerm{3, blocks.empty() ? nullptr : blocks.data(), nullptr};
  ComputeEdgeCoefficients();
  BuildPreconditioner();

  StartRightHandSide(values);
  if (!blocks.empty())
    for (std::size_t i = 0; i < count; ++i) {
      double dataVector[3] = {targets[3 * i], targets[3 * i + 1], targets[3 * i + 2]};
      if (!targetsPremultiplied) PackedSymmetricTimes(blocks[i], &targets[3 * i], dataVector);
      for (long c = 0; c < 3; ++c) rhs[static_cast<long>(3 * i) + c + 1] += h * dataVector[c];
    }
  const double change = Run(values, "%d iterations to solver with error %e");
  data = DataTerm{};
  return change;
}

// The scalar counterpart of SolveVectors. With alpha = beta = 0, h = 0.5, coefficient 2, value 0
// and target 4, the equation is (1 + 1) x = 0.5 * 2 * 4, so the value moves half way, to 2.
double ZELLinearSmoother::SolveWeights(std::span<double> values,
                                       std::span<const double> coefficients,
                                       std::span<const double> targets) {
  const auto count = static_cast<std::size_t>(n);
  if (values.size() != count) Refuse("SolveWeights needs one value per vertex");
  if (coefficients.empty() != targets.empty())
    Refuse("SolveWeights needs coefficients and targets together");
  if (!coefficients.empty() && (coefficients.size() != count || targets.size() != count))
    Refuse("SolveWeights needs one coefficient and one target per vertex");

  data = DataTerm{1, nullptr, coefficients.empty() ? nullptr : coefficients.data()};
  ComputeEdgeCoefficients();
  BuildPreconditioner();

  StartRightHandSide(values);
  for (std::size_t i = 0; i < coefficients.size(); ++i)
    rhs[static_cast<long>(i) + 1] += h * coefficients[i] * targets[i];
  const double change = Run(values, "smoothed weights %d %e");
  data = DataTerm{};
  return change;
}

// Applies the system matrix or its transpose without solving, so no preconditioner is built. x and
// y must not overlap.
void ZELLinearSmoother::ApplySystem(std::span<const double> x, std::span<double> y,
                                    bool transpose, std::span<const ZELPackedSymmetric3> blocks,
                                    std::span<const double> coefficients) {
  const auto count = static_cast<std::size_t>(n);
  // The length of x tells scalars from vectors: for four vertices, 4 values mean one per vertex,
  // 12 mean three, and 8 are refused below. An empty mesh passes as the vector case.
  const int d = x.size() == count && count > 0 ? 1 : 3;
  if (x.size() != count * static_cast<std::size_t>(d) || y.size() != x.size())
    Refuse("ApplySystem needs one or three values per vertex");
  if ((d == 3 && !(blocks.empty() || blocks.size() == count)) ||
      (d == 1 && !(coefficients.empty() || coefficients.size() == count)))
    Refuse("ApplySystem needs one block or coefficient per vertex");
  data = DataTerm{d, d == 3 && !blocks.empty() ? blocks.data() : nullptr,
                  d == 1 && !coefficients.empty() ? coefficients.data() : nullptr};
  ComputeEdgeCoefficients();
  Multiply(x.data(), y.data(), transpose);
  data = DataTerm{};
}
