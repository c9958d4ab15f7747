/*
 * Ray-traces synthetic photographs of a printed sheet in the plane z = 0, with an optional upright
 * card, boxes, spheres and triangle meshes, and computes the exact truth that belongs to them.
 * RenderScene and SceneTruth both validate the Scene, then build a SceneGeometry from it.
 * Rendering turns each pixel into a world ray through PixelRay and RotateToWorld and follows it
 * with Trace, while the truth goes the other way and projects each dot's outline with
 * ProjectCamera, so the two lens functions must stay inverses of each other. Exposure, gradient,
 * blur and noise are applied afterwards to float channels, and the noise reseeds the shared
 * CVGRandom generator. The remaining functions place cameras, score masks, and write images,
 * masks, triangle ids and JSON.
 */
#include "tests/support/MatFixture.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <fstream>
#include <memory>
#include <numbers>
#include <sstream>
#include <thread>

#include <tiffio.h>
#include <unistd.h>

#include "cameras/CMatPattern.h"
#include "core/CVGAtomicOutputFile.h"
#include "core/CVGPrivateTemp.h"
#include "core/CVGRandom.h"
#include "imaging/CVGImageIO.h"
#include "tools/common/JsonText.h"

namespace matfixture {

namespace {

using Vec = std::array<double, 3>;
using RGB8 = CVGPixelOf<CVGRGBCl, char>;

Vec operator+(const Vec& a, const Vec& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec operator-(const Vec& a, const Vec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec operator*(double s, const Vec& a) { return {s * a[0], s * a[1], s * a[2]}; }
double Dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec Cross(const Vec& a, const Vec& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
// Needs a vector of nonzero length: a zero vector gives 1/0 times 0, which is NaN in each
// component.
Vec Normalised(const Vec& a) { return (1.0 / std::sqrt(Dot(a, a))) * a; }

double Radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

// Xc = R X + t.
Vec ToCamera(const Camera& c, const Vec& X) {
  // R is stored row by row, so R[3 * i + j] is row i, column j; the rows are the camera's axes in
  // world coordinates.
  const auto& R = c.R;
  return {R[0] * X[0] + R[1] * X[1] + R[2] * X[2] + c.t[0],
          R[3] * X[0] + R[4] * X[1] + R[5] * X[2] + c.t[1],
          R[6] * X[0] + R[7] * X[1] + R[8] * X[2] + c.t[2]};
}

// R^T v.
Vec RotateToWorld(const Camera& c, const Vec& v) {
  // The transpose undoes ToCamera's rotation only while the rows of R are orthonormal. CheckScene
  // tests that the entries are finite, not that they form a rotation, so the caller has to supply
  // one.
  const auto& R = c.R;
  return {R[0] * v[0] + R[3] * v[1] + R[6] * v[2], R[1] * v[0] + R[4] * v[1] + R[7] * v[2],
          R[2] * v[0] + R[5] * v[1] + R[8] * v[2]};
}

// Solves R X + t = 0 for X, the world point that ToCamera takes to the origin.
Vec CameraCentre(const Camera& c) { return -1.0 * RotateToWorld(c, {c.t[0], c.t[1], c.t[2]}); }

// Camera x points left and y up while u grows to the right and v downward, hence the two minus
// signs. With fx = 1000, x0 = 500, k1 = 0.1 and Xc = (0.1, 0, 1), du is -100, r2 is 0.01, D is
// 1.001 and u is 399.9. Points at or behind the camera plane, and a NaN depth, return false and
// leave uv untouched.
bool ProjectCamera(const Camera& c, const Vec& Xc, std::array<double, 2>& uv) {
  if (!(Xc[2] > 0)) return false;
  const double du = -c.fx * Xc[0] / Xc[2], dv = -c.fy * Xc[1] / Xc[2];
  const double a = du / c.fx, b = dv / c.fy;
  const double r2 = a * a + b * b;
  const double D = 1 + c.k1 * r2 + c.k2 * r2 * r2;
  uv = {c.x0 + du * D, c.y0 + dv * D};
  return true;
}

// The direction, in camera coordinates with z = 1, of the ray recorded at
// pixel (u, v); false where the lens maps no ray there.
bool PixelRay(const Camera& c, double u, double v, Vec& direction) {
  // Reverses ProjectCamera: a and b are the distorted normalised offsets, rd their radius, and s
  // the factor that shrinks or stretches them back to the undistorted radius.
  const double a = (u - c.x0) / c.fx, b = (v - c.y0) / c.fy;
  const double rd = std::sqrt(a * a + b * b);
  double s = 1;
  // Without distortion, or exactly at the principal point, s stays 1; this also keeps rd = 0 away
  // from the division r / rd below.
  if ((c.k1 != 0 || c.k2 != 0) && rd > 0) {
    // Solve r (1 + k1 r^2 + k2 r^4) = rd on the branch through 0.
    double r = rd;
    bool converged = false;
    // Newton's method starting from the distorted radius, which is close to the answer for mild
    // distortion.
    for (int i = 0; i < 50; ++i) {
      const double r2 = r * r;
      const double f = r * (1 + c.k1 * r2 + c.k2 * r2 * r2) - rd;
      const double df = 1 + 3 * c.k1 * r2 + 5 * c.k2 * r2 * r2;
      // A slope that is not positive means the distortion curve has turned back on itself there,
      // so a step would jump to another branch or divide by zero. The pixel then counts as having
      // no ray.
      if (!(df > 0)) return false;
      const double step = f / df;
      r -= step;
      if (!(r >= 0)) return false;
      if (std::abs(step) <= 1e-15 * (1 + r)) {
        converged = true;
        break;
      }
    }
    if (!converged) return false;
    // The forward map must rise all the way from 0 to r.
    const double r2 = r * r;
    if (!(1 + 3 * c.k1 * r2 + 5 * c.k2 * r2 * r2 > 0)) return false;
    s = r / rd;
  }
  // The minus signs undo those of ProjectCamera. Because z is 1, the parameter t along this ray is
  // the depth in front of the camera, and rotating the direction to world axes does not change
  // that.
  direction = {-a * s, -b * s, 1.0};
  return true;
}

// --- Objects -------------------------------------------------------------

struct BvhNode {
  // Corners of the axis-aligned box around all vertices of the node's triangles.
  Vec lo, hi;
  int first = 0, count = 0;  // a leaf when count > 0
  // Indices into PlacedMesh::nodes, set for inner nodes; leaves keep -1.
  int left = -1, right = -1;
};

// A triangle with its number in the scene's triangle-id order (the box tree
// reorders the triangles).
struct Face {
  // Indices into PlacedMesh::vertices, range-checked by the SceneGeometry constructor before any
  // lookup.
  std::array<int, 3> v;
  std::int32_t id = 0;
};

// A mesh after scaling and offset, in world coordinates. BuildBvh reorders triangles, so a
// triangle's position in the vector says nothing about its input order; id - firstId recovers
// that. nodes[0] is the root, and nodes is empty for a mesh without triangles.
struct PlacedMesh {
  std::vector<Vec> vertices;
  std::vector<Face> triangles;
  std::vector<BvhNode> nodes;
  Colour colour;
  Albedo albedo;
  std::shared_ptr<const MeshTexture> texture;
  // The id of this mesh's first input triangle in the count that runs through all meshes of the
  // scene.
  std::int32_t firstId = 0;
};

// Widens the box so that it holds p. Callers start from an inverted box (lo = 1e300, hi = -1e300),
// so the first point sets both corners.
void Grow(Vec& lo, Vec& hi, const Vec& p) {
  for (int k = 0; k < 3; ++k) {
    lo[k] = std::min(lo[k], p[k]);
    hi[k] = std::max(hi[k], p[k]);
  }
}

// Builds the subtree over triangles[first, first + count) and returns its node index. The node is
// pushed before its children, which makes the root index 0. The recursive calls may reallocate the
// node vector, so the node is reached through its index afterwards and not through a kept
// reference.
int BuildBvh(PlacedMesh& m, int first, int count) {
  BvhNode node;
  node.lo = {1e300, 1e300, 1e300};
  node.hi = {-1e300, -1e300, -1e300};
  // Bounds of the triangle centroids, kept apart from the node's box: the split goes by centroids,
  // whereas the box must cover whole triangles.
  Vec clo = node.lo, chi = node.hi;
  auto centroid = [&](const Face& f) {
    return (1.0 / 3.0) * (m.vertices[f.v[0]] + m.vertices[f.v[1]] + m.vertices[f.v[2]]);
  };
  for (int i = first; i < first + count; ++i) {
    for (int v : m.triangles[i].v) Grow(node.lo, node.hi, m.vertices[v]);
    Grow(clo, chi, centroid(m.triangles[i]));
  }
  const int index = static_cast<int>(m.nodes.size());
  m.nodes.push_back(node);
  // The recursion ends at four triangles or fewer. HitObjects tells leaves by count > 0, so
  // BuildBvh must not be called with a count of 0.
  if (count <= 4) {
    m.nodes[index].first = first;
    m.nodes[index].count = count;
    return index;
  }
  int axis = 0;
  for (int k = 1; k < 3; ++k)
    if (chi[k] - clo[k] > chi[axis] - clo[axis]) axis = k;
  // Splitting by rank and not by position means both halves shrink even when all centroids
  // coincide: ten triangles become 5 and 5, then 2 and 3. The tree depth therefore grows with the
  // logarithm of the triangle count, which the fixed stack in HitObjects relies on.
  const int half = count / 2;
  // A full sort is not needed; it is enough that the first half holds the smaller centroids along
  // the chosen axis.
  std::nth_element(m.triangles.begin() + first, m.triangles.begin() + first + half,
                   m.triangles.begin() + first + count,
                   [&](const Face& a, const Face& b) {
                     return centroid(a)[axis] < centroid(b)[axis];
                   });
  const int left = BuildBvh(m, first, half);
  const int right = BuildBvh(m, first + half, count - half);
  m.nodes[index].left = left;
  m.nodes[index].right = right;
  return index;
}

// Slab test: intersects the ranges of t in which the ray lies between each pair of box planes,
// limited to 0 to tMax. inv holds 1 / d and may be infinite for an axis the ray runs parallel to.
bool HitsBounds(const Vec& lo, const Vec& hi, const Vec& o, const Vec& inv, double tMax) {
  double t0 = 0, t1 = tMax;
  for (int k = 0; k < 3; ++k) {
    double a = (lo[k] - o[k]) * inv[k], b = (hi[k] - o[k]) * inv[k];
    if (a > b) std::swap(a, b);
    // NaN comes from 0 times infinity, when the ray is parallel to this axis and starts exactly on
    // a box plane. The product then decides nothing, so the origin's own coordinate does. Without
    // this branch NaN would enter the min and max below.
    if (std::isnan(a) || std::isnan(b)) {
      if (o[k] < lo[k] || o[k] > hi[k]) return false;
      continue;
    }
    t0 = std::max(t0, a);
    t1 = std::min(t1, b);
    if (t0 > t1) return false;
  }
  return true;
}

// What a ray meets: the surface's identity (pixels whose samples all meet
// one surface need no supersampling) and its colour there.
struct Hit {
  // Distance in units of the ray direction's length. HitObjects also reads it as the limit a new
  // hit has to beat, so passing the same Hit along leaves the nearest one in it.
  double t = 1e300;
  std::int64_t surface = 0;  // 0: nothing the lens records
  Colour colour;
  Vec normal{0, 0, 1};
  bool object = false;
  PixelClass kind = PixelClass::Wall;
  std::int32_t triangle = -1;  // the scene's triangle id of a mesh hit
};

// Kinds start at 1 so that no surface id is 0, which stands for a pixel without a ray.
enum SurfaceKind : std::int64_t {
  Wall = 1, Table = 2, Paper = 3, Ink = 4, BoxFace = 5, Ball = 6, FaceHit = 7, CardFace = 8
};

// The kind sits in bits 56 and up, the object's index from bit 32 and the part in the low 32 bits:
// SurfaceId(BoxFace, 2, 3) is 5 << 56 | 2 << 32 | 3. Ids are only compared for equality, so
// SurfaceColour and Trace may flip further bits to tell checker cells and shadows apart.
std::int64_t SurfaceId(SurfaceKind kind, std::int64_t index = 0, std::int64_t part = 0) {
  return (static_cast<std::int64_t>(kind) << 56) | (index << 32) | part;
}

// Rounds down and not toward zero, so the cells on either side of 0 stay distinct: with a cell of
// 1, -0.5 falls in cell -1 and 0.5 in cell 0.
long long FloorCell(double v, double cell) { return static_cast<long long>(std::floor(v / cell)); }

// An object's colour where the ray o + t d meets it; a checker cell also
// marks the surface id, so that pixels across a cell border are supersampled.
Colour SurfaceColour(const Albedo& albedo, const Colour& flat, const Vec& o, const Vec& d, double t,
                     std::int64_t& surface) {
  if (albedo.kind == Albedo::Kind::Flat) return flat;
  const Vec p = o + t * d;
  if (albedo.kind == Albedo::Kind::Checker) {
    // Mixes the three cell numbers into one code and folds 16 bits of it into bits 40 to 55 of the
    // id. Flat colours and hue gradients have no cell borders and leave the id alone.
    const auto code = static_cast<std::uint64_t>(FloorCell(p[0], albedo.cell) * 73856093LL ^
                                                 FloorCell(p[1], albedo.cell) * 19349663LL ^
                                                 FloorCell(p[2], albedo.cell) * 83492791LL);
    surface ^= static_cast<std::int64_t>((code & 0xffff) << 40);
  }
  return AlbedoAt(albedo, flat, p);
}

// A segment of the figure drawn with a pen of the given width.
struct Stroke {
  // End points and half the pen width, in the units of the sheet.
  double ax, ay, bx, by, halfWidth;
};

struct Disc {
  double x, y, radius;
};

// The Scene turned into forms that can be traced quickly. Everything is set up in the constructor
// and the tracing methods are const, so the row threads of RenderScene can share one object
// without locks.
class SceneGeometry {
public:
  explicit SceneGeometry(const Scene& scene);

  // The nearest object hit with 1e-9 < t < tMax.
  bool HitObjects(const Vec& o, const Vec& d, double tMax, Hit& hit) const;
  // Everything along the ray from the camera centre.
  Hit Trace(const Vec& d) const;
  // Trace without the shadows, given where the ray meets the mat plane and
  // the card.
  Hit TraceBackground(const Vec& d, double tPlane, double tCard, double cardS, Hit hit) const;
  bool InkAt(double x, double y) const;

  // A reference, not a copy: the Scene has to outlive this object and must not change while it is
  // in use.
  const Scene& scene;
  Vec centre;
  // The order matters: InkAt finds a dot by computing its index, and SceneTruth derives group and
  // ring from the same index.
  std::vector<Disc> discs;     // every drawn dot
  std::vector<Stroke> strokes;
  std::vector<double> circles;  // radii
  double sheetX = 0, sheetY = 0;
  std::vector<PlacedMesh> meshes;
  // Mat dots by sector (15 x 4), for the fast lookup.
  bool matDots = false;
  // Unit vector toward the light. The light has a direction but no position, so every shadow ray
  // runs the same way.
  Vec light;
  // The card's plane: unit normal toward the camera and horizontal axis.
  Vec cardNormal{1, 0, 0}, cardAxis{0, 1, 0};
};

SceneGeometry::SceneGeometry(const Scene& s) : scene(s) {
  centre = CameraCentre(s.camera);
  light = Normalised({0.4, 0.3, 0.85});
  if (s.card.present) {
    // The card faces the camera's horizontal position as seen from the sheet's origin. A centre of
    // (3, 4, 5) gives h = 5, the normal (0.6, 0.8, 0) and the axis (-0.8, 0.6, 0). For a camera
    // straight above the origin that direction is undefined, and the default normal stays.
    const double h = std::hypot(centre[0], centre[1]);
    if (h > 1e-9) cardNormal = Vec{centre[0] / h, centre[1] / h, 0};
    cardAxis = Vec{-cardNormal[1], cardNormal[0], 0};
  }
  if (s.figure == Figure::Mat) {
    matDots = true;
    const CMatPattern pattern;
    for (int i = 0; i < pattern.GetCellCount(); ++i) {
      float x = 0, y = 0, size = 0;
      const int bit = pattern.GetCell(i, x, y, size);
      // size is a diameter. A dot whose bit is 0 gets 0.66 of the full radius unless all dots are
      // to be large; SceneTruth applies the same test to fill in its large flag.
      const double q = (bit != 0 || s.allDotsLarge) ? size / 2.0 : 0.66 * size / 2.0;
      discs.push_back({x, y, q});
    }
    for (int i = 0; i < pattern.GetCircleCount(); ++i) {
      float radius = 0, pen = 0;
      pattern.GetCircle(i, radius, pen);
      circles.push_back(radius);
    }
    const double w = s.lineWidth / 2;
    // A tick on the circle of radius 1, a small cross at the origin, and a bar of length 1 below
    // the circle with a cross-stroke at each end. The bar's strokes are twice as wide as the
    // others.
    strokes.push_back({1.0, 0.0, 0.9, 0.0, w});
    strokes.push_back({-0.015, -0.015, 0.015, 0.015, w});
    strokes.push_back({-0.015, 0.015, 0.015, -0.015, w});
    strokes.push_back({-0.8, -1.1, 0.2, -1.1, 2 * w});
    strokes.push_back({-0.8, -1.05, -0.8, -1.15, 2 * w});
    strokes.push_back({0.2, -1.05, 0.2, -1.15, 2 * w});
    sheetX = s.sheetHalfWidth > 0 ? s.sheetHalfWidth : 1.25;
    sheetY = s.sheetHalfHeight > 0 ? s.sheetHalfHeight : 1.25;
  } else {
    for (int row = 0; row < kLensGridRows; ++row)
      for (int column = 0; column < kLensGridColumns; ++column) {
        double x = 0, y = 0;
        // Dots are stored row after row, so dot (row, column) lies at row * kLensGridColumns +
        // column, the index InkAt computes.
        GetLensGridDot(row, column, s.landscapeGrid, x, y);
        discs.push_back({x, y, kLensGridDotRadius});
      }
    // A size given in the scene wins. Otherwise the defaults follow the grid's orientation, with
    // the two half sizes exchanged for landscape.
    sheetX = s.sheetHalfWidth > 0 ? s.sheetHalfWidth : (s.landscapeGrid ? 1.45 : 1.15);
    sheetY = s.sheetHalfHeight > 0 ? s.sheetHalfHeight : (s.landscapeGrid ? 1.15 : 1.45);
  }
  std::int32_t firstId = 0;
  for (const MeshObject& object : s.meshes) {
    PlacedMesh m;
    m.colour = object.colour;
    m.albedo = object.albedo;
    m.texture = object.texture;
    m.firstId = firstId;
    // HitObjects picks texture corners by a triangle's input position without a further check, so
    // there has to be exactly one corner entry per triangle.
    if (m.texture && m.texture->corners.size() != object.mesh.triangles.size())
      throw MatFixtureError("mesh texture does not match its triangles");
    for (const auto& v : object.mesh.vertices)
      m.vertices.push_back(Vec{object.scale * v[0] + object.offset[0],
                               object.scale * v[1] + object.offset[1],
                               object.scale * v[2] + object.offset[2]});
    for (const auto& t : object.mesh.triangles) {
      // Done before the triangle is stored, because BuildBvh and HitObjects index the vertices
      // unchecked.
      for (int v : t)
        if (v < 0 || v >= static_cast<int>(m.vertices.size()))
          throw MatFixtureError("mesh triangle index out of range");
      // firstId runs on from mesh to mesh, so ids are unique in the scene: meshes of 12 and 20
      // triangles get ids 0 to 11 and 12 to 31. ObjectsJson counts the same way.
      m.triangles.push_back({t, firstId++});
    }
    if (!m.triangles.empty()) BuildBvh(m, 0, static_cast<int>(m.triangles.size()));
    meshes.push_back(std::move(m));
  }
}

// Tries boxes, then spheres, then meshes, and replaces hit whenever something lies nearer than
// both tMax and hit.t. The result says whether this call found anything. The lower limit of 1e-9
// keeps a shadow ray from meeting the surface it starts on.
bool SceneGeometry::HitObjects(const Vec& o, const Vec& d, double tMax, Hit& hit) const {
  bool found = false;
  const double eps = 1e-9;
  for (std::size_t i = 0; i < scene.boxes.size(); ++i) {
    const Box& box = scene.boxes[i];
    // The upper end starts at the nearest hit so far, so a box behind it drops out in the slab
    // loop.
    double t0 = eps, t1 = std::min(tMax, hit.t);
    int enterAxis = -1;
    bool miss = false;
    for (int k = 0; k < 3 && !miss; ++k) {
      const double lo = box.centre[k] - box.halfSize[k], hi = box.centre[k] + box.halfSize[k];
      // A ray parallel to these two faces has no crossing with them to divide for; it can meet the
      // box only if its origin already lies between them.
      if (d[k] == 0) {
        if (o[k] < lo || o[k] > hi) miss = true;
        continue;
      }
      double a = (lo - o[k]) / d[k], b = (hi - o[k]) / d[k];
      if (a > b) std::swap(a, b);
      // The last slab to be entered decides the face that is hit, so the axis is noted each time
      // the entry moves forward.
      if (a > t0) {
        t0 = a;
        enterAxis = k;
      }
      t1 = std::min(t1, b);
      if (t0 > t1) miss = true;
    }
    // enterAxis stays -1 when the ray starts inside the box. Such a box is not recorded.
    if (miss || enterAxis < 0) continue;
    Vec n{0, 0, 0};
    n[enterAxis] = d[enterAxis] > 0 ? -1 : 1;
    hit.t = t0;
    hit.normal = n;
    // The part numbers the six faces from 0 to 5: a ray entering through the +z face gives 2 * 2 +
    // 1 = 5. Giving each face its own id makes the box's edges supersampled.
    hit.surface = SurfaceId(BoxFace, static_cast<std::int64_t>(i), enterAxis * 2 + (n[enterAxis] > 0));
    hit.colour = SurfaceColour(box.albedo, box.colour, o, d, t0, hit.surface);
    hit.triangle = -1;
    hit.object = true;
    found = true;
  }
  for (std::size_t i = 0; i < scene.spheres.size(); ++i) {
    const Sphere& ball = scene.spheres[i];
    const Vec oc = o - Vec{ball.centre[0], ball.centre[1], ball.centre[2]};
    // Coefficients of a t^2 + 2 b t + c = 0. Halving the middle one removes the factors 2 and 4
    // from the usual formula. d need not be a unit vector, so a is kept.
    const double a = Dot(d, d), b = Dot(oc, d), c = Dot(oc, oc) - ball.radius * ball.radius;
    const double disc = b * b - a * c;
    if (disc < 0) continue;
    // The smaller root is where the ray enters the ball. From inside the ball it is negative and
    // fails the test below, so a ball is not seen from within.
    const double t = (-b - std::sqrt(disc)) / a;
    if (!(t > eps && t < std::min(tMax, hit.t))) continue;
    hit.t = t;
    hit.normal = (1.0 / ball.radius) * (oc + t * d);
    hit.surface = SurfaceId(Ball, static_cast<std::int64_t>(i));
    hit.colour = SurfaceColour(ball.albedo, ball.colour, o, d, t, hit.surface);
    hit.triangle = -1;
    hit.object = true;
    found = true;
  }
  // Components of d may be 0 and the inverse infinite; HitsBounds allows for that.
  const Vec inv{1.0 / d[0], 1.0 / d[1], 1.0 / d[2]};
  for (std::size_t i = 0; i < meshes.size(); ++i) {
    const PlacedMesh& m = meshes[i];
    if (m.nodes.empty()) continue;
    // Holds nodes still to be visited. Each inner node replaces one entry by two, so the stack
    // needs about one entry per tree level. Halving an int count down to four takes fewer than 32
    // levels, well below 128.
    int stack[128];
    int top = 0;
    stack[top++] = 0;
    while (top > 0) {
      const BvhNode& node = m.nodes[stack[--top]];
      // Uses the nearest hit so far as the limit, so boxes behind a triangle already found are
      // skipped.
      if (!HitsBounds(node.lo, node.hi, o, inv, std::min(tMax, hit.t))) continue;
      if (node.count == 0) {
        if (top + 2 > 128) continue;
        stack[top++] = node.left;
        stack[top++] = node.right;
        continue;
      }
      for (int j = node.first; j < node.first + node.count; ++j) {
        const auto& tri = m.triangles[j].v;
        const Vec& p0 = m.vertices[tri[0]];
        const Vec e1 = m.vertices[tri[1]] - p0, e2 = m.vertices[tri[2]] - p0;
        // The Möller–Trumbore test: u and v are the barycentric weights of the second and third
        // vertex, and the first has 1 - u - v. The sign of det is not used, so a triangle is hit
        // from both sides.
        const Vec p = Cross(d, e2);
        const double det = Dot(e1, p);
        // A determinant of practically 0 means the ray lies in the triangle's plane or the
        // triangle has no area.
        if (std::abs(det) < 1e-300) continue;
        const double invDet = 1.0 / det;
        const Vec s = o - p0;
        const double u = Dot(s, p) * invDet;
        if (u < 0 || u > 1) continue;
        const Vec q = Cross(s, e1);
        const double v = Dot(d, q) * invDet;
        if (v < 0 || u + v > 1) continue;
        const double t = Dot(e2, q) * invDet;
        if (!(t > eps && t < std::min(tMax, hit.t))) continue;
        hit.t = t;
        hit.normal = Normalised(Cross(e1, e2));
        // Each triangle has its own id, so pixels across an edge between two triangles are
        // supersampled, even inside one object.
        hit.surface = SurfaceId(FaceHit, static_cast<std::int64_t>(i), j);
        if (m.texture) {
          // Texture corners are in input order while j is the position after BuildBvh, hence the
          // way back through id - firstId.
          const auto& c = m.texture->corners[static_cast<std::size_t>(m.triangles[j].id - m.firstId)];
          const double w = 1 - u - v;
          const std::array<double, 3> rgb =
              m.texture->Sample(w * c[0][0] + u * c[1][0] + v * c[2][0], w * c[0][1] + u * c[1][1] + v * c[2][1]);
          hit.colour = {rgb[0], rgb[1], rgb[2]};
        } else {
          hit.colour = SurfaceColour(m.albedo, m.colour, o, d, t, hit.surface);
        }
        hit.triangle = m.triangles[j].id;
        hit.object = true;
        found = true;
      }
    }
  }
  return found;
}

// Whether std::hypot(a, b) <= limit. The plain sum of squares decides
// wherever it lies clearly off the limit (its error is a few units in the
// last place); std::hypot, much slower, decides the rest.
bool MatFixtureWithin(double a, double b, double limit) {
  const double squared = a * a + b * b, bound = limit * limit;
  if (squared > bound * (1 + 1e-9)) return false;
  if (squared < bound * (1 - 1e-9)) return true;
  return std::hypot(a, b) <= limit;
}

// Whether the point lies within the stroke's half width of its segment.
bool StrokeCovers(const Stroke& s, double x, double y) {
  const double dx = s.bx - s.ax, dy = s.by - s.ay;
  // Position of the foot of the perpendicular along the segment, 0 at one end and 1 at the other.
  // Clamping it gives the stroke round ends. The segment must have a length, or this is 0 / 0.
  double f = ((x - s.ax) * dx + (y - s.ay) * dy) / (dx * dx + dy * dy);
  f = std::clamp(f, 0.0, 1.0);
  return MatFixtureWithin(x - (s.ax + f * dx), y - (s.ay + f * dy), s.halfWidth);
}

// Takes a point in sheet coordinates and tells whether it is printed. The sheet's edges are not
// considered; TraceBackground checks those first.
bool SceneGeometry::InkAt(double x, double y) const {
  if (matDots) {
    // std::hypot only near a radius where the outcome changes; elsewhere
    // the square root of the sum of squares gives the same outcomes.
    double rho = std::sqrt(x * x + y * y);
    const auto near = [&rho](double edge) { return std::abs(rho - edge) <= 1e-9 * (1 + edge); };
    bool close = near(0.3) || near(1.0);
    for (double radius : circles)
      close = close || near(radius - scene.lineWidth / 2) || near(radius + scene.lineWidth / 2);
    if (close || !std::isfinite(rho)) rho = std::hypot(x, y);
    for (double radius : circles)
      if (std::abs(rho - radius) <= scene.lineWidth / 2) return true;
    if (rho > 0.3 && rho < 1.0) {
      double angle = std::atan2(y, x);
      if (angle < 0) angle += 2 * std::numbers::pi;
      // Dots lie within a few degrees of their sector's middle: look at the
      // nearest sector and its neighbours.
      const int sector = static_cast<int>(angle / (2 * std::numbers::pi / 15));
      // A sector spans 24 degrees. The double modulo wraps around the circle: from sector 0 the
      // neighbour before it is (-1 % 15 + 15) % 15 = 14.
      for (int ds = -1; ds <= 1; ++ds) {
        const int s = ((sector + ds) % 15 + 15) % 15;
        for (int ring = 0; ring < 4; ++ring) {
          // Four dots per sector in a row, so sector 3, ring 2 is disc 14. This rests on the cell
          // order in which the constructor filled discs.
          const Disc& disc = discs[s * 4 + ring];
          const double dx = x - disc.x, dy = y - disc.y;
          if (dx * dx + dy * dy <= disc.radius * disc.radius) return true;
        }
      }
    }
    for (const Stroke& stroke : strokes)
      if (StrokeCovers(stroke, x, y)) return true;
    return false;
  }
  // The lens grid is a lattice whose dots are narrower than half its
  // spacing: only the dots of the nearest row and column and their
  // neighbours can hold the point.
  const double gx = scene.landscapeGrid ? y : x, gy = scene.landscapeGrid ? -x : y;
  // Turns a coordinate into a row or column number, with the lattice centred on the origin.
  // Clamping before the cast keeps far points within the range of int and still outside the grid:
  // -2 makes the loop below run from 0 to -1, and count + 1 makes it run from count to count - 1,
  // both empty.
  const auto nearest = [](double at, double middle, int count) {
    const double index = std::clamp(std::round(at / kLensGridSpacing + middle), -2.0, count + 1.0);
    return static_cast<int>(index);
  };
  static_assert(2 * kLensGridDotRadius < kLensGridSpacing);
  const int row = nearest(gy, (kLensGridRows - 1) / 2.0, kLensGridRows),
            column = nearest(gx, (kLensGridColumns - 1) / 2.0, kLensGridColumns);
  for (int r = std::max(row - 1, 0); r <= std::min(row + 1, kLensGridRows - 1); ++r)
    for (int k = std::max(column - 1, 0); k <= std::min(column + 1, kLensGridColumns - 1); ++k) {
      const Disc& disc = discs[static_cast<std::size_t>(r) * kLensGridColumns + k];
      const double dx = x - disc.x, dy = y - disc.y;
      if (dx * dx + dy * dy <= disc.radius * disc.radius) return true;
    }
  return false;
}

// Finds the sheet plane and the card first, because their distances limit the search for objects.
// TraceBackground then picks what is in front, and the cast shadow is applied last.
Hit SceneGeometry::Trace(const Vec& d) const {
  Hit hit;
  double tPlane = 1e300;
  if (d[2] != 0) {
    // Solves centre z + t d z = 0. A t that is not positive means the plane lies behind the
    // camera, and tPlane keeps 1e300 as its mark for no hit.
    const double t = -centre[2] / d[2];
    if (t > 0) tPlane = t;
  }
  double tCard = 1e300;
  double cardS = 0;
  if (scene.card.present) {
    const double along = Dot(d, cardNormal);
    if (along != 0) {
      // The card stands in the plane X . cardNormal = -distance, on the far side of the origin
      // from the camera. It reaches from the sheet up to its height and halfWidth to either side,
      // and counts only if it is nearer than the sheet plane.
      const double t = (-scene.card.distance - Dot(centre, cardNormal)) / along;
      const Vec X = centre + t * d;
      cardS = Dot(X, cardAxis);
      if (t > 0 && t < tPlane && X[2] >= 0 && X[2] <= scene.card.height && std::abs(cardS) <= scene.card.halfWidth)
        tCard = t;
    }
  }
  Hit lit = TraceBackground(d, tPlane, tCard, cardS, hit);
  // Cast shadows fall on the card, the table and the sheet. Objects do not receive them, and the
  // wall has no distance from which a shadow ray could start.
  if (lit.kind == PixelClass::Object || scene.shadow <= 0 || lit.t <= 0 || lit.t >= 1e300) return lit;
  Hit blocker;
  // Boxes, spheres and meshes block the light here; the card is not among the things HitObjects
  // tests. Any blocker will do, so its distance is ignored.
  if (HitObjects(centre + lit.t * d, light, 1e300, blocker)) {
    const double keep = 1 - scene.shadow;
    lit.colour = {lit.colour.r * keep, lit.colour.g * keep, lit.colour.b * keep};
    lit.surface ^= std::int64_t{1} << 55;  // shadow borders are supersampled
  }
  return lit;
}

Hit SceneGeometry::TraceBackground(const Vec& d, double tPlane, double tCard, double cardS, Hit hit) const {
  // The limit is the nearer of sheet and card, so an object found here stands in front of both and
  // ends the search.
  if (HitObjects(centre, d, std::min(tPlane, tCard), hit)) {
    if (scene.lightObjects) {
      Vec n = hit.normal;
      // Mesh normals follow the vertex order and may point away from the camera; turning them
      // gives both sides of a triangle the same kind of shading.
      if (Dot(n, d) > 0) n = -1.0 * n;
      // Ambient light of 0.35 plus a part that falls with the angle to the light, so the factor
      // runs from 0.35 to 1 and does not brighten the object's own colour.
      const double shade = 0.35 + 0.65 * std::max(0.0, Dot(n, light));
      hit.colour = {hit.colour.r * shade, hit.colour.g * shade, hit.colour.b * shade};
    }
    hit.kind = PixelClass::Object;
    return hit;
  }
  if (tCard < 1e300) {
    hit.t = tCard;
    hit.surface = SurfaceId(CardFace);
    // Brightness runs along the card, reaching its extremes 2.5 from the middle: a gradient of 0.2
    // gives 1.1 at cardS = 1.25.
    const double f = 1 + scene.card.gradient * std::clamp(cardS / 2.5, -1.0, 1.0);
    Colour base = scene.card.colour;
    if (scene.card.checker > 0) {
      const Vec X = centre + tCard * d;
      // The sum of the column and row number is odd on every other cell. The remainder of a
      // negative odd number is -1, so the test below compares with 0 and not with 1.
      const auto cell = static_cast<long long>(std::floor(cardS / scene.card.checker)) +
                        static_cast<long long>(std::floor(X[2] / scene.card.checker));
      if (cell % 2 != 0) base = scene.card.checkerColour;
      hit.surface = SurfaceId(CardFace, 0, cell & 0xffff);
    }
    hit.colour = {base.r * f, base.g * f, base.b * f};
    hit.kind = PixelClass::Card;
    return hit;
  }
  // hit.kind is left alone because a new Hit already starts as Wall.
  if (tPlane == 1e300) {
    hit.surface = SurfaceId(Wall);
    hit.colour = scene.wall;
    return hit;
  }
  hit.t = tPlane;
  const double x = centre[0] + tPlane * d[0], y = centre[1] + tPlane * d[1];
  if (std::abs(x) > sheetX || std::abs(y) > sheetY) {
    hit.surface = SurfaceId(Table);
    hit.colour = scene.table;
    hit.kind = PixelClass::Table;
  } else if (InkAt(x, y)) {
    hit.surface = SurfaceId(Ink);
    hit.colour = scene.ink;
    hit.kind = PixelClass::MatSheet;
  } else {
    hit.surface = SurfaceId(Paper);
    hit.colour = scene.paper;
    hit.kind = PixelClass::MatSheet;
  }
  return hit;
}

// Throws MatFixtureError for values the renderer cannot work with. Many tests are written as !(v >
// 0) or !(v >= 0) so that NaN, for which each comparison is false, is rejected too.
void CheckScene(const Scene& s) {
  // The product is taken in 64 bits, since two large int sides would overflow before the
  // comparison.
  if (s.width < 1 || s.height < 1 || static_cast<std::int64_t>(s.width) * s.height > (std::int64_t{1} << 28))
    throw MatFixtureError("image size out of range: each side at least 1, at most 268435456 pixels in all");
  const Camera& c = s.camera;
  if (!(std::isfinite(c.fx) && std::isfinite(c.fy) && c.fx > 0 && c.fy > 0))
    throw MatFixtureError("focal lengths must be positive");
  for (double v : c.R)
    if (!std::isfinite(v)) throw MatFixtureError("rotation is not finite");
  for (double v : c.t)
    if (!std::isfinite(v)) throw MatFixtureError("translation is not finite");
  if (!std::isfinite(c.x0) || !std::isfinite(c.y0) || !std::isfinite(c.k1) || !std::isfinite(c.k2))
    throw MatFixtureError("camera value is not finite");
  if (s.supersampling < 1 || s.supersampling > 64) throw MatFixtureError("supersampling out of range: 1 to 64 samples per side");
  if (!(s.blurSigma >= 0 && s.blurSigma <= 50)) throw MatFixtureError("blur out of range: 0 to 50 pixels");
  if (!(s.noiseSigma >= 0 && s.noiseSigma <= 255)) throw MatFixtureError("noise out of range: 0 to 255 levels");
  if (!(s.shadow >= 0 && s.shadow <= 1)) throw MatFixtureError("shadow out of range: 0 to 1");
  if (!(s.gradient >= 0 && s.gradient < 1)) throw MatFixtureError("gradient out of range: 0 to below 1");
  if (!(s.lineWidth >= 0)) throw MatFixtureError("line width out of range: at least 0 pixels");
  for (const Sphere& ball : s.spheres)
    if (!(ball.radius > 0)) throw MatFixtureError("sphere radius must be positive");
  for (const Box& box : s.boxes)
    for (double h : box.halfSize)
      if (!(h > 0)) throw MatFixtureError("box sizes must be positive");
  if (!(std::isfinite(s.exposure) && s.exposure > 0)) throw MatFixtureError("exposure must be positive");
  // Checks the parameters that the albedo's kind uses; the others are ignored, whatever they hold.
  auto checkAlbedo = [](const Albedo& a) {
    if (a.kind == Albedo::Kind::HueGradient) {
      if (!(std::isfinite(a.period) && a.period > 0)) throw MatFixtureError("hue period must be positive");
      if (!(a.saturation >= 0 && a.saturation <= 1 && a.value >= 0 && a.value <= 1))
        throw MatFixtureError("saturation and value must be 0 to 1");
      // The axis may have any positive length. AlbedoAt does not normalise it, so its length
      // shortens the period.
      const double length = std::sqrt(Dot(a.axis, a.axis));
      if (!(std::isfinite(length) && length > 0)) throw MatFixtureError("hue axis must be a finite direction");
    } else if (a.kind == Albedo::Kind::Checker) {
      if (!(std::isfinite(a.cell) && a.cell > 0)) throw MatFixtureError("checker cell must be positive");
    }
  };
  for (const Box& box : s.boxes) checkAlbedo(box.albedo);
  for (const Sphere& ball : s.spheres) checkAlbedo(ball.albedo);
  for (const MeshObject& mesh : s.meshes) checkAlbedo(mesh.albedo);
}

int WorkerCount() {
  // hardware_concurrency may return 0 when the number is unknown; the clamp turns that into one
  // worker.
  const unsigned n = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(n, 1u, 4u));
}

// Runs body(row) for rows 0 .. rows - 1 on a few threads.
template <class Body>
void ForRows(int rows, const Body& body) {
  // The result must not depend on the number of workers, so body may write its own row and nothing
  // another row reads. An exception leaving body in a worker thread would end the program, so body
  // must not throw.
  const int workers = std::min(WorkerCount(), rows);
  if (workers <= 1) {
    for (int y = 0; y < rows; ++y) body(y);
    return;
  }
  std::vector<std::thread> threads;
  for (int w = 0; w < workers; ++w)
    threads.emplace_back([&, w] {
      // Rows are dealt out in turn, with three workers the second doing 1, 4, 7 and so on, which
      // spreads a costly region of the image over the threads.
      for (int y = w; y < rows; y += workers) body(y);
    });
  for (auto& t : threads) t.join();
}

// Blurs the interleaved three-channel image in place with a separable kernel cut off at three
// sigma: sigma 1.5 gives radius 5 and 11 taps.
void GaussianBlur(std::vector<float>& channels, int width, int height, double sigma) {
  const int radius = static_cast<int>(std::ceil(3 * sigma));
  if (radius < 1) return;
  std::vector<double> kernel(2 * radius + 1);
  double sum = 0;
  for (int i = -radius; i <= radius; ++i) sum += kernel[i + radius] = std::exp(-0.5 * i * i / (sigma * sigma));
  // Weights that add up to 1 keep the brightness of flat areas in spite of the cut-off tails.
  for (double& k : kernel) k /= sum;
  std::vector<float> tmp(channels.size());
  const double* k = kernel.data();
  const int taps = 2 * radius + 1;
  // Rows, then columns; edges clamp. Each sum runs over the taps in order,
  // so that the image does not depend on how the loops are arranged.
  ForRows(height, [&](int y) {
    const float* in = channels.data() + static_cast<std::size_t>(y) * width * 3;
    float* out = tmp.data() + static_cast<std::size_t>(y) * width * 3;
    for (int x = 0; x < width; ++x) {
      // Away from the left and right edge no index needs clamping. Both branches add the same taps
      // in the same order, so they agree wherever either could be used.
      const bool inside = x - radius >= 0 && x + radius <= width - 1;
      for (int c = 0; c < 3; ++c) {
        double acc = 0;
        if (inside) {
          const float* at = in + static_cast<std::ptrdiff_t>(x - radius) * 3 + c;
          for (int i = 0; i < taps; ++i) acc += k[i] * at[i * 3];
        } else {
          for (int i = -radius; i <= radius; ++i) acc += k[i + radius] * in[std::clamp(x + i, 0, width - 1) * 3 + c];
        }
        out[x * 3 + c] = static_cast<float>(acc);
      }
    }
  });
  // Reads tmp rows above and below its own, so the first pass has to be complete; ForRows joins
  // its threads before it returns.
  ForRows(height, [&](int y) {
    std::vector<const float*> rows(static_cast<std::size_t>(taps));
    for (int i = -radius; i <= radius; ++i)
      rows[static_cast<std::size_t>(i + radius)] =
          tmp.data() + static_cast<std::size_t>(std::clamp(y + i, 0, height - 1)) * width * 3;
    float* out = channels.data() + static_cast<std::size_t>(y) * width * 3;
    const float* const* from = rows.data();
    for (int j = 0; j < width * 3; ++j) {
      double acc = 0;
      for (int i = 0; i < taps; ++i) acc += k[i] * from[i][j];
      out[j] = static_cast<float>(acc);
    }
  });
}

// A standard normal draw from the program's generator.
double NormalDraw() {
  // Joins two draws, taken as 0 to 32767 each, into a 30-bit number. Adding 0.5 keeps the result
  // strictly between 0 and 1, so the logarithm below stays finite. a is drawn before b, and that
  // order is part of a seed's noise pattern.
  auto uniform = [] {
    const int a = CVGRandom::Next(), b = CVGRandom::Next();
    return (a * 32768.0 + b + 0.5) / (32768.0 * 32768.0);
  };
  const double u1 = uniform(), u2 = uniform();
  // The Box–Muller transform. Its second value, with the sine, is not used, so one normal draw
  // takes four numbers from the generator.
  return std::sqrt(-2 * std::log(u1)) * std::cos(2 * std::numbers::pi * u2);
}

// --- Truth ---------------------------------------------------------------

void FillDotTruth(const SceneGeometry& geometry, const Camera& c, int width, int height, DotTruth& dot) {
  // Expects matX, matY and radius to be set and fills in the rest. The projected centre and the
  // centroid of the projected disc are kept separately: perspective and lens distortion shift the
  // middle of the image region away from the image of the middle.
  const Vec centreWorld{dot.matX, dot.matY, 0};
  std::array<double, 2> uv{};
  if (ProjectCamera(c, ToCamera(c, centreWorld), uv)) dot.projectedCentre = uv;
  else dot.projectedCentre = {std::nan(""), std::nan("")};

  // The disc's outline, projected: area and centroid of the image region.
  constexpr int outline = 1440;
  double area2 = 0, cx = 0, cy = 0;
  bool whole = true, inside = true;
  std::array<double, 2> previous{}, first{};
  for (int i = 0; i <= outline && whole; ++i) {
    std::array<double, 2> p{};
    // The last step returns to the first point and closes the polygon without a rounding
    // difference between angle 0 and a full turn.
    if (i == outline) {
      p = first;
    } else {
      const double a = 2 * std::numbers::pi * i / outline;
      const Vec X{dot.matX + dot.radius * std::cos(a), dot.matY + dot.radius * std::sin(a), 0};
      if (!ProjectCamera(c, ToCamera(c, X), p)) {
        whole = false;
        break;
      }
      // The outline must stay one pixel clear of the outermost pixel centres. A breach does not
      // stop the loop, so area and centroid are still computed for a dot that is cut by the frame.
      if (!(p[0] >= 1 && p[0] <= width - 2 && p[1] >= 1 && p[1] <= height - 2)) inside = false;
    }
    if (i == 0) {
      first = p;
    } else {
      // Shoelace formula: area2 sums to twice the signed area.
      const double cross = previous[0] * p[1] - p[0] * previous[1];
      area2 += cross;
      cx += (previous[0] + p[0]) * cross;
      cy += (previous[1] + p[1]) * cross;
    }
    previous = p;
  }
  if (whole && area2 != 0) {
    // The centroid is cx / (6 area), and with area2 = 2 area that is cx / (3 area2). The sign of
    // area2 cancels, so the direction in which the outline runs does not matter.
    dot.area = std::abs(area2) / 2;
    dot.discCentroid = {cx / (3 * area2), cy / (3 * area2)};
  } else {
    // Reached when part of the outline has no image or the region has no area. The NaN centroid
    // becomes null in the JSON.
    dot.area = 0;
    dot.discCentroid = {std::nan(""), std::nan("")};
  }

  // Samples of the disc: in the frame and seen past every object.
  int seen = 0, total = 0;
  bool hidden = false;
  auto sample = [&](double x, double y) {
    ++total;
    const Vec X{x, y, 0};
    std::array<double, 2> p{};
    if (!ProjectCamera(c, ToCamera(c, X), p)) return;
    // Pixel centres lie at whole numbers, so the frame reaches half a pixel beyond the first and
    // last centre.
    if (!(p[0] >= -0.5 && p[0] <= width - 0.5 && p[1] >= -0.5 && p[1] <= height - 0.5)) return;
    Hit hit;
    // The direction is not normalised, so t = 1 is the sample on the sheet itself. The limit just
    // below 1 finds objects standing in front of it and leaves out those that merely touch it.
    if (geometry.HitObjects(geometry.centre, X - geometry.centre, 1.0 - 1e-9, hit)) {
      hidden = true;
      return;
    }
    ++seen;
  };
  sample(dot.matX, dot.matY);
  // One sample at the centre and 32 on each of two rings, at half and at full radius, make 65. The
  // half-radius ring is turned by half a step against the outer one. If 13 samples are lost,
  // visibleFraction is 52 / 65 = 0.8.
  for (int ring = 1; ring <= 2; ++ring)
    for (int i = 0; i < 32; ++i) {
      const double a = 2 * std::numbers::pi * (i + 0.5 * ring) / 32, q = dot.radius * ring / 2;
      sample(dot.matX + q * std::cos(a), dot.matY + q * std::sin(a));
    }
  dot.visibleFraction = static_cast<double>(seen) / total;
  dot.visible = whole && inside && !hidden && seen == total;
}

// JSON has no NaN or infinity, so those become null. to_chars writes the shortest form that reads
// back to the same double, which fits the buffer easily.
void AppendNumber(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
  out.append(buffer, result.ptr);
}

// --- EXIF ----------------------------------------------------------------

struct IfdEntry {
  // One directory entry. count is the number of values and not of bytes: a rational has count 1
  // and eight bytes. value holds the bytes as they go into the file, low byte first.
  std::uint16_t tag, format;
  std::uint32_t count;
  std::vector<std::uint8_t> value;
};

// Low byte first, to match the II mark that ExifPayload writes.
void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

IfdEntry AsciiEntry(std::uint16_t tag, const std::string& text) {
  // The count includes the terminating zero that is appended below.
  IfdEntry e{tag, 2, static_cast<std::uint32_t>(text.size() + 1), {}};
  e.value.assign(text.begin(), text.end());
  e.value.push_back(0);
  return e;
}
IfdEntry ShortEntry(std::uint16_t tag, std::uint32_t v) {
  IfdEntry e{tag, 3, 1, {}};
  Put16(e.value, v);
  return e;
}
IfdEntry LongEntry(std::uint16_t tag, std::uint32_t v) {
  IfdEntry e{tag, 4, 1, {}};
  Put32(e.value, v);
  return e;
}
IfdEntry RationalEntry(std::uint16_t tag, double v) {
  IfdEntry e{tag, 5, 1, {}};
  // A fraction over 10000 keeps four decimals: 3.5 becomes 35000 / 10000. The value must be
  // non-negative and below about 429496, or the numerator does not fit 32 bits.
  Put32(e.value, static_cast<std::uint32_t>(std::llround(v * 10000)));
  Put32(e.value, 10000);
  return e;
}

// Lays out one directory at offset start (from the TIFF header); values
// longer than four bytes follow it.
std::vector<std::uint8_t> LayOutDirectory(std::vector<IfdEntry> entries, std::uint32_t start) {
  // TIFF requires the entries of a directory in ascending order of tag. entries is a copy, so the
  // caller's order stays as it was.
  std::sort(entries.begin(), entries.end(), [](const IfdEntry& a, const IfdEntry& b) { return a.tag < b.tag; });
  std::vector<std::uint8_t> head, tail;
  // Two bytes for the count, twelve per entry and four for the link to the next directory: with
  // start 8 and three entries the long values begin at 50.
  const std::uint32_t tailStart = start + 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
  Put16(head, static_cast<std::uint32_t>(entries.size()));
  for (const IfdEntry& e : entries) {
    Put16(head, e.tag);
    Put16(head, e.format);
    Put32(head, e.count);
    // Short values sit in the entry itself, padded with zeros to four bytes; longer ones go to the
    // tail, with their offset in the entry.
    if (e.value.size() <= 4) {
      std::vector<std::uint8_t> v = e.value;
      v.resize(4, 0);
      head.insert(head.end(), v.begin(), v.end());
    } else {
      Put32(head, tailStart + static_cast<std::uint32_t>(tail.size()));
      tail.insert(tail.end(), e.value.begin(), e.value.end());
      // Keeps the next value on an even offset, as TIFF asks for.
      if (tail.size() % 2 != 0) tail.push_back(0);
    }
  }
  // A link of 0 ends the chain of directories.
  Put32(head, 0);
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

std::vector<std::uint8_t> ExifPayload(const Exif& exif, int width, int height) {
  std::vector<IfdEntry> exifEntries;
  if (exif.focalMm > 0) exifEntries.push_back(RationalEntry(37386, exif.focalMm));
  if (exif.focal35mm > 0) exifEntries.push_back(ShortEntry(41989, static_cast<std::uint32_t>(exif.focal35mm)));
  exifEntries.push_back(LongEntry(40962, static_cast<std::uint32_t>(width)));
  exifEntries.push_back(LongEntry(40963, static_cast<std::uint32_t>(height)));
  // A 4000-pixel side on a 36 mm sensor gives 4000 * 10 / 36 = 1111.11 pixels per centimetre.
  if (exif.sensorWidthMm > 0) {
    // Pixels per centimetre across the longer side.
    exifEntries.push_back(RationalEntry(41486, std::max(width, height) * 10.0 / exif.sensorWidthMm));
    exifEntries.push_back(ShortEntry(41488, 3));
  }
  std::vector<IfdEntry> first;
  if (!exif.make.empty()) first.push_back(AsciiEntry(271, exif.make));
  if (!exif.model.empty()) first.push_back(AsciiEntry(272, exif.model));
  first.push_back(LongEntry(34665, 0));  // patched below
  // Laid out once just to learn its length. The pointer is stored inside its entry whatever its
  // value, so the second layout has the same length and exifStart stays right. The pointer entry
  // must be the last one pushed, because first.back() is what gets replaced.
  std::vector<std::uint8_t> ifd0 = LayOutDirectory(first, 8);
  const std::uint32_t exifStart = 8 + static_cast<std::uint32_t>(ifd0.size());
  first.back() = LongEntry(34665, exifStart);
  ifd0 = LayOutDirectory(first, 8);
  std::vector<std::uint8_t> out{'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0};
  Put32(out, 8);
  out.insert(out.end(), ifd0.begin(), ifd0.end());
  const std::vector<std::uint8_t> sub = LayOutDirectory(exifEntries, exifStart);
  out.insert(out.end(), sub.begin(), sub.end());
  return out;
}

std::vector<std::uint8_t> ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw MatFixtureError("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  CVGAtomicOutputFile out(path);
  std::FILE* file = out.Stream();
  // Commit is reached only after every byte was written, so a short write ends in the exception
  // and not in a committed file.
  if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || !out.Commit())
    throw MatFixtureError(out.Failure("cannot write").Text());
}

}  // namespace

// Azimuth turns counter-clockwise from the x axis and elevation rises from the sheet, both in
// degrees: elevation 90 and distance 3 put the camera at height 3 above the target, looking along
// (0, 0, -1).
Camera LookAtCamera(int width, int height, double focal, double azimuthDeg, double elevationDeg,
                    double rollDeg, double distance, double targetX, double targetY) {
  const double az = Radians(azimuthDeg), el = Radians(elevationDeg), roll = Radians(rollDeg);
  const Vec target{targetX, targetY, 0};
  const Vec centre =
      target + distance * Vec{std::cos(el) * std::cos(az), std::cos(el) * std::sin(az), std::sin(el)};
  const Vec forward = Normalised(target - centre);
  Vec right = Cross(forward, {0, 0, 1});
  // Looking straight down, forward is parallel to the z axis and the cross product vanishes. A
  // horizontal vector built from the azimuth replaces the z axis, so the view still turns with the
  // azimuth.
  if (Dot(right, right) < 1e-24) right = Cross(forward, {std::sin(az), -std::cos(az), 0});
  right = Normalised(right);
  const Vec down = Cross(forward, right);
  const double cr = std::cos(roll), sr = std::sin(roll);
  const Vec r2 = cr * right + sr * down, d2 = cr * down - sr * right;
  // Camera x points left and y up in the image (u = x0 - fx x).
  const Vec xAxis = -1.0 * r2, yAxis = -1.0 * d2;
  Camera c;
  c.fx = c.fy = focal;
  // The middle between the first and last pixel centre: 319.5 for 640 pixels.
  c.x0 = (width - 1) / 2.0;
  c.y0 = (height - 1) / 2.0;
  c.R = {xAxis[0], xAxis[1], xAxis[2], yAxis[0], yAxis[1], yAxis[2], forward[0], forward[1], forward[2]};
  // t = -R centre, the inverse of what CameraCentre computes.
  const Vec t = -1.0 * Vec{Dot(xAxis, centre), Dot(yAxis, centre), Dot(forward, centre)};
  c.t = {t[0], t[1], t[2]};
  return c;
}

double DistanceForMatWidth(int width, int height, double focal, double azimuthDeg,
                           double elevationDeg, double rollDeg, double share, double targetX,
                           double targetY) {
  if (!(share > 0)) throw MatFixtureError("mat share must be positive");
  // The horizontal extent of the projected unit circle as a share of the image width. When a point
  // of the circle falls behind the camera the answer is a huge span, which tells the bisection to
  // move away. The height of the image is not considered.
  auto span = [&](double distance) {
    const Camera c = LookAtCamera(width, height, focal, azimuthDeg, elevationDeg, rollDeg, distance,
                                  targetX, targetY);
    double lo = 1e300, hi = -1e300;
    for (int i = 0; i < 720; ++i) {
      const double a = 2 * std::numbers::pi * i / 720;
      std::array<double, 2> uv{};
      if (!ProjectCamera(c, ToCamera(c, {std::cos(a), std::sin(a), 0}), uv)) return 1e300;
      lo = std::min(lo, uv[0]);
      hi = std::max(hi, uv[0]);
    }
    return (hi - lo) / width;
  };
  // The span falls as the distance grows; bisect on the logarithm.
  double near = 1.0 + 1e-6, far = 1e6;
  // If the circle is too wide even from the farthest distance, that distance is the answer.
  if (span(far) > share) return far;
  // near stays on the side where the span is too large and far on the side where it fits, so
  // returning far keeps the circle within the share. The geometric mean halves the ratio of the
  // two on a logarithmic scale.
  for (int i = 0; i < 200; ++i) {
    const double mid = std::sqrt(near * far);
    (span(mid) > share ? near : far) = mid;
  }
  return far;
}

// Scales by the 36 mm width of the 35 mm film frame: 35 mm on a 3600-pixel side is 3500 pixels.
double FocalPixelsFrom35mm(double focal35mm, int longerSide) { return focal35mm * longerSide / 36.0; }

CVGPerspectiveCameraModel CameraModelOf(const Camera& c) {
  // The transformation takes its matrix column by column, while Camera stores it row by row;
  // element (i, j) moves from 3 * i + j to i + 3 * j. The distortion terms k1 and k2 are not
  // passed on.
  double columns[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) columns[i + 3 * j] = c.R[3 * i + j];
  return CVGPerspectiveCameraModel(CVGEuclideanTransformation3D(columns, c.t.data()),
                                   CVGIntrinsicMatrix(c.fx, c.fy, c.x0, c.y0));
}

Camera MatViewCamera(int width, int height, double azimuthDeg, double elevationDeg, double share) {
  const double focal = FocalPixelsFrom35mm(35, std::max(width, height));
  return LookAtCamera(width, height, focal, azimuthDeg, elevationDeg, 0,
                      DistanceForMatWidth(width, height, focal, azimuthDeg, elevationDeg, 0, share));
}

// The reverse of CameraModelOf. The model's distortion is not read, so k1 and k2 keep the defaults
// of Camera.
Camera FixtureCameraOf(const CVGPerspectiveCameraModel& model) {
  Camera c;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) c.R[3 * i + j] = model.Pose().Rotation()(i, j);
    c.t[i] = model.Pose().Translation()[i];
  }
  c.fx = model.Intrinsics().Fx();
  c.fy = model.Intrinsics().Fy();
  c.x0 = model.Intrinsics().PrincipalPoint().x;
  c.y0 = model.Intrinsics().PrincipalPoint().y;
  return c;
}

Colour AlbedoAt(const Albedo& albedo, const Colour& flat, const std::array<double, 3>& p) {
  switch (albedo.kind) {
    case Albedo::Kind::Flat:
      return flat;
    case Albedo::Kind::Checker: {
      // Eight levels from 40 to 215, repeated along the axis. The double modulo keeps negative
      // cells in the pattern: cell -1 becomes 7 and gives 215. Each channel follows its own
      // coordinate.
      auto level = [&](double v) {
        const long long i = FloorCell(v, albedo.cell);
        return 40.0 + 25.0 * static_cast<double>(((i % 8) + 8) % 8);
      };
      return {level(p[0]), level(p[1]), level(p[2])};
    }
    case Albedo::Kind::HueGradient: {
      // Position along the axis in periods. With the axis (2, 0, 0) and a period of 1 the hue
      // repeats every 0.5 in x, since the axis length counts.
      const double along = Dot(p, albedo.axis) / albedo.period;
      const double h = 6 * (along - std::floor(along));  // 0 to 6
      // HSV to RGB. A position of 0.25 with full saturation and value gives h = 1.5, c = 255 and x
      // = 127.5, so sector 1 yields (127.5, 255, 0).
      const double v = 255 * albedo.value, c = v * albedo.saturation;
      const double x = c * (1 - std::abs(std::fmod(h, 2.0) - 1)), m = v - c;
      // For a tiny negative position, subtracting the floor can round up to exactly 1 and h to 6;
      // the minimum keeps the index within the table.
      const int sector = std::min(static_cast<int>(h), 5);
      const double rgb[6][3] = {{c, x, 0}, {x, c, 0}, {0, c, x}, {0, x, c}, {x, 0, c}, {c, 0, x}};
      return {rgb[sector][0] + m, rgb[sector][1] + m, rgb[sector][2] + m};
    }
  }
  return flat;
}

bool ProjectPoint(const Camera& camera, const std::array<double, 3>& X, std::array<double, 2>& uv) {
  return ProjectCamera(camera, ToCamera(camera, X), uv);
}

Truth SceneTruth(const Scene& scene) {
  CheckScene(scene);
  const SceneGeometry geometry(scene);
  Truth truth;
  truth.width = scene.width;
  truth.height = scene.height;
  truth.figure = scene.figure;
  truth.camera = scene.camera;
  // Half the shorter side in normalised units, so the two values below are the distortion terms at
  // that radius. For 1000 pixels and fx = 1000, q is 0.5 and k1 = 0.1 becomes 0.025.
  const double q = std::min(scene.width, scene.height) / (2 * scene.camera.fx);
  truth.k1Norm = q * q * scene.camera.k1;
  truth.k2Norm = q * q * q * q * scene.camera.k2;
  truth.cameraCentre = geometry.centre;
  const CMatPattern pattern;
  // The constructor stored the mat's dots in the pattern's cell order, so disc i and cell i are
  // the same dot.
  for (std::size_t i = 0; i < geometry.discs.size(); ++i) {
    DotTruth dot;
    const int cell = static_cast<int>(i);
    dot.cell = cell;
    // Cell 14 of the mat is group 4, ring 2: groups count from 1 and rings from 0. For the grid,
    // group and ring serve as row and column, both from 0, so the 9 used there has to equal
    // kLensGridColumns.
    if (scene.figure == Figure::Mat) {
      dot.group = cell / 4 + 1;
      dot.ring = cell % 4;
      dot.large = pattern.GetCellBit(cell) != 0 || scene.allDotsLarge;
    } else {
      dot.group = cell / 9;
      dot.ring = cell % 9;
      dot.large = true;
    }
    dot.matX = geometry.discs[i].x;
    dot.matY = geometry.discs[i].y;
    dot.radius = geometry.discs[i].radius;
    FillDotTruth(geometry, scene.camera, scene.width, scene.height, dot);
    truth.dots.push_back(dot);
  }
  return truth;
}

Render RenderScene(const Scene& scene) {
  CheckScene(scene);
  const SceneGeometry geometry(scene);
  const int w = scene.width, h = scene.height;
  const Camera& c = scene.camera;

  // A pixel the lens maps no ray to gets a default Hit. Its surface 0 differs from every real id,
  // so the border of such a region is supersampled.
  auto traceAt = [&](double u, double v) {
    Vec dc;
    if (!PixelRay(c, u, v, dc)) return Hit{};
    return geometry.Trace(RotateToWorld(c, dc));
  };

  // Surfaces at the pixel corners, one row of corners at a time.
  std::vector<std::int64_t> corners(static_cast<std::size_t>(w + 1) * (h + 1));
  // Neighbouring pixels share corners, so tracing them beforehand costs about one ray per pixel
  // and not four: 641 x 481 corners for a 640 x 480 image.
  ForRows(h + 1, [&](int y) {
    for (int x = 0; x <= w; ++x)
      corners[static_cast<std::size_t>(y) * (w + 1) + x] = traceAt(x - 0.5, y - 0.5).surface;
  });

  std::vector<float> channels(static_cast<std::size_t>(w) * h * 3);
  CVGMemoryArray2D<char> classes(w, h);
  std::uint8_t* classBytes = &classes.begin()->value;
  CVGMemoryArray2D<char> mask(w, h);
  std::uint8_t* maskBytes = &mask.begin()->value;
  const int n = scene.supersampling;
  ForRows(h, [&](int y) {
    for (int x = 0; x < w; ++x) {
      // Index of the pixel's upper left corner; k + 1 is the one to its right, k + w + 1 the one
      // below and k + w + 2 the one diagonally opposite.
      const std::size_t k = static_cast<std::size_t>(y) * (w + 1) + x;
      const std::int64_t s = corners[k];
      const Hit middle = traceAt(x, y);
      // The class comes from the centre ray alone, while the mask below may come from many
      // samples, so the two can differ on an object's edge.
      classBytes[static_cast<std::size_t>(y) * w + x] = static_cast<std::uint8_t>(middle.kind);
      bool object = middle.kind == PixelClass::Object;
      Colour colour = middle.colour;
      // If the four corners and the centre meet one surface, the centre's colour stands for the
      // whole pixel. Otherwise n x n rays are averaged, which puts the cost of supersampling on
      // borders.
      if (corners[k + 1] != s || corners[k + w + 1] != s || corners[k + w + 2] != s ||
          middle.surface != s) {
        double r = 0, g = 0, b = 0;
        int objectSamples = 0;
        for (int j = 0; j < n; ++j)
          for (int i = 0; i < n; ++i) {
            // Samples sit in the middle of equal sub-squares: with n = 2 they lie 0.25 to either
            // side of the pixel centre.
            const Hit hit = traceAt(x - 0.5 + (i + 0.5) / n, y - 0.5 + (j + 0.5) / n);
            r += hit.colour.r;
            g += hit.colour.g;
            b += hit.colour.b;
            if (hit.kind == PixelClass::Object) ++objectSamples;
          }
        colour = {r / (n * n), g / (n * n), b / (n * n)};
        // An object covering half the samples or more claims the pixel, for instance 8 of 16.
        object = 2 * objectSamples >= n * n;
      }
      maskBytes[static_cast<std::size_t>(y) * w + x] = object ? 0 : 1;
      float* out = &channels[(static_cast<std::size_t>(y) * w + x) * 3];
      out[0] = static_cast<float>(colour.r);
      out[1] = static_cast<float>(colour.g);
      out[2] = static_cast<float>(colour.b);
    }
  });

  TriangleIdImage ids;
  // Ids get a pass of their own with a single ray per pixel, since an average of ids would name no
  // triangle. -1 remains where the ray meets no mesh.
  if (scene.triangleIds) {
    ids.width = w;
    ids.height = h;
    ids.ids.assign(static_cast<std::size_t>(w) * h, -1);
    ForRows(h, [&](int y) {
      for (int x = 0; x < w; ++x) ids.ids[static_cast<std::size_t>(y) * w + x] = traceAt(x + 0.5, y + 0.5).triangle;
    });
  }

  // From here the order imitates a camera: exposure and uneven light first, then blur, then noise,
  // and rounding to bytes last. Channels may leave 0 to 255 in between, because clamping waits for
  // the end.
  if (scene.exposure != 1)
    for (float& v : channels) v = static_cast<float>(v * scene.exposure);

  if (scene.gradient > 0) {
    const double a = Radians(scene.gradientAngleDeg), ca = std::cos(a), sa = std::sin(a);
    // The farthest reach of the image along the gradient's direction, so p runs from -1 to 1 over
    // the corners. At angle 0 with a gradient of 0.2 the factor goes from 0.8 at the left edge to
    // 1.2 at the right. A one-pixel image has no reach, and p is 0.
    const double half = (std::abs(ca) * (w - 1) + std::abs(sa) * (h - 1)) / 2;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const double p = half > 0 ? ((x - (w - 1) / 2.0) * ca + (y - (h - 1) / 2.0) * sa) / half : 0;
        const double f = 1 + scene.gradient * p;
        float* out = &channels[(static_cast<std::size_t>(y) * w + x) * 3];
        for (int i = 0; i < 3; ++i) out[i] = static_cast<float>(out[i] * f);
      }
  }
  if (scene.blurSigma > 0) GaussianBlur(channels, w, h, scene.blurSigma);
  if (scene.noiseSigma > 0) {
    // Seeding right before the draws and drawing in one thread, channel by channel, makes the
    // noise depend on the seed and the image size alone. Spreading this loop over ForRows would
    // break that.
    CVGRandom::Seed(scene.seed);
    for (float& v : channels) v = static_cast<float>(v + scene.noiseSigma * NormalDraw());
  }

