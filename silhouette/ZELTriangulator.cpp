/*
 * Splits polygons into triangles of vertex numbers with the GLU tessellator. Between calls a
 * polygon and a contour are kept open, so a caller can add vertices at once, separate contours
 * with NextContour and receive the triangles during EndPolygon. GLU reports through static
 * callbacks that get the object back as their data pointer. Errors raised there are recorded, and
 * thrown only after control has returned from GLU.
 */
#include "silhouette/ZELTriangulator.h"

#include <GL/glu.h>

#include <cstdint>
#include <string>

#include "core/Trace.h"

int PolygonTriangulator::AddVertex(double, double) { return 0; }
void PolygonTriangulator::NextContour() {}
void PolygonTriangulator::EndPolygon(TriangleAcceptor*) {}
void PolygonTriangulator::Reset() {}

namespace {

ZELGLTriangulator* Self(void* data) { return static_cast<ZELGLTriangulator*>(data); }

// Records a triangulation error of code 0 without letting anything escape.
void RecordText(ZELGLTriangulator* self, const char* text) noexcept;

// GLU takes callbacks of every kind as one generic function type, so the compiler does not check
// that a signature suits the event it is registered for.
template <class F>
_GLUfuncptr Callback(F* function) {
  return reinterpret_cast<_GLUfuncptr>(function);
}

}  // namespace

namespace {
// Building the exception can itself fail, for instance for lack of memory; that failure is then
// recorded in its place, because nothing may be thrown through GLU's C frames.
void RecordText(ZELGLTriangulator* self, const char* text) noexcept {
  try {
    self->Record(std::make_exception_ptr(ZELTriangulationException(text)));
  } catch (...) {
    self->Record(std::current_exception());
  }
}
}  // namespace

ZELGLTriangulator::ZELGLTriangulator() {
  const GLubyte* version = gluGetString(GLU_VERSION);
  Trace("GL version is %s", version ? reinterpret_cast<const char*>(version) : "");
  Reset();
}

// Closes the open contour and polygon before deleting the tessellator. With no acceptor no
// triangle is delivered, and errors recorded on the way are traced and dropped, since a destructor
// must not throw.
ZELGLTriangulator::~ZELGLTriangulator() {
  if (tessellator == nullptr) return;
  Trace("Begin clean up ZELGLTrianulator.");
  acceptor = nullptr;
  recorded = nullptr;
  Trace("...calling gluTessEndContour");
  gluTessEndContour(tessellator);
  if (recorded) Trace("Caught an exception after try gluTessEndContour().");
  recorded = nullptr;
  Trace("...calling gluTessEndPolygon");
  gluTessEndPolygon(tessellator);
  if (recorded) Trace("Caught an exception after try gluTessEndPolygon().");
  recorded = nullptr;
  Trace("...calling gluDeleteTess");
  gluDeleteTess(tessellator);
  if (recorded) Trace("Caught an exception after try gluDeleteTess().");
  recorded = nullptr;
  Trace("end clean up ZELGLTrianulator.");
}

// The first error wins; later ones are often just its consequences.
void ZELGLTriangulator::Record(std::exception_ptr error) noexcept {
  if (!recorded) recorded = error;
}

void ZELGLTriangulator::ThrowRecorded() {
  if (!recorded) return;
  // Moved out before the throw, so the same error is not reported again by the next call.
  std::exception_ptr error = recorded;
  recorded = nullptr;
  std::rethrow_exception(error);
}

// Numbering restarts here and nowhere else, so vertex numbers run on across contours and across
// EndPolygon until the next Reset.
void ZELGLTriangulator::NewTessellator() {
  nextIndex = 0;
  buffered = 0;
  tessellator = gluNewTess();
  if (tessellator == nullptr) throw ZELTriangulationException("ZELGLTriangulator: gluNewTess failed");
  gluTessCallback(tessellator, GLU_TESS_ERROR_DATA, Callback(&ErrorCallback));
  gluTessCallback(tessellator, GLU_TESS_VERTEX_DATA, Callback(&VertexCallback));
  gluTessCallback(tessellator, GLU_TESS_BEGIN_DATA, Callback(&BeginCallback));
  gluTessCallback(tessellator, GLU_TESS_END_DATA, Callback(&NoCallback));
  // Its presence makes GLU emit independent triangles only.
  gluTessCallback(tessellator, GLU_TESS_EDGE_FLAG_DATA, Callback(&EdgeFlagCallback));
  gluTessCallback(tessellator, GLU_TESS_COMBINE_DATA, Callback(&CombineCallback));
  gluTessBeginPolygon(tessellator, this);
  gluTessBeginContour(tessellator);
}

