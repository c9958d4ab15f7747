/*
 * Refines all camera poses and world points together by minimising the reprojection error with
 * Levenberg-Marquardt. Solve checks and sorts the measurements, packs the free parameters into one
 * vector, fits, and unpacks the result through CamerasAt and PointAt. The function object predicts
 * the pixels and supplies analytic derivatives, and both must follow the same parameter layout and
 * measurement order. Camera 0 and the z of point 0 are held fixed, since moving, turning or
 * scaling the whole scene would otherwise leave the error unchanged.
 */
#include "cameras/CVGPerspectiveSFMSolve.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Maths/CVGBorderBlockDiagonalMatrix.h"
#include "Maths/CVGSFMJacobianMatrix.h"
#include "Numerics/CVGNonlinearModelFitter.h"
#include "cameras/CVGPerspectiveCameraPositionSolve.h"

namespace {

std::size_t U(int v) { return static_cast<std::size_t>(v); }

}  // namespace

__CVGPerspectiveSFMFunction::__CVGPerspectiveSFMFunction(
    const hvector<int>& cameraIndices, const hvector<int>& pointIndices,
    const hvector<CVGPerspectiveCameraModel>& cameras, int numPoints, double fixedZ)
    : m_cameraIndices(cameraIndices),
      m_pointIndices(pointIndices),
      m_cameras(cameras),
      m_numPoints(numPoints),
      m_fixedZ(fixedZ) {
  for (const CVGPerspectiveCameraModel& camera : cameras)
    m_startRotations.push_back(camera.Pose().Rotation());
  // Six fixed values for camera 0 and one for point 0 are missing from the vector: 2 cameras and
  // 10 points give 12 + 30 - 7 = 35 inputs.
  SetNumInputs(6 * static_cast<int>(cameras.size()) + 3 * numPoints - 7);
  SetNumOutputs(2 * static_cast<int>(cameraIndices.size()));
  SetStep(0.001);
}

__CVGVectorFunction* __CVGPerspectiveSFMFunction::Clone() const {
  return new __CVGPerspectiveSFMFunction(*this);
}

hvector<CVGPerspectiveCameraModel> __CVGPerspectiveSFMFunction::CamerasAt(const CVGVector& p) const {
  hvector<CVGPerspectiveCameraModel> cameras = m_cameras;
  for (std::size_t k = 1; k < cameras.size(); ++k) {
    // Camera k starts at 6 (k - 1), because camera 0 has no parameters and keeps its given pose.
    const int i = 6 * static_cast<int>(k - 1);
    cameras[k].SetPose(CVGEuclideanTransformation3D(
        RotationFromParameters(p.GetElement(i), p.GetElement(i + 1), p.GetElement(i + 2)) *
            m_startRotations[k],
        CVGVector3(p.GetElement(i + 3), p.GetElement(i + 4), p.GetElement(i + 5))));
  }
  return cameras;
}

CVGPoint3D __CVGPerspectiveSFMFunction::PointAt(const CVGVector& p, int q) const {
  const int C = static_cast<int>(m_cameras.size());
  if (q == 0) return CVGPoint3D(p.GetElement(6 * C - 6), p.GetElement(6 * C - 5), m_fixedZ);
  // Point 0 takes only two slots after the cameras. With two cameras it uses 6 and 7, and point 1
  // starts at 12 + 3 - 7 = 8.
  const int i = 6 * C + 3 * q - 7;
  return CVGPoint3D(p.GetElement(i), p.GetElement(i + 1), p.GetElement(i + 2));
}

CVGVector __CVGPerspectiveSFMFunction::Evaluate(const CVGVector& p) const {
  const hvector<CVGPerspectiveCameraModel> cameras = CamerasAt(p);
  CVGVector out(NumOutputs());
  for (std::size_t j = 0; j < m_cameraIndices.size(); ++j) {
    // Output pair j belongs to measurement j, the order in which Solve fills the measured vector.
    const CVGPoint2D u = cameras[U(m_cameraIndices[j])].Project(PointAt(p, m_pointIndices[j]));
    out.SetElement(static_cast<int>(2 * j), u.x);
    out.SetElement(static_cast<int>(2 * j + 1), u.y);
  }
  return out;
}

