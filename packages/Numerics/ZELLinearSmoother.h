#pragma once
// One implicit smoothing step of values on the vertices of a triangle mesh.
//
// With L the weighted umbrella operator, (L x)_i = w_i (mean over the triangle
// corners at i of the next corner's value - x_i), T = alpha L when beta <= 0
// and T = L (alpha I - beta L) otherwise, and D the data term (per-vertex
// symmetric 3x3 blocks B_i, per-vertex coefficients c_i, or none), a solve
// finds x from the current values x0 and targets t by
//
//     (I + h (D - T)) x = x0 + h D t.
//
// Divided by h this is the system with a weight 1/h keeping each vertex near
// its start. The matrix is never assembled: the biconjugate-gradient solver
// works through products that walk the triangle list, preconditioned by the
// diagonal (or, with blocks, by the inverse 3x3 diagonal blocks).

#include <array>
#include <span>
#include <vector>

#include "Numerics/CVGBiconjugateGradient.h"
#include "Numerics/CVGNumericalMethods.h"
#include "core/CVGHandle.h"
#include "geometry/CVGFixedSize.h"
#include "geometry/ZELFloatVector3.h"
#include "geometry/ZELSimpleTriangle.h"

// A symmetric 3x3 matrix packed upper triangle by column:
// a00, a01, a11, a02, a12, a22.
using ZELPackedSymmetric3 = std::array<double, 6>;

// out := a v.
void PackedSymmetricTimes(const ZELPackedSymmetric3& a, const double* v, double* out);
// a := s a.
void ScalePacked(ZELPackedSymmetric3& a, double s);
// The inverse, by LAPACK's packed symmetric factorisation; throws
// CVGSingularMatrixException "FillInverse" for a singular block.
ZELPackedSymmetric3 FillInverse(const ZELPackedSymmetric3& block);

class ZELLinearSmoother {
public:
  // The umbrella weight alpha, the bi-Laplacian weight beta and the step h,
  // over the mesh's vertices (only their count is used), triangles and
  // per-vertex weights (empty for weights of 1). Throws CVGNumericsException
  // for a triangle index outside the vertices or a weight count that is
  // neither 0 nor the vertex count.
  ZELLinearSmoother(double alpha, double beta, double h, hvector<ZELFloatVector3> vertices,
                    hvector<ZELSimpleTriangle> triangles, hvector<double> weights);

  // Solves for new 3-vector values, written back in place. blocks and
  // targets (one per vertex) are both given or both empty; with them the data
  // vector of vertex i is B_i t_i, or t_i when targetsPremultiplied. Returns
  // the root-mean-square change. Throws "FillInverse" for a singular
  // preconditioner block.
  double Solve(std::span<CVGFixedSizeVector<3>> values,
               std::span<const ZELPackedSymmetric3> blocks,
               std::span<const CVGFixedSizeVector<3>> targets, bool targetsPremultiplied);

  // Solve without a data term.
  double EstimateVertexScales(std::span<CVGFixedSizeVector<3>> values) {
    return Solve(values, {}, {}, false);
  }

  // The scalar solve: values written back in place; coefficients and targets
  // both given (one per vertex) or both empty. Returns the root-mean-square
  // change.
  double SolveWeights(std::span<double> values, std::span<const double> coefficients,
                      std::span<const double> targets);

  // SolveWeights without a data term.
  double SmoothWeights(std::span<double> values) { return SolveWeights(values, {}, {}); }

  // y := A x (or A^T x) for the system of a vector solve with these blocks
  // (x and y hold 3 values per vertex, vertex by vertex) or of a scalar solve
  // with these coefficients (1 value per vertex); either list may be empty.
  void ApplySystem(std::span<const double> x, std::span<double> y, bool transpose,
                   std::span<const ZELPackedSymmetric3> blocks,
                   std::span<const double> coefficients);

  int VertexCount() const noexcept { return n; }
  int TriangleCount() const noexcept { return m; }

private:
  // The data term of the current solve.
  struct DataTerm {
    int d = 3;
    const ZELPackedSymmetric3* blocks = nullptr;
    const double* coefficients = nullptr;
  };

  double SolveVectors(std::span<double> values, std::span<const ZELPackedSymmetric3> blocks,
                      std::span<const double> targets, bool targetsPremultiplied);
  // Sizes rhs for x and fills it with x.
  void StartRightHandSide(std::span<const double> x);
  // Solves (I + h (D - T)) x = rhs by linbcg from the start value in x;
  // returns the root-mean-square change from the start.
  double Run(std::span<double> x, const char* traceFormat);

  void ComputeEdgeCoefficients();
  // The umbrella's terms grouped by the vertex that receives them (built
  // once: the triangles do not change).
  void BuildGatherTables();
  // The factor of every gathered term, from the scaled weights and the
  // corners' coefficients.
  void FillGatherFactors();
  void BuildPreconditioner();
  void Multiply(const double* x, double* y, bool transpose);
  void Precondition(const double* v, double* out) const;
  template <int D>
  void ApplyUmbrella(const double* x, double* y, bool transpose) const;
  template <int D>
  void ApplySystemProduct(const double* x, double* y, bool transpose);

  static void Times(long count, const dvector& v, dvector& out, int transpose,
                    void* user);
  static void Preconditioner(long count, const dvector& v, dvector& out, int transpose,
                             void* user);

  hvector<ZELFloatVector3> vertices;
  hvector<ZELSimpleTriangle> triangles;
  hvector<double> weights;
  int n;
  int m;
  DataTerm data;
  std::vector<ZELPackedSymmetric3> inverseBlocks;
  std::vector<double> edgeCoefficients;  // one per triangle corner
  std::vector<double> cornerCounts;      // s_i
  std::vector<double> scaledWeights;     // w_i / s_i (w_i where s_i = 0)
  std::vector<double> squaredDiagonal;   // q_i
  std::vector<double> preconditioner;    // n * d
  std::vector<double> work;
  // Per direction (0 plain, 1 transposed): the terms vertex i receives are
  // entries starts[i] .. starts[i + 1] - 1, in triangle order, each with its
  // corner, the vertex whose value it carries and its factor.
  std::array<std::vector<int>, 2> gatherStarts, gatherCorners, gatherColumns;
  std::array<std::vector<double>, 2> gatherFactors;
  // Buffers kept between solves.
  std::vector<double> valueBuffer, targetBuffer;
  dvector rhs{1, 0}, solution{1, 0};
  LinbcgWorkspace solverWork;
  double beta;
  double alpha;
  double h;
};
