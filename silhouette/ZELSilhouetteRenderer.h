#pragma once
// The outline of a triangle mesh seen from a camera, by topology: the
// triangles whose projections turn clockwise (x to the right, y up) face the
// camera, the border of that set is collected as directed edges, and the
// edges are walked into closed loops of projected vertices. The loops come
// as plain contours, uncrossed (RenderContours) or raw (TraceContours), or
// as labelled contours that also carry each point's mesh vertex.
//
// A renderer is a plain object owned by its user; one thread uses it at a
// time. It holds only the shared lists of the last SetMesh.

#include <set>
#include <utility>

#include "core/CVGHandle.h"
#include "geometry/CVGFixedSize.h"
#include "geometry/ZELBoundingBox.h"
#include "geometry/ZELFloatVector3.h"
#include "geometry/ZELSimpleTriangle.h"
#include "silhouette/ZELClosedContour.h"

class CVGCameraModel;

// The label of one point of a labelled contour.
struct ZELVertexLabel {
  int first = -1;   // a second label; not set here
  int vertex = -1;  // the mesh vertex whose projection is the point
};

// A closed contour that remembers, point by point, the mesh vertex it came
// from. Copies share both lists until one of them writes.
class ZELPairLabelledClosedContour : public ZELSimpleClosedContour {
public:
  void AppendPoint(const Point& point, int label) override { AppendLabelledPoint(point, label); }
  void AppendLabelledPoint(const Point& point, int label);
  const hvector<ZELVertexLabel>& Labels() const noexcept { return labels; }

private:
  hvector<ZELVertexLabel> labels;
};

// Directed border edges (start vertex, end vertex).
using ZELBoundaryEdgeSet = std::multiset<std::pair<int, int>>;

class ZELSilhouetteRenderer {
public:
  ZELSilhouetteRenderer() = default;
  virtual ~ZELSilhouetteRenderer() = default;

  // Shares the two lists. A triangle whose first index is -1 is an empty slot.
  virtual void SetMesh(hvector<ZELFloatVector3> vertices, hvector<ZELSimpleTriangle> triangles);
  // Replaces contours by the outline loops, uncrossed, keeping the loops
  // that bound the covered region (class 1). On failure contours is
  // unchanged.
  virtual void RenderContours(const CVGCameraModel* camera, hvector<ZELSimpleClosedContour>& contours);
  // Append one contour per raw outline loop; on failure the loops traced so
  // far, the partial one included, stay appended.
  virtual void TraceLabelledContours(const CVGCameraModel* camera,
                                     hvector<ZELPairLabelledClosedContour>& contours);
  virtual void TraceContours(const CVGCameraModel* camera, hvector<ZELSimpleClosedContour>& contours);

  // The triangles, in order, whose projected corners turn clockwise.
  hvector<ZELSimpleTriangle> FrontFacingTriangles(const CVGCameraModel* camera) const;

private:
  hvector<ZELFloatVector3> vertices;
  hvector<ZELSimpleTriangle> triangles;
};

// The image point of a 3-D point (throws where the camera's Project throws).
CVGFixedSizeVector<2> ProjectVertex(const CVGCameraModel* camera, const CVGFixedSizeVector<3>& point);

// The directed edges of the border of the triangle set: each triangle's
// edges, an edge and its reverse cancelling.
void CollectBoundaryEdges(const hvector<ZELSimpleTriangle>& triangles, ZELBoundaryEdgeSet& edges);

// Walks the edges (emptying the set) into loops appended to contours: each
// loop starts at the smallest remaining edge and follows, at every vertex,
// the remaining edge leaving it with the smallest end vertex. Every point is
// moved by amplitude * (2 (r2 / 32767 - 0.5), 2 (r1 / 32767 - 0.5)), r1 and
// r2 two draws of the program's generator made for every point, r1 first.
// CVGException "loop not closed" when no remaining edge leaves the vertex
// reached; the partial loop stays appended.
template <class Contour>
void TraceBoundaryLoops(ZELBoundaryEdgeSet& edges, const CVGCameraModel* camera,
                        const hvector<ZELFloatVector3>& vertices, double amplitude,
                        hvector<Contour>& contours);

// The loops as a new list; when amplitude > 0 each loop is also simplified
// with tolerance 4 amplitude and the list offset by -4 amplitude.
hvector<ZELSimpleClosedContour> TraceBoundaryLoops(ZELBoundaryEdgeSet& edges,
                                                   const CVGCameraModel* camera,
                                                   const hvector<ZELFloatVector3>& vertices,
                                                   double amplitude);

// Traces the loops, uncrosses them keeping class 1 and, with a rectangle,
// clips the result to it.
hvector<ZELSimpleClosedContour> ContoursFromBoundaryEdges(ZELBoundaryEdgeSet& edges,
                                                          const CVGCameraModel* camera,
                                                          const hvector<ZELFloatVector3>& vertices,
                                                          const ZELBoundingBox* rectangle,
                                                          double amplitude);

// Every contour of absolute area at least 0.01 with each edge moved by a
// distance within 0.01 of distance along its right-hand perpendicular
// (y.x, -x.y; one draw of the program's generator per point), a point on
// the bisector's perpendicular filling each turn away from the moved side.
hvector<ZELSimpleClosedContour> OffsetContours(const hvector<ZELSimpleClosedContour>& contours,
                                               double distance);
