// Cameras from markers: intrinsics from metadata and settings, two-view links
// on synthetic pairs at their thresholds, marker triangulation with outlier
// flags, bundle adjustment, the whole solve on seeded ring scenes against the
// truth, cancellation at every progress report, and damaged engine state.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/CameraInfoFixtures.h"
#include "../support/TraceCapture.h"
#include "tests/support/MarkerSceneChecks.h"
#include "cameras/ZELCalibrationData.h"
#include "core/CVGProgress.h"
#include "core/CVGRandom.h"
#include "engine/ZEL.h"
#include "engine/ZELMarkerCameras.h"
#include "engine/ZELMarkerClusters.h"
#include "tests/support/MarkerScene.h"

namespace {

using ImageMarkup = ZELPrivateData::ImageMarkup;
// Containers here are indexed by std::size_t while the image loops count in int. A negative i
// would wrap to a huge index, so callers must pass zero or more; Index() below can return -1 and
// needs that check first.
std::size_t U(int i) { return static_cast<std::size_t>(i); }

// Copying what() into a std::string makes EXPECT_EQ compare the text. Two const char pointers
// would be compared by address.
std::string MessageOf(const std::exception& e) { return e.what(); }

// rfind with position 0 can match only at the start of the line, so a prefix found further along
// does not count. An empty prefix matches as soon as there is one line.
bool HasLineStarting(const TraceCapture& trace, const std::string& prefix) {
  for (const std::string& line : trace.Lines())
    if (line.rfind(prefix, 0) == 0) return true;
  return false;
}

// ---- deep state of a solve ----------------------------------------------------

struct SolveState {
  std::vector<int> flags;
  // Per camera: the 9 rotation values, 3 of translation, then Fx, Fy and the principal point's x
  // and y.
  std::vector<std::array<double, 16>> cameras;
  std::vector<std::vector<float>> positions;
  std::vector<std::vector<int>> ids;
  std::vector<std::vector<unsigned char>> markerFlags;
  std::vector<int> clusters;
  // Per link: the key pair, then one flat list of n inlier ids, the weight, 9 rotation values and
  // 3 of translation, n + 13 numbers in all. The ids fit into double without loss.
  std::vector<std::pair<std::pair<int, int>, std::vector<double>>> links;
  std::vector<std::vector<std::pair<int, std::array<double, 3>>>> maps;
  // Holds three floats per cloud position, followed by three per normal, in the same list.
  std::vector<float> cloud;
  std::vector<int> colours;
  // Compares member by member with exact equality and no tolerance, which is what the restore and
  // repeat tests rely on. A NaN anywhere makes a state unequal even to a copy of itself.
  bool operator==(const SolveState&) const = default;
};

// Copies the values into plain standard containers, so a later solve on the same engine cannot
// alter a snapshot taken before it. The lens settings, image size and decimation threshold are not
// included; tests that care about those check them separately.
SolveState Capture(const ZELPrivateData& d) {
  SolveState s;
  for (std::size_t i = 0; i < d.flags.size(); ++i) s.flags.push_back(std::as_const(d.flags)[i]);
  for (const CVGPerspectiveCameraModel& c : d.cameras) {
    std::array<double, 16> v{};
    for (int k = 0; k < 9; ++k) v[U(k)] = c.Pose().Rotation().Data()[k];
    v[9] = c.Pose().Translation().x;
    v[10] = c.Pose().Translation().y;
    v[11] = c.Pose().Translation().z;
    v[12] = c.Intrinsics().Fx();
    v[13] = c.Intrinsics().Fy();
    v[14] = c.Intrinsics().PrincipalPoint().x;
    v[15] = c.Intrinsics().PrincipalPoint().y;
    s.cameras.push_back(v);
  }
  // Each image adds exactly one entry to positions, ids, markerFlags and clusters, even when it
  // has no markers, so the same index means the same image in all four.
  for (const ImageMarkup& m : d.markup) {
    std::vector<float> p;
    for (const ZELFloatVector2& v : m.markerPositions) p.insert(p.end(), {v.x, v.y});
    s.positions.push_back(p);
    s.ids.emplace_back(m.markerIds.begin(), m.markerIds.end());
    s.markerFlags.emplace_back(m.markerFlags.begin(), m.markerFlags.end());
    s.clusters.push_back(m.clusterId);
  }
  for (const auto& [key, link] : d.cameraLinks) {
    std::vector<double> v(link.inlierMarkerIds.begin(), link.inlierMarkerIds.end());
    v.push_back(link.weight);
    for (int k = 0; k < 9; ++k) v.push_back(link.relativeMotion.Rotation().Data()[k]);
    for (int k = 0; k < 3; ++k) v.push_back(link.relativeMotion.Translation()[k]);
    s.links.emplace_back(key, v);
  }
  // Each map is dereferenced without a check, so every entry of markerPointMaps must hold a map.
  // The position in the outer list is the cluster number.
  for (const auto& map : d.markerPointMaps) {
    std::vector<std::pair<int, std::array<double, 3>>> m;
    for (const auto& [id, X] : *map) m.push_back({id, {X.x, X.y, X.z}});
    s.maps.push_back(m);
  }
  for (const ZELFloatVector3& p : d.pointCloudPositions) s.cloud.insert(s.cloud.end(), {p.x, p.y, p.z});
  for (const ZELFloatVector3& p : d.pointCloudNormals) s.cloud.insert(s.cloud.end(), {p.x, p.y, p.z});
  for (const ZELPrivateData::RGBPixel& c : d.pointCloudColours)
    s.colours.push_back(ZEL::PackColour(static_cast<unsigned char>(c.r), static_cast<unsigned char>(c.g),
                                        static_cast<unsigned char>(c.b)));
  return s;
}

// ---- scenes ----------------------------------------------------------------------

// Two marker-located images of n points in a ball (or on a plane), the second
// camera at `motion` from the first (a direction in the first camera's frame),
// `outliers` observations of the second image moved 80 pixels across the
// motion.
struct TwoView {
  // The engine has to be declared before d: members are initialised in order of declaration, and d
  // refers into the engine. For the same reason a copy of a TwoView would still refer to the
  // engine of the original.
  ZEL engine;
  ZELPrivateData& d = engine.Data();
  // The principal point (512, 384) is the middle of the 1024 x 768 image set in the constructor.
  CVGIntrinsicMatrix K{1000, 1000, 512, 384};
  CVGPerspectiveCameraModel first, second;

