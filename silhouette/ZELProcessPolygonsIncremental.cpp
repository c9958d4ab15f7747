/*
 * Cuts an existing polyhedron with the cone of one more silhouette, finding the new vertices in
 * the image instead of in space. Three kinds are registered: silhouette edges crossing projected
 * polyhedron edges, silhouette vertices inside a projected face, and old vertices inside the
 * silhouette. Each is named by three planes, from which the generator computes positions and faces
 * afresh. Planes 0 to E - 1 belong to the silhouette edges and plane E + f to old face f; all
 * steps rely on this numbering.
 */
#include "silhouette/ZELProcessPolygonsIncremental.h"

#include <map>
#include <set>
#include <utility>
#include <vector>

#include "core/CVGException.h"
#include "core/Trace.h"
#include "silhouette/ZELTriangulator.h"

namespace {

using Point = CVGFixedSizeVector<2>;

bool InBox(const ZELBoundingBox& box, const Point& p) {
  return p.x <= box.maxX && p.y <= box.maxY && p.x >= box.minX && p.y >= box.minY;
}

// Compares only the x and y ranges, so it may pass a segment that misses the box: with a box from
// 0 to 10, (-4, 8) to (4, 14) passes although it runs by the corner. The exact test follows.
bool BoxesMeet(const ZELBoundingBox& box, const Point& p, const Point& q) {
  return std::max(p.x, q.x) >= box.minX && std::min(p.x, q.x) <= box.maxX && std::max(p.y, q.y) >= box.minY &&
         std::min(p.y, q.y) <= box.maxY;
}

}  // namespace

