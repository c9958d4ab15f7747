// Bundle adjustment at the size of a large project: 40 cameras x 2000 points,
// each point seen by 20 cameras (40,000 observations), 6 parameters per
// camera, camera 0 and the Z of point 0 held fixed. Prints the times of the
// normal matrix, of the block solve, per fitter iteration and of the whole
// fit, with the final chi^2. When Ceres is installed, the same residuals,
// start point and parameterisation are solved beside it with a dense Schur
// complement solver.

#include <algorithm>
#include <array>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "Maths/CVGBorderBlockDiagonalMatrix.h"
#include "Numerics/CVGNonlinearModelFitter.h"
#include "BenchTiming.h"
#include "tests/support/PinholeBundle.h"

#ifdef TAVO_HAVE_CERES
#include <ceres/ceres.h>
#endif

namespace {

using bench::CpuMs;
using bench::MedianMs;

#ifdef TAVO_HAVE_CERES
// The residual of one observation, observed minus projected position in u and v. The call operator
// is a template so that Ceres can run it on its derivative-carrying number type as well as on
// double.
struct Reprojection {
  double u, v, focal, x0, y0;
  template <class T>
  bool operator()(const T* camera, const T* point, T* residual) const {
    // The rotation is given by three numbers whose vector has the direction of the axis and the
    // length tan(angle / 2). The matrix entries still have to be divided by s, which happens
    // below. For (1, 0, 0), s is 2 and the middle row becomes (0, 0, -1), a quarter turn about X;
    // (0, 0, 0) gives the identity.
    const T a = camera[0], b = camera[1], c = camera[2];
    const T s = T(1) + a * a + b * b + c * c;
    const T R[9] = {T(1) + a * a - b * b - c * c, T(2) * (a * b - c), T(2) * (a * c + b),
                    T(2) * (a * b + c), T(1) - a * a + b * b - c * c, T(2) * (b * c - a),
                    T(2) * (a * c - b), T(2) * (b * c + a), T(1) - a * a - b * b + c * c};
    T X[3];
    for (int r = 0; r < 3; ++r)
      X[r] = (R[3 * r] * point[0] + R[3 * r + 1] * point[1] + R[3 * r + 2] * point[2]) / s + camera[3 + r];
    residual[0] = T(u) - (T(x0) - T(focal) * X[0] / X[2]);
    residual[1] = T(v) - (T(y0) - T(focal) * X[1] / X[2]);
    return true;
  }
};

void RunCeres(const bundle::Problem& p, const CVGVector& start, const CVGVector& y) {
  const int C = static_cast<int>(p.cameras.size()), P = static_cast<int>(p.points.size());
  std::vector<std::array<double, 6>> cameras(p.cameras.size());
  std::vector<std::array<double, 3>> points(p.points.size());
  cameras[0] = p.cameras[0];
  // Unpacks the flat parameter vector in its fixed order: six values for each camera from 1 on,
  // then X and Y of point 0, then three for each further point. That is 39 * 6 + 2 + 1999 * 3 =
  // 6233 values. Camera 0 and the Z of point 0 are not in the vector and come from the problem
  // itself.
  int i = 0;
  for (int c = 1; c < C; ++c)
    for (int k = 0; k < 6; ++k) cameras[c][k] = start.GetElement(i++);
  points[0] = {start.GetElement(i), start.GetElement(i + 1), p.points[0][2]};
  i += 2;
  for (int q = 1; q < P; ++q)
    for (int k = 0; k < 3; ++k) points[q][k] = start.GetElement(i++);

  ceres::Problem problem;
  for (std::size_t j = 0; j < p.observations.size(); ++j) {
    const auto [c, q] = p.observations[j];
    // Observation j has its u at 2j and its v at 2j + 1 in y. Ceres takes ownership of the cost
    // object, and the null loss leaves plain squared residuals. It also keeps the raw parameter
    // pointers, so cameras and points must not be resized from here on.
    auto* cost = new ceres::AutoDiffCostFunction<Reprojection, 2, 6, 3>(new Reprojection{
        y.GetElement(2 * static_cast<int>(j)), y.GetElement(2 * static_cast<int>(j) + 1), p.focal,
        p.x0, p.y0});
    problem.AddResidualBlock(cost, nullptr, cameras[c].data(), points[q].data());
  }
  // A common rotation, shift or scaling of cameras and points would leave the projections
  // unchanged. Holding camera 0 removes the rotation and the shift, and holding coordinate 2 of
  // point 0 removes the scaling.
  problem.SetParameterBlockConstant(cameras[0].data());
  problem.SetManifold(points[0].data(), new ceres::SubsetManifold(3, {2}));

  ceres::Solver::Options options;
  options.linear_solver_type = ceres::DENSE_SCHUR;
  options.num_threads = 1;
  options.max_num_iterations = 30;
  ceres::Solver::Summary summary;
  const double a = CpuMs();
  ceres::Solve(options, &problem, &summary);
  const double cpu = CpuMs() - a;
  const int iterations = summary.num_successful_steps + summary.num_unsuccessful_steps;
  std::printf("ceres DENSE_SCHUR (1 thread; linear solver time is wall time)\n");
  std::printf("  linear solver per iteration: %.2f ms\n",
              1000.0 * summary.linear_solver_time_in_seconds / std::max(iterations, 1));
  std::printf("  iterations:                  %d (%d successful)\n", iterations,
              summary.num_successful_steps);
  std::printf("  total:                       %.1f ms (wall %.1f ms)\n", cpu,
              1000.0 * summary.total_time_in_seconds);
  // Ceres defines its cost as half the sum of squares, so it is doubled to compare with the chi^2
  // of our fitter.
  std::printf("  final cost:                  %.6f (chi^2 %.6f)\n", summary.final_cost,
              2 * summary.final_cost);
}
#endif

}  // namespace

