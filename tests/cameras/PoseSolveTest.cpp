// Placing one camera: the three-point solver, the inlier scorer, the
// random-sampling pose solver and the Levenberg-Marquardt refinement.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tests/support/SolverScenes.h"
#include "cameras/CVGPerspectiveCameraPositionSolve.h"

namespace {

// Unequal focal lengths, 1000 and 980, let an exchange of the two axes show up in the results.
const CVGIntrinsicMatrix kPoseIntrinsics(1000.0, 980.0, 320.0, 240.0);

CVGPerspectiveCameraModel RandomPosedCamera() {
  return CVGPerspectiveCameraModel(RandomPose(), kPoseIntrinsics);
}

// A world point that the camera sees inside a 640 x 480 image at depth 3 to 8.
CVGPoint3D PointInView(const CVGPerspectiveCameraModel& camera) {
  const double z = Uniform(3, 8);
  const CVGPoint2D pixel(Uniform(0, 640), Uniform(0, 480));
  const CVGPoint3D ray = camera.ImageToCamera(pixel);
  // Scaling the ray by z gives depth z only if its third component is 1; the promised depth range
  // rests on that.
  return camera.GetInversePose().TransformPoint(CVGPoint3D(ray.Vector() * z));
}

double SmallestAngleDegrees(const CVGPoint3D& a, const CVGPoint3D& b, const CVGPoint3D& c) {
  auto angle = [](const CVGVector3& u, const CVGVector3& v) {
    // Rounding can push the cosine of parallel vectors just past 1, where acos returns NaN, so it
    // is clamped first.
    return std::acos(std::clamp(u.Dot(v) / (u.Length() * v.Length()), -1.0, 1.0)) * 180 /
           std::numbers::pi;
  };
  return std::min({angle(b - a, c - a), angle(a - b, c - b), angle(a - c, b - c)});
}

TEST(ThreePoint, OneCandidateIsTheTruePose) {
  CVGRandom::Seed(3);
  CVGPerspectiveCameraPositionSolve3Point solver(kPoseIntrinsics);
  // Indexed by the candidate count itself, 0 to 4. The assertion on count has to precede the
  // increment, or a bad count would write outside the array.
  int counts[5] = {};
  for (int trial = 0; trial < 300; ++trial) {
    const CVGPerspectiveCameraModel truth = RandomPosedCamera();
    // Three points in general position: no angle of their triangle below 20 degrees.
    CVGPoint3D2DSet data;
    // All three points are redrawn together until the triangle is wide enough; a nearly collinear
    // triple could push the pose error past the 1e-8 bound.
    do {
      data.clear();
      for (int k = 0; k < 3; ++k) {
        const CVGPoint3D X = PointInView(truth);
        data.push_back({X, truth.Project(X)});
      }
    } while (SmallestAngleDegrees(data[0].world, data[1].world, data[2].world) < 20);
    CVGPerspectiveCameraModel candidates[4];
    // Starts at a value the assertion rejects, so a solver that leaves count unset fails.
    int count = -1;
    const int sample[3] = {0, 1, 2};
    solver.SolveSubset(data, sample, count, candidates);
    ASSERT_TRUE(count == 0 || count == 2 || count == 4) << count;
    ++counts[count];
    // Infinity makes a trial without candidates fail the final bound.
    double best = std::numeric_limits<double>::infinity();
    for (int k = 0; k < count; ++k) {
      // The translation error is relative to 1 + |t|: with |t| = 9, a difference of 5e-8 counts as
      // 5e-9.
      const double scale = 1.0 + truth.Pose().Translation().Length();
      // Taking the larger of the two errors means that a single candidate has to match in both
      // rotation and translation.
      best = std::min(best, std::max(MaxAbsDifference(candidates[k].Pose().Rotation(),
                                                      truth.Pose().Rotation()),
                                     (candidates[k].Pose().Translation() -
                                      truth.Pose().Translation()).Length() / scale));
      EXPECT_EQ(candidates[k].Intrinsics().Fy(), kPoseIntrinsics.Fy());
    }
    EXPECT_LT(best, 1e-8) << "trial " << trial << " count " << count;
  }
  EXPECT_EQ(counts[0], 0);
  // Makes sure that this seed reaches the four-candidate case at least once.
  EXPECT_GT(counts[4], 0);
}

TEST(InlierScorer, ThresholdIsStrictAndNeverCountsInvalidErrors) {
  // The identity camera of unit focal length sees (0, 0, 1) at pixel (0, 0).
  const CVGPerspectiveCameraModel camera(CVGEuclideanTransformation3D(),
                                         CVGIntrinsicMatrix(1, 1, 0, 0));
  const CVGPoint3D X(0, 0, 1);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    CVGPoint2D pixel;
    double score;
  };
  // The constructor argument 1.0 corresponds to a limit of 9 on the squared pixel error: 8.99
  // counts, while 3 pixels along either axis give exactly 9 and do not. A NaN error compares false
  // with everything, so it must not slip in through a negated test.
  const Case cases[] = {{{std::sqrt(8.99), 0}, 1}, {{3, 0}, 0}, {{0, 3}, 0}, {{nan, 0}, 0},
                        {{0, 0}, 1}};
  for (const Case& c : cases) {
    // A new scorer for each case, because the best count carries over from one Count call to the
    // next and can end a later count early.
    CVGPerspectiveCameraModelCountInlierPoints scorer(1.0);
    CVGPoint3D2DSet data;
    data.push_back({X, c.pixel});
    EXPECT_EQ(scorer.Count(data, camera), c.score) << c.pixel.x << ", " << c.pixel.y;
    EXPECT_EQ(scorer.BestCount(), static_cast<int>(c.score));
  }
}

