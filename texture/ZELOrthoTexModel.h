#pragma once
// An orthographic view of a box seen from an eye point towards a centre.
// A box with left greater than right mirrors the view horizontally.

#include "geometry/CVGSpatialObject.h"
#include "texture/ZELGLLinearTexModel.h"

class ZELOrthoTexModel : public ZELGLLinearTexModel {
public:
  ZELOrthoTexModel(double left, double right, double bottom, double top, double nearDepth,
                   double farDepth, const CVGPoint3D& eye, const CVGPoint3D& centre,
                   const double up[3], int width, int height, double zoom);

  void SetProjection(double depthShift) override;

  // The view as made: box bounds, eye, centre and up.
  double BoxLeft() const { return boxLeft; }
  double BoxRight() const { return boxRight; }
  double BoxBottom() const { return boxBottom; }
  double BoxTop() const { return boxTop; }
  const CVGPoint3D& Eye() const { return eyePoint; }
  const CVGPoint3D& Centre() const { return centrePoint; }
  const double* Up() const { return upVector; }

private:
  double boxLeft, boxRight, boxBottom, boxTop;
  CVGPoint3D eyePoint;
  CVGPoint3D centrePoint;
  double upVector[3];
};