  CVGMemoryArray2D<RGB8> image(w, h);
  RGB8* pixels = image.begin();
  for (std::size_t i = 0; i < static_cast<std::size_t>(w) * h; ++i) {
    auto level = [&](float v) {
      // Written as a negation so that NaN also becomes 0.
      if (!(v > 0)) return std::uint8_t{0};
      if (v >= 255) return std::uint8_t{255};
      return static_cast<std::uint8_t>(std::lround(v));
    };
    pixels[i] = RGB8(level(channels[i * 3]), level(channels[i * 3 + 1]), level(channels[i * 3 + 2]));
  }
  Render render;
  render.image = image;
  render.truth = SceneTruth(scene);
  render.classes = classes;
  render.mask = mask;
  render.triangleIds = std::move(ids);
  return render;
}

// Renders the mesh alone, at its default scale and offset, and returns the mask: 0 on the mesh, 1
// elsewhere. The sheet plane z = 0 is still traced, so parts of the mesh behind it as seen from
// the camera do not count.
CVGMemoryArray2D<char> MeshMask(const Mesh& mesh, const Camera& camera, int width, int height, int supersampling) {
  Scene scene;
  scene.width = width;
  scene.height = height;
  scene.camera = camera;
  scene.supersampling = supersampling;
  MeshObject object;
  object.mesh = mesh;
  scene.meshes.push_back(object);
  return RenderScene(scene).mask;
}

// Built from the centre-ray classes, so along edges it can differ from Render::mask, which goes by
// the share of samples.
CVGMemoryArray2D<char> ObjectMask(const CVGMemoryArray2D<char>& classes) {
  CVGMemoryArray2D<char> mask(classes.Width(), classes.Height());
  auto* out = mask.begin();
  for (const auto* p = classes.cbegin(); p != classes.cend(); ++p, ++out)
    out->value = p->value == static_cast<std::uint8_t>(PixelClass::Object) ? 0 : 1;
  return mask;
}

namespace {

void WriteGrey(const CVGMemoryArray2D<char>& image, const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  // Both permitted formats store bytes without loss, which class numbers need to survive.
  if (extension != ".pgm" && extension != ".png")
    throw MatFixtureError("class and mask images must end in .pgm or .png: " + path.string());
  CVGImageIO::Save(image, path, 0);
}

// 255 where the mask holds the object (0), else 0.
CVGMemoryArray2D<char> MaskFileBytes(const CVGMemoryArray2D<char>& mask) {
  CVGMemoryArray2D<char> bytes(mask.Width(), mask.Height());
  auto* out = bytes.begin();
  for (const auto* p = mask.cbegin(); p != mask.cend(); ++p, ++out) out->value = p->value == 0 ? 255 : 0;
  return bytes;
}

}  // namespace

void WriteClasses(const CVGMemoryArray2D<char>& classes, const std::filesystem::path& path) {
  WriteGrey(classes, path);
}

MaskScore ScoreObjectMask(const CVGMemoryArray2D<char>& classes, const CVGMemoryArray2D<char>& mask,
                          int edgeMargin, bool everyClass) {
  if (classes.Width() != mask.Width() || classes.Height() != mask.Height())
    throw MatFixtureError("class image and mask differ in size");
  MaskScore score;
  const int w = classes.Width(), h = classes.Height();
  // At least 2, because the neighbourhood test below reads two pixels in each direction and must
  // stay inside the image.
  const int margin = std::max(edgeMargin, 2);
  const auto object = static_cast<std::uint8_t>(PixelClass::Object);
  const auto card = static_cast<std::uint8_t>(PixelClass::Card);
  for (int y = margin; y < h - margin; ++y)
    for (int x = margin; x < w - margin; ++x) {
      const std::uint8_t c = classes.ConstRow(y)[x].value;
      // Unless every class is wanted, pixels of the wall, the table and the sheet are left out,
      // and marks there cost nothing.
      if (!everyClass && c != object && c != card) continue;
      // Counts a pixel only if the 5 x 5 block around it has one class, so that small differences
      // along borders do not affect the score.
      bool interior = true;
      for (int dy = -2; dy <= 2 && interior; ++dy)
        for (int dx = -2; dx <= 2 && interior; ++dx) interior = classes.ConstRow(y + dy)[x + dx].value == c;
      if (!interior) continue;
      ++score.scored;
      const bool marked = mask.ConstRow(y)[x].value == 0;
      if (c == object) ++score.object;
      if (marked) ++score.markedObject;
      if (c == object && marked) ++score.both;
    }
  // With 80 object pixels, 70 marked and 60 in both, recall is 60 / 80 = 0.75 and the union is 80
  // + 70 - 60 = 90, so iou is 0.667. Where there is nothing to find or nothing in the union, the
  // score is 1.
  score.recall = score.object > 0 ? static_cast<double>(score.both) / static_cast<double>(score.object) : 1.0;
  const long long either = score.object + score.markedObject - score.both;
  score.iou = either > 0 ? static_cast<double>(score.both) / static_cast<double>(either) : 1.0;
  return score;
}

void WriteObjectMask(const CVGMemoryArray2D<char>& classes, const std::filesystem::path& path) {
  CVGMemoryArray2D<char> bytes(classes.Width(), classes.Height());
  auto* out = bytes.begin();
  for (const auto* p = classes.cbegin(); p != classes.cend(); ++p, ++out)
    out->value = p->value == static_cast<std::uint8_t>(PixelClass::Object) ? 255 : 0;
  WriteGrey(bytes, path);
}

void WriteMask(const CVGMemoryArray2D<char>& mask, const std::filesystem::path& path) {
  WriteGrey(MaskFileBytes(mask), path);
}

namespace {

// A nonzero result tells libtiff that the message has been dealt with, so its global handlers stay
// silent. Errors reach the caller through return values.
int IgnoreTiffMessage(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// With fd >= 0 libtiff works on that descriptor and uses the path as a name only; otherwise it
// opens the path itself. Returns null on failure, and a descriptor passed in is then still the
// caller's to close.
TIFF* OpenTiff(const std::filesystem::path& path, const char* mode, int fd) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options, IgnoreTiffMessage, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, IgnoreTiffMessage, nullptr);
  // Limits a single allocation to 2 GiB, so a damaged header cannot ask for more.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t{1} << 31);
  TIFF* tif = fd >= 0 ? TIFFFdOpenExt(fd, path.c_str(), mode, options) : TIFFOpenExt(path.c_str(), mode, options);
  TIFFOpenOptionsFree(options);
  return tif;
}

bool IsTiffName(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  return extension == ".tif" || extension == ".tiff";
}

}  // namespace

