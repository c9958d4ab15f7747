#pragma once
// Camera models: the abstract camera, cameras with a centre of projection,
// the calibrated pinhole camera (pose and intrinsics), the perspective camera
// kept for every photograph, and the general projective camera of a 3 x 4
// matrix. Also the intrinsic matrix and the image-distortion interface.
//
// A camera looks along its own +z axis; a point is in front when its depth
// (camera-frame z) is strictly positive. Image points are (column, row).
// Cameras hold no shared state.
//
// Pixel frame, shared by the cameras, the mat detector, the mask
// tracer, the silhouette rasterisers and the masks: pixel centres at
// integers. Pixel (x, y) is the image point (x, y) and covers x - 0.5 ..
// x + 0.5 and y - 0.5 .. y + 0.5; the image's top left corner is
// (-0.5, -0.5). A camera projects a point onto the centre of pixel (x, y)
// when Project gives (x, y).

#include <array>

#include "cameras/CVGTransformation.h"
#include "geometry/CVGSpatialObject.h"

// Maps ideal image points to observed ones and back.
class CVGImageDistortion {
public:
  virtual ~CVGImageDistortion() = default;
  // The line through the images of p0 and p0 + d.
  virtual CVGLine2D DistortLine(const CVGLine2D& line) const;
  virtual CVGPoint2D DistortPoint(const CVGPoint2D& p) const = 0;
  virtual CVGLine2D UndistortLine(const CVGLine2D& line) const;
  virtual CVGPoint2D UndistortPoint(const CVGPoint2D& p) const = 0;

protected:
  CVGImageDistortion() = default;
  CVGImageDistortion(const CVGImageDistortion&) = default;
  CVGImageDistortion& operator=(const CVGImageDistortion&) = default;
};

// Normalised camera coordinates (x, y) to pixels: u = x0 - fx x,
// v = y0 - fy y; the inverse is exact. A zero focal length is not guarded.
class CVGIntrinsicMatrix : public CVGTransformation2D, public CVGImageDistortion {
public:
  // All four values zero.
  CVGIntrinsicMatrix() = default;
  CVGIntrinsicMatrix(double fx, double fy, double x0, double y0)
      : m_fx(fx), m_fy(fy), m_principalPoint(x0, y0) {}
  CVGIntrinsicMatrix(const CVGIntrinsicMatrix&) = default;
  CVGIntrinsicMatrix& operator=(const CVGIntrinsicMatrix&) = default;

  int TransformationKind() const override { return 1; }
  CVGPoint2D TransformPoint(const CVGPoint2D& p) const override;
  CVGPoint2D DistortPoint(const CVGPoint2D& p) const override { return TransformPoint(p); }
  CVGPoint2D UndistortPoint(const CVGPoint2D& p) const override;

  void Set(double fx, double fy, double x0, double y0);
  double Fx() const { return m_fx; }
  double Fy() const { return m_fy; }
  const CVGPoint2D& PrincipalPoint() const { return m_principalPoint; }

private:
  double m_fx = 0.0;
  double m_fy = 0.0;
  CVGPoint2D m_principalPoint{0.0, 0.0};
};

class CVGCameraModel {
public:
  virtual ~CVGCameraModel() = default;
  virtual int ModelKind() const = 0;
  virtual int CalibrationKind() const = 0;
  // Depth(a) - Depth(b).
  virtual double DepthDifference(const CVGPoint3D& a, const CVGPoint3D& b) const = 0;
  // The image line through the projections of P0 and P0 + d.
  virtual CVGLine2D ProjectLine(const CVGLine3D& line) const;
  virtual CVGPoint2D Project(const CVGPoint3D& X) const = 0;
  virtual CVGPlane3D BackProjectLine(const CVGLine2D& line) const = 0;
  virtual CVGLine3D BackProjectPoint(const CVGPoint2D& p) const = 0;
  virtual CVGPlane3D PlaneThroughLine(const CVGLine3D& line) const = 0;
  virtual CVGLine3D ViewingRay(const CVGPoint3D& X) const = 0;

  // |Project(X) - p|^2; throws where Project throws.
  double SquaredProjectionError(const CVGPoint3D& X, const CVGPoint2D& p) const;

protected:
  CVGCameraModel() = default;
  CVGCameraModel(const CVGCameraModel&) = default;
  CVGCameraModel& operator=(const CVGCameraModel&) = default;
};

// A camera with a centre of projection.
class CVGProjectiveImagingCameraModel : public CVGCameraModel {
public:
  int ModelKind() const override { return 1; }
  // The plane through C, P0 and P0 + d.
  CVGPlane3D PlaneThroughLine(const CVGLine3D& line) const override;
  // The line through C towards X.
  CVGLine3D ViewingRay(const CVGPoint3D& X) const override;
  virtual double Depth(const CVGPoint3D& X) const = 0;
  virtual CVGPoint3D CameraCentre() const = 0;
};

