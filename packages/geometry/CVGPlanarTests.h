#pragma once
// Planar segment tests and the turning sense of three points.

#include "geometry/CVGFixedSize.h"

// True when segments p0-p1 and q0-q1 cross at a point strictly inside both.
// Touching at an end point, parallel and collinear segments do not cross; a
// non-finite coordinate gives false.
bool SegmentsCross(CVGFixedSizeVector<2> p0, CVGFixedSizeVector<2> p1, CVGFixedSizeVector<2> q0,
                   CVGFixedSizeVector<2> q1);

// The same test. When true, *s and *t are the parameters of the crossing:
// p0 + s (p1 - p0) = q0 + t (q1 - q0); otherwise both are -1.
bool SegmentIntersection(CVGFixedSizeVector<2> p0, CVGFixedSizeVector<2> p1,
                         CVGFixedSizeVector<2> q0, CVGFixedSizeVector<2> q1, double* s, double* t);

// +1 when a, b, c turn clockwise (x to the right, y up), -1 counter-clockwise,
// 0 when collinear; the area is computed about the centroid.
int ZELTriangleOrientation(const CVGFixedSizeVector<2>& a, const CVGFixedSizeVector<2>& b,
                           const CVGFixedSizeVector<2>& c);
