// The top-view merge on a rendered box: a top view whose camera is off by a
// known small motion is fitted back to the true camera, coarse to fine; the
// failures that must not abort the build give false.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include "core/CVGException.h"
#include "core/CVGRandom.h"
#include "core/Trace.h"
#include "engine/ZELPrivateData.h"
#include "silhouette/ZELLoopUncrosser.h"
#include "silhouette/ZELRasterPolygon.h"
#include "silhouette/ZELTopViewMerge.h"
#include "tests/silhouette/AnalyticViews.h"
#include "tests/support/MatFixture.h"

namespace {

using matfixture::CameraModelOf;

class TraceLines : public CVGTraceSink {
public:
  TraceLines() : previous(SetTraceSink(this)) {}
  ~TraceLines() override { SetTraceSink(previous); }
  bool Listening() override { return true; }
  int Deliver(const char* text, std::uint32_t count) override {
    const std::lock_guard<std::mutex> hold(guard);
    lines.emplace_back(text);
    return static_cast<int>(count);
  }
  std::mutex guard;
  // The values of the lines that start with prefix.
  std::vector<double> Values(const std::string& prefix) const {
    std::vector<double> values;
    for (const std::string& line : lines)
      if (line.rfind(prefix, 0) == 0) values.push_back(std::stod(line.substr(prefix.size())));
    return values;
  }
  std::vector<std::string> lines;

private:
  CVGTraceSink* previous;
};

struct Box {
  double lo[3], hi[3];
  hvector<ZELFloatVector3> vertices;
  hvector<ZELSimpleTriangle> triangles;
  Box(double hx, double hy, double hz) : lo{-hx, -hy, 0}, hi{hx, hy, 2 * hz} {
    for (int i = 0; i < 8; ++i)
      vertices.push_back({static_cast<float>((i & 1) ? hi[0] : lo[0]), static_cast<float>((i & 2) ? hi[1] : lo[1]),
                          static_cast<float>((i & 4) ? hi[2] : lo[2])});
    const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& f : faces) {
      triangles.push_back({f[0], f[1], f[2]});
      triangles.push_back({f[0], f[2], f[3]});
    }
  }
  CVGPoint3D Corner(int i) const { return CVGPoint3D((i & 1) ? hi[0] : lo[0], (i & 2) ? hi[1] : lo[1], (i & 4) ? hi[2] : lo[2]); }
};

// An engine holding the box as its model and one low top view whose mask is
// rendered by the true camera and whose stored camera is off by a motion of
// the camera itself (a pose change in the camera's own frame).
struct MergeScene {
  Box box{0.3, 0.18, 0.15};
  matfixture::Camera view = matfixture::LookAtCamera(640, 480, 800, 30, 15, 0, 3.0);
  CVGPerspectiveCameraModel truth = CameraModelOf(view);
  ZELPrivateData data;

  explicit MergeScene(const CVGEuclideanTransformation3D& cameraError) {
    matfixture::Scene scene;
    scene.width = 640;
    scene.height = 480;
    scene.camera = view;
    scene.supersampling = 4;
    matfixture::MeshObject object;
    for (const ZELFloatVector3& p : std::as_const(box.vertices)) object.mesh.vertices.push_back({p.x, p.y, p.z});
    for (const ZELSimpleTriangle& t : std::as_const(box.triangles)) object.mesh.triangles.push_back({t[0], t[1], t[2]});
    scene.meshes.push_back(object);
    ZELImageRecord record;
    record.flags = ZELPrivateData::CameraSolved | ZELPrivateData::HasMask | ZELPrivateData::TopView;
    record.camera = truth;
    ComposeCameraPose(cameraError, truth, record.camera);
    record.mask = CVGPackedArray2D<char>(matfixture::RenderScene(scene).mask);
    data.AddImage(record);
    // The mat points that solved the camera, seen by the true camera.
    hvector<CVGPoint3D> mat;
    hvector<CVGPoint2D> image;
    for (int i = -2; i <= 2; ++i)
      for (int j = -2; j <= 2; ++j) {
        mat.push_back(CVGPoint3D(0.25 * i, 0.25 * j, 0));
        image.push_back(truth.Project(mat[mat.size() - 1]));
      }
    data.patternMatPoints[0] = mat;
    data.patternImagePoints[0] = image;
    // An ordinary view beside it.
    ZELImageRecord ordinary = record;
    ordinary.flags = ZELPrivateData::CameraSolved | ZELPrivateData::HasMask;
    data.AddImage(ordinary);
    data.imageWidth = 640;
    data.imageHeight = 480;
    data.decimationThreshold = 0.0;
    data.negAreaWeighting = 100.0;
    data.mergeScale = 9.0;
    data.vertices = box.vertices;
    data.triangles = box.triangles;
    // The outlines are jittered before they are uncrossed: the same draws
    // in every test, whichever ran before it.
    CVGRandom::Seed(1);
  }

