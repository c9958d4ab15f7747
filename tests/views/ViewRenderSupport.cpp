/*
 * Gives each test a fresh offscreen context with a framebuffer, reads textures and frames back as
 * tightly packed bytes, and prepares a frame for the model renderer. The helpers act on the
 * current context, so they must run between SetUp and TearDown.
 */
#include "tests/views/ViewRenderSupport.h"

#include "views/GLTexture.h"
#include "views/ModelRenderer.h"
#include "views/ViewCamera.h"

void ViewRenderTest::SetUp() {
  // Stops here if an earlier test left its context current.
  ASSERT_EQ(CurrentContext(), EGL_NO_CONTEXT);
  ASSERT_TRUE(context.Create());
  context.MakeCurrent();
  ASSERT_TRUE(context.CreateFramebuffer(kViewFrameSize, kViewFrameSize));
  glViewport(0, 0, kViewFrameSize, kViewFrameSize);
}

void ViewRenderTest::TearDown() {
  GLTextureTesting::SetMaxTextureSize(0);
  context.ReleaseContext();
}

std::vector<std::uint8_t> ReadViewTexture(unsigned int name, int width, int height, int channels) {
  std::vector<std::uint8_t> texels(static_cast<std::size_t>(width) * height * channels);
  glBindTexture(GL_TEXTURE_2D, name);
  // The default alignment of 4 would pad RGB rows, say 9 bytes to 12, and write past the vector.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, channels == 4 ? GL_RGBA : GL_RGB, GL_UNSIGNED_BYTE, texels.data());
  return texels;
}

std::vector<std::uint8_t> ReadViewFrame(int width, int height) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  glFinish();
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  return pixels;
}

void BeginModelFrame(const CModelRenderer& renderer, const CViewCamera& camera) {
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glEnable(GL_DEPTH_TEST);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  renderer.SetPerspective(40.0, 1.0, camera.GetEye(), camera.forward);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  // Set before the camera's transform, so that the light stays with the eye.
  renderer.SetupLight();
  renderer.LookAt(camera);
}
