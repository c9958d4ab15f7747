// The marker solve end to end on a seeded 30-image, 100-marker ring scene:
// seconds, camera links, clusters and the final reprojection RMS, with the
// cameras' errors against the truth. Then the two-view step alone on every
// pair sharing at least 10 markers, in the normalised coordinates the solve
// uses: the seven-point RANSAC with the essential-matrix scorer and the
// decomposition, and (when OpenCV is installed) cv::findEssentialMat with
// cv::recoverPose on the same pairs: milliseconds per pair and the rotation
// error against the true relative rotation. A timed run.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "tests/support/MarkerSceneChecks.h"
#include "BenchTiming.h"
#include "cameras/CVGEssentialMatrixSolve.h"
#include "cameras/ZELSolver.h"
#include "engine/ZEL.h"
#include "tests/support/MarkerScene.h"

#ifdef TAVO_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#endif

namespace {

// One pair of images with i < j. Entry k of first and entry k of second are the same marker seen
// in image i and in image j, so the two lists must grow together.
struct PairData {
  int i, j;
  hvector<CVGPoint2D> first, second;  // normalised
  CVGFixedSizeMatrix<3, 3> trueRotation;
};

// Results of one method over the pairs. Each pair adds a time, but only a solved pair adds an
// angle, so the angles plus the failures equal the number of times.
struct Figures {
  std::vector<double> ms, degrees;
  int failed = 0;
  void Print(const char* what) const {
    // Sorts a copy, since Print is const; the median and the maximum are then read by position.
    std::vector<double> d = degrees;
    std::sort(d.begin(), d.end());
    double total = 0, mean = 0;
    for (const double t : ms) total += t;
    // Dividing inside the loop leaves the mean at 0 when no pair was solved, with no division by
    // zero.
    for (const double v : d) mean += v / static_cast<double>(d.size());
    const long over = std::count_if(d.begin(), d.end(), [](double v) { return v > 5.0; });
    // The time is averaged over failed pairs too and needs at least one pair. For an even count
    // the median is the upper middle value: the third of four.
    std::printf("%-42s %7.3f ms/pair, rotation error mean %.4f deg, median %.4f deg, max %.4f deg, %ld over 5 deg, "
                "%d failed\n",
                what, total / static_cast<double>(ms.size()), mean, d.empty() ? 0.0 : d[d.size() / 2],
                d.empty() ? 0.0 : d.back(), over, failed);
  }
};

}  // namespace