  // The largest image distance between the box corners seen by the true
  // camera and by the stored camera moved by the merge transformation.
  double CornerError() const {
    CVGPerspectiveCameraModel merged = data.cameras[0];
    data.mergeTransformation.ApplyToCamera(data.cameras[0], merged);
    double worst = 0;
    for (int i = 0; i < 8; ++i) {
      const CVGPoint2D a = merged.Project(box.Corner(i)), b = truth.Project(box.Corner(i));
      worst = std::max(worst, std::hypot(a.x - b.x, a.y - b.y));
    }
    return worst;
  }
};

// The camera turned by 1.5 degrees about a tilted axis and shifted by 1 % of
// its distance from the model.
CVGEuclideanTransformation3D SmallCameraError() {
  const double angle = 1.5 * M_PI / 180, n = std::sqrt(3.0);
  const double r = std::tan(angle / 2) / n;
  return CVGEuclideanTransformation3D(ZELMotionRotation(r, -r, r), CVGVector3(0.03 / n, 0.03 / n, -0.03 / n));
}

TEST(TopViewMerge, RecoversAKnownOffsetCoarseToFine) {
  MergeScene scene(SmallCameraError());
  const double before = scene.CornerError();
  ASSERT_GT(before, 10.0);
  TraceLines trace;
  EXPECT_TRUE(scene.data.MergeTopView(0));
  // Each level stops once the box moves by less than a pixel (of its
  // reduced image) in three iterations, so the fit ends a few pixels short
  // of the true camera: 4.18 of the 12.6 it starts from. The coarse levels
  // fit outlines traced through the background pixels beside the subject
  // of masks reduced by 9 and 3, half a reduced pixel (4.5 and 1.5 pixels
  // here) outside it.
  EXPECT_LT(scene.CornerError(), 5.0) << "from " << before;
  EXPECT_EQ(scene.data.mergeScale, 9.0);
  // Levels reduced by 9, 3 and 1.
  std::vector<double> scales = trace.Values("scaleX = ");
  ASSERT_EQ(scales.size(), 3u);
  EXPECT_NEAR(scales[0], 9, 0.1);
  EXPECT_NEAR(scales[1], 3, 0.01);
  EXPECT_EQ(scales[2], 1);
}

TEST(TopViewMerge, OneLevelAtFullSize) {
  MergeScene scene(SmallCameraError());
  scene.data.mergeScale = 1.0;
  TraceLines trace;
  const double before = scene.CornerError();
  EXPECT_TRUE(scene.data.MergeTopView(0));
  EXPECT_EQ(trace.Values("scaleX = "), std::vector<double>{1.0});
  EXPECT_EQ(scene.data.mergeScale, 1.0);
  // 1.43 pixels from the 12.6 it starts from (2.46 when the test's camera
  // put pixel centres half a pixel off the mask's).
  EXPECT_LT(scene.CornerError(), 2.0) << "from " << before;
}

