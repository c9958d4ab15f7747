/*
 * Maps points and lines between world, camera frame and pixels, for a calibrated pinhole camera
 * and for a general 3 x 4 matrix camera. The calibrated path applies the pose, checks the depth
 * and then goes through the intrinsics; back-projection runs the inverse steps and joins the
 * result to the camera centre. The matrix camera works from the rows of P instead, and solves for
 * its centre on each call. Lines are handled throughout by mapping two of their points and joining
 * the results.
 */
#include "cameras/CVGCameraModel.h"

#include <cmath>
#include <span>

#include "Maths/CVGLapack.h"
#include "core/CVGException.h"

namespace {

// Only two points are mapped, so for a map that bends lines the result is the chord through those
// two images and depends on which points were taken.
CVGLine2D LineThroughImages(const CVGLine2D& line, CVGPoint2D (*map)(const void*, const CVGPoint2D&),
                            const void* self) {
  const CVGPoint2D p0 = line.PointNearestOrigin();
  const CVGPoint2D p1(p0.Vector() + line.Direction());
  return CVGLine2D(map(self, p0), map(self, p1));
}

}  // namespace

CVGLine2D CVGImageDistortion::DistortLine(const CVGLine2D& line) const {
  return LineThroughImages(
      line,
      [](const void* s, const CVGPoint2D& p) {
        // The void pointer was made from a CVGImageDistortion pointer, so the cast must name that
        // same class: in CVGIntrinsicMatrix, which has two bases, the address of another base may
        // differ.
        return static_cast<const CVGImageDistortion*>(s)->DistortPoint(p);
      },
      this);
}

CVGLine2D CVGImageDistortion::UndistortLine(const CVGLine2D& line) const {
  return LineThroughImages(
      line,
      [](const void* s, const CVGPoint2D& p) {
        return static_cast<const CVGImageDistortion*>(s)->UndistortPoint(p);
      },
      this);
}

CVGPoint2D CVGIntrinsicMatrix::TransformPoint(const CVGPoint2D& p) const {
  // Both axes are reversed: with fx = 1000 and x0 = 500, x = 0.1 lands on column 400, and
  // UndistortPoint returns (500 - 400) / 1000 = 0.1.
  return CVGPoint2D(m_principalPoint.x - m_fx * p.x, m_principalPoint.y - m_fy * p.y);
}

CVGPoint2D CVGIntrinsicMatrix::UndistortPoint(const CVGPoint2D& p) const {
  return CVGPoint2D((m_principalPoint.x - p.x) / m_fx, (m_principalPoint.y - p.y) / m_fy);
}

void CVGIntrinsicMatrix::Set(double fx, double fy, double x0, double y0) {
  m_fx = fx;
  m_fy = fy;
  m_principalPoint = CVGPoint2D(x0, y0);
}

CVGLine2D CVGCameraModel::ProjectLine(const CVGLine3D& line) const {
  // Both sample points must be projectable. With a calibrated camera this throws when either lies
  // at or behind the camera plane, even if other parts of the line are in front.
  const CVGPoint3D p0 = line.PointNearestOrigin();
  const CVGPoint3D p1(p0.Vector() + line.Direction());
  return CVGLine2D(Project(p0), Project(p1));
}

double CVGCameraModel::SquaredProjectionError(const CVGPoint3D& X, const CVGPoint2D& p) const {
  return (Project(X) - p).SquaredLength();
}

CVGPlane3D CVGProjectiveImagingCameraModel::PlaneThroughLine(const CVGLine3D& line) const {
  const CVGPoint3D p0 = line.PointNearestOrigin();
  return CVGPlane3D(CameraCentre(), p0, CVGPoint3D(p0.Vector() + line.Direction()));
}

CVGLine3D CVGProjectiveImagingCameraModel::ViewingRay(const CVGPoint3D& X) const {
  const CVGPoint3D C = CameraCentre();
  return CVGLine3D(C, X - C);
}

