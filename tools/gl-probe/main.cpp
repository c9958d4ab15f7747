// Prints what the offscreen OpenGL canvas runs on, as one JSON object: EGL and
// GL versions, profile, renderer, largest viewport, depth bits, canvas cap.
// Exits with 1 (and an "error" member) when no canvas can be created.

#include <EGL/egl.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdio>
#include <exception>
#include <string>

#include "core/CVGJsonText.h"
#include "platform/gl/CVGRenderer.h"
#include "platform/gl/GLCanvas.h"
#include "tools/common/ToolArguments.h"

namespace {

// A JSON string of a text the GL or EGL library may not give (null).
std::string Quoted(const char* text) { return CVGJsonString(text ? text : ""); }

const char* GLString(GLenum name) { return reinterpret_cast<const char*>(glGetString(name)); }

}  // namespace

const char* const kUsage =
    "usage: gl-probe\n"
    "Prints what the offscreen OpenGL canvas runs on as one JSON object: egl_version,\n"
    "gl_version, profile, renderer, max_viewport (pixels), depth_bits and canvas_cap\n"
    "(the largest canvas side, pixels); or \"error\" when no canvas can be made (exit\n"
    "status 1).\n";

int main(int argc, char** argv) {
  const toolargs::Arguments args = toolargs::Parse(argc, argv, kUsage);
  if (args.exitStatus >= 0) return args.exitStatus;
  if (!args.positional.empty()) return toolargs::Refuse(kUsage);
  try {
    EnsureGLCanvas(32, 32);
  } catch (const std::exception& e) {
    std::printf("{\"error\": %s}\n", Quoted(e.what()).c_str());
    return 1;
  }
  GLint profile = 0;
  glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
  const char* profileName = (profile & GL_CONTEXT_COMPATIBILITY_PROFILE_BIT) ? "compatibility"
                            : (profile & GL_CONTEXT_CORE_PROFILE_BIT)      ? "core"
                                                                           : "none";
  GLint viewport[2] = {0, 0};
  glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
  GLint depthBits = 0;
  glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT,
                                        GL_FRAMEBUFFER_ATTACHMENT_DEPTH_SIZE, &depthBits);
  std::printf(
      "{\"egl_version\": %s, \"gl_version\": %s, \"profile\": \"%s\", \"renderer\": %s, "
      "\"max_viewport\": [%d, %d], \"depth_bits\": %d, \"canvas_cap\": %d}\n",
      Quoted(eglQueryString(CVGGLDisplay(), EGL_VERSION)).c_str(),
      Quoted(GLString(GL_VERSION)).c_str(), profileName, Quoted(GLString(GL_RENDERER)).c_str(),
      viewport[0], viewport[1], depthBits, GetGLCanvasSizeCap());
  ReleaseGLCanvas();
  return 0;
}
