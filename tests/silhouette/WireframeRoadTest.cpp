// The wireframe road end to end: a vase with a handle (a solid of revolution
// with a torus through its side, genus 1) rendered on the mat by the fixture
// renderer from two rings of twelve views, noise and blur on, the masks in
// the PNG alpha; build-model locates the cameras from the mat and generates
// the surface. The mesh is checked against the true surface, the masks, a
// voxel carving over the same masks, and the hull of one view fewer. Also
// the tool's malformed inputs.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "../support/ToolRun.h"
#include "engine/ZEL.h"
#include "tests/support/HullChecks.h"
#include "tests/support/HullViews.h"
#include "tests/support/JsonReader.h"
#include "tests/support/ScratchFolder.h"

namespace {

namespace fs = std::filesystem;
using Vec = CVGFixedSizeVector<3>;

std::string Quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// The vase: radius 0.16 + 0.04 sin(3 pi z / h) about the z axis up to h =
// 0.5, capped; the handle a torus (radii 0.13 and 0.035) in the xz-plane
// centred at (0.2, 0, 0.26), half of it outside the body.
void WriteVase(const fs::path& path) {
  std::ofstream out(path);
  out.imbue(std::locale::classic());
  const double pi = std::numbers::pi;
  const int nu = 48, nz = 16;
  const double h = 0.5;
  for (int j = 0; j <= nz; ++j) {
    const double z = h * j / nz, r = 0.16 + 0.04 * std::sin(1.5 * pi * z / h);
    for (int i = 0; i < nu; ++i)
      out << "v " << r * std::cos(2 * pi * i / nu) << ' ' << r * std::sin(2 * pi * i / nu) << ' ' << z << '\n';
  }
  const int bottom = (nz + 1) * nu + 1, top = bottom + 1;  // 1-based
  out << "v 0 0 0\nv 0 0 " << h << '\n';
  const int mu = 32, mv = 12, handle = top + 1;
  for (int i = 0; i < mu; ++i)
    for (int j = 0; j < mv; ++j) {
      const double u = 2 * pi * i / mu, v = 2 * pi * j / mv, w = 0.13 + 0.035 * std::cos(v);
      out << "v " << 0.2 + w * std::cos(u) << ' ' << 0.035 * std::sin(v) << ' ' << 0.26 + w * std::sin(u) << '\n';
    }
  auto face = [&](int a, int b, int c) { out << "f " << a << ' ' << b << ' ' << c << '\n'; };
  for (int j = 0; j < nz; ++j)
    for (int i = 0; i < nu; ++i) {
      const int a = j * nu + i + 1, b = j * nu + (i + 1) % nu + 1, c = b + nu, d = a + nu;
      face(a, b, c);
      face(a, c, d);
    }
  for (int i = 0; i < nu; ++i) {
    face(bottom, (i + 1) % nu + 1, i + 1);
    face(top, nz * nu + i + 1, nz * nu + (i + 1) % nu + 1);
  }
  for (int i = 0; i < mu; ++i)
    for (int j = 0; j < mv; ++j) {
      const int a = handle + i * mv + j, b = handle + ((i + 1) % mu) * mv + j;
      const int c = handle + ((i + 1) % mu) * mv + (j + 1) % mv, d = handle + i * mv + (j + 1) % mv;
      face(a, c, b);
      face(a, d, c);
    }
}

struct Mesh {
  hvector<ZELFloatVector3> vertices;
  hvector<ZELSimpleTriangle> triangles;
};

Mesh ReadObj(const fs::path& path) {
  const matfixture::Mesh m = matfixture::ReadMesh(path);
  Mesh mesh;
  for (const auto& p : m.vertices)
    mesh.vertices.push_back({static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])});
  for (const auto& t : m.triangles) mesh.triangles.push_back({t[0], t[1], t[2]});
  return mesh;
}

