#pragma once
// Shared pieces of the render-model tests: a headless canvas released around
// each test, cameras, CPU rasterisation of pixel centres, and small meshes.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "cameras/CVGCameraModel.h"
#include "texture/ZELTextureRenderModel.h"

class RenderModelTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;
};

// The message of the exception body throws; "" when it throws none.
template <class F>
std::string ThrownMessage(F&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// A camera at eye looking at target, image up along up; fx, fy and the
// principal point as given. Its projection is u = x0 - fx x / z, v = y0 - fy y / z.
CVGPerspectiveCameraModel LookAtCamera(const CVGPoint3D& eye, const CVGPoint3D& target,
                                       const CVGVector3& up, double fx, double fy, double x0,
                                       double y0);

// Applies a 3x4 (column by column) to a point.
CVGPoint2D Apply(const double P[12], const CVGPoint3D& X);

// 2-D triangle helpers in some pixel frame.
struct Tri2 {
  CVGPoint2D a, b, c;
};
bool Inside(const Tri2& t, double x, double y);
// Distance from (x, y) to the nearest edge segment of t.
double EdgeDistance(const Tri2& t, double x, double y);
double SignedArea(const Tri2& t);

// A closed sphere of the given centre and radius: outward normals,
// corners counter-clockwise about them.
struct Mesh {
  std::vector<CVGPoint3D> vertices;
  std::vector<std::array<int, 3>> triangles;
};
Mesh Sphere(const CVGPoint3D& centre, double radius, int rings, int segments);

// A deterministic generator for the tests.
class TestRandom {
public:
  explicit TestRandom(unsigned seed) : state(seed) {}
  double Uniform(double lo, double hi);

private:
  unsigned long long state;
};

ZELColourImage ColourImage(int width, int height, int (*pattern)(int x, int y, int channel));
