// Merging of marker clusters on hand-built cluster states: scenes of known
// cameras and points seen in each cluster's own similarity frame, merged
// through a shared camera, refused on disagreeing points, small clusters
// dissolved, a mat photograph placed by pose; the final normalisation and
// threshold; the point cloud of a cluster.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "core/CVGProgress.h"
#include "core/CVGRandom.h"
#include "engine/ZEL.h"
#include "engine/ZELMarkerClusters.h"

namespace {

using Map = ZELPrivateData::MarkerPointMap;
using Vec = CVGVector3;

constexpr int kImageSize = 1000;

std::vector<int> Range(int first, int last) {
  std::vector<int> out;
  for (int i = first; i <= last; ++i) out.push_back(i);
  return out;
}

std::vector<int> Join(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Vec Unit(const Vec& v) { return v / v.Length(); }

bool SameMap(const Map& a, const Map& b) {
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
    if (i->first != j->first || i->second.x != j->second.x || i->second.y != j->second.y ||
        i->second.z != j->second.z)
      return false;
  return true;
}

// A similarity X -> scale Q X + shift: the frame a cluster sees the world in.
struct Frame {
  double scale = 1.0;
  CVGFixedSizeMatrix<3, 3> Q = CVGFixedSizeMatrix<3, 3>::Identity();
  Vec shift{0.0, 0.0, 0.0};

  // A rotation by angle about a unit axis (Rodrigues).
  static Frame Make(double scale, Vec axis, double angle, Vec shift) {
    axis = Unit(axis);
    const double c = std::cos(angle), s = std::sin(angle), C = 1.0 - c;
    const double x = axis.x, y = axis.y, z = axis.z;
    Frame f;
    f.scale = scale;
    f.Q = CVGFixedSizeMatrix<3, 3>(c + x * x * C, x * y * C - z * s, x * z * C + y * s,  //
                                   y * x * C + z * s, c + y * y * C, y * z * C - x * s,  //
                                   z * x * C - y * s, z * y * C + x * s, c + z * z * C);
    f.shift = shift;
    return f;
  }
  Vec Point(const Vec& X) const { return Q * X * scale + shift; }
  // The camera seeing the frame's points where the world camera sees the
  // world's (its camera coordinates scaled by scale).
  CVGPerspectiveCameraModel Camera(const CVGPerspectiveCameraModel& world) const {
    const CVGFixedSizeMatrix<3, 3> RQt = world.Pose().Rotation() * Q.Transpose();
    return CVGPerspectiveCameraModel(
        CVGEuclideanTransformation3D(RQt, world.Pose().Translation() * scale - RQt * shift),
        world.Intrinsics());
  }
};

// A world of points inside [-1, 1]^3 (the eight corners first, so that every
// map holding them has the same box) and cameras on a ring of radius 6 at
// height 2 looking at the origin, all with fx = fy = 1000 and the principal
// point at (500, 500); the engine's intrinsics give the same.
class ClusterScene {
public:
  ClusterScene(int images, int points) : generator(7) {
    std::uniform_real_distribution<double> inside(-0.9, 0.9);
    for (int k = 0; k < points; ++k) {
      if (k < 8)
        world.emplace_back(k & 1 ? 1.0 : -1.0, k & 2 ? 1.0 : -1.0, k & 4 ? 1.0 : -1.0);
      else
        world.emplace_back(inside(generator), inside(generator), inside(generator));
    }
    ZELPrivateData& d = zel.Data();
    for (int i = 0; i < images; ++i) {
      zel.AddImage(CVGString("no-such-photo.jpg"));
      zel.SetMatImage(i, false);
      const double a = 2.0 * M_PI * i / images;
      truth.push_back(LookAt(Vec(6.0 * std::cos(a), 6.0 * std::sin(a), 2.0)));
    }
    d.imageWidth = d.imageHeight = kImageSize;
    d.imageSizeKnown = true;
    zel.SetCcdSize(1.0f);
    zel.SetLensFocalLength(1.0f);
    d.principalPointX = d.principalPointY = 0.5;
    d.decimationThreshold = 7.0;
  }

  static CVGPerspectiveCameraModel LookAt(const Vec& centre) {
    const Vec forward = Unit(-centre);
    const Vec right = Unit(Cross(Vec(0.0, 0.0, 1.0), forward));
    const Vec down = Cross(forward, right);
    const CVGFixedSizeMatrix<3, 3> R(right.x, right.y, right.z, down.x, down.y, down.z, forward.x,
                                     forward.y, forward.z);
    return CVGPerspectiveCameraModel(CVGEuclideanTransformation3D(R, -(R * centre)),
                                     CVGIntrinsicMatrix(1000.0, 1000.0, 500.0, 500.0));
  }

  // Image i's markers: the true projections of the points, with noise.
  void Observe(int i, const std::vector<int>& ids, double noise = 0.0) {
    std::normal_distribution<double> n(0.0, noise);
    for (const int id : ids) {
      const CVGPoint2D p = truth[i].Project(CVGPoint3D(world[id]));
      const double dx = noise > 0.0 ? n(generator) : 0.0;
      const double dy = noise > 0.0 ? n(generator) : 0.0;
      zel.SetMarker(i, static_cast<float>(p.x + dx), static_cast<float>(p.y + dy), id);
    }
  }

  // A cluster in frame f: its images with their true cameras seen in f and
  // the points of ids; its number.
  int AddCluster(const Frame& f, const std::vector<int>& images, const std::vector<int>& ids) {
    ZELPrivateData& d = zel.Data();
    const int c = static_cast<int>(d.markerPointMaps.size());
    auto map = std::make_unique<Map>();
    for (const int id : ids) (*map)[id] = f.Point(world[id]);
    d.markerPointMaps.push_back(std::move(map));
    for (const int i : images) {
      d.cameras[i] = f.Camera(truth[i]);
      d.markup[i].clusterId = c;
      d.flags[i] |= ZELPrivateData::CameraSolved;
    }
    return c;
  }

  std::vector<int> ClusterIds() const {
    std::vector<int> out;
    for (int i = 0; i < zel.GetImageCount(); ++i) out.push_back(zel.GetImageClusterId(i));
    return out;
  }

  // The root-mean-square reprojection error over every marker of a cluster
  // image whose point the cluster holds, and the largest error.
  std::pair<double, double> Reprojection(int cluster) const {
    const ZELPrivateData& d = zel.Data();
    const Map& map = *d.markerPointMaps[cluster];
    double sum = 0.0, largest = 0.0;
    int n = 0;
    for (int i = 0; i < zel.GetImageCount(); ++i) {
      const auto& m = d.markup[i];
      if (m.clusterId != cluster) continue;
      for (std::size_t k = 0; k < m.markerIds.size(); ++k) {
        const auto found = map.find(m.markerIds[k]);
        if (found == map.end()) continue;
        const double e = d.cameras[i].SquaredProjectionError(
            CVGPoint3D(found->second), CVGPoint2D(m.markerPositions[k].x, m.markerPositions[k].y));
        sum += e;
        largest = std::max(largest, std::sqrt(e));
        ++n;
      }
    }
    return {std::sqrt(sum / std::max(n, 1)), largest};
  }

  ZEL zel;
  std::mt19937 generator;
  std::vector<Vec> world;
  std::vector<CVGPerspectiveCameraModel> truth;
};

// A single final cluster whose points have largest extent 1, lowest z 0.5
// and mean x and y 0.
void ExpectNormalised(const ClusterScene& scene) {
  const ZELPrivateData& d = scene.zel.Data();
  ASSERT_EQ(d.markerPointMaps.size(), 1u);
  const Map& map = *d.markerPointMaps[0];
  ASSERT_GT(map.size(), 2u);
  Vec lo(1e30, 1e30, 1e30), hi(-1e30, -1e30, -1e30), mean(0, 0, 0);
  for (const auto& [id, X] : map) {
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], X[a]);
      hi[a] = std::max(hi[a], X[a]);
    }
    mean += X;
  }
  mean /= static_cast<double>(map.size());
  EXPECT_NEAR(std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z}), 1.0, 1e-9);
  EXPECT_NEAR(lo.z, 0.5, 1e-9);
  EXPECT_NEAR(mean.x, 0.0, 1e-9);
  EXPECT_NEAR(mean.y, 0.0, 1e-9);
}

