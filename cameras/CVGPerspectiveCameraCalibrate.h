#pragma once
// Closed-form calibration from views of points on the plane Z = 0 of the
// world, for a known principal point and aspect ratio fx/fy: per view the
// rotation, translation and focal length in two linear stages (radial
// alignment, then focal length and depth); over all views one focal length.

#include "cameras/CVGCameraModel.h"
#include "core/CVGHandle.h"

class CVGPerspectiveCameraCalibrate {
public:
  virtual ~CVGPerspectiveCameraCalibrate() = default;
  virtual void AddView(const hvector<CVGPoint3D>& planePoints, const hvector<CVGPoint2D>& pixels) = 0;
  virtual void Solve(CVGIntrinsicMatrix& intrinsics) = 0;
  virtual void GetCamera(int view, CVGPerspectiveCameraModel& camera) const = 0;

protected:
  CVGPerspectiveCameraCalibrate() = default;
  CVGPerspectiveCameraCalibrate(const CVGPerspectiveCameraCalibrate&) = default;
  CVGPerspectiveCameraCalibrate& operator=(const CVGPerspectiveCameraCalibrate&) = default;
};

class CVGPerspectiveCameraCalibrateKViewNCoplanarPoints : public CVGPerspectiveCameraCalibrate {
public:
  CVGPerspectiveCameraCalibrateKViewNCoplanarPoints(double aspect, const CVGPoint2D& principalPoint)
      : m_aspect(aspect), m_principalPoint(principalPoint) {}

  // Only X and Y of the plane points are read.
  void AddView(const hvector<CVGPoint3D>& planePoints, const hvector<CVGPoint2D>& pixels) override;
  // Calibrates every view in order; then fy is the mean of the views' focal
  // lengths, fx = aspect fy, and every camera and intrinsics receive them.
  // Throws as Calibrate (views already solved keep their new poses, the
  // others their previous values), and CVGNotPositiveDefiniteMatrixException
  // "LinearSolveIP" with no views, changing nothing.
  void Solve(CVGIntrinsicMatrix& intrinsics) override;
  // Throws CVGException for a view number out of range.
  void GetCamera(int view, CVGPerspectiveCameraModel& camera) const override;

  int NumViews() const { return m_views; }
  const CVGIntrinsicMatrix& Intrinsics() const { return m_intrinsics; }

  // One view. Throws CVGNotPositiveDefiniteMatrixException "LinearSolveIP",
  // leaving camera, when a stage's normal equations are singular (fewer than
  // five usable correspondences, all on one line, or none); CVGException when
  // there are fewer pixels than plane points.
  static void Calibrate(double aspect, const CVGPoint2D& principalPoint,
                        const hvector<CVGPoint3D>& planePoints, const hvector<CVGPoint2D>& pixels,
                        CVGPerspectiveCameraModel& camera);

private:
  double m_aspect;
  CVGPoint2D m_principalPoint;
  hvector<hvector<CVGPoint3D>> m_planePoints;
  hvector<hvector<CVGPoint2D>> m_pixels;
  int m_views = 0;
  CVGIntrinsicMatrix m_intrinsics;
  hvector<CVGPerspectiveCameraModel> m_cameras;
};
