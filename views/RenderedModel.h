#pragma once
// What the model renderer reads of a model: its triangles with normals and
// texture coordinates, its texture maps, its box and its display colours.
// The document's model object answers through an adapter on the shell's
// side, so that the renderer needs no toolkit.
//
// Triangles and texture pixels are read only between Lock and Unlock, which
// hold the model's lock (workers that change the model wait); the renderer
// holds it for one draw call at a time.

#include <cstdint>

#include "geometry/CVGFixedSize.h"

class CRenderedModel {
public:
  struct Corner {
    float position[3];
    float normal[3];
    float texCoord[2];
  };

  virtual ~CRenderedModel() = default;

  virtual void Lock() = 0;
  virtual void Unlock() = 0;

  // Under the lock:
  virtual int GetTriangleCount() const = 0;
  // Whether the model carries texture coordinates.
  virtual bool IsTextured() const = 0;
  // The three corners of triangle i; texture coordinates only when
  // textured.
  virtual void GetTriangle(int i, Corner corners[3]) const = 0;
  // Map 0: the model's texture map; map k >= 1: view-dependent map k - 1.
  // RGB rows, top first; null when there is none.
  virtual const std::uint8_t* GetTexture(int number, int& width, int& height) = 0;

  // Any time on the GUI thread:
  // 1 + the view-dependent map nearest the view, 0 when there is none.
  virtual int FindViewDependentTexture(const CVGVector3& eye, const CVGVector3& forward,
                                       const CVGVector3& up) const = 0;
  virtual void GetBoundingBox(CVGVector3& minimum, CVGVector3& maximum) const = 0;
  // Colours 0..1.
  virtual void GetLineColour(float colour[3]) const = 0;
  virtual void GetSolidColour(float colour[3]) const = 0;
  virtual void GetClipPlaneColour(float colour[3]) const = 0;
};

// Holds a model's lock for its lifetime; none for a null model.
class CRenderedModelLock {
public:
  explicit CRenderedModelLock(CRenderedModel* held) : model(held) {
    if (model) model->Lock();
  }
  ~CRenderedModelLock() {
    if (model) model->Unlock();
  }
  CRenderedModelLock(const CRenderedModelLock&) = delete;
  CRenderedModelLock& operator=(const CRenderedModelLock&) = delete;

private:
  CRenderedModel* model;
};
