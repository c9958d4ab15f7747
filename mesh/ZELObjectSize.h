#pragma once
// Size measures of a mesh.

#include <cstdint>

#include "core/CVGHandle.h"
#include "geometry/ZELFloatVector3.h"

// The diagonal of the vertices' bounding box. The box starts as the empty box
// from 1e6 down to -1e6 on every axis, so an empty list gives about 3.46e6
// and an axis whose coordinates all exceed 1e6 (or all lie below -1e6) is
// measured from 1e6 (up to -1e6).
double ZELObjectSize(const hvector<ZELFloatVector3>& vertices);

// The unnormalised normal (a - b) x (b - c) of the triangle whose corner
// indices (a, b, c) are given, in doubles: its length is twice the area and
// it points to the side from which the corners run anticlockwise.
void TriangleNormal(const ZELFloatVector3* vertices, const std::int32_t* triangle, double normal[3]);