// Two clusters of three cameras in different frames. Cluster 0 holds points
// 0-23, seen by images 0 and 1; cluster 1 holds 0-7 and 12-29, of which
// images 3-5 see 0-3 and 24-29 (too few of cluster 0's to be placed there).
// Image 2 sees every point: it is the best camera to place in cluster 1, so
// cluster 0's points are carried into cluster 1's frame. The 20 shared
// points lie in the box of the 8 shared corners.
struct TwoClusters : ClusterScene {
  explicit TwoClusters(double noise = 0.0) : ClusterScene(6, 30) {
    for (int i : {0, 1}) Observe(i, Range(0, 23), noise);
    Observe(2, Range(0, 29), noise);
    for (int i : {3, 4, 5}) Observe(i, Join(Range(0, 3), Range(24, 29)), noise);
    AddCluster(Frame::Make(2.0, Vec(1, 2, 3), 0.7, Vec(5, -3, 1)), {0, 1, 2}, Range(0, 23));
    AddCluster(Frame::Make(0.5, Vec(-1, 0, 2), -1.2, Vec(-2, 4, 0.5)), {3, 4, 5},
               Join(Range(0, 7), Range(12, 29)));
  }

  std::vector<int> Shared() const { return Join(Range(0, 7), Range(12, 23)); }