CVGMatrix __CVGPerspectiveSFMFunction::Jacobian(const CVGVector& p) const {
  const int C = static_cast<int>(m_cameras.size());
  CVGSFMJacobianMatrix J(C, 6, m_numPoints);
  // Fixes the same seven values that the parameter vector leaves out: the whole pose of camera 0
  // and coordinate 2 of point 0.
  J.FixCameraParameters(0, 0, 5);
  J.FixPointParameters(0, 2, 2);

  // Per camera: the full rotation, and dQ/da, dQ/db, dQ/dc (zero for camera 0).
  std::vector<CVGFixedSizeMatrix<3, 3>> R(U(C));
  std::vector<std::array<CVGFixedSizeMatrix<3, 3>, 3>> dQ(U(C));
  const hvector<CVGPerspectiveCameraModel> cameras = CamerasAt(p);
  for (int k = 0; k < C; ++k) {
    R[U(k)] = cameras[U(k)].Pose().Rotation();
    if (k == 0) {
      // Camera 0 does not rotate, but the block code below still reads its derivatives, so they
      // are set to zero.
      for (auto& m : dQ[0]) m = 0.0 * CVGFixedSizeMatrix<3, 3>::Identity();
      continue;
    }
    const int i = 6 * (k - 1);
    const double a = p.GetElement(i), b = p.GetElement(i + 1), c = p.GetElement(i + 2);
    const double s = 1 + a * a + b * b + c * c;
    const CVGFixedSizeMatrix<3, 3> Q = RotationFromParameters(a, b, c);
    // Half the derivatives of the unnormalised rotation matrix by a, b and c.
    const CVGFixedSizeMatrix<3, 3> M[3] = {
        CVGFixedSizeMatrix<3, 3>(a, b, c, b, -a, -1, c, 1, -a),
        CVGFixedSizeMatrix<3, 3>(-b, a, 1, a, b, c, -1, c, -b),
        CVGFixedSizeMatrix<3, 3>(-c, -1, a, 1, -c, b, a, b, c)};
    const double theta[3] = {a, b, c};
    for (int t = 0; t < 3; ++t)
      dQ[U(k)][U(t)] = (2 / s) * (M[t] + (-theta[t]) * Q);
  }

  CVGMatrix block(2, 9);
  for (std::size_t j = 0; j < m_cameraIndices.size(); ++j) {
    const int k = m_cameraIndices[j], q = m_pointIndices[j];
    const CVGPoint3D X = PointAt(p, q);
    const CVGPerspectiveCameraModel& camera = cameras[U(k)];
    const CVGFixedSizeMatrix<3, 3>& Rk = R[U(k)];
    const CVGVector3 Xc = Rk * X.Vector() + camera.Pose().Translation();
    // The point after the starting rotation only, because the camera coordinates are Q R0 X + t
    // and just Q depends on a, b and c.
    const CVGVector3 Xs = m_startRotations[U(k)] * X.Vector();
    const double fx = camera.Intrinsics().Fx(), fy = camera.Intrinsics().Fy();
    const double z = Xc.z, z2 = Xc.z * Xc.z;
    for (int t = 0; t < 3; ++t) {
      const CVGVector3 d = dQ[U(k)][U(t)] * Xs;
      // The pixel is x0 - fx Xc / z, so a change d of the camera-space point contributes -fx d.x /
      // z and, through the depth, +fx Xc d.z / z^2.
      block.SetElement(0, t, fx * Xc.x * d.z / z2 - fx * d.x / z);
      block.SetElement(1, t, fy * Xc.y * d.z / z2 - fy * d.y / z);
    }
    // Translation moves the camera-space point directly. With fx = 800, Xc.x = 1 and z = 4, tx
    // changes the pixel by -200 per unit and tz by 50.
    block.SetElement(0, 3, -fx / z);
    block.SetElement(0, 4, 0.0);
    block.SetElement(0, 5, fx * Xc.x / z2);
    block.SetElement(1, 3, 0.0);
    block.SetElement(1, 4, -fy / z);
    block.SetElement(1, 5, fy * Xc.y / z2);
    for (int c = 0; c < 3; ++c) {
      // Moving the world point along axis c moves the camera-space point along column c of the
      // full rotation.
      block.SetElement(0, 6 + c, fx * Rk(2, c) * Xc.x / z2 - fx * Rk(0, c) / z);
      block.SetElement(1, 6 + c, fy * Rk(2, c) * Xc.y / z2 - fy * Rk(1, c) / z);
    }
    // The block is addressed by camera and point, not by j, and is set in the order of the sorted
    // measurements.
    J.SetBlock(k, q, block);
  }
  return J;
}

