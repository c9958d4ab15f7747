/*
 * Gives the process one EGL display, opened once, and makes each CGL's context on it. The order is
 * Create, then MakeCurrent, then CreateFramebuffer, which needs the context current; later
 * MakeCurrent calls bind that framebuffer again. ReleaseContext undoes all of it and also cleans
 * up after a Create that failed half way. A step that fails records whether memory was short, and
 * it must ask EGL for the error before another EGL call replaces it.
 */
#include "platform/gl/CVGRenderer.h"

#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glu.h>
#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/CVGException.h"
#include "platform/ProgramEnvironment.h"
#include "platform/ReservationBounds.h"

namespace {

// Finds whole names only: a hit counts when a space or an end of the list stands on both sides, so
// "EGL_KHR_image" is not found in "EGL_KHR_image_base". A null list, which eglQueryString gives on
// failure, holds no names.
bool HasExtension(const char* list, const char* name) {
  if (list == nullptr) return false;
  const std::size_t length = std::strlen(name);
  for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += length) {
    const bool starts = p == list || p[-1] == ' ';
    const bool ends = p[length] == '\0' || p[length] == ' ';
    if (starts && ends) return true;
  }
  return false;
}

struct Display {
  EGLDisplay display = EGL_NO_DISPLAY;
  bool surfaceless = false;  // contexts bind without a surface
  bool failedForMemory = false;  // no display for want of memory
};

// Whether the process lacks the address space that the software driver
// needs to load and make a context: the driver with its libraries maps about
// 200 MiB, and one that cannot be loaded for want of it reports only that
// its file could not be opened. True when 256 MiB cannot be reserved.
bool AddressSpaceShort() {
  constexpr std::size_t kProbe = std::size_t(256) << 20;
  // Pages without access and without reserve cost address space but no memory, so the probe meets
  // an address space limit and not a lack of free RAM.
  void* block = ::mmap(nullptr, kProbe, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (block == MAP_FAILED) return errno == ENOMEM;
  ::munmap(block, kProbe);
  return false;
}

// Whether the EGL call that just failed on this thread did so for want of
// memory.
bool EGLFailedForMemory() { return eglGetError() == EGL_BAD_ALLOC || AddressSpaceShort(); }

EGLDisplay OpenSurfaceless() {
  // Asked without a display, EGL lists its client extensions; the platform has to be known before
  // a display can be opened on it.
  if (!HasExtension(eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS), "EGL_MESA_platform_surfaceless"))
    return EGL_NO_DISPLAY;
  auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (getPlatformDisplay == nullptr) return EGL_NO_DISPLAY;
  return getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
}

// Runs the opening once for all threads. A failure is kept as well: later calls get the same empty
// result and do not try again.
const Display& TheDisplay() {
  static Display result;
  static std::once_flag once;
  std::call_once(once, [] {
    CVGBoundSoftwareGLThreads();
    EGLint major = 0;
    EGLint minor = 0;
    EGLDisplay display = OpenSurfaceless();
    // A surfaceless display that opens but cannot be initialised gives way to the default one too.
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
      display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
      if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
        result.failedForMemory = EGLFailedForMemory();
        return;
      }
    }
    result.display = display;
    result.surfaceless =
        HasExtension(eglQueryString(display, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context");
  });
  return result;
}

// The colour sizes are minimums. A pbuffer is asked for only where the context cannot bind without
// a surface. The call can succeed with no match, hence the test of count.
EGLConfig ChooseConfig(EGLDisplay display, bool pbuffer) {
  const EGLint attributes[] = {EGL_RENDERABLE_TYPE,
                               EGL_OPENGL_BIT,
                               EGL_SURFACE_TYPE,
                               pbuffer ? EGL_PBUFFER_BIT : EGL_DONT_CARE,
                               EGL_RED_SIZE,
                               8,
                               EGL_GREEN_SIZE,
                               8,
                               EGL_BLUE_SIZE,
                               8,
                               EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  if (!eglChooseConfig(display, attributes, &config, 1, &count) || count < 1) return nullptr;
  return config;
}

std::atomic<CVGForeignContextRelease> g_foreignRelease{nullptr};

}  // namespace

