#pragma once
// A solved camera placed by hand in an engine project.

#include <array>
#include <cmath>
#include <cstddef>

#include "cameras/CVGCameraModel.h"
#include "engine/ZEL.h"
#include "engine/ZELPrivateData.h"

// A camera at centre looking along direction with its second axis along up
// (made perpendicular), as a solved camera of image i with focal lengths
// fx, fy and principal point px, py in pixels.
inline void PlaceCamera(ZEL& engine, int i, std::array<double, 3> centre, std::array<double, 3> d,
                        std::array<double, 3> u, double fx = 1200, double fy = 1200, double px = 320,
                        double py = 240) {
  auto normalise = [](std::array<double, 3>& v) {
    const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (double& c : v) c /= n;
  };
  normalise(d);
  const double dot = u[0] * d[0] + u[1] * d[1] + u[2] * d[2];
  for (int k = 0; k < 3; ++k) u[k] -= dot * d[k];
  normalise(u);
  const std::array<double, 3> x = {u[1] * d[2] - u[2] * d[1], u[2] * d[0] - u[0] * d[2], u[0] * d[1] - u[1] * d[0]};
  // World to camera: rows x, y, z of the camera axes.
  const CVGFixedSizeMatrix<3, 3> R(x[0], x[1], x[2], u[0], u[1], u[2], d[0], d[1], d[2]);
  CVGVector3 t(0, 0, 0);
  for (int r = 0; r < 3; ++r) {
    const std::array<double, 3>& row = r == 0 ? x : (r == 1 ? u : d);
    t[r] = -(row[0] * centre[0] + row[1] * centre[1] + row[2] * centre[2]);
  }
  ZELPrivateData& data = engine.Data();
  data.cameras[static_cast<std::size_t>(i)] =
      CVGPerspectiveCameraModel(CVGEuclideanTransformation3D(R, t), CVGIntrinsicMatrix(fx, fy, px, py));
  data.flags[static_cast<std::size_t>(i)] |= ZELPrivateData::CameraSolved;
}
