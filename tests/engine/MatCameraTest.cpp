// The camera of the current photograph from the mat, with a detector spy
// that hands out pattern points projected by a known camera; one focal length
// over all cameras on sets of such photographs with metadata written into
// header-only JPEG files.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "tests/support/CameraInfoFixtures.h"
#include "tests/support/PrintedMatDots.h"
#include "cameras/ZELSolver.h"
#include "core/CVGRandom.h"
#include "core/CVGThreadPool.h"
#include "engine/ZEL.h"
#include "engine/ZELMultiCameraSolver.h"

namespace {

using RGBImage = ZELPrivateData::RGBImage;
constexpr double kDegree = std::numbers::pi / 180;


// A camera at distance 3 from a point beside the mat's centre (the plane
// calibration needs the centre's image off the principal point's row).
CVGPerspectiveCameraModel MatCamera(double elevationDeg, double azimuthDeg, double fx, double fy, int w, int h) {
  const double e = elevationDeg * kDegree, a = azimuthDeg * kDegree;
  const CVGVector3 target(0.15, -0.1, 0);
  const CVGVector3 D(3 * std::cos(e) * std::cos(a), 3 * std::cos(e) * std::sin(a), 3 * std::sin(e));
  const CVGVector3 C = target + D;
  const CVGVector3 z = D * (-1.0 / D.Length());
  CVGVector3 x = Cross(CVGVector3(0, 0, 1), z);
  x /= x.Length();
  const CVGVector3 y = Cross(z, x);
  const CVGFixedSizeMatrix<3, 3> R(x.x, x.y, x.z, y.x, y.y, y.z, z.x, z.y, z.z);
  return CVGPerspectiveCameraModel(CVGEuclideanTransformation3D(R, -(R * C)),
                                   CVGIntrinsicMatrix(fx, fy, (w - 1) / 2.0, (h - 1) / 2.0));
}

std::string MessageOf(const std::exception& e) { return e.what(); }

// A header-only JPEG of the given frame size with optional metadata.
void WriteHeaderJpeg(const std::string& path, int width, int height, int focal35, double focalMM) {
  using namespace camerainfo_test;
  std::vector<Bytes> segments;
  if (focal35 != 0 || focalMM != 0) {
    ExifBuilder exif;
    const int sub = exif.AddDirectory();
    exif.Ascii(0, 271, "Brelmont").Ascii(0, 272, "Test Camera").Link(0, 0x8769, sub);
    if (focalMM != 0) exif.Rational(sub, 0x920A, {{static_cast<std::int64_t>(focalMM * 100), 100}});
    if (focal35 != 0) exif.Short(sub, 0xA405, {static_cast<std::uint16_t>(focal35)});
    segments.push_back(Segment(0xE1, ExifApp1(exif.Build())));
  }
  segments.push_back(FrameSegment(width, height));
  segments.push_back(ScanSegment());
  WriteFileBytes(path, Jpeg(segments));
}

// One engine with its current photograph (blank pixels) and a detector spy.
class MatScene {
public:
  explicit MatScene(int w = 1536, int h = 1024, const std::string& path = "no-such-photo.jpg") : w(w), h(h) {
    engine.AddImage(path.c_str());
    d.currentImage = RGBImage(w, h);
    d.currentImageIndex = 0;
    d.patternDetector = [this](const RGBImage&, double threshold, hvector<CVGPoint2D>& pixels,
                               hvector<CVGPoint3D>& points) {
      thresholds.push_back(threshold);
      const int count = countFor(threshold);
      const int first = firstFor(threshold);
      for (int k = 0; k < count; ++k) {
        const CVGPoint3D& X = dots[static_cast<std::size_t>((first + k) % 60)];
        points.push_back(X);
        pixels.push_back(truth.Project(X));
      }
    };
  }

  ZEL engine;
  ZELPrivateData& d = engine.Data();
  int w, h;
  hvector<CVGPoint3D> dots = PrintedDots();
  CVGPerspectiveCameraModel truth = MatCamera(40, 30, 1400, 1400, 1536, 1024);
  std::function<int(double)> countFor = [](double) { return 60; };
  std::function<int(double)> firstFor = [](double) { return 0; };
  std::vector<double> thresholds;
};

}  // namespace

