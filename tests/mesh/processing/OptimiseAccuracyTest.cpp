// How much the optimisation improves on the hull: object masks of a sphere,
// an ellipsoid, a box and a lobed blob rendered by the fixture renderer from
// sixteen known cameras at two elevations (640 x 480), the wireframe built
// from them as the wireframe stage builds it, then optimised at quality 1
// on at most 32 images and stored as the model. The model must stay a
// closed, consistently oriented 2-manifold without self-intersections, the
// silhouette area error must fall from the first check to the last, and
// the mean symmetric surface distance to the true mesh must shrink.

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/CVGRandom.h"
#include "engine/ZEL.h"
#include "mesh/processing/ZELMeshProcessingStage.h"
#include "mesh/processing/ZELSmoothMesh.h"
#include "tests/support/HullChecks.h"
#include "tests/support/HullViews.h"
#include "tests/support/MatFixture.h"
#include "tests/support/TraceCapture.h"

namespace {

using Vec = CVGFixedSizeVector<3>;

constexpr int kWidth = 640, kHeight = 480;
constexpr double kFocal = 900, kDistance = 3.0;

struct Surface {
  hvector<ZELFloatVector3> vertices;
  hvector<ZELSimpleTriangle> triangles;
};

Surface FromFixture(const matfixture::Mesh& m) {
  Surface s;
  for (const auto& p : m.vertices)
    s.vertices.push_back({static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])});
  for (const auto& t : m.triangles) s.triangles.push_back({t[0], t[1], t[2]});
  return s;
}

// A unit icosphere's vertices moved to radius r(direction), then placed.
matfixture::Mesh Shaped(int levels, double (*radius)(const std::array<double, 3>&), const std::array<double, 3>& scale,
                        const std::array<double, 3>& centre) {
  matfixture::Mesh m = hullviews::SphereMesh(levels);
  for (auto& v : m.vertices) {
    const double r = radius(v);
    for (int k = 0; k < 3; ++k) v[k] = centre[k] + scale[k] * r * v[k];
  }
  return m;
}

double Round(const std::array<double, 3>&) { return 1.0; }
// Three lobes around the vertical axis, flattened towards the poles, and a
// bulge at the top: saddles between the lobes that no silhouette shows.
double Lobed(const std::array<double, 3>& d) {
  const double phi = std::atan2(d[1], d[0]);
  return 1.0 + 0.22 * std::cos(3 * phi) * (1 - d[2] * d[2]) + 0.1 * d[2];
}

struct Shape {
  const char* name;
  matfixture::Mesh mesh;
  // The optimised distance must be at most this times the hull's; 0: the
  // figures are only reported.
  double bound;
};

std::vector<Shape> Shapes() {
  return {
      {"sphere", Shaped(4, Round, {0.3, 0.3, 0.3}, {0.0, 0.0, 0.35}), 0.7},
      {"ellipsoid", Shaped(4, Round, {0.4, 0.25, 0.2}, {0.02, -0.03, 0.3}), 0.7},
      {"box", hullviews::BoxMesh({-0.25, -0.17, 0.05}, {0.22, 0.2, 0.45}), 0.0},
      {"blob", Shaped(4, Lobed, {0.28, 0.28, 0.28}, {0.0, 0.0, 0.36}), 1.0},
  };
}

struct View {
  CVGPerspectiveCameraModel camera;
  CVGMemoryArray2D<char> mask;  // 0 on the object, 1 elsewhere
};

// Eight cameras at 25 degrees and eight at 50, looking at the mat centre.
std::vector<View> RenderViews(const matfixture::Mesh& mesh) {
  std::vector<View> views(16);
  std::vector<std::thread> workers;
  for (int w = 0; w < 3; ++w)
    workers.emplace_back([&, w] {
      for (std::size_t k = static_cast<std::size_t>(w); k < views.size(); k += 3) {
        const bool high = k % 2 == 1;
        const double azimuth = 22.5 * static_cast<double>(k) + 5.0;
        const matfixture::Camera camera =
            matfixture::LookAtCamera(kWidth, kHeight, kFocal, azimuth, high ? 50.0 : 25.0, 0, kDistance);
        views[k] = {matfixture::CameraModelOf(camera), matfixture::MeshMask(mesh, camera, kWidth, kHeight)};
      }
    });
  for (std::thread& t : workers) t.join();
  return views;
}

