#pragma once
// A texture coordinate or markup position of the engine: two floats.

#include "geometry/CVGFixedSize.h"

struct ZELFloatVector2 {
  float x = 0.0f;
  float y = 0.0f;

  CVGFixedSizeVector<2> ToDouble() const { return {x, y}; }
};