void ZELGLTriangulator::Reset() {
  if (tessellator != nullptr) {
    // The abandoned polygon is dropped whole: nothing it produces is
    // delivered or reported.
    acceptor = nullptr;
    // Ending an unfinished polygon can set off any of the callbacks; this flag makes them return
    // before they record or deliver anything.
    discarding = true;
    gluTessEndContour(tessellator);
    gluTessEndPolygon(tessellator);
    gluDeleteTess(tessellator);
    tessellator = nullptr;
    discarding = false;
  }
  recorded = nullptr;
  NewTessellator();
  ThrowRecorded();
}

int ZELGLTriangulator::AddVertex(double x, double y) {
  GLdouble coords[3] = {x, y, 0.0};
  const int index = nextIndex++;
  // The number itself travels in the pointer argument and is never dereferenced; VertexCallback
  // casts it back. An outer contour of 4 points and a hole of 3 get 0 to 3 and 4 to 6.
  gluTessVertex(tessellator, coords, reinterpret_cast<void*>(static_cast<std::intptr_t>(index)));
  return index;
}

void ZELGLTriangulator::NextContour() {
  gluTessEndContour(tessellator);
  gluTessBeginContour(tessellator);
  ThrowRecorded();
}

void ZELGLTriangulator::EndPolygon(TriangleAcceptor* receiver) {
  acceptor = receiver;
  buffered = 0;
  gluTessEndContour(tessellator);
  gluTessEndPolygon(tessellator);
  acceptor = nullptr;
  buffered = 0;
  // The next polygon is opened before any recorded error is thrown, so the object can still be
  // used after the exception.
  gluTessBeginPolygon(tessellator, this);
  gluTessBeginContour(tessellator);
  ThrowRecorded();
}

void ZELGLTriangulator::BeginCallback(unsigned int type, void* data) {
  ZELGLTriangulator* self = Self(data);
  if (self->discarding || type == GL_TRIANGLES) return;
  RecordText(self, "ZELGLTriangulator: Error - Can only handle GL_TRIANGLES format.");
}

// GLU hands over one corner at a time: two are buffered and the third completes the triangle, so
// 4, 7, 2 becomes Accept(4, 7, 2). After an error the remaining corners are ignored, but triangles
// already accepted stay with the receiver.
void ZELGLTriangulator::VertexCallback(void* vertex, void* data) {
  ZELGLTriangulator* self = Self(data);
  if (self->discarding || self->acceptor == nullptr || self->recorded) return;
  const int index = static_cast<int>(reinterpret_cast<std::intptr_t>(vertex));
  if (self->buffered == 2) {
    // Emptied before the call, so a throwing acceptor leaves no stale corners behind.
    self->buffered = 0;
    try {
      self->acceptor->Accept(self->buffer[0], self->buffer[1], index);
    } catch (...) {
      self->Record(std::current_exception());
    }
  } else {
    self->buffer[self->buffered++] = index;
  }
}

void ZELGLTriangulator::CombineCallback(double*, void**, float*, void**, void* data) {
  // The output stays unset; the error that GLU raises next loses to this one.
  ZELGLTriangulator* self = Self(data);
  if (self->discarding) return;
  // A crossing would need a new vertex that has no number on the caller's side, so it is treated
  // as a failure of the polygon.
  RecordText(self, "ZELGLTriangulator: Error - Polygons segments cross.");
}

void ZELGLTriangulator::ErrorCallback(unsigned int error, void* data) {
  ZELGLTriangulator* self = Self(data);
  if (self->discarding) return;
  // Building the message allocates memory and may throw, which must not pass through GLU either.
  try {
    const GLubyte* text = gluErrorString(error);
    std::string message = "ZELGLTriangulator: GL Internal Error: ";
    if (text != nullptr) message += reinterpret_cast<const char*>(text);
    Trace("inside ZELGLTriangulator::errorCallback() = %s", message.c_str());
    self->Record(
        std::make_exception_ptr(ZELTriangulationException(message, static_cast<int>(error))));
  } catch (...) {
    self->Record(std::current_exception());
  }
}

void ZELGLTriangulator::NoCallback(void*) {}

void ZELGLTriangulator::EdgeFlagCallback(unsigned char, void*) {}
