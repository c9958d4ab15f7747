// Degenerate input to every solver (pixels that are not numbers, duplicated,
// collinear or coplanar samples): each ends, within a time limit, in the
// solver's exception or its documented result.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <limits>
#include <string>
#include <thread>

#include "tests/support/SolverScenes.h"
#include "cameras/CVGEssentialMatrixSolve.h"
#include "cameras/CVGPerspectiveCameraCalibrate.h"
#include "cameras/CVGPerspectiveCameraPositionSolve.h"
#include "cameras/CVGPerspectiveSFMSolve.h"
#include "cameras/CVGPoint3DSolve.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
// Shared by the scene cameras and the pose solver, so projected pixels fit the solver's model
// exactly and the chosen degeneracy is what it has to cope with.
const CVGIntrinsicMatrix kDegenerateIntrinsics(1000, 1000, 320, 240);

// Runs f on its own thread; a run that does not end in time ends the test
// program, since a hung thread cannot be stopped.
std::string Outcome(const std::function<std::string()>& f, const char* name) {
  // The detached thread holds its own share of the task, so the task outlives this frame if
  // needed. The case lambdas refer to the test's locals, which stay valid because this function
  // returns after the run has ended, or not at all.
  auto task = std::make_shared<std::packaged_task<std::string()>>([f] {
    try {
      return f();
    } catch (const CVGNotPositiveDefiniteMatrixException& e) {
      // Handlers are tried from top to bottom, so the particular types stand before CVGException.
      // The prefix tells the table which kind was caught.
      return "not positive definite: " + std::string(e.what());
    } catch (const CVGSingularMatrixException& e) {
      return "singular: " + std::string(e.what());
    } catch (const CVGPointBehindCameraException&) {
      // Wrapped in std::string because each return of the lambda must deduce the same type.
      return std::string("behind camera");
    } catch (const CVGException& e) {
      return "exception: " + std::string(e.what());
    }
  });
  // An exception that no handler above matches is kept in the future, and get() throws it again on
  // the test's own thread.
  std::future<std::string> result = task->get_future();
  std::thread([task] { (*task)(); }).detach();
  if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    std::fprintf(stderr, "%s did not end within 20 s\n", name);
    // Leaves without running destructors or exit handlers, which could pull objects away from the
    // thread that is still working.
    std::_Exit(1);
  }
  return result.get();
}

hvector<CVGPoint2D> Points2D(std::initializer_list<CVGPoint2D> list) {
  hvector<CVGPoint2D> out;
  for (const CVGPoint2D& p : list) out.push_back(p);
  return out;
}

hvector<CVGPoint2D> Repeat(const CVGPoint2D& p, int n) { return hvector<CVGPoint2D>(n, p); }

// Counts pairs with a Sampson residual below 1e-6.
class Scorer : public CVGEssentialMatrixScorer {
public:
  // Nothing is kept between calls, so there is nothing to reset.
  void Reset() override {}
  double Count(const CVGPoint2DBilinearSet& data, const CVGEssentialMatrix& E) override {
    int n = 0;
    // A NaN residual compares false and adds nothing, so pixels that are not numbers give a count
    // of 0 and no candidate can win by them.
    for (const auto& pair : data) n += E.Residual(pair) < 1e-6;
    return n;
  }
};

// E starts as the default matrix. Finding it exactly equal afterwards means that no candidate was
// written to it.
std::string EssentialRansac(const hvector<CVGPoint2D>& a, const hvector<CVGPoint2D>& b) {
  CVGEssentialMatrixSolve7PointLinear seven;
  Scorer scorer;
  CVGEssentialMatrixSolveNPointRANSAC ransac(seven, scorer, 200);
  CVGEssentialMatrix E;
  ransac.Solve(a, b, E);
  return MaxAbsDifference(E, CVGEssentialMatrix()) == 0 ? "unchanged" : "done";
}

