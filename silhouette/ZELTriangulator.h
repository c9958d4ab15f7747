#pragma once
// Cutting one planar polygon (an outer contour and its holes, in 2-D) into
// triangles, and the receiver of those triangles.
//
// ZELGLTriangulator drives the GLU tessellator with its default properties
// (odd winding rule, normal computed from the input). For outer contours
// counter-clockwise and holes clockwise, the triangles come out
// counter-clockwise in (x, y). No vertex is ever created: contours that cross
// or touch are an error.
//
// The tessellator's callbacks never let an exception through the C library:
// a callback records the first error (an error of GLU, a crossing, a
// primitive other than independent triangles, or whatever the receiver
// threw) and delivers no triangle after it; EndPolygon, NextContour and Reset
// throw the recorded error once the GLU call has returned.

#include <exception>

#include "core/CVGException.h"

class TriangleAcceptor {
public:
  virtual void Accept(int i, int j, int k) = 0;
  virtual ~TriangleAcceptor() = default;
};

class PolygonTriangulator {
public:
  // The index of the new vertex.
  virtual int AddVertex(double x, double y);
  virtual void NextContour();
  virtual void EndPolygon(TriangleAcceptor* acceptor);
  virtual void Reset();
  virtual ~PolygonTriangulator() = default;
};

class GLUtesselator;

class ZELGLTriangulator : public PolygonTriangulator {
public:
  ZELGLTriangulator();
  ~ZELGLTriangulator() override;
  ZELGLTriangulator(const ZELGLTriangulator&) = delete;
  ZELGLTriangulator& operator=(const ZELGLTriangulator&) = delete;

  // Vertex indices run on across EndPolygon and restart at 0 after Reset.
  int AddVertex(double x, double y) override;
  void NextContour() override;
  // Tessellates the contours given since the last EndPolygon or Reset and
  // hands every triangle to the acceptor before it returns; the triangulator
  // is then ready for the next polygon, also after a failure.
  void EndPolygon(TriangleAcceptor* acceptor) override;
  // Discards whatever was given and starts a new tessellator.
  void Reset() override;

  // Keeps the first error until it is thrown (for the callbacks).
  void Record(std::exception_ptr error) noexcept;

private:
  static void BeginCallback(unsigned int type, void* self);
  static void VertexCallback(void* vertex, void* self);
  static void CombineCallback(double coords[3], void* data[4], float weights[4], void** out,
                              void* self);
  static void ErrorCallback(unsigned int error, void* self);
  static void NoCallback(void* self);
  static void EdgeFlagCallback(unsigned char flag, void* self);

  // Throws the recorded error and clears it.
  void ThrowRecorded();
  void NewTessellator();

  int buffer[2] = {0, 0};
  int buffered = 0;
  int nextIndex = 0;
  GLUtesselator* tessellator = nullptr;
  TriangleAcceptor* acceptor = nullptr;
  std::exception_ptr recorded;
  bool discarding = false;
};