TEST(InlierScorer, StopsOnceTheBestCannotBeBeaten) {
  // Camera A sees records 0..9 where they are measured; records 10..19 are
  // far off. Camera B, 3 units further back, sees 0..9 elsewhere and has
  // record 10 behind it: evaluating record 10 would throw.
  const CVGIntrinsicMatrix K(1000, 1000, 0, 0);
  const CVGPerspectiveCameraModel A(CVGEuclideanTransformation3D(), K);
  // The pose adds -3 to each depth, so records at depth 5 come to 2 and record 10, at depth 2,
  // comes to -1.
  const CVGPerspectiveCameraModel B(
      CVGEuclideanTransformation3D(CVGFixedSizeMatrix<3, 3>::Identity(), CVGVector3(0, 0, -3)), K);
  CVGPoint3D2DSet data;
  for (int i = 0; i < 20; ++i) {
    const CVGPoint3D X(0.5 + 0.05 * i, 0.3, i == 10 ? 2.0 : 5.0);
    CVGPoint2D pixel = A.Project(X);
    // A shift of 50 pixels gives a squared error of 2500, far above the limit of 9.
    if (i >= 10) pixel += CVGVector2(50, 0);
    data.push_back({X, pixel});
  }
  CVGPerspectiveCameraModelCountInlierPoints scorer(1.0);
  EXPECT_EQ(scorer.Count(data, A), 10);
  // The call for A left a best of 10. After ten outliers only ten records remain, so B could at
  // most tie, and record 10 is not evaluated.
  EXPECT_EQ(scorer.Count(data, B), 0);  // stops after its 10th outlier

  // Were record 9 an inlier of B, the scorer would go on and meet record 10.
  CVGPoint3D2DSet other = data;
  // Now B has 1 inlier after ten records and could still reach 11, which beats 10.
  other[9].pixel = B.Project(other[9].world);
  EXPECT_THROW(scorer.Count(other, B), CVGPointBehindCameraException);
}

double RmsError(const CVGPerspectiveCameraModel& camera, const hvector<CVGPoint3D>& points,
                const hvector<CVGPoint2D>& pixels) {
  // The mean is taken over points, not over coordinates, so the result is a pixel distance. At
  // least one point is needed, since an empty set divides zero by zero.
  double sum = 0.0;
  for (std::size_t i = 0; i < points.size(); ++i)
    sum += camera.SquaredProjectionError(points[i], pixels[i]);
  return std::sqrt(sum / static_cast<double>(points.size()));
}

TEST(PoseRefinement, KeepsExactAndRestoresPerturbedCameras) {
  CVGRandom::Seed(8);
  CVGPerspectiveCameraPositionSolveNPointLevenbergMarquardt refine;
  for (int trial = 0; trial < 5; ++trial) {
    const CVGPerspectiveCameraModel truth = RandomPosedCamera();
    hvector<CVGPoint3D> points;
    for (int i = 0; i < 20; ++i) points.push_back(PointInView(truth));
    const hvector<CVGPoint2D> pixels = Project(truth, points);

    // Solve reads its starting pose from this argument and writes the result back into it, so the
    // truth is passed as a copy.
    CVGPerspectiveCameraModel exact = truth;
    refine.Solve(points, pixels, exact);
    EXPECT_LT(MaxAbsDifference(exact.Pose().Rotation(), truth.Pose().Rotation()), 1e-9);
    EXPECT_LT((exact.Pose().Translation() - truth.Pose().Translation()).Length(), 1e-9);

    // The start is turned by 5 degrees and its translation lengthened by a tenth. The result is
    // judged by its reprojection error, not by its distance from the true pose.
    const double angle = 5.0 * std::numbers::pi / 180;
    CVGPerspectiveCameraModel moved(
        CVGEuclideanTransformation3D(AxisRotation(RandomVector(1), angle) * truth.Pose().Rotation(),
                                     truth.Pose().Translation() * 1.1),
        kPoseIntrinsics);
    refine.Solve(points, pixels, moved);
    EXPECT_LT(RmsError(moved, points, pixels), 1e-6) << "trial " << trial;
    EXPECT_EQ(moved.Intrinsics().Fx(), kPoseIntrinsics.Fx());
  }
}