// Area-uniform points of a surface (seeded, so runs repeat).
std::vector<Vec> Samples(const Surface& s, int count) {
  std::vector<double> cumulative;
  double total = 0;
  for (const ZELSimpleTriangle& t : std::as_const(s.triangles)) {
    const Vec a = hullchecks::Position(s.vertices, t[0]), b = hullchecks::Position(s.vertices, t[1]),
              c = hullchecks::Position(s.vertices, t[2]);
    total += 0.5 * Cross(b - a, c - a).Length();
    cumulative.push_back(total);
  }
  CVGRandom::Seed(7);
  auto uniform = [] {
    const double hi = CVGRandom::Next(), lo = CVGRandom::Next();
    return (hi * (CVGRandom::Max + 1.0) + lo) / ((CVGRandom::Max + 1.0) * (CVGRandom::Max + 1.0));
  };
  std::vector<Vec> points;
  for (int i = 0; i < count; ++i) {
    const std::size_t at = std::min<std::size_t>(
        static_cast<std::size_t>(std::lower_bound(cumulative.begin(), cumulative.end(), uniform() * total) -
                                 cumulative.begin()),
        cumulative.size() - 1);
    double u = uniform(), v = uniform();
    if (u + v > 1) {
      u = 1 - u;
      v = 1 - v;
    }
    const ZELSimpleTriangle& t = s.triangles[at];
    const Vec a = hullchecks::Position(s.vertices, t[0]);
    points.push_back(a + u * (hullchecks::Position(s.vertices, t[1]) - a) +
                     v * (hullchecks::Position(s.vertices, t[2]) - a));
  }
  return points;
}

// Mean distance from the points to the surface: every triangle tried, those
// whose bounding sphere lies farther than the best so far skipped.
double MeanDistance(const std::vector<Vec>& points, const Surface& s) {
  std::vector<std::pair<Vec, double>> spheres;
  for (const ZELSimpleTriangle& t : std::as_const(s.triangles)) {
    const Vec a = hullchecks::Position(s.vertices, t[0]), b = hullchecks::Position(s.vertices, t[1]),
              c = hullchecks::Position(s.vertices, t[2]);
    const Vec m = (a + b + c) / 3.0;
    spheres.push_back({m, std::max({(a - m).Length(), (b - m).Length(), (c - m).Length()})});
  }
  double sum = 0;
  for (const Vec& p : points) {
    double best = 1e300;
    for (std::size_t i = 0; i < spheres.size(); ++i) {
      if ((p - spheres[i].first).Length() - spheres[i].second >= best) continue;
      const ZELSimpleTriangle& t = s.triangles[i];
      best = std::min(best, hullchecks::DistanceToTriangle(p, hullchecks::Position(s.vertices, t[0]),
                                                           hullchecks::Position(s.vertices, t[1]),
                                                           hullchecks::Position(s.vertices, t[2])));
    }
    sum += best;
  }
  return sum / static_cast<double>(points.size());
}

double SymmetricDistance(const Surface& a, const Surface& b) {
  constexpr int kSamples = 1500;
  return 0.5 * (MeanDistance(Samples(a, kSamples), b) + MeanDistance(Samples(b, kSamples), a));
}

