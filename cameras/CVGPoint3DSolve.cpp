/*
 * Triangulates a point linearly from one pixel per camera. The constructor reduces the cameras to
 * projective models once; each solve then turns every pixel into two linear equations, gathers
 * them in the shared system and solves twice, the second time with depth weights added.
 */
#include "cameras/CVGPoint3DSolve.h"

CVGPoint3DSolvePerspectiveCameraModel::CVGPoint3DSolvePerspectiveCameraModel(
    const hvector<CVGPerspectiveCameraModel>& cameras) {
  m_cameras.reserve(cameras.size());
  for (const CVGPerspectiveCameraModel& camera : cameras)
    m_cameras.push_back(camera.GetProjectiveCameraModel());
}

void CVGPoint3DSolvePerspectiveCameraModel::AddEquations(const CVGProjectiveCameraModel& P,
                                                         const CVGPoint2D& p, double scale) {
  for (int row = 0; row < 2; ++row) {
    const double w = row == 0 ? p.x : p.y;
    double a[3];
    for (int j = 0; j < 3; ++j) a[j] = (P.Element(row, j) - w * P.Element(2, j)) / scale;
    m_system.Add(a, (w * P.Element(2, 3) - P.Element(row, 3)) / scale);
  }
}

void CVGPoint3DSolvePerspectiveCameraModel::Solve(const hvector<CVGPoint2D>& pixels,
                                                  CVGPoint3D& X) {
  if (pixels.size() < m_cameras.size())
    throw CVGException("CVGPoint3DSolvePerspectiveCameraModel: fewer pixels than cameras");
  m_system.Clear();
  for (std::size_t k = 0; k < m_cameras.size(); ++k) AddEquations(m_cameras[k], pixels[k], 1.0);
  const double* x = m_system.Solve();
  X = CVGPoint3D(x[0], x[1], x[2]);

  const CVGPoint3D first = X;
  // Dividing by the depth of the first solution brings each residual close to a pixel distance.
  // The system is not cleared here, so the unweighted equations still count.
  for (std::size_t k = 0; k < m_cameras.size(); ++k)
    AddEquations(m_cameras[k], pixels[k], m_cameras[k].Depth(first));
  x = m_system.Solve();
  X = CVGPoint3D(x[0], x[1], x[2]);
}
