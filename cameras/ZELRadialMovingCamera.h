#pragma once
// The residual function of the radial-distortion fit: the predicted image
// points of flat grids seen by several posed pinhole cameras that share one
// focal length, principal point and radial distortion.
//
// Parameters, in order: the focal length (only when fitted), the principal
// point x and y (each only when fitted), k1, k2 (only when fitted), then per
// view the rotation as a Gibbs vector (quaternion vector part over its scalar
// part) and the translation. A camera-frame point X projects to the pinhole
// point (u, v) = (x0 - f X.x / X.z, y0 - f X.y / X.z) and is recorded at
// (x0 + du D, y0 + dv D), du = u - x0, dv = v - y0,
// D = 1 + k1 r^2 + k2 r^4, r^2 = (du / f)^2 + (dv / f)^2: radii in units of
// the focal length. A point not in front of its camera predicts
// (1000000, 1000000). Outputs: x then y of every grid point, views in order.

#include "Numerics/CVGFunction.h"
#include "core/CVGHandle.h"
#include "geometry/CVGSpatialObject.h"

class __ZELRadialMovingCamera : public __CVGDifferentiableVectorFunction {
public:
  // The fixed values are used where the flags leave a value out of the
  // parameters.
  __ZELRadialMovingCamera(const hvector<hvector<CVGPoint3D>>& gridPoints, double focalLength,
                          double principalX, double principalY, bool fitFocalLength,
                          bool fitPrincipalX, bool fitPrincipalY, bool fitK2);

  CVGVector Evaluate(const CVGVector& p) const override;
  // A copy sharing the grid point lists.
  __CVGVectorFunction* Clone() const override;

  int IntrinsicTerms() const { return intrinsicTerms; }
  int ViewCount() const { return viewCount; }

private:
  double focalLength;
  double principalX, principalY;
  bool fitFocalLength, fitPrincipalX, fitPrincipalY, fitK2;
  hvector<hvector<CVGPoint3D>> gridPoints;
  int viewCount;
  int intrinsicTerms;  // fitted intrinsic values, k1 included
};

// The function of the given grids, with the finite-difference step 0.001.
CVGDifferentiableVectorFunction CreateRadialMovingCamera(const hvector<hvector<CVGPoint3D>>& gridPoints,
                                                         double focalLength, double principalX,
                                                         double principalY, bool fitFocalLength,
                                                         bool fitPrincipalX, bool fitPrincipalY,
                                                         bool fitK2);