TEST(CameraLocation, ThresholdsAndTheThirtyTwoPointStop) {
  struct Case {
    int counts[3];  // at 128, 80, 176
    std::vector<double> called;
    int winner;  // 0, 1, 2
  };
  const Case cases[] = {
      {{60, 60, 60}, {128}, 0},
      {{32, 60, 60}, {128}, 0},
      {{31, 40, 20}, {128, 80}, 1},
      {{31, 20, 31}, {128, 80, 176}, 0},
      {{20, 24, 28}, {128, 80, 176}, 2},
      {{24, 24, 24}, {128, 80, 176}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.counts[0] << " " << c.counts[1] << " " << c.counts[2]);
    MatScene scene;
    auto index = [](double t) { return t == 128 ? 0 : t == 80 ? 1 : 2; };
    scene.countFor = [&](double t) { return c.counts[index(t)]; };
    scene.firstFor = [&](double t) { return 8 * index(t); };
    CVGRandom::Seed(1);
    scene.engine.CalculateCameraLocation();
    EXPECT_EQ(scene.thresholds, c.called);
    const hvector<CVGPoint3D>& stored = scene.d.patternMatPoints[0];
    ASSERT_EQ(static_cast<int>(stored.size()), c.counts[c.winner]);
    EXPECT_EQ(stored[0].x, scene.dots[static_cast<std::size_t>(8 * c.winner)].x);
  }
}

TEST(CameraLocation, StoresTheSolvedCameraWeightAndPoints) {
  MatScene scene;
  CVGRandom::Seed(1);
  scene.engine.CalculateCameraLocation();
  const ZELPrivateData& d = scene.d;
  const CVGPerspectiveCameraModel& camera = d.cameras[0];
  EXPECT_NEAR(camera.Intrinsics().Fx(), 1400, 1e-6);
  EXPECT_NEAR(camera.CameraCentre().z, scene.truth.CameraCentre().z, 1e-8);
  EXPECT_GT(camera.CameraCentre().z, 0.0);
  EXPECT_TRUE(scene.engine.IsCameraSolved(0));
  EXPECT_GT(d.weights[0], 0.0);
  EXPECT_EQ(d.patternImagePoints[0].size(), 60u);
  EXPECT_EQ(d.imageWidth, 1536);
  EXPECT_EQ(d.imageHeight, 1024);
  EXPECT_TRUE(d.imageSizeKnown);

  // Solved already: left untouched, nothing detected.
  scene.thresholds.clear();
  scene.d.matThickness = 0.5f;
  scene.engine.CalculateCameraLocation();
  EXPECT_TRUE(scene.thresholds.empty());
  EXPECT_EQ(d.cameras[0].Pose().Translation().z, camera.Pose().Translation().z);
}

