// The model views' navigation without a window: the history of viewpoints,
// one drag step per mode against the geometry it must produce, the camera
// lock, the wheel's near limit and the clip plane's states.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "views/ModelNavigation.h"

namespace {

using namespace ModelNavigationMode;

// Applies navigation steps to plain camera, pane, history and clip plane objects and compares the
// result with geometry worked out from the step's numbers. Tests mostly copy the camera first,
// apply one step, then measure angles between directions or the distance from eye to target.
// Angles are taken from normalised dot products, with the cosine clamped so that rounding cannot
// push it outside the range of acos. The mode tests check state changes alone, as a sequence of
// calls or a table of cases.
double ModelNavAngle(const CVGVector3& a, const CVGVector3& b) {
  return std::acos(std::clamp(a.Dot(b) / (a.Length() * b.Length()), -1.0, 1.0));
}

// The pan value acts as a label, so a test can tell which stored view came back.
CViewCamera ModelNavCameraWithPan(float panX) {
  CViewCamera camera;
  camera.panX = panX;
  return camera;
}

// Compares exactly, without tolerance, because a locked camera must not be written at all. The
// target and the upright reference are not part of the comparison.
bool ModelNavSameCamera(const CViewCamera& a, const CViewCamera& b) {
  return a.panX == b.panX && a.panY == b.panY && a.zoom == b.zoom && a.forward.x == b.forward.x &&
         a.forward.y == b.forward.y && a.forward.z == b.forward.z && a.up.x == b.up.x && a.up.y == b.up.y &&
         a.up.z == b.up.z;
}

// Catches the NaN or infinity that normalising a zero-length vector would leave in a direction.
bool ModelNavFinite(const CViewCamera& c) {
  for (double v : {c.forward.x, c.forward.y, c.forward.z, c.up.x, c.up.y, c.up.z, c.uprightReference.x,
                   c.uprightReference.y, c.uprightReference.z})
    if (!std::isfinite(v)) return false;
  return std::isfinite(c.panX) && std::isfinite(c.panY) && std::isfinite(c.zoom);
}

}  // namespace

TEST(ModelNavigation, HistoryKeepsThe33NewestAndStepsByExchange) {
  CViewHistory history;
  // Pushes views 0 to 33, one more than the history holds.
  for (int i = 0; i < 34; ++i) history.Push(ModelNavCameraWithPan(static_cast<float>(i)));
  EXPECT_EQ(history.Size(), 33u);
  EXPECT_EQ(history.Position(), 33u);

  // This view is not in the history. Going back has to store it there, or the way forward could
  // not end at 100 again.
  CViewCamera current = ModelNavCameraWithPan(100.0f);
  int steps = 0;
  while (history.GoBack(current)) ++steps;
  EXPECT_EQ(steps, 33);
  // The 34th push dropped the first view (pan 0).
  EXPECT_EQ(current.panX, 1.0f);
  while (history.GoForward(current)) {
  }
  // Each step swaps the current view with a stored one: after 33 steps back the slots hold 2 to 33
  // and then 100, so the last step forward returns 100.
  EXPECT_EQ(current.panX, 100.0f);

  // Last then Next returns to the view that was left; a push after Last
  // drops the views ahead.
  history.Clear();
  history.Push(ModelNavCameraWithPan(1.0f));
  current = ModelNavCameraWithPan(2.0f);
  ASSERT_TRUE(history.GoBack(current));
  EXPECT_EQ(current.panX, 1.0f);
  ASSERT_TRUE(history.GoForward(current));
  EXPECT_EQ(current.panX, 2.0f);
  EXPECT_FALSE(history.GoForward(current));
  ASSERT_TRUE(history.GoBack(current));
  history.Push(current);
  // Going back left one view ahead. The push replaces it, so the size stays 1 instead of growing
  // to 2.
  EXPECT_EQ(history.Size(), 1u);
  EXPECT_FALSE(history.CanGoForward());
}

