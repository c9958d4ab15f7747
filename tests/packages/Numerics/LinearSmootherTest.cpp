// The sparse smoother against a dense solve of the system assembled here from
// its definition: corner counts s_i, (L x)_i = -w_i x_i + sum over corners
// (i, k) of (w_i / s_i) x_k, T = alpha L (beta <= 0) or alpha L - beta L^2,
// A = I + h (D - T), b = x0 + h D t.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/DenseReference.h"
#include "Numerics/ZELLinearSmoother.h"
#include "core/CVGException.h"
#include "core/CVGRandom.h"
#include "core/CVGThreadPool.h"
#include "core/Trace.h"
#include "tests/support/TraceCapture.h"

namespace {

using Vec3 = CVGFixedSizeVector<3>;

// The lists are reference-counted, which KeepsSharingTheMeshLists checks through their use counts.
struct Mesh {
  hvector<ZELFloatVector3> vertices;
  hvector<ZELSimpleTriangle> triangles;
};

// A closed octahedron subdivided `levels` times (each triangle into four):
// 6, 18, 66, 258 vertices for levels 0 to 3.
Mesh Octahedron(int levels) {
  std::vector<std::vector<double>> points = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0},
                                             {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  // The corners are ordered so that an edge shared by two triangles runs once in each direction.
  // The operator adds just the next corner of a triangle, so with this order a vertex sees each of
  // its neighbours exactly once.
  std::vector<ZELSimpleTriangle> faces = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4},
                                          {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
  for (int level = 0; level < levels; ++level) {
    // One map per level: the edges of a level are all split, so its midpoints are of no use for
    // the next one.
    std::map<std::pair<int, int>, int> middles;
    auto middle = [&](int a, int b) {
      // The key ignores direction, so the two triangles on an edge find the same midpoint and the
      // surface stays closed. A level therefore adds one vertex per edge: 6 + 12 = 18, then 18 +
      // 48 = 66.
      const auto key = std::minmax(a, b);
      auto found = middles.find(key);
      if (found != middles.end()) return found->second;
      // Built apart from points, since push_back may move the storage that a and b are read from.
      std::vector<double> p(3);
      for (int c = 0; c < 3; ++c) p[c] = 0.5 * (points[a][c] + points[b][c]);
      points.push_back(p);
      const int index = static_cast<int>(points.size()) - 1;
      middles.emplace(key, index);
      return index;
    };
    std::vector<ZELSimpleTriangle> next;
    for (const ZELSimpleTriangle& t : faces) {
      const int ab = middle(t[0], t[1]), bc = middle(t[1], t[2]), ca = middle(t[2], t[0]);
      // Three corner triangles and the middle one, in the parent's direction of travel, so the
      // edge property of the starting faces holds on the next level too.
      next.insert(next.end(), {{t[0], ab, ca}, {ab, t[1], bc}, {ca, bc, t[2]}, {ab, bc, ca}});
    }
    faces = std::move(next);
  }
  Mesh mesh;
  for (const auto& p : points)
    mesh.vertices.push_back({static_cast<float>(p[0]), static_cast<float>(p[1]),
                             static_cast<float>(p[2])});
  for (const ZELSimpleTriangle& t : faces) mesh.triangles.push_back(t);
  return mesh;
}

double Uniform(double low, double high) {
  // The product is formed first and is already a double, so the division does not truncate.
  return low + (high - low) * CVGRandom::Next() / CVGRandom::Max;
}

// A random symmetric positive semi-definite block M^T M.
ZELPackedSymmetric3 RandomBlock() {
  // Being semi-definite, the block cannot cancel the positive diagonal it is added to, unlike the
  // block chosen in SingularPreconditionerBlockThrows.
  double a[3][3];
  for (auto& row : a)
    for (double& v : row) v = Uniform(-1.0, 1.0);
  double s[3][3] = {};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) s[i][j] += a[k][i] * a[k][j];
  // Packed order is xx, xy, yy, xz, yz, zz: the lower triangle row by row.
  return {s[0][0], s[0][1], s[1][1], s[0][2], s[1][2], s[2][2]};
}