  TwoView(int n, int outliers, const CVGVector3& motion = CVGVector3(1, 0, 0), bool flat = false) {
    markerscene::Scene scene;
    scene.width = 1024;
    scene.height = 768;
    scene.K = K;
    first = CVGPerspectiveCameraModel(CVGEuclideanTransformation3D(), K);
    // Camera 1 unturned, X1 = X0 + 1.5 m: the unit translation is m.
    CVGVector3 m = motion;
    // Only the direction of the motion counts, as the length is fixed at 1.5 in the next step. A
    // zero vector would divide by zero here, so motion must not be null.
    m /= m.Length();
    second = CVGPerspectiveCameraModel(CVGEuclideanTransformation3D(CVGFixedSizeMatrix<3, 3>::Identity(), m * 1.5), K);
    scene.cameras = {first, second};
    // A fixed seed gives the same points on every run, which keeps the cases near a threshold on
    // their side of it.
    CVGRandom::Seed(7);
    for (int p = 0; p < n; ++p) {
      // A draw of 16384 gives 0 and a draw of 0 gives -0.5, which puts x at -1. The third number
      // is drawn for flat scenes too, though unused there, so that x and y follow the same
      // sequence with and without flat.
      const double a = CVGRandom::Next() / 32768.0 - 0.5, b = CVGRandom::Next() / 32768.0 - 0.5,
                   c = CVGRandom::Next() / 32768.0 - 0.5;
      const CVGPoint3D X(2.0 * a, 1.5 * b, flat ? 6.0 : 6.0 + 2.0 * c);
      scene.points.push_back(X);
      for (int i = 0; i < 2; ++i) {
        const CVGPoint2D q = scene.cameras[U(i)].Project(X);
        // The moved markers are the first ones, ids 0 to outliers - 1, and only in the second
        // image. Tests use this to tell which id the first inlier must have.
        const bool moved = i == 1 && p < outliers;
        // With the default sideways motion a point shifts between the images along x only, so 80
        // pixels in y cannot be explained by any depth and the observation is a true outlier.
        scene.observations.push_back({i, p, q.x, q.y + (moved ? 80.0 : 0.0), moved});
      }
    }
    markerscene::Load(d, scene);
  }
};

}  // namespace

// ---- intrinsics ----------------------------------------------------------------------