void SetForeignGLContextRelease(CVGForeignContextRelease release) { g_foreignRelease.store(release); }

EGLDisplay CVGGLDisplay() {
  // The selected API belongs to each thread, while the display is opened on one thread only, so it
  // is selected here on each call.
  CVGBindOpenGLAPI();
  return TheDisplay().display;
}

void CVGBoundSoftwareGLThreads() {
  // Under a limit that could refuse a thread, the driver has none of its
  // own: it waits for ever for one that the system refused to start. The
  // programs the process starts do not inherit the setting.
  if (!tavo::platform::ProcessReservationBounds().driverThreads)
    tavo::platform::SetOwnEnvironmentVariable("LP_NUM_THREADS", "0");
}

void CVGBindOpenGLAPI() {
  // A thread starts with OpenGL ES selected, and EGL's calls about contexts follow that selection.
  if (eglQueryAPI() != EGL_OPENGL_API) eglBindAPI(EGL_OPENGL_API);
}

CGL::~CGL() { ReleaseContext(); }

bool CGL::Create() {
  ReleaseContext();
  failedForMemory = false;
  EGLDisplay display = CVGGLDisplay();
  if (display == EGL_NO_DISPLAY) {
    // The display is tried once, so the cause comes from that first attempt and not from EGL's
    // present error.
    failedForMemory = TheDisplay().failedForMemory;
    return false;
  }
  const bool surfaceless = TheDisplay().surfaceless;

  EGLConfig config = ChooseConfig(display, !surfaceless);
  if (config == nullptr) {
    failedForMemory = EGLFailedForMemory();
    return false;
  }
  // Immediate mode, the texture matrix, GL_CLAMP and proxy textures need the
  // compatibility profile.
  const EGLint attributes[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                               EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
  context = eglCreateContext(display, config, EGL_NO_CONTEXT, attributes);
  if (context == EGL_NO_CONTEXT) {
    failedForMemory = EGLFailedForMemory();
    return false;
  }
  if (!surfaceless) {
    const EGLint size[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    surface = eglCreatePbufferSurface(display, config, size);
    if (surface == EGL_NO_SURFACE) {
      // Read before ReleaseContext, whose own EGL calls would replace the error.
      const bool memory = EGLFailedForMemory();
      ReleaseContext();
      failedForMemory = memory;
      return false;
    }
  }
  return true;
}

bool CGL::IsCurrent() const {
  if (context == EGL_NO_CONTEXT) return false;
  // Without this, eglGetCurrentContext could answer for OpenGL ES and miss a context that is
  // current.
  CVGBindOpenGLAPI();
  return eglGetCurrentContext() == context;
}

int CGL::MakeCurrent() {
  // A context that is current already skips the release and the binding, but its framebuffer is
  // bound and Initialise runs on each call.
  if (!IsCurrent()) {
    if (context == EGL_NO_CONTEXT) throw CVGGLException("couldn't make renderer current");
    if (const CVGForeignContextRelease release = g_foreignRelease.load()) release();
    if (!eglMakeCurrent(CVGGLDisplay(), surface, surface, context)) {
      failedForMemory = EGLFailedForMemory();
      throw CVGGLException("couldn't make renderer current");
    }
  }
  // Zero until CreateFramebuffer has succeeded; the first MakeCurrent after Create therefore binds
  // none.
  if (framebuffer != 0) {
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glDrawBuffer(GL_COLOR_ATTACHMENT0);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
  }
  return Initialise();
}

bool CGL::CreateFramebuffer(int width, int height) {
  DeleteFramebuffer();
  failedForMemory = false;
  if (!IsCurrent() || width < 1 || height < 1) return false;
  // Errors left from earlier drawing are not this framebuffer's.
  for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
  }
  glGenRenderbuffers(1, &colourBuffer);
  glBindRenderbuffer(GL_RENDERBUFFER, colourBuffer);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
  glGenRenderbuffers(1, &depthBuffer);
  glBindRenderbuffer(GL_RENDERBUFFER, depthBuffer);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);

  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colourBuffer);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthBuffer);
  bool memory = false;
  // Takes the error flags raised since the drain above, so that a lack of memory is noticed even
  // when another error is reported first. The count ends the loop if errors keep coming.
  for (int i = 0; i < 16; ++i) {
    const GLenum error = glGetError();
    if (error == GL_NO_ERROR) break;
    memory = memory || error == GL_OUT_OF_MEMORY;
  }
  if (memory || glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    DeleteFramebuffer();
    failedForMemory = memory || AddressSpaceShort();
    return false;
  }
  // These two settings are part of the framebuffer object, so a new one needs them set.
  glDrawBuffer(GL_COLOR_ATTACHMENT0);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  framebufferWidth = width;
  framebufferHeight = height;
  return true;
}