using ntest::DenseSolve;
using ntest::Matrix;

// The system matrix A with d unknowns per vertex, vertex by vertex.
Matrix Assemble(const Mesh& mesh, const std::vector<double>& w, double alpha, double beta,
                double h, int d, const std::vector<ZELPackedSymmetric3>& blocks,
                const std::vector<double>& coefficients) {
  const std::size_t n = mesh.vertices.size();
  // Number of triangle corners at each vertex, for example 4 throughout the undivided octahedron.
  std::vector<long double> s(n, 0.0L);
  for (const ZELSimpleTriangle& t : mesh.triangles)
    for (int c = 0; c < 3; ++c) s[static_cast<std::size_t>(t[c])] += 1.0L;
  Matrix L(n, std::vector<long double>(n, 0.0L));
  for (std::size_t i = 0; i < n; ++i) L[i][i] = -w[i];
  for (const ZELSimpleTriangle& t : mesh.triangles)
    for (int c = 0; c < 3; ++c) {
      // Just the following corner enters, not the previous one, so L is in general not symmetric
      // and the transposed product needs a check of its own. A row with s corners sums to -w + s
      // (w / s) = 0, which leaves constant values unchanged by smoothing.
      const auto l = static_cast<std::size_t>(t[c]), k = static_cast<std::size_t>(t[(c + 1) % 3]);
      L[l][k] += w[l] / s[l];
    }
  Matrix T(n, std::vector<long double>(n, 0.0L));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) {
      T[i][j] = alpha * L[i][j];
      if (beta > 0.0) {
        long double sq = 0.0L;
        for (std::size_t k = 0; k < n; ++k) sq += L[i][k] * L[k][j];
        T[i][j] -= beta * sq;
      }
    }
  const std::size_t N = n * static_cast<std::size_t>(d);
  Matrix A(N, std::vector<long double>(N, 0.0L));
  // The d coordinates are not coupled by T; each one gets its own copy of -h T.
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j)
      for (int c = 0; c < d; ++c) A[i * d + c][j * d + c] = -h * T[i][j];
  for (std::size_t i = 0; i < N; ++i) A[i][i] += 1.0L;
  // Position of entry (r, c) in the packed block, the inverse of the order in RandomBlock: (0, 2)
  // and (2, 0) both read element 3, which is xz.
  static const int packed[3][3] = {{0, 1, 3}, {1, 2, 4}, {3, 4, 5}};
  for (std::size_t i = 0; i < n; ++i) {
    if (!blocks.empty())
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) A[3 * i + r][3 * i + c] += h * blocks[i][packed[r][c]];
    // Coefficients address one unknown per vertex and so belong with d = 1, while the blocks above
    // need d = 3.
    if (!coefficients.empty()) A[i][i] += h * coefficients[i];
  }
  return A;
}

// Euclidean norm of the error relative to that of the reference, which must not be zero.
double RelativeDifference(const std::vector<double>& x, const std::vector<long double>& ref) {
  long double diff = 0.0L, norm = 0.0L;
  for (std::size_t i = 0; i < x.size(); ++i) {
    diff += (x[i] - ref[i]) * (x[i] - ref[i]);
    norm += ref[i] * ref[i];
  }
  return static_cast<double>(std::sqrt(diff / norm));
}

// The vertices can all have default positions, because the expected results follow from the
// connectivity alone.
Mesh OneTriangle() {
  Mesh mesh;
  for (int i = 0; i < 3; ++i) mesh.vertices.push_back({});
  mesh.triangles.push_back({0, 1, 2});
  return mesh;
}