TEST(MarkerIntrinsics, MetadataSettingsAndRescaleTable) {
  using namespace camerainfo_test;
  TempDir dir;
  const std::string exif35 = dir.File("exif35.jpg"), handOver = dir.File("lens.ppm.gz"),
                    bare = dir.File("none.ppm.gz");
  {
    ExifBuilder exif;
    const int sub = exif.AddDirectory();
    exif.Ascii(0, 271, "Brelmont").Ascii(0, 272, "Test Camera").Link(0, 0x8769, sub);
    exif.Short(sub, 0xA405, {50});
    WriteJpeg(exif35, 40, 30, {{0xE1, ExifApp1(exif.Build())}});
    // The text holds a focal length of 7.2 and a sensor width of 23.6, the pair that the second
    // and the last row of the table expect back.
    WriteGzip(handOver, HandOverImage("( fLen: 7.2 ccd: 23.6 )"));
  }
  struct Case {
    const char* name;
    std::string path;
    bool user;
    double rescale;  // 0: no calibration item
    double focal, sensor;  // metadata values are floats
    double x0, y0;         // fractions
  };
  // Expected focal lengths in pixels for a width of 1536: 1536 x 50 / 35 = 2194.3, 1536 x 7.2 /
  // 23.6 = 468.6, 1536 x 8 / 16 = 768, 2194.3 again, and 468.6 / 1.25 = 374.9. The fourth row
  // shows that metadata wins for the focal length while the user's principal point is still taken.
  const Case cases[] = {
      {"35 mm equivalent", exif35, false, 0, 50, 35, 0.5, 0.5},
      {"focal length and sensor width", handOver, false, 0, 7.2f, 23.6f, 0.5, 0.5},
      {"user intrinsics", bare, true, 0, 8, 16, 0.45, 0.55},
      {"metadata before user focal length", exif35, true, 0, 50, 35, 0.45, 0.55},
      {"rescaled sensor", handOver, false, 1.25, 7.2f, 23.6f * 1.25, 0.5, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZEL engine;
    ZELPrivateData& d = engine.Data();
    engine.AddImage(c.path.c_str());
    d.imageWidth = 1536;
    d.imageHeight = 1024;
    // Marking the size as known keeps 1536 x 1024 in use. The JPEG itself is 40 x 30, and taking
    // its size would give a different focal length.
    d.imageSizeKnown = true;
    d.usingUserIntrinsics = c.user;
    // The user's lens and principal point are set in every case, also where user is false. Wrongly
    // using them would show as a focal length of 768 or a principal point off the middle.
    d.lensMM = 8;
    d.ccdMaxMM = 16;
    d.principalPointX = 0.45;
    d.principalPointY = 0.55;
    // The factor multiplies the sensor width, so it divides the focal length: 23.6 x 1.25 = 29.5.
    // The item is staged for the same 1536 x 1024 as set on d, and takes effect through
    // ApplyCalibration, which has to come second.
    if (c.rescale != 0) {
      ZELCalibrationData::ItemList items;
      ZELCalibrationData::ZELFixedIntrinsics item;
      item.rescale = c.rescale;
      items.push_back(item);
      engine.Calibration().StageCalibration("Brelmont Test Camera", 1536, 1024, items);
      engine.Calibration().ApplyCalibration();
    }
    CVGIntrinsicMatrix K;
    GetImageIntrinsics(d, 0, K);
    EXPECT_NEAR(K.Fx(), 1536 * c.focal / c.sensor, 1e-9);
    EXPECT_EQ(K.Fx(), K.Fy());
    EXPECT_NEAR(K.PrincipalPoint().x, c.x0 * 1536, 1e-9);
    EXPECT_NEAR(K.PrincipalPoint().y, c.y0 * 1024, 1e-9);
  }
}

// A failed call still has one lasting effect: the principal point setting goes back to the middle.
// The caller's matrix must keep its old values, here Fx of 1.
TEST(MarkerIntrinsics, UnknownFocalLengthResetsThePrincipalPoint) {
  ZEL engine;
  ZELPrivateData& d = engine.Data();
  engine.AddImage("no-such-photo.ppm.gz");
  d.usingUserIntrinsics = false;
  d.principalPointX = 0.3;
  d.principalPointY = 0.7;
  d.imageSizeKnown = true;
  CVGIntrinsicMatrix K(1, 2, 3, 4);
  try {
    GetImageIntrinsics(d, 0, K);
    // FAIL returns from the test, so the checks below the catch run only after the expected
    // exception.
    FAIL() << "no exception";
  } catch (const CVGException& e) {
    EXPECT_EQ(MessageOf(e), "unknown focal length!");
  }
  EXPECT_EQ(d.principalPointX, 0.5);
  EXPECT_EQ(d.principalPointY, 0.5);
  EXPECT_EQ(K.Fx(), 1);
}

// The user's lens values are taken only inside the ranges of their
// settings, and with a ratio a photograph can have; a refusal names the
// setting (and its range), and nothing has changed. Metadata that gives the
// focal length needs neither.
TEST(MarkerIntrinsics, UserLensValuesOutsideTheirRangesAreRefused) {
  struct Case {
    double lensMM, ccdMaxMM;
    const char* named;  // the start of the refusal
    const char* range;  // its range, as the refusal shows it
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The last two rows have both values inside their own range and fail on the ratio alone: 5000 /
  // 1 is above 1000, and 0.001 / 1000 = 0.000001 is below 0.01. The NaN rows stop before the
  // number, because the way NaN is printed differs between platforms.
  const Case cases[] = {
      {0.0, 16, "the lens focal length (LENS_MM) 0 is outside", "0.001 to 1000000"},
      {-8, 16, "the lens focal length (LENS_MM) -8 is outside", "0.001 to 1000000"},
      {3e9, 16, "the lens focal length (LENS_MM) 3000000000 is outside", "0.001 to 1000000"},
      {nan, 16, "the lens focal length (LENS_MM) ", "0.001 to 1000000"},
      {8, 0.0005, "the sensor size (CCD_MAX_MM) 0.0005 is outside", "0.001 to 1000000"},
      {8, 2e6, "the sensor size (CCD_MAX_MM) 2000000 is outside", "0.001 to 1000000"},
      {8, nan, "the sensor size (CCD_MAX_MM) ", "0.001 to 1000000"},
      {5000, 1, "the lens focal length (LENS_MM) 5000 over the sensor size (CCD_MAX_MM) 1 is", "0.01 to 1000"},
      {0.001, 1000, "the lens focal length (LENS_MM) 0.001 over the sensor size (CCD_MAX_MM) 1000", "0.01 to 1000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.lensMM) + " over " + std::to_string(c.ccdMaxMM));
    ZEL engine;
    ZELPrivateData& d = engine.Data();
    engine.AddImage("no-such-photo.ppm.gz");
    d.usingUserIntrinsics = true;
    d.lensMM = c.lensMM;
    d.ccdMaxMM = c.ccdMaxMM;
    d.principalPointX = 0.45;
    d.principalPointY = 0.55;
    // The image size is not known yet: a refusal loads no photograph.
    d.imageSizeKnown = false;
    CVGIntrinsicMatrix K(1, 2, 3, 4);
    try {
      GetImageIntrinsics(d, 0, K);
      // Unlike FAIL, this does not leave the test, so the checks that nothing has changed still
      // run for a value wrongly taken.
      ADD_FAILURE() << "taken";
    } catch (const CVGException& e) {
      const std::string message = MessageOf(e);
      EXPECT_EQ(message.rfind(c.named, 0), 0u) << message;
      EXPECT_NE(message.find(c.range), std::string::npos) << message;
    }
    // K and the principal point must come through untouched. This differs from the unknown focal
    // length case, where the principal point is reset, so the refusal has to come before that
    // reset.
    EXPECT_EQ(K.Fx(), 1);
    EXPECT_EQ(K.PrincipalPoint().x, 3);
    EXPECT_EQ(d.principalPointX, 0.45);
    EXPECT_EQ(d.principalPointY, 0.55);
    EXPECT_FALSE(d.imageSizeKnown);
    EXPECT_EQ(d.currentImageIndex, -1);
  }
  // At the ends of the ranges the values are taken.
  for (const auto& [lens, ccd] : {std::pair{1e-3, 1e-3}, std::pair{1e6, 1e6}, std::pair{10.0, 1000.0}}) {
    ZEL engine;
    ZELPrivateData& d = engine.Data();
    engine.AddImage("no-such-photo.ppm.gz");
    d.usingUserIntrinsics = true;
    d.lensMM = lens;
    d.ccdMaxMM = ccd;
    // The named photograph does not exist, so the size has to be given here for the call to
    // succeed.
    d.imageWidth = 640;
    d.imageHeight = 480;
    d.imageSizeKnown = true;
    CVGIntrinsicMatrix K;
    ASSERT_NO_THROW(GetImageIntrinsics(d, 0, K)) << lens << " over " << ccd;
    // The ratios are 1, 1 and 0.01, giving 640, 640 and 6.4 pixels. The tolerance is scaled by
    // K.Fx() so that it is equally strict for the small value.
    EXPECT_NEAR(K.Fx(), 640 * lens / ccd, 1e-9 * K.Fx());
  }
}

TEST(MarkerIntrinsics, UnknownImageSizeIsTakenFromThePhotograph) {
  using namespace camerainfo_test;
  TempDir dir;
  const std::string a = dir.File("a.jpg"), b = dir.File("b.jpg");
  ExifBuilder exif;
  const int sub = exif.AddDirectory();
  exif.Ascii(0, 271, "Brelmont").Ascii(0, 272, "Test Camera").Link(0, 0x8769, sub).Short(sub, 0xA405, {35});
  WriteJpeg(a, 40, 30, {{0xE1, ExifApp1(exif.Build())}});
  WriteJpeg(b, 48, 64, {{0xE1, ExifApp1(exif.Build())}});
  // The call has to look at image 1 to learn the size. The loop runs it once with no current image
  // and once with image 0 current, since the image left current afterwards differs.
  for (const int current : {-1, 0}) {
    SCOPED_TRACE(current);
    ZEL engine;
    ZELPrivateData& d = engine.Data();
    engine.AddImage(a.c_str());
    engine.AddImage(b.c_str());
    if (current == 0) engine.LoadImage(0);
    // Cleared after LoadImage, so that GetImageIntrinsics must find the size itself, and from
    // image 1 rather than from image 0, which is 40 x 30.
    d.imageSizeKnown = false;
    CVGIntrinsicMatrix K;
    GetImageIntrinsics(d, 1, K);
    EXPECT_TRUE(d.imageSizeKnown);
    EXPECT_EQ(d.imageWidth, 48);
    EXPECT_EQ(d.imageHeight, 64);
    // The focal length scales with the longer side, not with the width: the photograph is 48 x 64,
    // and 64 x 35 / 35 = 64. The principal point still uses the width, 0.5 x 48 = 24.
    EXPECT_NEAR(K.Fx(), 64.0, 1e-12);
    EXPECT_EQ(K.PrincipalPoint().x, 24.0);
    // The remembered image is current again; with none, image 1 stays.
    EXPECT_EQ(d.currentImageIndex, current == -1 ? 1 : 0);
  }
}

// ---- two-view links ----------------------------------------------------------------

TEST(MarkerPointStability, LinePlaneCubeAndDesignedCovariance) {
  // The stability is the smallest eigenvalue of the points' covariance over the largest. The line
  // and the plane have no extent in at least one direction, so they give 0; the cube spreads
  // equally along each axis and gives 1.
  hvector<CVGPoint3D> line, plane, cube, designed;
  for (int k = 0; k < 10; ++k) line.push_back(CVGPoint3D(1 + 0.3 * k, 2 - 0.1 * k, 0.5 * k));
  for (int k = 0; k < 16; ++k) plane.push_back(CVGPoint3D(k % 4, k / 4, 0.5 * (k % 4) - 0.25 * (k / 4)));
  // The three lowest bits of k are the x, y and z of a corner, so k = 5 is (1, 0, 1).
  for (int k = 0; k < 8; ++k) cube.push_back(CVGPoint3D(k & 1, (k >> 1) & 1, (k >> 2) & 1));
  // Axes of lengths 1, 0.5 and sqrt(0.02), turned and moved: eigenvalues in
  // the ratio 0.02 between the smallest and the largest.
  const CVGFixedSizeMatrix<3, 3> R(0.36, 0.48, -0.8, -0.8, 0.6, 0, 0.48, 0.64, 0.6);
  // Eigenvalues go with the square of the axis lengths: 1, 0.25 and 0.02. Hence the square root,
  // and a ratio of 0.02 / 1, which is also the least squared weight that the link tests below
  // accept.
  const double axes[3] = {1.0, 0.5, std::sqrt(0.02)};
  for (int a = 0; a < 3; ++a)
    for (const double sign : {1.0, -1.0}) {
      CVGVector3 v(0, 0, 0);
      v[a] = sign * axes[a];
      designed.push_back(CVGPoint3D(R * v + CVGVector3(3, -2, 7)));
    }
  EXPECT_LT(MarkerPointStability(line), 1e-12);
  EXPECT_LT(MarkerPointStability(plane), 1e-12);
  EXPECT_NEAR(MarkerPointStability(cube), 1.0, 1e-12);
  EXPECT_NEAR(MarkerPointStability(designed), 0.02, 1e-12);
  // With no points or a single one there is no spread to divide by. The result must be a plain 0,
  // which counts as unstable, and not NaN.
  EXPECT_EQ(MarkerPointStability(hvector<CVGPoint3D>()), 0.0);
  hvector<CVGPoint3D> one;
  one.push_back(CVGPoint3D(1, 2, 3));
  EXPECT_EQ(MarkerPointStability(one), 0.0);
}

TEST(MarkerTwoView, SharedMarkersAndInlierMinimumTable) {
  struct Case {
    int shared, outliers;
    bool linked;
    const char* refusal;  // the trace that tells why, when refused
  };
  // Both the number and the share of inliers matter. Nine shared markers are too few to try, and
  // 10 with one outlier leave 9. Ten inliers of 13 (0.77) are enough, yet 15 of 20 (0.75) are
  // refused although there are more of them; 16 of 20 pass.
  const Case cases[] = {
      {9, 0, false, nullptr},         {10, 0, true, nullptr},  {10, 1, false, "only found 9 inliers"},
      // With 4 of 13 moved, a wrong model may gather a tenth inlier; the
      // check of the triangulated points then refuses it.
      {13, 3, true, nullptr},         {13, 4, false, nullptr},
      {20, 4, true, nullptr},         {20, 5, false, "only found 15 inliers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.shared << " shared, " << c.outliers << " outliers");
    TwoView scene(c.shared, c.outliers);
    TraceCapture trace;
    ZELCameraLink link;
    EXPECT_EQ(SolveTwoViewMotion(scene.d, 0, 1, link), c.linked);
    // Below ten shared markers the pair is dropped before any work, so even the trace line is
    // absent. From ten on the line appears whether or not the link is then accepted.
    EXPECT_EQ(HasLineStarting(trace, "linking 0 1"), c.shared >= 10);
    if (c.refusal != nullptr) {
      EXPECT_TRUE(HasLineStarting(trace, c.refusal)) << testing::PrintToString(trace.Lines());
    }
    if (!c.linked) continue;
    // The outliers are left out; the motion is the true one (sideways, unit).
    EXPECT_EQ(static_cast<int>(link.inlierMarkerIds.size()), c.shared - c.outliers);
    // The moved markers have ids 0 to outliers - 1 and the inliers are listed in rising order, so
    // the first inlier id equals the number of outliers.
    EXPECT_EQ(link.inlierMarkerIds[0], c.outliers);
    EXPECT_NEAR(link.relativeMotion.Translation().x, 1.0, 1e-6);
    // Two views cannot tell the scale, so the true distance of 1.5 is lost and the translation
    // comes back with length 1.
    EXPECT_NEAR(link.relativeMotion.Translation().Length(), 1.0, 1e-12);
    EXPECT_LT(markerchecks::RotationDegrees(link.relativeMotion.Rotation(), CVGFixedSizeMatrix<3, 3>::Identity()),
              1e-4);
    // The weight is the square root of the stability, so the bound of 0.02 applies to its square;
    // the weight itself is at least about 0.141. A ratio of smallest to largest cannot exceed 1.
    EXPECT_GE(link.weight * link.weight, 0.02);
    EXPECT_LE(link.weight, 1.0);
  }
}

TEST(MarkerTwoView, MotionAlongTheOpticalAxisAndFlatMarkers) {
  // The two values lie on either side of the limit of 0.99 for the z part of the unit translation.
  // Moving almost straight ahead gives little parallax, so 0.995 is refused and 0.9899 is linked.
  for (const double z : {0.995, 0.9899}) {
    SCOPED_TRACE(z);
    TwoView scene(30, 0, CVGVector3(std::sqrt(1 - z * z), 0, z));
    TraceCapture trace;
    ZELCameraLink link;
    const bool linked = SolveTwoViewMotion(scene.d, 0, 1, link);
    // This is checked for the refused pair as well, so SolveTwoViewMotion must fill in the motion
    // before it decides. Only the size of z is compared, not its sign.
    EXPECT_NEAR(std::fabs(link.relativeMotion.Translation().z), z, 1e-6);
    EXPECT_EQ(linked, z < 0.99);
  }
  TwoView flat(30, 0, CVGVector3(1, 0, 0), true);
  ZELCameraLink link;
  EXPECT_FALSE(SolveTwoViewMotion(flat.d, 0, 1, link));
  // Markers on one plane have no thickness, so the weight has to be exactly 0 and not merely
  // small.
  EXPECT_EQ(link.weight, 0.0);
}

TEST(MarkerTwoView, StabilityIsTheWeightSquared) {
  TwoView scene(25, 2);
  TraceCapture trace;
  ZELCameraLink link;
  ASSERT_TRUE(SolveTwoViewMotion(scene.d, 0, 1, link));
  // Starts at -1, which no squared weight can come near, so a missing trace line fails the
  // comparison below. The prefix is ten characters long, and the number starts right after it.
  double traced = -1;
  for (const std::string& line : trace.Lines())
    if (line.rfind("stability ", 0) == 0) traced = std::stod(line.substr(10));
  EXPECT_NEAR(link.weight * link.weight, traced, 1e-6);
}

TEST(MarkerTwoView, MarkerAtNotANumberIsLeftOut) {
  TwoView scene(30, 0);
  // One bad coordinate in one image must cost only that marker: 30 shared markers become 29
  // inliers and the pair is still linked.
  scene.d.markup[1].markerPositions[4].x = std::nanf("");
  ZELCameraLink link;
  EXPECT_TRUE(SolveTwoViewMotion(scene.d, 0, 1, link));
  EXPECT_EQ(link.inlierMarkerIds.size(), 29U);
  for (const int id : link.inlierMarkerIds) EXPECT_NE(id, 4);
}

// ---- triangulation and bundle adjustment --------------------------------------------------

namespace {

// Three cameras of a seeded scene in cluster 0 with their true poses and the
// true point of every marker they share; exact observations.
struct ClusterFixture {
  // As in TwoView, the engine must come before d, which refers into it.
  ZEL engine;
  ZELPrivateData& d = engine.Data();
  markerscene::Scene scene;

  ClusterFixture() {
    markerscene::Options options;
    options.cameras = 8;
    options.points = 40;
    options.noise = 0;
    options.outlierFraction = 0;
    options.visibleDegrees = 180;
    scene = markerscene::Make(options);
    markerscene::Load(d, scene);
    // A cluster's number is its index in markerPointMaps, so map 0 has to exist before the images
    // are put in cluster 0.
    d.markerPointMaps.push_back(std::make_unique<ZELPrivateData::MarkerPointMap>());
    for (int i = 0; i < 3; ++i) {
      d.cameras[U(i)] = scene.cameras[U(i)];
      d.markup[U(i)].clusterId = 0;
    }
    // Marker ids are the indices of the scene's points. Every point gets an entry, including those
    // that fewer than three of the cluster's cameras see.
    for (std::size_t p = 0; p < scene.points.size(); ++p) (*d.markerPointMaps[0])[static_cast<int>(p)] = scene.points[p].Vector();
  }
  // The outlier threshold is a fraction of the longer image side, so the tests express their
  // shifts in this unit.
  double Size() const { return std::max(d.imageWidth, d.imageHeight); }
  // Index of marker id in image i.
  int Index(int i, int id) const {
    const hvector<int>& ids = std::as_const(d.markup)[U(i)].markerIds;
    for (std::size_t k = 0; k < ids.size(); ++k)
      if (ids[k] == id) return static_cast<int>(k);
    return -1;
  }
  // The image must hold the marker: Index gives -1 otherwise, and U would turn that into an index
  // far outside the list. The same goes for Flag.
  void Move(int i, int id, double dx) {
    ZELFloatVector2& p = d.markup[U(i)].markerPositions[U(Index(i, id))];
    p.x = static_cast<float>(p.x + dx);
  }
  unsigned char Flag(int i, int id) const { return std::as_const(d.markup)[U(i)].markerFlags[U(Index(i, id))]; }
};

}  // namespace

TEST(MarkerTriangulation, OutlierFlagComesAndGoes) {
  ClusterFixture f;
  const int id = 5;
  ASSERT_GE(f.Index(2, id), 0);
  const double size = f.Size();
  struct Step {
    double move;  // added to x of image 2's observation
    bool flagged;
  };
  // 0.0151 size is beyond 3 x 0.005 size; 0.0149 size is within; back to 0.
  const Step steps[] = {{0.0151, true}, {-0.0151, false}, {0.0149, false}, {-0.0149, false}};
  // The shifts add up over the steps to 0.0151, 0, 0.0149 and 0 of the size, against a limit of
  // 0.015. The map gets the true point back before each one, so an earlier triangulation cannot
  // influence the next.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.move);
    (*f.d.markerPointMaps[0])[id] = f.scene.points[U(id)].Vector();
    f.Move(2, id, s.move * size);
    // Succeeds in the flagged step too, because the two observations left are enough for a point.
    // The flag is worked out anew on each call, so it is cleared once the observation fits again.
    EXPECT_TRUE(TriangulateMarker(f.d, id, 0));
    EXPECT_EQ(f.Flag(2, id), s.flagged ? ZELPrivateData::MarkerOutlier : 0);
    EXPECT_EQ(f.Flag(0, id), 0);
    const CVGVector3 X = f.d.markerPointMaps[0]->at(id);
    // Left out, the point comes from the two exact observations.
    if (s.flagged) {
      EXPECT_LT((X - f.scene.points[U(id)].Vector()).Length(), 1e-4);
    }
  }
}

TEST(MarkerTriangulation, NewPointsAndTooFewObservations) {
  ClusterFixture f;
  const int id = 6;
  // Without an estimate every observation must lie within the threshold.
  f.d.markerPointMaps[0]->erase(id);
  // A tenth of the image size is far beyond the limit. With no earlier estimate to tell which
  // observation is wrong, the marker is given up as a whole and nothing may be stored.
  f.Move(1, id, 0.1 * f.Size());
  EXPECT_FALSE(TriangulateMarker(f.d, id, 0));
  EXPECT_EQ(f.d.markerPointMaps[0]->count(id), 0U);
  f.Move(1, id, -0.1 * f.Size());
  EXPECT_TRUE(TriangulateMarker(f.d, id, 0));
  EXPECT_LT((f.d.markerPointMaps[0]->at(id) - f.scene.points[U(id)].Vector()).Length(), 1e-4);
  // With one camera left in the cluster the point is removed.
  f.d.markup[1].clusterId = -1;
  // Cluster -1 means in no cluster, which leaves camera 0 alone. A single view fixes a direction
  // but no depth, so the point stored a moment ago has to go.
  f.d.markup[2].clusterId = -1;
  EXPECT_FALSE(TriangulateMarker(f.d, id, 0));
  EXPECT_EQ(f.d.markerPointMaps[0]->count(id), 0U);
}

TEST(MarkerBundleAdjustment, RecoversDisturbedCamerasAndPoints) {
  ClusterFixture f;
  // Keep the points three cameras see; disturb camera 2 and one point.
  for (int i = 3; i < 8; ++i) f.d.markup[U(i)].clusterId = -1;
  CVGPerspectiveCameraModel& camera = f.d.cameras[2];
  camera.SetPose(CVGEuclideanTransformation3D(camera.Pose().Rotation(),
                                              camera.Pose().Translation() + CVGVector3(0.01, -0.01, 0.02)));
  (*f.d.markerPointMaps[0])[7] += CVGVector3(0.003, 0, 0);
  const double rms = BundleAdjust(f.d, 0);
  // The observations are exact, so the error can fall to almost nothing; what remains is mainly
  // the rounding of marker positions to float.
  EXPECT_LT(rms, 1e-3);
  // Camera 0 and the first point's z hold the frame: the truth comes back.
  EXPECT_LT((std::as_const(f.d.cameras)[2].CameraCentre() - f.scene.cameras[2].CameraCentre()).Length(), 1e-5);
}

TEST(MarkerRobustness, ClusterNumbersWithoutMapsAndStaleLinks) {
  ClusterFixture f;
  const SolveState before = Capture(f.d);
  // Only map 0 exists, so these numbers lie below, just above and far above the valid range. Each
  // function has to check the number before using it as an index; BundleAdjust then answers with a
  // fixed 10.0.
  for (const int cluster : {-1, 1, 2, 1000}) {
    EXPECT_FALSE(TriangulateMarker(f.d, 5, cluster));
    EXPECT_EQ(BundleAdjust(f.d, cluster), 10.0);
    BuildMarkerPointCloud(f.d, cluster);
  }
  EXPECT_EQ(Capture(f.d), before);

  // Links naming images 7 and 9 of a five-image project, and cluster ids
  // that have no map: the solve skips them and never indexes outside.
  markerscene::Options options;
  options.cameras = 5;
  options.points = 30;
  ZEL engine;
  ZELPrivateData& d = engine.Data();
  markerscene::Load(d, markerscene::Make(options));
  ZELCameraLink stale;
  for (int k = 0; k < 12; ++k) stale.inlierMarkerIds.push_back(k);
  d.cameraLinks[{3, 7}] = stale;
  d.cameraLinks[{7, 9}] = stale;
  // FindBestCameraLink may erase links from the map it is given, so it works on a copy here. The
  // size check further down shows that stale links are passed over and not erased.
  ZELCameraLinkMap copy = d.cameraLinks;
  EXPECT_EQ(FindBestCameraLink(copy, d.markup, -1), copy.end());
  for (int i = 0; i < 5; ++i) d.markup[U(i)].clusterId = 4;
  EXPECT_EQ(FindBestCameraLink(copy, d.markup, 4), copy.end());
  EXPECT_EQ(copy.size(), 2U);
  EXPECT_NO_THROW(ClusterCameras(d));
  EXPECT_TRUE(d.markerPointMaps.empty());
  EXPECT_NO_THROW(engine.UpdateCamerasFromMarkers(2, 3));
  EXPECT_NO_THROW(engine.UpdateCamerasFromMarkers(-1, -1));
  EXPECT_EQ(d.cameraLinks.count({3, 7}), 1U);  // links are never pruned
  EXPECT_EQ(d.cameraLinks.count({7, 9}), 1U);
}

// ---- links and clusters ------------------------------------------------------------------

TEST(MarkerClusters, BestLinkScoresAndErasure) {
  hvector<ImageMarkup> markup(4, ImageMarkup());
  // Builds a link with n inliers and a turn of the given angle, the two things the score depends
  // on. The weight is left as it is.
  auto link = [](int n, double angleDeg) {
    ZELCameraLink l;
    for (int k = 0; k < n; ++k) l.inlierMarkerIds.push_back(k);
    const double a = angleDeg * std::numbers::pi / 180;
    // A turn about the y axis: r33 = cos a.
    l.relativeMotion = CVGEuclideanTransformation3D(
        CVGFixedSizeMatrix<3, 3>(std::cos(a), 0, std::sin(a), 0, 1, 0, -std::sin(a), 0, std::cos(a)),
        CVGVector3(1, 0, 0));
    return l;
  };
  // The scores in the comments follow n (1 + sqrt(1 - r33)), so a turn between the cameras makes
  // up for fewer markers: 16 at 60 degrees beat 20 at none. Links (1, 2) and (2, 3) tie at 30.7,
  // and the first in key order wins.
  ZELCameraLinkMap links;
  links[{0, 1}] = link(20, 0);   // 20
  links[{0, 2}] = link(16, 60);  // 16 (1 + sqrt(0.5)) = 27.3
  links[{1, 2}] = link(18, 60);  // 30.7
  links[{2, 3}] = link(18, 60);  // 30.7, later in key order
  EXPECT_EQ(FindBestCameraLink(links, markup, -1)->first, std::make_pair(1, 2));
  markup[0].clusterId = 0;
  markup[1].clusterId = 0;
  // (0, 1) lies inside cluster 0 and is erased; (1, 2) wins among the rest.
  EXPECT_EQ(FindBestCameraLink(links, markup, 0)->first, std::make_pair(1, 2));
  EXPECT_EQ(links.count({0, 1}), 0U);
  EXPECT_EQ(links.size(), 3U);
  markup[2].clusterId = 0;
  // All four images are now in cluster 0, so each of the three links left joins two members. The
  // search erases them as it goes and finds nothing.
  markup[3].clusterId = 0;
  EXPECT_EQ(FindBestCameraLink(links, markup, 0), links.end());
  EXPECT_TRUE(links.empty());
}

// ---- the whole solve -------------------------------------------------------------------

namespace {

struct RingResult {
  bool merged = false;
  SolveState state;
  // Kept beside the state because SolveState does not include it.
  double decimationThreshold = 0;
};

// The caller provides the engine so that it can still look at maps and cameras after the solve.
// The capture has to follow the update, and the engine should be a fresh one for runs to be
// comparable.
RingResult SolveRing(const markerscene::Scene& scene, ZEL& engine) {
  markerscene::Load(engine.Data(), scene);
  RingResult r;
  r.merged = engine.UpdateCamerasFromMarkers(-1, -1);
  r.state = Capture(engine.Data());
  r.decimationThreshold = engine.Data().decimationThreshold;
  return r;
}

}  // namespace

TEST(MarkerSolve, SeededRingScenesEndInOneNormalisedCluster) {
  struct Case {
    int seed, cameras, points;
  };
  const Case cases[] = {{1, 8, 30}, {2, 12, 50}, {3, 16, 60}, {4, 20, 80}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "seed " << c.seed << ", " << c.cameras << " cameras, " << c.points << " points");
    markerscene::Options options;
    options.seed = c.seed;
    options.cameras = c.cameras;
    options.points = c.points;
    const markerscene::Scene scene = markerscene::Make(options);
    ZEL engine;
    const ZELPrivateData& d = engine.Data();
    const RingResult result = SolveRing(scene, engine);
    EXPECT_TRUE(result.merged);
    ASSERT_EQ(d.markerPointMaps.size(), 1U);
    std::vector<CVGPerspectiveCameraModel> solved;
    for (int i = 0; i < c.cameras; ++i) {
      EXPECT_EQ(std::as_const(d.markup)[U(i)].clusterId, 0);
      EXPECT_TRUE(engine.IsCameraSolved(i));
      solved.push_back(std::as_const(d.cameras)[U(i)]);
    }
    const markerchecks::CameraErrors errors = markerchecks::CompareCameras(solved, scene.cameras);
    EXPECT_LT(errors.centre, 0.01);
    EXPECT_LT(errors.rotation, 0.5);
    const double rms = markerscene::ClusterRms(d);
    EXPECT_LT(rms, 0.5);
    // As rms is below 0.5, the value before truncation lies between 1 and 1.625, so a passing case
    // has a threshold of 1. For an rms of 0.4 it is trunc(1.5).
    EXPECT_EQ(result.decimationThreshold, std::trunc(1.25 * rms + 1));

    // Normalised: largest extent 1, lowest point at z 0.5, centred in x and y.
    double lo[3] = {1e30, 1e30, 1e30}, hi[3] = {-1e30, -1e30, -1e30}, mean[3] = {0, 0, 0};
    for (const auto& [id, X] : *d.markerPointMaps[0])
      for (int a = 0; a < 3; ++a) {
        lo[a] = std::min(lo[a], X[a]);
        hi[a] = std::max(hi[a], X[a]);
        // Each coordinate is divided by the number of points before it is added, so the sum is
        // already the mean. The centring in x and y is by this mean, not by the middle of the
        // extent.
        mean[a] += X[a] / static_cast<double>(d.markerPointMaps[0]->size());
      }
    EXPECT_NEAR(std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]}), 1.0, 1e-9);
    EXPECT_NEAR(lo[2], 0.5, 1e-9);
    EXPECT_NEAR(mean[0], 0.0, 1e-9);
    EXPECT_NEAR(mean[1], 0.0, 1e-9);
    EXPECT_EQ(d.pointCloudPositions.size(), d.markerPointMaps[0]->size());
  }
}

