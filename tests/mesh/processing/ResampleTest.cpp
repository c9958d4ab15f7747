// The optimiser's resampling pass with a detail factor given by the test
// (which edges it splits, which vertices it pairs, which triangles are flat;
// random closed meshes stay closed), and the edge detail factor of the
// working images on object masks of a box rendered by the fixture renderer.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cameras/CVGCameraModel.h"
#include "cameras/CVGTransformation.h"
#include "core/CVGException.h"
#include "core/CVGProgress.h"
#include "core/CVGRandom.h"
#include "core/CVGThreadPool.h"
#include "mesh/ZELArrayTriangulation.h"
#include "mesh/processing/ZELSmoothMesh.h"
#include "tests/support/HullChecks.h"
#include "tests/support/MatFixture.h"
#include "tests/support/MeshFixtures.h"
#include "tests/support/OptimiserScene.h"
#include "tests/support/TraceCapture.h"

namespace {

using Pair = std::pair<int, int>;

double Length(const hvector<ZELFloatVector3>& v, int a, int b) {
  const ZELFloatVector3 &p = v[static_cast<std::size_t>(a)], &q = v[static_cast<std::size_t>(b)];
  return std::sqrt(double(q.x - p.x) * (q.x - p.x) + double(q.y - p.y) * (q.y - p.y) +
                   double(q.z - p.z) * (q.z - p.z));
}

// A detail factor that gives listed edges a weighted length (in units of h)
// and every other edge the target length B = 0.5 h, which neither splits
// nor collapses it.
ZELEdgeDetail WeightedLengths(const hvector<ZELFloatVector3>& vertices, std::map<Pair, double> weighted,
                              double h = 1.0) {
  return [&vertices, weighted, h](int a, int b, const ZELArrayTriangulation&) {
    const auto found = weighted.find({a, b});
    const double W = found == weighted.end() ? 0.5 * h : found->second * h;
    return W / Length(vertices, a, b);
  };
}

TestMesh Triangle(const ZELFloatVector3& p0, const ZELFloatVector3& p1, const ZELFloatVector3& p2) {
  TestMesh mesh;
  mesh.vertices.push_back(p0);
  mesh.vertices.push_back(p1);
  mesh.vertices.push_back(p2);
  mesh.triangles.push_back(ZELSimpleTriangle{0, 1, 2});
  return mesh;
}

// Triangle (0, 1, 2) with edge 0-1 of the given length along x and the
// apex 0.4 above its middle.
TestMesh Isosceles(double base) {
  return Triangle({0.0f, 0.0f, 0.0f}, {float(base), 0.0f, 0.0f}, {float(base / 2), 0.4f, 0.0f});
}

// With h = 1: A = 0.2, B = 0.5, so edges are split above W = 0.75 and
// collapse below W = 1/3 or below L = 0.1.
TEST(Resample, EdgesJudgedByLengthAndDetail) {
  struct Case {
    double length, factor;
    bool split, collapse;
  };
  const Case cases[] = {
      {0.3, 3.0, true, false},    // weighted 0.9 h
      {0.3, 2.0, false, false},   // weighted 0.6 h
      {0.3, 1.0, false, true},    // weighted 0.3 h
      {0.15, 100.0, false, false},  // never split at or below A
      {0.08, 100.0, false, true},   // below A / 2 whatever its detail
  };
  for (const Case& c : cases) {
    const TestMesh mesh = Isosceles(c.length);
    const ZELResamplePlan plan =
        PlanResample(0.2, 0.5, WeightedLengths(mesh.vertices, {{{0, 1}, c.length * c.factor}}), mesh.vertices,
                     mesh.triangles);
    const std::string at = "length " + std::to_string(c.length) + " factor " + std::to_string(c.factor);
    EXPECT_EQ(plan.splits.count({0, 1}), c.split ? 1u : 0u) << at;
    EXPECT_EQ(plan.splitCount, c.split ? 1 : 0) << at;
    const std::vector<Pair> collapses = c.collapse ? std::vector<Pair>{{0, 1}} : std::vector<Pair>{};
    EXPECT_EQ(plan.collapses, collapses) << at;
    EXPECT_TRUE(plan.flats.empty()) << at;
  }
}

TEST(Resample, FlatTriangleSplitsItsLongestEdge) {
  // Edges 1.0 (0-1), 0.5 (2-0) and the third as given.
  for (const double third : {0.505, 0.52}) {
    const double x = (1.0 + 0.25 - third * third) / 2.0;
    const TestMesh mesh = Triangle({0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {float(x), float(std::sqrt(0.25 - x * x)), 0.0f});
    const ZELResamplePlan plan = PlanResample(0.2, 0.5, WeightedLengths(mesh.vertices, {}), mesh.vertices,
                                              mesh.triangles);
    const bool flat = third < 0.51;
    const std::set<Pair> splits = flat ? std::set<Pair>{{0, 1}} : std::set<Pair>{};
    EXPECT_EQ(plan.splits, splits) << third;
    EXPECT_EQ(plan.splitCount, 0) << third;
    ASSERT_EQ(plan.flats.size(), flat ? 1u : 0u) << third;
    if (flat) {
      EXPECT_EQ(plan.flats[0], (std::array<int, 3>{0, 1, 2}));
    }
    EXPECT_TRUE(plan.collapses.empty());
  }
}

TEST(Resample, VertexPairsWithItsShortestWeightedEdge) {
  // Edges 0-1 and 1-2 both short; vertex 1 goes with the shorter one, and
  // vertex 0 loses its pairing when 1-2 wins after it.
  struct Case {
    double w01, w12;
    std::vector<Pair> collapses;
  };
  const Case cases[] = {{0.2, 0.1, {{1, 2}}}, {0.1, 0.2, {{0, 1}}}};
  for (const Case& c : cases) {
    const TestMesh mesh = Isosceles(0.3);
    const ZELResamplePlan plan = PlanResample(
        0.2, 0.5, WeightedLengths(mesh.vertices, {{{0, 1}, c.w01}, {{1, 2}, c.w12}}), mesh.vertices, mesh.triangles);
    EXPECT_EQ(plan.collapses, c.collapses) << c.w01 << " " << c.w12;
  }
}

TEST(Resample, EmptyMeshTracesZeroCountsAndCancelLeavesMeshAlone) {
  {
    TraceCapture trace;
    hvector<ZELFloatVector3> vertices;
    hvector<ZELSimpleTriangle> triangles;
    ResampleMesh(0.2, 0.5, WeightedLengths(vertices, {}), vertices, triangles);
    EXPECT_TRUE(vertices.empty());
    EXPECT_TRUE(triangles.empty());
    const std::vector<std::string>& lines = trace.Lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("Measured in "); }));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "deleted 0 out of 0"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "subdivide 0 not 0"), lines.end());
  }
  TestMesh mesh = Isosceles(0.3);
  const hvector<ZELFloatVector3> before = mesh.vertices;
  {
    CVGIntervalProgressReporter operation;
    CVGProgressManager::Instance().Cancel();
    try {
      ResampleMesh(0.2, 0.5, WeightedLengths(before, {{{0, 1}, 3.0}}), mesh.vertices, mesh.triangles);
      ADD_FAILURE() << "no exception";
    } catch (const CVGException& e) {
      EXPECT_STREQ(e.what(), "task aborted before done");
    }
  }
  CVGProgressManager::Instance().cancelFlag = false;
  EXPECT_EQ(mesh.vertices.size(), 3u);
  EXPECT_EQ(mesh.triangles.size(), 1u);
}

