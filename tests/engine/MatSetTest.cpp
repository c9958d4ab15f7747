// One focal length over all cameras on rendered photographs of one camera:
// three of the mat, located one by one, and one located from markers. The
// photographs are hand-over images whose header comment carries the
// metadata focal length and sensor width, written for each case after the
// cameras were located, so the sensor width can sit exactly 4.9 % or 5.1 %
// from the width the located cameras give.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/CameraInfoFixtures.h"
#include "RenderedMat.h"
#include "core/CVGRandom.h"
#include "engine/ZELMultiCameraSolver.h"

namespace {

using namespace renderedmat;

constexpr int kWidth = 1536, kHeight = 1024;
constexpr double kFocalMM = 6.0;
constexpr int kMatImages = 3, kImages = 4;  // image 3 is located from markers

// The rendered photographs and their cameras as located one by one.
struct RenderedSet {
  std::vector<matfixture::Render> renders;
  std::vector<CVGPerspectiveCameraModel> cameras;
  std::vector<double> weights;
  std::vector<hvector<CVGPoint2D>> pixels;
  std::vector<hvector<CVGPoint3D>> points;
};

const RenderedSet& TheSet() {
  static const RenderedSet set = [] {
    RenderedSet out;
    const double focal = matfixture::FocalPixelsFrom35mm(35, kWidth);
    const double elevations[kImages] = {35, 45, 55, 40}, azimuths[kImages] = {20, 140, 260, 320};
    for (int i = 0; i < kImages; ++i) {
      matfixture::Scene scene;
      scene.width = kWidth;
      scene.height = kHeight;
      scene.camera = matfixture::LookAtCamera(
          kWidth, kHeight, focal, azimuths[i], elevations[i], 2,
          matfixture::DistanceForMatWidth(kWidth, kHeight, focal, azimuths[i], elevations[i], 2, 0.8));
      if (i == 1) scene.boxes.push_back(matfixture::Box{});
      out.renders.push_back(matfixture::RenderScene(scene));
      if (i >= kMatImages) continue;
      const Located found = LocatePixels(out.renders.back(), scene, 0);
      if (!found.solved) throw std::runtime_error("set photograph " + std::to_string(i) + ": " + found.error);
      out.cameras.push_back(found.camera);
      out.weights.push_back(found.rating);
      out.pixels.push_back(found.pixels);
      out.points.push_back(found.points);
    }
    return out;
  }();
  return set;
}

// The weighted sensor width the located cameras give for kFocalMM.
double EstimatedSensorWidth(const RenderedSet& set) {
  double W = 0, E = 0;
  for (int i = 0; i < kMatImages; ++i) {
    W += set.weights[i];
    E += set.weights[i] * kWidth * kFocalMM / set.cameras[i].Intrinsics().Fx();
  }
  return E / W;
}

// An engine holding the set: photographs written as hand-over images with
// the given sensor width in their comment (none for the images in bare), the
// mat cameras as located, the last camera as located from markers.
class SetEngine {
public:
  SetEngine(double sensorMM, const std::vector<int>& bare = {}) {
    const RenderedSet& set = TheSet();
    ZELPrivateData& d = engine.Data();
    for (int i = 0; i < kImages; ++i) {
      const bool withComment = std::find(bare.begin(), bare.end(), i) == bare.end();
      char comment[128];
      std::snprintf(comment, sizeof comment, "fLen: %.1f ccd: %.9g", kFocalMM, sensorMM);
      const std::string file = dir.File("photograph" + std::to_string(i) + ".ppm.gz");
      WriteHandOver(file, set.renders[static_cast<std::size_t>(i)].image,
                    withComment ? std::optional<std::string>(comment) : std::nullopt);
      engine.AddImage(file.c_str());
      const auto at = static_cast<std::size_t>(i);
      if (i < kMatImages) {
        d.cameras[at] = set.cameras[at];
        d.weights[at] = set.weights[at];
        d.patternImagePoints[at] = set.pixels[at];
        d.patternMatPoints[at] = set.points[at];
        d.flags[at] |= ZELPrivateData::CameraSolved;
      } else {
        d.cameras[at] = matfixture::CameraModelOf(set.renders[at].truth.camera);
        d.flags[at] |= ZELPrivateData::CameraSolved | ZELPrivateData::NotMatImage;
      }
    }
    d.imageWidth = kWidth;
    d.imageHeight = kHeight;
    d.imageSizeKnown = true;
  }

