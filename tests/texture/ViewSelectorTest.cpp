// The view selector: greedy coverage ranking of the photographs, on axis
// cameras whose gains can be worked out by hand.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/CVGRandom.h"
#include "engine/ZEL.h"
#include "tests/support/TraceCapture.h"
#include "texture/ZELTextureStage.h"
#include "texture/ZELViewSelector.h"

namespace {

using Axis = std::array<double, 3>;

// A camera whose world-to-camera rotation has axis as its third row.
CVGPerspectiveCameraModel AxisCamera(const Axis& axis) {
  const double length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
  const Axis z{axis[0] / length, axis[1] / length, axis[2] / length};
  const Axis helper = std::abs(z[0]) < 0.9 ? Axis{1, 0, 0} : Axis{0, 1, 0};
  Axis x{helper[1] * z[2] - helper[2] * z[1], helper[2] * z[0] - helper[0] * z[2],
         helper[0] * z[1] - helper[1] * z[0]};
  const double lx = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
  for (double& v : x) v /= lx;
  const Axis y{z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2], z[0] * x[1] - z[1] * x[0]};
  const Axis rows[3] = {x, y, z};
  double R[9];  // column by column
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) R[r + 3 * c] = rows[r][std::size_t(c)];
  const double t[3] = {0, 0, 5};
  return CVGPerspectiveCameraModel(CVGEuclideanTransformation3D(R, t), CVGIntrinsicMatrix(500, 500, 320, 240));
}

hvector<CVGPerspectiveCameraModel> Cameras(const std::vector<Axis>& axes) {
  hvector<CVGPerspectiveCameraModel> cameras;
  for (const Axis& a : axes) cameras.push_back(AxisCamera(a));
  return cameras;
}

template <class T>
hvector<T> H(const std::vector<T>& values) {
  hvector<T> out;
  for (const T& v : values) out.push_back(v);
  return out;
}

std::vector<double> Plain(const hvector<double>& values) { return {values.begin(), values.end()}; }

const Axis kX{1, 0, 0}, kY{0, 1, 0}, kZ{0, 0, 1};