  // The shared point nearest the centre: moving it keeps every map's box.
  int Central() const {
    int best = 12;
    auto reach = [&](int id) {
      const Vec& X = world[id];
      return std::max({std::abs(X.x), std::abs(X.y), std::abs(X.z)});
    };
    for (int id = 12; id <= 23; ++id)
      if (reach(id) < reach(best)) best = id;
    return best;
  }

  // Moves the cluster-0 point of id across the line of sight of camera 2 by
  // relative times the diagonal of cluster 1's box (in world units), so that
  // its distance from the camera (and the merge's scale) hardly changes.
  void Displace(int id, double relative) {
    const Frame f0 = Frame::Make(2.0, Vec(1, 2, 3), 0.7, Vec(5, -3, 1));
    Vec lo(1e30, 1e30, 1e30), hi(-1e30, -1e30, -1e30);
    for (const auto& [key, X] : *zel.Data().markerPointMaps[1])
      for (int a = 0; a < 3; ++a) {
        lo[a] = std::min(lo[a], X[a]);
        hi[a] = std::max(hi[a], X[a]);
      }
    const double diagonal = (hi - lo).Length() / 0.5;
    const Vec X = world[id];
    const Vec sight = Unit(X - truth[2].CameraCentre());
    const Vec across = Unit(Cross(sight, Vec(0.3, -0.5, 0.8)));
    const Vec moved = X + across * (relative * diagonal);
    (*zel.Data().markerPointMaps[0])[id] = f0.Point(moved);
  }
};

TEST(MarkerClusters, MergeAcceptsSmallRelativeErrorsAndRefusesLargeOnes) {
  struct Case {
    const char* name;
    double everyShared;  // relative error of every shared point
    double one;          // relative error of one more shared point
    bool merged;
  };
  const Case cases[] = {
      {"exact", 0.0, 0.0, true},
      {"mean 0.007", 0.007, 0.0, true},
      {"mean 0.013", 0.013, 0.0, false},
      {"one of 0.09", 0.0, 0.09, true},
      {"one of 0.11", 0.0, 0.11, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwoClusters scene;
    const std::vector<int> shared = scene.Shared();
    if (c.everyShared > 0.0)
      for (const int id : shared) scene.Displace(id, c.everyShared);
    if (c.one > 0.0) scene.Displace(scene.Central(), c.one);
    const ZELPrivateData& d = scene.zel.Data();
    const Map before0 = *d.markerPointMaps[0];
    const Map before1 = *d.markerPointMaps[1];
    const hvector<CVGPerspectiveCameraModel> camerasBefore = d.cameras;

    MergeCameraClusters(scene.zel.Data());

    if (c.merged) {
      EXPECT_EQ(scene.ClusterIds(), std::vector<int>(6, 0));
      ExpectNormalised(scene);
      // A point moved far is flagged in every image and dropped.
      EXPECT_GE(d.markerPointMaps[0]->size(), c.one > 0.0 ? 29u : 30u);
      EXPECT_LT(scene.Reprojection(0).second, 0.05);
      EXPECT_EQ(d.decimationThreshold, 1.0);
    } else {
      // Nothing changes; the clusters stay, unnormalised, and the cloud
      // shows cluster 0.
      EXPECT_EQ(scene.ClusterIds(), (std::vector<int>{0, 0, 0, 1, 1, 1}));
      ASSERT_EQ(d.markerPointMaps.size(), 2u);
      EXPECT_TRUE(SameMap(*d.markerPointMaps[0], before0));
      EXPECT_TRUE(SameMap(*d.markerPointMaps[1], before1));
      for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(d.cameras[i].Pose().Translation().x, camerasBefore[i].Pose().Translation().x);
        EXPECT_EQ(d.cameras[i].Pose().Rotation()(1, 2), camerasBefore[i].Pose().Rotation()(1, 2));
      }
      EXPECT_EQ(d.decimationThreshold, 7.0);
      EXPECT_EQ(d.pointCloudPositions.size(), before0.size());
    }
  }
}

