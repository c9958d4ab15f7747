/*
 * Keeps the one canvas of the process, with a texture and functions that read its pixels back.
 * EnsureGLCanvas builds a canvas and leaves it current, but does nothing when the present one is
 * large enough, so MakeGLCanvasCurrent comes before texture work, drawing and reading, which act
 * on the context then current. Between UseExternalGLContext and EndExternalGLContext the caller's
 * context stands in for the canvas, whose texture record is set aside. All of this shares one
 * CanvasState without a lock, so callers must take turns.
 */
#include "platform/gl/GLCanvas.h"

#include <EGL/egl.h>
#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <vector>

#include "core/CVGException.h"
#include "core/Trace.h"
#include "platform/gl/CVGRenderer.h"

namespace {

// The canvas of the process. Built on first use and never destroyed: the
// driver tears its contexts down itself when the process ends.
struct CanvasState {
  // A width of -1 means that there is no canvas, and HasGLCanvas goes by it.
  int canvasWidth = -1;
  int canvasHeight = -1;
  // Zero means no texture. The name is valid only in the context it was made in.
  GLuint textureName = 0;
  int textureWidth = -1;
  int textureHeight = -1;

  // While this is set, the external fields describe the canvas and the renderer's own context
  // stays untouched.
  bool external = false;
  int externalWidth = -1;
  int externalHeight = -1;
  EGLDisplay externalDisplay = EGL_NO_DISPLAY;
  EGLSurface externalDraw = EGL_NO_SURFACE;
  EGLSurface externalRead = EGL_NO_SURFACE;
  EGLContext externalContext = EGL_NO_CONTEXT;
  // The own canvas's texture record, kept here while an external context is in use.
  GLuint savedTextureName = 0;
  int savedTextureWidth = -1;
  int savedTextureHeight = -1;

  CVGRenderer renderer;