  ZEL engine;
  ScratchDir dir;

private:
  static void WriteHandOver(const std::string& file, const CVGGenericImage2D& image,
                            const std::optional<std::string>& comment) {
    const ZELPrivateData::RGBImage rgb(image);
    std::string content = "P6\n";
    if (comment) content += "# " + *comment + "\n";
    content += std::to_string(rgb.Width()) + " " + std::to_string(rgb.Height()) + "\n255\n";
    for (int y = 0; y < rgb.Height(); ++y)
      for (int x = 0; x < rgb.Width(); ++x) {
        const auto& p = rgb.ConstRow(y)[x];
        content += static_cast<char>(p.r);
        content += static_cast<char>(p.g);
        content += static_cast<char>(p.b);
      }
    camerainfo_test::WriteGzip(file, content);
  }
};

// Every mat camera against its truth with the clean bounds.
void ExpectMatCamerasClean(const ZELPrivateData& d) {
  const RenderedSet& set = TheSet();
  for (int i = 0; i < kMatImages; ++i) {
    SCOPED_TRACE("camera " + std::to_string(i));
    const auto at = static_cast<std::size_t>(i);
    const matfixture::Truth& truth = set.renders[at].truth;
    const PairCheck pairs =
        CheckPairs(d.patternImagePoints[at], d.patternMatPoints[at], truth, RenderFrame(truth));
    EXPECT_TRUE(pairs.wrong.empty());
    const Errors e = CameraErrors(d.cameras[at], pairs.rightPixels, pairs.rightPoints, truth, RenderFrame(truth));
    EXPECT_LE(e.reprojection, kClean.reprojection);
    EXPECT_LE(e.focal, kClean.focal);
    EXPECT_LE(e.centre, kClean.centre);
    EXPECT_LE(e.rotation, kClean.rotation);
  }
}

void ExpectSameCamera(const CVGPerspectiveCameraModel& a, const CVGPerspectiveCameraModel& b) {
  EXPECT_EQ(a.Intrinsics().Fx(), b.Intrinsics().Fx());
  EXPECT_EQ(a.Intrinsics().Fy(), b.Intrinsics().Fy());
  EXPECT_EQ(a.Pose().Translation().x, b.Pose().Translation().x);
  EXPECT_EQ(a.Pose().Translation().y, b.Pose().Translation().y);
  EXPECT_EQ(a.Pose().Translation().z, b.Pose().Translation().z);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(a.Pose().Rotation()(r, c), b.Pose().Rotation()(r, c));
}

}  // namespace