// The rendered set, in a folder shared by the tests of this file. Each test
// renders the views it reads and that are not there yet: the malformed
// inputs need three photographs, not the rings.
class WireframeRoad : public testing::Test {
protected:
  static void SetUpTestSuite() {
    scratch = new ScratchFolder("tavo-wireframe-road");
    const fs::path root = scratch->path;
    fs::create_directories(root / "photos");
    fs::create_directories(root / "truth");
    WriteVase(root / "vase.obj");
  }
  static void TearDownTestSuite() {
    delete scratch;
    scratch = nullptr;
  }
  // The views numbered k (azimuth 30 k + elevation / 5) at the elevations.
  static void RenderViews(const std::vector<std::pair<int, int>>& views) {
    const fs::path root = scratch->path;
    std::string commands;
    for (const auto& [elevation, k] : views) {
      const int azimuth = 30 * k + elevation / 5;
      char stem[32];
      std::snprintf(stem, sizeof stem, "e%02d-a%03d", elevation, azimuth);
      if (fs::exists(root / "photos" / (std::string(stem) + ".png"))) continue;
      commands += std::string(TAVO_RENDER_FIXTURE) + " " + Quoted(root / "photos" / (std::string(stem) + ".png")) +
                  " --size 640x480 --mesh " + Quoted(root / "vase.obj") + " --azimuth " + std::to_string(azimuth) +
                  " --elevation " + std::to_string(elevation) +
                  " --alpha-mask --supersample 2 --noise 2 --blur 0.6 --mask " +
                  Quoted(root / "truth" / (std::string(stem) + ".pgm")) + " --truth " +
                  Quoted(root / "truth" / (std::string(stem) + ".json")) + "\n";
    }
    if (commands.empty()) return;
    std::ofstream(root / "render.sh") << commands;
    const ToolRun render = RunTool("xargs -P 3 -I{} sh -c '{}' < " + Quoted(root / "render.sh") + " > /dev/null");
    ASSERT_EQ(render.status, 0);
  }
  // The two rings of twelve views.
  static void RenderRings() {
    std::vector<std::pair<int, int>> views;
    for (int elevation : {25, 45})
      for (int k = 0; k < 12; ++k) views.emplace_back(elevation, k);
    RenderViews(views);
  }
  static ScratchFolder* scratch;
};
ScratchFolder* WireframeRoad::scratch = nullptr;