  int sizeCap = 8192;
  bool failNextCreation = false;
  // Zero sets no limit beyond the driver's.
  int textureLimit = 0;
  int creations = 0;
  // Moves on whenever the context that stands for the canvas changes.
  int generation = 0;
};

CanvasState& State() {
  static CanvasState* state = new CanvasState;
  return *state;
}

// Reads the w x h rectangle at (x, y) of the bound framebuffer as RGBA bytes
// in bands of rows and hands each band to take(pixels, first row, rows):
// the driver copies its own 8-bit RGBA layout without converting it, which
// a read of fewer channels would make it do pixel by pixel. The bytes are
// those a read of the channels alone gives.
template <class Take>
void ReadRGBABands(int x, int y, int w, int h, Take&& take) {
  // Also keeps the division by w below from meeting a zero.
  if (w <= 0 || h <= 0) return;
  constexpr std::size_t kBandPixels = std::size_t(1) << 20;
  // About a million pixels in a band, at least one row and at most h. With w = 1024 and h = 2500,
  // 1048576 / 1024 gives 1024 rows, and the bands have 1024, 1024 and 452 rows.
  const int bandRows = static_cast<int>(std::clamp<std::size_t>(kBandPixels / static_cast<std::size_t>(w), 1, static_cast<std::size_t>(h)));
  std::vector<unsigned char> band(static_cast<std::size_t>(bandRows) * static_cast<std::size_t>(w) * 4);
  for (int row = 0; row < h; row += bandRows) {
    const int rows = std::min(bandRows, h - row);
    glReadPixels(x, y + row, w, rows, GL_RGBA, GL_UNSIGNED_BYTE, band.data());
    take(band.data(), row, rows);
  }
}

// 600 gives 1024, 1024 stays 1024, and zero or less gives 1. The doubling stops at 2^30, as the
// next step would overflow an int.
int PowerOfTwoAtLeast(int n) {
  int p = 1;
  while (p < n && p < (1 << 30)) p *= 2;
  return p;
}

// Leaves no canvas behind, so that HasGLCanvas is false and the next EnsureGLCanvas starts afresh.
[[noreturn]] void CanvasCreationFailed(CanvasState& s) {
  const bool memory = s.renderer.FailedForMemory();
  s.renderer.ReleaseContext();
  s.canvasWidth = s.canvasHeight = -1;
  throw CVGGLException(memory ? "couldn't create renderer: out of memory" : "couldn't create renderer");
}

void PackTightly() {
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // Zero makes a row as long as the read is wide; a greater length left set by other code would
  // carry the read past the end of the band.
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
}

// The EGL binding of the calling thread, put back when the guard ends.
class BindingGuard {
public:
  // The comma puts the API selection before the first query. display is declared first and so is
  // initialised first; the other queries rely on that.
  BindingGuard()
      : display((CVGBindOpenGLAPI(), eglGetCurrentDisplay())),
        draw(eglGetCurrentSurface(EGL_DRAW)),
        read(eglGetCurrentSurface(EGL_READ)),
        context(eglGetCurrentContext()) {}
  BindingGuard(const BindingGuard&) = delete;
  BindingGuard& operator=(const BindingGuard&) = delete;
  // Binds again only when something changed. If nothing was current at the start, whatever is
  // current now is unbound through its own display, since the saved one is empty.
  ~BindingGuard() {
    CVGBindOpenGLAPI();
    if (context != EGL_NO_CONTEXT) {
      if (eglGetCurrentContext() != context || eglGetCurrentSurface(EGL_DRAW) != draw ||
          eglGetCurrentSurface(EGL_READ) != read)
        eglMakeCurrent(display, draw, read, context);
    } else if (eglGetCurrentContext() != EGL_NO_CONTEXT) {
      eglMakeCurrent(eglGetCurrentDisplay(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
  }

private:
  EGLDisplay display;
  EGLSurface draw;
  EGLSurface read;
  EGLContext context;
};

}  // namespace

void EnsureGLCanvas(int width, int height) {
  CanvasState& s = State();
  if (s.external) return;
  if (width <= s.canvasWidth && height <= s.canvasHeight) return;
  // This also forgets the texture and moves the generation on, so names made in the old context
  // must be made again.
  if (s.canvasWidth != -1) ReleaseGLCanvas();

  s.canvasHeight = height;
  s.textureName = 0;
  // Rounds the width up to a multiple of 32: 100 gives 128, 128 stays 128 and 129 gives 160. The
  // sum is done in long long because it could overflow an int near INT_MAX.
  const long long rounded = (static_cast<long long>(width) - 1) / 32 * 32 + 32;
  s.canvasWidth = static_cast<int>(std::min<long long>(rounded, INT_MAX / 32 * 32));
  Trace("Creating DIB canvas %d %d\n", s.canvasWidth, s.canvasHeight);

  bool created = s.renderer.Create();
  // Looked at after Create, so that the forced failure has a real context to release; it serves
  // one creation only.
  if (s.failNextCreation) {
    s.failNextCreation = false;
    created = false;
  }
  if (!created) CanvasCreationFailed(s);
  try {
    s.renderer.MakeCurrent();
  } catch (const CVGException&) {
    CanvasCreationFailed(s);
  }

  // The driver's limits can be asked for only now that the context is current.
  GLint viewport[2] = {0, 0};
  GLint renderbuffer = 0;
  glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &renderbuffer);
  // The canvas may come out smaller than asked: a width of 10000 rounds to 10016 and a cap of 8192
  // cuts it to 8192. GetGLCanvasSize gives the size reached.
  s.canvasWidth = std::min({s.canvasWidth, viewport[0], renderbuffer, s.sizeCap});
  s.canvasHeight = std::min({s.canvasHeight, viewport[1], renderbuffer, s.sizeCap});
  // CreateFramebuffer refuses sides below 1, so a height of 0 still gets one row.
  if (!s.renderer.CreateFramebuffer(std::max(s.canvasWidth, 1), std::max(s.canvasHeight, 1)))
    CanvasCreationFailed(s);
  glViewport(0, 0, s.canvasWidth, s.canvasHeight);
  ++s.creations;
  ++s.generation;
  Trace("using %d by %d viewport\n", s.canvasWidth, s.canvasHeight);
}

// Both are -1 when there is no canvas; for an external context they are its viewport's size when
// it was taken over.
void GetGLCanvasSize(int& width, int& height) {
  const CanvasState& s = State();
  width = s.external ? s.externalWidth : s.canvasWidth;
  height = s.external ? s.externalHeight : s.canvasHeight;
}

bool HasGLCanvas() {
  const CanvasState& s = State();
  return s.external || s.canvasWidth != -1;
}

void MakeGLCanvasCurrent() {
  CanvasState& s = State();
  if (s.external) {
    CVGBindOpenGLAPI();
    // Bound directly, without the renderer's framebuffer or Initialise, so the external context
    // keeps its own GL state.
    if (!eglMakeCurrent(s.externalDisplay, s.externalDraw, s.externalRead, s.externalContext))
      throw CVGGLException("couldn't make renderer current");
    return;
  }
  s.renderer.MakeCurrent();
}

// Concerns the own canvas only; an external context stays bound.
void UnbindGLCanvas() { State().renderer.Unbind(); }

void EnsureGLTexture(int width, int height) {
  CanvasState& s = State();
  // A texture that is too small gives way to one that also holds what it held.
  int keepWidth = 0;
  int keepHeight = 0;
  // One side too small is enough. A 1024 x 256 texture asked for 512 x 512 becomes 1024 x 512, so
  // neither side shrinks. The old pixels are not copied: the new texture starts black.
  if (s.textureName != 0 && (s.textureWidth < width || s.textureHeight < height)) {
    keepWidth = s.textureWidth;
    keepHeight = s.textureHeight;
    DeleteGLTexture();
  }
  // Stays set on return, also when the texture is reused, so that later uploads can pass rows
  // without padding.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if (s.textureName == 0) {
    glGenTextures(1, &s.textureName);
    glBindTexture(GL_TEXTURE_2D, s.textureName);
    s.textureWidth = PowerOfTwoAtLeast(std::max(width, keepWidth));
    s.textureHeight = PowerOfTwoAtLeast(std::max(height, keepHeight));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);