// A pinhole camera with a world-to-camera pose Xc = R X + t and intrinsics.
// Built without values: identity pose, zero intrinsics.
class CVGProjectiveImagingCalibratedCameraModel : public CVGProjectiveImagingCameraModel {
public:
  int CalibrationKind() const override { return 1; }
  double DepthDifference(const CVGPoint3D& a, const CVGPoint3D& b) const override;
  // Throws CVGPointBehindCameraException unless the depth is > 0.
  CVGPoint2D Project(const CVGPoint3D& X) const override;
  // The plane through C and the world points of p0 and p0 + d at depth 1.
  CVGPlane3D BackProjectLine(const CVGLine2D& line) const override;
  // The line from C through the world point of p at depth 1.
  CVGLine3D BackProjectPoint(const CVGPoint2D& p) const override;
  double Depth(const CVGPoint3D& X) const override;
  // -R^T t
  CVGPoint3D CameraCentre() const override;
  // Camera-frame point to pixel; tests nothing.
  virtual CVGPoint2D CameraToImage(const CVGPoint3D& Xc) const = 0;
  // Pixel to the camera-frame point at depth 1.
  virtual CVGPoint3D ImageToCamera(const CVGPoint2D& p) const = 0;

  const CVGEuclideanTransformation3D& Pose() const { return m_pose; }
  void SetPose(const CVGEuclideanTransformation3D& pose) { m_pose = pose; }
  const CVGIntrinsicMatrix& Intrinsics() const { return m_intrinsics; }
  void SetIntrinsics(const CVGIntrinsicMatrix& intrinsics) { m_intrinsics = intrinsics; }
  // The pose becomes the inverse of the camera-to-world transformation T.
  void SetInversePose(const CVGEuclideanTransformation3D& T) { m_pose = T.Inverse(); }
  // The camera-to-world transformation.
  CVGEuclideanTransformation3D GetInversePose() const { return m_pose.Inverse(); }

protected:
  CVGProjectiveImagingCalibratedCameraModel() = default;
  CVGProjectiveImagingCalibratedCameraModel(const CVGEuclideanTransformation3D& pose,
                                            const CVGIntrinsicMatrix& intrinsics)
      : m_pose(pose), m_intrinsics(intrinsics) {}
  CVGProjectiveImagingCalibratedCameraModel(const CVGProjectiveImagingCalibratedCameraModel&) =
      default;
  CVGProjectiveImagingCalibratedCameraModel& operator=(
      const CVGProjectiveImagingCalibratedCameraModel&) = default;

private:
  CVGEuclideanTransformation3D m_pose;
  CVGIntrinsicMatrix m_intrinsics;
};

class CVGProjectiveCameraModel;

// The camera of one photograph.
class CVGPerspectiveCameraModel : public CVGProjectiveImagingCalibratedCameraModel {
public:
  CVGPerspectiveCameraModel() = default;
  CVGPerspectiveCameraModel(const CVGEuclideanTransformation3D& pose,
                            const CVGIntrinsicMatrix& intrinsics)
      : CVGProjectiveImagingCalibratedCameraModel(pose, intrinsics) {}
  CVGPerspectiveCameraModel(const CVGPerspectiveCameraModel&) = default;
  CVGPerspectiveCameraModel& operator=(const CVGPerspectiveCameraModel&) = default;

  // (Xc.x / Xc.z, Xc.y / Xc.z) through the intrinsics.
  CVGPoint2D CameraToImage(const CVGPoint3D& Xc) const override;
  // The inverse intrinsics of p as (x, y, 1).
  CVGPoint3D ImageToCamera(const CVGPoint2D& p) const override;

  // P = K [R | t] with K = [[-fx, 0, x0], [0, -fy, y0], [0, 0, 1]].
  CVGProjectiveCameraModel GetProjectiveCameraModel() const;
};

// A camera given by a 3 x 4 matrix P (column by column, (i, j) at i + 3j).
// Built without values: P = [I | 0].
class CVGProjectiveCameraModel : public CVGProjectiveImagingCameraModel {
public:
  CVGProjectiveCameraModel();
  // Twelve values row by row.
  explicit CVGProjectiveCameraModel(const std::array<double, 12>& rowByRow);
  CVGProjectiveCameraModel(const CVGProjectiveCameraModel&) = default;
  CVGProjectiveCameraModel& operator=(const CVGProjectiveCameraModel&) = default;

  int CalibrationKind() const override { return 2; }
  double DepthDifference(const CVGPoint3D& a, const CVGPoint3D& b) const override;
  // (p0 X~ / p2 X~, p1 X~ / p2 X~); the division is not guarded.
  CVGPoint2D Project(const CVGPoint3D& X) const override;
  // Through C with normal (ray of p0) x (ray of p0 + d); the normal is
  // reversed when the distance from the origin would be negative.
  CVGPlane3D BackProjectLine(const CVGLine2D& line) const override;
  // Through C along (row0 - u row2) x (row1 - v row2); the sense is not
  // turned towards the front.
  CVGLine3D BackProjectPoint(const CVGPoint2D& p) const override;
  // p2 X~
  double Depth(const CVGPoint3D& X) const override;
  // -M^-1 p4; throws CVGSingularMatrixException
  // "CVGProjectiveCameraModel::CameraCentre" for a singular M.
  CVGPoint3D CameraCentre() const override;

  double Element(int i, int j) const { return m_P[i + 3 * j]; }

private:
  CVGVector3 RayDirection(const CVGPoint2D& p) const;
  double RowDot(int i, const CVGPoint3D& X) const;

  std::array<double, 12> m_P;
};
