#pragma once
// Transformations of the plane and of space: the abstract interfaces that map
// points, lines and planes, and the rigid transformation X -> R X + t that
// serves as camera pose and relative pose.

#include "geometry/CVGFixedSize.h"
#include "geometry/CVGSpatialObject.h"

class CVGProjectiveImagingCalibratedCameraModel;

class CVGTransformation {
public:
  virtual ~CVGTransformation() = default;
  virtual int SpaceDimension() const = 0;
  virtual int TransformationKind() const = 0;

protected:
  CVGTransformation() = default;
  CVGTransformation(const CVGTransformation&) = default;
  CVGTransformation& operator=(const CVGTransformation&) = default;
};

class CVGTransformation2D : public CVGTransformation {
public:
  int SpaceDimension() const override { return 2; }
  // The line through the images of the point nearest the origin p0 and of
  // p0 + its unit direction.
  virtual CVGLine2D TransformLine(const CVGLine2D& line) const;
  virtual void TransformLineInPlace(CVGLine2D& line) const;
  virtual CVGPoint2D TransformPoint(const CVGPoint2D& p) const = 0;
  virtual void TransformPointInPlace(CVGPoint2D& p) const;
};

class CVGTransformation3D : public CVGTransformation {
public:
  int SpaceDimension() const override { return 3; }
  // The plane through the images of P0, P0 + u1 and P0 + u2 (P0 the point
  // nearest the origin, u1 and u2 spanning the plane).
  virtual CVGPlane3D TransformPlane(const CVGPlane3D& plane) const;
  virtual void TransformPlaneInPlace(CVGPlane3D& plane) const;
  // The line through the images of P0 and P0 + d.
  virtual CVGLine3D TransformLine(const CVGLine3D& line) const;
  virtual void TransformLineInPlace(CVGLine3D& line) const;
  virtual CVGPoint3D TransformPoint(const CVGPoint3D& p) const = 0;
  virtual void TransformPointInPlace(CVGPoint3D& p) const;
};

// X -> R X + t. Nothing checks that R is a rotation. Built without values it
// is the identity.
class CVGEuclideanTransformation3D : public CVGTransformation3D {
public:
  CVGEuclideanTransformation3D() : m_R(CVGFixedSizeMatrix<3, 3>::Identity()), m_t(0.0, 0.0, 0.0) {}
  CVGEuclideanTransformation3D(const CVGFixedSizeMatrix<3, 3>& R, const CVGVector3& t)
      : m_R(R), m_t(t) {}
  // Nine rotation values column by column, then three translation values.
  CVGEuclideanTransformation3D(const double* R, const double* t) { Set(R, t); }
  CVGEuclideanTransformation3D(const CVGEuclideanTransformation3D&) = default;
  CVGEuclideanTransformation3D& operator=(const CVGEuclideanTransformation3D&) = default;

  int TransformationKind() const override { return 0; }
  CVGPoint3D TransformPoint(const CVGPoint3D& p) const override;

  void SetIdentity();
  void Set(const CVGFixedSizeMatrix<3, 3>& R, const CVGVector3& t);
  void Set(const double* R, const double* t);

  const CVGFixedSizeMatrix<3, 3>& Rotation() const { return m_R; }
  const CVGVector3& Translation() const { return m_t; }

  // (R^T, -R^T t)
  CVGEuclideanTransformation3D Inverse() const;
  // This first, then second: (R2 R1, R2 t1 + t2).
  CVGEuclideanTransformation3D Compose(const CVGEuclideanTransformation3D& second) const;
  // out's pose becomes in's pose after this transformation, so out sees X
  // where in sees this(X); the intrinsics are copied. in and out may be one.
  void ApplyToCamera(const CVGProjectiveImagingCalibratedCameraModel& in,
                     CVGProjectiveImagingCalibratedCameraModel& out) const;
  void ApplyInverseToCamera(const CVGProjectiveImagingCalibratedCameraModel& in,
                            CVGProjectiveImagingCalibratedCameraModel& out) const;

private:
  CVGFixedSizeMatrix<3, 3> m_R;
  CVGVector3 m_t;
};

// out's pose becomes T after in's pose (R Rc, R tc + t); out's intrinsics stay.
void ComposeCameraPose(const CVGEuclideanTransformation3D& T,
                       const CVGProjectiveImagingCalibratedCameraModel& in,
                       CVGProjectiveImagingCalibratedCameraModel& out);