    // The proxy takes no image memory: the driver reports the size back if it could hold such a
    // texture, and zero if not.
    glTexImage2D(GL_PROXY_TEXTURE_2D, 0, GL_RGB, s.textureWidth, s.textureHeight, 0, GL_RGB,
                 GL_UNSIGNED_BYTE, nullptr);
    GLint proxyWidth = 0;
    GLint proxyHeight = 0;
    glGetTexLevelParameteriv(GL_PROXY_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &proxyWidth);
    glGetTexLevelParameteriv(GL_PROXY_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &proxyHeight);
    const bool overLimit = s.textureLimit > 0 &&
                           (s.textureWidth > s.textureLimit || s.textureHeight > s.textureLimit);
    if (proxyWidth != s.textureWidth || proxyHeight != s.textureHeight || overLimit) {
      std::fputs("requested texture resources not available\n", stderr);
      // No name is left behind, so the next call tries again.
      DeleteGLTexture();
      throw CVGGLException("lack of resources");
    }
    // Black, in bands of rows from one small buffer: a large texture needs no
    // zeroed copy of its whole size.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, s.textureWidth, s.textureHeight, 0, GL_RGB, GL_UNSIGNED_BYTE,
                 nullptr);
    // About a mebibyte in each band: a width of 1024 gives 1048576 / 3072 = 341 rows. Very wide
    // textures still get one row.
    const int bandRows = std::max(1, std::min(s.textureHeight, (1 << 20) / (3 * s.textureWidth)));
    const std::vector<GLubyte> black(static_cast<std::size_t>(s.textureWidth) * static_cast<std::size_t>(bandRows) * 3);
    // A row length set by the caller would make the uploads read past the band, so it is put aside
    // and then restored.
    GLint rowLength = 0;
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    for (int row = 0; row < s.textureHeight; row += bandRows)
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, row, s.textureWidth, std::min(bandRows, s.textureHeight - row), GL_RGB,
                      GL_UNSIGNED_BYTE, black.data());
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
  }
  // A texture that was already large enough may not be the one bound.
  glBindTexture(GL_TEXTURE_2D, s.textureName);
}