// Random factors on jittered spheres: splits, pairs and flat triangles
// everywhere, and the result is still a closed, consistently oriented
// sphere without degenerate triangles.
TEST(Resample, RandomClosedMeshesStayClosedAndManifold) {
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    CVGRandom::Seed(seed);
    TestMesh mesh = Icosphere(2);
    for (ZELFloatVector3& v : mesh.vertices) {
      const float s = 1.0f + 0.1f * (float(CVGRandom::Next()) / CVGRandom::Max - 0.5f);
      v = {v.x * s, v.y * s, v.z * s};
    }
    std::map<Pair, double> factors;
    for (const ZELSimpleTriangle& t : std::as_const(mesh.triangles))
      for (int k = 0; k < 3; ++k)
        factors[{std::min(t[k], t[(k + 1) % 3]), std::max(t[k], t[(k + 1) % 3])}] =
            0.2 + 2.8 * CVGRandom::Next() / CVGRandom::Max;
    const std::size_t vertexCount = mesh.vertices.size(), triangleCount = mesh.triangles.size();
    // Edges are about 0.3 long: h = 0.6 puts them at the target length.
    const double h = 0.6;
    ResampleMesh(0.2 * h, 0.5 * h,
                 [&factors](int a, int b, const ZELArrayTriangulation&) { return factors.at({a, b}); }, mesh.vertices,
                 mesh.triangles);
    const hullchecks::EdgeUse use = hullchecks::CheckEdges(mesh.triangles);
    EXPECT_TRUE(use.closed) << "seed " << seed;
    EXPECT_TRUE(use.oriented) << "seed " << seed;
    EXPECT_EQ(static_cast<long>(use.vertices) - static_cast<long>(use.edges) +
                  static_cast<long>(mesh.triangles.size()),
              2)
        << "seed " << seed;
    for (const ZELSimpleTriangle& t : std::as_const(mesh.triangles))
      EXPECT_TRUE(t[0] != t[1] && t[1] != t[2] && t[2] != t[0]) << "seed " << seed;
    EXPECT_TRUE(mesh.vertices.size() != vertexCount || mesh.triangles.size() != triangleCount) << "seed " << seed;
  }
}

