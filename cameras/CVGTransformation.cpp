/*
 * Maps points, lines and planes, and moves camera poses. The base classes pick points on a line or
 * plane, map them and rebuild the object from the images, so a derived class need supply only the
 * point map. The Euclidean class supplies it as R X + t, and inverts and composes such maps to
 * re-pose cameras.
 */
#include "cameras/CVGTransformation.h"

#include <cmath>

#include "cameras/CVGCameraModel.h"

CVGLine2D CVGTransformation2D::TransformLine(const CVGLine2D& line) const {
  CVGPoint2D p0 = line.PointNearestOrigin();
  CVGPoint2D p1(p0.Vector() + line.Direction());
  TransformPointInPlace(p0);
  TransformPointInPlace(p1);
  return CVGLine2D(p0, p1);
}

void CVGTransformation2D::TransformLineInPlace(CVGLine2D& line) const { line = TransformLine(line); }

void CVGTransformation2D::TransformPointInPlace(CVGPoint2D& p) const { p = TransformPoint(p); }

CVGPlane3D CVGTransformation3D::TransformPlane(const CVGPlane3D& plane) const {
  const CVGPoint3D p0 = plane.PointNearestOrigin();
  const CVGVector3 n = plane.Normal();
  // The axis h is never parallel to a nonzero normal, so u1 and u2 cannot vanish. For n = (0, 0,
  // 1), h is (1, 0, 0), u1 is (0, 1, 0) and u2 is (-1, 0, 0); u1 x u2 points along n again.
  const CVGVector3 h = std::fabs(n.x) > std::fabs(n.y) ? CVGVector3(0.0, 1.0, 0.0)
                                                       : CVGVector3(1.0, 0.0, 0.0);
  const CVGVector3 u1 = Cross(n, h);
  const CVGVector3 u2 = Cross(n, u1);
  CVGPoint3D a = p0;
  CVGPoint3D b(p0.Vector() + u1);
  CVGPoint3D c(p0.Vector() + u2);
  TransformPointInPlace(a);
  TransformPointInPlace(b);
  TransformPointInPlace(c);
  return CVGPlane3D(a, b, c);
}

void CVGTransformation3D::TransformPlaneInPlace(CVGPlane3D& plane) const {
  plane = TransformPlane(plane);
}

CVGLine3D CVGTransformation3D::TransformLine(const CVGLine3D& line) const {
  CVGPoint3D p0 = line.PointNearestOrigin();
  CVGPoint3D p1(p0.Vector() + line.Direction());
  TransformPointInPlace(p0);
  TransformPointInPlace(p1);
  return CVGLine3D(p0, p1 - p0);
}

void CVGTransformation3D::TransformLineInPlace(CVGLine3D& line) const { line = TransformLine(line); }

void CVGTransformation3D::TransformPointInPlace(CVGPoint3D& p) const { p = TransformPoint(p); }

CVGPoint3D CVGEuclideanTransformation3D::TransformPoint(const CVGPoint3D& p) const {
  return CVGPoint3D(m_R * p.Vector() + m_t);
}

void CVGEuclideanTransformation3D::SetIdentity() {
  m_R = CVGFixedSizeMatrix<3, 3>::Identity();
  m_t = CVGVector3(0.0, 0.0, 0.0);
}

void CVGEuclideanTransformation3D::Set(const CVGFixedSizeMatrix<3, 3>& R, const CVGVector3& t) {
  m_R = R;
  m_t = t;
}

void CVGEuclideanTransformation3D::Set(const double* R, const double* t) {
  for (int k = 0; k < 9; ++k) m_R.Data()[k] = R[k];
  m_t = CVGVector3(t[0], t[1], t[2]);
}

CVGEuclideanTransformation3D CVGEuclideanTransformation3D::Inverse() const {
  // The transpose inverts R only when R is a rotation. For a quarter turn taking X to Y and t =
  // (1, 0, 0), the inverse translation is (0, 1, 0), the point that the forward map sends to the
  // origin.
  const CVGFixedSizeMatrix<3, 3> Rt = m_R.Transpose();
  return CVGEuclideanTransformation3D(Rt, -(Rt * m_t));
}

CVGEuclideanTransformation3D CVGEuclideanTransformation3D::Compose(
    const CVGEuclideanTransformation3D& second) const {
  return CVGEuclideanTransformation3D(second.m_R * m_R, second.m_R * m_t + second.m_t);
}

void CVGEuclideanTransformation3D::ApplyToCamera(
    const CVGProjectiveImagingCalibratedCameraModel& in,
    CVGProjectiveImagingCalibratedCameraModel& out) const {
  const CVGEuclideanTransformation3D& pose = in.Pose();
  const CVGEuclideanTransformation3D moved(pose.m_R * m_R, pose.m_R * m_t + pose.m_t);
  // Pose and intrinsics are both taken before out is written, so in and out can be one camera.
  const CVGIntrinsicMatrix intrinsics = in.Intrinsics();
  out.SetPose(moved);
  out.SetIntrinsics(intrinsics);
}

void CVGEuclideanTransformation3D::ApplyInverseToCamera(
    const CVGProjectiveImagingCalibratedCameraModel& in,
    CVGProjectiveImagingCalibratedCameraModel& out) const {
  Inverse().ApplyToCamera(in, out);
}

void ComposeCameraPose(const CVGEuclideanTransformation3D& T,
                       const CVGProjectiveImagingCalibratedCameraModel& in,
                       CVGProjectiveImagingCalibratedCameraModel& out) {
  // T acts on camera coordinates, after the pose; ApplyToCamera instead puts its transformation
  // before the pose.
  out.SetPose(in.Pose().Compose(T));
}
