// The optimiser's iterations on object masks of a sphere rendered by the
// fixture renderer: the convergence rule and the end of a run that cannot
// converge, the repair passes after every fifth iteration, the solve against
// a smoother built independently, the refusal of a mesh without a surface,
// the cancellation, and the subdivision mode's fine and control meshes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "cameras/CVGCameraModel.h"
#include "core/CVGException.h"
#include "core/CVGProgress.h"
#include "mesh/processing/ZELSmoothMesh.h"
#include "tests/support/HullChecks.h"
#include "tests/support/MatFixture.h"
#include "tests/support/MeshFixtures.h"
#include "tests/support/OptimiserScene.h"
#include "tests/support/TraceCapture.h"

namespace {

constexpr int kLoopWidth = 320, kLoopHeight = 240;
constexpr double kLoopFocal = 400, kLoopDistance = 3.0, kLoopRadius = 0.3;

TestMesh Sphere(int levels, double radius) { return Placed(Icosphere(levels), radius, 0.0, 0.0, 0.35); }

struct Views {
  hvector<CVGPerspectiveCameraModel> cameras;
  hvector<CVGPackedArray2D<char>> masks;
};

// The true sphere seen by six cameras at two elevations.
const Views& SphereViews() {
  static const Views views = [] {
    Views v;
    const matfixture::Mesh fixture = optimiserscene::ToFixture(Sphere(3, kLoopRadius));
    for (int k = 0; k < 6; ++k) {
      const matfixture::Camera c =
          matfixture::LookAtCamera(kLoopWidth, kLoopHeight, kLoopFocal, k * 60.0 + 10.0, k % 2 ? 45.0 : 20.0, 0, kLoopDistance);
      v.cameras.push_back(matfixture::CameraModelOf(c));
      v.masks.push_back(CVGPackedArray2D<char>(matfixture::MeshMask(fixture, c, kLoopWidth, kLoopHeight)));
    }
    return v;
  }();
  return views;
}

// Mean |distance from the centre - true radius| over the vertices.
double RadiusError(const TestMesh& mesh) {
  double sum = 0.0;
  for (const ZELFloatVector3& p : std::as_const(mesh.vertices))
    sum += std::abs(std::sqrt(double(p.x) * p.x + double(p.y) * p.y + (p.z - 0.35) * (p.z - 0.35)) - kLoopRadius);
  return sum / static_cast<double>(mesh.vertices.size());
}

TEST(SmoothingLoop, ConvergenceRule) {
  // (area error, change) per iteration from 0; only iterations 0, 5, 10
  // are checked.
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> steps;
    int converges;  // the iteration that reports convergence, -1 for none
  };
  const std::pair<double, double> any{1e9, 1e9};
  // Checks of (area error, change) from iteration 0, the iterations between
  // them `any`.
  const auto checks = [&](const std::vector<std::pair<double, double>>& at) {
    std::vector<std::pair<double, double>> steps;
    for (const auto& check : at) {
      if (!steps.empty()) steps.insert(steps.end(), 4, any);
      steps.push_back(check);
    }
    return steps;
  };
  // A surface that keeps moving less and less without fitting better, past
  // the iteration limit.
  std::vector<std::pair<double, double>> halving;
  for (int k = 0; k <= ZELSmoothMesh::kIterationLimit + 10; k += 5) halving.push_back({100, std::ldexp(1.0, -k / 5)});
  const Case cases[] = {
      {"never at iteration 0", {{100, 1}}, -1},
      {"still moving less", {{100, 1}, any, any, any, any, {90, 0.5}}, -1},
      {"stalled error, change not smaller", {{100, 1}, any, any, any, any, {90, 1.0}}, 5},
      {"error still falling by a fifth", {{100, 1}, any, any, any, any, {79, 2.0}}, -1},
      {"moved less, then stalled",
       {{100, 1}, any, any, any, any, {90, 0.5}, any, any, any, any, {85, 0.6}},
       10},
      {"no change at iteration 0", {{100, 0}}, -1},
      {"nothing moves any more", checks({{100, 1}, {100, 0}}), 5},
      {"nothing moves from the start", checks({{100, 0}, {100, 0}}), 5},
      {"moving less and less without end", checks(halving), ZELSmoothMesh::kIterationLimit},
  };
  for (const Case& c : cases) {
    ZELSmoothMesh optimiser({}, {}, false, 3, false);
    int converged = -1;
    for (std::size_t k = 0; k < c.steps.size(); ++k)
      if (optimiser.UpdateConvergence(c.steps[k].first, c.steps[k].second) && converged < 0)
        converged = static_cast<int>(k);
    EXPECT_EQ(converged, c.converges) << c.name;
    EXPECT_EQ(optimiser.LevelCount(), c.converges >= 0 ? 3 : 2) << c.name;
    if (c.converges >= 0) {
      EXPECT_EQ(optimiser.LastChange(), 0.0) << c.name;
    }
  }
}

