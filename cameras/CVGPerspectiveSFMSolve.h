#pragma once
// Bundle adjustment: joint refinement of calibrated cameras and the 3-D
// points they observe, minimising the squared pixel distances between the
// measurements and the projections, by Levenberg-Marquardt over the sparse
// structure-from-motion Jacobian.
//
// Gauge: camera 0 and the Z coordinate of point 0 are held fixed. Camera k
// >= 1 is parametrised about its start rotation R0k: R = Q(a, b, c) R0k with
// Q = RotationFromParameters, starting from (a, b, c) = 0, so any start
// rotation (a half turn included) has finite parameters. Parameters, in
// order: (a, b, c, tx, ty, tz) of cameras 1 .. C-1, X and Y of point 0, then
// X, Y, Z of points 1 .. P-1; 6C + 3P - 7 in all.

#include <map>

#include "Numerics/CVGFunction.h"
#include "cameras/CVGCameraModel.h"
#include "core/CVGHandle.h"

// One observation of a point by a camera.
struct CVGSFMMeasurement {
  int camera;
  int point;
  CVGPoint2D pixel;
};

// Entry q: the pixels of point q by camera index.
using CVGSFMObservations = hvector<std::map<int, CVGPoint2D>>;

class CVGPerspectiveSFMSolve {
public:
  virtual void Solve(const CVGSFMObservations& observations, hvector<CVGPoint3D>& points,
                     hvector<CVGPerspectiveCameraModel>& cameras) = 0;
  virtual ~CVGPerspectiveSFMSolve() = default;

protected:
  CVGPerspectiveSFMSolve() = default;
  CVGPerspectiveSFMSolve(const CVGPerspectiveSFMSolve&) = default;
  CVGPerspectiveSFMSolve& operator=(const CVGPerspectiveSFMSolve&) = default;
};

class CVGPerspectiveSFMSolveNPointLevenbergMarquardt : public CVGPerspectiveSFMSolve {
public:
  // Refines the poses of cameras 1 .. C-1 and every point coordinate but
  // point 0's Z, in place; intrinsics and camera 0 stay. Observations hold one
  // entry per point. Nothing changes when it throws:
  // CVGPointBehindCameraException for a point behind a camera at the start,
  // the fitter's solver exceptions, and CVGException for inconsistent input
  // (no cameras, points or measurements, a camera index out of range, a
  // different number of observation entries and points, a coordinate or
  // pixel that is not finite).
  void Solve(const CVGSFMObservations& observations, hvector<CVGPoint3D>& points,
             hvector<CVGPerspectiveCameraModel>& cameras) override;
};

// The predicted pixels of the measurements (camera and point index lists, in
// residual order: by camera, then by point) with the analytic Jacobian as a
// CVGSFMJacobianMatrix.
class __CVGPerspectiveSFMFunction : public __CVGDifferentiableVectorFunction {
public:
  // The cameras' rotations are the start rotations of the parametrisation.
  __CVGPerspectiveSFMFunction(const hvector<int>& cameraIndices, const hvector<int>& pointIndices,
                              const hvector<CVGPerspectiveCameraModel>& cameras, int numPoints,
                              double fixedZ);

  // Throws CVGPointBehindCameraException for a point behind a camera.
  CVGVector Evaluate(const CVGVector& p) const override;
  __CVGVectorFunction* Clone() const override;
  CVGMatrix Jacobian(const CVGVector& p) const override;

  // The cameras and points at p.
  hvector<CVGPerspectiveCameraModel> CamerasAt(const CVGVector& p) const;
  CVGPoint3D PointAt(const CVGVector& p, int q) const;

private:
  hvector<int> m_cameraIndices;
  hvector<int> m_pointIndices;
  hvector<CVGPerspectiveCameraModel> m_cameras;
  int m_numPoints;
  double m_fixedZ;
  hvector<CVGFixedSizeMatrix<3, 3>> m_startRotations;
};
