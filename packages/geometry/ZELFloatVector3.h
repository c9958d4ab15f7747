#pragma once
// A mesh vertex, normal or colour of the engine: three floats.

#include "core/CVGException.h"

struct ZELFloatVector3 {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;

  ZELFloatVector3 operator+(const ZELFloatVector3& v) const { return {x + v.x, y + v.y, z + v.z}; }
  ZELFloatVector3 operator-(const ZELFloatVector3& v) const { return {x - v.x, y - v.y, z - v.z}; }
  // Each component scaled in double, stored back as float.
  ZELFloatVector3 operator*(double s) const {
    return {static_cast<float>(x * s), static_cast<float>(y * s), static_cast<float>(z * s)};
  }

  // Summed in extended precision.
  double SquaredLength() const {
    const long double lx = x, ly = y, lz = z;
    return static_cast<double>(lx * lx + ly * ly + lz * lz);
  }

  float& operator[](int i) {
    switch (i) {
      case 0: return x;
      case 1: return y;
      case 2: return z;
      default: throw CVGException("array bounds error");
    }
  }
  float operator[](int i) const { return const_cast<ZELFloatVector3&>(*this)[i]; }
};