TEST(ModelNavigation, DragStepsMoveTheCameraByTheModesFactors) {
  const float radius = 2.0f;
  struct Case {
    unsigned mode;
    float dx, dy;
    bool photo;
  };
  // Turning cases move along one axis at a time, so the expected angle is a single product. Mode 0
  // has no case of its own below and is expected to turn like Rotate.
  const std::vector<Case> cases = {
      {Rotate, 0.05f, 0.0f, false}, {Rotate, 0.0f, 0.04f, false}, {Rotate, 0.05f, 0.0f, true},
      {Rotate, 0.0f, -0.1f, true},  {Translate, 0.1f, -0.2f, false}, {Translate, 0.3f, 0.1f, true},
      {Zoom, 0.0f, 0.05f, false},   {Zoom, 0.0f, -0.1f, true},      {0, 0.05f, 0.0f, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " d " << c.dx << "," << c.dy << " photo " << c.photo);
    CViewCamera camera;
    camera.SetTarget(CVGVector3(1.0, 2.0, 0.5), 10.0f, radius, -1.0f);
    const CViewCamera before = camera;
    // Twice as wide as high: this is the aspect of 2 in the expected angle for horizontal drags.
    CGLPane pane(400, 200);
    // The fields are the movement, the current position and the previous position, so the last
    // pair must equal the second minus the first.
    const CModelDragStep step{c.dx, c.dy, 0.3f, 0.2f, 0.3f - c.dx, 0.2f - c.dy};
    EXPECT_TRUE(ApplyModelDrag(c.mode, step, camera, pane, radius, c.photo, false));
    // Turning is four times weaker with photo set: a dx of 0.05 turns by 0.2 radians instead of
    // 0.8.
    const double k = c.photo ? 2.0 : 8.0;
    switch (c.mode) {
      case Translate:
        // With radius 2, a dx of 0.1 pans by 0.4. The photo flag makes no difference here.
        EXPECT_FLOAT_EQ(camera.panX, 2.0f * radius * c.dx);
        EXPECT_FLOAT_EQ(camera.panY, 2.0f * radius * c.dy);
        break;
      case Zoom: {
        const double distanceBefore = (before.GetEye() - before.target).Length();
        const double distanceAfter = (camera.GetEye() - camera.target).Length();
        // An upward drag moves closer: with radius 2, a dy of 0.05 changes the distance by -0.6,
        // from 10 to 9.4, and -0.1 moves it out to 11.2.
        EXPECT_NEAR(distanceAfter - distanceBefore, -6.0 * radius * c.dy, 1e-4);
        break;
      }
      default:
        // A horizontal drag turns about the vertical by k * aspect * dx, a
        // vertical one tilts by k * dy.
        EXPECT_NEAR(ModelNavAngle(before.forward, camera.forward), k * 2.0 * std::fabs(c.dx) + k * std::fabs(c.dy),
                    1e-6);
        // A purely horizontal drag must keep the camera level, with no tilt creeping in.
        if (c.dy == 0.0f) {
          EXPECT_NEAR(camera.forward.z, 0.0, 1e-9);
          EXPECT_NEAR(camera.up.z, 1.0, 1e-9);
        }
        // Turning orbits the target, so the starting distance of 10 is kept.
        EXPECT_NEAR((camera.GetEye() - camera.target).Length(), 10.0, 1e-4);
    }
  }
}

TEST(ModelNavigation, SpinTurnsAboutTheViewDirectionAndSkipsTheCentre) {
  const double angle = 0.3;
  CViewCamera camera;
  CGLPane pane(320, 240);
  // Moves along a circle of radius 0.5 around the centre, from (0.5, 0) to the point at 0.3
  // radians.
  const CModelDragStep step{static_cast<float>(0.5 * std::cos(angle) - 0.5), static_cast<float>(0.5 * std::sin(angle)),
                            static_cast<float>(0.5 * std::cos(angle)), static_cast<float>(0.5 * std::sin(angle)),
                            0.5f, 0.0f};
  const CViewCamera before = camera;
  ASSERT_TRUE(ApplyModelDrag(Spin, step, camera, pane, 1.0f, true, false));
  // The expected turn is the sine of the angle, about 0.2955, not 0.3 itself.
  EXPECT_NEAR(ModelNavAngle(before.up, camera.up), std::sin(angle), 1e-6);
  EXPECT_NEAR(ModelNavAngle(before.forward, camera.forward), 0.0, 1e-6);

  // Steps that start at, end at or cross the centre.
  const std::vector<CModelDragStep> throughCentre = {
      {0.2f, 0.1f, 0.0f, 0.0f, -0.2f, -0.1f}, {0.2f, 0.1f, 0.2f, 0.1f, 0.0f, 0.0f}, {0.4f, 0.2f, 0.2f, 0.1f, -0.2f, -0.1f}};
  // One camera takes the three steps in turn, so a bad value from an early step would still be
  // there at the end. Return values are ignored, since a step may be skipped.
  for (bool photo : {false, true}) {
    CViewCamera spun;
    for (const CModelDragStep& s : throughCentre) ApplyModelDrag(Spin, s, spun, pane, 1.0f, photo, false);
    EXPECT_TRUE(ModelNavFinite(spun));
  }
}

