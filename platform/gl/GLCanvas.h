#pragma once
// The one offscreen OpenGL canvas of the process and its shared texture.
//
// The canvas is a framebuffer of an offscreen rendering context
// (CVGRenderer), sized on demand and released after long operations; source
// images reach triangles through the one shared 2-D texture. In external mode
// a caller's own current EGL context stands in for the canvas.
//
// Canvas rows are counted from the bottom, as OpenGL counts them: image row i
// of a read-back is canvas row y + i.
//
// One thread at a time uses the canvas; nothing here takes a lock. Making the
// canvas current binds its context to the calling thread, and another thread
// cannot take it until that thread unbinds it (UnbindGLCanvas) or the canvas
// is released.

#include <cstdint>

#include "imaging/CVGGenericImage2D.h"

// Makes sure a canvas of at least width x height exists; a new canvas is left
// current on the calling thread. A larger request re-creates it from scratch with the requested
// height and the width rounded up to a multiple of 32; it never shrinks. The
// size is clamped to the largest viewport, the largest renderbuffer and the
// size cap. Throws CVGGLException "couldn't create renderer", leaving no canvas
// ("couldn't create renderer: out of memory" when the driver had no memory
// for it).
// Does nothing in external mode.
void EnsureGLCanvas(int width, int height);
// In external mode the external viewport size, otherwise the canvas size;
// (-1, -1) without a canvas.
void GetGLCanvasSize(int& width, int& height);
// True in external mode or when a canvas exists.
bool HasGLCanvas();
// Makes the canvas (in external mode the external context) current on the
// calling thread. Throws CVGGLException "couldn't make renderer current" when
// there is no canvas or another thread holds it.
void MakeGLCanvasCurrent();
// Frees the canvas's context from the calling thread, so that another thread
// can make it current; for threads that finish their rendering.
void UnbindGLCanvas();

// Makes sure the shared texture holds at least width x height texels (powers
// of two) and binds it to GL_TEXTURE_2D in the current context. A texture
// that is too small is replaced by a black one large enough for both the old
// and the new request. When the size is refused,
// writes "requested texture resources not available" to stderr, leaves no
// texture and throws CVGGLException "lack of resources"; GetGLTextureSize then
// gives the refused size.
void EnsureGLTexture(int width, int height);
void GetGLTextureSize(int& width, int& height);
// Deletes the shared texture in the current context; the sizes stay.
void DeleteGLTexture();
// Hands the drawing queued so far to the renderer without waiting for it:
// a texture deleted while queued drawing still reads it is freed once that
// drawing is done.
void FlushGLCanvas();

// Fills the image, keeping its size, with the canvas pixels of the rectangle
// whose lower-left corner is (x, y).
void ReadGLCanvasColour(CVGMemoryArray2D<CVGPixelOf<CVGRGBCl, char>>& image, int x, int y);
// The same with one channel (0 red, 1 green, 2 blue) into a grey image.
void ReadGLCanvasIndex(CVGMemoryArray2D<char>& image, int channel, int x, int y);

// Deletes the shared texture and frees the canvas. In external mode only the
// external texture goes; the external context stays current.
void ReleaseGLCanvas();

// A number that changes whenever the context standing for the canvas
// changes (a canvas made or freed, external mode begun or ended): GL objects
// other than the shared texture made under one number are gone, or belong to
// another context, under another.
int GetGLCanvasGeneration();

// Lets the EGL context current on the calling thread (with its display and
// surfaces) stand in for the canvas, with a texture of its own, until
// EndExternalGLContext. Throws CVGException when no EGL context is current or
// external mode is on already.
void UseExternalGLContext();
// Deletes the external texture (the external context must be current),
// brings back the canvas's texture and makes no context current. Does
// nothing outside external mode.
void EndExternalGLContext();

// Scales 8-bit pixels with gluScaleImage on the canvas's context: channels is
// 1 (GL_RED) or 3 (GL_RGB), rows are tightly packed. Creates a 1024 x 1024
// canvas when there is none; the binding current on the calling thread before
// the call is current again afterwards. Returns gluScaleImage's status, 0 on
// success.
int GLCanvasScaleImage(int channels, int widthIn, int heightIn, const std::uint8_t* in,
                       int widthOut, int heightOut, std::uint8_t* out);

// The largest canvas side (8192 at start); it bounds the memory a canvas
// takes. Callers read GetGLCanvasSize and fit their work to it. Takes effect
// when the canvas is next created.
void SetGLCanvasSizeCap(int side);
int GetGLCanvasSizeCap();

// Fault injection and counters for the tests.
namespace GLCanvasTesting {
// The next canvas creation fails as if no context could be made.
void FailNextCreation();
// Texture sides above texels are refused as if by the driver; 0: no limit.
void SetTextureSizeLimit(int texels);
// Canvases created since the start of the process.
int CreationCount();
}  // namespace GLCanvasTesting
