/*
 * Turns a triangle mesh and a perspective camera into a raster polygon of the mesh's outline.
 * Setting a mesh comes first, because it computes the normals and the box that later steps read.
 * FindSilhouetteEdges then marks the triangles facing the camera and lists the directed edges
 * where facing ends, and RasteriseEdges projects those edges and adds one node per row crossed.
 * After the vertices of a borrowed mesh change, normals and box are stale until SetTriangulation
 * runs again.
 */
#include "silhouette/ZELSilhouetteRasteriser.h"

#include <cmath>

#include "cameras/CVGCameraModel.h"
#include "core/CVGException.h"
#include "mesh/ZELArrayTriangulation.h"
#include "mesh/ZELTriangulation.h"

namespace {

const char* const NotPerspective =
    "Sorry - silhouette rendering only implemented for perspective cameras!";

}  // namespace

ZELSilhouetteRasteriser::ZELSilhouetteRasteriser(double scale) : scale(scale) {}

ZELSilhouetteRasteriser::~ZELSilhouetteRasteriser() { ReleaseMesh(); }

// Clearing both fields makes a second call harmless. A borrowed mesh is only forgotten, not
// deleted.
void ZELSilhouetteRasteriser::ReleaseMesh() {
  if (ownsMesh) delete mesh;
  mesh = nullptr;
  ownsMesh = false;
}

const ZELTriangulation& ZELSilhouetteRasteriser::RequireMesh() const {
  if (mesh == nullptr) throw CVGException("ZELSilhouetteRasteriser: no mesh set");
  return *mesh;
}

// Normals and box are recomputed even for the pointer already held, since its geometry may have
// changed. A null pointer drops the old mesh and then throws from RequireMesh.
void ZELSilhouetteRasteriser::SetTriangulation(ZELTriangulation* triangulation) {
  // The mesh already held (after it changed) keeps its ownership.
  if (triangulation != mesh) {
    ReleaseMesh();
    mesh = triangulation;
  }
  ComputeTriangleNormals();
  ComputeBounds();
}

void ZELSilhouetteRasteriser::SetMesh(hvector<ZELFloatVector3> vertices,
                                      hvector<ZELSimpleTriangle> triangles) {
  // Built first, so that a bad mesh leaves the previous one in place.
  auto* made = new ZELArrayTriangulation(std::move(vertices), std::move(triangles));
  ReleaseMesh();
  mesh = made;
  // Must follow ReleaseMesh, which resets the flag to false.
  ownsMesh = true;
  ComputeTriangleNormals();
  ComputeBounds();
}

void ZELSilhouetteRasteriser::ComputeTriangleNormals() {
  const ZELTriangulation& m = RequireMesh();
  // Indexed by triangle number, so numbers the iteration skips keep a zero normal.
  normals.assign(static_cast<std::size_t>(std::max(m.EndTriangle(), 0)), CVGFixedSizeVector<3>{0.0, 0.0, 0.0});
  int t = m.FirstTriangle();
  if (t >= m.EndTriangle()) return;
  do {
    const CVGFixedSizeVector<3> p0 = m.GetCornerPoint(t, 0);
    const CVGFixedSizeVector<3> p1 = m.GetCornerPoint(t, 1);
    const CVGFixedSizeVector<3> p2 = m.GetCornerPoint(t, 2);
    // Corners (0,0,0), (1,0,0), (1,1,0) give (1,0,0) x (0,1,0) = (0,0,1). A degenerate triangle
    // keeps the zero vector, so its facing test yields 0 and it never faces a camera.
    CVGFixedSizeVector<3> n = Cross(p1 - p0, p2 - p1);
    const double length = n.Length();
    if (length > 0.0) n = n * (1.0 / length);
    normals[static_cast<std::size_t>(t)] = n;
  } while (m.NextTriangle(t));
}

void ZELSilhouetteRasteriser::ComputeBounds() {
  const ZELTriangulation& m = RequireMesh();
  int v = m.FirstVertex();
  if (v >= m.EndVertex()) {
    maximum = minimum = centre = CVGFixedSizeVector<3>{0.0, 0.0, 0.0};
    return;
  }
  // Seeded from a real vertex, not from zero, so a mesh far from the origin gets a tight box.
  maximum = minimum = m.GetVertex(v);
  while (m.NextVertex(v)) {
    const CVGFixedSizeVector<3> p = m.GetVertex(v);
    maximum = {std::max(maximum.x, p.x), std::max(maximum.y, p.y), std::max(maximum.z, p.z)};
    minimum = {std::min(minimum.x, p.x), std::min(minimum.y, p.y), std::min(minimum.z, p.z)};
  }
  centre = (maximum + minimum) * 0.5;
}

void ZELSilhouetteRasteriser::RasteriseSilhouette(const CVGCameraModel* camera,
                                                  ZELSimpleRasterPolygon& polygon) {
  EdgeList edges;
  FindSilhouetteEdges(camera, edges);
  RasteriseEdges(camera, edges, polygon);
}

