/*
 * Draws a mesh's outline as closed image contours, working from triangle lists without a neighbour
 * table. Front-facing triangles are picked by the orientation of their projected corners, edges
 * shared by two of them cancel, and the remaining directed edges are chained into loops.
 * ContoursFromBoundaryEdges then uncrosses the loops and can clip them, while the two Trace
 * methods of the renderer return them raw. A positive amplitude adds random jitter, followed by
 * simplification and an offset. Tracing empties the edge set it is given.
 */
#include "silhouette/ZELSilhouetteRenderer.h"

#include <cmath>

#include "cameras/CVGCameraModel.h"
#include "core/CVGException.h"
#include "core/CVGRandom.h"
#include "geometry/CVGPlanarTests.h"
#include "silhouette/ZELLoopUncrosser.h"

using Point = CVGFixedSizeVector<2>;

// Adds one label entry per point, so entries made here follow the order of the points.
void ZELPairLabelledClosedContour::AppendLabelledPoint(const Point& point, int label) {
  ZELSimpleClosedContour::AppendPoint(point, label);
  ZELVertexLabel entry;
  entry.vertex = label;
  labels.push_back(entry);
}

CVGFixedSizeVector<2> ProjectVertex(const CVGCameraModel* camera, const CVGFixedSizeVector<3>& point) {
  const CVGPoint2D p = camera->Project(CVGPoint3D(point));
  return Point(p.x, p.y);
}

// Both lists are replaced together because triangles index into vertices; indices are checked only
// when triangles are projected.
void ZELSilhouetteRenderer::SetMesh(hvector<ZELFloatVector3> meshVertices,
                                    hvector<ZELSimpleTriangle> meshTriangles) {
  vertices = meshVertices;
  triangles = meshTriangles;
}

hvector<ZELSimpleTriangle> ZELSilhouetteRenderer::FrontFacingTriangles(
    const CVGCameraModel* camera) const {
  hvector<ZELSimpleTriangle> front;
  const int count = static_cast<int>(vertices.size());
  for (const ZELSimpleTriangle& t : triangles) {
    if (t[0] == -1) continue;
    Point p[3];
    for (int k = 0; k < 3; ++k) {
      if (t[k] < 0 || t[k] >= count) throw CVGException("vertex index out of range");
      const ZELFloatVector3& v = vertices[static_cast<std::size_t>(t[k])];
      p[k] = ProjectVertex(camera, {v.x, v.y, v.z});
    }
    // Zero orientation, a triangle seen edge-on, is dropped along with the back-facing ones.
    if (ZELTriangleOrientation(p[0], p[1], p[2]) > 0) front.push_back(t);
  }
  return front;
}

// Two triangles with the same winding run their shared edge in opposite directions, so the second
// cancels the first. Triangles (0,1,2) and (2,1,3) lose 1-2 and leave 0-1, 1-3, 3-2 and 2-0, the
// outline of the pair.
void CollectBoundaryEdges(const hvector<ZELSimpleTriangle>& triangles, ZELBoundaryEdgeSet& edges) {
  for (const ZELSimpleTriangle& t : triangles)
    for (int k = 0; k < 3; ++k) {
      const int a = t[k], b = t[(k + 1) % 3];
      const auto reverse = edges.find({b, a});
      if (reverse != edges.end())
        edges.erase(reverse);
      else
        edges.insert({a, b});
    }
}

template <class Contour>
void TraceBoundaryLoops(ZELBoundaryEdgeSet& edges, const CVGCameraModel* camera,
                        const hvector<ZELFloatVector3>& vertices, double amplitude,
                        hvector<Contour>& contours) {
  auto append = [&](int v) {
    const ZELFloatVector3& f = vertices[static_cast<std::size_t>(v)];
    Point p = ProjectVertex(camera, {f.x, f.y, f.z});
    // Both draws happen even at amplitude 0, so tracing always advances the generator by two per
    // vertex. With amplitude 0.25, a draw of 0 shifts by -0.25 and one of 32767 by +0.25.
    const int r1 = CVGRandom::Next();
    const int r2 = CVGRandom::Next();
    p.x += amplitude * 2.0 * (r2 / 32767.0 - 0.5);
    p.y += amplitude * 2.0 * (r1 / 32767.0 - 0.5);
    contours.back().AppendPoint(p, v);
  };
  while (!edges.empty()) {
    contours.push_back(Contour());
    auto it = edges.begin();
    const int a = it->first;
    int b = it->second;
    edges.erase(it);
    append(a);
    // Every step removes an edge, so the walk ends within the edge count.
    while (b != a) {
      // Vertex indices are not negative, so {b, -1} sorts before every edge leaving b and the
      // search lands on the first of them. Edges 0-1, 1-3, 2-0, 3-2 are walked as 0, 1, 3, 2.
      it = edges.lower_bound({b, -1});
      if (it == edges.end() || it->first != b) throw CVGException("loop not closed");
      append(b);
      b = it->second;
      edges.erase(it);
    }
  }
}

// The template body lives in this source file, so each contour type used elsewhere needs an
// instantiation here.
template void TraceBoundaryLoops<ZELSimpleClosedContour>(ZELBoundaryEdgeSet&, const CVGCameraModel*,
                                                         const hvector<ZELFloatVector3>&, double,
                                                         hvector<ZELSimpleClosedContour>&);