TEST(MarkerSolve, TwoRunsAreBitIdentical) {
  markerscene::Options options;
  options.seed = 5;
  options.cameras = 10;
  options.points = 40;
  const markerscene::Scene scene = markerscene::Make(options);
  ZEL a, b;
  const RingResult first = SolveRing(scene, a);
  CVGRandom::Seed(12345);  // the solve does not depend on the generator's state
  const RingResult second = SolveRing(scene, b);
  EXPECT_TRUE(first.state == second.state);
  // Compared on its own, since the captured state leaves the threshold out.
  EXPECT_EQ(first.decimationThreshold, second.decimationThreshold);
}

TEST(MarkerSolve, FilterMinusTwoAndMatImages) {
  markerscene::Options options;
  options.cameras = 6;
  options.points = 30;
  const markerscene::Scene scene = markerscene::Make(options);
  // Without links -2 runs like -1.
  ZEL a, b;
  markerscene::Load(a.Data(), scene);
  markerscene::Load(b.Data(), scene);
  EXPECT_EQ(a.UpdateCamerasFromMarkers(-1, -2), b.UpdateCamerasFromMarkers(-1, -1));
  EXPECT_TRUE(Capture(a.Data()) == Capture(b.Data()));
  ASSERT_FALSE(a.Data().cameraLinks.empty());
  // With links it returns at once and touches nothing.
  a.Data().cameras[0] = CVGPerspectiveCameraModel();
  // Camera 0 was just reset to a default one. A real solve would put a solved camera there, so an
  // unchanged state shows that no work was done.
  const SolveState before = Capture(a.Data());
  TraceCapture trace;
  EXPECT_TRUE(a.UpdateCamerasFromMarkers(-1, -2));
  EXPECT_TRUE(Capture(a.Data()) == before);
  EXPECT_TRUE(trace.Lines().empty());

  // Every image located from the mat: no pair; the merge still runs.
  ZEL mat;
  markerscene::Load(mat.Data(), scene);
  // Images located from the mat need no marker links, so with all six marked there is no pair left
  // to try. The solve still has to report success.
  for (int i = 0; i < 6; ++i) mat.SetMatImage(i, true);
  TraceCapture matTrace;
  EXPECT_TRUE(mat.UpdateCamerasFromMarkers(-1, -1));
  EXPECT_FALSE(HasLineStarting(matTrace, "linking"));
  EXPECT_TRUE(HasLineStarting(matTrace, "Merging clusters"));
  EXPECT_TRUE(mat.Data().cameraLinks.empty());
}