void CVGPerspectiveSFMSolveNPointLevenbergMarquardt::Solve(const CVGSFMObservations& observations,
                                                           hvector<CVGPoint3D>& points,
                                                           hvector<CVGPerspectiveCameraModel>& cameras) {
  const hvector<CVGPoint3D>& inPoints = points;
  const hvector<CVGPerspectiveCameraModel>& inCameras = cameras;
  const int C = static_cast<int>(inCameras.size());
  const int P = static_cast<int>(inPoints.size());
  if (C == 0 || P == 0) throw CVGException("CVGPerspectiveSFMSolve: no cameras or no points");
  // Entry q of the observations lists the cameras that saw point q, so the two lengths must agree.
  if (observations.size() != points.size())
    throw CVGException("CVGPerspectiveSFMSolve: one observation entry per point expected");

  std::vector<CVGSFMMeasurement> measurements;
  for (int q = 0; q < P; ++q)
    for (const auto& [camera, pixel] : observations[U(q)]) {
      if (camera < 0 || camera >= C)
        throw CVGException("CVGPerspectiveSFMSolve: camera index out of range");
      if (!std::isfinite(pixel.x + pixel.y))
        throw CVGException("CVGPerspectiveSFMSolve: measurement not finite");
      measurements.push_back({camera, q, pixel});
    }
  for (const CVGPoint3D& X : inPoints)
    if (!std::isfinite(X.x + X.y + X.z)) throw CVGException("CVGPerspectiveSFMSolve: point not finite");
  if (measurements.empty()) throw CVGException("CVGPerspectiveSFMSolve: no measurements");
  // Sorting by camera and then by point fixes the row order before the index lists and the
  // measured vector are built from it.
  std::sort(measurements.begin(), measurements.end(),
            [](const CVGSFMMeasurement& a, const CVGSFMMeasurement& b) {
              return a.camera < b.camera || (a.camera == b.camera && a.point < b.point);
            });
  const int m = static_cast<int>(measurements.size());
  hvector<int> cameraIndices, pointIndices;
  CVGVector y(2 * m);
  for (int j = 0; j < m; ++j) {
    const CVGSFMMeasurement& e = measurements[U(j)];
    cameraIndices.push_back(e.camera);
    pointIndices.push_back(e.point);
    y.SetElement(2 * j, e.pixel.x);
    y.SetElement(2 * j + 1, e.pixel.y);
  }

  // Filled in the layout that CamerasAt and PointAt read back: the cameras from 1 on, two
  // coordinates of point 0, then the other points. Rotation parameters start at 0 because they are
  // relative to the given rotations.
  CVGVector start(6 * C + 3 * P - 7);
  int i = 0;
  for (int k = 1; k < C; ++k) {
    const CVGVector3& t = inCameras[U(k)].Pose().Translation();
    for (const double v : {0.0, 0.0, 0.0, t.x, t.y, t.z}) start.SetElement(i++, v);
  }
  start.SetElement(i++, inPoints[0].x);
  start.SetElement(i++, inPoints[0].y);
  for (int q = 1; q < P; ++q)
    for (int c = 0; c < 3; ++c) start.SetElement(i++, inPoints[U(q)][c]);

  // The z of point 0 is passed as a constant, which also sets the scale of the solution.
  auto* body = new __CVGPerspectiveSFMFunction(cameraIndices, pointIndices, inCameras, P, inPoints[0].z);
  CVGDifferentiableVectorFunction function(body);
  function.SetStep(1e-6);
  // Taken through function after SetStep, so it refers to the body that function holds from then
  // on.
  const auto& F = static_cast<const __CVGPerspectiveSFMFunction&>(function.DifferentiableBody());

  CVGDiagonalMatrix weights(2 * m);
  weights.SetIdentity();
  CVGLevenbergMarquardtNonlinearModelFitter fitter;
  fitter.SetStartParameters(start);
  fitter.Fit(function, y, weights);

  const CVGVector fitted = fitter.GetParameters();
  const hvector<CVGPerspectiveCameraModel> solved = F.CamerasAt(fitted);
  hvector<CVGPoint3D> refined(P, CVGPoint3D());
  for (int q = 0; q < P; ++q) refined[U(q)] = F.PointAt(fitted, q);
  // Both results are complete before either argument is assigned, so a failed fit leaves points
  // and cameras unchanged.
  cameras = solved;
  points = refined;
}
