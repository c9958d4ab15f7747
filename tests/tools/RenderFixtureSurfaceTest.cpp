// The fixture renderer's object surfaces: the triangle-id image against a
// brute-force ray cast, procedural albedo and lighting against the surface
// point under each pixel, the exposure gain, and the command line that
// writes them.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "imaging/CVGImageIO.h"
#include "tests/support/JsonReader.h"
#include "tests/support/MatFixture.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ToolRun.h"

namespace {

using namespace matfixture;
using RGB8 = CVGPixelOf<CVGRGBCl, char>;
using V3 = std::array<double, 3>;

V3 Sub(const V3& a, const V3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double Dot3(const V3& a, const V3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
V3 Cross3(const V3& a, const V3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// The ray of image point (u, v) of an undistorted camera: origin and world
// direction.
struct Ray {
  V3 o, d;
  V3 At(double t) const { return {o[0] + t * d[0], o[1] + t * d[1], o[2] + t * d[2]}; }
};
Ray PixelRay(const Camera& c, double u, double v) {
  const V3 dc{-(u - c.x0) / c.fx, -(v - c.y0) / c.fy, 1};
  const auto& R = c.R;
  Ray ray;
  for (int i = 0; i < 3; ++i) {
    ray.o[i] = -(R[i] * c.t[0] + R[3 + i] * c.t[1] + R[6 + i] * c.t[2]);
    ray.d[i] = R[i] * dc[0] + R[3 + i] * dc[1] + R[6 + i] * dc[2];
  }
  return ray;
}

// Where the ray meets the triangle's plane inside it, by the signed volumes
// of the ray against each edge; the smallest of the three normalised edge
// volumes tells how far inside the hit lies (negative: outside).
bool RayTriangle(const Ray& ray, const V3& a, const V3& b, const V3& c, double& t, double& inside) {
  const V3 n = Cross3(Sub(b, a), Sub(c, a));
  const double along = Dot3(n, ray.d);
  if (along == 0) return false;
  t = Dot3(n, Sub(a, ray.o)) / along;
  if (!(t > 0)) return false;
  const V3 pa = Sub(a, ray.o), pb = Sub(b, ray.o), pc = Sub(c, ray.o);
  const double e0 = Dot3(ray.d, Cross3(pa, pb)), e1 = Dot3(ray.d, Cross3(pb, pc)), e2 = Dot3(ray.d, Cross3(pc, pa));
  const double sum = e0 + e1 + e2;
  inside = std::min({e0 / sum, e1 / sum, e2 / sum});
  return true;
}

double RaySlab(const Ray& ray, const Box& box) {
  double t0 = 0, t1 = std::numeric_limits<double>::infinity();
  for (int k = 0; k < 3; ++k) {
    double a = (box.centre[k] - box.halfSize[k] - ray.o[k]) / ray.d[k];
    double b = (box.centre[k] + box.halfSize[k] - ray.o[k]) / ray.d[k];
    if (a > b) std::swap(a, b);
    t0 = std::max(t0, a);
    t1 = std::min(t1, b);
  }
  return t0 <= t1 ? t0 : std::numeric_limits<double>::infinity();
}

Mesh CubeMesh(const V3& lo, const V3& hi) {
  Mesh m;
  for (int k = 0; k < 8; ++k) m.vertices.push_back({(k & 1) ? hi[0] : lo[0], (k & 2) ? hi[1] : lo[1], (k & 4) ? hi[2] : lo[2]});
  const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& f : faces) {
    m.triangles.push_back({f[0], f[1], f[2]});
    m.triangles.push_back({f[0], f[2], f[3]});
  }
  return m;
}

// Two meshes (a cube split into twelve triangles, then a placed
// tetrahedron), partly hidden by a box, over the mat: every pixel whose
// centre ray meets no triangle edge within 1e-6 of its triangle carries the
// triangle a brute-force cast finds first, numbered over both meshes, or -1.
TEST(RenderFixtureSurface, TriangleIdsAreTheFirstTriangleOnEachPixelCentreRay) {
  Scene scene;
  scene.width = 200;
  scene.height = 150;
  scene.supersampling = 1;
  scene.camera = LookAtCamera(200, 150, 260, 20, 35, 5, 4.5);
  MeshObject cube;
  cube.mesh = CubeMesh({-0.4, -0.4, 0.0}, {0.4, 0.4, 0.7});
  MeshObject tet;
  tet.mesh = ParseOFF("OFF\n4 4 0\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n3 0 2 1\n3 0 1 3\n3 0 3 2\n3 1 2 3\n");
  tet.scale = 0.5;
  tet.offset = {0.1, -1.0, 0.05};
  scene.meshes = {cube, tet};
  Box occluder;
  occluder.centre = {0.9, 0.1, 0.3};
  occluder.halfSize = {0.1, 0.15, 0.3};
  scene.boxes.push_back(occluder);
  const Render plain = RenderScene(scene);
  EXPECT_EQ(plain.triangleIds.ids.size(), 0u);
  scene.triangleIds = true;
  const Render render = RenderScene(scene);
  const TriangleIdImage& ids = render.triangleIds;
  ASSERT_EQ(ids.width, 200);
  ASSERT_EQ(ids.height, 150);
  // Asking for the ids leaves the photograph as it was.
  const CVGMemoryArray2D<RGB8> a(plain.image), b(render.image);
  EXPECT_TRUE(std::equal(a.cbegin(), a.cend(), b.cbegin()));

  struct Tri {
    V3 a, b, c;
  };
  std::vector<Tri> triangles;
  for (const MeshObject& object : scene.meshes)
    for (const auto& t : object.mesh.triangles) {
      auto placed = [&](int v) {
        const auto& p = object.mesh.vertices[static_cast<std::size_t>(v)];
        return V3{object.scale * p[0] + object.offset[0], object.scale * p[1] + object.offset[1],
                  object.scale * p[2] + object.offset[2]};
      };
      triangles.push_back({placed(t[0]), placed(t[1]), placed(t[2])});
    }

  int compared = 0, mismatched = 0;
  std::vector<int> seen(triangles.size() + 1, 0);
  for (int r = 0; r < ids.height; ++r)
    for (int c = 0; c < ids.width; ++c) {
      const Ray ray = PixelRay(scene.camera, c + 0.5, r + 0.5);
      double nearest = RaySlab(ray, occluder);
      if (ray.d[2] < 0) nearest = std::min(nearest, -ray.o[2] / ray.d[2]);  // the mat plane
      int expected = -1;
      bool ambiguous = false;
      for (std::size_t i = 0; i < triangles.size(); ++i) {
        double t = 0, inside = 0;
        if (!RayTriangle(ray, triangles[i].a, triangles[i].b, triangles[i].c, t, inside) || inside < -1e-6) continue;
        if (inside < 1e-6) ambiguous = true;
        if (t < nearest) {
          nearest = t;
          expected = static_cast<int>(i);
        }
      }
      if (ambiguous) continue;
      ++compared;
      ++seen[static_cast<std::size_t>(expected + 1)];
      if (ids.At(c, r) != expected && ++mismatched <= 5)
        ADD_FAILURE() << "pixel " << c << "," << r << ": " << ids.At(c, r) << " instead of " << expected;
    }
  EXPECT_EQ(mismatched, 0);
  EXPECT_GT(compared, 29000);
  EXPECT_GT(seen[0], 1000);  // none
  // The cube's top and two sides, and the tetrahedron's slanted face after the cube's 12.
  EXPECT_GE(std::count_if(seen.begin() + 1, seen.begin() + 13, [](int n) { return n > 20; }), 6);
  EXPECT_GE(std::count_if(seen.begin() + 13, seen.end(), [](int n) { return n > 20; }), 1);

  // Through a file and back.
  const ScratchFolder folder;
  WriteTriangleIds(ids, folder.path / "ids.tif");
  const TriangleIdImage back = ReadTriangleIds(folder.path / "ids.tif");
  EXPECT_EQ(back.width, ids.width);
  EXPECT_EQ(back.height, ids.height);
  EXPECT_EQ(back.ids, ids.ids);
  EXPECT_THROW(WriteTriangleIds(ids, folder.path / "ids.png"), MatFixtureError);
  EXPECT_THROW(WriteTriangleIds(TriangleIdImage(), folder.path / "none.tif"), MatFixtureError);
  EXPECT_FALSE(std::filesystem::exists(folder.path / "none.tif"));
  // An 8-bit colour TIFF is not an id image.
  CVGImageIO::Save(render.image, folder.path / "colour.tif", 90);
  EXPECT_THROW(ReadTriangleIds(folder.path / "colour.tif"), MatFixtureError);
  std::ofstream(folder.path / "short.tif") << "II*\0";
  EXPECT_THROW(ReadTriangleIds(folder.path / "short.tif"), MatFixtureError);
}

TEST(RenderFixtureSurface, AlbedoFormulas) {
  Albedo hue;
  hue.kind = Albedo::Kind::HueGradient;
  hue.axis = {0, 2, 0};  // one turn per 0.5 along y
  const Colour flat{1, 2, 3};
  const double v = 0.9 * 255, low = v * (1 - 0.7);
  struct Case {
    double y;
    Colour expected;
  };
  const Case cases[] = {{0.0, {v, low, low}},           {1.0 / 12, {v, v, low}},  {1.0 / 6, {low, v, low}},
                        {0.25, {low, v, v}},             {1.0 / 3, {low, low, v}}, {5.0 / 12, {v, low, v}},
                        {-0.25, {low, v, v}},            {0.5, {v, low, low}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.y);
    const Colour got = AlbedoAt(hue, flat, {7, c.y, -3});
    EXPECT_NEAR(got.r, c.expected.r, 1e-9);
    EXPECT_NEAR(got.g, c.expected.g, 1e-9);
    EXPECT_NEAR(got.b, c.expected.b, 1e-9);
  }
  // The hue wraps round without a jump.
  const Colour before = AlbedoAt(hue, flat, {0, 0.5 - 1e-7, 0}), after = AlbedoAt(hue, flat, {0, 0.5 + 1e-7, 0});
  EXPECT_NEAR(before.g, after.g, 1e-3);
  EXPECT_NEAR(before.b, after.b, 1e-3);

  Albedo checker;
  checker.kind = Albedo::Kind::Checker;
  const Colour cell = AlbedoAt(checker, flat, {-0.05, 0.15, 0.75});
  EXPECT_EQ(cell.r, 40 + 25 * 7);  // cell -1
  EXPECT_EQ(cell.g, 40 + 25 * 1);
  EXPECT_EQ(cell.b, 40 + 25 * 7);
  const Colour same = AlbedoAt(Albedo(), flat, {1, 2, 3});
  EXPECT_EQ(same.r, 1);
  EXPECT_EQ(same.b, 3);
}

// A box, a sphere and a mesh, each alone and unlit, seen from above: every
// pixel well inside the object's top records the albedo at the point its
// centre ray meets; lit, the box's top records it times the light's shade.
TEST(RenderFixtureSurface, PixelsRecordTheAlbedoWhereTheirRayMeetsTheSurface) {
  Albedo hue;
  hue.kind = Albedo::Kind::HueGradient;
  hue.axis = {1, 0.5, 0};
  hue.period = 0.7;
  Albedo checker;
  checker.kind = Albedo::Kind::Checker;
  checker.cell = 0.07;

  enum Object { BoxTop, SphereCap, MeshTop };
  for (const Object object : {BoxTop, SphereCap, MeshTop})
    for (const Albedo& albedo : {hue, checker}) {
      SCOPED_TRACE(std::to_string(object) + (albedo.kind == Albedo::Kind::Checker ? " checker" : " hue"));
      Scene scene;
      scene.width = 160;
      scene.height = 120;
      scene.supersampling = 1;
      scene.lightObjects = false;
      scene.camera = LookAtCamera(160, 120, 200, 30, 70, 0, 4);
      // Where the centre ray of pixel (c, r) meets the surface; false when
      // too near the object's edge to be sure which surface the pixel shows.
      std::function<bool(const Ray&, V3&)> surface;
      if (object == BoxTop) {
        Box box;
        box.centre = {0, 0, 0.3};
        box.halfSize = {0.4, 0.3, 0.3};
        box.albedo = albedo;
        scene.boxes.push_back(box);
        surface = [](const Ray& ray, V3& p) {
          p = ray.At((0.6 - ray.o[2]) / ray.d[2]);
          return std::abs(p[0]) < 0.38 && std::abs(p[1]) < 0.28;
        };
      } else if (object == SphereCap) {
        Sphere ball;
        ball.centre = {0, 0, 0.5};
        ball.radius = 0.5;
        ball.albedo = albedo;
        scene.spheres.push_back(ball);
        surface = [](const Ray& ray, V3& p) {
          const V3 oc = Sub(ray.o, {0, 0, 0.5});
          const double a = Dot3(ray.d, ray.d), b = Dot3(oc, ray.d), c = Dot3(oc, oc) - 0.25;
          const double disc = b * b - a * c;
          if (disc < 0.05 * a * 0.25) return false;  // near the outline
          p = ray.At((-b - std::sqrt(disc)) / a);
          return true;
        };
      } else {
        MeshObject quad;
        quad.mesh = ParseOFF("OFF\n4 2 0\n-1 -1 0\n1 -1 0\n1 1 0\n-1 1 0\n3 0 1 2\n3 0 2 3\n");
        quad.scale = 0.45;
        quad.offset = {0, 0, 0.4};
        quad.albedo = albedo;
        scene.meshes.push_back(quad);
        surface = [](const Ray& ray, V3& p) {
          p = ray.At((0.4 - ray.o[2]) / ray.d[2]);
          return std::abs(p[0]) < 0.43 && std::abs(p[1]) < 0.43;
        };
      }
      const Render render = RenderScene(scene);
      const CVGMemoryArray2D<RGB8> image(render.image);
      int checked = 0;
      for (int r = 0; r < scene.height; ++r)
        for (int c = 0; c < scene.width; ++c) {
          V3 p;
          if (!surface(PixelRay(scene.camera, c, r), p)) continue;
          const Colour expected = AlbedoAt(albedo, {0, 0, 0}, p);
          const RGB8 got = image.GetPixel(c, r);
          ++checked;
          ASSERT_NEAR(got.r, expected.r, 0.51) << c << "," << r;
          ASSERT_NEAR(got.g, expected.g, 0.51) << c << "," << r;
          ASSERT_NEAR(got.b, expected.b, 0.51) << c << "," << r;
          if (albedo.kind == Albedo::Kind::Checker) {
            // The colour names the cell: 40 + 25 (floor(p / cell) mod 8).
            const int levels[3] = {got.r, got.g, got.b};
            for (int k = 0; k < 3; ++k) {
              const auto cellIndex = static_cast<long long>(std::floor(p[static_cast<std::size_t>(k)] / 0.07));
              EXPECT_EQ(levels[k], 40 + 25 * (((cellIndex % 8) + 8) % 8));
            }
          }
        }
      EXPECT_GT(checked, 500);

      if (object == BoxTop) {
        // Lit from (0.4, 0.3, 0.85): the top (normal +z) takes
        // 0.35 + 0.65 * 0.85 / |(0.4, 0.3, 0.85)| of its albedo.
        scene.lightObjects = true;
        const CVGMemoryArray2D<RGB8> lit(RenderScene(scene).image);
        const double shade = 0.35 + 0.65 * 0.85 / std::sqrt(0.4 * 0.4 + 0.3 * 0.3 + 0.85 * 0.85);
        for (int r = 0; r < scene.height; r += 3)
          for (int c = 0; c < scene.width; c += 3) {
            V3 p;
            if (!surface(PixelRay(scene.camera, c, r), p)) continue;
            const Colour expected = AlbedoAt(albedo, {0, 0, 0}, p);
            ASSERT_NEAR(lit.GetPixel(c, r).g, shade * expected.g, 0.51) << c << "," << r;
          }
      }
    }
}

// The gain scales every level before rounding, and levels clip at 255.
TEST(RenderFixtureSurface, ExposureScalesEveryLevel) {
  Scene scene;
  scene.width = 160;
  scene.height = 120;
  scene.camera = LookAtCamera(160, 120, 150, 10, 40, 0, 3.5);
  Sphere ball;
  ball.albedo.kind = Albedo::Kind::HueGradient;
  scene.spheres.push_back(ball);
  const CVGMemoryArray2D<RGB8> base(RenderScene(scene).image);
  for (const double gain : {0.45, 1.7}) {
    SCOPED_TRACE(gain);
    scene.exposure = gain;
    const CVGMemoryArray2D<RGB8> scaled(RenderScene(scene).image);
    int worst = 0, clipped = 0;
    for (int r = 0; r < scene.height; ++r)
      for (int c = 0; c < scene.width; ++c) {
        const RGB8 p = base.GetPixel(c, r), q = scaled.GetPixel(c, r);
        const int in[3] = {p.r, p.g, p.b}, out[3] = {q.r, q.g, q.b};
        for (int k = 0; k < 3; ++k) {
          // Each level was rounded once before the gain and once after.
          const double expected = std::min(255.0, gain * in[k]);
          worst = std::max(worst, static_cast<int>(std::ceil(std::abs(out[k] - expected) - 0.5 * (1 + gain) - 1e-9)));
          if (out[k] == 255 && in[k] < 255) ++clipped;
        }
      }
    EXPECT_LE(worst, 0);
    if (gain > 1) {
      EXPECT_GT(clipped, 100);
    }
  }
  scene.exposure = 0;
  EXPECT_THROW(RenderScene(scene), MatFixtureError);
  scene.exposure = 1;
  scene.spheres[0].albedo.period = 0;
  EXPECT_THROW(RenderScene(scene), MatFixtureError);
  scene.spheres[0].albedo = Albedo();
  scene.spheres[0].albedo.kind = Albedo::Kind::Checker;
  scene.spheres[0].albedo.cell = -1;
  EXPECT_THROW(RenderScene(scene), MatFixtureError);
}

TEST(RenderFixtureSurface, CommandLineWritesIdsAndNamesThemInTheTruth) {
  const ScratchFolder folder;
  std::ofstream(folder.path / "tet.off") << "OFF\n4 4 0\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n3 0 2 1\n3 0 1 3\n3 0 3 2\n3 1 2 3\n";
  const std::string tool = TAVO_RENDER_FIXTURE;
  const std::string p = folder.path.string() + "/";
  const ToolRun run = RunTool(tool + " " + p + "view.png --size 120x90 --supersample 2 --mesh " + p +
                              "tet.off,0.5 --sphere 0.6,0,0.2,0.2 --albedo checker,0.05 --unlit --exposure 0.8"
                              " --triangle-ids " + p + "view.tif");
  ASSERT_EQ(run.status, 0);
  const tooljson::Value truth = tooljson::Parse(run.out);
  EXPECT_EQ(truth["triangle_ids"].text, p + "view.tif");
  EXPECT_EQ(truth["triangle_id_values"]["none"].Int(), -1);
  EXPECT_EQ(truth["exposure"].Number(), 0.8);
  EXPECT_EQ(truth["objects"][1]["first_triangle_id"].Int(), 0);
  EXPECT_EQ(truth["objects"][0]["albedo"]["kind"].text, "checker");
  EXPECT_EQ(truth["objects"][1]["albedo"]["cell"].Number(), 0.05);
  const TriangleIdImage ids = ReadTriangleIds(p + "view.tif");
  ASSERT_EQ(ids.width, 120);
  ASSERT_EQ(ids.height, 90);
  std::vector<int> count(5, 0);
  for (const std::int32_t id : ids.ids) {
    ASSERT_GE(id, -1);
    ASSERT_LE(id, 3);
    ++count[static_cast<std::size_t>(id + 1)];
  }
  EXPECT_GT(count[0], 5000);
  EXPECT_GT(*std::max_element(count.begin() + 1, count.end()), 50);

  const std::vector<std::string> refused = {"--triangle-ids " + p + "x.png", "--albedo stripes",
                                           "--albedo hue,1,0,0,1,0.5", "--exposure 0", "--exposure -1"};
  for (const std::string& bad : refused)
    EXPECT_EQ(RunTool(tool + " " + p + "x.png " + bad + " 2>/dev/null").status, 2) << bad;
  EXPECT_FALSE(std::filesystem::exists(p + "x.png"));
}

}  // namespace
