#pragma once
// Perspective views: the view of a calibrated camera (a photograph, or a
// region of it whose origin the caller moved the principal point to) or an
// explicit perspective view (field of view, aspect, eye, centre, up).
//
// A camera view reproduces the camera's own projection: the point that the
// camera sees at pixel (u, v) lands at column u and row v of the target
// (windowProjection: (u zoomedWidth / m_width, v zoomedHeight / m_height) in
// the read-backs, whose rows count from the canvas's bottom), so read-back
// row v is photograph row v. Triangles whose outward normal faces the camera
// and whose corners turn counter-clockwise about it are front-facing.
// OpenGL samples target pixel (c, r) at its window point (c + 0.5, r + 0.5),
// so a read-back that must sample the camera's own pixel centres is drawn
// through PixelCentredCamera.

#include "cameras/CVGCameraModel.h"
#include "texture/ZELGLLinearTexModel.h"

class ZELPerspTexModel : public ZELGLLinearTexModel {
public:
  // The view of a photograph of width x height pixels.
  ZELPerspTexModel(const CVGPerspectiveCameraModel& camera, int width, int height, double nearDepth,
                   double farDepth, double zoom);
  // An explicit view: vertical field of view in degrees, width over height,
  // eye, centre and up as for a look-at, and a shift of the view in
  // normalised device units.
  ZELPerspTexModel(double fieldOfView, double aspectRatio, double nearDepth, double farDepth,
                   const double eye[3], const double centre[3], const double up[3],
                   const double shift[2], int width, int height, double zoom);
  // Built from the other's target size, zoom and depths (so the near depth is
  // lowered once more and the zoom is fitted again to the canvas), with its
  // view.
  ZELPerspTexModel(const ZELPerspTexModel& other);

  void SetProjection(double depthShift) override;

  // Target pixels per unit of area facing the view at the requested near
  // distance: for a camera view, (focal length / near)^2.
  double GetTexelDensity() const;

  bool HasCamera() const { return hasCamera; }
  const CVGPerspectiveCameraModel& Camera() const { return camera; }

private:
  bool hasCamera = false;
  CVGPerspectiveCameraModel camera;
  double fieldOfView = 0.0;
  double aspectRatio = 1.0;
  double eyePoint[3] = {0, 0, 0};
  double centrePoint[3] = {0, 0, 0};
  double upVector[3] = {0, 0, 0};
  double imageShiftX = 0.0;
  double imageShiftY = 0.0;
};

// The camera whose view, rasterised by OpenGL, samples pixel (c, r) at the
// point (c, r) of the given camera (pixel centres at integers): the principal
// point moved by half a pixel in both directions.
CVGPerspectiveCameraModel PixelCentredCamera(const CVGPerspectiveCameraModel& camera);

// Multiplies the selected (projection) matrix by the camera's intrinsics for
// a width x height target with the given near and far distances, and loads
// the camera's pose into the modelview matrix, which stays selected.
void SetCameraFrustum(const CVGPerspectiveCameraModel& camera, int width, int height,
                      double nearDepth, double farDepth);
