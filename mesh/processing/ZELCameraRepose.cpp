#include "mesh/processing/ZELCameraRepose.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "Maths/CVGLapack.h"
#include "cameras/CVGTransformation.h"
#include "core/CVGException.h"

void AddCorrespondencePairs(std::vector<CVGPoint3D>& current, std::vector<CVGPoint3D>& target,
                            std::vector<float>& weights, const hvector<CVGPoint3D>& modelPoints,
                            const hvector<CVGPoint2D>& imagePoints,
                            const CVGProjectiveImagingCalibratedCameraModel& camera, double share) {
  if (modelPoints.empty()) return;
  double total = 0.0;
  for (float w : weights) total += w;
  const float wc = static_cast<float>(share * total / static_cast<double>(modelPoints.size()));
  const CVGPoint3D C = camera.CameraCentre();
  const CVGFixedSizeMatrix<3, 3> Rt = camera.Pose().Rotation().Transpose();
  const std::size_t count = std::min(modelPoints.size(), imagePoints.size());
  for (std::size_t e = 0; e < count; ++e) {
    const CVGPoint3D& X = modelPoints[e];
    CVGPoint2D p;
    try {
      p = camera.Project(X);
    } catch (const CVGPointBehindCameraException&) {
      continue;
    }
    const CVGPoint3D cp = camera.ImageToCamera(p);
    const CVGPoint3D co = camera.ImageToCamera(imagePoints[e]);
    const CVGVector3 m = (X - C).Length() * (Rt * (co - cp));
    current.push_back(X);
    target.push_back(CVGPoint3D(X.Vector() + m));
    weights.push_back(wc);
  }
}

void FitRotationSVD(std::vector<CVGPoint3D>& current, std::vector<CVGPoint3D>& target,
                    const std::vector<float>& weights,
                    CVGProjectiveImagingCalibratedCameraModel& camera) {
  const std::size_t n = std::min({current.size(), target.size(), weights.size()});
  if (n == 0) return;
  double W = 0.0;
  CVGVector3 a(0.0, 0.0, 0.0), b(0.0, 0.0, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    const double w = weights[i];
    W += w;
    a += w * current[i].Vector();
    b += w * target[i].Vector();
  }
  if (W < 1e-6) return;
  a /= W;
  b /= W;
  for (std::size_t i = 0; i < n; ++i) {
    current[i] -= a;
    target[i] -= b;
  }
  // H = sum w B A^T, scaled by the spread of both sets.
  CVGFixedSizeMatrix<3, 3> H(0, 0, 0, 0, 0, 0, 0, 0, 0);
  double sa = 0.0, sb = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double w = weights[i];
    const CVGVector3& A = current[i];
    const CVGVector3& B = target[i];
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) H(r, c) += w * B[r] * A[c];
    sa += w * A.SquaredLength();
    sb += w * B.SquaredLength();
  }
  // A single pair or coincident points fix no rotation.
  if (!(sa * sb >= 1e-12)) return;
  H /= std::sqrt(sa * sb);

  double s[3], u[9], vt[9];
  const CVGLapackFailure failure{CVGLapackFailure::Kind::Singular, "DecomposeSVD"};
  CVGLapack::Gesvd(failure, 'A', 'A', 3, 3, std::span<double>(H.Data(), 9), 3, s, u, 3, vt, 3, 12);
  CVGFixedSizeMatrix<3, 3> U, Vt;
  for (int i = 0; i < 9; ++i) {
    U.Data()[i] = u[i];
    Vt.Data()[i] = vt[i];
  }
  // The nearest proper rotation: U diag(1, 1, det(U Vt)) Vt.
  if ((U * Vt).Determinant() < 0.0)
    for (int i = 0; i < 3; ++i) U(i, 2) = -U(i, 2);
  const CVGFixedSizeMatrix<3, 3> Rf = U * Vt;
  const CVGVector3 tf = b - Rf * a;

  const CVGFixedSizeMatrix<3, 3>& R = camera.Pose().Rotation();
  const CVGVector3& t = camera.Pose().Translation();
  camera.SetPose(CVGEuclideanTransformation3D(R * Rf, t + R * tf));
}

namespace {

// The model points' squared offsets from the viewing rays of their image
// points, at their distances from the camera centre, each times its weight;
// seen counts the points in front of the camera.
double ReposeModelError(float weight, const hvector<CVGPoint3D>& modelPoints, const hvector<CVGPoint2D>& imagePoints,
                        const CVGProjectiveImagingCalibratedCameraModel& camera, std::size_t& seen) {
  std::vector<CVGPoint3D> current, target;
  std::vector<float> unused;
  AddCorrespondencePairs(current, target, unused, modelPoints, imagePoints, camera);
  seen = current.size();
  double error = 0.0;
  for (std::size_t k = 0; k < current.size(); ++k) error += weight * (target[k] - current[k]).SquaredLength();
  return error;
}

// The sum of the model points' squared distances from their image points
// in the photograph (pixels), over the points in front of the camera.
double ReposePixelError(const hvector<CVGPoint3D>& modelPoints, const hvector<CVGPoint2D>& imagePoints,
                        const CVGProjectiveImagingCalibratedCameraModel& camera) {
  double error = 0.0;
  const std::size_t count = std::min(modelPoints.size(), imagePoints.size());
  for (std::size_t e = 0; e < count; ++e) {
    try {
      error += camera.SquaredProjectionError(modelPoints[e], imagePoints[e]);
    } catch (const CVGPointBehindCameraException&) {
    }
  }
  return error;
}

}  // namespace

bool ReposeLowersError(const std::vector<CVGPoint3D>& current, const std::vector<CVGPoint3D>& target,
                       const std::vector<float>& weights, std::size_t outlinePairs,
                       const hvector<CVGPoint3D>& modelPoints, const hvector<CVGPoint2D>& imagePoints,
                       const CVGProjectiveImagingCalibratedCameraModel& before,
                       const CVGProjectiveImagingCalibratedCameraModel& after) {
  // The move that FitRotationSVD applied: after = (R Rf, t + R tf).
  const CVGFixedSizeMatrix<3, 3> Rt = before.Pose().Rotation().Transpose();
  const CVGFixedSizeMatrix<3, 3> Rf = Rt * after.Pose().Rotation();
  const CVGVector3 tf = Rt * (after.Pose().Translation() - before.Pose().Translation());
  double errorBefore = 0.0, errorAfter = 0.0;
  const std::size_t n = std::min({outlinePairs, current.size(), target.size(), weights.size()});
  for (std::size_t i = 0; i < n; ++i) {
    const double w = weights[i];
    errorBefore += w * (current[i] - target[i]).SquaredLength();
    errorAfter += w * ((Rf * current[i].Vector() + tf) - target[i].Vector()).SquaredLength();
  }
  // Every model point pair weighs the same (AddCorrespondencePairs).
  const float weight = n < weights.size() ? weights[n] : 0.0f;
  std::size_t seenBefore = 0, seenAfter = 0;
  const double modelBefore = ReposeModelError(weight, modelPoints, imagePoints, before, seenBefore);
  const double modelAfter = ReposeModelError(weight, modelPoints, imagePoints, after, seenAfter);
  // A move that puts a model point behind the camera, or brings one back, is
  // not compared: the camera stays. So does a camera whose model points the
  // move would show farther from where the photograph has them: they are
  // measured, while the outline pairs follow the mesh as it stands.
  return seenBefore == seenAfter && errorAfter + modelAfter < errorBefore + modelBefore &&
         ReposePixelError(modelPoints, imagePoints, after) <= ReposePixelError(modelPoints, imagePoints, before);
}
