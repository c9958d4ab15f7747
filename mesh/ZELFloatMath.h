#pragma once
// Single-precision vector helpers for per-vertex costs on mesh data: every
// input and every vector result is float, and each operation rounds to float
// at every step, so results do not depend on the compiler's choice of
// intermediate precision.

#include <cmath>

#include "geometry/ZELFloatVector3.h"

inline float FloatSquare(float s) { return s * s; }

// The squares are summed from the last component to the first:
// x² + (y² + z²).
inline float FloatLength(float x, float y, float z) {
  const float zz = z * z;
  const float yzz = y * y + zz;
  const float sum = x * x + yzz;
  return std::sqrt(sum);
}

// The vector divided by its length; a zero vector (length exactly 0) is
// divided by 0.1 instead and so comes back as the zero vector.
inline ZELFloatVector3 FloatNormalise(float x, float y, float z) {
  float length = FloatLength(x, y, z);
  if (length == 0.0f) length = 0.1f;
  return {x / length, y / length, z / length};
}

inline ZELFloatVector3 FloatDifference(const ZELFloatVector3& a, const ZELFloatVector3& b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}

inline ZELFloatVector3 FloatScale(const ZELFloatVector3& a, float s) {
  return {a.x * s, a.y * s, a.z * s};
}

// Multiplies by the reciprocal of s (one division, three products).
inline ZELFloatVector3 FloatDivide(const ZELFloatVector3& a, float s) {
  const float r = 1.0f / s;
  return {a.x * r, a.y * r, a.z * r};
}

inline float FloatDot(const ZELFloatVector3& a, const ZELFloatVector3& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}

inline ZELFloatVector3 FloatCross(const ZELFloatVector3& a, const ZELFloatVector3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
