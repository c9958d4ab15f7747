// Moving aligned cameras into the model's frame: which photographs move,
// their flags, and the moved cameras against the merge transformation.

#include <gtest/gtest.h>

#include <cmath>

#include "engine/ZEL.h"
#include "silhouette/ZELSilhouetteDifferenceFunction.h"
#include "tests/silhouette/AnalyticViews.h"

namespace {

// Checks which cameras ApplyAlignmentTransform moves, and where to, on a scene of four photographs
// that differ in their flags. Each case builds a new AlignmentScene, since the call changes
// cameras, flags and merge state in place. The first test runs every selection and compares state
// before and after; the second projects points through the old and the moved camera. Comparisons
// of stored values are exact, and only the projections allow a tolerance.
bool Same(const CVGVector3& a, const CVGVector3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

bool Identity(const CVGEuclideanTransformation3D& T) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (T.Rotation().GetElement(i, j) != (i == j ? 1.0 : 0.0)) return false;
  return Same(T.Translation(), CVGVector3(0, 0, 0));
}

constexpr int kPending = ZELPrivateData::TopView | ZELPrivateData::HasMask;

// Four photographs: a pending top view, a rejected one, one merged before
// and an ordinary one; the merge transformation and view transforms set.
struct AlignmentScene {
  // Must stay declared before d, which is bound to this engine's data during construction.
  ZEL engine;
  ZELPrivateData& d = engine.Data();
  const int flags[4] = {kPending, kPending | ZELPrivateData::Rejected,
                        ZELPrivateData::Merged | ZELPrivateData::CameraSolved,
                        ZELPrivateData::CameraSolved | ZELPrivateData::HasMask};
  // The translation and rotation are both nonzero, so a camera that moves ends with a different
  // translation and the first test can detect it.
  CVGEuclideanTransformation3D motion{ZELMotionRotation(0.05, -0.2, 0.1), CVGVector3(0.1, -0.3, 0.25)};

  AlignmentScene() {
    for (int i = 0; i < 4; ++i) {
      ZELImageRecord record;
      record.flags = flags[i];
      record.camera = analyticviews::View(40.0 * i, 10 + 15.0 * i, 3.0);
      d.AddImage(record);
    }
    d.SetMergeTransformation(motion);
    for (auto& view : d.viewTransforms) view = motion;
    // Starts away from the 9.0 expected afterwards, as camerasRecalculated starts false, so that
    // the checks fail if the call leaves either untouched.
    d.mergeScale = 1.0;
    d.camerasRecalculated = false;
  }
};

// Selection -1 takes in all photographs, while an index limits the call to that one: with 1,
// photograph 0 stays put although it is pending, and the rejected photograph 1 does not move
// either.
TEST(ApplyAlignmentTransform, MovesThePendingTopViewsOnly) {
  const struct {
    int selection;
    bool moves[4];
  } rows[] = {{-1, {true, false, false, false}},
              {0, {true, false, false, false}},
              {1, {false, false, false, false}},
              {2, {false, false, false, false}},
              {3, {false, false, false, false}}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.selection);
    AlignmentScene scene;
    // A copy, not a reference, because the call overwrites the cameras.
    const hvector<CVGPerspectiveCameraModel> before = scene.d.cameras;
    scene.engine.ApplyAlignmentTransform(row.selection);
    for (int i = 0; i < 4; ++i) {
      const std::size_t k = static_cast<std::size_t>(i);
      const bool moved = !Same(scene.d.cameras[k].Pose().Translation(), before[k].Pose().Translation());
      EXPECT_EQ(moved, row.moves[i]) << i;
      // A moved photograph trades TopView for CameraSolved and Merged and keeps its other bits, so
      // photograph 0 ends with HasMask, CameraSolved and Merged.
      const int expected = row.moves[i] ? (scene.flags[i] & ~ZELPrivateData::TopView) | ZELPrivateData::CameraSolved |
                                              ZELPrivateData::Merged
                                        : scene.flags[i];
      EXPECT_EQ(scene.d.flags[k], expected) << i;
    }
    // Whatever moved: cameras recalculated, view transforms reset, the
    // merge scale back to 9 and the merge transformation kept.
    EXPECT_TRUE(scene.d.camerasRecalculated);
    for (const auto& view : scene.d.viewTransforms) EXPECT_TRUE(Identity(view));
    EXPECT_EQ(scene.d.mergeScale, 9.0);
    EXPECT_TRUE(Same(scene.d.mergeTransformation.Translation(), scene.motion.Translation()));
  }
}

TEST(ApplyAlignmentTransform, TheMovedCameraSeesTheModelMovedByTheMerge) {
  AlignmentScene scene;
  const CVGPerspectiveCameraModel old = scene.d.cameras[0];
  scene.engine.ApplyAlignmentTransform(-1);
  const CVGPerspectiveCameraModel& moved = scene.d.cameras[0];
  EXPECT_EQ(moved.Intrinsics().Fx(), old.Intrinsics().Fx());
  const CVGFixedSizeMatrix<3, 3> R = scene.motion.Rotation();
  const CVGVector3 t = scene.motion.Translation();
  // The origin tests the translation alone, as R * X + t is then (0.1, -0.3, 0.25); the other two
  // points bring in the rotation.
  for (const analyticviews::Vec& X :
       {analyticviews::Vec(0, 0, 0), analyticviews::Vec(0.3, -0.2, 0.4), analyticviews::Vec(-0.25, 0.3, 0.1)}) {
    const CVGPoint2D a = moved.Project(CVGPoint3D(X));
    const CVGPoint2D b = old.Project(CVGPoint3D(R * X + t));
    EXPECT_NEAR(a.x, b.x, 1e-9);
    EXPECT_NEAR(a.y, b.y, 1e-9);
  }
}

}  // namespace
