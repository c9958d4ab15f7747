/*
 * Sets up OpenGL's matrices for a perspective view, given by a calibrated camera or by a field of
 * view with eye, centre and up, and derives a texel density from the texture projection. The
 * constructor fixes which kind applies through hasCamera, and SetProjection branches on it. Both
 * branches multiply onto the current matrix, so the projection matrix must be selected beforehand;
 * both leave the modelview matrix selected and overwritten.
 */
#include "texture/ZELPerspTexModel.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>

void SetCameraFrustum(const CVGPerspectiveCameraModel& camera, int width, int height,
                      double nearDepth, double farDepth) {
  // Camera coordinates (x, y, z), z the depth, to clip coordinates:
  // u = x0 - fx x / z and v = y0 - fy y / z become the normalised device
  // coordinates 2 u / width - 1 and 2 v / height - 1, and the depths near and
  // far -1 and 1.
  const CVGIntrinsicMatrix& K = camera.Intrinsics();
  const double n = nearDepth;
  const double f = farDepth;
  double M[16] = {};
  M[0] = -2.0 * K.Fx() / width;
  M[8] = 2.0 * K.PrincipalPoint().x / width - 1.0;
  M[5] = -2.0 * K.Fy() / height;
  M[9] = 2.0 * K.PrincipalPoint().y / height - 1.0;
  M[10] = (f + n) / (f - n);
  M[14] = -2.0 * f * n / (f - n);
  // Clip w becomes the depth z itself, so visible points have positive z, unlike the usual OpenGL
  // view down negative z.
  M[11] = 1.0;
  // Multiplied, not loaded, so a transform already in the projection matrix still acts on the
  // result.
  glMultMatrixd(M);

  const CVGEuclideanTransformation3D& pose = camera.Pose();
  double V[16] = {};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) V[r + 4 * c] = pose.Rotation()(r, c);
    V[r + 12] = pose.Translation()[r];
  }
  V[15] = 1.0;
  glMatrixMode(GL_MODELVIEW);
  glLoadMatrixd(V);
}

// Moves the origin from the centre of the first pixel to its corner: a point at u = 0 lands at
// 0.5.
CVGPerspectiveCameraModel PixelCentredCamera(const CVGPerspectiveCameraModel& camera) {
  CVGPerspectiveCameraModel moved = camera;
  const CVGIntrinsicMatrix& K = camera.Intrinsics();
  moved.SetIntrinsics(
      CVGIntrinsicMatrix(K.Fx(), K.Fy(), K.PrincipalPoint().x + 0.5, K.PrincipalPoint().y + 0.5));
  return moved;
}

ZELPerspTexModel::ZELPerspTexModel(const CVGPerspectiveCameraModel& camera_, int width, int height,
                                   double nearDepth_, double farDepth_, double zoom_)
    : ZELGLLinearTexModel(width, height, zoom_, nearDepth_, farDepth_),
      hasCamera(true),
      camera(camera_) {
  UpdateProjections();
}

ZELPerspTexModel::ZELPerspTexModel(double fieldOfView_, double aspectRatio_, double nearDepth_,
                                   double farDepth_, const double eye[3], const double centre[3],
                                   const double up[3], const double shift[2], int width, int height,
                                   double zoom_)
    : ZELGLLinearTexModel(width, height, zoom_, nearDepth_, farDepth_),
      hasCamera(false),
      fieldOfView(fieldOfView_),
      aspectRatio(aspectRatio_),
      imageShiftX(shift[0]),
      imageShiftY(shift[1]) {
  std::copy(eye, eye + 3, eyePoint);
  std::copy(centre, centre + 3, centrePoint);
  std::copy(up, up + 3, upVector);
  UpdateProjections();
}

// The base is built from its settings, not copied, so UpdateProjections has to run again here.
ZELPerspTexModel::ZELPerspTexModel(const ZELPerspTexModel& other)
    : ZELGLLinearTexModel(other.m_width, other.m_height, other.zoom, other.nearDepth, other.farDepth),
      hasCamera(other.hasCamera),
      camera(other.camera),
      fieldOfView(other.fieldOfView),
      aspectRatio(other.aspectRatio),
      imageShiftX(other.imageShiftX),
      imageShiftY(other.imageShiftY) {
  std::copy(other.eyePoint, other.eyePoint + 3, eyePoint);
  std::copy(other.centrePoint, other.centrePoint + 3, centrePoint);
  std::copy(other.upVector, other.upVector + 3, upVector);
  UpdateProjections();
}

void ZELPerspTexModel::SetProjection(double depthShift) {
  double n = depthShift + nearDepth;
  // A perspective needs a positive near depth: nearDepth 2 with depthShift -3 gives -1, raised to
  // 0.001. The far depth is not clamped.
  if (n < 0.001) n = 0.001;
  const double f = depthShift + farDepth;
  if (hasCamera) {
    SetCameraFrustum(camera, m_width, m_height, n, f);
    return;
  }
  // OpenGL applies the last call first: look-at, perspective, shift, then flip. Shifting after the
  // perspective scales with w, so the image moves equally at every depth; the negated y shift is
  // undone by the flip.
  glScaled(1.0, -1.0, 1.0);
  glTranslatef(static_cast<float>(imageShiftX), static_cast<float>(-imageShiftY), 0.0f);
  gluPerspective(fieldOfView, aspectRatio, n, f);
  gluLookAt(eyePoint[0], eyePoint[1], eyePoint[2], centrePoint[0], centrePoint[1], centrePoint[2],
            upVector[0], upVector[1], upVector[2]);
  // The whole view is in the projection matrix; whatever the last user of
  // the canvas left in the modelview matrix must not multiply in.
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

double ZELPerspTexModel::GetTexelDensity() const {
  const double* T = textureProjection;
  auto dot = [T](int i, int j) { return T[i] * T[j] + T[i + 3] * T[j + 3] + T[i + 6] * T[j + 6]; };
  const double r0r2 = dot(0, 2);
  const double r1r2 = dot(1, 2);
  // With r2 of unit length, this is the squared length of r0 perpendicular to r2, which drops the
  // principal point and leaves the squared focal length. A larger focal length of 800 at
  // requestedNear 4 gives 640000 / 16 = 40000 texels per unit area.
  const double a = dot(0, 0) - r0r2 * r0r2;
  const double b = dot(1, 1) - r1r2 * r1r2;
  const double m = a > b ? a : b;
  return m / dot(2, 2) / (requestedNear * requestedNear);
}