TEST_F(WireframeRoad, CamerasFromTheMatAndTheSurface) {
  ASSERT_NO_FATAL_FAILURE(RenderRings());
  const fs::path root = scratch->path;
  const matfixture::Mesh truth = matfixture::ReadMesh(root / "vase.obj");
  const std::vector<hullviews::View> views = hullviews::LoadViews(root / "truth");
  ASSERT_EQ(views.size(), 24u);

  // Cameras located from the mat, then the wireframe at threshold 0; the
  // project saved, then the wireframe again from it at threshold 2.
  const ToolRun first = RunTool(std::string(TAVO_BUILD_MODEL) +
                                " --stages cameras,wireframe --auto-merge on --decimation-threshold 0 --obj " +
                                Quoted(root / "t0.obj") + " --save " + Quoted(root / "vase.zel") + " " +
                                Quoted(root / "photos") + " 2>/dev/null");
  ASSERT_EQ(first.status, 0) << first.out;
  const tooljson::Value json = tooljson::Parse(first.out);
  EXPECT_EQ(json["stages"]["cameras"]["solved"].Int(), 24) << first.out;
  const auto& wireframe = json["stages"]["wireframe"];
  EXPECT_EQ(wireframe["views"].Int(), 24) << first.out;
  EXPECT_EQ(wireframe["dropped_views"].Int(), 0);
  // No camera of the rings is below 20 degrees over the mat: no top view.
  EXPECT_EQ(wireframe["top_views"]["marked"].Int(), 0);
  EXPECT_EQ(wireframe["detail"]["max"].Int(), wireframe["mesh"]["vertices"].Int());
  const ToolRun second = RunTool(std::string(TAVO_BUILD_MODEL) + " --stages wireframe --decimation-threshold 2 --obj " +
                                 Quoted(root / "t2.obj") + " " + Quoted(root / "vase.zel") + " 2>/dev/null");
  ASSERT_EQ(second.status, 0) << second.out;

  double pixel = 0;  // mat units per pixel at the object, largest over the views
  for (const hullviews::View& v : views) {
    const CVGPoint3D c = v.camera.CameraCentre();
    const double depth = std::sqrt(c.x * c.x + c.y * c.y + (c.z - 0.25) * (c.z - 0.25));
    pixel = std::max(pixel, depth / v.camera.Intrinsics().Fx());
  }

  for (const auto& [file, s] : {std::pair{"t0.obj", 1.0}, std::pair{"t2.obj", 3.0}}) {
    SCOPED_TRACE(file);
    const Mesh mesh = ReadObj(root / file);
    ASSERT_GT(mesh.triangles.size(), 100u);
    const double band = 2 * s + 1;

    // Closed, manifold, outward, free of self-intersections.
    const hullchecks::EdgeUse edges = hullchecks::CheckEdges(mesh.triangles);
    EXPECT_TRUE(edges.closed);
    EXPECT_TRUE(edges.oriented);
    const double volume = hullchecks::SignedVolume(mesh.triangles, mesh.vertices);
    EXPECT_GT(volume, 0.0);
    EXPECT_EQ(hullchecks::CountSelfIntersections(mesh.vertices, mesh.triangles), 0);

    // The true surface inside, or within the band.
    const hullviews::Containment contained =
        hullviews::CheckContainment(truth, views, mesh.vertices, mesh.triangles, 1);
    EXPECT_LE(contained.maxOutsidePixels, band) << contained.inside << " of " << contained.samples;

    // Each silhouette within the band of its mask.
    for (const hullviews::View& view : views) {
      const CVGMemoryArray2D<char> drawn = hullviews::DrawMeshMask(mesh.vertices, mesh.triangles, view.camera, 640, 480);
      int far = 0;
      for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
          if (drawn.ConstRow(y)[x].value != view.mask.ConstRow(y)[x].value &&
              !hullviews::NearOtherValue(view.mask, x, y, static_cast<int>(std::ceil(band))))
            ++far;
      EXPECT_EQ(far, 0) << "view " << view.name;
    }

    // A voxel carving over the same masks and the true cameras, in the box
    // of the mesh: the volumes differ by no more than the area times the
    // voxel and the band.
    Vec lo(1e300, 1e300, 1e300), hi(-1e300, -1e300, -1e300);
    for (const ZELFloatVector3& p : mesh.vertices)
      for (int k = 0; k < 3; ++k) {
        lo[k] = std::min(lo[k], static_cast<double>(p[k]) - 0.02);
        hi[k] = std::max(hi[k], static_cast<double>(p[k]) + 0.02);
      }
    const hullviews::Carving carving = hullviews::VoxelCarve(views, 128, lo, hi);
    const double area = hullchecks::SurfaceArea(mesh.triangles, mesh.vertices);
    EXPECT_NEAR(volume, carving.volume, area * (carving.voxel + band * pixel));
  }

  // The model built from all 24 views lies inside the one built from 23.
  ZEL engine;
  engine.LoadProject(root / "vase.zel");
  engine.Data().BuildModel(0);
  const hvector<ZELFloatVector3> inner = engine.Data().vertices;
  const hvector<ZELSimpleTriangle> innerTriangles = engine.Data().triangles;
  // The second build keeps the cameras of the first (without a known lens
  // every build solves the cameras again, over the views it uses).
  engine.Data().lensMM = 35.0;
  engine.Data().camerasRecalculated = true;
  engine.SetImageRejected(5, true);
  engine.Data().BuildModel(0);
  const hvector<ZELFloatVector3> outerVertices = engine.Data().vertices;
  const hvector<ZELSimpleTriangle> outerTriangles = engine.Data().triangles;
  // Each build jitters the outline points by up to 0.01 pixel before
  // uncrossing, with its own draws: a tenth of a pixel is the tolerance.
  int outside = 0;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    const Vec p = hullchecks::Position(inner, static_cast<int>(i));
    if (!hullchecks::InsideClosedMesh(p, outerVertices, outerTriangles) &&
        hullchecks::DistanceToMesh(p, outerVertices, outerTriangles) > 0.1 * pixel)
      ++outside;
  }
  EXPECT_EQ(outside, 0);
  EXPECT_LE(hullchecks::SignedVolume(innerTriangles, inner),
            hullchecks::SignedVolume(outerTriangles, outerVertices) * (1 + 1e-9));
}