std::string PoseRansac(const hvector<CVGPoint3D>& points, const hvector<CVGPoint2D>& pixels) {
  CVGPerspectiveCameraPositionSolve3Point three(kDegenerateIntrinsics);
  CVGPerspectiveCameraModelCountInlierPoints scorer(1.0);
  CVGPerspectiveCameraPositionSolveNPointRANSAC ransac(three, scorer, 500);
  CVGPerspectiveCameraModel camera;
  ransac.Solve(points, pixels, camera);
  // The scorer is asked after the run, so it must be the same object that the solver used. A best
  // count of 0 means that no pose had a single inlier.
  return scorer.BestCount() == 0 ? "no consensus" : "done";
}

// Cameras and pixels are matched by position. The result says just that Solve returned; the value
// of X is not looked at.
std::string Triangulate(const hvector<CVGPerspectiveCameraModel>& cameras, const hvector<CVGPoint2D>& pixels) {
  CVGPoint3DSolvePerspectiveCameraModel solver(cameras);
  CVGPoint3D X(0, 0, 0);
  solver.Solve(pixels, X);
  return "done";
}

std::string Calibrate(const hvector<CVGPoint3D>& plane, const hvector<CVGPoint2D>& pixels) {
  CVGPerspectiveCameraModel camera;
  CVGPerspectiveCameraCalibrateKViewNCoplanarPoints::Calibrate(1.0, CVGPoint2D(320, 240), plane, pixels, camera);
  return "done";
}