TEST(MarkerSolve, MarkerFilterLinksOnlyPairsOfTheImageHoldingTheMarker) {
  markerscene::Options options;
  options.cameras = 6;
  options.points = 40;
  options.visibleDegrees = 180;
  ZEL engine;
  ZELPrivateData& d = engine.Data();
  markerscene::Load(d, markerscene::Make(options));
  const int marker = 3, image = 2;
  // Image 4 loses the marker; a sentinel link keeps the filter in force.
  ImageMarkup& m4 = d.markup[4];
  // The three lists run in parallel, so the same index is erased from each. The loop ends there,
  // as the later entries have moved down by one.
  for (std::size_t k = 0; k < m4.markerIds.size(); ++k)
    if (std::as_const(m4.markerIds)[k] == marker) {
      m4.markerIds.erase(k);
      m4.markerPositions.erase(k);
      m4.markerFlags.erase(k);
      break;
    }
  ZELCameraLink sentinel;
  sentinel.weight = 0.123;
  // The pair (0, 1) does not include image 2, so the filtered run must leave this link alone. Its
  // odd weight makes a recomputed link easy to notice.
  d.cameraLinks[{0, 1}] = sentinel;

  // The pairs the filter should form, solved one by one.
  std::set<std::pair<int, int>> expected;
  for (int j = 0; j < 6; ++j) {
    if (j == image || j == 4) continue;
    const std::pair<int, int> key = j < image ? std::make_pair(j, image) : std::make_pair(image, j);
    ZELCameraLink link;
    // Solved before the update, with the same function the update is expected to use. Keys put the
    // smaller image first, as in cameraLinks.
    if (SolveTwoViewMotion(d, key.first, key.second, link)) expected.insert(key);
  }
  ASSERT_FALSE(expected.empty());
  TraceCapture trace;
  engine.UpdateCamerasFromMarkers(image, marker);
  std::set<std::pair<int, int>> linked;
  for (const std::string& line : trace.Lines()) {
    int i = 0, j = 0, n = 0;
    if (std::sscanf(line.c_str(), "linking %d %d (%d)", &i, &j, &n) == 3) linked.insert({i, j});
  }
  // The pairs attempted are (0, 2), (1, 2), (2, 3) and (2, 5). This can be more than expected,
  // which holds only those whose motion was accepted.
  std::set<std::pair<int, int>> tried;
  for (int j = 0; j < 6; ++j)
    if (j != image && j != 4) tried.insert(j < image ? std::make_pair(j, image) : std::make_pair(image, j));
  EXPECT_EQ(linked, tried);
  for (const auto& key : expected) EXPECT_EQ(d.cameraLinks.count(key), 1U);
  EXPECT_EQ(d.cameraLinks.at({0, 1}).weight, 0.123);
  EXPECT_EQ(d.cameraLinks.size(), expected.size() + 1);
}