TEST(ModelNavigation, LockedCameraStaysWhilePaneViewModesStillWork) {
  const CModelDragStep step{0.1f, 0.2f, 0.3f, 0.4f, 0.2f, 0.2f};
  // These modes are refused under the lock: the call returns false and the camera stays exactly as
  // it was.
  for (unsigned mode : {Rotate, Translate, Zoom, Spin, MoveClipPlane}) {
    CViewCamera camera;
    const CViewCamera before = camera;
    CGLPane pane(320, 240);
    EXPECT_FALSE(ApplyModelDrag(mode, step, camera, pane, 1.0f, false, true)) << mode;
    EXPECT_TRUE(ModelNavSameCamera(camera, before)) << mode;
  }
  CViewCamera camera;
  const CViewCamera before = camera;
  EXPECT_FALSE(ApplyModelWheel(120, camera, 1.0f, true));
  EXPECT_TRUE(ModelNavSameCamera(camera, before));

  CGLPane magnified(320, 240);
  ApplyModelDrag(MagnifyView, step, camera, magnified, 1.0f, true, true);
  // A positive dy multiplies the zoom by 1 + dy, here 1.2.
  EXPECT_FLOAT_EQ(magnified.zoom, 1.2f);
  CGLPane shrunk(320, 240);
  ApplyModelDrag(MagnifyView, CModelDragStep{0.0f, -0.25f, 0.0f, 0.0f, 0.0f, 0.0f}, camera, shrunk, 1.0f, true, true);
  // A negative dy divides instead: 1 / (1 + 0.25) is 0.8, not 0.75, so equal drags up and down
  // cancel out.
  EXPECT_FLOAT_EQ(shrunk.zoom, 0.8f);
  CGLPane panned(320, 240);
  ApplyModelDrag(PanView, step, camera, panned, 1.0f, true, true);
  EXPECT_NE(panned.panX, 0.0f);
  EXPECT_NE(panned.panY, 0.0f);
  EXPECT_TRUE(ModelNavSameCamera(camera, before));
}

TEST(ModelNavigation, CtrlAlternatesAndWheelNeverEntersTheBoundingSphere) {
  // Most pairs work both ways, but MoveClipPlane leads to Rotate while Rotate leads to Spin. The
  // value 41206 is its own alternate.
  const std::vector<std::pair<unsigned, unsigned>> alternates = {
      {Rotate, Spin}, {Spin, Rotate}, {Translate, Zoom}, {Zoom, Translate}, {MagnifyView, PanView},
      {PanView, MagnifyView}, {MoveClipPlane, Rotate}, {41206, 41206}};
  for (const auto& [mode, alternate] : alternates) EXPECT_EQ(AlternateNavigationMode(mode), alternate) << mode;

  const float radius = 1.5f;
  CViewCamera camera;
  camera.SetTarget(CVGVector3(0.5, -0.5, 1.0), 12.0f, radius, -1.0f);
  double previous = (camera.GetEye() - camera.target).Length();
  // Twenty notches inward are enough to reach the limit from a distance of 12, which the last
  // check relies on.
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(ApplyModelWheel(-120, camera, radius, false));
    const double distance = (camera.GetEye() - camera.target).Length();
    EXPECT_GE(distance, radius - 1e-4);
    // Equality is allowed, because the camera rests at the limit once it gets there.
    EXPECT_LE(distance, previous + 1e-6);
    previous = distance;
  }
  ApplyModelWheel(120, camera, radius, false);
  // One notch outward from the limit adds one radius: 1.5 + 1.5 = 3.
  EXPECT_NEAR((camera.GetEye() - camera.target).Length(), radius + radius, 1e-4);
}

