#pragma once
// The outline of a triangle mesh as one perspective camera sees it, as a
// raster polygon: silhouette edges (between a triangle that faces the camera
// and one that does not) projected and scan-converted row by row.
//
// Pixel frame: the cameras', pixel centres at integers (x the column, y the
// row; pixel (x, y) covers x - 0.5 .. x + 0.5 and y - 0.5 .. y + 0.5). Every
// projected y is divided by the scale before rows are formed (x is not);
// raster row r samples the line y = r, through the centres of pixel row r, so
// that a span covers the pixels of its row whose centres lie inside it.
// Downward edges (towards larger y) enter, upward edges leave.

#include <utility>
#include <vector>

#include "core/CVGHandle.h"
#include "geometry/CVGFixedSize.h"
#include "geometry/ZELBoundingBox.h"
#include "geometry/ZELFloatVector3.h"
#include "geometry/ZELSimpleTriangle.h"
#include "silhouette/ZELRasterPolygon.h"

class CVGCameraModel;
class ZELTriangulation;

class ZELSilhouetteRasteriser {
public:
  // A silhouette edge: vertex indices, directed as in the triangle that faces
  // the camera.
  using Edge = std::pair<int, int>;
  using EdgeList = std::vector<Edge>;

  explicit ZELSilhouetteRasteriser(double scale);
  // Deletes the mesh when it was made by SetMesh.
  virtual ~ZELSilhouetteRasteriser();
  ZELSilhouetteRasteriser(const ZELSilhouetteRasteriser&) = delete;
  ZELSilhouetteRasteriser& operator=(const ZELSilhouetteRasteriser&) = delete;

  // Borrows the mesh, which must have its neighbour table and outlive its use
  // here; call again after it changes. A previously owned mesh is deleted,
  // unless it is the one given: that one stays owned.
  virtual void SetTriangulation(ZELTriangulation* mesh);
  // Makes (and owns) an array mesh over the two shared lists.
  virtual void SetMesh(hvector<ZELFloatVector3> vertices, hvector<ZELSimpleTriangle> triangles);
  // FindSilhouetteEdges, then RasteriseEdges.
  virtual void RasteriseSilhouette(const CVGCameraModel* camera, ZELSimpleRasterPolygon& polygon);
  // Clears edges and lists, in triangle order and then edge order, every edge
  // of a camera-facing triangle whose neighbour across it does not face the
  // camera or does not exist. CVGException "Sorry - silhouette rendering only
  // implemented for perspective cameras!" for any other camera.
  virtual void FindSilhouetteEdges(const CVGCameraModel* camera, EdgeList& edges);
  // Replaces the polygon by the scan conversion of the projected edges, its
  // first row at the floor of the projected bounds' minimum y, and resolves
  // its spans. A vertex behind the camera throws CVGPointBehindCameraException
  // and may leave the polygon partly filled. A mesh without vertices gives a
  // polygon without rows.
  virtual void RasteriseEdges(const CVGCameraModel* camera, const EdgeList& edges,
                              ZELSimpleRasterPolygon& polygon);
  // The projections of the eight corners of the mesh's box, y divided by the
  // scale.
  virtual void ProjectBounds(const CVGCameraModel* camera, ZELBoundingBox& box);

  double Scale() const noexcept { return scale; }
  const ZELTriangulation* Mesh() const noexcept { return mesh; }
  bool OwnsMesh() const noexcept { return ownsMesh; }
  const CVGFixedSizeVector<3>& BoxMaximum() const noexcept { return maximum; }
  const CVGFixedSizeVector<3>& BoxMinimum() const noexcept { return minimum; }
  const CVGFixedSizeVector<3>& Centre() const noexcept { return centre; }
  // The unit normal (P1 - P0) x (P2 - P1) of triangle t; zero when degenerate.
  const CVGFixedSizeVector<3>& TriangleNormal(int t) const {
    return normals[static_cast<std::size_t>(t)];
  }

protected:
  // Run by both setters.
  void ComputeBounds();
  void ComputeTriangleNormals();

  CVGFixedSizeVector<3> maximum{0.0, 0.0, 0.0};
  CVGFixedSizeVector<3> minimum{0.0, 0.0, 0.0};
  ZELTriangulation* mesh = nullptr;
  bool ownsMesh = false;
  std::vector<CVGFixedSizeVector<3>> normals;
  CVGFixedSizeVector<3> centre{0.0, 0.0, 0.0};
  double scale;

private:
  void ReleaseMesh();
  // The mesh; CVGException when none is set.
  const ZELTriangulation& RequireMesh() const;

  // Per triangle: faces the camera; kept between calls.
  std::vector<char> facing;
};
