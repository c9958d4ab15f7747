// The orbit camera and the pane maths.

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>

#include "core/CVGRandom.h"
#include "views/ViewCamera.h"

namespace {

// Compares each component by itself; a tolerance of 0 asks for equal values.
void ExpectNear3(const CVGVector3& a, const CVGVector3& b, double tolerance) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

// v must not be zero, as its length is the divisor.
CVGVector3 CameraTestUnit(const CVGVector3& v) { return v / v.Length(); }

TEST(ViewCamera, DefaultLooksFromPlusXAlongMinusXWithZUp) {
  const CViewCamera camera;
  ExpectNear3(camera.GetEye(), CVGVector3(1, 0, 0), 1e-12);
  ExpectNear3(camera.forward, CVGVector3(-1, 0, 0), 0);
  ExpectNear3(camera.up, CVGVector3(0, 0, 1), 0);
  // Right is forward x up: (-1, 0, 0) x (0, 0, 1) = (0, 1, 0).
  ExpectNear3(camera.GetRight(), CVGVector3(0, 1, 0), 1e-12);
}

TEST(ViewCamera, LookFromPutsTheEyeWhereAsked) {
  CVGRandom::Seed(81);
  // Maps a draw of 0 to -5 and one of 32767 to 5.
  const auto coordinate = [] { return -5.0 + 10.0 * CVGRandom::Next() / 32767.0; };
  for (int pose = 0; pose < 50; ++pose) {
    CViewCamera camera;
    camera.SetTarget(CVGVector3(coordinate(), coordinate(), coordinate()),
                     static_cast<float>(1.0 + std::fabs(coordinate())), 0.0f, -1.0f);
    const CVGVector3 eye(coordinate(), coordinate(), coordinate());
    const CVGVector3 direction = CameraTestUnit(CVGVector3(coordinate(), coordinate(), coordinate()));
    // Neither of unit length nor square to direction: LookFrom has to make it perpendicular
    // itself, which the last check of the loop confirms.
    const CVGVector3 up(coordinate(), coordinate(), coordinate());
    camera.LookFrom(eye, direction, up);
    SCOPED_TRACE(pose);
    // Single-precision pan and zoom: within rounding of the scene's size.
    ExpectNear3(camera.GetEye(), eye, 1e-4 * (1.0 + (camera.target - eye).Length()));
    ExpectNear3(camera.forward, direction, 1e-12);
    EXPECT_NEAR(camera.up.Dot(camera.forward), 0.0, 1e-12);
  }
}

TEST(ViewCamera, RollKeepsForwardAndTurnsUpAndTheReference) {
  CViewCamera camera;
  camera.Rotate(0.3, 0.0, 0.0, false);
  ExpectNear3(camera.forward, CVGVector3(-1, 0, 0), 1e-12);
  // Between unit vectors the dot product is the cosine of the angle, so up has turned by 0.3
  // radians. The sense of the turn is not checked.
  EXPECT_NEAR(camera.up.Dot(CVGVector3(0, 0, 1)), std::cos(0.3), 1e-12);
  // The reference must follow the roll, staying in line with the new up.
  EXPECT_NEAR(camera.uprightReference.Dot(camera.up), 1.0, 1e-12);
  // Yaw turns forward about up; pitch about right.
  CViewCamera turned;
  turned.Rotate(0.0, 0.5, 0.0, false);
  EXPECT_NEAR(turned.forward.Dot(CVGVector3(-1, 0, 0)), std::cos(0.5), 1e-12);
  ExpectNear3(turned.up, CVGVector3(0, 0, 1), 1e-12);
}

TEST(ViewCamera, ZoomStopsAtTheNearDistance) {
  CViewCamera camera;
  // The last two arguments are the near and far distances; a negative far distance sets no upper
  // limit.
  camera.SetTarget(CVGVector3(0, 0, 0), 10.0f, 2.0f, -1.0f);
  // Unchecked, this step would carry the eye past the target.
  camera.Zoom(-100.0f);
  EXPECT_NEAR((camera.GetEye() - camera.target).Length(), 2.0, 1e-5);
  camera.Zoom(1e6f);
  // Counted from the clamped distance of 2, so the excess of the previous step was not kept. The
  // wide tolerance allows for single precision at a million.
  EXPECT_NEAR((camera.GetEye() - camera.target).Length(), 2.0 + 1e6, 1.0);
  // Now with a far limit of 30, where the same step must stop.
  camera.SetTarget(CVGVector3(0, 0, 0), 10.0f, 2.0f, 30.0f);
  camera.Zoom(1e6f);
  EXPECT_NEAR((camera.GetEye() - camera.target).Length(), 30.0, 1e-4);
}

TEST(GLPane, ZoomAboutKeepsThePointAndClamps) {
  CGLPane pane(200, 100);
  pane.Pan(0.2f, -0.1f);
  // The window position (normalised) of pane point (px, py).
  const auto screen = [&](float px, float py) {
    return std::pair{pane.zoom * (px + pane.panX), pane.zoom * (py + pane.panY)};
  };
  const float px = 0.3f;
  const float py = -0.4f;
  const auto before = screen(px, py);
  // The pan has to change with the zoom: a point shown at 0.5 with px = 0.3 needs panX = 0.5 / 3 -
  // 0.3, about -0.133.
  pane.ZoomAbout(3.0f, px, py);
  EXPECT_FLOAT_EQ(pane.zoom, 3.0f);
  const auto after = screen(px, py);
  EXPECT_NEAR(after.first, before.first, 1e-6);
  EXPECT_NEAR(after.second, before.second, 1e-6);
  pane.ZoomAbout(100.0f, px, py);
  EXPECT_FLOAT_EQ(pane.zoom, 20.0f);
  // The pan must be worked out from the clamped zoom of 20, not the 100 asked for, or the point
  // would drift.
  EXPECT_NEAR(screen(px, py).first, before.first, 1e-5);
  pane.ZoomAbout(1e-4f, px, py);
  EXPECT_FLOAT_EQ(pane.zoom, 0.1f);
  EXPECT_NEAR(screen(px, py).second, before.second, 1e-5);
}

TEST(GLPane, TilesCoverTheWindowWithoutGapsAndContainsIsHalfOpen) {
  // Counts, for each window pixel, the panes that contain it.
  int covered[601][801] = {};
  for (int c = 0; c < 2; ++c)
    for (int r = 0; r < 2; ++r) {
      const CGLPane pane(801, 601, c, r, 2, 2);
      // 801 and 601 do not halve evenly; the odd pixel goes to the last column and row, as 400 +
      // 401 and 300 + 301.
      EXPECT_EQ(pane.width, c == 0 ? 400 : 401);
      EXPECT_EQ(pane.height, r == 0 ? 300 : 301);
      for (int y = 0; y < 601; ++y)
        for (int x = 0; x < 801; ++x) covered[y][x] += pane.Contains(x, y);
      // The left and bottom edges belong to the pane; the right and top ones belong to its
      // neighbour.
      EXPECT_TRUE(pane.Contains(pane.left, pane.bottom));
      EXPECT_FALSE(pane.Contains(pane.left + pane.width, pane.bottom));
      EXPECT_FALSE(pane.Contains(pane.left, pane.bottom + pane.height));
      EXPECT_TRUE(pane.Contains(pane.left + pane.width - 1, pane.bottom + pane.height - 1));
    }
  // Pixels in no pane or in several are summed, so a fault gives one failure and not one for each
  // pixel.
  int wrong = 0;
  for (auto& row : covered)
    for (int n : row) wrong += n != 1;
  EXPECT_EQ(wrong, 0);
}

TEST(GLPane, WindowToGLAndToPaneUndoApply) {
  // The second column's lower pane, 320 x 240, so a left edge that is not zero takes part in the
  // sums.
  CGLPane pane(640, 480, 1, 0, 2, 2);
  pane.ZoomAbout(2.5f, 0.1f, 0.2f);
  pane.Pan(-0.3f, 0.05f);
  // The window point that Apply puts pane point (qx, qy) at, back again.
  for (const auto& [qx, qy] : {std::pair{0.0f, 0.0f}, std::pair{0.25f, -0.5f}, std::pair{-0.7f, 0.3f}}) {
    const float nx = pane.zoom * (qx + pane.panX);
    const float ny = pane.zoom * (qy + pane.panY);
    // Takes -1 to the pane's left edge and 1 to its right: nx = 0 lands on the centre, 320 + 160 =
    // 480.
    float x = pane.left + (nx + 1.0f) * pane.width / 2.0f;
    float y = pane.bottom + (ny + 1.0f) * pane.height / 2.0f;
    // Whole pixels, as a window position would be, which loses up to one pixel.
    x = std::trunc(x);
    y = std::trunc(y);
    // Replaces x and y in place with pane coordinates.
    pane.WindowToGL(x, y);
    // Within one pixel of truncation, in pane units.
    EXPECT_NEAR(x, qx, 2.0 / (pane.width * pane.zoom) + 1e-6);
    // A pixel is 2 / 240 of the pane's height before zoom, so about 0.0033 units at zoom 2.5.
    EXPECT_NEAR(y, qy, 2.0 / (pane.height * pane.zoom) + 1e-6);
  }
}

}  // namespace