TEST(CameraLocation, FailuresKeepTheInitialCamera) {
  struct Case {
    int points;
    const char* message;
  };
  const Case cases[] = {
      {0, "pattern not detected"},
      {4, "not enough correspondences"},
      {8, "Solver: not enough correspondences"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    MatScene scene;
    scene.countFor = [&](double) { return c.points; };
    try {
      scene.engine.CalculateCameraLocation();
      ADD_FAILURE() << "no exception";
    } catch (const CVGException& e) {
      EXPECT_EQ(MessageOf(e), c.message);
    }
    const CVGPerspectiveCameraModel& camera = scene.d.cameras[0];
    // f = L x LENS_MM / CCD_MAX_MM with the defaults 1.04 and 1.0.
    EXPECT_DOUBLE_EQ(camera.Intrinsics().Fx(), 1536 * 1.04);
    EXPECT_DOUBLE_EQ(camera.Intrinsics().Fy(), 1536 * 1.04);
    EXPECT_EQ(camera.Intrinsics().PrincipalPoint().x, 767.5);
    EXPECT_EQ(camera.Pose().Translation().z, 0.0);
    EXPECT_FALSE(scene.engine.IsCameraSolved(0));
    EXPECT_EQ(scene.d.weights[0], 0.0);
    EXPECT_TRUE(scene.d.patternMatPoints[0].empty());
  }
}

TEST(CameraLocation, MatThicknessRaisesCameraAndPoints) {
  auto locate = [](float thickness) {
    MatScene scene;
    scene.d.matThickness = thickness;
    CVGRandom::Seed(1);
    scene.engine.CalculateCameraLocation();
    return std::make_pair(scene.d.cameras[0], scene.d.patternMatPoints[0]);
  };
  const auto [flat, flatPoints] = locate(0.0f);
  const auto [thick, thickPoints] = locate(0.25f);
  const auto [below, belowPoints] = locate(-0.25f);
  EXPECT_EQ(flatPoints[5].z, 0.0);
  EXPECT_EQ(thickPoints[5].z, 0.25);
  EXPECT_NEAR(thick.CameraCentre().z - flat.CameraCentre().z, 0.25, 1e-12);
  EXPECT_NEAR(thick.CameraCentre().x, flat.CameraCentre().x, 1e-12);
  // The raised camera sees the raised points where the flat one saw them.
  const CVGPoint2D a = flat.Project(flatPoints[5]), b = thick.Project(thickPoints[5]);
  EXPECT_NEAR(a.x, b.x, 1e-9);
  EXPECT_NEAR(a.y, b.y, 1e-9);
  // A negative thickness under a camera above the mat does nothing.
  EXPECT_EQ(belowPoints[5].z, 0.0);
  EXPECT_EQ(below.CameraCentre().z, flat.CameraCentre().z);
}

TEST(CameraLocation, KnownIntrinsicsSolveOnlyAfterRecalculationForWeakPhotographs) {
  for (const bool recalculated : {false, true}) {
    SCOPED_TRACE(recalculated);
    MatScene scene;
    scene.engine.AddImage("other.jpg");
    scene.d.flags[1] |= ZELPrivateData::CameraSolved;
    scene.d.weights[1] = 1e30;
    scene.d.camerasRecalculated = recalculated;
    scene.engine.SetLensFocalLength(1300);
    scene.d.ccdMaxMM = 1536;
    CVGRandom::Seed(1);
    scene.engine.CalculateCameraLocation();
    EXPECT_NEAR(scene.d.cameras[0].Intrinsics().Fx(), recalculated ? 1300 : 1400, 1e-6);
  }
}

TEST(CameraLocation, MetadataFocalLengthAndWorkingCopyAspect) {
  camerainfo_test::TempDir dir;
  const std::string photo = dir.File("photo.jpg");
  WriteHeaderJpeg(photo, 4000, 3000, 50, 0);
  // A 4000 x 3000 photograph seen through its 1364 x 1020 working copy.
  MatScene scene(1364, 1020, photo);
  double focal = 0, sensor = 0;
  EXPECT_TRUE(scene.d.GetExifFocalLength(0, focal, sensor));
  EXPECT_EQ(focal, 50.0);
  EXPECT_EQ(sensor, 35.0);
  const double aspect = (1020.0 / 3000) / (1364.0 / 4000);
  EXPECT_DOUBLE_EQ(scene.d.WorkingPixelAspect(0, 1364, 1020), aspect);
  EXPECT_EQ(scene.d.WorkingPixelAspect(0, 4000, 3000), 1.0);

  scene.truth = MatCamera(40, 30, 1200, 1200 * aspect, 1364, 1020);
  scene.countFor = [](double) { return 0; };
  EXPECT_THROW(scene.engine.CalculateCameraLocation(), CVGException);
  // f = L x 50 / CCD_MAX_MM: the metadata's sensor width is not used here.
  EXPECT_DOUBLE_EQ(scene.d.cameras[0].Intrinsics().Fx(), 1364 * 50 / 1.0);
  EXPECT_DOUBLE_EQ(scene.d.cameras[0].Intrinsics().Fy(), 1364 * 50 * aspect);

  scene.countFor = [](double) { return 60; };
  CVGRandom::Seed(1);
  scene.engine.CalculateCameraLocation();
  EXPECT_NEAR(scene.d.cameras[0].Intrinsics().Fx(), 1200, 1e-5);
  EXPECT_NEAR(scene.d.cameras[0].Intrinsics().Fy(), 1200 * aspect, 1e-5);

  // A focal length without a sensor width: the focal length, but false.
  const std::string bare = dir.File("bare.jpg");
  WriteHeaderJpeg(bare, 1536, 1024, 0, 7.25);
  scene.engine.AddImage(bare.c_str());
  EXPECT_FALSE(scene.d.GetExifFocalLength(1, focal, sensor));
  EXPECT_NEAR(focal, 7.25, 1e-6);
  EXPECT_EQ(sensor, 0.0);
}

// ---- one focal length over all cameras

namespace {

// Solved mat cameras of one lens (35-mm equivalent 50 mm on 1536 x 1024:
// 2194.29 px), each calibrated with its own focal error, with pattern points
// and metadata files.
class CameraSet {
public:
  explicit CameraSet(int count, int markerCamera = -1) {
    d.imageWidth = 1536;
    d.imageHeight = 1024;
    d.imageSizeKnown = true;
    for (int i = 0; i < count; ++i) {
      const std::string path = dir.File("p" + std::to_string(i) + ".jpg");
      WriteHeaderJpeg(path, 1536, 1024, 50, 0);
      engine.AddImage(path.c_str());
      const CVGPerspectiveCameraModel truth = MatCamera(30 + 8 * i, 40 * i, kTrueFocal, kTrueFocal, 1536, 1024);
      truths.push_back(truth);
      hvector<CVGPoint2D> pixels;
      for (const CVGPoint3D& X : dots) pixels.push_back(truth.Project(X));
      const auto at = static_cast<std::size_t>(i);
      d.patternMatPoints[at] = dots;
      d.patternImagePoints[at] = pixels;
      d.cameras[at] = truth;
      d.weights[at] = 1.0 + i;
      d.flags[at] |= ZELPrivateData::CameraSolved;
      if (i == markerCamera) d.SetMatImage(i, false);
    }
  }
  void SetFocal(int i, double fx) {
    CVGPerspectiveCameraModel& c = d.cameras[static_cast<std::size_t>(i)];
    c.SetIntrinsics(CVGIntrinsicMatrix(fx, fx, 767.5, 511.5));
  }
  double Fx(int i) const { return d.cameras[static_cast<std::size_t>(i)].Intrinsics().Fx(); }

  static constexpr double kTrueFocal = 1536 * 50 / 35.0;
  camerainfo_test::TempDir dir;
  ZEL engine;
  ZELPrivateData& d = engine.Data();
  hvector<CVGPoint3D> dots = PrintedDots();
  std::vector<CVGPerspectiveCameraModel> truths;
};

}  // namespace

TEST(FocalLengthOverAll, FivePercentRuleOfTheMetadataSensorWidth) {
  // All cameras calibrated so that the estimated sensor width is 35 (1 - r).
  for (const double r : {0.049, 0.051}) {
    SCOPED_TRACE(r);
    CameraSet set(3, 2);
    for (int i = 0; i < 3; ++i) set.SetFocal(i, 1536 * 50 / (35 * (1 - r)));
    const CVGPerspectiveCameraModel marker = set.d.cameras[2];
    ZELMultiCameraSolver(1.5, 200, 16).Solve(set.d);
    EXPECT_NEAR(set.d.lensMM, 50, 1e-12);
    EXPECT_NEAR(set.d.ccdMaxMM, r < 0.05 ? 35 : 35 * (1 - r), 1e-9);
    const double expected = 1536 * 50 / set.d.ccdMaxMM;
    for (int i = 0; i < 2; ++i) EXPECT_NEAR(set.Fx(i), expected, 1e-9);
    // Re-solved with the common focal length: the pose fits the pixels
    // within the solver's tolerance.
    EXPECT_EQ(set.d.cameras[2].Pose().Translation().z, marker.Pose().Translation().z);
    EXPECT_EQ(set.Fx(2), marker.Intrinsics().Fx());
  }
}

TEST(FocalLengthOverAll, MetadataRouteGivesTheTrueCameras) {
  CameraSet set(4);
  for (int i = 0; i < 4; ++i) set.SetFocal(i, CameraSet::kTrueFocal * (1 + 0.01 * (i - 1.5)));
  ZELMultiCameraSolver(1.5, 1000, 16).Solve(set.d);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(set.Fx(i) / CameraSet::kTrueFocal, 1.0, 1e-9);
    const CVGPoint3D c = set.d.cameras[static_cast<std::size_t>(i)].CameraCentre();
    const CVGPoint3D t = set.truths[static_cast<std::size_t>(i)].CameraCentre();
    EXPECT_LT(std::hypot(c.x - t.x, c.y - t.y, c.z - t.z), 1e-6);
  }
}

