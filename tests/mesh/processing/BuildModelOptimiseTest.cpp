// build-model's optimise stage on a rendered scene: a sphere on the mat seen
// from two rings of six cameras, the cameras located from the mat, the
// wireframe built, then optimised against the masks. The distances the tool
// prints are held against the sphere's own distance function on the model
// it writes; the cameras after the optimisation held against the truth and
// against the cameras as located; and the stage's command line.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <locale>
#include <string>
#include <vector>

#include "tests/support/HullViews.h"
#include "tests/support/JsonReader.h"
#include "tests/support/MatFixture.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ToolRun.h"

namespace {

namespace fs = std::filesystem;

std::string Quoted(const fs::path& p) { return "'" + p.string() + "'"; }

constexpr double kRadius = 0.15, kCentreZ = 0.15;

void WriteSphere(const fs::path& path) {
  const matfixture::Mesh m = hullviews::SphereMesh(3);
  std::ofstream out(path);
  out.imbue(std::locale::classic());
  out.precision(17);
  for (const auto& v : m.vertices)
    out << "v " << kRadius * v[0] << ' ' << kRadius * v[1] << ' ' << kCentreZ + kRadius * v[2] << '\n';
  for (const auto& t : m.triangles) out << "f " << t[0] + 1 << ' ' << t[1] + 1 << ' ' << t[2] + 1 << '\n';
}

// The mean distance of a mesh's surface from the sphere, area-weighted over
// each triangle's centroid and edge midpoints (the sphere's own distance
// function, not the tool's nearest-triangle search).
double MeanSphereDistance(const matfixture::Mesh& m) {
  double sum = 0, area = 0;
  auto distance = [](const std::array<double, 3>& p) {
    return std::abs(std::hypot(p[0], p[1], p[2] - kCentreZ) - kRadius);
  };
  for (const auto& t : m.triangles) {
    const auto &a = m.vertices[t[0]], &b = m.vertices[t[1]], &c = m.vertices[t[2]];
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const double s = 0.5 * std::hypot(u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]);
    auto mix = [&](double x, double y, double z) {
      return std::array<double, 3>{x * a[0] + y * b[0] + z * c[0], x * a[1] + y * b[1] + z * c[1],
                                   x * a[2] + y * b[2] + z * c[2]};
    };
    const double mean = (distance(mix(1.0 / 3, 1.0 / 3, 1.0 / 3)) * 3 + distance(mix(0.5, 0.5, 0)) +
                         distance(mix(0, 0.5, 0.5)) + distance(mix(0.5, 0, 0.5))) /
                        6;
    sum += s * mean;
    area += s;
  }
  return area > 0 ? sum / area : 0;
}

// A camera's errors against the truth: centre distance (mat units),
// rotation angle (degrees) and the root-mean-square distance (pixels)
// between where it and the true camera see 48 mat points on two rings.
struct PoseErrors {
  double centre = 0, rotation = 0, reprojection = 0;
};

PoseErrors ErrorsAgainstTruth(const tooljson::Value& pose, const tooljson::Value& truth) {
  const std::vector<double> R = pose["rotation"].Numbers(9), C = pose["centre"].Numbers(3);
  const std::vector<double> K = pose["intrinsics"].Numbers(4), Ct = truth["camera_centre"].Numbers(3);
  std::vector<double> Rt, Kt = {truth["K"][0][0].Number(), truth["K"][1][1].Number(), truth["K"][0][2].Number(),
                                truth["K"][1][2].Number()};
  for (int r = 0; r < 3; ++r)
    for (double v : truth["R"][static_cast<std::size_t>(r)].Numbers(3)) Rt.push_back(v);
  PoseErrors e;
  e.centre = std::hypot(C[0] - Ct[0], C[1] - Ct[1], C[2] - Ct[2]);
  double trace = 0;
  for (int k = 0; k < 9; ++k) trace += R[k] * Rt[k];
  e.rotation = std::acos(std::clamp((trace - 1) / 2, -1.0, 1.0)) * 180 / std::acos(-1.0);
  auto project = [](const std::vector<double>& Rm, const std::vector<double>& c, const std::vector<double>& k,
                    const double X[3], double uv[2]) {
    const double d[3] = {X[0] - c[0], X[1] - c[1], X[2] - c[2]};
    double x[3];
    for (int r = 0; r < 3; ++r) x[r] = Rm[3 * r] * d[0] + Rm[3 * r + 1] * d[1] + Rm[3 * r + 2] * d[2];
    uv[0] = k[0] * x[0] / x[2] + k[2];
    uv[1] = k[1] * x[1] / x[2] + k[3];
  };
  double sum = 0;
  for (int k = 0; k < 48; ++k) {
    const double a = 2 * std::acos(-1.0) * (k / 2) / 24, r = k % 2 ? 0.6 : 0.85;
    const double X[3] = {r * std::cos(a), r * std::sin(a), 0};
    double p[2], q[2];
    project(R, C, K, X, p);
    project(Rt, Ct, Kt, X, q);
    sum += (p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]);
  }
  e.reprojection = std::sqrt(sum / 48);
  return e;
}