void GetGLTextureSize(int& width, int& height) {
  const CanvasState& s = State();
  width = s.textureWidth;
  height = s.textureHeight;
}

// Needs the texture's context current, as the name means nothing in another. The recorded size
// stays as it was.
void DeleteGLTexture() {
  CanvasState& s = State();
  if (s.textureName != 0) glDeleteTextures(1, &s.textureName);
  s.textureName = 0;
}

void FlushGLCanvas() { glFlush(); }

void ReadGLCanvasColour(CVGMemoryArray2D<CVGPixelOf<CVGRGBCl, char>>& image, int x, int y) {
  // The loop below writes the image as plain bytes, three to a pixel without gaps.
  static_assert(sizeof(CVGPixelOf<CVGRGBCl, char>) == 3, "RGB pixels are three bytes");
  const int w = image.Width();
  const int h = image.Height();
  glFinish();
  PackTightly();
  auto* out = reinterpret_cast<unsigned char*>(image.begin());
  // Each band goes to its own place in the image, and the alpha byte is left out. OpenGL counts
  // rows from the bottom, so the image's first row is the lowest one read.
  ReadRGBABands(x, y, w, h, [out, w](const unsigned char* rgba, int row, int rows) {
    unsigned char* o = out + static_cast<std::size_t>(row) * static_cast<std::size_t>(w) * 3;
    const std::size_t n = static_cast<std::size_t>(rows) * static_cast<std::size_t>(w);
    for (std::size_t i = 0; i < n; ++i, rgba += 4, o += 3) {
      o[0] = rgba[0];
      o[1] = rgba[1];
      o[2] = rgba[2];
    }
  });
}

void ReadGLCanvasIndex(CVGMemoryArray2D<char>& image, int channel, int x, int y) {
  static_assert(sizeof(CVGPixelOf<CVGItCl, char>) == 1, "grey pixels are one byte");
  // 0 is red, 1 green and 2 blue; anything else is refused before OpenGL is touched.
  if (channel < 0 || channel > 2) throw CVGException("illegal colour channel");
  const int w = image.Width();
  const int h = image.Height();
  glFinish();
  PackTightly();
  auto* out = reinterpret_cast<unsigned char*>(image.begin());
  ReadRGBABands(x, y, w, h, [out, w, channel](const unsigned char* rgba, int row, int rows) {
    unsigned char* o = out + static_cast<std::size_t>(row) * static_cast<std::size_t>(w);
    const std::size_t n = static_cast<std::size_t>(rows) * static_cast<std::size_t>(w);
    // From here steps of four stay on the one channel: channel 2 takes bytes 2, 6, 10 and so on.
    rgba += channel;
    for (std::size_t i = 0; i < n; ++i, rgba += 4) o[i] = *rgba;
  });
}

void ReleaseGLCanvas() {
  CanvasState& s = State();
  if (s.textureName != 0) {
    if (s.external) {
      // The texture lives in the external context, which has to be current to delete it.
      MakeGLCanvasCurrent();
      DeleteGLTexture();
    } else {
      s.textureName = 0;  // goes with the canvas's context below
    }
  }
  // The external context belongs to the caller: only the texture goes, and the generation stays.
  if (s.external) return;
  s.renderer.ReleaseContext();
  s.canvasWidth = s.canvasHeight = -1;
  ++s.generation;
}