TEST(FocalLengthOverAll, WeightedRouteKeepsStrongAndMarkerCameras) {
  CameraSet set(4, 3);
  // Image 1 has no metadata focal length: the weighted route.
  WriteHeaderJpeg(set.dir.File("p1.jpg"), 1536, 1024, 0, 0);
  // Weights 1, 2, 3 (the marker camera's 0): half the largest is 1.5. The
  // average is the true focal length, so the weak camera re-solves exactly.
  const double kT = CameraSet::kTrueFocal;
  const double strong = (4 * kT - 2000) / 3;
  set.d.weights[3] = 0;
  set.SetFocal(0, 2000);
  set.SetFocal(1, kT + 30);
  set.SetFocal(2, strong - 20);
  const CVGPerspectiveCameraModel marker = set.d.cameras[3];
  ZELMultiCameraSolver(1.5, 200, 16).Solve(set.d);
  const double average = (1 * 2000.0 + 2 * (kT + 30) + 3 * (strong - 20)) / 6;
  EXPECT_NEAR(set.d.lensMM, average, 1e-9);
  EXPECT_EQ(set.d.ccdMaxMM, 1536);
  EXPECT_NEAR(set.Fx(0), average, 1e-9);  // below half the largest weight
  EXPECT_EQ(set.Fx(1), kT + 30);
  EXPECT_EQ(set.Fx(2), strong - 20);
  EXPECT_EQ(set.d.cameras[3].Pose().Translation().z, marker.Pose().Translation().z);
  EXPECT_EQ(set.Fx(3), marker.Intrinsics().Fx());
}