TEST(TopViewMerge, StartingAtTheTrueCameraStaysThere) {
  // The pattern points reach each level's reduced image with their camera:
  // the point term of the true camera is nil at every level, so the ceiling
  // of each level is 0.05 (full-size points against a camera reduced by 9
  // would make it about 0.6).
  MergeScene scene{CVGEuclideanTransformation3D()};
  TraceLines trace;
  scene.data.MergeTopView(0);
  const std::vector<double> ceilings = trace.Values("point Weighting = ");
  ASSERT_EQ(ceilings.size(), 3u);
  EXPECT_NEAR(ceilings[0], 0.05, 1e-6);
  // The coarse levels fit outlines traced half a reduced pixel (4.5 and 1.5
  // pixels) outside the subject and move off the true camera; the full-size
  // level stops within 2.32 pixels of it. (The 1.57 measured when the test's
  // camera put pixel centres half a pixel off the mask's was the distance to
  // that shifted camera, not to the one that rendered the mask.)
  EXPECT_LT(scene.CornerError(), 2.5);
}

TEST(TopViewMerge, SuccessNeedsTheCostBelowSixTenths) {
  const struct {
    double initial, final;
    bool improved;
  } rows[] = {{0.5, 0.3, false}, {0.5, 0.2999, true}, {100.0, 60.0, false}, {0.0, 0.0, false}, {1.0, 0.9, false}};
  for (const auto& row : rows)
    EXPECT_EQ(ZELMergeImproved(row.initial, row.final), row.improved) << row.initial << " -> " << row.final;
}

TEST(TopViewMerge, FailuresGiveFalse) {
  // A model corner behind the top view's camera, and a top-view outline
  // that cannot be uncrossed: the merge fails, tracing the text, and leaves
  // mergeScale as it was.
  const struct {
    const char* name;
    bool cornerBehind;
    const char* text;
  } rows[] = {{"corner behind the camera", true, "CVGProjectiveImagingCalibratedCameraModel::Project"},
              {"outline not uncrossed", false, "links error"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    MergeScene scene(SmallCameraError());
    if (row.cornerBehind) {
      const CVGPoint3D centre = scene.truth.CameraCentre();
      scene.data.vertices.push_back({static_cast<float>(2 * centre.x), static_cast<float>(2 * centre.y),
                                     static_cast<float>(2 * centre.z)});
    }
    std::optional<ZELUncrossOverride> failing;
    if (!row.cornerBehind)
      failing.emplace([](const ZELPolygonSet2D&, ZELPolygonSet2D&) { throw CVGException("links error"); });
    TraceLines trace;
    bool merged = true;
    EXPECT_NO_THROW(merged = scene.data.MergeTopView(0));
    EXPECT_FALSE(merged);
    EXPECT_EQ(scene.data.mergeScale, 9.0);
    bool traced = false;
    for (const std::string& line : trace.lines) traced = traced || line.find(row.text) != std::string::npos;
    EXPECT_TRUE(traced);
  }
}

TEST(TopViewMerge, SelectionsWithoutATopView) {
  MergeScene scene(SmallCameraError());
  hvector<ZELSimpleRasterPolygon> targets;
  hvector<CVGPerspectiveCameraModel> cameras;
  scene.data.BuildHullSilhouettes(targets, 1, cameras);
  EXPECT_EQ(targets.size(), 0u);
  EXPECT_EQ(cameras.size(), 0u);
  hvector<hvector<CVGPoint3D>> points3D;
  hvector<hvector<CVGPoint2D>> points2D;
  scene.data.RecalculateCameras(1, points3D, points2D);
  EXPECT_EQ(points3D.size(), 0u);
  // The top view itself: its own silhouette, its camera scaled by the
  // reduction, its pattern points shared.
  scene.data.BuildHullSilhouettes(targets, -1, cameras);
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_NEAR(cameras[0].Intrinsics().Fx(), scene.data.cameras[0].Intrinsics().Fx() * 71.0 / 640.0, 1e-9);
  EXPECT_GT(RasterPolygonArea(targets[0]), 100.0);
  scene.data.RecalculateCameras(0, points3D, points2D);
  ASSERT_EQ(points3D.size(), 1u);
  EXPECT_EQ(points3D[0].size(), 25u);
}

}  // namespace