// ---- cancellation and failures -----------------------------------------------------------

namespace {

// Sets the cancel flag at the k-th report it hears (never for k = 0).
class CancelAt : public CVGProgressObserver {
public:
  // Registers with the one shared progress manager and leaves it in the destructor. An observer
  // must therefore be gone before the next counting starts, which the tests do by scope.
  explicit CancelAt(int k) : k(k) { CVGProgressManager::Instance().AddObserver(this, 0); }
  ~CancelAt() override { CVGProgressManager::Instance().RemoveObserver(this); }
  void Update(CVGProgressState*) override {
    // The count is raised before the comparison, so it starts at 1 and k = 0 matches no report.
    if (++heard == k) CVGProgressManager::Instance().Cancel();
  }
  int k;
  int heard = 0;
};

// A small scene with state from an earlier solve and a flagged observation.
void LoadWithHistory(ZEL& engine, const markerscene::Scene& scene) {
  // Puts something recognisable into each part that Capture reads: link, map, clusters, marker
  // flag, camera, solved flag and cloud. A restore that forgets one of them then shows up as a
  // difference.
  ZELPrivateData& d = engine.Data();
  markerscene::Load(d, scene);
  ZELCameraLink old;
  old.weight = 0.5;
  old.inlierMarkerIds.push_back(1);
  d.cameraLinks[{0, 1}] = old;
  d.markerPointMaps.push_back(std::make_unique<ZELPrivateData::MarkerPointMap>());
  (*d.markerPointMaps[0])[1] = CVGVector3(1, 2, 3);
  d.markup[0].clusterId = 0;
  d.markup[1].clusterId = 0;
  d.markup[1].markerFlags[0] = ZELPrivateData::MarkerOutlier;
  d.cameras[1] = CVGPerspectiveCameraModel(CVGEuclideanTransformation3D(), CVGIntrinsicMatrix(5, 5, 1, 1));
  d.flags[1] |= ZELPrivateData::CameraSolved;
  d.pointCloudPositions.push_back(ZELFloatVector3{1, 2, 3});
  d.pointCloudNormals.push_back(ZELFloatVector3{0, 0, 1});
  d.pointCloudColours.push_back(ZELPrivateData::RGBPixel());
}

}  // namespace

