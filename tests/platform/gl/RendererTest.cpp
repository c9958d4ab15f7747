/*
 * Exercises CVGRenderer alone, without the shared canvas: context lifetime, the GL state it sets,
 * its framebuffer, and the axes it draws. Each test creates its own renderer and binds it before
 * calling GL. Drawing is judged by reading single pixels back from the bound framebuffer.
 */
#include <GL/gl.h>
#include <GL/glu.h>
#include <gtest/gtest.h>

#include <vector>

#include "tests/support/GLTestSupport.h"

namespace {

// Holds int rather than bytes, so failures print numbers and not characters.
struct Colour {
  int r, g, b;
  friend bool operator==(const Colour&, const Colour&) = default;
};
std::ostream& operator<<(std::ostream& out, const Colour& c) {
  return out << '(' << c.r << ", " << c.g << ", " << c.b << ')';
}

// Reads from the framebuffer bound now, with y counted from the bottom.
Colour PixelAt(int x, int y) {
  GLubyte p[3] = {};
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, y, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, p);
  return {p[0], p[1], p[2]};
}

TEST(Renderer, ReleaseContextIsIdempotent) {
  CVGRenderer renderer;
  // Releasing before anything was created must do no harm.
  renderer.ReleaseContext();
  ASSERT_TRUE(renderer.Create());
  renderer.MakeCurrent();
  EXPECT_TRUE(renderer.IsCurrent());
  renderer.ReleaseContext();
  EXPECT_FALSE(renderer.HasContext());
  EXPECT_EQ(CurrentContext(), EGL_NO_CONTEXT);
  renderer.ReleaseContext();
  EXPECT_FALSE(renderer.HasContext());
  EXPECT_EQ(ThrownMessage([&] { renderer.MakeCurrent(); }), "couldn't make renderer current");
}

TEST(Renderer, IsACompatibilityContextWithoutDithering) {
  CVGRenderer renderer;
  ASSERT_TRUE(renderer.Create());
  // Success is reported as 1; without a context the same call throws instead.
  EXPECT_EQ(renderer.MakeCurrent(), 1);
  EXPECT_EQ(renderer.QuadricStyle(), GLU_FILL);
  // GL starts with dithering enabled, so it must have been switched off by now. Dithering could
  // alter colours that have to read back exactly.
  EXPECT_FALSE(glIsEnabled(GL_DITHER));
  GLint profile = 0;
  glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
  EXPECT_TRUE(profile & GL_CONTEXT_COMPATIBILITY_PROFILE_BIT) << profile;

  ASSERT_TRUE(renderer.CreateFramebuffer(40, 30));
  GLint depthBits = 0;
  glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT,
                                        GL_FRAMEBUFFER_ATTACHMENT_DEPTH_SIZE, &depthBits);
  EXPECT_GE(depthBits, 24);
  glEnable(GL_DITHER);
  // Binding again switches dithering off even though the context was current already.
  renderer.MakeCurrent();
  EXPECT_FALSE(glIsEnabled(GL_DITHER));
  // The refused size also clears the record: the width reads 0, not the earlier 40.
  EXPECT_FALSE(renderer.CreateFramebuffer(0, 10));
  EXPECT_EQ(renderer.FramebufferWidth(), 0);
}

TEST(Renderer, ResizeSetsTheViewportAndClearsErrors) {
  CVGRenderer renderer;
  ASSERT_TRUE(renderer.Create());
  renderer.MakeCurrent();
  glEnable(0x7fff);  // an invalid enum leaves an error flag
  // Resize must use up the error raised above, or the next glGetError would report it.
  EXPECT_EQ(renderer.Resize(120, 80), 1);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  GLint viewport[4] = {};
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[2], 120);
  EXPECT_EQ(viewport[3], 80);
  EXPECT_EQ(renderer.Draw(), 1);
}

TEST(Renderer, DrawAxesLightsRedGreenAndBlueLines) {
  // An odd viewport puts the origin on a pixel centre: (100, 100).
  const int side = 201;
  CVGRenderer renderer;
  ASSERT_TRUE(renderer.Create());
  renderer.MakeCurrent();
  ASSERT_TRUE(renderer.CreateFramebuffer(side, side));
  renderer.Resize(side, side);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glMatrixMode(GL_PROJECTION);
  // With both matrices at identity, coordinates run from -1 to 1 across the viewport, so axis
  // lengths convert directly to pixels.
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  renderer.DrawAxes(0.0f);
  // 0.07 of the half-width is about 7 pixels.
  EXPECT_EQ(PixelAt(106, 100), (Colour{255, 0, 0}));
  EXPECT_EQ(PixelAt(100, 106), (Colour{0, 255, 0}));
  EXPECT_EQ(PixelAt(109, 100), (Colour{0, 0, 0}));
  EXPECT_EQ(PixelAt(100, 109), (Colour{0, 0, 0}));

  // Turned a quarter about y, the z axis points along x.
  glClear(GL_COLOR_BUFFER_BIT);
  // The x axis now points along the line of sight and z takes its place, so pixel 106 turns blue;
  // y is the axis of rotation and stays.
  glRotatef(90.0f, 0.0f, 1.0f, 0.0f);
  renderer.DrawAxes(0.0f);
  EXPECT_EQ(PixelAt(106, 100), (Colour{0, 0, 255}));
  EXPECT_EQ(PixelAt(100, 106), (Colour{0, 255, 0}));
  renderer.ReleaseContext();
}

}  // namespace