TEST(LinearSmoother, OneTriangleSmoothsTowardsNextVertex) {
  const Mesh mesh = OneTriangle();
  // With unit weights and one corner per vertex, the rows of the system are 2 x_i - x_(i+1) = b_i,
  // taken cyclically. For b = (0, 0, 3) this gives x1 = 2 x0 and x2 = 4 x0, so 7 x0 = 3 and the
  // result is 3/7, 6/7, 12/7.
  ZELLinearSmoother smoother(1.0, 0.0, 1.0, mesh.vertices, mesh.triangles, {});
  std::vector<double> scalar = {0.0, 0.0, 3.0};
  const double change = smoother.SmoothWeights(scalar);
  EXPECT_NEAR(scalar[0], 3.0 / 7.0, 1e-6);
  EXPECT_NEAR(scalar[1], 6.0 / 7.0, 1e-6);
  EXPECT_NEAR(scalar[2], 12.0 / 7.0, 1e-6);
  // The columns of the system sum to 1 on this triangle, so the total is preserved.
  EXPECT_NEAR(scalar[0] + scalar[1] + scalar[2], 3.0, 1e-6);
  // The returned change is the root mean square over the vertices of how far they moved: 3/7, 6/7
  // and 3 - 12/7 = 9/7.
  const double expectedChange = std::sqrt(
      (9.0 / 49.0 + 36.0 / 49.0 + (9.0 / 7.0) * (9.0 / 7.0)) / 3.0);
  EXPECT_NEAR(change, expectedChange, 1e-6);

  // The vector solve does the same in each coordinate.
  std::vector<Vec3> values = {{0, 0, 3}, {0, 3, 0}, {3, 0, 0}};
  smoother.EstimateVertexScales(values);
  EXPECT_NEAR(values[0].x, 3.0 / 7.0, 1e-6);
  EXPECT_NEAR(values[2].x, 12.0 / 7.0, 1e-6);
  EXPECT_NEAR(values[1].y, 12.0 / 7.0, 1e-6);
  EXPECT_NEAR(values[0].z, 12.0 / 7.0, 1e-6);
}

TEST(LinearSmoother, EmptyWeightListMeansWeightsOfOne) {
  const Mesh mesh = Octahedron(1);
  const int n = static_cast<int>(mesh.vertices.size());
  ZELLinearSmoother unweighted(0.7, 0.2, 0.5, mesh.vertices, mesh.triangles, {});
  ZELLinearSmoother ones(0.7, 0.2, 0.5, mesh.vertices, mesh.triangles, hvector<double>(n, 1.0));
  CVGRandom::Seed(1);
  std::vector<double> a(static_cast<std::size_t>(n));
  for (double& v : a) v = Uniform(-1.0, 1.0);
  std::vector<double> b = a;
  // Both calls also replace their argument, so the next line compares the two solutions. Equality
  // is exact, because weights of one must lead to the same arithmetic.
  EXPECT_EQ(unweighted.SmoothWeights(a), ones.SmoothWeights(b));
  EXPECT_EQ(a, b);
}

TEST(LinearSmoother, KeepsSharingTheMeshLists) {
  const Mesh mesh = Octahedron(1);
  hvector<double> weights(static_cast<int>(mesh.vertices.size()), 1.5);
  ZELLinearSmoother smoother(1.0, 0.5, 1.0, mesh.vertices, mesh.triangles, weights);
  std::vector<double> values(mesh.vertices.size(), 1.0);
  values[0] = 2.0;
  smoother.SmoothWeights(values);
  std::vector<Vec3> vectors(mesh.vertices.size(), Vec3{1, 2, 3});
  smoother.EstimateVertexScales(vectors);
  // One reference is held by the test and one by the smoother. A private copy made while solving
  // would leave the count at 1.
  EXPECT_EQ(mesh.vertices.UseCount(), 2);
  EXPECT_EQ(mesh.triangles.UseCount(), 2);
  EXPECT_EQ(weights.UseCount(), 2);
}

