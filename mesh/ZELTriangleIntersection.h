#pragma once
// Exact triangle-triangle intersection after Guigue and Devillers: signs of
// orientation determinants decide, with no tolerance, whether two closed
// triangles in space share a point, and for crossing triangles the segment
// of intersection is constructed. Coplanar triangles are tested for overlap
// in two dimensions. Corners and edges that only touch count as
// intersecting. On coordinates that are small integers (|x| up to about a
// thousand) every decision is exact in double precision.

// 1 when the closed triangles (p1, q1, r1) and (p2, q2, r2) intersect, else
// 0. When they lie in one plane *coplanar is set to 1 (it is never cleared:
// the caller clears it) and the result is their 2-D overlap. Otherwise, when
// the result is 1, source and target receive the two end points of the
// segment of intersection; they are not written in any other case.
//
// Degenerate (zero-area) triangles are taken as they come: a degenerate
// second triangle makes the pair coplanar; a degenerate first triangle runs
// the interval step with every distance to its "plane" zero.
int TriangleTriangleIntersection(const double p1[3], const double q1[3], const double r1[3],
                                 const double p2[3], const double q2[3], const double r2[3],
                                 int* coplanar, double source[3], double target[3]);

// The 2-D overlap of two coplanar triangles, projected onto the coordinate
// plane that the first triangle's normal n1 is most nearly perpendicular to.
int CoplanarTriangleOverlap(const double p1[3], const double q1[3], const double r1[3],
                            const double p2[3], const double q2[3], const double r2[3],
                            const double n1[3]);

// 2-D overlap of two closed triangles in either orientation.
int TriangleOverlap2D(const double p1[2], const double q1[2], const double r1[2],
                      const double p2[2], const double q2[2], const double r2[2]);

// 2-D overlap of two closed triangles both given counter-clockwise.
int CounterClockwiseTriangleOverlap2D(const double p1[2], const double q1[2], const double r1[2],
                                      const double p2[2], const double q2[2], const double r2[2]);