TEST(ModelNavigation, ClipPlaneParksActivatesClampsAndParksAgain) {
  struct Case {
    float minZ, maxZ, newMinZ, parked;
  };
  // A model standing above the mat parks at -1; one reaching below it parks
  // under its new lowest point.
  for (const Case& c : std::vector<Case>{{0.5f, 2.0f, 0.7f, -1.0f}, {-0.5f, 1.0f, -0.25f, -1.25f}}) {
    SCOPED_TRACE(c.minZ);
    CClipPlane plane;
    // Update follows each request before the state is read, here and in the steps below.
    plane.Update(true, c.minZ, c.maxZ);
    EXPECT_FALSE(plane.IsActive());
    plane.PlaceAtModel(c.minZ);
    plane.Update(true, c.minZ, c.maxZ);
    EXPECT_TRUE(plane.IsActive());
    EXPECT_FLOAT_EQ(plane.Height(), c.minZ);
    // The drag aims far above the model, so the height must stop at the model's top, maxZ.
    plane.Drag(10.0f, 1.0f);
    plane.Update(true, c.minZ, c.maxZ);
    EXPECT_FLOAT_EQ(plane.Height(), c.maxZ);
    // Placing an active plane leaves it where it is.
    plane.PlaceAtModel(c.minZ);
    EXPECT_FLOAT_EQ(plane.Height(), c.maxZ);
    // Parking goes by the new lowest point: -0.25 gives -1.25, whereas the old -0.5 would give
    // -1.5. For 0.7 the result is -1, one below zero.
    plane.Park(c.newMinZ);
    plane.Update(true, c.newMinZ, c.maxZ);
    EXPECT_FALSE(plane.IsActive());
    EXPECT_FLOAT_EQ(plane.Height(), c.parked);
  }
  CClipPlane plane;
  plane.PlaceAtModel(0.0f);
  // With false as the first argument the plane stays inactive, even though it has just been
  // placed.
  plane.Update(false, 0.0f, 1.0f);
  EXPECT_FALSE(plane.IsActive());
}

TEST(ModelNavigation, CtrlHoldsTheAlternateUntilReleased) {
  CNavigationModeState state;
  EXPECT_EQ(state.Mode(), Rotate);
  // The return value tells whether the mode changed, so the repeated press further down returns
  // false.
  EXPECT_TRUE(state.CtrlPressed());
  EXPECT_EQ(state.Mode(), Spin);
  // Auto-repeat and moves with Ctrl still held change nothing.
  EXPECT_FALSE(state.CtrlPressed());
  EXPECT_EQ(state.Mode(), Spin);
  state.CtrlReleased();
  EXPECT_EQ(state.Mode(), Rotate);
  // A second release must leave Rotate alone rather than switch again.
  state.CtrlReleased();
  EXPECT_EQ(state.Mode(), Rotate);
  state.Choose(41206);
  state.CtrlPressed();
  // A mode that is its own alternate stays put while Ctrl is held.
  EXPECT_EQ(state.Mode(), 41206u);
}

TEST(ModelNavigation, DisplayModeFollowsTheModelsTexture) {
  using namespace ModelDisplayMode;
  struct Case {
    unsigned mode;
    bool textured, viewDependent, refit;
    unsigned expected;
  };
  // With refit set, a textured model switches to Textured, or to ViewDependent if it has such
  // maps. Without refit the chosen mode is kept. A model without texture turns either texture mode
  // into Wireframe, with or without refit, and leaves FlatShaded as it is.
  const std::vector<Case> cases = {
      {Wireframe, true, false, true, Textured},      {FlatShaded, true, true, true, ViewDependent},
      {Wireframe, true, true, false, Wireframe},     {Textured, false, false, false, Wireframe},
      {ViewDependent, false, false, true, Wireframe}, {FlatShaded, false, false, true, FlatShaded},
      {Textured, true, false, false, Textured}};
  for (const Case& c : cases)
    EXPECT_EQ(DisplayModeForModel(c.mode, c.textured, c.viewDependent, c.refit), c.expected)
        << c.mode << " " << c.textured << c.viewDependent << c.refit;
}