void WriteTriangleIds(const TriangleIdImage& ids, const std::filesystem::path& path) {
  if (!IsTiffName(path)) throw MatFixtureError("triangle ids must go to a .tif or .tiff file: " + path.string());
  if (ids.width < 1 || ids.height < 1 || ids.ids.size() != static_cast<std::size_t>(ids.width) * ids.height)
    throw MatFixtureError("no triangle ids to write");
  CVGAtomicOutputFile out(path);
  // TIFFClose closes the descriptor it was given. Handing it a duplicate leaves the output file's
  // own descriptor open for Commit.
  const int fd = out.IsOpen() ? ::dup(out.Descriptor()) : -1;
  if (fd < 0) throw MatFixtureError("cannot write " + path.string());
  TIFF* tif = OpenTiff(path, "w", fd);
  if (tif == nullptr) {
    ::close(fd);
    throw MatFixtureError("cannot write " + path.string());
  }
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(ids.width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(ids.height));
  TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 32);
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_INT);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_DEFLATE);
  // Must come after the width, sample count and bit depth, from which libtiff works out the
  // default strip size.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
  std::vector<std::int32_t> row(static_cast<std::size_t>(ids.width));
  bool ok = true;
  for (int y = 0; ok && y < ids.height; ++y) {
    // TIFFWriteScanline takes a writable buffer, while ids is const, so each row goes through a
    // copy.
    std::copy_n(ids.ids.begin() + static_cast<std::ptrdiff_t>(y) * ids.width, ids.width, row.begin());
    ok = TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y), 0) == 1;
  }
  // TIFFClose returns nothing, so flushing first is the way to learn of a failed write. The file
  // is closed before Commit so that everything has been written by then.
  if (TIFFFlush(tif) != 1) ok = false;
  TIFFClose(tif);
  if (!ok || !out.Commit()) throw MatFixtureError(out.Failure("cannot write").Text());
}