void ZELSilhouetteRasteriser::FindSilhouetteEdges(const CVGCameraModel* camera, EdgeList& edges) {
  const auto* perspective = dynamic_cast<const CVGPerspectiveCameraModel*>(camera);
  if (perspective == nullptr) throw CVGException(NotPerspective);
  const ZELTriangulation& m = RequireMesh();
  const CVGFixedSizeVector<3> c = perspective->CameraCentre();
  edges.clear();
  const int end = m.EndTriangle();
  if (m.FirstTriangle() >= end) return;
  facing.assign(static_cast<std::size_t>(end), 0);
  int t = m.FirstTriangle();
  // This pass must finish before edges are collected, because a neighbour may have a higher number
  // than the triangle being looked at.
  do {
    // Negative means the normal points towards the camera: corner (0,0,0), normal (0,0,1) and
    // centre (0,0,5) give -5. An edge-on triangle gives 0 and does not face.
    facing[static_cast<std::size_t>(t)] =
        (m.GetCornerPoint(t, 0) - c).Dot(normals[static_cast<std::size_t>(t)]) < 0.0;
  } while (m.NextTriangle(t));
  t = m.FirstTriangle();
  do {
    // In a do-while, continue jumps to the condition, so NextTriangle still advances t.
    if (!facing[static_cast<std::size_t>(t)]) continue;
    int corners[3];
    m.GetTriangle(t, corners);
    for (int k = 0; k < 3; ++k) {
      // A border edge (no neighbour) of a facing triangle is outline too.
      const int u = m.GetNeighbour(t, k);
      if (u < 0 || !facing[static_cast<std::size_t>(u)]) edges.emplace_back(corners[k], corners[(k + 1) % 3]);
    }
  } while (m.NextTriangle(t));
}

void ZELSilhouetteRasteriser::ProjectBounds(const CVGCameraModel* camera, ZELBoundingBox& box) {
  if (camera == nullptr) throw CVGException(NotPerspective);
  // The bits of i pick the corner: i = 5 takes maximum x, minimum y, maximum z.
  for (int i = 0; i < 8; ++i) {
    const CVGFixedSizeVector<3> corner{(i & 1) ? maximum.x : minimum.x, (i & 2) ? maximum.y : minimum.y,
                                       (i & 4) ? maximum.z : minimum.z};
    CVGFixedSizeVector<2> p = camera->Project(CVGPoint3D(corner));
    p.y /= scale;
    if (i == 0)
      box = {p.x, p.y, p.x, p.y};
    else
      box.Include(p);
  }
}

void ZELSilhouetteRasteriser::RasteriseEdges(const CVGCameraModel* camera, const EdgeList& edges,
                                             ZELSimpleRasterPolygon& polygon) {
  const ZELTriangulation& m = RequireMesh();
  if (m.FirstVertex() >= m.EndVertex()) {
    polygon = ZELSimpleRasterPolygon(0, true);
    polygon.ResolveSpans();
    return;
  }
  ZELBoundingBox box;
  ProjectBounds(camera, box);
  polygon = ZELSimpleRasterPolygon(static_cast<int>(std::floor(box.minY)), true);
  const bool polarity = polygon.Polarity();
  for (const Edge& edge : edges) {
    CVGFixedSizeVector<2> a = camera->Project(CVGPoint3D(m.GetVertex(edge.first)));
    CVGFixedSizeVector<2> b = camera->Project(CVGPoint3D(m.GetVertex(edge.second)));
    a.y = a.y / scale;
    b.y = b.y / scale;
    int kind;
    const CVGFixedSizeVector<2>* top;
    const CVGFixedSizeVector<2>* bottom;
    if (b.y >= a.y) {
      kind = polarity ? 0 : 1;
      top = &a;
      bottom = &b;
    } else {
      kind = polarity ? 1 : 0;
      top = &b;
      bottom = &a;
    }
    const double dy = bottom->y - top->y;
    // Horizontal edges cross no row line and are skipped, which also keeps dy from dividing by
    // zero.
    if (!(dy > 0.0)) continue;
    // Rows satisfy top < r <= bottom, so a vertex lying on a row is counted once where two edges
    // continue downward: 2.3 to 5.0 gives rows 3 to 5, and 5.0 to 7.2 gives 6 and 7.
    const int r0 = static_cast<int>(std::floor(top->y)) + 1;
    const int r1 = static_cast<int>(std::floor(bottom->y));
    for (int r = r0; r <= r1; ++r) {
      // t is 1 at the top and 0 at the bottom. From (10, 2) to (16, 5), row 3 has t = 2/3 and x =
      // 12.
      const double t = (bottom->y - r) / dy;
      polygon.AppendNode(r, kind, (1.0 - t) * bottom->x + t * top->x);
    }
  }
  polygon.ResolveSpans();
}
