#pragma once
// Offscreen OpenGL rendering contexts.
//
// A CGL owns one desktop-GL compatibility-profile context on the process's
// EGL display (Mesa's surfaceless platform when offered, else the default
// display) and a framebuffer object that it draws into and reads from. No
// window system is involved, so it works with no display server.
//
// A context is current on at most one thread. The class takes no lock: its
// users take turns.

#include <EGL/egl.h>

#include "core/CVGException.h"

// A failure of OpenGL itself (no context, a context that cannot be made
// current, resources refused), as against a failure of the work drawn.
class CVGGLException : public CVGException {
public:
  using CVGException::CVGException;
};

// The EGL display that every context of the process lives on, opened and
// initialised on first use with the OpenGL API; EGL_NO_DISPLAY when none can
// be opened. It stays open for the life of the process.
EGLDisplay CVGGLDisplay();

// Under a limit that could refuse a thread (platform/ReservationBounds.h),
// keeps the software driver (Mesa's llvmpipe, through LP_NUM_THREADS,
// unless the environment names a number already) drawing on the calling
// thread: it waits for ever for a thread of its own that the system refused
// to start. Without such a limit the driver keeps its threads, one for each
// processor in each context, which draw faster. Programs started through the
// launcher do not inherit the setting. Called before EGL is first used (the
// display does it itself); harmless later.
void CVGBoundSoftwareGLThreads();

// Selects the desktop OpenGL API on the calling thread, so that the EGL
// calls about the current context concern OpenGL contexts.
void CVGBindOpenGLAPI();

// A window-system toolkit keeps its own record of the context current on
// each thread and skips binding a context it believes current. Binding one
// of ours over the toolkit's behind its back would leave the toolkit drawing
// into ours. The toolkit installs a function that gives up the toolkit's
// context on the calling thread (and so its record of it); it runs whenever
// one of our contexts is about to be bound to a thread where it is not
// current. Null: nothing runs. The function is process-wide; install it
// before any thread renders.
using CVGForeignContextRelease = void (*)();
void SetForeignGLContextRelease(CVGForeignContextRelease release);

class CGL {
public:
  CGL() = default;
  CGL(const CGL&) = delete;
  CGL& operator=(const CGL&) = delete;
  // Releases the context (ReleaseContext).
  virtual ~CGL();

  // Adapts to a new drawing size.
  virtual int Resize(int width, int height) = 0;
  // Sets up GL state once the context is current.
  virtual int Initialise() = 0;
  virtual int Draw() = 0;

  // Creates the context, not yet current; a context held already is released
  // first. False when no display, configuration or context can be had.
  bool Create();
  // Whether the last Create, CreateFramebuffer or MakeCurrent that failed
  // did so for want of memory (EGL_BAD_ALLOC, GL_OUT_OF_MEMORY, or a driver
  // that could not be loaded for it).
  bool FailedForMemory() const { return failedForMemory; }
  // Gives the context a framebuffer of width x height pixels with an RGBA8
  // colour buffer and a 24-bit depth buffer, replacing an earlier one, and
  // binds it for drawing and reading. Needs the context current on the
  // calling thread. False (and no framebuffer) when it is incomplete.
  bool CreateFramebuffer(int width, int height);
  // Binds the context to the calling thread (unless it is current there
  // already, after the toolkit has given up its own there), binds its
  // framebuffer, and returns Initialise(). Throws CVGGLException "couldn't
  // make renderer current" when there is no context or EGL refuses, for
  // instance while another thread holds it.
  int MakeCurrent();
  // Makes no context current on the calling thread when this one is.
  void Unbind();
  // Frees the framebuffer and the context (unbinding it from the calling
  // thread first); harmless when there is none.
  void ReleaseContext();

  bool HasContext() const { return context != EGL_NO_CONTEXT; }
  // Whether the context is current on the calling thread.
  bool IsCurrent() const;
  EGLContext Context() const { return context; }
  // The surface the context is bound with: EGL_NO_SURFACE where the display
  // binds without one, else a 1 x 1 pbuffer.
  EGLSurface Surface() const { return surface; }
  int FramebufferWidth() const { return framebufferWidth; }
  int FramebufferHeight() const { return framebufferHeight; }

private:
  void DeleteFramebuffer();

  EGLContext context = EGL_NO_CONTEXT;
  EGLSurface surface = EGL_NO_SURFACE;
  unsigned int framebuffer = 0;
  unsigned int colourBuffer = 0;
  unsigned int depthBuffer = 0;
  int framebufferWidth = 0;
  int framebufferHeight = 0;
  bool failedForMemory = false;
};

// The context the program renders offscreen with.
class CVGRenderer : public CGL {
public:
  ~CVGRenderer() override = default;

  // Clears the GL error flags and sets the viewport to (0, 0, width, height).
  int Resize(int width, int height) override;
  // Draw style GLU_FILL for quadrics; dithering off, so that colours drawn
  // are the colours read back.
  int Initialise() override;
  int Draw() override;
  // Three lines from (0, 0, z): red to (0.07, 0, z), green to (0, 0.07, z),
  // blue to (0, 0, z + 0.07).
  virtual void DrawAxes(float z);

  int QuadricStyle() const { return quadricStyle; }

protected:
  int quadricStyle = 0;
};