void CGL::DeleteFramebuffer() {
  // The names belong to this context; without it current they go with it.
  if (framebuffer != 0 || colourBuffer != 0 || depthBuffer != 0) {
    if (IsCurrent()) {
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      if (framebuffer != 0) glDeleteFramebuffers(1, &framebuffer);
      if (colourBuffer != 0) glDeleteRenderbuffers(1, &colourBuffer);
      if (depthBuffer != 0) glDeleteRenderbuffers(1, &depthBuffer);
    }
  }
  // Cleared even when the context is not current, so that a later MakeCurrent does not bind a name
  // given up here.
  framebuffer = colourBuffer = depthBuffer = 0;
  framebufferWidth = framebufferHeight = 0;
}

void CGL::Unbind() {
  // A context of someone else that is current on this thread stays bound.
  if (IsCurrent()) eglMakeCurrent(CVGGLDisplay(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

// The order matters: the framebuffer's names can be deleted only while the context is current, and
// EGL puts off destroying a context or a surface until no thread has it current.
void CGL::ReleaseContext() {
  if (context != EGL_NO_CONTEXT) {
    DeleteFramebuffer();
    Unbind();
    eglDestroyContext(CVGGLDisplay(), context);
    context = EGL_NO_CONTEXT;
  }
  if (surface != EGL_NO_SURFACE) {
    eglDestroySurface(CVGGLDisplay(), surface);
    surface = EGL_NO_SURFACE;
  }
  framebuffer = colourBuffer = depthBuffer = 0;
  framebufferWidth = framebufferHeight = 0;
}

int CVGRenderer::Resize(int width, int height) {
  // Each call clears one flag; there are at most a few.
  for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
  }
  glViewport(0, 0, width, height);
  return 1;
}

int CVGRenderer::Initialise() {
  // MakeCurrent calls this each time, so both settings return even if drawing changed them in
  // between.
  quadricStyle = GLU_FILL;
  glDisable(GL_DITHER);
  return 1;
}

int CVGRenderer::Draw() { return 1; }

// Needs the context current, outside any other glBegin pair. The lines follow the matrices in
// force: with z = 0.5 the blue one runs from 0.5 to 0.57. The current colour is blue afterwards.
void CVGRenderer::DrawAxes(float z) {
  glBegin(GL_LINES);
  glColor3f(1.0f, 0.0f, 0.0f);
  glVertex3f(0.0f, 0.0f, z);
  glVertex3f(0.07f, 0.0f, z);
  glColor3f(0.0f, 1.0f, 0.0f);
  glVertex3f(0.0f, 0.0f, z);
  glVertex3f(0.0f, 0.07f, z);
  glColor3f(0.0f, 0.0f, 1.0f);
  glVertex3f(0.0f, 0.0f, z);
  glVertex3f(0.0f, 0.0f, z + 0.07f);
  glEnd();
}