// Cancels the operation at its first progress report.
struct CancelAtFirstReport : CVGProgressObserver {
  int reports = 0;
  void Update(CVGProgressState*) override {
    if (++reports == 1) CVGProgressManager::Instance().Cancel();
  }
};

TEST(MarkerClusters, CancellationEndsTheScanBeforeAnyChange) {
  TwoClusters scene;
  CancelAtFirstReport observer;
  CVGProgressManager::Instance().AddObserver(&observer, 0);
  MergeCameraClusters(scene.zel.Data());
  CVGProgressManager::Instance().RemoveObserver(&observer);
  EXPECT_GE(observer.reports, 1);
  EXPECT_EQ(scene.ClusterIds(), (std::vector<int>{0, 0, 0, 1, 1, 1}));
  EXPECT_EQ(scene.zel.Data().markerPointMaps.size(), 2u);
}

TEST(MarkerClusters, FinalClusterIsNormalisedAndSetsTheThresholdFromItsError) {
  // Noisy markers: the threshold follows the cluster's final error, which
  // normalisation leaves as it is.
  for (const double noise : {0.4, 1.3}) {
    SCOPED_TRACE(noise);
    TwoClusters scene(noise);
    MergeCameraClusters(scene.zel.Data());
    ASSERT_EQ(scene.ClusterIds(), std::vector<int>(6, 0));
    ExpectNormalised(scene);
    const double rms = scene.Reprojection(0).first;
    const double expected = std::trunc(1.25 * rms + 1.0);
    ASSERT_GT(std::abs(1.25 * rms + 1.0 - expected), 1e-3) << "rms " << rms << " too near a step";
    EXPECT_EQ(scene.zel.Data().decimationThreshold, expected) << "rms " << rms;
    EXPECT_EQ(scene.zel.Data().pointCloudPositions.size(), 30u);
  }
}