double CVGProjectiveImagingCalibratedCameraModel::DepthDifference(const CVGPoint3D& a,
                                                                  const CVGPoint3D& b) const {
  return Depth(a) - Depth(b);
}

CVGPoint2D CVGProjectiveImagingCalibratedCameraModel::Project(const CVGPoint3D& X) const {
  const CVGPoint3D Xc = m_pose.TransformPoint(X);
  // Written as a negation so that a NaN depth is rejected too; it must come before CameraToImage,
  // which divides by Xc.z.
  if (!(Xc.z > 0.0))
    throw CVGPointBehindCameraException("CVGProjectiveImagingCalibratedCameraModel::Project");
  return CameraToImage(Xc);
}

CVGPlane3D CVGProjectiveImagingCalibratedCameraModel::BackProjectLine(const CVGLine2D& line) const {
  const CVGEuclideanTransformation3D toWorld = GetInversePose();
  const CVGPoint2D p0 = line.PointNearestOrigin();
  const CVGPoint2D p1(p0.Vector() + line.Direction());
  const CVGPoint3D w0 = toWorld.TransformPoint(ImageToCamera(p0));
  const CVGPoint3D w1 = toWorld.TransformPoint(ImageToCamera(p1));
  return CVGPlane3D(CameraCentre(), w0, w1);
}

CVGLine3D CVGProjectiveImagingCalibratedCameraModel::BackProjectPoint(const CVGPoint2D& p) const {
  const CVGPoint3D w = GetInversePose().TransformPoint(ImageToCamera(p));
  const CVGPoint3D C = CameraCentre();
  return CVGLine3D(C, w - C);
}

// Third component of R X + t alone, so points behind the camera give a negative value here instead
// of an exception.
double CVGProjectiveImagingCalibratedCameraModel::Depth(const CVGPoint3D& X) const {
  const CVGFixedSizeMatrix<3, 3>& R = m_pose.Rotation();
  return R(2, 0) * X.x + R(2, 1) * X.y + R(2, 2) * X.z + m_pose.Translation().z;
}

CVGPoint3D CVGProjectiveImagingCalibratedCameraModel::CameraCentre() const {
  // Solves R C + t = 0 for C; the transpose serves as the inverse only while R stays orthonormal.
  return CVGPoint3D(-(m_pose.Rotation().Transpose() * m_pose.Translation()));
}

CVGPoint2D CVGPerspectiveCameraModel::CameraToImage(const CVGPoint3D& Xc) const {
  return Intrinsics().TransformPoint(CVGPoint2D(Xc.x / Xc.z, Xc.y / Xc.z));
}

CVGPoint3D CVGPerspectiveCameraModel::ImageToCamera(const CVGPoint2D& p) const {
  const CVGPoint2D q = Intrinsics().UndistortPoint(p);
  return CVGPoint3D(q.x, q.y, 1.0);
}

CVGProjectiveCameraModel CVGPerspectiveCameraModel::GetProjectiveCameraModel() const {
  const CVGFixedSizeMatrix<3, 3>& R = Pose().Rotation();
  const CVGVector3& t = Pose().Translation();
  const double fx = Intrinsics().Fx(), fy = Intrinsics().Fy();
  const double x0 = Intrinsics().PrincipalPoint().x, y0 = Intrinsics().PrincipalPoint().y;
  std::array<double, 12> rows{};
  for (int j = 0; j < 3; ++j) {
    // Row 0 is u = x0 - fx Xc.x / Xc.z multiplied by Xc.z. For R = I, t = (0, 0, 5), fx = 1000, x0
    // = 500 and X = (1, 0, 5) it gives 4000 over a depth of 10, so u = 400.
    rows[j] = x0 * R(2, j) - fx * R(0, j);
    rows[4 + j] = y0 * R(2, j) - fy * R(1, j);
    // Left unscaled, so that Depth of the new camera equals the calibrated depth.
    rows[8 + j] = R(2, j);
  }
  rows[3] = x0 * t.z - fx * t.x;
  rows[7] = y0 * t.z - fy * t.y;
  rows[11] = t.z;
  return CVGProjectiveCameraModel(rows);
}