TEST(LinearSmoother, DataTermAloneIsSolvedInOneIteration) {
  const Mesh mesh = Octahedron(1);
  const std::size_t n = mesh.vertices.size();
  // With alpha and beta zero and h = 1, the system is 2 x = start + target at each vertex. The
  // matrix is diagonal, so a diagonal preconditioner solves it exactly in the first iteration.
  ZELLinearSmoother smoother(0.0, 0.0, 1.0, mesh.vertices, mesh.triangles, {});
  CVGRandom::Seed(1);
  std::vector<double> values(n), targets(n), coefficients(n, 1.0);
  for (std::size_t i = 0; i < n; ++i) {
    values[i] = Uniform(-2.0, 2.0);
    targets[i] = Uniform(-2.0, 2.0);
  }
  const std::vector<double> start = values;
  TraceCapture trace;
  smoother.SolveWeights(values, coefficients, targets);
  for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(values[i], (start[i] + targets[i]) / 2.0, 1e-14);
  ASSERT_EQ(trace.Lines().size(), 1u);
  // rfind from position 0 tests for a prefix. The space after the 1 keeps a count such as 10 from
  // matching.
  EXPECT_EQ(trace.Lines()[0].rfind("smoothed weights 1 ", 0), 0u) << trace.Lines()[0];
}

TEST(LinearSmoother, SingularPreconditionerBlockThrows) {
  const Mesh mesh = OneTriangle();
  ZELLinearSmoother smoother(1.0, 0.0, 1.0, mesh.vertices, mesh.triangles, {});
  // The preconditioner diagonal is 1 + h alpha w = 2, so -2 I cancels it.
  std::vector<ZELPackedSymmetric3> blocks(3, ZELPackedSymmetric3{1, 0, 1, 0, 0, 1});
  // Just the middle vertex is singular: its block becomes 2 I + 1 * (-2 I) = 0, while the other
  // two give 3 I.
  blocks[1] = {-2, 0, -2, 0, 0, -2};
  std::vector<Vec3> values = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, targets(3, Vec3{0, 0, 0});
  const std::vector<Vec3> start = values;
  try {
    smoother.Solve(values, blocks, targets, false);
    ADD_FAILURE() << "no exception";
  } catch (const CVGSingularMatrixException& e) {
    EXPECT_STREQ(e.what(), "FillInverse");
  }
  // A failed solve must leave the caller's values as they were.
  EXPECT_EQ(values[1].y, start[1].y);
}

TEST(LinearSmoother, FillInverseInvertsPackedBlocks) {
  // Stands for {{4, 1, -1}, {1, 3, 0.5}, {-1, 0.5, 2}}, whose determinant is 17, so the inverse
  // exists.
  const ZELPackedSymmetric3 a = {4, 1, 3, -1, 0.5, 2};
  const ZELPackedSymmetric3 inverse = FillInverse(a);
  for (int c = 0; c < 3; ++c) {
    double e[3] = {0, 0, 0}, column[3], back[3];
    e[c] = 1.0;
    // Column c of the inverse; multiplying it by the original block must return the unit vector e.
    PackedSymmetricTimes(inverse, e, column);
    PackedSymmetricTimes(a, column, back);
    for (int r = 0; r < 3; ++r) EXPECT_NEAR(back[r], r == c ? 1.0 : 0.0, 1e-14);
  }
  ZELPackedSymmetric3 scaled = a;
  ScalePacked(scaled, 2.0);
  EXPECT_EQ(scaled[5], 4.0);
}

TEST(LinearSmoother, RejectsMismatchedInput) {
  const Mesh mesh = OneTriangle();
  hvector<ZELSimpleTriangle> outside;
  // With three vertices the valid indices are 0 to 2, so 3 is the first one out of range.
  outside.push_back({0, 1, 3});
  EXPECT_THROW(ZELLinearSmoother(1, 0, 1, mesh.vertices, outside, {}), CVGNumericsException);
  EXPECT_THROW(ZELLinearSmoother(1, 0, 1, mesh.vertices, mesh.triangles, hvector<double>(2, 1.0)),
               CVGNumericsException);
  ZELLinearSmoother smoother(1, 0, 1, mesh.vertices, mesh.triangles, {});
  std::vector<double> two(2);
  EXPECT_THROW(smoother.SmoothWeights(two), CVGNumericsException);
  std::vector<double> three(3), coefficients(3, 1.0);
  // Coefficients and targets come as a pair; one without the other is refused.
  EXPECT_THROW(smoother.SolveWeights(three, coefficients, {}), CVGNumericsException);
}

