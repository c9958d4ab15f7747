#pragma once
// Scenes shared by the rendering benches: a UV sphere and a fixed camera
// looking at it, plus a wall-clock median for steps that run on other
// threads (llvmpipe renders on its own).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "cameras/CVGCameraModel.h"

namespace bench {

// Median wall-clock milliseconds of `runs` calls of f.
template <class F>
double WallMedianMs(int runs, F f) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const auto a = std::chrono::steady_clock::now();
    f();
    t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// A sphere of radius 1 at the origin with `rings` rings of `segments`
// vertices between the poles; triangles are counter-clockwise seen from
// outside. vertex(x, y, z) is called for each vertex in index order (north
// pole first, south pole last), then triangle(a, b, c) for each triangle.
template <class Vertex, class Triangle>
void UvSphere(int rings, int segments, Vertex vertex, Triangle triangle) {
  const double pi = std::acos(-1.0);
  vertex(0.0, 0.0, 1.0);
  for (int i = 1; i < rings; ++i)
    for (int j = 0; j < segments; ++j) {
      const double theta = pi * i / rings, phi = 2 * pi * j / segments;
      vertex(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta));
    }
  vertex(0.0, 0.0, -1.0);
  const int south = 1 + (rings - 1) * segments;
  auto ring = [segments](int i, int j) { return 1 + (i - 1) * segments + (j % segments); };
  for (int j = 0; j < segments; ++j) triangle(0, ring(1, j), ring(1, j + 1));
  for (int i = 1; i + 1 < rings; ++i)
    for (int j = 0; j < segments; ++j) {
      triangle(ring(i, j), ring(i + 1, j), ring(i + 1, j + 1));
      triangle(ring(i, j), ring(i + 1, j + 1), ring(i, j + 1));
    }
  for (int j = 0; j < segments; ++j) triangle(south, ring(rings - 1, j + 1), ring(rings - 1, j));
}

// A width x height view from (0, -3.2, 1.2) looking at the origin, image up
// along +z, focal length 1500 pixels, principal point at the image centre.
// A camera at eye looking at the origin with z up (y up when it looks
// nearly straight down or up), focal length f pixels, principal point at the
// image's centre.
inline CVGPerspectiveCameraModel LookAtOrigin(const CVGVector3& eye, int width, int height, double f) {
  CVGVector3 fwd(-eye.x, -eye.y, -eye.z);
  fwd /= fwd.Length();
  CVGVector3 up(0, 0, 1);
  if (std::fabs(fwd.Dot(up)) > 0.99) up = CVGVector3(0, 1, 0);
  CVGVector3 x = Cross(up, fwd);
  x /= x.Length();
  const CVGVector3 y = Cross(fwd, x);
  const CVGVector3 rows[3] = {x, y, fwd};
  double R[9], t[3];
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) R[r + 3 * c] = rows[r][c];
    t[r] = -rows[r].Dot(eye);
  }
  return CVGPerspectiveCameraModel(CVGEuclideanTransformation3D(R, t),
                                   CVGIntrinsicMatrix(f, f, width / 2.0, height / 2.0));
}

inline CVGPerspectiveCameraModel LookAtCamera(int width, int height) {
  return LookAtOrigin(CVGVector3(0, -3.2, 1.2), width, height, 1500);
}

}  // namespace bench
