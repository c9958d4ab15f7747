#pragma once
// Placing one calibrated camera from correspondences of known 3-D points with
// their pixels: the minimal three-point solver, its random-sampling frame and
// inlier scorer, and the refinement of a pose by Levenberg-Marquardt.

#include "Numerics/CVGFunction.h"
#include "cameras/CVGCameraModel.h"
#include "cameras/CVGRANSAC.h"
#include "core/CVGHandle.h"

// One correspondence: a world point and its pixel.
struct CVGPoint3D2D {
  CVGPoint3D world;
  CVGPoint2D pixel;
};

using CVGPoint3D2DSet = hvector<CVGPoint3D2D>;

using CVGCameraPoseSubsetSolver = CVGRANSACSubsetSolver<CVGPoint3D2DSet, CVGPerspectiveCameraModel>;
using CVGCameraPoseScorer = CVGRANSACConsensusScorer<CVGPoint3D2DSet, CVGPerspectiveCameraModel>;

// The rotation of the quaternion (1, a, b, c): rows
// (1 + a^2 - b^2 - c^2, 2(ab - c), 2(ac + b)), (2(ab + c), 1 - a^2 + b^2 - c^2,
// 2(bc - a)), (2(ac - b), 2(bc + a), 1 - a^2 - b^2 + c^2), divided by
// 1 + a^2 + b^2 + c^2.
CVGFixedSizeMatrix<3, 3> RotationFromParameters(double a, double b, double c);

class CVGPerspectiveCameraPositionSolve {
public:
  virtual ~CVGPerspectiveCameraPositionSolve() = default;
  virtual void Solve(const hvector<CVGPoint3D>& points, const hvector<CVGPoint2D>& pixels,
                     CVGPerspectiveCameraModel& camera) = 0;

protected:
  CVGPerspectiveCameraPositionSolve() = default;
  CVGPerspectiveCameraPositionSolve(const CVGPerspectiveCameraPositionSolve&) = default;
  CVGPerspectiveCameraPositionSolve& operator=(const CVGPerspectiveCameraPositionSolve&) = default;
};

// Up to four poses from three correspondences, for a camera of the given
// intrinsics. Used as a subset solver; its own Solve does nothing.
class CVGPerspectiveCameraPositionSolve3Point : public CVGPerspectiveCameraPositionSolve,
                                                public CVGCameraPoseSubsetSolver {
public:
  explicit CVGPerspectiveCameraPositionSolve3Point(const CVGIntrinsicMatrix& intrinsics)
      : m_intrinsics(intrinsics) {}

  void Solve(const hvector<CVGPoint3D>&, const hvector<CVGPoint2D>&,
             CVGPerspectiveCameraModel&) override {}

  int SubsetSize() const override { return 3; }
  int MaxSolutions() const override { return 4; }
  // Writes 0, 2 or 4 candidates; degenerate configurations give 0.
  void SolveSubset(const CVGPoint3D2DSet& data, const int* sample, int& count,
                   CVGPerspectiveCameraModel* candidates) override;

private:
  CVGIntrinsicMatrix m_intrinsics;
};

// The random-sampling frame over (points[i], pixels[i]). The solver and the
// scorer are referenced and must outlive this object.
class CVGPerspectiveCameraPositionSolveNPointRANSAC : public CVGPerspectiveCameraPositionSolve {
public:
  CVGPerspectiveCameraPositionSolveNPointRANSAC(CVGCameraPoseSubsetSolver& solver,
                                                CVGCameraPoseScorer& scorer, int iterations)
      : m_solver(solver), m_scorer(scorer), m_iterations(iterations) {}

  // The best candidate (pose and intrinsics) goes to camera, which keeps its
  // value when none scored above 0. Throws CVGException when pixels is
  // shorter than points, or "not enough correspondences" for fewer than a
  // sample; the scorer's exceptions leave the run.
  void Solve(const hvector<CVGPoint3D>& points, const hvector<CVGPoint2D>& pixels,
             CVGPerspectiveCameraModel& camera) override;

private:
  CVGCameraPoseSubsetSolver& m_solver;
  CVGCameraPoseScorer& m_scorer;
  int m_iterations;
};

// Counts the correspondences whose squared reprojection error e satisfies
// 0 <= e < (3t)^2, and stops early once a candidate can no longer beat the
// best count. A point behind the candidate throws
// CVGPointBehindCameraException out of Count.
class CVGPerspectiveCameraModelCountInlierPoints : public CVGCameraPoseScorer {
public:
  explicit CVGPerspectiveCameraModelCountInlierPoints(double tolerance)
      : m_tolerance(tolerance), m_threshold(9.0 * tolerance * tolerance) {}

  void Reset() override { m_best = 0; }
  double Count(const CVGPoint3D2DSet& data, const CVGPerspectiveCameraModel& camera) override;

  int BestCount() const { return m_best; }
  double Tolerance() const { return m_tolerance; }

protected:
  double m_tolerance;
  double m_threshold;
  int m_best = 0;
};

// Refines the rotation and translation of a camera; the intrinsics stay.
class CVGPerspectiveCameraPositionSolveNPointLevenbergMarquardt
    : public CVGPerspectiveCameraPositionSolve {
public:
  // Minimises the squared pixel distances of the projected points. A point
  // behind the camera at the start throws CVGPointBehindCameraException;
  // CVGException when pixels is shorter than points, there are no points or
  // a coordinate is not finite.
  // Camera changes only when the fit succeeds.
  void Solve(const hvector<CVGPoint3D>& points, const hvector<CVGPoint2D>& pixels,
             CVGPerspectiveCameraModel& camera) override;
};

// The projections of the points by a camera of rotation
// RotationFromParameters(p0, p1, p2) R0 and translation (p3, p4, p5), R0 the
// rotation of the camera given. Numerical Jacobian with step 0.001.
class __CVGPerspectiveCameraPositionFunction : public __CVGDifferentiableVectorFunction {
public:
  __CVGPerspectiveCameraPositionFunction(const hvector<CVGPoint3D>& points,
                                         const CVGPerspectiveCameraModel& camera);

  // Throws CVGPointBehindCameraException for a point behind the camera.
  CVGVector Evaluate(const CVGVector& p) const override;
  __CVGVectorFunction* Clone() const override;

  CVGPerspectiveCameraModel CameraAt(const CVGVector& p) const;

private:
  hvector<CVGPoint3D> m_points;
  CVGPerspectiveCameraModel m_camera;
  CVGFixedSizeMatrix<3, 3> m_R0;
};