// Rankings without a model (directions: the listed cameras' axes), worked
// out by hand.
TEST(ViewSelector, RanksListedCamerasGreedily) {
  struct Case {
    std::string what;
    std::vector<Axis> axes;  // the project's cameras
    std::vector<int> images;
    std::vector<double> priorities;
    std::vector<double> expected;
  };
  const std::vector<Case> cases = {
      {"equal gains: the earlier in the list first", {kX, kY, kZ}, {1, 0}, {-9, -9, -9}, {-2, -1, -9}},
      {"the project's last camera gains 1.25 times", {kX, kY, kZ}, {0, 2}, {-9, -9, -9}, {-2, -9, -1}},
      // 0 and 1 share an axis: once 0 is picked, 1 gains nothing and comes
      // after 2, whose gain is positive.
      {"a matched axis gains nothing", {kX, kX, kY, kZ}, {0, 1, 2}, {-9, -9, -9, -9}, {-1, -3, -2, -9}},
      {"a positive priority counts as picked and is kept",
       {kX, kX, kY, kZ},
       {0, 1, 2},
       {-9, 4, -9, -9},
       {-2, 4, -1, -9}},
      {"opposite axes do not cover each other", {kX, {-1, 0, 0}, kZ}, {1, 0}, {0, 0, 0}, {-2, -1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hvector<int> images = H(c.images);
    hvector<double> priorities = H(c.priorities);
    ZELViewSelector selector(images, Cameras(c.axes));
    selector.SelectViews(images, priorities);
    EXPECT_EQ(Plain(priorities), c.expected);
  }
}

TEST(ViewSelector, AllPickedAlreadyRanksNothingAndTracesEachInListOrder) {
  hvector<int> images = H<int>({2, 0, 1});
  hvector<double> priorities = H<double>({1.0, 2.5, 7.0});
  ZELViewSelector selector(images, Cameras({kX, kY, kZ}));
  TraceCapture trace;
  selector.SelectViews(images, priorities);
  EXPECT_EQ(Plain(priorities), (std::vector<double>{1.0, 2.5, 7.0}));
  EXPECT_EQ(trace.Lines(), (std::vector<std::string>{"ADDING CAMERA 2", "ADDING CAMERA 0", "ADDING CAMERA 1"}));
}

// Two triangles facing +x and +y with weights wx and wy; camera 0 looks
// along +x, camera 1 (the last) along +y: camera 1 wins while
// 1.25 wy > wx.
TEST(ViewSelector, LastCameraBonusAgainstMeshWeights) {
  struct Case {
    double wx, wy;
    int first;
  };
  for (const Case c : {Case{1.2, 1.0, 1}, Case{1.3, 1.0, 0}, Case{0.5, 1.0, 1}}) {
    SCOPED_TRACE(c.wx);
    // +x normal: (0,0,0), (0,wx,0), (0,0,1); +y normal: (0,0,0), (0,0,wy), (1,0,0).
    const auto vertices = H<ZELFloatVector3>({{0, 0, 0},
                                              {0, float(c.wx), 0},
                                              {0, 0, 1},
                                              {0, 0, float(c.wy)},
                                              {1, 0, 0}});
    const auto triangles = H<ZELSimpleTriangle>({{0, 1, 2}, {0, 3, 4}});
    ZELViewSelector selector(Cameras({kX, kY}), triangles, vertices);
    EXPECT_NEAR(selector.Weights()[0], c.wx, 1e-6);
    EXPECT_NEAR(selector.Weights()[1], c.wy, 1e-6);
    hvector<int> images = H<int>({0, 1});
    hvector<double> priorities = H<double>({-1, -1});
    selector.SelectViews(images, priorities);
    EXPECT_EQ(priorities[std::size_t(c.first)], -1.0);
    EXPECT_EQ(priorities[std::size_t(1 - c.first)], -2.0);
  }
}

TEST(ViewSelector, MeshDirectionsAndWeights) {
  const auto vertices = H<ZELFloatVector3>({{0, 0, 0}, {2, 0, 0}, {0, 3, 0}, {1e-12f, 0, 0}, {0, 1e-12f, 0}});
  // A 2 x 3 right triangle (normal +z, twice its area 6); a tiny one that
  // keeps its unnormalised normal; one naming a missing vertex.
  const auto triangles = H<ZELSimpleTriangle>({{0, 1, 2}, {0, 3, 4}, {0, 1, 9}});
  ZELViewSelector selector(Cameras({kZ}), triangles, vertices);
  ASSERT_EQ(selector.Directions().size(), 3u);
  EXPECT_DOUBLE_EQ(selector.Weights()[0], 6.0);
  EXPECT_EQ(selector.Directions()[0], (Axis{0, 0, 1}));
  EXPECT_LT(selector.Weights()[1], 1e-20);
  EXPECT_GT(selector.Directions()[1][2], 0.0);
  EXPECT_LT(selector.Directions()[1][2], 1e-20);
  EXPECT_EQ(selector.Weights()[2], 0.0);

  hvector<int> images = H<int>({0, 3});
  hvector<double> priorities = H<double>({-1});
  EXPECT_THROW(selector.SelectViews(images, priorities), CVGException);
  EXPECT_EQ(Plain(priorities), (std::vector<double>{-1}));
}

// A unit cube, outward normals; six cameras along the six axes, then six
// more with the same axes. Through the engine with the installed stage: the
// first six picks cover the six axes; the last camera's bonus puts it first.
TEST(ViewSelector, CubePicksTheSixAxesBeforeAnyDuplicate) {
  const std::vector<Axis> axes = {kX, {-1, 0, 0}, kY, {0, -1, 0}, kZ, {0, 0, -1}};
  ZEL zel;
  ZELPrivateData& d = zel.Data();
  for (int k = 0; k < 12; ++k) {
    ZELImageRecord record;
    record.path = CVGString("p");
    record.camera = AxisCamera(axes[std::size_t(k % 6)]);
    d.AddImage(std::move(record));
  }
  const auto vertices = H<ZELFloatVector3>(
      {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}});
  const auto triangles = H<ZELSimpleTriangle>({{0, 2, 1}, {0, 3, 2},    // -z
                                               {4, 5, 6}, {4, 6, 7},    // +z
                                               {0, 1, 5}, {0, 5, 4},    // -y
                                               {3, 7, 6}, {3, 6, 2},    // +y
                                               {0, 4, 7}, {0, 7, 3},    // -x
                                               {1, 2, 6}, {1, 6, 5}});  // +x
  d.SetModelGeometry(triangles, vertices);
  ZELInstallTextureStage(d);
  hvector<int> images;
  for (int k = 0; k < 12; ++k) images.push_back(k);
  d.SelectTextureViews(images);

  std::vector<int> order(12, -1);
  for (int k = 0; k < 12; ++k) {
    const double p = d.priorities[std::size_t(k)];
    ASSERT_TRUE(p <= -1 && p >= -12 && p == std::floor(p)) << p;
    order[std::size_t(-p - 1)] = k;
  }
  std::set<int> firstAxes;
  for (int i = 0; i < 6; ++i) firstAxes.insert(order[std::size_t(i)] % 6);
  EXPECT_EQ(firstAxes.size(), 6u);
  EXPECT_EQ(order, (std::vector<int>{11, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

// The ranking checked against the plain greedy (every candidate weighed
// every round), on random meshes and cameras with repeated axes (equal
// gains), some priorities already positive, with and without a mesh.
TEST(ViewSelector, RanksAsWeighingEveryCandidateEveryRound) {
  const CVGRandomRun run(11);
  const auto uniform = [] { return 2.0 * CVGRandom::Next() / CVGRandom::Max - 1.0; };
  for (int trial = 0; trial < 12; ++trial) {
    SCOPED_TRACE(trial);
    // 40 cameras, a third of them repeating an earlier axis.
    std::vector<Axis> axes;
    for (int k = 0; k < 40; ++k) {
      if (k >= 3 && k % 3 == 0)
        axes.push_back(axes[static_cast<std::size_t>(CVGRandom::Next() % k)]);
      else
        axes.push_back({uniform(), uniform(), uniform() + 1e-3});
    }
    const hvector<CVGPerspectiveCameraModel> cameras = Cameras(axes);
    hvector<int> images;
    for (int k = 39; k >= 0; --k)
      if (k % 7 != 3) images.push_back(k);
    hvector<double> priorities;
    for (int k = 0; k < 40; ++k) priorities.push_back(k % 11 == 5 ? 2.0 + k : -1.0);

    const bool mesh = trial % 3 != 0;
    hvector<ZELFloatVector3> vertices;
    hvector<ZELSimpleTriangle> triangles;
    for (int v = 0; v < 90; ++v)
      vertices.push_back({float(uniform()), float(uniform()), float(uniform())});
    for (int t = 0; t < 30; ++t) triangles.push_back({3 * t, 3 * t + 1, 3 * t + 2});
    const auto make = [&] {
      return mesh ? ZELViewSelector(cameras, triangles, vertices) : ZELViewSelector(images, cameras);
    };

    ZELViewSelector selector = make();
    hvector<double> ranked = priorities;
    selector.SelectViews(images, ranked);

    // The plain greedy on a selector of its own.
    ZELViewSelector plain = make();
    hvector<double> expected = priorities;
    hvector<int> none;
    plain.SelectViews(none, expected);  // sizes the coverage
    std::vector<int> candidates;
    for (const int k : images) {
      if (priorities[static_cast<std::size_t>(k)] > 0.0)
        plain.AddCamera(k);
      else
        candidates.push_back(k);
    }
    for (double rank = -1.0; !candidates.empty(); rank -= 1.0) {
      const int best = plain.FindBestCamera(candidates);
      expected[static_cast<std::size_t>(best)] = rank;
      plain.AddCamera(best);
      candidates.erase(std::find(candidates.begin(), candidates.end(), best));
    }
    EXPECT_EQ(Plain(ranked), Plain(expected));
  }
}

}  // namespace
