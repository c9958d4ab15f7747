/*
 * Recovers a camera's pose and focal length from each view of a plane, then replaces the separate
 * focal lengths by their mean. AddView stores the correspondences next to a placeholder camera,
 * Solve runs Calibrate on every stored view, and GetCamera hands out the result. Calibrate first
 * finds the pose terms that do not depend on focal length or depth, up to a sign, and then fits
 * those two, using the sign of the focal length to settle the remaining ambiguity.
 */
#include "cameras/CVGPerspectiveCameraCalibrate.h"

#include <cmath>

#include "cameras/CVGLinearLeastSquares.h"

namespace {

bool IsZero(double v) { return std::fabs(v) < 1e-8; }

// sqrt of a value that is mathematically >= 0 but may come out slightly
// negative by rounding (a view seen head-on); clearly negative values, of a
// view that is not a rigid view of a plane, still give NaN.
double RoundedSqrt(double v) { return std::sqrt(v < 0.0 && v > -1e-9 ? 0.0 : v); }

}  // namespace

void CVGPerspectiveCameraCalibrateKViewNCoplanarPoints::AddView(const hvector<CVGPoint3D>& planePoints,
                                                               const hvector<CVGPoint2D>& pixels) {
  m_planePoints.push_back(planePoints);
  m_pixels.push_back(pixels);
  // One default camera per view keeps the three lists index-aligned; GetCamera returns this
  // default until Solve has run.
  m_cameras.push_back(CVGPerspectiveCameraModel());
  ++m_views;
}

void CVGPerspectiveCameraCalibrateKViewNCoplanarPoints::Solve(CVGIntrinsicMatrix& intrinsics) {
  if (m_views == 0) throw CVGNotPositiveDefiniteMatrixException("LinearSolveIP");
  const CVGPoint2D& pp = m_principalPoint;
  for (int k = 0; k < m_views; ++k) {
    const std::size_t i = static_cast<std::size_t>(k);
    Calibrate(m_aspect, pp, m_planePoints[i], m_pixels[i], m_cameras[i]);
  }
  double sum = 0.0;
  // The poses keep the values found with each view's own focal length; only the intrinsics are
  // shared. With fy of 800 and 820 and aspect 1.25, every camera gets fy = 810 and fx = 1012.5.
  for (const CVGPerspectiveCameraModel& camera : m_cameras) sum += camera.Intrinsics().Fy();
  const double fy = sum / m_views;
  m_intrinsics = CVGIntrinsicMatrix(m_aspect * fy, fy, pp.x, pp.y);
  for (CVGPerspectiveCameraModel& camera : m_cameras) camera.SetIntrinsics(m_intrinsics);
  intrinsics = m_intrinsics;
}

void CVGPerspectiveCameraCalibrateKViewNCoplanarPoints::GetCamera(int view,
                                                                 CVGPerspectiveCameraModel& camera) const {
  if (view < 0 || view >= m_views)
    throw CVGException("CVGPerspectiveCameraCalibrateKViewNCoplanarPoints::GetCamera: no such view");
  camera = m_cameras[static_cast<std::size_t>(view)];
}