TEST(SmoothingLoop, IterationSolvesWithTheSmootherAndRepairsEveryFifth) {
  const Views& views = SphereViews();
  TestMesh mesh = Sphere(2, 1.08 * kLoopRadius);
  ZELSmoothMesh optimiser(views.cameras, views.masks, false, 2, false);
  optimiser.InitialiseSnake(mesh.vertices, mesh.triangles);
  optimiser.InitialResample(mesh.vertices, mesh.triangles);
  EXPECT_EQ(optimiser.IterationCount(), 0);
  const double startError = RadiusError(mesh);

  // Iteration 0 against the smoother (0, 8, h = 1/8) built here.
  const hvector<ZELFloatVector3> start = mesh.vertices;
  ZELDoubleVectors normals;
  ComputeVertexNormals(normals, start, mesh.triangles);
  optimiser.Iterate(mesh.vertices, mesh.triangles);
  {
    const std::size_t n = start.size();
    ZELDoubleVectors X;
    ToDoubleVertices(start, X);
    std::vector<ZELPackedSymmetric3> blocks(n);
    std::vector<CVGFixedSizeVector<3>> targets(n);
    for (std::size_t i = 0; i < n; ++i) {
      const double w = optimiser.VertexWeights()[i];
      const CVGVector3& N = normals[i];
      blocks[i] = {0.5 * w * (1 + N.x * N.x), 0.5 * w * N.x * N.y, 0.5 * w * (1 + N.y * N.y),
                   0.5 * w * N.x * N.z,       0.5 * w * N.y * N.z, 0.5 * w * (1 + N.z * N.z)};
      targets[i] = X[i] + optimiser.VertexOffsets()[i] * N;
    }
    ZELLinearSmoother smoother(0.0, 8.0, 0.125, start, mesh.triangles, {});
    smoother.Solve(X, blocks, targets, false);
    double worst = 0.0;
    for (std::size_t i = 0; i < n; ++i)
      worst = std::max({worst, std::abs(X[i].x - double(mesh.vertices[i].x)), std::abs(X[i].y - double(mesh.vertices[i].y)),
                        std::abs(X[i].z - double(mesh.vertices[i].z))});
    EXPECT_LT(worst, 1e-5);
  }

  // The pass runs after iterations 4, 9 and 14 only.
  std::vector<int> passes;
  for (int k = 1; k < 15; ++k) {
    TraceCapture trace;
    optimiser.Iterate(mesh.vertices, mesh.triangles);
    if (std::any_of(trace.Lines().begin(), trace.Lines().end(),
                    [](const std::string& l) { return l.find("unstable vertices") != std::string::npos; }))
      passes.push_back(k);
    const hullchecks::EdgeUse use = hullchecks::CheckEdges(mesh.triangles);
    ASSERT_TRUE(use.closed && use.oriented) << "after iteration " << k;
  }
  EXPECT_EQ(passes, (std::vector<int>{4, 9, 14}));
  // The surface moves back towards the true sphere from the strongly
  // smoothed start (measured: 0.177 to 0.109 of a radius of 0.3).
  EXPECT_LT(RadiusError(mesh), 0.75 * startError);
  EXPECT_EQ(optimiser.IterationCount(), 15);
}

TEST(SmoothingLoop, IterationRefusesAMeshWithoutASurface) {
  // Fewer than four triangles enclose no volume: nothing to optimise, and
  // nothing the convergence could ever be measured on.
  const Views& views = SphereViews();
  for (int count : {0, 3}) {
    TestMesh mesh = Sphere(0, kLoopRadius);
    hvector<ZELSimpleTriangle> kept;
    for (int t = 0; t < count; ++t) kept.push_back(mesh.triangles[static_cast<std::size_t>(t)]);
    mesh.triangles = kept;
    ZELSmoothMesh optimiser(views.cameras, views.masks, false, 2, false);
    try {
      optimiser.Iterate(mesh.vertices, mesh.triangles);
      ADD_FAILURE() << count << " triangles: no exception";
    } catch (const CVGException& e) {
      EXPECT_STREQ(e.what(), "no surface is left to optimise") << count;
    }
    EXPECT_EQ(optimiser.IterationCount(), 0) << count;
  }
}

TEST(SmoothingLoop, CancelledIterationLeavesTheMesh) {
  const Views& views = SphereViews();
  TestMesh mesh = Sphere(1, kLoopRadius);
  ZELSmoothMesh optimiser(views.cameras, views.masks, false, 2, false);
  optimiser.InitialiseSnake(mesh.vertices, mesh.triangles);
  const hvector<ZELFloatVector3> before = mesh.vertices;
  {
    CVGIntervalProgressReporter operation;
    CVGProgressManager::Instance().Cancel();
    try {
      optimiser.Iterate(mesh.vertices, mesh.triangles);
      ADD_FAILURE() << "no exception";
    } catch (const CVGException& e) {
      EXPECT_STREQ(e.what(), "task aborted before done");
    }
  }
  CVGProgressManager::Instance().cancelFlag = false;
  ASSERT_EQ(mesh.vertices.size(), before.size());
  for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(mesh.vertices[i].x, before[i].x);
  EXPECT_EQ(optimiser.IterationCount(), 0);
}

TEST(SmoothingLoop, SubdivisionModeOptimisesTheLimitSurfaceAndHandsBackTheControlMesh) {
  const Views& views = SphereViews();
  TestMesh control = Sphere(1, 1.05 * kLoopRadius);
  const std::size_t T = control.triangles.size();
  ZELSmoothMesh optimiser(views.cameras, views.masks, true, 3, false);
  optimiser.InitialiseSnake(control.vertices, control.triangles);
  // Level 2: the limit surface has 16 T triangles (the vertices of the
  // sphere two levels finer); the control mesh comes back.
  optimiser.Iterate(control.vertices, control.triangles);
  EXPECT_EQ(control.triangles.size(), T);
  EXPECT_EQ(optimiser.VertexScales().size(), Sphere(3, 1.0).vertices.size());
  // A convergence raises the level: 64 T triangles next.
  for (int k = 1; k <= 10; ++k) optimiser.UpdateConvergence(100.0, 1.0);
  ASSERT_EQ(optimiser.LevelCount(), 3);
  optimiser.Iterate(control.vertices, control.triangles);
  EXPECT_EQ(control.triangles.size(), T);
  EXPECT_EQ(optimiser.VertexScales().size(), Sphere(4, 1.0).vertices.size());
  for (const ZELFloatVector3& p : std::as_const(control.vertices))
    ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
}

}  // namespace