// The metadata sensor width is used when it lies within 5 % of the located
// cameras' width; then every mat camera takes f = L f_mm / width and its pose
// again, and the marker camera stays as it was.
TEST(FocalLengthOverRenderedSet, MetadataSensorWidthAndTheFivePercentRule) {
  const RenderedSet& set = TheSet();
  const double estimate = EstimatedSensorWidth(set);
  const double trueWidth = kWidth * kFocalMM / set.renders[0].truth.camera.fx;
  // The sensor width written, whether it is used, and whether the cameras
  // are then the true ones (a width 4.9 % off is used, and shortens them).
  struct Case {
    const char* what;
    double sensorMM;
    bool metadataUsed, clean;
  };
  for (const Case& c : {Case{"true width", trueWidth, true, true},
                        Case{"4.9 % off", estimate / (1 - 0.049), true, false},
                        Case{"5.1 % off", estimate / (1 - 0.051), false, true}}) {
    SCOPED_TRACE(c.what);
    SetEngine set4(c.sensorMM);
    ZELPrivateData& d = set4.engine.Data();
    const CVGPerspectiveCameraModel marker = d.cameras[3];
    CVGRandom::Seed(1);
    set4.engine.RecalculateCameras();
    EXPECT_TRUE(set4.engine.GetCamerasRecalculated());
    EXPECT_EQ(d.lensMM, kFocalMM);
    const double width = c.metadataUsed ? static_cast<double>(static_cast<float>(c.sensorMM)) : estimate;
    EXPECT_NEAR(d.ccdMaxMM / width, 1, 1e-12);
    for (int i = 0; i < kMatImages; ++i)
      EXPECT_NEAR(d.cameras[static_cast<std::size_t>(i)].Intrinsics().Fx(), kWidth * kFocalMM / d.ccdMaxMM, 1e-9);
    ExpectSameCamera(d.cameras[3], marker);
    if (c.clean) ExpectMatCamerasClean(d);
  }
}

// One photograph without a metadata focal length: the weighted average of
// the located focal lengths; cameras rated at least half the best keep their
// own, the weaker take the average; the marker camera stays as it was.
TEST(FocalLengthOverRenderedSet, WithoutMetadataTheWeightedAverage) {
  const RenderedSet& set = TheSet();
  SetEngine set4(6.2, {2});
  ZELPrivateData& d = set4.engine.Data();
  const CVGPerspectiveCameraModel marker = d.cameras[3];
  CVGRandom::Seed(1);
  set4.engine.RecalculateCameras();
  double F = 0, W = 0, best = 0;
  for (int i = 0; i < kMatImages; ++i) {
    F += set.weights[i] * set.cameras[i].Intrinsics().Fx();
    W += set.weights[i];
    best = std::max(best, set.weights[i]);
  }
  EXPECT_NEAR(d.lensMM, F / W, 1e-9);
  EXPECT_EQ(d.ccdMaxMM, kWidth);
  for (int i = 0; i < kMatImages; ++i) {
    const double fx = d.cameras[static_cast<std::size_t>(i)].Intrinsics().Fx();
    if (set.weights[i] >= best / 2) {
      EXPECT_EQ(fx, set.cameras[i].Intrinsics().Fx());
    } else {
      EXPECT_NEAR(fx, F / W, 1e-9);
    }
  }
  ExpectSameCamera(d.cameras[3], marker);
  ExpectMatCamerasClean(d);
}

// With no pattern points kept, every mat photograph is loaded and located
// again from its file before the common focal length; the image current
// before is current again.
TEST(FocalLengthOverRenderedSet, LostPatternPointsLocateEveryMatPhotographAgain) {
  const RenderedSet& set = TheSet();
  SetEngine set4(kWidth * kFocalMM / set.renders[0].truth.camera.fx);
  ZELPrivateData& d = set4.engine.Data();
  for (int i = 0; i < kImages; ++i) {
    d.patternImagePoints[static_cast<std::size_t>(i)] = hvector<CVGPoint2D>();
    d.patternMatPoints[static_cast<std::size_t>(i)] = hvector<CVGPoint3D>();
    d.cameras[static_cast<std::size_t>(i)] = i < kMatImages ? CVGPerspectiveCameraModel() : d.cameras[3];
  }
  set4.engine.LoadImage(1);
  const CVGPerspectiveCameraModel marker = d.cameras[3];
  CVGRandom::Seed(1);
  set4.engine.RecalculateCameras();
  EXPECT_EQ(d.currentImageIndex, 1);
  for (int i = 0; i < kMatImages; ++i) EXPECT_FALSE(d.patternMatPoints[static_cast<std::size_t>(i)].empty());
  EXPECT_TRUE(d.patternMatPoints[3].empty());
  ExpectSameCamera(d.cameras[3], marker);
  ExpectMatCamerasClean(d);
}
