#pragma once
// Linear triangulation of a point from its pixels in several known cameras.

#include "cameras/CVGCameraModel.h"
#include "cameras/CVGLinearLeastSquares.h"
#include "core/CVGHandle.h"

class CVGPoint3DSolve {
public:
  virtual void Solve(const hvector<CVGPoint2D>& pixels, CVGPoint3D& X) = 0;
  virtual ~CVGPoint3DSolve() = default;

protected:
  CVGPoint3DSolve() = default;
  CVGPoint3DSolve(const CVGPoint3DSolve&) = default;
  CVGPoint3DSolve& operator=(const CVGPoint3DSolve&) = default;
};

class CVGPoint3DSolvePerspectiveCameraModel : public CVGPoint3DSolve {
public:
  explicit CVGPoint3DSolvePerspectiveCameraModel(const hvector<CVGPerspectiveCameraModel>& cameras);

  // One pixel per camera, in the cameras' order. Two passes: the algebraic
  // equations (P0 - u P2) X~ = 0, (P1 - v P2) X~ = 0 of every camera, then the
  // same equations divided by each camera's depth of the first solution,
  // added on top. X receives each solution. Throws
  // CVGNotPositiveDefiniteMatrixException "LinearSolveIP" for singular
  // equations (no or one camera, parallel rays), X keeping the value of the
  // last completed pass; CVGException when there are fewer pixels than
  // cameras.
  void Solve(const hvector<CVGPoint2D>& pixels, CVGPoint3D& X) override;

private:
  void AddEquations(const CVGProjectiveCameraModel& P, const CVGPoint2D& p, double scale);

  hvector<CVGProjectiveCameraModel> m_cameras;
  CVGLinearLeastSquares<3> m_system;
};