TEST(PoseRefinement, PointBehindTheCameraThrowsAndChangesNothing) {
  const CVGPerspectiveCameraModel camera(CVGEuclideanTransformation3D(), kPoseIntrinsics);
  hvector<CVGPoint3D> points;
  hvector<CVGPoint2D> pixels;
  // Two valid points come before the one at depth -1. The fixed pixel does not match the
  // projections (the point at depth 4 lands at x = 420, not 300), so the start is no solution and
  // an unchanged pose is a meaningful result.
  for (const double z : {4.0, 5.0, -1.0, 6.0}) {
    points.push_back(CVGPoint3D(0.1 * z, 0.2, z));
    pixels.push_back(CVGPoint2D(300, 200));
  }
  CVGPerspectiveCameraModel copy = camera;
  EXPECT_THROW(CVGPerspectiveCameraPositionSolveNPointLevenbergMarquardt().Solve(points, pixels, copy),
               CVGPointBehindCameraException);
  EXPECT_EQ(MaxAbsDifference(copy.Pose().Rotation(), camera.Pose().Rotation()), 0.0);
  EXPECT_EQ((copy.Pose().Translation() - camera.Pose().Translation()).Length(), 0.0);
}

// Scores a candidate by its inliers, each weighted by how well it fits
// (1 - e / threshold), so the most accurate of the candidates wins; points
// behind a candidate count as outliers.
class FrontScorer : public CVGPerspectiveCameraModelCountInlierPoints {
public:
  using CVGPerspectiveCameraModelCountInlierPoints::CVGPerspectiveCameraModelCountInlierPoints;
  // Goes through all records without an early stop and without a running best, so the score
  // depends only on the arguments and the threshold. With a threshold of 9, an error of 0 adds 1
  // and an error of 4.5 adds 0.5.
  double Count(const CVGPoint3D2DSet& data, const CVGPerspectiveCameraModel& camera) override {
    double score = 0.0;
    for (const CVGPoint3D2D& r : data) {
      // Must come before the projection, which throws for points behind the camera. The negated
      // form also skips a NaN depth.
      if (!(camera.Depth(r.world) > 0)) continue;
      const double e = camera.SquaredProjectionError(r.world, r.pixel);
      if (e < m_threshold) score += 1 - e / m_threshold;
    }
    return score;
  }
};

TEST(RansacPose, FindsTheInliersAndThePose) {
  CVGRandom::Seed(21);
  const CVGPerspectiveCameraModel truth = RandomPosedCamera();
  hvector<CVGPoint3D> points;
  hvector<CVGPoint2D> pixels;
  std::vector<bool> inlier;
  for (int i = 0; i < 60; ++i) {
    const CVGPoint3D X = PointInView(truth);
    points.push_back(X);
    inlier.push_back(i % 2 == 0);
    // Even records are inliers. A random pixel falls within 3 pixels of the true projection with a
    // chance of about 9 pi / (640 * 480), or 1 in 10000, so an outlier is very unlikely to pass as
    // an inlier.
    pixels.push_back(inlier.back()
                         ? CVGPoint2D(truth.Project(X).Vector() + CVGVector2(0.3 * Gaussian(), 0.3 * Gaussian()))
                         : CVGPoint2D(Uniform(0, 640), Uniform(0, 480)));
  }
  CVGPerspectiveCameraPositionSolve3Point three(kPoseIntrinsics);
  FrontScorer scorer(1.0);
  // With 30 inliers among 60 records, a sample of three is all inliers with a chance of 30/60 *
  // 29/59 * 28/58, about 12 percent.
  CVGPerspectiveCameraPositionSolveNPointRANSAC ransac(three, scorer, 10000);
  CVGPerspectiveCameraModel camera;
  ransac.Solve(points, pixels, camera);
  EXPECT_LT(AngleBetweenDegrees(camera.Pose().Rotation(), truth.Pose().Rotation()), 0.1);
  for (std::size_t i = 0; i < points.size(); ++i) {
    const bool counted = camera.Depth(points[i]) > 0 &&
                         camera.SquaredProjectionError(points[i], pixels[i]) < 9.0;
    EXPECT_EQ(counted, inlier[i]) << "record " << i;
  }
}

}  // namespace
