#pragma once
// Solved marker cameras against a scene's truth: the closed-form
// least-squares similarity (Horn's quaternion method) taking the solved camera
// centres onto the true ones, and the largest centre and rotation errors
// after it.

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "Maths/CVGRotationMatrix33.h"
#include "cameras/CVGCameraModel.h"

namespace markerchecks {

struct Similarity {
  double s = 1.0;
  CVGFixedSizeMatrix<3, 3> Q = CVGFixedSizeMatrix<3, 3>::Identity();
  CVGVector3 T{0, 0, 0};
  CVGVector3 Apply(const CVGVector3& a) const { return Q * a * s + T; }
};

// b ~ s Q a + T in the least-squares sense.
inline Similarity FitSimilarity(const std::vector<CVGVector3>& a, const std::vector<CVGVector3>& b) {
  const double n = static_cast<double>(a.size());
  CVGVector3 ma(0, 0, 0), mb(0, 0, 0);
  for (std::size_t k = 0; k < a.size(); ++k) {
    ma += a[k];
    mb += b[k];
  }
  ma /= n;
  mb /= n;
  double S[3][3] = {};
  for (std::size_t k = 0; k < a.size(); ++k) {
    const CVGVector3 p = a[k] - ma, q = b[k] - mb;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) S[i][j] += p[i] * q[j];
  }
  const double xx = S[0][0], xy = S[0][1], xz = S[0][2], yx = S[1][0], yy = S[1][1], yz = S[1][2], zx = S[2][0],
               zy = S[2][1], zz = S[2][2];
  double packed[10];
  FillPackedSymmetric4(packed, xx + yy + zz, yz - zy, xx - yy - zz, zx - xz, xy + yx, -xx + yy - zz, xy - yx,
                       zx + xz, yz + zy, -xx - yy + zz);
  double values[4], vectors[16];
  SymmetricEigen4(packed, values, vectors);
  const double w = vectors[0], x = vectors[1], y = vectors[2], z = vectors[3];
  Similarity sim;
  sim.Q = CVGFixedSizeMatrix<3, 3>(w * w + x * x - y * y - z * z, 2 * (x * y - w * z), 2 * (x * z + w * y),
                                   2 * (x * y + w * z), w * w - x * x + y * y - z * z, 2 * (y * z - w * x),
                                   2 * (x * z - w * y), 2 * (y * z + w * x), w * w - x * x - y * y + z * z);
  double num = 0, den = 0;
  for (std::size_t k = 0; k < a.size(); ++k) {
    const CVGVector3 p = sim.Q * (a[k] - ma);
    num += p.Dot(b[k] - mb);
    den += (a[k] - ma).SquaredLength();
  }
  sim.s = num / den;
  sim.T = mb - sim.Q * ma * sim.s;
  return sim;
}

// Angle in degrees of R1 R2^T.
inline double RotationDegrees(const CVGFixedSizeMatrix<3, 3>& R1, const CVGFixedSizeMatrix<3, 3>& R2) {
  const CVGFixedSizeMatrix<3, 3> D = R1 * R2.Transpose();
  const double c = std::clamp((D(0, 0) + D(1, 1) + D(2, 2) - 1.0) / 2.0, -1.0, 1.0);
  return std::acos(c) * 180.0 / std::numbers::pi;
}

struct CameraErrors {
  double centre = 0.0;     // largest centre error over the scene size
  double rotation = 0.0;   // largest rotation error in degrees
};

// Solved and true cameras in step; the scene size is the largest distance of
// two true centres.
inline CameraErrors CompareCameras(const std::vector<CVGPerspectiveCameraModel>& solved,
                                   const std::vector<CVGPerspectiveCameraModel>& truth) {
  std::vector<CVGVector3> a, b;
  for (std::size_t k = 0; k < solved.size(); ++k) {
    a.push_back(solved[k].CameraCentre().Vector());
    b.push_back(truth[k].CameraCentre().Vector());
  }
  double size = 0.0;
  for (const CVGVector3& p : b)
    for (const CVGVector3& q : b) size = std::max(size, (p - q).Length());
  const Similarity sim = FitSimilarity(a, b);
  CameraErrors errors;
  for (std::size_t k = 0; k < solved.size(); ++k) {
    errors.centre = std::max(errors.centre, (sim.Apply(a[k]) - b[k]).Length() / size);
    const CVGFixedSizeMatrix<3, 3> moved = solved[k].Pose().Rotation() * sim.Q.Transpose();
    errors.rotation = std::max(errors.rotation, RotationDegrees(moved, truth[k].Pose().Rotation()));
  }
  return errors;
}

}  // namespace markerchecks