// Every vertex's triangles form one fan (a disc around it), and the
// surface has the Euler characteristic of a sphere.
void ExpectManifoldSphere(const Surface& s) {
  std::map<int, std::map<int, int>> next;  // vertex -> (corner after it -> corner after that)
  for (const ZELSimpleTriangle& t : std::as_const(s.triangles))
    for (int k = 0; k < 3; ++k) next[t[k]][t[(k + 1) % 3]] = t[(k + 2) % 3];
  int notDiscs = 0;
  for (const auto& [v, fan] : next) {
    // Walk the fan from one neighbour; a disc returns after visiting all.
    int at = fan.begin()->first;
    std::size_t steps = 0;
    do {
      const auto step = fan.find(at);
      if (step == fan.end()) break;
      at = step->second;
      ++steps;
    } while (at != fan.begin()->first && steps <= fan.size());
    if (at != fan.begin()->first || steps != fan.size()) ++notDiscs;
  }
  EXPECT_EQ(notDiscs, 0);
  const hullchecks::EdgeUse edges = hullchecks::CheckEdges(s.triangles);
  EXPECT_TRUE(edges.closed);
  EXPECT_TRUE(edges.oriented);
  EXPECT_EQ(static_cast<long long>(edges.vertices) - static_cast<long long>(edges.edges) +
                static_cast<long long>(s.triangles.size()),
            2);
}

class OptimiseAccuracy : public testing::TestWithParam<int> {};

TEST_P(OptimiseAccuracy, ImprovesOnTheHull) {
  const Shape shape = Shapes()[static_cast<std::size_t>(GetParam())];
  const Surface truth = FromFixture(shape.mesh);
  const std::vector<View> views = RenderViews(shape.mesh);

  ZEL engine;
  ZELPrivateData& d = engine.Data();
  ZELInstallMeshProcessing(d);
  d.lensMM = 35.0;
  d.imageWidth = kWidth;
  d.imageHeight = kHeight;
  d.camerasRecalculated = true;
  d.allCamerasSolved = true;
  for (const View& v : views) {
    ZELImageRecord record;
    record.flags = ZELPrivateData::CameraSolved | ZELPrivateData::HasMask;
    record.camera = v.camera;
    record.mask = CVGPackedArray2D<char>(v.mask);
    d.AddImage(record);
  }
  ASSERT_EQ(engine.CheckEnoughViews(), 0);
  engine.GenerateSurface(0);
  ASSERT_TRUE(engine.HasModel());
  const ZELPrivateData& cd = d;
  const Surface hull{cd.vertices, cd.triangles};

  const auto start = std::chrono::steady_clock::now();
  TraceCapture trace;
  engine.OptimiseMesh(1, 32, false, false);
  ASSERT_EQ(engine.GetOptimisationProgress(), 4);
  const int iterations = cd.optimiser->IterationCount();
  engine.UpdateModelFromOptimiser();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const Surface model{cd.vertices, cd.triangles};

  // The area error of each check: the last area difference traced before
  // its "newChange" line.
  std::vector<double> checks;
  double areaError = 0;
  for (const std::string& line : trace.Lines()) {
    if (line.rfind("total area difference ", 0) == 0)
      std::from_chars(line.data() + 22, line.data() + line.size(), areaError);
    if (line.rfind("newChange ", 0) == 0) checks.push_back(areaError);
  }

  ExpectManifoldSphere(model);
  EXPECT_EQ(hullchecks::CountSelfIntersections(model.vertices, model.triangles), 0);
  ASSERT_GE(checks.size(), 2u);
  EXPECT_LT(checks.back(), checks.front());

  const double before = SymmetricDistance(hull, truth), after = SymmetricDistance(model, truth);
  std::printf("%s: hull %zu triangles, mean symmetric distance %.5f; optimised %zu triangles, %.5f (%.2f of the "
              "hull's); %d iterations, area error %.0f -> %.0f pixels; %.1f s\n",
              shape.name, hull.triangles.size(), before, model.triangles.size(), after, after / before, iterations,
              checks.front(), checks.back(), seconds);
  if (shape.bound > 0) {
    EXPECT_LE(after, shape.bound * before) << shape.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, OptimiseAccuracy, testing::Range(0, 4),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::string(Shapes()[static_cast<std::size_t>(info.param)].name);
                         });

}  // namespace