TEST(DegenerateInput, EverySolverEndsCleanly) {
  CVGRandom::Seed(41);
  // Both cameras look at the same target from different places, which gives the pair a real
  // baseline for triangulation and bundle adjustment.
  const CVGPerspectiveCameraModel camera(LookAt(CVGVector3(1, -4, 3), CVGVector3(0.2, 0.1, 0), 0.2), kDegenerateIntrinsics);
  const CVGPerspectiveCameraModel other(LookAt(CVGVector3(-3, -3, 3), CVGVector3(0.2, 0.1, 0), 0.1), kDegenerateIntrinsics);
  const hvector<CVGPoint3D> dots = MatDots();
  const hvector<CVGPoint2D> dotPixels = Project(camera, dots);
  hvector<CVGPoint3D> line, same;
  // The first list runs along one line in the plane z = 0, from (0, 0, 0) to (0.95, 0.38, 0); the
  // second holds the same point 20 times.
  for (int i = 0; i < 20; ++i) {
    line.push_back(CVGPoint3D(0.05 * i, 0.02 * i, 0));
    same.push_back(CVGPoint3D(0.3, 0.2, 0));
  }
  hvector<CVGPoint2D> withNaN = dotPixels;
  // One bad coordinate among good ones: the solvers have to notice it although the other samples
  // are usable.
  withNaN[5] = CVGPoint2D(kNaN, 200);
  hvector<CVGPerspectiveCameraModel> pair, coincident;
  pair.push_back(camera);
  pair.push_back(other);
  // The same camera twice gives two identical rays, so depth along them is undetermined.
  coincident.push_back(camera);
  coincident.push_back(camera);
  const CVGPoint2D p(300, 200);

  struct Case {
    const char* name;
    std::function<std::string()> run;
    // Compared as a whole, message included, so rewording an exception in a solver means changing
    // this table too.
    std::string expected;
  };
  const Case cases[] = {
      {"essential RANSAC, pixels not numbers",
       [&] { return EssentialRansac(Repeat(CVGPoint2D(kNaN, 0), 12), Repeat(CVGPoint2D(0, kNaN), 12)); },
       "unchanged"},
      {"essential RANSAC, one pair repeated",
       [&] { return EssentialRansac(Repeat(CVGPoint2D(0.1, 0.2), 9), Repeat(CVGPoint2D(0.3, -0.1), 9)); },
       "unchanged"},
      {"essential RANSAC, six pairs",
       [&] { return EssentialRansac(Repeat(CVGPoint2D(0.1, 0.2), 6), Repeat(CVGPoint2D(0.3, -0.1), 6)); },
       "exception: not enough correspondences"},
      {"seven-point, pixels not numbers",
       [&] {
         CVGEssentialMatrix E;
         // Exactly the seven pairs the solver needs. The NaN reaches the decomposition, which has
         // to give up with an exception and not iterate on.
         CVGEssentialMatrixSolve7PointLinear().Solve(Repeat(CVGPoint2D(kNaN, 0), 7), Repeat(p, 7), E);
         return std::string("done");
       },
       "singular: DecomposeSVD"},
      {"pose RANSAC, pixels not numbers", [&] { return PoseRansac(dots, Repeat(CVGPoint2D(kNaN, 1), 60)); },
       "no consensus"},
      // The base scorer lets a candidate with points behind it throw.
      {"pose RANSAC, collinear points", [&] { return PoseRansac(line, Project(camera, line)); },
       "behind camera"},
      {"pose RANSAC, one point repeated", [&] { return PoseRansac(same, Project(camera, same)); },
       "no consensus"},
      {"pose refinement, a pixel not a number",
       [&] {
         // Solve updates the camera it is given, so it works on a copy and later cases still find
         // the shared one intact.
         CVGPerspectiveCameraModel c = camera;
         CVGPerspectiveCameraPositionSolveNPointLevenbergMarquardt().Solve(dots, withNaN, c);
         return std::string("done");
       },
       "exception: CVGPerspectiveCameraPositionSolveNPointLevenbergMarquardt: coordinates not finite"},
      {"pose refinement, coplanar exact points",
       [&] {
         CVGPerspectiveCameraModel c = camera;
         // The start is already the exact answer, so the residuals are near zero from the first
         // step. The solver must accept that and stop normally.
         CVGPerspectiveCameraPositionSolveNPointLevenbergMarquardt().Solve(dots, dotPixels, c);
         return std::string("done");
       },
       "done"},
      {"triangulation, a pixel not a number", [&] { return Triangulate(pair, Points2D({p, CVGPoint2D(kNaN, 1)})); },
       "not positive definite: LinearSolveIP"},
      {"triangulation, one camera twice", [&] { return Triangulate(coincident, Points2D({p, p})); },
       "not positive definite: LinearSolveIP"},
      {"calibration, collinear points", [&] { return Calibrate(line, Project(camera, line)); },
       "not positive definite: LinearSolveIP"},
      {"calibration, one point repeated", [&] { return Calibrate(same, Project(camera, same)); },
       "not positive definite: LinearSolveIP"},
      {"calibration, a pixel not a number", [&] { return Calibrate(dots, withNaN); },
       "not positive definite: LinearSolveIP"},
      {"bundle adjustment, a pixel not a number",
       [&] {
         CVGSFMObservations observations;
         hvector<CVGPoint3D> points;
         for (std::size_t q = 0; q < 10; ++q) {
           points.push_back(dots[q]);
           // Each entry maps a camera index to a pixel, with 0 and 1 following the order in the
           // camera list. Entry q belongs to points[q].
           std::map<int, CVGPoint2D> seen{{0, camera.Project(dots[q])}, {1, other.Project(dots[q])}};
           // A single y value in the second view is spoiled; the other 19 measurements are exact
           // projections.
           if (q == 4) seen[1].y = kNaN;
           observations.push_back(seen);
         }
         hvector<CVGPerspectiveCameraModel> cameras = pair;
         CVGPerspectiveSFMSolveNPointLevenbergMarquardt().Solve(observations, points, cameras);
         return std::string("done");
       },
       "exception: CVGPerspectiveSFMSolve: measurement not finite"},
      {"bundle adjustment, an unknown camera",
       [&] {
         CVGSFMObservations observations;
         // The list holds cameras 0 and 1, so index 2 refers to none. The solver must reject it
         // before using it as an index.
         observations.push_back({{0, p}, {2, p}});
         hvector<CVGPoint3D> points(1, dots[0]);
         hvector<CVGPerspectiveCameraModel> cameras = pair;
         CVGPerspectiveSFMSolveNPointLevenbergMarquardt().Solve(observations, points, cameras);
         return std::string("done");
       },
       "exception: CVGPerspectiveSFMSolve: camera index out of range"},
  };
  // Cases run one after another, each on a fresh thread, and a mismatch does not stop the rest.
  for (const Case& c : cases) EXPECT_EQ(Outcome(c.run, c.name), c.expected) << c.name;
}

}  // namespace