template void TraceBoundaryLoops<ZELPairLabelledClosedContour>(
    ZELBoundaryEdgeSet&, const CVGCameraModel*, const hvector<ZELFloatVector3>&, double,
    hvector<ZELPairLabelledClosedContour>&);

hvector<ZELSimpleClosedContour> TraceBoundaryLoops(ZELBoundaryEdgeSet& edges,
                                                   const CVGCameraModel* camera,
                                                   const hvector<ZELFloatVector3>& vertices,
                                                   double amplitude) {
  hvector<ZELSimpleClosedContour> loops;
  TraceBoundaryLoops<ZELSimpleClosedContour>(edges, camera, vertices, amplitude, loops);
  if (amplitude > 0.0) {
    // Both distances scale with the jitter: amplitude 0.5 simplifies with 2 and offsets by -2.
    for (ZELSimpleClosedContour& loop : loops) loop.Simplify(4.0 * amplitude);
    loops = OffsetContours(loops, -4.0 * amplitude);
  }
  return loops;
}

hvector<ZELSimpleClosedContour> ContoursFromBoundaryEdges(ZELBoundaryEdgeSet& edges,
                                                          const CVGCameraModel* camera,
                                                          const hvector<ZELFloatVector3>& vertices,
                                                          const ZELBoundingBox* rectangle,
                                                          double amplitude) {
  const hvector<ZELSimpleClosedContour> traced = TraceBoundaryLoops(edges, camera, vertices, amplitude);
  ZELLoopUncrosser uncrosser;
  hvector<ZELSimpleClosedContour> contours = UncrossContours(uncrosser, traced, 1);
  if (rectangle) {
    // The clip rectangle is state of the uncrosser, so clipping uses an object of its own.
    ZELLoopUncrosser clipper;
    clipper.SetClipRectangle(*rectangle);
    contours = clipper.ClipToRectangle(contours);
  }
  return contours;
}

void ZELSilhouetteRenderer::RenderContours(const CVGCameraModel* camera,
                                           hvector<ZELSimpleClosedContour>& contours) {
  ZELBoundaryEdgeSet edges;
  CollectBoundaryEdges(FrontFacingTriangles(camera), edges);
  contours = ContoursFromBoundaryEdges(edges, camera, vertices, nullptr, 0.0);
}

void ZELSilhouetteRenderer::TraceLabelledContours(const CVGCameraModel* camera,
                                                  hvector<ZELPairLabelledClosedContour>& contours) {
  ZELBoundaryEdgeSet edges;
  CollectBoundaryEdges(FrontFacingTriangles(camera), edges);
  // Loops are appended to whatever contours already holds, whereas RenderContours replaces its
  // output.
  TraceBoundaryLoops(edges, camera, vertices, 0.0, contours);
}

void ZELSilhouetteRenderer::TraceContours(const CVGCameraModel* camera,
                                          hvector<ZELSimpleClosedContour>& contours) {
  ZELBoundaryEdgeSet edges;
  CollectBoundaryEdges(FrontFacingTriangles(camera), edges);
  TraceBoundaryLoops(edges, camera, vertices, 0.0, contours);
}

hvector<ZELSimpleClosedContour> OffsetContours(const hvector<ZELSimpleClosedContour>& contours,
                                               double distance) {
  const double sign = distance >= 0.0 ? 1.0 : -1.0;
  auto perp = [](const Point& v) { return Point(v.y, -v.x); };
  auto unit = [](Point v) { return v / v.Length(); };
  hvector<ZELSimpleClosedContour> out;
  for (ZELSimpleClosedContour contour : contours) {
    // Tiny loops are dropped.
    if (std::abs(contour.GetArea()) < 0.01) continue;
    const hvector<Point>& p = contour.Points();
    const int n = static_cast<int>(p.size());
    ZELSimpleClosedContour moved;
    Point d = p[0] - p[static_cast<std::size_t>(n - 1)];
    // When the last point repeats the first, the closing edge has no direction; stepping back
    // finds an earlier edge with length, which unit needs to avoid dividing by zero.
    for (int m = n - 1; d.Length() < 1e-20 && m >= 2; --m)
      d = p[static_cast<std::size_t>(m)] - p[static_cast<std::size_t>(m - 1)];
    d = unit(d);
    for (int i = 0; i < n; ++i) {
      // Varies the distance by up to 0.01 per edge: for -2, a draw of 0 gives -2.01 and 32767
      // gives -1.99.
      const double di = distance + (CVGRandom::Next() / 32767.0 - 0.5) * 0.02;
      const Point& from = p[static_cast<std::size_t>(i)];
      const Point& to = p[static_cast<std::size_t>((i + 1) % n)];
      Point g = to - from;
      if (g.Length() <= 1e-20) continue;
      g = unit(g);
      // On turns where the shifted edges part, an extra point fills the gap. For d = (1,0), g =
      // (0,1) and a positive distance the cross product is 1, and the point goes along (0.707,
      // -0.707), midway between the two edge normals. An exact reversal has cross product 0, so
      // unit never receives d + g = 0.
      if (sign * (d.x * g.y - d.y * g.x) > 0.01) moved.AppendPoint(from + perp(unit(d + g)) * di, -1);
      moved.AppendPoint(from + perp(g) * di, -1);
      moved.AppendPoint(to + perp(g) * di, -1);
      d = g;
    }
    out.push_back(moved);
  }
  return out;
}