// The umbrella's products run over the thread pool in bands of vertices,
// each vertex adding its terms in triangle order: the vector and scalar
// solves come out the same to the bit on one, two and eight threads (pools
// that split every loop, however small).
TEST(LinearSmoother, SameSolutionOnAnyNumberOfThreads) {
  CVGRandom::Seed(7);
  // 4 * 4^5 + 2 = 4098 vertices, enough for the bands of several threads to be large.
  const Mesh mesh = Octahedron(5);
  const std::size_t n = mesh.vertices.size();
  std::vector<double> w(n);
  for (double& v : w) v = Uniform(0.5, 2.0);
  std::vector<Vec3> start(n), targets(n);
  std::vector<ZELPackedSymmetric3> blocks(n);
  std::vector<double> scalars(n);
  for (std::size_t i = 0; i < n; ++i) {
    start[i] = {Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1)};
    targets[i] = {Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1)};
    blocks[i] = RandomBlock();
    scalars[i] = Uniform(-1, 1);
  }
  struct Result {
    std::vector<Vec3> vectors;
    std::vector<double> scalars, product;
    double change = 0.0;
  };
  std::vector<Result> results;
  for (const int threads : {1, 2, 8}) {
    CVGThreadPool pool(threads, 0);
    // Declared after the pool and before the smoother, so it lasts through the work below and is
    // destroyed before the pool it refers to.
    const CVGThreadPool::Use use(pool);
    ZELLinearSmoother smoother(1.0, 0.3, 0.5, mesh.vertices, mesh.triangles,
                               hvector<double>(w.data(), w.data() + n));
    Result r;
    // The solves write into their argument, so each run starts from a fresh copy of the same
    // input.
    r.vectors = start;
    r.change = smoother.Solve(r.vectors, blocks, targets, false);
    r.scalars = scalars;
    smoother.SmoothWeights(r.scalars);
    r.product.resize(n);
    // The transposed product is compared on its own, so that a dependence on the number of threads
    // shows directly and not just through a solve.
    smoother.ApplySystem(scalars, r.product, true, {}, {});
    results.push_back(std::move(r));
  }
  // Entry 0 is the run on one thread and serves as the reference.
  for (std::size_t k = 1; k < results.size(); ++k) {
    SCOPED_TRACE(k == 1 ? "two threads" : "eight threads");
    EXPECT_EQ(results[k].change, results[0].change);
    for (std::size_t i = 0; i < n; ++i)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(results[k].vectors[i][c], results[0].vectors[i][c]) << i;
    EXPECT_EQ(results[k].scalars, results[0].scalars);
    EXPECT_EQ(results[k].product, results[0].product);
  }
}

struct SystemCase {
  int levels;
  double beta;
  bool blocks;  // blocks and targets (vector) or coefficients and targets (scalar)
  // The targets already hold D t, so the solver must not multiply them by the blocks again. This
  // affects the vector solve alone.
  bool premultiplied;
};

// GoogleTest finds this function by its name and uses it to describe the parameter in failure
// messages.
void PrintTo(const SystemCase& c, std::ostream* out) {
  *out << "level " << c.levels << ", beta " << c.beta << (c.blocks ? ", data" : ", no data")
       << (c.premultiplied ? " premultiplied" : "");
}

class LinearSmootherSystem : public testing::TestWithParam<SystemCase> {};