TriangleIdImage ReadTriangleIds(const std::filesystem::path& path) {
  TIFF* tif = OpenTiff(path, "r", -1);
  if (tif == nullptr) throw MatFixtureError("cannot read triangle ids from " + path.string());
  // Closes the file on every way out, including the exceptions below.
  std::unique_ptr<TIFF, void (*)(TIFF*)> guard(tif, TIFFClose);
  std::uint32_t width = 0, height = 0;
  std::uint16_t samples = 0, bits = 0, format = 0, planar = PLANARCONFIG_CONTIG;
  // A missing size tag leaves 0 here and is rejected below. The Defaulted calls fill in the
  // standard's values for tags a file may omit.
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  if (samples != 1 || bits != 32 || format != SAMPLEFORMAT_INT || planar != PLANARCONFIG_CONTIG)
    throw MatFixtureError("not a 32-bit signed one-sample image: " + path.string());
  // Checked before the pixel buffer is sized, with the product in 64 bits and the same bound of
  // 2^28 pixels as CheckScene. The scanline must be exactly four bytes per pixel, since
  // TIFFReadScanline writes that many into the row.
  if (width < 1 || height < 1 || std::uint64_t{width} * height > (std::uint64_t{1} << 28) ||
      TIFFScanlineSize64(tif) != std::uint64_t{width} * 4)
    throw MatFixtureError("bad triangle-id image size: " + path.string());
  TriangleIdImage ids;
  ids.width = static_cast<int>(width);
  ids.height = static_cast<int>(height);
  ids.ids.resize(std::size_t{width} * height);
  for (std::uint32_t y = 0; y < height; ++y)
    if (TIFFReadScanline(tif, ids.ids.data() + std::size_t{y} * width, y, 0) != 1)
      throw MatFixtureError("damaged triangle-id image: " + path.string());
  return ids;
}

