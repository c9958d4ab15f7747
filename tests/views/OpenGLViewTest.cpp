// The view base on a display: frames grabbed in both rendering modes, the
// switch command and its stored setting, failing frames, hiding and sizes.

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <stdexcept>
#include <vector>

#include "app/core/CommandRouter.h"
#include "app/core/StoredSettings.h"
#include "views/OpenGLView.h"

namespace {

// Draws a known picture: the left half blue-grey, the right half red; can
// be told to fail its frames.
class ProbeGLView : public COpenGLView {
public:
  int initCount = 0;
  int renderCount = 0;
  // Frames still to fail: each RenderGL takes one off and throws, and at zero the picture is drawn
  // again.
  int throwsLeft = 0;
  // Sizes handed to ResizeGL in order of arrival, including the (0, 0) that comes when the view is
  // hidden.
  std::vector<std::pair<int, int>> sizes;

protected:
  void InitGL() override {
    COpenGLView::InitGL();
    ++initCount;
  }
  void ResizeGL(int width, int height) override {
    sizes.push_back({width, height});
    COpenGLView::ResizeGL(width, height);
  }
  void RenderGL() override {
    // Counted before the throw, so failed frames are included.
    ++renderCount;
    if (throwsLeft > 0) {
      --throwsLeft;
      throw std::runtime_error("driver fault");
    }
    // Reads back as bytes 51, 102, 153, the values ShowsProbePicture expects on the left.
    glClearColor(0.2f, 0.4f, 0.6f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    glColor3f(1.0f, 0.0f, 0.0f);
    // Under identity matrices x from 0 to 1 is the right half of the viewport, whatever its size.
    glRectf(0.0f, -1.0f, 1.0f, 1.0f);
  }
};

// Whether the frame shows the probe's picture over its whole width.
testing::AssertionResult ShowsProbePicture(const QImage& frame, int width, int height) {
  if (frame.isNull()) return testing::AssertionFailure() << "no frame";
  if (frame.width() != width || frame.height() != height)
    return testing::AssertionFailure() << "frame " << frame.width() << " x " << frame.height();
  // Four samples on the middle row: near both edges and three pixels either side of the colour
  // change. For a width of 160 they are x = 2, 77, 83 and 158, so a viewport left at another size
  // shows up.
  const int y = height / 2;
  for (const auto& [x, want] : {std::pair{2, qRgb(51, 102, 153)}, std::pair{width / 2 - 3, qRgb(51, 102, 153)},
                                std::pair{width / 2 + 3, qRgb(255, 0, 0)}, std::pair{width - 2, qRgb(255, 0, 0)}}) {
    // qRgb sets full alpha, so alpha is masked off on both sides and only the colour is compared.
    const QRgb got = frame.pixel(x, y) & 0xffffff;
    if (got != (want & 0xffffff)) return testing::AssertionFailure() << "pixel " << x << " is " << std::hex << got;
  }
  return testing::AssertionSuccess();
}

void ShowProbe(ProbeGLView& view, int width = 160, int height = 120) {
  view.resize(width, height);
  view.show();
  // A failed wait is recorded and ends this helper only, not the test that called it.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
}

// The parameter is the stored setting: true for software rendering.
class OpenGLViewModes : public testing::TestWithParam<bool> {};

TEST_P(OpenGLViewModes, SwitchingTwiceComesBackWithAWorkingContextAndTheSettingFollows) {
  const bool software = GetParam();
  // Stored before the view is built, because the view already reports this mode before it is
  // shown.
  WriteGLRenderSoftware(software);
  CCommandRouter router;
  ProbeGLView view;
  EXPECT_EQ(view.IsSoftwareRendering(), software);
  ShowProbe(view);
  EXPECT_TRUE(ShowsProbePicture(view.GrabFrame(), 160, 120));
  // The command reaches the view only while it is active; the end of the test deactivates it and
  // finds the command disabled.
  view.OnActivateView(true);
  // Two switches return to the starting mode, so both directions run whichever mode the test began
  // with.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    const bool before = view.IsSoftwareRendering();
    const CCmdUI state = router.Query(COpenGLView::kHardwareAccelerationCommand);
    EXPECT_TRUE(state.enabled);
    // The command stands for hardware acceleration, so its check mark is the opposite of software
    // rendering.
    EXPECT_EQ(state.checked, std::optional<bool>(!before));
    ASSERT_TRUE(router.Send(COpenGLView::kHardwareAccelerationCommand));
    EXPECT_EQ(view.IsSoftwareRendering(), !before);
    EXPECT_EQ(ReadGLRenderSoftware(), !before);
    EXPECT_TRUE(ShowsProbePicture(view.GrabFrame(), 160, 120));
  }
  EXPECT_EQ(view.IsSoftwareRendering(), software);
  view.OnActivateView(false);
  EXPECT_FALSE(router.IsEnabled(COpenGLView::kHardwareAccelerationCommand));
}

TEST_P(OpenGLViewModes, HidingDropsTheContextAndShowingMakesItAgain) {
  WriteGLRenderSoftware(GetParam());
  ProbeGLView view;
  ShowProbe(view);
  ASSERT_TRUE(ShowsProbePicture(view.GrabFrame(), 160, 120));
  // Remembered so that showing again can be required to run InitGL exactly once more.
  const int inits = view.initCount;
  EXPECT_TRUE(view.HasContext());
  view.hide();
  EXPECT_FALSE(view.HasContext());
  EXPECT_FALSE(view.MakeCurrent());
  ASSERT_FALSE(view.sizes.empty());
  // Hiding announces the loss of the context to the view as a resize to 0 x 0.
  EXPECT_EQ(view.sizes.back(), std::pair(0, 0));
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  EXPECT_TRUE(ShowsProbePicture(view.GrabFrame(), 160, 120));
  EXPECT_EQ(view.initCount, inits + 1);
  EXPECT_TRUE(view.MakeCurrent());
  view.ReleaseCurrent();
}

TEST_P(OpenGLViewModes, AZeroWideClientPaintsNothing) {
  WriteGLRenderSoftware(GetParam());
  ProbeGLView view;
  ShowProbe(view);
  view.GrabFrame();
  // Taken after a good frame, so only renders caused by the zero width could raise the count.
  const int renders = view.renderCount;
  // Emptied so the loop at the end sees only sizes reported after this resize; unlike hiding, a
  // zero-wide client must not be passed on to ResizeGL.
  view.sizes.clear();
  view.resize(0, 50);
  // Runs the event loop, giving pending resize and paint events time to arrive before the checks.
  QTest::qWait(50);
  EXPECT_TRUE(view.GrabFrame().isNull());
  EXPECT_EQ(view.renderCount, renders);
  for (const auto& size : view.sizes) EXPECT_TRUE(size.first > 0 && size.second > 0);
}

INSTANTIATE_TEST_SUITE_P(Rendering, OpenGLViewModes, testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Software" : "Hardware"); });

TEST(OpenGLView, TheStoredChoiceWinsAtEveryCreation) {
  WriteGLRenderSoftware(true);
  ProbeGLView view;
  EXPECT_TRUE(view.IsSoftwareRendering());
  ShowProbe(view);
  EXPECT_TRUE(ShowsProbePicture(view.GrabFrame(), 160, 120));
  // Another choice stored meanwhile (by another view) holds when the
  // context is made again.
  view.hide();
  // Written while the view is hidden and has no context, so the mode can change only when showing
  // creates the next one.
  WriteGLRenderSoftware(false);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  EXPECT_FALSE(view.IsSoftwareRendering());
  EXPECT_TRUE(ShowsProbePicture(view.GrabFrame(), 160, 120));
  EXPECT_FALSE(ReadGLRenderSoftware());
}

TEST(OpenGLView, TenFailedFramesInARowSwitchToSoftware) {
  WriteGLRenderSoftware(false);
  ProbeGLView view;
  ShowProbe(view);
  ASSERT_TRUE(ShowsProbePicture(view.GrabFrame(), 160, 120));
  EXPECT_EQ(COpenGLView::FailedFrames(), 0);
  // Nine failures, then a good frame: the count starts again.
  view.throwsLeft = 9;
  // Each grab renders once and fails once, which leaves the count one short of the switch.
  for (int i = 0; i < 9; ++i) view.GrabFrame();
  EXPECT_EQ(COpenGLView::FailedFrames(), 9);
  ASSERT_TRUE(ShowsProbePicture(view.GrabFrame(), 160, 120));
  EXPECT_EQ(COpenGLView::FailedFrames(), 0);
  // Lets the event loop run, so a switch queued by the nine failures would show before the mode is
  // checked.
  QTest::qWait(20);
  EXPECT_FALSE(view.IsSoftwareRendering());
  // Ten in a row switch, as the command does.
  view.throwsLeft = 10;
  for (int i = 0; i < 10; ++i) view.GrabFrame();
  EXPECT_EQ(view.throwsLeft, 0);
  // The switch is looked for only after the event loop has run, since it need not happen inside
  // the failing frame itself.
  QTest::qWait(20);
  EXPECT_TRUE(view.IsSoftwareRendering());
  // The new mode is stored as well, so views created later start in software.
  EXPECT_TRUE(ReadGLRenderSoftware());
  EXPECT_TRUE(ShowsProbePicture(view.GrabFrame(), 160, 120));
}

TEST(OpenGLView, AViewWiderThanTheScreenShowsItsPictureInSoftware) {
  WriteGLRenderSoftware(true);
  ProbeGLView view;
  // Read at run time so the view really exceeds this display. On a screen 1920 wide the frame is
  // 2220 wide and the last sample lies at x = 2218, far beyond the screen's edge.
  const QSize screen = QGuiApplication::primaryScreen()->size();
  ShowProbe(view, 160, 120);
  view.resize(screen.width() + 300, 120);
  EXPECT_TRUE(ShowsProbePicture(view.GrabFrame(), screen.width() + 300, 120));
  // Narrower again: the same target serves.
  view.resize(200, 100);
  EXPECT_TRUE(ShowsProbePicture(view.GrabFrame(), 200, 100));
}

}  // namespace