TEST(MarkerSolve, CancelAtEveryProgressReportRestoresTheState) {
  markerscene::Options options;
  options.cameras = 4;
  options.points = 24;
  options.visibleDegrees = 130;
  const markerscene::Scene scene = markerscene::Make(options);
  int reports = 0;
  {
    ZEL engine;
    LoadWithHistory(engine, scene);
    // With 0 it cancels nothing and only counts the reports of a full run, which gives the range
    // for the loop below.
    CancelAt count(0);
    EXPECT_TRUE(engine.UpdateCamerasFromMarkers(-1, -1));
    reports = count.heard;
  }
  // Guards against an empty or nearly empty loop, which would pass without testing anything.
  ASSERT_GT(reports, 10);
  for (int k = 1; k <= reports; ++k) {
    SCOPED_TRACE(k);
    ZEL engine;
    LoadWithHistory(engine, scene);
    const SolveState before = Capture(engine.Data());
    CancelAt cancel(k);
    const bool result = engine.UpdateCamerasFromMarkers(-1, -1);
    // Only the last report may come after the last test.
    if (k < reports) {
      // A cancel at the last report may come too late to be noticed. The solve may then succeed,
      // and the state is compared only if it did not.
      EXPECT_FALSE(result);
    }
    if (!result) {
      EXPECT_TRUE(Capture(engine.Data()) == before);
    }
  }
}

