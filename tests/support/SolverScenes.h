#pragma once
// Scenes with known cameras for the solver tests.

#include <algorithm>
#include <cmath>
#include <numbers>

#include "tests/support/CameraGeometryFixtures.h"
#include "cameras/CVGCameraModel.h"
#include "core/CVGHandle.h"

// The angle of the rotation A B^T, in degrees.
inline double AngleBetweenDegrees(const CVGFixedSizeMatrix<3, 3>& A, const CVGFixedSizeMatrix<3, 3>& B) {
  const CVGFixedSizeMatrix<3, 3> D = A * B.Transpose();
  const double c = std::clamp((D(0, 0) + D(1, 1) + D(2, 2) - 1) / 2, -1.0, 1.0);
  return std::acos(c) * 180.0 / std::numbers::pi;
}

// A rotation by angle (radians) about a unit axis.
inline CVGFixedSizeMatrix<3, 3> AxisRotation(CVGVector3 axis, double angle) {
  axis /= axis.Length();
  const double c = std::cos(angle), s = std::sin(angle), C = 1 - c;
  const double x = axis.x, y = axis.y, z = axis.z;
  return CVGFixedSizeMatrix<3, 3>(c + x * x * C, x * y * C - z * s, x * z * C + y * s,
                                  y * x * C + z * s, c + y * y * C, y * z * C - x * s,
                                  z * x * C - y * s, z * y * C + x * s, c + z * z * C);
}

// Standard normal draws from the program's generator.
inline double Gaussian() {
  const double u = (CVGRandom::Next() + 0.5) / (CVGRandom::Max + 1.0);
  const double v = (CVGRandom::Next() + 0.5) / (CVGRandom::Max + 1.0);
  return std::sqrt(-2.0 * std::log(u)) * std::cos(2 * std::numbers::pi * v);
}

inline double MaxAbsDifference(const CVGFixedSizeMatrix<3, 3>& A, const CVGFixedSizeMatrix<3, 3>& B) {
  double m = 0.0;
  for (int k = 0; k < 9; ++k) m = std::max(m, std::fabs(A.Data()[k] - B.Data()[k]));
  return m;
}

// The 60 dots of the calibration mat on the plane z = 0: 15 groups at angles
// (b - 0.5) 24 degrees, four radii each.
inline hvector<CVGPoint3D> MatDots() {
  hvector<CVGPoint3D> dots;
  for (int b = 1; b <= 15; ++b) {
    const double angle = (b - 0.5) * 24 * std::numbers::pi / 180;
    for (const double r : {0.86, 0.74, 0.62, 0.50})
      dots.push_back(CVGPoint3D(r * std::cos(angle), r * std::sin(angle), 0.0));
  }
  return dots;
}

// The pose of a camera at centre C whose x, y and z axes (rows of R) are
// given in world coordinates.
inline CVGEuclideanTransformation3D PoseFromAxes(const CVGVector3& C, const CVGVector3& x,
                                                 const CVGVector3& y, const CVGVector3& z) {
  const CVGFixedSizeMatrix<3, 3> R(x.x, x.y, x.z, y.x, y.y, y.z, z.x, z.y, z.z);
  return CVGEuclideanTransformation3D(R, -(R * C));
}

// A camera at C looking at target, rolled by `roll` radians about its axis.
inline CVGEuclideanTransformation3D LookAt(const CVGVector3& C, const CVGVector3& target, double roll) {
  const CVGVector3 z = (target - C) / (target - C).Length();
  CVGVector3 x = Cross(CVGVector3(0, 0, 1), z);
  x /= x.Length();
  const CVGVector3 y = Cross(z, x);
  const CVGVector3 xr = std::cos(roll) * x + std::sin(roll) * y;
  const CVGVector3 yr = Cross(z, xr);
  return PoseFromAxes(C, xr, yr, z);
}

inline hvector<CVGPoint2D> Project(const CVGPerspectiveCameraModel& camera, const hvector<CVGPoint3D>& points) {
  hvector<CVGPoint2D> pixels;
  for (const CVGPoint3D& X : points) pixels.push_back(camera.Project(X));
  return pixels;
}