CVGProjectiveCameraModel::CVGProjectiveCameraModel()
    : m_P{1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0} {}

CVGProjectiveCameraModel::CVGProjectiveCameraModel(const std::array<double, 12>& rowByRow) {
  // Transposes the storage order: rowByRow[7], row 1 and column 3, goes to m_P[10].
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) m_P[i + 3 * j] = rowByRow[4 * i + j];
}

double CVGProjectiveCameraModel::RowDot(int i, const CVGPoint3D& X) const {
  return m_P[i] * X.x + m_P[i + 3] * X.y + m_P[i + 6] * X.z + m_P[i + 9];
}

double CVGProjectiveCameraModel::DepthDifference(const CVGPoint3D& a, const CVGPoint3D& b) const {
  return Depth(a) - Depth(b);
}

CVGPoint2D CVGProjectiveCameraModel::Project(const CVGPoint3D& X) const {
  // The sign of w is not tested, so unlike the calibrated camera a point behind still yields an
  // image point.
  const double w = RowDot(2, X);
  return CVGPoint2D(RowDot(0, X) / w, RowDot(1, X) / w);
}

// Measured in the scale of P: multiplying P by -1 flips this sign but leaves Project unchanged.
double CVGProjectiveCameraModel::Depth(const CVGPoint3D& X) const { return RowDot(2, X); }

CVGPoint3D CVGProjectiveCameraModel::CameraCentre() const {
  static constexpr CVGLapackFailure failure{CVGLapackFailure::Kind::Singular,
                                            "CVGProjectiveCameraModel::CameraCentre"};
  double M[9];
  // The solver overwrites its matrix, hence the copy; the first nine elements of m_P are already M
  // in the column order LAPACK expects.
  for (int k = 0; k < 9; ++k) M[k] = m_P[k];
  double b[3] = {-m_P[9], -m_P[10], -m_P[11]};
  int ipiv[3];
  // Solves M C = -p4 in place, so b holds the centre afterwards.
  CVGLapack::Gesv(failure, 3, 1, std::span<double>(M, 9), 3, std::span<int>(ipiv, 3),
                  std::span<double>(b, 3), 3);
  return CVGPoint3D(b[0], b[1], b[2]);
}

// The direction is perpendicular to both vectors, which makes M d proportional to (p.x, p.y, 1).
// For P = [I | 0] and p = (2, 3) they are (1, 0, -2) and (0, 1, -3), giving (2, 3, 1).
CVGVector3 CVGProjectiveCameraModel::RayDirection(const CVGPoint2D& p) const {
  const CVGVector3 a(m_P[0] - p.x * m_P[2], m_P[3] - p.x * m_P[5], m_P[6] - p.x * m_P[8]);
  const CVGVector3 b(m_P[1] - p.y * m_P[2], m_P[4] - p.y * m_P[5], m_P[7] - p.y * m_P[8]);
  return Cross(a, b);
}

CVGLine3D CVGProjectiveCameraModel::BackProjectPoint(const CVGPoint2D& p) const {
  return CVGLine3D(CameraCentre(), RayDirection(p));
}

CVGPlane3D CVGProjectiveCameraModel::BackProjectLine(const CVGLine2D& line) const {
  const CVGPoint2D p0 = line.PointNearestOrigin();
  const CVGPoint2D p1(p0.Vector() + line.Direction());
  CVGVector3 n = Cross(RayDirection(p0), RayDirection(p1));
  // Unit length is needed before the dot product below, so that offset is a true distance.
  n /= n.Length();
  const CVGPoint3D C = CameraCentre();
  double offset = n.Dot(C.Vector());
  // Negating both keeps the same plane n . X = offset: normal (0, 0, 1) with -2 becomes (0, 0, -1)
  // with 2.
  if (offset < 0.0) {
    n.Negate();
    offset = -offset;
  }
  return CVGPlane3D(n, offset);
}
