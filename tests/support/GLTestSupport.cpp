/*
 * Removes the display variables before the tests run, resets canvas limits around each fixture
 * test, and supplies small drawing and context helpers.
 */
#include "tests/support/GLTestSupport.h"

#include <cstdlib>

void HeadlessEnvironment::SetUp() {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
}

namespace {
// Registered during static initialisation, before main runs the tests; GoogleTest owns the object.
[[maybe_unused]] ::testing::Environment* const headless =
    ::testing::AddGlobalTestEnvironment(new HeadlessEnvironment);
}

void GLCanvasFixture::SetUp() {
  ASSERT_EQ(std::getenv("DISPLAY"), nullptr);
  SetGLCanvasSizeCap(8192);
  GLCanvasTesting::SetTextureSizeLimit(0);
  ReleaseGLCanvas();
}

void GLCanvasFixture::TearDown() {
  EndExternalGLContext();
  ReleaseGLCanvas();
  SetGLCanvasSizeCap(8192);
  GLCanvasTesting::SetTextureSizeLimit(0);
}

void PixelProjection(int width, int height) {
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0.0, width, 0.0, height, -1.0, 1.0);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

void LightPixel(int x, int y) {
  glBegin(GL_POINTS);
  // The half offset hits the pixel centre: under PixelProjection, pixel (3, 2) is drawn at (3.5,
  // 2.5).
  glVertex2f(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f);
  glEnd();
}

EGLContext CurrentContext() {
  CVGBindOpenGLAPI();
  return eglGetCurrentContext();
}