void ZELProcessPolygonsIncremental::CalculateGeometry(hvector<ZELFloatVector3>& vertices,
                                                      hvector<ZELPolygonLoops>& faces,
                                                      hvector<CVGFixedSizeVector<3>>& normals,
                                                      hvector<double>& distances, const ZELPolygonSet2D& silhouette,
                                                      const CVGPerspectiveCameraModel& camera) {
  // These are views of the caller's lists, not copies, so they must not be read as the old hull
  // once the lists are assigned at the end.
  const hvector<ZELFloatVector3>& V = std::as_const(vertices);
  const hvector<ZELPolygonLoops>& F = std::as_const(faces);
  const hvector<CVGFixedSizeVector<3>>& normalList = std::as_const(normals);
  const hvector<double>& distanceList = std::as_const(distances);
  if (normalList.size() < F.size() || distanceList.size() < F.size())
    throw CVGException("ZELProcessPolygonsIncremental::CalculateGeometry: one plane per face");

  ZELGLTriangulator triangulator;
  ZELPolygonGenerator generator(&triangulator);
  Trace("add planes to polygonGenerator");
  int E = 0;
  for (const unsigned int size : silhouette.PolygonSizes()) E += static_cast<int>(size);

  Trace("calculate plane parameters");
  const CVGEuclideanTransformation3D T = camera.GetInversePose();
  const CVGFixedSizeVector<3> C = T.Translation();
  for (int i = 0; i < E; ++i) {
    Point p0, p1;
    silhouette.GetEdge(i, p0, p1);
    const CVGFixedSizeVector<3> W0 = T.TransformPoint(camera.ImageToCamera(CVGPoint2D(p0))).Vector();
    const CVGFixedSizeVector<3> W1 = T.TransformPoint(camera.ImageToCamera(CVGPoint2D(p1))).Vector();
    // The plane through the camera centre and the edge; the edge needs two distinct end points to
    // have a normal.
    CVGFixedSizeVector<3> N = Cross(W1 - C, W0 - C);
    N /= N.Length();
    const double values[3] = {N.x, N.y, N.z};
    generator.AddPlane(i, values, N.Dot(C));
  }

  Trace("build edgeMap and endPtIds");
  const int faceCount = static_cast<int>(F.size());
  std::vector<ZELPolygonSet2D> projected(static_cast<std::size_t>(faceCount));
  std::vector<std::vector<std::pair<int, int>>> faceEdges(static_cast<std::size_t>(faceCount));
  // Maps a directed edge to its face. Neighbouring faces run along their common edge in opposite
  // directions, so looking up the reversed pair finds the neighbour. If a directed edge occurs
  // twice, the first face stays.
  std::map<std::pair<int, int>, int> edgeMap;
  // Sets, so that a face counts once even when several of its loops touch the vertex.
  std::vector<std::set<int>> vertexFaces(V.size());
  // Projections are made once per vertex.
  std::vector<Point> image(V.size());
  std::vector<bool> projectedVertex(V.size(), false);
  auto project = [&](int v) -> const Point& {
    if (v < 0 || static_cast<std::size_t>(v) >= V.size())
      throw CVGException("ZELProcessPolygonsIncremental::CalculateGeometry: vertex index out of range");
    const std::size_t k = static_cast<std::size_t>(v);
    if (!projectedVertex[k]) {
      const ZELFloatVector3& p = V[k];
      image[k] = camera.Project(CVGPoint3D(p.x, p.y, p.z)).Vector();
      projectedVertex[k] = true;
    }
    return image[k];
  };
  for (int f = 0; f < faceCount; ++f) {
    const std::size_t fk = static_cast<std::size_t>(f);
    const CVGFixedSizeVector<3>& n = normalList[fk];
    const double values[3] = {n.x, n.y, n.z};
    // AddPlane scales the normal but keeps the distance, so the stored normal must already have
    // unit length for the plane to stay in place.
    generator.AddPlane(E + f, values, distanceList[fk]);
    for (const hvector<int>& loop : F[fk]) {
      if (loop.empty()) continue;
      projected[fk].BeginContour(project(loop[0]));
      for (std::size_t k = 1; k < loop.size(); ++k) projected[fk].AddPoint(project(loop[k]));
      projected[fk].CloseContour();
      // Pair k must match edge k of the projected contours, as crossings are later looked up by
      // edge number. Loop 5, 8, 2 gives (5, 8), (8, 2) and (2, 5), the last one matching the edge
      // from CloseContour.
      for (std::size_t k = 0; k < loop.size(); ++k) {
        const int a = loop[k], b = loop[(k + 1) % loop.size()];
        // The index needs no check here, because project has already tested every entry of this
        // loop.
        vertexFaces[static_cast<std::size_t>(a)].insert(f);
        faceEdges[fk].emplace_back(a, b);
        edgeMap.emplace(std::make_pair(a, b), f);
      }
    }
    projected[fk].BuildQuadTree();
  }

  Trace("add vertices from intersection of 2 edges");
  std::vector<std::pair<Point, Point>> silhouetteEdges(static_cast<std::size_t>(E));
  for (int i = 0; i < E; ++i) silhouette.GetEdge(i, silhouetteEdges[static_cast<std::size_t>(i)].first,
                                                 silhouetteEdges[static_cast<std::size_t>(i)].second);
  for (int f = 0; f < faceCount; ++f) {
    const std::size_t fk = static_cast<std::size_t>(f);
    const ZELBoundingBox box = projected[fk].GetBoundingBox();
    for (int i = 0; i < E; ++i) {
      const auto& [p0, p1] = silhouetteEdges[static_cast<std::size_t>(i)];
      if (!BoxesMeet(box, p0, p1)) continue;
      std::set<int> crossing;
      projected[fk].FindIntersectingEdges(p0, p1, crossing);
      for (const int e : crossing) {
        const std::pair<int, int>& ab = faceEdges[fk][static_cast<std::size_t>(e)];
        const auto forward = edgeMap.find(ab);
        const auto backward = edgeMap.find({ab.second, ab.first});
        // An edge with a face on one side only lacks a third plane and is skipped. A shared edge
        // can be found from both faces: with E = 10, silhouette edge 3 and faces 4 and 6, the
        // calls name planes 3, 14, 16 and then 3, 16, 14.
        if (forward != edgeMap.end() && backward != edgeMap.end())
          generator.AddVertex(i, E + forward->second, E + backward->second);
      }
    }
  }

  Trace("add silhouette vertices");
  for (int f = 0; f < faceCount; ++f) {
    const std::size_t fk = static_cast<std::size_t>(f);
    const ZELBoundingBox box = projected[fk].GetBoundingBox();
    for (int i = 0; i < E; ++i) {
      const Point& p1 = silhouetteEdges[static_cast<std::size_t>(i)].second;
      // The end of edge i starts the next edge, so their two planes meet in the viewing ray
      // through that point, and the face's plane cuts the ray. Each face whose image holds the
      // point gives a vertex of its own; a point in a hole counts as outside.
      if (InBox(box, p1) && !projected[fk].IsOutside(p1))
        generator.AddVertex(i, silhouette.NextEdgeInContour(i), E + f);
    }
  }

  Trace("add projected polygon vertices");
  for (std::size_t v = 0; v < V.size(); ++v) {
    // A vertex on fewer than three faces names no meeting point.
    if (vertexFaces[v].size() < 3) continue;
    if (silhouette.IsOutside(project(static_cast<int>(v)))) continue;
    // The size test above makes these three steps valid. The set is sorted, so the lowest face
    // numbers are taken: faces 2, 5 and 9 with E = 10 give planes 12, 15 and 19.
    auto it = vertexFaces[v].begin();
    const int a = *it++;
    const int b = *it++;
    const int c = *it;
    generator.AddVertex(E + a, E + b, E + c);
  }

  Trace("Before polygonGenerator.generate()");
  try {
    generator.generate();
  } catch (const ZELTriangulationException& e) {
    Trace("Caught an exception after called polygonGenerator.generate - %s", e.what());
    // Thrown before any assignment, so the caller's lists and this object's lists still hold the
    // old hull.
    throw ZELTriangulationException("Rethrow an exception from ZELPolygonGenerator::generate()");
  }
  Trace("After polygonGenerator.generate()");
  vertices = generator.GetVertices();
  faces = generator.GetPolygons();
  normals = generator.GetPolygonNormals();
  distances = generator.GetPolygonDistances();
  // Must follow the four assignments, because it takes the new lists from the caller's variables.
  Assign(vertices, generator.GetTriangles(), faces, normals, distances);
}