TEST(BuildModelOptimise, OptimisedSphereIsNearerTheTruthThanItsHull) {
  ScratchFolder scratch{"tavo-build-model-optimise"};
  const fs::path root = scratch.path, photos = root / "photos", truth = root / "sphere.obj";
  fs::create_directories(photos);
  fs::create_directories(root / "truth");
  WriteSphere(truth);
  std::string commands;
  for (int elevation : {25, 45})
    for (int k = 0; k < 6; ++k) {
      const int azimuth = 60 * k + elevation;
      commands += std::string(TAVO_RENDER_FIXTURE) + " " +
                  Quoted(photos / ("e" + std::to_string(elevation) + "-a" + std::to_string(azimuth) + ".png")) +
                  " --size 640x480 --supersample 2 --alpha-mask --mesh " + Quoted(truth) + " --azimuth " +
                  std::to_string(azimuth) + " --elevation " + std::to_string(elevation) + " --truth " +
                  Quoted(root / "truth" / ("e" + std::to_string(elevation) + "-a" + std::to_string(azimuth) + ".json")) +
                  "\n";
    }
  std::ofstream(root / "render.sh") << commands;
  ASSERT_EQ(RunTool("xargs -P 3 -I{} sh -c '{}' < " + Quoted(root / "render.sh") + " > /dev/null").status, 0);

  const ToolRun run = RunTool(std::string(TAVO_BUILD_MODEL) + " --stages cameras,wireframe,optimise --true-mesh " +
                              Quoted(truth) + " --obj " + Quoted(root / "optimised.obj") + " " + Quoted(photos) +
                              " 2>/dev/null");
  ASSERT_EQ(run.status, 0) << run.out;
  const tooljson::Value json = tooljson::Parse(run.out);
  ASSERT_EQ(json["stages"]["cameras"]["solved"].Int(), 12) << run.out;
  const tooljson::Value& o = json["stages"]["optimise"];
  EXPECT_EQ(o["stage"].Int(), 4);
  EXPECT_NE(o["units"].text.find("mat units"), std::string::npos);
  EXPECT_GT(o["ms"].Number(), 0);

  // A check every fifth iteration from the first; the run ends on a
  // converging check, and the silhouettes fit better at the end.
  const tooljson::Value& checks = o["checks"];
  ASSERT_GE(checks.Size(), 2u) << run.out;
  EXPECT_TRUE(o["converged"].Bool());
  EXPECT_EQ(o["iterations"].Int(), 5 * static_cast<int>(checks.Size() - 1) + 1);
  for (std::size_t k = 0; k < checks.Size(); ++k) {
    EXPECT_EQ(checks[k]["iteration"].Int(), 5 * static_cast<int>(k));
    EXPECT_GT(checks[k]["change"].Number(), 0);
  }
  EXPECT_LT(checks[checks.Size() - 1]["area_error"].Number(), 0.5 * checks[0]["area_error"].Number()) << run.out;

  // The distances: the optimised surface much nearer the sphere than the
  // hull, both ways; the symmetric figure the mean of the two.
  const tooljson::Value& d = o["distances"];
  EXPECT_EQ(d["units"].text, "mat units");
  for (const char* which : {"hull", "optimised"}) {
    const tooljson::Value& r = d[which];
    EXPECT_NEAR(r["mean_symmetric"].Number(), 0.5 * (r["model_to_true"].Number() + r["true_to_model"].Number()),
                1e-12);
  }
  const double hull = d["hull"]["mean_symmetric"].Number(), optimised = d["optimised"]["mean_symmetric"].Number();
  EXPECT_LT(optimised, 0.5 * hull) << run.out;

  // With perfect masks, the optimisation leaves the located cameras no
  // worse: per camera, centre, rotation and reprojection errors against the
  // truth at most those after the cameras stage (and a hair).
  const tooljson::Value& located = json["stages"]["cameras"]["poses"];
  const tooljson::Value& saved = o["poses"];
  ASSERT_EQ(located.Size(), 12u);
  ASSERT_EQ(saved.Size(), 12u);
  for (std::size_t k = 0; k < 12; ++k) {
    const std::string name = saved[k]["name"].text;
    ASSERT_EQ(located[k]["name"].text, name);
    std::ifstream in(root / "truth" / (fs::path(name).stem().string() + ".json"));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const tooljson::Value truthCamera = tooljson::Parse(text);
    const PoseErrors before = ErrorsAgainstTruth(located[k], truthCamera), after = ErrorsAgainstTruth(saved[k], truthCamera);
    std::printf("%s: centre %.5f -> %.5f, rotation %.4f -> %.4f deg, reprojection %.3f -> %.3f px\n", name.c_str(),
                before.centre, after.centre, before.rotation, after.rotation, before.reprojection, after.reprojection);
    EXPECT_LE(after.centre, before.centre + 1e-6) << name;
    EXPECT_LE(after.rotation, before.rotation + 1e-4) << name;
    EXPECT_LE(after.reprojection, before.reprojection + 1e-3) << name;
    EXPECT_LT(before.reprojection, 0.5) << name;
  }

  // The model written after the stage is the one measured: its distance
  // from the sphere by the sphere's own function agrees with the tool's
  // model-to-true figure (the true mesh's facets lie within 3e-4 of it).
  const matfixture::Mesh model = matfixture::ReadMesh(root / "optimised.obj");
  EXPECT_EQ(static_cast<int>(model.triangles.size()), o["mesh"]["triangles"].Int());
  const double reference = MeanSphereDistance(model);
  EXPECT_NEAR(o["distances"]["optimised"]["model_to_true"].Number(), reference, 0.15 * reference + 3e-4);
}

