/*
 * Puts the GL canvas and its test settings into a known state around each test, and supplies
 * geometry computed on the CPU to compare rendering with. LookAtCamera builds a camera, Apply
 * takes points through a 3x4 projection into the image, and the triangle helpers work on the
 * resulting 2-D corners. The sphere, the image and the random numbers depend only on their
 * arguments or seed, so runs repeat exactly. Matrices are stored column by column: element (r, c)
 * is at r + 3 * c.
 */
#include "RenderModelFixture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/gl/GLCanvas.h"
#include "texture/ZELGLTextureRenderModel.h"

namespace {
// Removing both variables before the first test keeps GL from opening a window system display
// named by the environment.
class HeadlessEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
  }
};
// The initialiser registers the environment before main runs. GoogleTest takes ownership, so the
// pointer must not be deleted.
[[maybe_unused]] ::testing::Environment* const headless =
    ::testing::AddGlobalTestEnvironment(new HeadlessEnvironment);
}  // namespace

// Tests start without a canvas and must ask for one with EnsureGLCanvas.
void RenderModelTest::SetUp() {
  SetGLCanvasSizeCap(8192);
  GLCanvasTesting::SetTextureSizeLimit(0);
  ZELGLTextureRenderModel::SetWholeSourceSideForTesting(0);
  ReleaseGLCanvas();
}

// The size cap is not restored here; the next SetUp sets it again.
void RenderModelTest::TearDown() {
  ReleaseGLCanvas();
  GLCanvasTesting::SetTextureSizeLimit(0);
  ZELGLTextureRenderModel::SetWholeSourceSideForTesting(0);
}

CVGPerspectiveCameraModel LookAtCamera(const CVGPoint3D& eye, const CVGPoint3D& target,
                                       const CVGVector3& up, double fx, double fy, double x0,
                                       double y0) {
  CVGVector3 f(target.x - eye.x, target.y - eye.y, target.z - eye.z);
  f /= f.Length();
  // The eye must differ from the target and up must not be parallel to the view, or a division by
  // zero length follows. Cross of two perpendicular unit vectors is already unit length, so yc
  // needs no scaling.
  CVGVector3 xc = Cross(up, f);
  xc /= xc.Length();
  const CVGVector3 yc = Cross(f, xc);
  double R[9];  // column by column
  const CVGVector3 rows[3] = {xc, yc, f};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) R[r + 3 * c] = rows[r][c];
  double t[3];
  // t = -R * eye moves the eye to the origin: with the eye at (0, 0, -5) looking along +z, t is
  // (0, 0, 5) and the world origin gets depth 5.
  for (int r = 0; r < 3; ++r) t[r] = -(rows[r].x * eye.x + rows[r].y * eye.y + rows[r].z * eye.z);
  return CVGPerspectiveCameraModel(CVGEuclideanTransformation3D(R, t),
                                   CVGIntrinsicMatrix(fx, fy, x0, y0));
}

// Divides by w without a check, so X must not lie in the plane through the eye where w is 0.
// Points behind the eye still get a position.
CVGPoint2D Apply(const double P[12], const CVGPoint3D& X) {
  const double u = P[0] * X.x + P[3] * X.y + P[6] * X.z + P[9];
  const double v = P[1] * X.x + P[4] * X.y + P[7] * X.z + P[10];
  const double w = P[2] * X.x + P[5] * X.y + P[8] * X.z + P[11];
  return CVGPoint2D(u / w, v / w);
}

// Positive when a, b, c turn from +x towards +y: (5, 5), (15, 5), (5, 25) gives 100, and the
// reverse order -100.
double SignedArea(const Tri2& t) {
  return 0.5 * ((t.b.x - t.a.x) * (t.c.y - t.a.y) - (t.b.y - t.a.y) * (t.c.x - t.a.x));
}

