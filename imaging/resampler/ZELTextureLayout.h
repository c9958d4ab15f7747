#pragma once
// Where the triangles of a mesh lie in one texture map: the layout that the
// texture resampler reads its source from and draws its target into.

#include "geometry/CVGSpatialObject.h"

class ZELTextureLayout {
public:
  virtual ~ZELTextureLayout() = default;
  // The three texture points of triangle t, whose corners are p0..p2, in
  // texels of the map with y upward (y = 0 at the bottom row); false when the
  // layout does not place the triangle.
  virtual bool ProjectToTexture(int t, const CVGPoint3D& p0, const CVGPoint3D& p1, const CVGPoint3D& p2,
                                CVGPoint2D out[3]) = 0;
  // The map's size in texels.
  virtual int GetWidth() = 0;
  virtual int GetHeight() = 0;
};