TEST_F(WireframeRoad, MalformedInputsGiveAnErrorAndNoFiles) {
  const fs::path root = scratch->path;
  const fs::path bad = root / "bad";
  fs::create_directories(bad);
  const std::string tool = std::string(TAVO_BUILD_MODEL) + " --stages cameras,wireframe ";
  auto fails = [&](const std::string& what, const std::string& arguments, const fs::path& output) {
    SCOPED_TRACE(what);
    const ToolRun run = RunTool(tool + "--obj " + Quoted(output) + " " + arguments + " 2>/dev/null");
    EXPECT_NE(run.status, 0) << run.out;
    EXPECT_TRUE(tooljson::Parse(run.out).Has("error")) << run.out;
    EXPECT_FALSE(fs::exists(output));
  };
  fails("missing path", Quoted(root / "absent"), bad / "m.obj");
  const fs::path empty = root / "empty";
  fs::create_directories(empty);
  fails("empty folder", Quoted(empty), bad / "e.obj");

  // Three good photographs and a fourth that is damaged or has no mask.
  ASSERT_NO_FATAL_FAILURE(RenderViews({{25, 0}, {25, 4}, {45, 8}}));
  const std::vector<std::string> good = {"e25-a005.png", "e25-a125.png", "e45-a249.png"};
  auto set = [&](const std::string& name) {
    const fs::path folder = root / name;
    fs::create_directories(folder);
    for (const std::string& g : good) fs::copy_file(root / "photos" / g, folder / g);
    return folder;
  };
  {
    const fs::path folder = set("corrupt");
    std::ofstream(folder / "z.png", std::ios::binary) << "\x89PNG\r\n\x1a\n not really";
    fails("corrupt photograph", Quoted(folder), bad / "c.obj");
  }
  {
    const fs::path folder = set("unmasked");
    const ToolRun plain = RunTool(std::string(TAVO_RENDER_FIXTURE) + " " + Quoted(folder / "z.png") +
                                  " --size 640x480 --mesh " + Quoted(root / "vase.obj") + " >/dev/null");
    ASSERT_EQ(plain.status, 0);
    fails("photograph without a mask", Quoted(folder), bad / "u.obj");
  }
  {
    // A project whose photographs are gone.
    const fs::path folder = set("moved");
    const fs::path project = root / "moved.zel";
    ASSERT_EQ(RunTool(std::string(TAVO_BUILD_MODEL) + " --stages cameras --save " + Quoted(project) + " " +
                      Quoted(folder) + " >/dev/null 2>&1")
                  .status,
              0);
    fs::remove_all(folder);
    fails("project naming absent photographs", Quoted(project), bad / "p.obj");
  }
  {
    // An output folder that cannot be written: nothing is left behind.
    const fs::path locked = root / "locked";
    fs::create_directories(locked);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    if (::access(locked.c_str(), W_OK) != 0) {
      fails("unwritable output", Quoted(root / "photos"), locked / "o.obj");
      EXPECT_TRUE(fs::is_empty(locked));
    }
    fs::permissions(locked, fs::perms::owner_all);
  }
}

}  // namespace