// Accepts either winding, and points on an edge count as inside.
bool Inside(const Tri2& t, double x, double y) {
  auto side = [](const CVGPoint2D& p, const CVGPoint2D& q, double x, double y) {
    return (q.x - p.x) * (y - p.y) - (q.y - p.y) * (x - p.x);
  };
  const double s0 = side(t.a, t.b, x, y);
  const double s1 = side(t.b, t.c, x, y);
  const double s2 = side(t.c, t.a, x, y);
  return (s0 >= 0 && s1 >= 0 && s2 >= 0) || (s0 <= 0 && s1 <= 0 && s2 <= 0);
}

double EdgeDistance(const Tri2& t, double x, double y) {
  auto segment = [x, y](const CVGPoint2D& p, const CVGPoint2D& q) {
    const double dx = q.x - p.x, dy = q.y - p.y;
    const double len2 = dx * dx + dy * dy;
    // s is the position of the nearest point along the edge, clamped to its ends. An edge of zero
    // length falls back to the distance to p.
    double s = len2 > 0 ? ((x - p.x) * dx + (y - p.y) * dy) / len2 : 0.0;
    s = std::clamp(s, 0.0, 1.0);
    return std::hypot(p.x + s * dx - x, p.y + s * dy - y);
  };
  return std::min({segment(t.a, t.b), segment(t.b, t.c), segment(t.c, t.a)});
}

Mesh Sphere(const CVGPoint3D& centre, double radius, int rings, int segments) {
  Mesh m;
  const double pi = std::acos(-1.0);
  m.vertices.emplace_back(centre.x, centre.y, centre.z + radius);
  for (int i = 1; i < rings; ++i) {
    const double theta = pi * i / rings;
    for (int j = 0; j < segments; ++j) {
      const double phi = 2 * pi * j / segments;
      m.vertices.emplace_back(centre.x + radius * std::sin(theta) * std::cos(phi),
                              centre.y + radius * std::sin(theta) * std::sin(phi),
                              centre.z + radius * std::cos(theta));
    }
  }
  m.vertices.emplace_back(centre.x, centre.y, centre.z - radius);
  const int south = static_cast<int>(m.vertices.size()) - 1;
  // Vertex 0 is the north pole, then come rings 1 to rings - 1, then the south pole. The modulo
  // closes each ring: with 24 segments, ring(1, 24) is ring(1, 0), vertex 1.
  auto ring = [segments](int i, int j) { return 1 + (i - 1) * segments + (j % segments); };
  for (int j = 0; j < segments; ++j) m.triangles.push_back({0, ring(1, j), ring(1, j + 1)});
  for (int i = 1; i + 1 < rings; ++i) {
    for (int j = 0; j < segments; ++j) {
      m.triangles.push_back({ring(i, j), ring(i + 1, j), ring(i + 1, j + 1)});
      m.triangles.push_back({ring(i, j), ring(i + 1, j + 1), ring(i, j + 1)});
    }
  }
  // The ring corners run in the opposite order to the north cap so that these normals point
  // outward too.
  for (int j = 0; j < segments; ++j)
    m.triangles.push_back({south, ring(rings - 1, j + 1), ring(rings - 1, j)});
  return m;
}

double TestRandom::Uniform(double lo, double hi) {
  // Unsigned overflow wraps modulo 2^64, which the generator relies on. The top 53 bits fit a
  // double exactly, so u lies in [0, 1).
  state = state * 6364136223846793005ULL + 1442695040888963407ULL;
  const double u = static_cast<double>(state >> 11) / static_cast<double>(1ULL << 53);
  return lo + (hi - lo) * u;
}

// The pattern is called once per channel, 0 to 2, and only the low 8 bits of its result are kept:
// 256 becomes 0.
ZELColourImage ColourImage(int width, int height, int (*pattern)(int x, int y, int channel)) {
  ZELColourImage image(width, height);
  for (int y = 0; y < height; ++y) {
    auto* row = image.Row(y);
    for (int x = 0; x < width; ++x)
      row[x] = CVGPixelOf<CVGRGBCl, char>(static_cast<std::uint8_t>(pattern(x, y, 0)),
                                          static_cast<std::uint8_t>(pattern(x, y, 1)),
                                          static_cast<std::uint8_t>(pattern(x, y, 2)));
  }
  return image;
}