TEST(MarkerSolve, UnknownFocalLengthOnTheThirdPairRestoresTheState) {
  using namespace camerainfo_test;
  TempDir dir;
  markerscene::Options options;
  options.cameras = 4;
  options.points = 24;
  options.visibleDegrees = 180;
  const markerscene::Scene scene = markerscene::Make(options);
  ZEL engine;
  ZELPrivateData& d = engine.Data();
  LoadWithHistory(engine, scene);
  ExifBuilder exif;
  const int sub = exif.AddDirectory();
  exif.Ascii(0, 271, "Brelmont").Ascii(0, 272, "Test Camera").Link(0, 0x8769, sub).Short(sub, 0xA405, {35});
  // Images 0 to 2 get a photograph with a focal length and image 3 does not. Pairs (0, 1) and (0,
  // 2) are therefore worked on before (0, 3) throws, so there is progress to undo.
  for (int i = 0; i < 3; ++i) {
    const std::string path = dir.File("photo" + std::to_string(i) + ".jpg");
    WriteJpeg(path, 16, 12, {{0xE1, ExifApp1(exif.Build())}});
    engine.SetImagePath(i, path.c_str());
    engine.SetSilhouettePath(i, path.c_str());
  }
  d.usingUserIntrinsics = false;
  // Differs from 0.5, so that the reset by the failed lookup can be seen at the end.
  d.principalPointX = 0.25;
  const SolveState before = Capture(d);
  TraceCapture trace;
  try {
    engine.UpdateCamerasFromMarkers(-1, -1);
    FAIL() << "no exception";
  } catch (const CVGException& e) {
    EXPECT_EQ(MessageOf(e), "unknown focal length!");
  }
  std::vector<std::string> pairs;
  for (const std::string& line : trace.Lines())
    if (line.rfind("linking", 0) == 0) pairs.push_back(line.substr(0, 11));
  EXPECT_EQ(pairs, (std::vector<std::string>{"linking 0 1", "linking 0 2", "linking 0 3"}));
  EXPECT_TRUE(Capture(d) == before);
  // The principal point is outside the restored state: its reset to the middle outlasts the failed
  // solve, while links, clusters and cameras return to what they were.
  EXPECT_EQ(d.principalPointX, 0.5);
  EXPECT_EQ(d.principalPointY, 0.5);
}
