#pragma once
// Carving a polyhedron with one more silhouette cone: the part of the
// polyhedron that projects outside the silhouette is cut away. Every
// silhouette edge spans a cone plane with the camera centre; the faces keep
// their own planes. The polygon generator rebuilds the faces from the
// vertices where three of these planes meet:
//  - a cone plane crossing a polyhedron edge (where the edge's projection
//    crosses the silhouette edge),
//  - the viewing ray through a silhouette corner piercing a face (where the
//    corner lies on the face's projection),
//  - an old vertex whose projection is inside the silhouette.

#include "cameras/CVGCameraModel.h"
#include "core/CVGHandle.h"
#include "silhouette/ZELPolygonGenerator.h"
#include "silhouette/ZELPolygonSet2D.h"

class ZELProcessPolygonsIncremental : public ZELMeshArrays {
public:
  // Cuts the polyhedron (vertices, per face its loops, per face its unit
  // normal N and distance d of the plane N . x = d) with the cone of the
  // silhouette (closed contours in the camera's image, quad tree built). On
  // success the four lists are replaced by the carved polyhedron, and this
  // object's vertices and triangles hold its surface. A failure of the
  // polygon generator throws ZELTriangulationException "Rethrow an exception
  // from ZELPolygonGenerator::generate()"; a polyhedron point behind the
  // camera throws CVGPointBehindCameraException; either leaves the four
  // lists as they were.
  void CalculateGeometry(hvector<ZELFloatVector3>& vertices, hvector<ZELPolygonLoops>& faces,
                         hvector<CVGFixedSizeVector<3>>& normals, hvector<double>& distances,
                         const ZELPolygonSet2D& silhouette, const CVGPerspectiveCameraModel& camera);
};
