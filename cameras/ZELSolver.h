#pragma once
// The camera of one photograph from mat point / image point pairs: focal
// length by five-point plane calibrations, pose by three-point random
// sampling and Levenberg-Marquardt, and a rating of how well the pairs fix
// the focal length. Also the engine's consensus scorers.

#include "cameras/CVG2ViewRelationship.h"
#include "cameras/CVGCameraModel.h"
#include "cameras/CVGPerspectiveCameraPositionSolve.h"
#include "cameras/CVGRANSAC.h"
#include "core/CVGHandle.h"

// Counts the pairs whose squared reprojection error e satisfies
// 0 <= e < (3t)^2; a point behind the camera gives e = -1. Stops once fewer
// pairs remain unjudged than the best count. Score n + 0.5 - 0.5 s / (n thr),
// s the summed e of the n inliers: more inliers always win, then the smaller
// mean error.
class ZELPerspectiveModelCountInliers : public CVGPerspectiveCameraModelCountInlierPoints {
public:
  explicit ZELPerspectiveModelCountInliers(double tolerance)
      : CVGPerspectiveCameraModelCountInlierPoints(tolerance) {}

  double Count(const CVGPoint3D2DSet& data, const CVGPerspectiveCameraModel& camera) override;
  // The score of Count, appending every inlier to inliers.
  double CollectInliers(const CVGPoint3D2DSet& data, const CVGPerspectiveCameraModel& camera,
                        CVGPoint3D2DSet& inliers);
  bool IsInlier(const CVGPoint3D2D& record, const CVGPerspectiveCameraModel& camera) const;
  int GetInlierCount() const { return m_best; }
  double SquaredThreshold() const { return m_threshold; }

private:
  double Score(const CVGPoint3D2DSet& data, const CVGPerspectiveCameraModel& camera,
               CVGPoint3D2DSet* inliers);
};

// The marker solve's counter: as above, but a projection that fails gives
// e = 10 thr, the scan stops once the remaining pairs cannot exceed the best
// count, and the score is n - 0.5 s / (n thr).
class ZELPerspectiveCameraModelCountInlierPoints : public CVGCameraPoseScorer {
public:
  explicit ZELPerspectiveCameraModelCountInlierPoints(double tolerance)
      : m_threshold(9.0 * tolerance * tolerance) {}

  void Reset() override { m_best = 0; }
  double Count(const CVGPoint3D2DSet& data, const CVGPerspectiveCameraModel& camera) override;
  // False when the projection fails.
  bool IsInlier(const CVGPoint3D2D& record, const CVGPerspectiveCameraModel& camera) const;
  int GetInlierCount() const { return m_best; }

private:
  double m_threshold;
  int m_best = 0;
};

// Two-view counter over first-order epipolar distances e (the relation's
// Residual): inliers have e < thr. Once fewer pairs remain unjudged than
// the best count the score is -1; otherwise n - 0.5 s / (n thr). With the
// constraint enforced, each matrix is first made essential (a matrix that
// cannot be throws out of Count).
class ZELEssentialMatrixCountInlierPoints : public CVGRANSACConsensusScorer<CVGPoint2DBilinearSet, CVGEssentialMatrix> {
public:
  explicit ZELEssentialMatrixCountInlierPoints(double tolerance)
      : m_tolerance(tolerance), m_threshold(9.0 * tolerance * tolerance) {}

  void Reset() override { m_best = 0; }
  double Count(const CVGPoint2DBilinearSet& data, const CVGEssentialMatrix& E) override;
  // The pair's ResidualOfPoints against thr.
  bool IsInlier(const CVGPoint2DBilinearPair& pair, const CVGEssentialMatrix& E) const;
  int GetInlierCount() const { return m_best; }
  void EnforceConstraint() { m_enforce = true; }
  // t times sqrt(2), thr times 2, then Reset.
  void LoosenThreshold();
  double Tolerance() const { return m_tolerance; }
  double SquaredThreshold() const { return m_threshold; }

private:
  double m_tolerance;
  double m_threshold;
  int m_best = 0;
  bool m_enforce = false;
};

class ZELSolver {
public:
  ZELSolver(double tolerance, int iterations, int minimumConsensus, bool useKnownIntrinsics = false)
      : m_tolerance(tolerance),
        m_iterations(iterations),
        m_minimumConsensus(minimumConsensus),
        m_useKnownIntrinsics(useKnownIntrinsics) {}

  void SetUseKnownIntrinsics(bool known) { m_useKnownIntrinsics = known; }
  // The rating of the last successful solve: the curvature of the summed
  // squared reprojection error along its flattest direction in (focal
  // length, distance), scaled to a unit change of focal length.
  double GetScore() const { return m_score; }
  // Inliers of the last successful solve.
  int GetInlierCount() const { return m_inliers; }

  // matPoints[k] is seen at imagePoints[k]. On entry camera's intrinsics give
  // the aspect ratio fx/fy and principal point to calibrate with, or the
  // whole intrinsics when they are known; on success camera holds the solved
  // camera. The calibration trials draw from the program's generator as it
  // stands. Throws CVGException "Solver: not enough correspondences" for
  // fewer than five pairs (three with known intrinsics), when every
  // calibration trial failed, or when the consensus falls below the minimum;
  // camera is then unchanged. Other solver failures pass through.
  void Solve(const hvector<CVGPoint3D>& matPoints, const hvector<CVGPoint2D>& imagePoints,
             CVGPerspectiveCameraModel& camera);

  // The rating of camera over the given pairs (see GetScore). A zero mixed
  // derivative gives the focal-length curvature alone; a negative
  // discriminant from rounding counts as zero.
  static double Rating(const CVGPoint3D2DSet& pairs, const CVGPerspectiveCameraModel& camera);

private:
  double m_tolerance;
  int m_iterations;
  int m_minimumConsensus;
  bool m_useKnownIntrinsics;
  double m_score = 0.0;
  int m_inliers = 0;
};
