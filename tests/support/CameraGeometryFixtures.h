/*
 * Builds random test inputs in layers: uniform numbers give rotations and vectors, these give
 * poses, and poses with random intrinsics give cameras. Every number comes from CVGRandom::Next,
 * so earlier draws affect what a later call returns.
 */
#pragma once
// Seeded random poses, points and cameras for the camera-geometry tests.

#include <cmath>

#include "cameras/CVGCameraModel.h"
#include "core/CVGRandom.h"

inline double Uniform(double lo, double hi) {
  return lo + (hi - lo) * CVGRandom::Next() / static_cast<double>(CVGRandom::Max);
}

// The rotation of a random unit quaternion.
inline CVGFixedSizeMatrix<3, 3> RandomRotation() {
  double q[4];
  double n = 0.0;
  // Keeping just the points inside the unit ball makes all directions equally likely, where the
  // cube's corners would be favoured. Very short vectors are redrawn, as dividing by their length
  // would be inaccurate.
  do {
    n = 0.0;
    for (double& c : q) {
      c = Uniform(-1.0, 1.0);
      n += c * c;
    }
  } while (n < 1e-3 || n > 1.0);
  n = std::sqrt(n);
  const double w = q[0] / n, x = q[1] / n, y = q[2] / n, z = q[3] / n;
  return CVGFixedSizeMatrix<3, 3>(1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y),
                                  2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
                                  2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y));
}

inline CVGVector3 RandomVector(double range) {
  return CVGVector3(Uniform(-range, range), Uniform(-range, range), Uniform(-range, range));
}

inline CVGEuclideanTransformation3D RandomPose(double range = 2.0) {
  return CVGEuclideanTransformation3D(RandomRotation(), RandomVector(range));
}

inline CVGPerspectiveCameraModel RandomCamera() {
  return CVGPerspectiveCameraModel(
      RandomPose(), CVGIntrinsicMatrix(Uniform(500, 1500), Uniform(500, 1500), Uniform(200, 400),
                                       Uniform(150, 300)));
}

// A world point at camera-frame depth between 1 and 10.
inline CVGPoint3D RandomPointInFront(const CVGProjectiveImagingCalibratedCameraModel& camera) {
  // In front does not mean inside the picture: x = 1 at depth 1 projects a whole focal length from
  // the principal point.
  const CVGPoint3D Xc(Uniform(-1, 1), Uniform(-1, 1), Uniform(1, 10));
  return camera.GetInversePose().TransformPoint(Xc);
}