TEST(FocalLengthOverAll, NoWeightChangesNothingAndRecalculationRunsOnce) {
  CameraSet set(2);
  set.d.weights[0] = set.d.weights[1] = 0;
  set.SetFocal(0, 2000);
  ZELMultiCameraSolver(1.5, 200, 16).Solve(set.d);
  EXPECT_EQ(set.Fx(0), 2000);
  EXPECT_EQ(set.d.lensMM, 1.04);

  CameraSet again(2);
  again.SetFocal(0, 2150);
  again.d.camerasRecalculated = true;  // ignored under the default lens settings
  again.engine.RecalculateCameras();
  EXPECT_TRUE(again.engine.GetCamerasRecalculated());
  EXPECT_TRUE(again.d.allCamerasSolved);
  EXPECT_NEAR(again.d.lensMM, 50, 1e-12);
  again.SetFocal(0, 2150);
  again.engine.RecalculateCameras();
  EXPECT_EQ(again.Fx(0), 2150);
}

TEST(FocalLengthOverAll, SameCamerasAndRandomStateOnOneTwoAndEightThreads) {
  // Six cameras with noisy pixels and outliers, so that the random sampling
  // decides the poses; the last has two points and fails before it draws.
  // The weighted route re-solves every camera but the heaviest.
  for (const bool weighted : {false, true}) {
    SCOPED_TRACE(weighted ? "weighted route" : "metadata route");
    std::vector<double> reference;
    for (const int threads : {1, 2, 8}) {
      SCOPED_TRACE(threads);
      CameraSet set(6);
      for (int i = 0; i < 6; ++i) {
        hvector<CVGPoint2D>& pixels = set.d.patternImagePoints[static_cast<std::size_t>(i)];
        for (std::size_t k = 0; k < pixels.size(); ++k) {
          const double shift = k % 7 == 3 ? 25.0 : 0.4 * std::sin(1.7 * static_cast<double>(k) + i);
          pixels[k] = CVGPoint2D(pixels[k].x + shift, pixels[k].y - 0.5 * shift);
        }
        set.SetFocal(i, CameraSet::kTrueFocal * (1 + 0.01 * (i - 2.5)));
      }
      set.d.patternMatPoints[5].resize(2);
      set.d.patternImagePoints[5].resize(2);
      if (weighted) {
        WriteHeaderJpeg(set.dir.File("p1.jpg"), 1536, 1024, 0, 0);
        for (int i = 1; i < 6; ++i) set.d.weights[static_cast<std::size_t>(i)] = 1.0;
        set.d.weights[0] = 100.0;
      }
      CVGThreadPool pool(threads, 0);
      const CVGThreadPool::Use use(pool);
      CVGRandom::Seed(12345);
      ZELMultiCameraSolver(1.5, 200, 16).Solve(set.d);
      std::vector<double> got{static_cast<double>(CVGRandom::State()), set.d.lensMM, set.d.ccdMaxMM};
      for (int i = 0; i < 6; ++i) {
        const CVGPerspectiveCameraModel& c = set.d.cameras[static_cast<std::size_t>(i)];
        const CVGPoint3D centre = c.CameraCentre();
        got.insert(got.end(), {c.Intrinsics().Fx(), c.Intrinsics().Fy(), centre.x, centre.y, centre.z});
      }
      if (threads == 1) {
        reference = got;
        // One by one, the thread would be left where the last solve that drew
        // (camera 4's) left it; a solve's sampling starts from its own seed.
        CVGRandom::Seed(999);
        CVGPerspectiveCameraModel camera = set.d.cameras[4];
        ZELSolver(1.5, 200, 16, true).Solve(set.d.patternMatPoints[4], set.d.patternImagePoints[4], camera);
        EXPECT_EQ(got[0], static_cast<double>(CVGRandom::State()));
        EXPECT_NE(got[0], 12345.0);
      } else {
        EXPECT_EQ(got, reference);
      }
    }
  }
}