int main() {
  markerscene::Options options;
  options.seed = 1;
  options.cameras = 30;
  options.points = 100;
  const markerscene::Scene scene = markerscene::Make(options);
  std::printf("scene: %d images, %d markers, %zu observations (0.3 px noise, 5 %% gross outliers)\n",
              options.cameras, options.points, scene.observations.size());

  ZEL engine;
  // A reference into the engine, so the solve's results are read through it afterwards.
  ZELPrivateData& d = engine.Data();
  markerscene::Load(d, scene);
  const auto wall = std::chrono::steady_clock::now();
  const double cpu = bench::CpuMs();
  const bool merged = engine.UpdateCamerasFromMarkers(-1, -1);
  const double cpuSeconds = (bench::CpuMs() - cpu) / 1e3;
  const double wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();

  // Cameras of cluster 0 only, in image order.
  std::vector<CVGPerspectiveCameraModel> solved;
  for (int i = 0; i < d.GetImageCount(); ++i)
    if (std::as_const(d.markup)[static_cast<std::size_t>(i)].clusterId == 0)
      solved.push_back(std::as_const(d.cameras)[static_cast<std::size_t>(i)]);
  std::printf("marker solve: %.3f s wall, %.3f s processor; merged %s, %zu links, %zu clusters, final RMS %.4f px\n",
              wallSeconds, cpuSeconds, merged ? "yes" : "no", d.cameraLinks.size(), d.markerPointMaps.size(),
              markerscene::ClusterRms(d));
  // Leaving out an image would shift the later cameras against the truth, so the comparison is
  // printed only when all of them are in cluster 0.
  if (solved.size() == scene.cameras.size()) {
    const markerchecks::CameraErrors errors = markerchecks::CompareCameras(solved, scene.cameras);
    std::printf("cameras against the truth: largest centre error %.5f of the scene size, largest rotation error %.4f deg\n",
                errors.centre, errors.rotation);
  }

  // The pairs, normalised with the scene's intrinsics.
  std::vector<PairData> pairs;
  // Takes each pair once: 30 images give 30 * 29 / 2 = 435 candidates.
  for (int i = 0; i < options.cameras; ++i)
    for (int j = i + 1; j < options.cameras; ++j) {
      // The true relative rotation undoes the rotation of camera i and then applies that of camera
      // j.
      PairData p{i, j, {}, {}, scene.cameras[static_cast<std::size_t>(j)].Pose().Rotation() *
                                   scene.cameras[static_cast<std::size_t>(i)].Pose().Rotation().Transpose()};
      // Observations are matched by marker number alone, so gross outliers stay in and each method
      // has to reject them itself.
      for (const markerscene::Observation& a : scene.observations) {
        if (a.image != i) continue;
        for (const markerscene::Observation& b : scene.observations)
          if (b.image == j && b.marker == a.marker) {
            p.first.push_back(scene.K.UndistortPoint(CVGPoint2D(a.x, a.y)));
            p.second.push_back(scene.K.UndistortPoint(CVGPoint2D(b.x, b.y)));
          }
      }
      if (p.first.size() >= 10) pairs.push_back(p);
    }
  // 0.002 of 1024 is 2.048 px, and dividing by the focal length brings it into normalised
  // coordinates. Three times this, 6.144 px, is the inlier distance printed and given to OpenCV.
  const double tolerance = 0.002 * 1024 / scene.K.Fx();
  std::printf("two-view step on %zu pairs sharing >= 10 markers (inlier distance %.5f normalised)\n", pairs.size(),
              3 * tolerance);

  Figures ours;
  for (const PairData& p : pairs) {
    const double start = bench::CpuMs();
    CVGEssentialMatrixSolve7PointLinear seven;
    ZELEssentialMatrixCountInlierPoints scorer(tolerance);
    // Depends on the number of shared markers: a pair sharing 60 gets the constraint, one sharing
    // all 100 does not.
    if (p.first.size() < 100) scorer.EnforceConstraint();
    CVGEssentialMatrix E;
    CVGEuclideanTransformation3D motion;
    bool ok = true;
    // A pair whose solve or decomposition throws is counted as failed, and the run goes on with
    // the next pair.
    try {
      CVGEssentialMatrixSolveNPointRANSAC(seven, scorer, 1000).Solve(p.first, p.second, E);
      // Decompose gets only the correspondences that the scorer accepts for the final matrix, so
      // outliers have no say in the motion chosen.
      hvector<CVGPoint2D> a, b;
      for (std::size_t k = 0; k < p.first.size(); ++k)
        if (scorer.IsInlier(CVGPoint2DBilinearPair::FromPoints(p.first[k], p.second[k]), E))
          a.push_back(p.first[k]), b.push_back(p.second[k]);
      E.Decompose(a, b, motion);
    } catch (const CVGException&) {
      ok = false;
    }
    ours.ms.push_back(bench::CpuMs() - start);
    if (ok)
      ours.degrees.push_back(markerchecks::RotationDegrees(motion.Rotation(), p.trueRotation));
    else
      ++ours.failed;
  }
  ours.Print("seven-point RANSAC + Decompose");

#ifdef TAVO_HAVE_OPENCV
  // The variable shares its name with the namespace, but a name before :: is looked up only among
  // namespaces and types, so cv::Mat and the like still work below.
  Figures cv;
  for (const PairData& p : pairs) {
    std::vector<cv::Point2d> a, b;
    for (std::size_t k = 0; k < p.first.size(); ++k) {
      a.emplace_back(p.first[k].x, p.first[k].y);
      b.emplace_back(p.second[k].x, p.second[k].y);
    }
    // Started after the points are copied into OpenCV's types, so the conversion is not timed.
    const double start = bench::CpuMs();
    cv::Mat mask, R, t;
    // The points are already normalised, hence focal length 1 and principal point (0, 0); the
    // threshold is in the same units.
    const cv::Mat E = cv::findEssentialMat(a, b, 1.0, cv::Point2d(0, 0), cv::RANSAC, 0.999, 3 * tolerance, mask);
    // findEssentialMat can return an empty matrix or several stacked solutions; anything but a
    // single 3 x 3 matrix counts as a failure.
    bool ok = E.rows == 3 && E.cols == 3;
    // The mask passes on the inliers found above, so recoverPose tests only those points when it
    // picks among the possible motions.
    if (ok) cv::recoverPose(E, a, b, R, t, 1.0, cv::Point2d(0, 0), mask);
    cv.ms.push_back(bench::CpuMs() - start);
    if (!ok) {
      ++cv.failed;
      continue;
    }
    const CVGFixedSizeMatrix<3, 3> rotation(R.at<double>(0, 0), R.at<double>(0, 1), R.at<double>(0, 2),
                                            R.at<double>(1, 0), R.at<double>(1, 1), R.at<double>(1, 2),
                                            R.at<double>(2, 0), R.at<double>(2, 1), R.at<double>(2, 2));
    cv.degrees.push_back(markerchecks::RotationDegrees(rotation, p.trueRotation));
  }
  cv.Print("cv::findEssentialMat + cv::recoverPose");
#else
  std::printf("OpenCV not found: the comparison is skipped\n");
#endif
  return 0;
}