// The extension picks the format. quality is range-checked for JPEG only, and an EXIF block is
// written for JPEG only.
void WriteImage(const Render& render, const Scene& scene, const std::filesystem::path& path, int quality,
                bool alphaMask) {
  std::string extension = path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  if (alphaMask && extension != ".png") throw MatFixtureError("an alpha mask needs a PNG output: " + path.string());
  if (extension == ".png") {
    if (alphaMask)
      CVGImageIO::SavePNG(path, render.image, MaskFileBytes(render.mask), true);
    else
      CVGImageIO::Save(render.image, path, quality);
    return;
  }
  if (extension != ".jpg" && extension != ".jpeg")
    throw MatFixtureError("output must end in .png, .jpg or .jpeg: " + path.string());
  if (quality < 1 || quality > 100) throw MatFixtureError("JPEG quality must be 1 to 100");
  if (!scene.exif.write) {
    WriteJPEGFile(path, render.image, quality, false);
    return;
  }
  // Encode into a private temporary file, then put the EXIF block after the
  // JFIF header and move the whole into place.
  const std::filesystem::path folder = CVGEnsurePrivateTempFolder();
  std::filesystem::path temporary;
  const int fd = CVGCreatePrivateFile(folder, "fixture", ".jpg", temporary);
  if (fd < 0) throw MatFixtureError("cannot create a temporary file");
  ::close(fd);
  std::vector<std::uint8_t> bytes;
  try {
    WriteJPEGFile(temporary, render.image, quality, false);
    bytes = ReadAll(temporary);
  } catch (...) {
    // The error_code form of remove does not throw, so the original exception is the one passed
    // on.
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw;
  }
  std::error_code ignored;
  std::filesystem::remove(temporary, ignored);
  // A JPEG stream has to begin with the marker FF D8; the size test comes first so that the four
  // bytes can be read.
  if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) throw MatFixtureError("JPEG encoder output damaged");
  std::size_t at = 2;
  // If a JFIF segment follows, the EXIF block goes behind it. Its length is stored high byte first
  // and includes its own two bytes but not the marker, so a length of 16 gives position 4 + 16 =
  // 20. Otherwise the block goes right behind the start marker.
  if (bytes[2] == 0xFF && bytes[3] == 0xE0 && bytes.size() >= 6) at = 4 + (bytes[4] << 8 | bytes[5]);
  if (at > bytes.size()) throw MatFixtureError("JPEG encoder output damaged");
  const std::vector<std::uint8_t> payload = ExifPayload(scene.exif, render.image.Width(), render.image.Height());
  std::vector<std::uint8_t> segment{0xFF, 0xE1};
  // The segment length is high byte first, unlike the payload's own numbers, and counts its two
  // bytes. With 16 bits available, the payload, including the make and model texts, must not
  // exceed 65533 bytes.
  segment.push_back(static_cast<std::uint8_t>((payload.size() + 2) >> 8));
  segment.push_back(static_cast<std::uint8_t>((payload.size() + 2) & 0xFF));
  segment.insert(segment.end(), payload.begin(), payload.end());
  bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), segment.begin(), segment.end());
  WriteBytes(path, bytes);
}