int main() {
  const bundle::Problem p = bundle::MakeProblem(40, 2000, 20, 1);
  const CVGVector start = bundle::Perturbed(p, 0.01, 0.05, 0.05);
  const CVGVector y = bundle::Observations(p, 0.5);
  const int n = y.Size();
  CVGDiagonalMatrix W(n);
  // With unit weights chi^2 is the plain sum of squared residuals, the same quantity Ceres
  // minimises.
  W.SetIdentity();
  std::printf("bundle: %zu cameras, %zu points, %zu observations, %d parameters\n",
              p.cameras.size(), p.points.size(), p.observations.size(), bundle::NumParameters(p));

  const bundle::Function structured(p, false);
  CVGMatrix J = structured.Jacobian(start);
  CVGMatrix N;
  const double normalMs = MedianMs(5, [&] { N = J.WeightedNormalMatrix(W); });
  CVGDiagonalMatrix D(bundle::NumParameters(p));
  // The small diagonal is added after the normal matrix has been timed and before the solve; it
  // raises every eigenvalue by 1e-6, which helps keep the matrix positive definite for
  // LinearSolvePD.
  D.SetIdentity();
  D *= 1e-6;
  N += D;
  const CVGVector m(bundle::NumParameters(p), 1.0);
  // The conversion to a symmetric matrix is inside the lambda and so counts in the solve time. The
  // solution is discarded, so a right-hand side of ones will do.
  const double solveMs = MedianMs(5, [&] { CVGSymmetricMatrix(N).LinearSolvePD(m); });
  const double jacobianMs = MedianMs(5, [&] { J = structured.Jacobian(start); });

  // Shared with the function object handed to the fitter, so that its entries can still be counted
  // here after Fit returns.
  auto log = std::make_shared<std::vector<CVGVector>>();
  CVGLevenbergMarquardtNonlinearModelFitter fitter;
  fitter.SetStartParameters(start);
  const double a = CpuMs();
  fitter.Fit(CVGDifferentiableVectorFunction(new bundle::Function(p, false, log)), y, W);
  const double fitMs = CpuMs() - a;
  // One entry is taken off for the start point, so 8 entries mean 7 iterations. The division below
  // is guarded against a count of zero.
  const int iterations = static_cast<int>(log->size()) - 1;

  std::printf("CVGLevenbergMarquardtNonlinearModelFitter (structured; processor time)\n");
  std::printf("  WeightedNormalMatrix:        %.2f ms\n", normalMs);
  std::printf("  LinearSolvePD (block):       %.2f ms\n", solveMs);
  std::printf("  Jacobian (residual function): %.2f ms\n", jacobianMs);
  std::printf("  per iteration:               %.1f ms\n", fitMs / std::max(iterations, 1));
  std::printf("  iterations:                  %d\n", iterations);
  std::printf("  Fit:                         %.1f ms\n", fitMs);
  // The rms is taken over n = 80,000 residual components, two for each observation, and not over
  // the observations.
  std::printf("  final chi^2:                 %.6f (cost %.6f, rms %.4f px)\n",
              fitter.GetChiSquared(), fitter.GetChiSquared() / 2,
              std::sqrt(fitter.GetChiSquared() / n));
#ifdef TAVO_HAVE_CERES
  RunCeres(p, start, y);
#else
  std::printf("ceres: not installed, comparison skipped\n");
#endif
  return 0;
}