TEST_P(LinearSmootherSystem, SolvesMatchDenseSolveAndProductsAreAdjoint) {
  const SystemCase c = GetParam();
  // Gives the listed cases different random data that stays the same from run to run: level 2 with
  // data and beta 0 uses 1 + 16 + 2 = 19. The premultiplied flag is not part of the seed.
  CVGRandom::Seed(static_cast<std::uint32_t>(1 + c.levels * 8 + c.blocks * 2 + (c.beta > 0)));
  const Mesh mesh = Octahedron(c.levels);
  const std::size_t n = mesh.vertices.size();
  const double alpha = 1.0, h = 0.5;
  std::vector<double> w(n);
  for (double& v : w) v = Uniform(0.5, 2.0);
  hvector<double> weights(w.data(), w.data() + n);
  ZELLinearSmoother smoother(alpha, c.beta, h, mesh.vertices, mesh.triangles, weights);

  // Vector solve.
  {
    // Without data, targets and blocks stay empty, which both the smoother and Assemble take as
    // having no data term.
    std::vector<Vec3> values(n), targets;
    std::vector<ZELPackedSymmetric3> blocks;
    for (Vec3& v : values) v = {Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1)};
    if (c.blocks)
      for (std::size_t i = 0; i < n; ++i) {
        blocks.push_back(RandomBlock());
        targets.push_back({Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1)});
      }
    const Matrix A = Assemble(mesh, w, alpha, c.beta, h, 3, blocks, {});
    std::vector<long double> b(3 * n);
    for (std::size_t i = 0; i < n; ++i) {
      const double x0[3] = {values[i].x, values[i].y, values[i].z};
      double data[3] = {0, 0, 0};
      if (c.blocks) {
        const double t[3] = {targets[i].x, targets[i].y, targets[i].z};
        // Premultiplied targets enter the right-hand side as they are; otherwise D t is formed
        // here, as the solver has to do itself.
        if (c.premultiplied)
          std::copy(t, t + 3, data);
        else
          PackedSymmetricTimes(blocks[i], t, data);
      }
      for (int k = 0; k < 3; ++k) b[3 * i + k] = x0[k] + static_cast<long double>(h) * data[k];
    }
    const std::vector<long double> expected = DenseSolve(A, b);

    // Products against the assembled matrix, and the adjoint identity.
    std::vector<double> x(3 * n), y(3 * n), ax(3 * n), aty(3 * n);
    for (double& v : x) v = Uniform(-1, 1);
    for (double& v : y) v = Uniform(-1, 1);
    smoother.ApplySystem(x, ax, false, blocks, {});
    // The third argument selects the transposed product. It is checked through (A x) . y = x .
    // (A^T y), while the plain product is compared row by row with the assembled matrix.
    smoother.ApplySystem(y, aty, true, blocks, {});
    // scale sums the sizes of the terms, so the bound on the difference follows the rounding error
    // even where positive and negative terms nearly cancel in lhs.
    long double lhs = 0.0L, rhs = 0.0L, scale = 0.0L;
    for (std::size_t i = 0; i < 3 * n; ++i) {
      long double row = 0.0L;
      for (std::size_t j = 0; j < 3 * n; ++j) row += A[i][j] * x[j];
      EXPECT_NEAR(ax[i], static_cast<double>(row), 1e-12) << "row " << i;
      lhs += static_cast<long double>(ax[i]) * y[i];
      rhs += static_cast<long double>(x[i]) * aty[i];
      scale += std::fabs(static_cast<long double>(ax[i]) * y[i]);
    }
    EXPECT_LE(std::fabs(static_cast<double>(lhs - rhs)), 1e-13 * static_cast<double>(scale));

    // Solved on a copy, because values is still needed as the start when the movement is measured.
    std::vector<Vec3> solved = values;
    const double change = smoother.Solve(solved, blocks, targets, c.premultiplied);
    std::vector<double> flat;
    // The reference movement comes from the dense solution, so the returned change is checked
    // independently of the solved values. It is a root mean square per vertex, not per coordinate.
    long double moved = 0.0L;
    for (std::size_t i = 0; i < n; ++i) {
      flat.insert(flat.end(), {solved[i].x, solved[i].y, solved[i].z});
      const double start[3] = {values[i].x, values[i].y, values[i].z};
      for (int k = 0; k < 3; ++k) moved += (expected[3 * i + k] - start[k]) * (expected[3 * i + k] - start[k]);
    }
    // Much looser than the bound of 1e-12 on the products, since an iterative solve stops at a
    // tolerance of its own.
    EXPECT_LE(RelativeDifference(flat, expected), 1e-5);
    EXPECT_NEAR(change, static_cast<double>(std::sqrt(moved / n)), 1e-5);
  }

  // Scalar solve.
  {
    std::vector<double> values(n), coefficients, targets;
    for (double& v : values) v = Uniform(-1, 1);
    if (c.blocks)
      for (std::size_t i = 0; i < n; ++i) {
        // Not negative, so the data term can only add to the diagonal of the system.
        coefficients.push_back(Uniform(0.0, 2.0));
        targets.push_back(Uniform(-1, 1));
      }
    // One unknown per vertex, with the coefficients in the place of the blocks.
    const Matrix A = Assemble(mesh, w, alpha, c.beta, h, 1, {}, coefficients);
    std::vector<long double> b(values.begin(), values.end());
    for (std::size_t i = 0; i < coefficients.size(); ++i)
      b[i] += static_cast<long double>(h) * coefficients[i] * targets[i];
    const std::vector<long double> expected = DenseSolve(A, b);

    std::vector<double> x(n), y(n), ax(n), aty(n);
    for (double& v : x) v = Uniform(-1, 1);
    for (double& v : y) v = Uniform(-1, 1);
    smoother.ApplySystem(x, ax, false, {}, coefficients);
    smoother.ApplySystem(y, aty, true, {}, coefficients);
    long double lhs = 0.0L, rhs = 0.0L, scale = 0.0L;
    for (std::size_t i = 0; i < n; ++i) {
      long double row = 0.0L;
      for (std::size_t j = 0; j < n; ++j) row += A[i][j] * x[j];
      EXPECT_NEAR(ax[i], static_cast<double>(row), 1e-12) << "row " << i;
      lhs += static_cast<long double>(ax[i]) * y[i];
      rhs += static_cast<long double>(x[i]) * aty[i];
      scale += std::fabs(static_cast<long double>(ax[i]) * y[i]);
    }
    EXPECT_LE(std::fabs(static_cast<double>(lhs - rhs)), 1e-13 * static_cast<double>(scale));

    // In the cases without data both lists are empty and the call amounts to plain smoothing.
    smoother.SolveWeights(values, coefficients, targets);
    EXPECT_LE(RelativeDifference(values, expected), 1e-5);
  }
}