std::string TruthJson(const Truth& truth) {
  const Camera& c = truth.camera;
  std::string out = "{\n";
  auto number = [&](double v) { AppendNumber(out, v); };
  auto list = [&](const double* v, int count) {
    out += "[";
    for (int i = 0; i < count; ++i) {
      if (i) out += ", ";
      number(v[i]);
    }
    out += "]";
  };
  out += "  \"width\": " + std::to_string(truth.width) + ",\n";
  out += "  \"height\": " + std::to_string(truth.height) + ",\n";
  // K holds positive focal lengths. With x pointing left and y up in camera coordinates, a reader
  // must use u = x0 - fx x / z and v = y0 - fy y / z, as ProjectCamera does.
  const double K[3][3] = {{c.fx, 0, c.x0}, {0, c.fy, c.y0}, {0, 0, 1}};
  out += "  \"K\": [";
  for (int i = 0; i < 3; ++i) {
    if (i) out += ", ";
    list(K[i], 3);
  }
  out += "],\n  \"R\": [";
  for (int i = 0; i < 3; ++i) {
    if (i) out += ", ";
    list(&c.R[3 * i], 3);
  }
  out += "],\n  \"t\": ";
  list(c.t.data(), 3);
  out += ",\n  \"k1\": ";
  number(c.k1);
  out += ",\n  \"k2\": ";
  number(c.k2);
  out += ",\n  \"k1_norm\": ";
  number(truth.k1Norm);
  out += ",\n  \"k2_norm\": ";
  number(truth.k2Norm);
  out += ",\n  \"camera_centre\": ";
  list(truth.cameraCentre.data(), 3);
  out += ",\n  \"dots\": [";
  for (std::size_t i = 0; i < truth.dots.size(); ++i) {
    const DotTruth& d = truth.dots[i];
    out += i ? ",\n    " : "\n    ";
    out += "{\"group\": " + std::to_string(d.group) + ", \"ring\": " + std::to_string(d.ring) +
           ", \"cell\": " + std::to_string(d.cell) + ", \"large\": " + (d.large ? "true" : "false");
    // The lens grid repeats group and ring under the names row and column, which is what they mean
    // for that figure.
    if (truth.figure == Figure::LensGrid)
      out += ", \"row\": " + std::to_string(d.group) + ", \"column\": " + std::to_string(d.ring);
    out += ", \"mat\": ";
    const double mat[2] = {d.matX, d.matY};
    list(mat, 2);
    out += ", \"radius\": ";
    number(d.radius);
    out += ", \"projected\": ";
    list(d.projectedCentre.data(), 2);
    out += ", \"centroid\": ";
    list(d.discCentroid.data(), 2);
    out += ", \"area\": ";
    number(d.area);
    out += ", \"visible\": ";
    out += d.visible ? "true" : "false";
    out += ", \"visible_fraction\": ";
    number(d.visibleFraction);
    out += "}";
  }
  out += "\n  ]\n}\n";
  return out;
}

