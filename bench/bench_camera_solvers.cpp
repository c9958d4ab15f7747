// Camera solvers on synthetic mat scenes, in processor time of one thread:
// - bundle adjustment of 30 cameras on two rings (elevations 30 and 60
//   degrees) that each see all 60 mat dots with 0.2 px noise, started from
//   poses and points perturbed by 1 degree, 2 % and 1 %: time, iterations and
//   final RMS; beside it Ceres (when installed) on the same projection model,
//   parametrisation and gauge with its dense Schur solver;
// - RANSAC pose over 60 correspondences, 10000 iterations, with 0 % and 50 %
//   outliers, and seven-point RANSAC over 100 pairs, 1000 iterations: ms per
//   run.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <vector>

#include "Maths/CVGBorderBlockDiagonalMatrix.h"
#include "Numerics/CVGNonlinearModelFitter.h"
#include "BenchTiming.h"
#include "tests/support/SolverScenes.h"
#include "cameras/CVGEssentialMatrixSolve.h"
#include "cameras/CVGPerspectiveCameraPositionSolve.h"
#include "cameras/CVGPerspectiveSFMSolve.h"

#ifdef TAVO_HAVE_CERES
#include <ceres/ceres.h>
#endif

namespace {

using bench::CpuMs;
using bench::MedianMs;

// Converts an int index for use with the containers. The index must not be negative, as -1 would
// wrap to the largest std::size_t.
std::size_t U(int v) { return static_cast<std::size_t>(v); }

const CVGIntrinsicMatrix kIntrinsics(1200, 1200, 640, 480);

// observations[q] belongs to points[q] and maps a camera's index in cameras to the pixel where it
// sees that point, so points and observations must keep the same order and length.
struct MatScene {
  hvector<CVGPerspectiveCameraModel> cameras;
  hvector<CVGPoint3D> points;
  CVGSFMObservations observations;
};

// 15 cameras at elevation 30 degrees and 15 at 60 degrees, 4 mat radii away,
// looking at a point just off the mat centre.
MatScene MakeMatScene() {
  // A fixed seed repeats the same noise in each run. Perturbed draws on from the same sequence, so
  // an extra random draw here also changes the start values of the bundle adjustment.
  CVGRandom::Seed(1);
  MatScene s;
  for (const double elevation : {30.0, 60.0})
    for (int k = 0; k < 15; ++k) {
      // Fifteen steps of 24 degrees close the ring, and the upper ring is turned by 12 degrees so
      // that its cameras stand between those below: k = 1 gives 24 degrees on the lower ring and
      // 36 on the upper.
      const double a = (24.0 * k + (elevation > 45 ? 12 : 0)) * std::numbers::pi / 180;
      const double e = elevation * std::numbers::pi / 180;
      // A point on a sphere of radius 4 about the origin: elevation 30 degrees gives height 2 and
      // a horizontal distance of about 3.46.
      const CVGVector3 C(4 * std::cos(e) * std::cos(a), 4 * std::cos(e) * std::sin(a), 4 * std::sin(e));
      s.cameras.push_back(CVGPerspectiveCameraModel(LookAt(C, CVGVector3(0.05, -0.03, 0), 0.0), kIntrinsics));
    }
  s.points = MatDots();
  for (const CVGPoint3D& X : s.points) {
    std::map<int, CVGPoint2D> seen;
    // Each camera gets an entry for each point, with no test against the image borders.
    // FitterIterations relies on this when it looks pixels up with at(k).
    for (std::size_t k = 0; k < s.cameras.size(); ++k)
      seen[static_cast<int>(k)] =
          CVGPoint2D(s.cameras[k].Project(X).Vector() + CVGVector2(0.2 * Gaussian(), 0.2 * Gaussian()));
    s.observations.push_back(seen);
  }
  return s;
}

// Works on its own copy, so the caller's scene keeps the true values, and leaves the observations
// as they are. Camera 0 and the z of point 0 also stay exact: the solve holds these seven values
// fixed, so an error in them could never be corrected.
MatScene Perturbed(MatScene s) {
  for (std::size_t k = 1; k < s.cameras.size(); ++k) {
    const CVGEuclideanTransformation3D& pose = s.cameras[k].Pose();
    // The small turn multiplies from the left, so it acts in the camera's frame after the world
    // rotation. The translation is scaled by a factor between 0.98 and 1.02 and keeps its
    // direction.
    s.cameras[k].SetPose(CVGEuclideanTransformation3D(
        AxisRotation(RandomVector(1), std::numbers::pi / 180) * pose.Rotation(),
        pose.Translation() * (1 + 0.02 * Uniform(-1, 1))));
  }
  for (std::size_t q = 0; q < s.points.size(); ++q) {
    s.points[q].x += 0.01 * Uniform(-1, 1);
    s.points[q].y += 0.01 * Uniform(-1, 1);
    if (q > 0) s.points[q].z += 0.01 * Uniform(-1, 1);
  }
  return s;
}

// Sum of squared pixel residuals and their number.
std::pair<double, int> ChiSquared(const MatScene& s) {
  double sum = 0.0;
  int n = 0;
  for (std::size_t q = 0; q < s.points.size(); ++q)
    for (const auto& [k, pixel] : s.observations[q]) {
      sum += s.cameras[U(k)].SquaredProjectionError(s.points[q], pixel);
      // An observation counts twice, for x and y, so sqrt(sum / n) is the RMS per coordinate. With
      // 30 cameras and 60 points n is 3600.
      n += 2;
    }
  return {sum, n};
}

// The solver's residual function, counting its evaluations (one per fitter
// iteration after the first).
class CountingFunction : public __CVGPerspectiveSFMFunction {
public:
  // The counter stays the caller's and must outlive this object and its clones.
  CountingFunction(const hvector<int>& c, const hvector<int>& p,
                   const hvector<CVGPerspectiveCameraModel>& cameras, int points, double z, int* count)
      : __CVGPerspectiveSFMFunction(c, p, cameras, points, z), count(count) {}
  CVGVector Evaluate(const CVGVector& p) const override {
    ++*count;
    return __CVGPerspectiveSFMFunction::Evaluate(p);
  }
  // A clone copies the pointer and so adds to the same counter. Without this override a fitter
  // working on a clone would run the base class's function and its calls would go uncounted.
  __CVGVectorFunction* Clone() const override { return new CountingFunction(*this); }

private:
  int* count;
};

// The fitter iterations of a solve from `start`: the same function, start
// and observations as the solver builds (every camera sees every point).
int FitterIterations(const MatScene& start) {
  const int C = static_cast<int>(start.cameras.size()), P = static_cast<int>(start.points.size());
  hvector<int> cameraIndices, pointIndices;
  CVGVector y(2 * C * P);
  int j = 0;
  // Entry j of both index lists and elements 2j and 2j + 1 of y describe the same observation, so
  // all three must be filled in one order. For 60 points, camera 1 and point 2 give j = 62 and
  // elements 124 and 125.
  for (int k = 0; k < C; ++k)
    for (int q = 0; q < P; ++q) {
      cameraIndices.push_back(k);
      pointIndices.push_back(q);
      const CVGPoint2D& pixel = start.observations[U(q)].at(k);
      y.SetElement(2 * j, pixel.x);
      y.SetElement(2 * j + 1, pixel.y);
      ++j;
    }
  // Six values for each camera but the first, two for point 0 and three for each further point:
  // 6(C - 1) + 2 + 3(P - 1) = 6C + 3P - 7, which is 353 for 30 cameras and 60 points.
  CVGVector q0(6 * C + 3 * P - 7);
  int i = 0;
  for (int k = 1; k < C; ++k) {
    const CVGVector3& t = start.cameras[U(k)].Pose().Translation();
    // Zero rotation parameters mean no turn away from the start pose, whose rotation reaches the
    // function through start.cameras. Only the translation is given as an absolute value.
    for (const double v : {0.0, 0.0, 0.0, t.x, t.y, t.z}) q0.SetElement(i++, v);
  }
  // Point 0 contributes x and y only. Its z goes to the function's constructor as a constant,
  // which fixes the scale.
  q0.SetElement(i++, start.points[0].x);
  q0.SetElement(i++, start.points[0].y);
  for (int q = 1; q < P; ++q)
    for (int c = 0; c < 3; ++c) q0.SetElement(i++, start.points[U(q)][c]);
  // Declared before F, so the counter is still alive when F and its function are destroyed.
  int evaluations = 0;
  CVGDifferentiableVectorFunction F(
      new CountingFunction(cameraIndices, pointIndices, start.cameras, P, start.points[0].z, &evaluations));
  CVGDiagonalMatrix W(2 * C * P);
  W.SetIdentity();
  CVGLevenbergMarquardtNonlinearModelFitter fitter;
  fitter.SetStartParameters(q0);
  fitter.Fit(F, y, W);
  return evaluations - 1;
}

#ifdef TAVO_HAVE_CERES
// u = x0 - fx Xc.x / Xc.z, v = y0 - fy Xc.y / Xc.z with Xc = Q(a, b, c) R0 X + t.
struct Reprojection {
  // RunCeres fills this struct by position, so reordering the fields would silently swap values.
  double u, v, fx, fy, x0, y0;
  double R0[9];  // row by row
  // Ceres calls this with double for plain values and with its Jet type for derivatives, hence the
  // T(...) around constants. camera holds a, b, c and then the translation.
  template <class T>
  bool operator()(const T* camera, const T* point, T* residual) const {
    const T a = camera[0], b = camera[1], c = camera[2];
    // Q / s is the rotation of the unnormalised quaternion (1, a, b, c): zeros give the identity,
    // and a = 1 with b = c = 0 gives s = 2 and a quarter turn about x. A half turn would need
    // infinite parameters, which is no limit for small corrections to R0.
    const T s = T(1) + a * a + b * b + c * c;
    const T Q[9] = {T(1) + a * a - b * b - c * c, T(2) * (a * b - c), T(2) * (a * c + b),
                    T(2) * (a * b + c), T(1) - a * a + b * b - c * c, T(2) * (b * c - a),
                    T(2) * (a * c - b), T(2) * (b * c + a), T(1) - a * a - b * b + c * c};
    T Y[3];
    for (int r = 0; r < 3; ++r) Y[r] = R0[3 * r] * point[0] + R0[3 * r + 1] * point[1] + R0[3 * r + 2] * point[2];
    T X[3];
    for (int r = 0; r < 3; ++r) X[r] = (Q[3 * r] * Y[0] + Q[3 * r + 1] * Y[1] + Q[3 * r + 2] * Y[2]) / s + camera[3 + r];
    residual[0] = T(u) - (T(x0) - T(fx) * X[0] / X[2]);
    residual[1] = T(v) - (T(y0) - T(fy) * X[1] / X[2]);
    return true;
  }
};

void RunCeres(const MatScene& start) {
  const int C = static_cast<int>(start.cameras.size()), P = static_cast<int>(start.points.size());
  // Ceres keeps raw pointers into these two vectors and writes the solution there, so they must
  // not be resized once residual blocks are added.
  std::vector<std::array<double, 6>> cameras(U(C));
  std::vector<std::array<double, 3>> points(U(P));
  for (int k = 0; k < C; ++k) {
    const CVGVector3& t = start.cameras[U(k)].Pose().Translation();
    cameras[U(k)] = {0, 0, 0, t.x, t.y, t.z};
  }
  for (int q = 0; q < P; ++q) points[U(q)] = {start.points[U(q)].x, start.points[U(q)].y, start.points[U(q)].z};
  ceres::Problem problem;
  for (int q = 0; q < P; ++q)
    for (const auto& [k, pixel] : start.observations[U(q)]) {
      const CVGPerspectiveCameraModel& camera = start.cameras[U(k)];
      Reprojection r{pixel.x, pixel.y, camera.Intrinsics().Fx(), camera.Intrinsics().Fy(),
                     camera.Intrinsics().PrincipalPoint().x, camera.Intrinsics().PrincipalPoint().y, {}};
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r.R0[3 * i + j] = camera.Pose().Rotation()(i, j);
      // The problem takes ownership of the cost function, which owns the functor. The sizes are 2
      // residuals, 6 camera and 3 point parameters, and the null loss means plain squared error.
      problem.AddResidualBlock(new ceres::AutoDiffCostFunction<Reprojection, 2, 6, 3>(new Reprojection(r)),
                               nullptr, cameras[U(k)].data(), points[U(q)].data());
    }
  // Holding camera 0 removes six of the seven freedoms of the whole scene, and holding coordinate
  // 2, the z of point 0, removes the last one, scale.
  problem.SetParameterBlockConstant(cameras[0].data());
  problem.SetManifold(points[0].data(), new ceres::SubsetManifold(3, {2}));
  ceres::Solver::Options options;
  options.linear_solver_type = ceres::DENSE_SCHUR;
  options.num_threads = 1;
  options.max_num_iterations = 30;
  ceres::Solver::Summary summary;
  // Only the solve is timed, not the building of the problem above.
  const double a = CpuMs();
  ceres::Solve(options, &problem, &summary);
  const double ms = CpuMs() - a;
  const int iterations = summary.num_successful_steps + summary.num_unsuccessful_steps;
  // Ceres reports half the sum of squares, hence the factor 2: a cost of 72 over 3600 residuals is
  // an RMS of 0.2 px.
  std::printf("  Ceres DENSE_SCHUR:   %8.1f ms, %2d iterations, final RMS %.4f px\n", ms, iterations,
              std::sqrt(2 * summary.final_cost / static_cast<double>(summary.num_residuals)));
}
#endif

void BundleAdjustment() {
  const MatScene truth = MakeMatScene();
  const MatScene start = Perturbed(truth);
  const auto [chi0, n] = ChiSquared(start);
  std::printf("bundle adjustment: %zu cameras, %zu points, %d residuals, %d parameters\n",
              start.cameras.size(), start.points.size(), n,
              6 * static_cast<int>(start.cameras.size()) + 3 * static_cast<int>(start.points.size()) - 7);
  std::printf("  start RMS %.3f px (per coordinate; 0.2 px noise)\n", std::sqrt(chi0 / n));
  MatScene solved = start;
  const double ms = MedianMs(3, [&] {
    // The solve overwrites poses and points, so each run must begin from a fresh copy, or later
    // runs would start at the solution. The last result stays in solved for the RMS below.
    solved = start;
    CVGPerspectiveSFMSolveNPointLevenbergMarquardt().Solve(solved.observations, solved.points, solved.cameras);
  });
  const auto [chi, m] = ChiSquared(solved);
  // FitterIterations repeats the fit outside the timed runs, so counting does not add to the time
  // shown.
  std::printf("  ours (LM, block):    %8.1f ms, %2d iterations, final RMS %.4f px\n", ms,
              FitterIterations(start), std::sqrt(chi / m));
#ifdef TAVO_HAVE_CERES
  RunCeres(start);
#else
  std::printf("  Ceres: not installed, comparison skipped\n");
#endif
}

// The base scorer, with a candidate that has points behind it scored 0 (as
// the engine's scorers do).
class PoseScorer : public CVGPerspectiveCameraModelCountInlierPoints {
public:
  using CVGPerspectiveCameraModelCountInlierPoints::CVGPerspectiveCameraModelCountInlierPoints;
  double Count(const CVGPoint3D2DSet& data, const CVGPerspectiveCameraModel& camera) override {
    try {
      // An exception partway through also discards the inliers counted up to then, and catching it
      // here lets the search go on to its next candidate.
      return CVGPerspectiveCameraModelCountInlierPoints::Count(data, camera);
    } catch (const CVGPointBehindCameraException&) {
      return 0;
    }
  }
};

void PoseRansac() {
  CVGRandom::Seed(2);
  const CVGPerspectiveCameraModel truth(LookAt(CVGVector3(2.5, -2.5, 2.8), CVGVector3(0.05, -0.03, 0), 0.1),
                                        kIntrinsics);
  const hvector<CVGPoint3D> dots = MatDots();
  for (const double fraction : {0.0, 0.5}) {
    hvector<CVGPoint2D> pixels;
    // The first fraction of the dots get random pixels: with 60 dots and 0.5 these are indices 0
    // to 29, with 0.0 none.
    for (std::size_t i = 0; i < dots.size(); ++i)
      pixels.push_back(i < fraction * static_cast<double>(dots.size())
                           ? CVGPoint2D(Uniform(0, 1280), Uniform(0, 960))
                           : CVGPoint2D(truth.Project(dots[i]).Vector() + CVGVector2(0.2 * Gaussian(), 0.2 * Gaussian())));
    CVGPerspectiveCameraPositionSolve3Point three(kIntrinsics);
    PoseScorer scorer(1.0);
    CVGPerspectiveCameraModel camera;
    const double ms = MedianMs(5, [&] {
      CVGPerspectiveCameraPositionSolveNPointRANSAC(three, scorer, 10000).Solve(dots, pixels, camera);
    });
    std::printf("RANSAC pose, 60 correspondences, 10000 iterations, %2.0f %% outliers: %7.1f ms per run"
                " (best %d inliers)\n", 100 * fraction, ms, scorer.BestCount());
  }
}

class SampsonScorer : public CVGEssentialMatrixScorer {
public:
  void Reset() override { best = 0; }
  double Count(const CVGPoint2DBilinearSet& data, const CVGEssentialMatrix& E) override {
    int count = 0;
    for (const CVGPoint2DBilinearPair& pair : data) count += E.Residual(pair) < 1e-6;
    // Keeps the highest count over all candidates since the last Reset, for the printout.
    best = std::max(best, count);
    return count;
  }
  int best = 0;
};

void SevenPointRansac() {
  CVGRandom::Seed(3);
  const CVGEuclideanTransformation3D motion(AxisRotation(CVGVector3(0.2, 1, 0.1), 0.4), CVGVector3(-1, 0.1, 0.2));
  hvector<CVGPoint2D> p1, p2;
  for (int i = 0; i < 100; ++i) {
    // Depths from 4 to 8 keep the divisions by X.z away from zero. The pairs are normalised image
    // coordinates, so no intrinsics are involved.
    const CVGPoint3D X(Uniform(-2, 2), Uniform(-2, 2), Uniform(4, 8));
    const CVGPoint3D Y = motion.TransformPoint(X);
    p1.push_back(CVGPoint2D(X.x / X.z, X.y / X.z));
    // Three of every ten pairs are outliers, i = 0, 1, 2, 10, 11, 12 and so on, 30 in all. The
    // noise of 2e-4 on the others would be 0.24 px at a focal length of 1200.
    p2.push_back(i % 10 < 3 ? CVGPoint2D(Uniform(-0.4, 0.4), Uniform(-0.4, 0.4))
                            : CVGPoint2D(Y.x / Y.z + 2e-4 * Gaussian(), Y.y / Y.z + 2e-4 * Gaussian()));
  }
  CVGEssentialMatrixSolve7PointLinear seven;
  SampsonScorer scorer;
  CVGEssentialMatrix E;
  const double ms = MedianMs(5, [&] { CVGEssentialMatrixSolveNPointRANSAC(seven, scorer, 1000).Solve(p1, p2, E); });
  std::printf("seven-point RANSAC, 100 pairs (30 %% outliers), 1000 iterations: %7.1f ms per run (best %d inliers)\n",
              ms, scorer.best);
}

}  // namespace

int main() {
  // Each of the three parts seeds the generator itself, so leaving one out does not change the
  // data of the others.
  BundleAdjustment();
  PoseRansac();
  SevenPointRansac();
  return 0;
}
