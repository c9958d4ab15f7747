#pragma once
// Shared pieces of the OpenGL tests: a headless process, a canvas released
// around each test, and pixel-exact drawing helpers.

#include <EGL/egl.h>
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/gl/CVGRenderer.h"
#include "platform/gl/GLCanvas.h"

// Every test runs with no display server to talk to.
class HeadlessEnvironment : public ::testing::Environment {
public:
  void SetUp() override;
};

class GLCanvasFixture : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;
};

// Projection and model-view that map one unit to one pixel of a
// width x height viewport, origin at the lower left.
void PixelProjection(int width, int height);
// Draws one point covering pixel (x, y) in the current colour.
void LightPixel(int x, int y);

EGLContext CurrentContext();

// The message of the CVGException that body throws; "" when it throws none.
template <class F>
std::string ThrownMessage(F&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}