std::string ObjectsJson(const Scene& scene, const std::vector<std::string>& meshFiles) {
  std::string out = "[";
  auto triple = [&](const std::array<double, 3>& v) {
    out += "[";
    for (int i = 0; i < 3; ++i) {
      if (i) out += ", ";
      AppendNumber(out, v[static_cast<std::size_t>(i)]);
    }
    out += "]";
  };
  // Begins with a comma, so it has to follow another member of the object. A flat albedo writes
  // nothing.
  auto albedoJson = [&](const Albedo& a) {
    if (a.kind == Albedo::Kind::HueGradient) {
      out += ", \"albedo\": {\"kind\": \"hue_gradient\", \"axis\": ";
      triple(a.axis);
      out += ", \"period\": ";
      AppendNumber(out, a.period);
      out += ", \"saturation\": ";
      AppendNumber(out, a.saturation);
      out += ", \"value\": ";
      AppendNumber(out, a.value);
      out += "}";
    } else if (a.kind == Albedo::Kind::Checker) {
      out += ", \"albedo\": {\"kind\": \"checker\", \"cell\": ";
      AppendNumber(out, a.cell);
      out += "}";
    }
  };
  // Counts triangles mesh by mesh like the SceneGeometry constructor, so the numbers written here
  // match the ids in the triangle-id image.
  std::size_t firstId = 0;
  // Shared by the three loops: the first object of any type starts without a comma, and each later
  // one gets it from the object before.
  const char* separator = "\n    ";
  for (const Box& box : scene.boxes) {
    out += separator;
    out += "{\"type\": \"box\", \"centre\": ";
    triple(box.centre);
    out += ", \"half_size\": ";
    triple(box.halfSize);
    albedoJson(box.albedo);
    out += "}";
    separator = ",\n    ";
  }
  for (const Sphere& ball : scene.spheres) {
    out += separator;
    out += "{\"type\": \"sphere\", \"centre\": ";
    triple(ball.centre);
    out += ", \"radius\": ";
    AppendNumber(out, ball.radius);
    albedoJson(ball.albedo);
    out += "}";
    separator = ",\n    ";
  }
  for (std::size_t i = 0; i < scene.meshes.size(); ++i) {
    const MeshObject& object = scene.meshes[i];
    out += separator;
    out += "{\"type\": \"mesh\", \"file\": ";
    // meshFiles runs parallel to scene.meshes but may be shorter; a mesh without a name gets null.
    out += i < meshFiles.size() && !meshFiles[i].empty() ? tooljson::String(meshFiles[i]) : std::string("null");
    out += ", \"scale\": ";
    AppendNumber(out, object.scale);
    out += ", \"offset\": ";
    triple(object.offset);
    out += ", \"vertices\": " + std::to_string(object.mesh.vertices.size()) +
           ", \"triangles\": " + std::to_string(object.mesh.triangles.size());
    if (scene.triangleIds) out += ", \"first_triangle_id\": " + std::to_string(firstId);
    firstId += object.mesh.triangles.size();
    albedoJson(object.albedo);
    out += "}";
    separator = ",\n    ";
  }
  out += scene.boxes.empty() && scene.spheres.empty() && scene.meshes.empty() ? "]" : "\n  ]";
  return out;
}

}  // namespace matfixture