TEST(MarkerClusters, SmallClustersThatCannotMergeAreDissolvedInTheSecondPass) {
  // Clusters A (images first) and B share no point; B's first image also sees
  // ten of A's points, so it can be placed in A but the clusters cannot merge.
  struct Case {
    int a, b;
    std::vector<int> expected;
  };
  const Case cases[] = {
      // B of 3 against 5 goes; its shared image then joins A alone.
      {5, 3, {0, 0, 0, 0, 0, 0, -1, -1}},
      // 4 against 5 stays.
      {5, 4, {0, 0, 0, 0, 0, 1, 1, 1, 1}},
      // A of 3 (the cluster the image is placed in) against 5 goes.
      {3, 5, {-1, -1, -1, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " against " << c.b);
    ClusterScene scene(c.a + c.b, 40);
    const std::vector<int> imagesA = Range(0, c.a - 1);
    const std::vector<int> imagesB = Range(c.a, c.a + c.b - 1);
    for (const int i : imagesA) scene.Observe(i, Range(0, 19));
    for (const int i : imagesB) scene.Observe(i, Range(20, 39));
    scene.Observe(c.a, Range(0, 9));
    scene.AddCluster(Frame::Make(1.5, Vec(0, 0, 1), 0.3, Vec(1, 1, 1)), imagesA, Range(0, 19));
    scene.AddCluster(Frame::Make(0.8, Vec(1, 0, 0), 0.5, Vec(0, 2, 0)), imagesB, Range(20, 39));

    MergeCameraClusters(scene.zel.Data());

    EXPECT_EQ(scene.ClusterIds(), c.expected);
    const int clusters = *std::max_element(c.expected.begin(), c.expected.end()) + 1;
    EXPECT_EQ(scene.zel.Data().markerPointMaps.size(), static_cast<std::size_t>(clusters));
    EXPECT_EQ(scene.zel.Data().decimationThreshold, 7.0);
  }
}

TEST(MarkerClusters, AMatPhotographWithEnoughInlierMarkersJoinsACluster) {
  struct Case {
    const char* name;
    int markers;
    int displaced;  // of them, moved 100 pixels away
    bool joins;
  };
  const Case cases[] = {
      {"8 markers", 8, 0, true},
      {"5 markers", 5, 0, true},
      {"4 markers", 4, 0, false},
      {"6 markers, 2 wrong", 6, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClusterScene scene(5, 20);
    for (int i = 0; i < 4; ++i) scene.Observe(i, Range(0, 19));
    scene.AddCluster(Frame::Make(1.2, Vec(1, 1, 0), 0.4, Vec(0, 0, 3)), Range(0, 3), Range(0, 19));
    // Image 4 is located from the mat, in the world frame.
    ZELPrivateData& d = scene.zel.Data();
    scene.zel.SetMatImage(4, true);
    d.cameras[4] = scene.truth[4];
    d.flags[4] |= ZELPrivateData::CameraSolved;
    scene.Observe(4, Range(2, 2 + c.markers - 1));
    for (int k = 0; k < c.displaced; ++k) {
      const int id = 2 + k;
      const ZELFloatVector2 p = d.markup[4].markerPositions[k];
      scene.zel.SetMarker(4, p.x + 100.0f, p.y, id);
    }

    MergeCameraClusters(d);

    if (c.joins) {
      EXPECT_EQ(scene.ClusterIds(), std::vector<int>(5, 0));
      EXPECT_TRUE(scene.zel.IsMatImage(4));
      EXPECT_TRUE(scene.zel.IsCameraSolved(4));
      ExpectNormalised(scene);
      // Its camera is now the pose found from the markers.
      EXPECT_LT(scene.Reprojection(0).second, 0.05);
    } else {
      EXPECT_EQ(scene.ClusterIds(), (std::vector<int>{0, 0, 0, 0, -1}));
      EXPECT_EQ(d.cameras[4].Pose().Translation().z, scene.truth[4].Pose().Translation().z);
    }
  }
}

TEST(MarkerClusters, CoincidentFinalPointsKeepTheirScale) {
  // A largest extent of 0 cannot be scaled to 1: the points are only moved.
  ClusterScene scene(3, 3);
  for (Vec& X : scene.world) X = Vec(0.1, 0.2, 0.3);
  for (int i = 0; i < 3; ++i) scene.Observe(i, Range(0, 2));
  scene.AddCluster(Frame::Make(2.0, Vec(0, 0, 1), 0.5, Vec(1, 2, 3)), Range(0, 2), Range(0, 2));
  MergeCameraClusters(scene.zel.Data());
  const ZELPrivateData& d = scene.zel.Data();
  ASSERT_EQ(d.markerPointMaps.size(), 1u);
  for (const auto& [id, X] : *d.markerPointMaps[0]) {
    EXPECT_NEAR(X.x, 0.0, 1e-9);
    EXPECT_NEAR(X.y, 0.0, 1e-9);
    EXPECT_NEAR(X.z, 0.5, 1e-9);
  }
  EXPECT_LT(scene.Reprojection(0).second, 1e-6);
}

TEST(MarkerClusters, StaleClusterIdsNeverIndexTheMaps) {
  // Cluster ids come back with a project, the maps do not.
  {
    ClusterScene scene(3, 10);
    for (int i = 0; i < 3; ++i) scene.Observe(i, Range(0, 9));
    for (int i = 0; i < 3; ++i) scene.zel.Data().markup[i].clusterId = 4 + i;
    MergeCameraClusters(scene.zel.Data());
    BuildMarkerPointCloud(scene.zel.Data(), 0);
    EXPECT_EQ(scene.ClusterIds(), (std::vector<int>{4, 5, 6}));
    EXPECT_TRUE(scene.zel.Data().pointCloudPositions.empty());
  }
  {
    // One real cluster; image 4 carries id 7 and sees its points, image 5 id
    // 9 and nothing.
    ClusterScene scene(6, 20);
    for (int i = 0; i < 5; ++i) scene.Observe(i, Range(0, 19));
    scene.AddCluster(Frame::Make(1.0, Vec(0, 1, 0), 0.2, Vec(0, 0, 0)), Range(0, 3), Range(0, 19));
    scene.zel.Data().markup[4].clusterId = 7;
    scene.zel.Data().markup[5].clusterId = 9;
    MergeCameraClusters(scene.zel.Data());
    EXPECT_EQ(scene.ClusterIds(), (std::vector<int>{0, 0, 0, 0, 0, -1}));
    EXPECT_EQ(scene.zel.Data().decimationThreshold, 7.0);
  }
}

TEST(MarkerClusters, MapDiameterIsTheBoxDiagonal) {
  EXPECT_EQ(MarkerPointMapDiameter(Map()), 1.0);  // not the diagonal of the empty bounds
  EXPECT_EQ(MarkerPointMapDiameter(Map{{3, Vec(4, 5, 6)}}), 1.0);
  EXPECT_EQ(MarkerPointMapDiameter(Map{{1, Vec(4, 5, 6)}, {2, Vec(4, 5, 6)}}), 1.0);
  EXPECT_DOUBLE_EQ(MarkerPointMapDiameter(Map{{1, Vec(0, 0, 0)}, {2, Vec(1, 2, 2)}, {5, Vec(0.5, 0, 1)}}),
                   3.0);
  EXPECT_DOUBLE_EQ(MarkerPointMapDiameter(Map{{1, Vec(-3, 0, 0)}, {2, Vec(0, -4, 0)}}), 5.0);
}

// A camera at centre (identity rotation); only its centre matters here.
CVGPerspectiveCameraModel CameraAt(const Vec& centre) {
  return CVGPerspectiveCameraModel(
      CVGEuclideanTransformation3D(CVGFixedSizeMatrix<3, 3>::Identity(), -centre),
      CVGIntrinsicMatrix(1000.0, 1000.0, 500.0, 500.0));
}

TEST(MarkerClusters, PointCloudOfACluster) {
  ZEL zel;
  ZELPrivateData& d = zel.Data();
  const Vec centres[] = {{0, 0, 5}, {5, 0, 0}, {0, 5, 0}, {4, 4, 0}, {5, 0, 1}, {7, 0, 1}};
  for (int i = 0; i < 6; ++i) {
    zel.AddImage(CVGString("photo.jpg"));
    d.cameras[i] = CameraAt(centres[i]);
    d.markup[i].clusterId = i < 4 ? 1 : 0;
  }
  // Marker 3 is seen by image 0 alone in cluster 1; images 4 and 5 hold it
  // too, but their cameras belong to cluster 0's frame. Marker 8 is seen by
  // images 0-3.
  for (const int i : {0, 4, 5}) zel.SetMarker(i, 1, 1, 3);
  for (int i = 0; i < 4; ++i) zel.SetMarker(i, 2, 2, 8);
  d.markerPointMaps.push_back(std::make_unique<Map>(Map{{3, Vec(9, 9, 9)}}));
  d.markerPointMaps.push_back(std::make_unique<Map>(Map{{8, Vec(0, 0, 0)}, {3, Vec(0, 0, 1)}}));

  CVGRandom::Seed(11);
  std::vector<int> draws;
  for (int k = 0; k < 6; ++k) draws.push_back(CVGRandom::Next() % 255);
  CVGRandom::Seed(11);
  BuildMarkerPointCloud(d, 1);

  ASSERT_EQ(d.pointCloudPositions.size(), 2u);
  ASSERT_EQ(d.pointCloudNormals.size(), 2u);
  ASSERT_EQ(d.pointCloudColours.size(), 2u);
  // Id order: 3, then 8.
  EXPECT_EQ(d.pointCloudPositions[0].z, 1.0f);
  EXPECT_EQ(d.pointCloudPositions[1].x, 0.0f);
  // One camera of the cluster: its direction.
  EXPECT_FLOAT_EQ(d.pointCloudNormals[0].x, 0.0f);
  EXPECT_FLOAT_EQ(d.pointCloudNormals[0].y, 0.0f);
  EXPECT_FLOAT_EQ(d.pointCloudNormals[0].z, 1.0f);
  // Four: the one nearest their mean direction, here towards (4, 4, 0).
  EXPECT_FLOAT_EQ(d.pointCloudNormals[1].x, static_cast<float>(std::sqrt(0.5)));
  EXPECT_FLOAT_EQ(d.pointCloudNormals[1].y, static_cast<float>(std::sqrt(0.5)));
  EXPECT_FLOAT_EQ(d.pointCloudNormals[1].z, 0.0f);
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(d.pointCloudColours[k].r, draws[3 * k]);
    EXPECT_EQ(d.pointCloudColours[k].g, draws[3 * k + 1]);
    EXPECT_EQ(d.pointCloudColours[k].b, draws[3 * k + 2]);
  }

  // Cluster numbers outside the maps leave the cloud as it is.
  for (const int c : {-1, 2, 9}) {
    BuildMarkerPointCloud(d, c);
    EXPECT_EQ(d.pointCloudPositions.size(), 2u) << c;
  }
  BuildMarkerPointCloud(d, 0);
  ASSERT_EQ(d.pointCloudPositions.size(), 1u);
  EXPECT_EQ(d.pointCloudPositions[0].x, 9.0f);
}

}  // namespace