// The surface's triangle counts by route, from the same eight photographs of
// a sphere: masks given as the photographs' alpha, or made by the masks
// stage. The wireframe keeps the hull as built (a hull above 20000 triangles
// is decimated to that) with its detail levels over the whole of it; the
// optimised surface is what the optimiser's resampling made of it, stored at
// most at 20000 triangles, the size an ended optimisation is taken over at.
TEST(BuildModelOptimise, TriangleCountsByRoute) {
  ScratchFolder scratch{"tavo-build-model-routes"};
  const fs::path root = scratch.path;
  std::string commands;
  for (const char* source : {"alpha", "automatic"}) {
    fs::create_directories(root / source);
    for (int elevation : {25, 50})
      for (int k = 0; k < 4; ++k) {
        const int azimuth = 90 * k + elevation;
        commands += std::string(TAVO_RENDER_FIXTURE) + " " +
                    Quoted(root / source / ("e" + std::to_string(elevation) + "-a" + std::to_string(azimuth) + ".png")) +
                    " --size 640x480 --supersample 2 --sphere 0,0,0.15,0.15 --albedo hue --azimuth " +
                    std::to_string(azimuth) + " --elevation " + std::to_string(elevation) +
                    (std::string(source) == "alpha" ? " --alpha-mask" : "") + "\n";
      }
  }
  std::ofstream(root / "render.sh") << commands;
  ASSERT_EQ(RunTool("xargs -P 3 -I{} sh -c '{}' < " + Quoted(root / "render.sh") + " > /dev/null").status, 0);

  struct Route {
    const char* source;
    const char* stages;
  };
  const Route routes[] = {{"alpha", "cameras,wireframe,optimise"}, {"automatic", "cameras,masks,wireframe,optimise"}};
  constexpr int kSurfaceLimit = 20000;
  std::vector<int> wireframes;
  for (const Route& route : routes) {
    const ToolRun run = RunTool(std::string(TAVO_BUILD_MODEL) + " --stages " + route.stages + " " +
                                Quoted(root / route.source) + " 2>/dev/null");
    ASSERT_EQ(run.status, 0) << route.source << ": " << run.out;
    const tooljson::Value json = tooljson::Parse(run.out);
    const tooljson::Value& wireframe = json["stages"]["wireframe"];
    const tooljson::Value& optimise = json["stages"]["optimise"];
    const int built = wireframe["mesh"]["triangles"].Int(), optimised = optimise["mesh"]["triangles"].Int();
    std::printf("masks %s: wireframe %d triangles (detail levels %d to %d vertices), optimised %d triangles\n",
                route.source, built, wireframe["detail"]["min"].Int(), wireframe["detail"]["max"].Int(), optimised);
    EXPECT_GT(built, 0) << route.source;
    EXPECT_LE(built, kSurfaceLimit) << route.source;
    EXPECT_EQ(wireframe["detail"]["max"].Int(), wireframe["mesh"]["vertices"].Int()) << route.source;
    EXPECT_GE(wireframe["detail"]["min"].Int(), 1) << route.source;
    EXPECT_EQ(optimise["stage"].Int(), 4) << route.source;
    EXPECT_GT(optimised, 0) << route.source;
    EXPECT_LE(optimised, kSurfaceLimit) << route.source;
    wireframes.push_back(built);
  }
  // The same photographs give hulls of about one size whichever way their
  // masks came.
  ASSERT_EQ(wireframes.size(), 2u);
  EXPECT_NEAR(wireframes[0], wireframes[1], 0.2 * wireframes[0]);
}

TEST(BuildModelOptimise, CommandLine) {
  const std::string tool = TAVO_BUILD_MODEL;
  EXPECT_NE(RunTool(tool + " --help").out.find("--true-mesh"), std::string::npos);
  for (const char* options : {"--quality 3", "--quality 0.5", "--max-images 0", "--constrain-inside yes",
                              "--stages cameras,optimize"})
    EXPECT_EQ(RunTool(tool + " " + options + " x 2>/dev/null").status, 2) << options;
  ScratchFolder scratch{"tavo-build-model-optimise"};
  const ToolRun missing =
      RunTool(tool + " --stages optimise --true-mesh " + Quoted(scratch.path / "absent.obj") + " " +
              Quoted(scratch.path));
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(tooljson::Parse(missing.out)["error"].text.find("absent.obj"), std::string::npos) << missing.out;
}

}  // namespace