// Level 3 already gives a dense matrix of 3 * 258 = 774 rows for the vector solve, and another
// level would multiply its entries by about 16.
INSTANTIATE_TEST_SUITE_P(
    SeededOctahedra, LinearSmootherSystem,
    testing::Values(SystemCase{0, 0.0, false, false}, SystemCase{0, 0.4, true, false},
                    SystemCase{1, 0.0, true, false}, SystemCase{1, 0.3, false, false},
                    SystemCase{2, 0.0, false, false}, SystemCase{2, 0.0, true, true},
                    SystemCase{2, 0.25, true, false}, SystemCase{2, 0.25, false, false},
                    SystemCase{3, 0.0, true, false}, SystemCase{3, 0.2, true, true},
                    SystemCase{3, 0.2, false, false}),
    [](const testing::TestParamInfo<SystemCase>& info) {
      // Test names must be unique and limited to letters, digits and underscores, so beta appears
      // just as zero or positive. Two cases that differ in nothing but a positive beta would
      // collide.
      const SystemCase& c = info.param;
      return "level" + std::to_string(c.levels) + (c.beta > 0 ? "_bilaplacian" : "_umbrella") +
             (c.blocks ? (c.premultiplied ? "_premultipliedData" : "_data") : "_noData");
    });

}  // namespace