// --- The detail factor on rendered masks ---------------------------------

constexpr int kWidth = 640, kHeight = 480;
constexpr double kFocal = 800, kDistance = 3.0;
constexpr double kHalf = 0.25;
const CVGVector3 kCentre(0.0, 0.0, 0.35);

// A sphere mesh pushed onto the surface of an axis-aligned cube.
TestMesh Box() {
  TestMesh mesh = Icosphere(4);
  for (ZELFloatVector3& v : mesh.vertices) {
    const double m = std::max({std::abs(v.x), std::abs(v.y), std::abs(v.z)});
    v = {float(kCentre.x + kHalf * v.x / m), float(kCentre.y + kHalf * v.y / m), float(kCentre.z + kHalf * v.z / m)};
  }
  return mesh;
}

CVGPackedArray2D<char> RenderMask(const TestMesh& mesh, const matfixture::Camera& camera) {
  return CVGPackedArray2D<char>(matfixture::MeshMask(optimiserscene::ToFixture(mesh), camera, kWidth, kHeight));
}

// The box seen by twelve cameras: six at 20 and six at 50 degrees
// elevation, the rings turned apart, none looking straight at a face.
struct BoxViews {
  hvector<CVGPerspectiveCameraModel> cameras;
  hvector<CVGPackedArray2D<char>> masks;
};

BoxViews RingAroundBox(const TestMesh& box) {
  BoxViews views;
  for (int k = 0; k < 12; ++k) {
    const matfixture::Camera c =
        matfixture::LookAtCamera(kWidth, kHeight, kFocal, (k % 6) * 60.0 + 15.0 + (k / 6) * 30.0,
                                 k < 6 ? 20.0 : 50.0, 0, kDistance, kCentre.x, kCentre.y);
    views.cameras.push_back(matfixture::CameraModelOf(c));
    views.masks.push_back(RenderMask(box, c));
  }
  return views;
}

TEST(EdgeDetail, BoxCornersOutweighFaceInteriors) {
  const TestMesh box = Box();
  const BoxViews views = RingAroundBox(box);
  ZELSmoothMesh optimiser(views.cameras, views.masks, false, 2, false);
  optimiser.InitialiseSnake(box.vertices, box.triangles);
  ZELDoubleVectors normals;
  ComputeVertexNormals(normals, box.vertices, box.triangles);
  const ZELArrayTriangulation topology(box.vertices, box.triangles);

  double cornerSum = 0.0, faceSum = 0.0, faceMax = 0.0;
  int corners = 0, faces = 0;
  for (const ZELSimpleTriangle& t : std::as_const(box.triangles))
    for (int k = 0; k < 3; ++k) {
      const int a = t[k], b = t[(k + 1) % 3];
      if (a > b) continue;
      const ZELFloatVector3 &p = box.vertices[std::size_t(a)], &q = box.vertices[std::size_t(b)];
      const double m[3] = {(p.x + q.x) / 2 - kCentre.x, (p.y + q.y) / 2 - kCentre.y, (p.z + q.z) / 2 - kCentre.z};
      int nearFaceEdge = 0;
      double cornerDistance = 0.0;
      for (double c : m) {
        if (std::abs(c) > 0.6 * kHalf) ++nearFaceEdge;
        cornerDistance += (kHalf - std::abs(c)) * (kHalf - std::abs(c));
      }
      const bool atCorner = std::sqrt(cornerDistance) < 0.15 * kHalf;
      const bool inFace = nearFaceEdge == 1;
      if (!atCorner && !inFace) continue;
      const double G = optimiser.EdgeDetailFactor(a, b, topology, normals, box.vertices, box.triangles);
      ASSERT_GE(G, 0.0);
      if (atCorner) {
        cornerSum += G;
        ++corners;
      } else {
        faceSum += G;
        faceMax = std::max(faceMax, G);
        ++faces;
      }
    }
  ASSERT_GT(corners, 20);
  ASSERT_GT(faces, 200);
  const double cornerMean = cornerSum / corners, faceMean = faceSum / faces;
  RecordProperty("corner_mean", std::to_string(cornerMean));
  RecordProperty("face_mean", std::to_string(faceMean));
  std::printf("corner mean %g face mean %g face max %g\n", cornerMean, faceMean, faceMax);
  EXPECT_GT(cornerMean, 4.0 * faceMean);
}