void CVGPerspectiveCameraCalibrateKViewNCoplanarPoints::Calibrate(
    double aspect, const CVGPoint2D& principalPoint, const hvector<CVGPoint3D>& planePoints,
    const hvector<CVGPoint2D>& pixels, CVGPerspectiveCameraModel& camera) {
  const std::size_t n = planePoints.size();
  if (pixels.size() < n)
    throw CVGException("CVGPerspectiveCameraCalibrateKViewNCoplanarPoints::Calibrate: fewer pixels than plane points");
  const double x0 = principalPoint.x, y0 = principalPoint.y;

  // Radial alignment: s = (r11, r12, tx, r21, r22) / ty.
  CVGLinearLeastSquares<5> first;
  std::size_t farthest = 0;
  double largest = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    const double X = planePoints[k].x, Y = planePoints[k].y;
    // The minus sign matches a projection of the form x0 - fx Xc / Zc, so xp and yp have the signs
    // of Xc and Yc for a point in front. Dividing by aspect puts both on the fy scale.
    const double xp = -(pixels[k].x - x0) / aspect, yp = -(pixels[k].y - y0);
    // From xp Yc = yp Xc, divided by ty; focal length and depth cancel in that ratio.
    const double a[5] = {yp * X, yp * Y, yp, -xp * X, -xp * Y};
    first.Add(a, xp);
    if (xp * xp + yp * yp > largest) {
      largest = xp * xp + yp * yp;
      farthest = k;
    }
  }
  const double* s = first.Solve();
  const double s0 = s[0], s1 = s[1], s2 = s[2], s3 = s[3], s4 = s[4];

  double ty2;
  // When a row or column of the upper 2x2 block vanishes, q is 0 and the general formula would
  // divide by it. The remaining pair is then a unit vector, which gives ty^2 directly.
  if (IsZero(s0) && IsZero(s1)) {
    ty2 = 1 / (s3 * s3 + s4 * s4);
  } else if (IsZero(s3) && IsZero(s4)) {
    ty2 = 1 / (s0 * s0 + s1 * s1);
  } else if (IsZero(s0) && IsZero(s3)) {
    ty2 = 1 / (s4 * s4 + s1 * s1);
  } else if (IsZero(s1) && IsZero(s4)) {
    ty2 = 1 / (s0 * s0 + s3 * s3);
  } else {
    const double S = s0 * s0 + s1 * s1 + s3 * s3 + s4 * s4;
    const double q = s0 * s4 - s1 * s3;
    // Smaller root of q^2 t^2 - S t + 1 = 0 with t = ty^2; it keeps both partial rows no longer
    // than 1. For s0 = s4 = 0.5 and s1 = s3 = 0, S = 0.5 and q = 0.25, so ty^2 = 0.5 / 0.125 = 4.
    ty2 = (S - RoundedSqrt(S * S - 4 * q * q)) / (2 * q * q);
  }
  double ty = std::sqrt(ty2);
  double r11 = s0 * ty, r12 = s1 * ty, tx = s2 * ty, r21 = s3 * ty, r22 = s4 * ty;

  if (n > 0) {
    const double X = planePoints[farthest].x, Y = planePoints[farthest].y;
    const double xp = -(pixels[farthest].x - x0) / aspect, yp = -(pixels[farthest].y - y0);
    const double xc = r11 * X + r12 * Y + tx, yc = r21 * X + r22 * Y + ty;
    // The square root left the sign of ty open. All five values scale with ty, so they flip
    // together, and the point farthest from the principal point gives the clearest sign test.
    if ((xc > 0) != (xp > 0) || (yc > 0) != (yp > 0)) {
      ty = -ty;
      tx = -tx;
      r11 = -r11;
      r12 = -r12;
      r21 = -r21;
      r22 = -r22;
    }
  }
  double r13 = RoundedSqrt(1 - r11 * r11 - r12 * r12);
  double r23 = RoundedSqrt(1 - r21 * r21 - r22 * r22);
  // Rows 1 and 2 must be orthogonal, so r13 r23 has to cancel r11 r21 + r12 r22. The third row is
  // then their cross product.
  if (r11 * r21 + r12 * r22 > 0) r23 = -r23;
  double r31 = r12 * r23 - r13 * r22;
  double r32 = r13 * r21 - r11 * r23;
  const double r33 = r11 * r22 - r12 * r21;

  // Focal length and depth.
  CVGLinearLeastSquares<2> second;
  for (std::size_t k = 0; k < n; ++k) {
    const double X = planePoints[k].x, Y = planePoints[k].y;
    const double yp = -(pixels[k].y - y0);
    // From yp Zc = f Yc, with unknowns f and tz. For a plane parallel to the image the two columns
    // are proportional and the system is singular.
    const double a[2] = {r21 * X + r22 * Y + ty, pixels[k].y - y0};
    second.Add(a, yp * (r31 * X + r32 * Y));
  }
  const double* ft = second.Solve();
  double f = ft[0], tz = ft[1];
  // A negative f means the wrong sign was taken for r13. Reversing the four out-of-plane terms
  // negates the right-hand side, hence f and tz, while r33 is unaffected.
  if (!(f >= 0)) {
    f = -f;
    tz = -tz;
    r13 = -r13;
    r23 = -r23;
    r31 = -r31;
    r32 = -r32;
  }

  const CVGFixedSizeMatrix<3, 3> R(r11, r12, r13, r21, r22, r23, r31, r32, r33);
  camera.SetPose(CVGEuclideanTransformation3D(R, CVGVector3(tx, ty, tz)));
  camera.SetIntrinsics(CVGIntrinsicMatrix(aspect * f, f, x0, y0));
}