int GetGLCanvasGeneration() { return State().generation; }

void UseExternalGLContext() {
  CanvasState& s = State();
  if (s.external) throw CVGException("an external OpenGL context is in use already");
  CVGBindOpenGLAPI();
  const EGLContext context = eglGetCurrentContext();
  if (context == EGL_NO_CONTEXT) throw CVGGLException("no current OpenGL context");

  // The viewport's width and height serve as the canvas size. The checks that throw come before
  // any state changes, so a refused call leaves the canvas as it was.
  GLint viewport[4] = {0, 0, -1, -1};
  glGetIntegerv(GL_VIEWPORT, viewport);
  s.external = true;
  s.externalWidth = viewport[2];
  s.externalHeight = viewport[3];
  s.externalDisplay = eglGetCurrentDisplay();
  s.externalDraw = eglGetCurrentSurface(EGL_DRAW);
  s.externalRead = eglGetCurrentSurface(EGL_READ);
  s.externalContext = context;

  // The own canvas lives on, but its texture name has no meaning in the external context, so it is
  // hidden until EndExternalGLContext brings it back.
  s.savedTextureName = s.textureName;
  s.savedTextureWidth = s.textureWidth;
  s.savedTextureHeight = s.textureHeight;
  s.textureName = 0;
  s.textureWidth = s.textureHeight = -1;
  ++s.generation;
}

void EndExternalGLContext() {
  CanvasState& s = State();
  if (!s.external) return;
  s.external = false;
  ++s.generation;
  // Has to come before the saved record is put back, which would overwrite the name. The external
  // context must be current here.
  DeleteGLTexture();
  s.textureName = s.savedTextureName;
  s.textureWidth = s.savedTextureWidth;
  s.textureHeight = s.savedTextureHeight;
  CVGBindOpenGLAPI();
  // Nothing is current afterwards; the own canvas needs MakeGLCanvasCurrent before it is used
  // again.
  eglMakeCurrent(s.externalDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  s.externalDisplay = EGL_NO_DISPLAY;
  s.externalDraw = s.externalRead = EGL_NO_SURFACE;
  s.externalContext = EGL_NO_CONTEXT;
}

// Returns 0 or a GLU error code. No drawing happens, but gluScaleImage reads the pixel storage
// settings and so needs a current context; a canvas is made if there is none.
int GLCanvasScaleImage(int channels, int widthIn, int heightIn, const std::uint8_t* in,
                       int widthOut, int heightOut, std::uint8_t* out) {
  if (channels != 1 && channels != 3) return GLU_INVALID_ENUM;
  // Puts the caller's binding back on return and also when making the canvas throws.
  BindingGuard previous;
  if (!HasGLCanvas()) EnsureGLCanvas(1024, 1024);
  MakeGLCanvasCurrent();
  // The images have no padding: with OpenGL's default alignment of 4, a grey row of 5 bytes would
  // be taken as 8.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  return gluScaleImage(channels == 3 ? GL_RGB : GL_RED, widthIn, heightIn, GL_UNSIGNED_BYTE, in,
                       widthOut, heightOut, GL_UNSIGNED_BYTE, out);
}

// Takes effect when a canvas is next built; the present one keeps its size.
void SetGLCanvasSizeCap(int side) { State().sizeCap = std::max(side, 1); }

int GetGLCanvasSizeCap() { return State().sizeCap; }

namespace GLCanvasTesting {

// Stays set until EnsureGLCanvas really builds a canvas; calls that find one large enough do not
// use it up.
void FailNextCreation() { State().failNextCreation = true; }

// Zero or less lifts the limit. It is compared with the sides after rounding up to powers of two.
void SetTextureSizeLimit(int texels) { State().textureLimit = std::max(texels, 0); }

int CreationCount() { return State().creations; }

}  // namespace GLCanvasTesting