// The plan measures the detail factors over the thread pool, batch by batch:
// the same plan on one, two and eight threads, with the working images'
// detail factor on a box of more triangles than one batch.
TEST(EdgeDetail, ResamplePlanIsTheSameOnAnyNumberOfThreads) {
  const TestMesh box = Box();
  const BoxViews views = RingAroundBox(box);
  ZELSmoothMesh optimiser(views.cameras, views.masks, false, 2, false);
  optimiser.InitialiseSnake(box.vertices, box.triangles);
  ZELDoubleVectors normals;
  ComputeVertexNormals(normals, box.vertices, box.triangles);
  const ZELSmoothMesh::LengthScale scale = optimiser.ComputeLengthScale(box.vertices);
  const ZELEdgeDetail detail = [&](int a, int b, const ZELArrayTriangulation& topology) {
    return optimiser.EdgeDetailFactor(a, b, topology, normals, box.vertices, box.triangles);
  };
  ASSERT_GT(box.triangles.size(), 2048u);
  std::vector<ZELResamplePlan> plans;
  for (const int threads : {1, 2, 8}) {
    CVGThreadPool pool(threads);
    const CVGThreadPool::Use use(pool);
    plans.push_back(PlanResample(scale.A, scale.B, detail, box.vertices, box.triangles));
  }
  EXPECT_FALSE(plans[0].splits.empty() && plans[0].collapses.empty());
  for (std::size_t k = 1; k < plans.size(); ++k) {
    SCOPED_TRACE(k == 1 ? "two threads" : "eight threads");
    EXPECT_EQ(plans[k].splits, plans[0].splits);
    EXPECT_EQ(plans[k].splitCount, plans[0].splitCount);
    EXPECT_EQ(plans[k].flats, plans[0].flats);
    EXPECT_EQ(plans[k].collapses, plans[0].collapses);
  }
}

// Cancelled while the threads measure a later batch, the pass throws and
// leaves the mesh as it was.
TEST(Resample, CancelDuringTheThreadedMeasureLeavesTheMesh) {
  TestMesh mesh = Icosphere(4);
  const hvector<ZELFloatVector3> vertices = mesh.vertices;
  const hvector<ZELSimpleTriangle> triangles = mesh.triangles;
  ASSERT_GT(triangles.size(), 2048u);
  CVGThreadPool pool(8);
  const CVGThreadPool::Use use(pool);
  std::atomic<int> calls{0};
  // The detail factor cancels once the second batch is under way.
  const ZELEdgeDetail detail = [&](int, int, const ZELArrayTriangulation&) {
    if (calls.fetch_add(1) == 2000) CVGProgressManager::Instance().Cancel();
    return 3.0;
  };
  {
    CVGIntervalProgressReporter outer("outer");
    try {
      ResampleMesh(0.01, 0.05, detail, mesh.vertices, mesh.triangles);
      ADD_FAILURE() << "no exception";
    } catch (const CVGException& e) {
      EXPECT_STREQ(e.what(), "task aborted before done");
    }
  }
  // Far fewer than the mesh's edges: the threads stop measuring.
  EXPECT_LT(calls.load(), 3 * static_cast<int>(triangles.size()) / 4);
  EXPECT_TRUE(mesh.vertices.SharesBodyWith(vertices));
  EXPECT_TRUE(mesh.triangles.SharesBodyWith(triangles));
}

}  // namespace
