#pragma once
// Loop subdivision of a triangle control mesh and its limit surface.
//
// The converter refines a working copy (the workspace) of a control mesh by
// Loop's scheme: a new edge point takes 3/8 of each end of its edge and 1/8
// of each opposite vertex; a new vertex point keeps 1 - n beta(n) of the old
// point and takes beta(n) of each neighbour. SmoothVertices moves every point
// to its position on the limit surface; ComputeLimitNormals gives the limit
// normals. SmoothVerticesTransposed and RestrictOnce are the transposes of
// SmoothVertices and SubdivideOnce on a closed, consistently oriented mesh,
// for least-squares fits of control points.
//
// The valence n of a point is the number of workspace triangles that use it.
// A point that no triangle uses (valence 0) keeps its position.

#include <cstddef>
#include <vector>

#include "core/CVGHandle.h"
#include "geometry/CVGFixedSize.h"
#include "geometry/ZELFloatVector3.h"
#include "geometry/ZELSimpleTriangle.h"
#include "mesh/ZELTriangulation.h"

class ZELSubdivisionConverter {
public:
  using Point = CVGFixedSizeVector<3>;

  // Over a control mesh, both lists shared; the workspace starts empty.
  ZELSubdivisionConverter(const hvector<ZELFloatVector3>& controlVertices,
                          const hvector<ZELSimpleTriangle>& controlTriangles);
  virtual ~ZELSubdivisionConverter();

  // The workspace becomes the control triangles with the given points,
  // widened to doubles. The list must have as many points as the control
  // mesh, or none (an empty workspace). Otherwise traces "error in
  // SetupWorkspaceVertices" and throws CVGException "programming error",
  // leaving the workspace as it was.
  void SetupWorkspaceVertices(const hvector<ZELFloatVector3>& points);
  // The same with length / 3 points given as x, y, z doubles.
  void SetWorkspaceFromVector(std::size_t length, const double* values);
  // Writes the workspace points, three doubles each. A length whose third
  // is not the workspace point count traces "error in UnpackWorkspaceData"
  // and throws CVGException "programming error".
  void UnpackWorkspaceData(std::size_t length, double* out) const;
  // Replaces the workspace points, keeping the workspace triangles; the list
  // must have as many points as the workspace ("error in SetWorkspacePoints"
  // and CVGException "programming error" otherwise).
  void SetWorkspacePoints(const hvector<Point>& points);

  // One Loop step: old points keep their indices, edge points follow in
  // order of first use; each triangle (a, b, c) becomes (a, e0, e2),
  // (e0, b, e1), (e2, e1, c), (e1, e2, e0), e0 on a-b, e1 on b-c, e2 on c-a.
  void SubdivideOnce();
  // Every point to its limit position.
  void SmoothVertices();
  // The transpose of SmoothVertices.
  void SmoothVerticesTransposed();
  // The transpose of SubdivideOnce, on a workspace made by it (four fine
  // triangles per coarse one): the workspace becomes the coarse triangles
  // with the restricted values.
  void RestrictOnce();

  // The unit limit normal of every vertex of mesh, which must be built over
  // the workspace points and triangles. A vertex whose ring has fewer than
  // three entries (or a degenerate one) gets a vector shorter than 1e-20,
  // stored as it is; one of no triangle the zero vector.
  void ComputeLimitNormals(const ZELTriangulation& mesh, hvector<Point>& normals) const;

  // A new list of the workspace points narrowed to floats.
  hvector<ZELFloatVector3> GetVertices() const;
  // The workspace lists themselves (shared).
  hvector<Point> GetWorkspacePoints() const { return points; }
  hvector<ZELSimpleTriangle> GetTriangles() const { return triangles; }

  // Recounts the valences of the workspace points. A triangle naming a point
  // outside the workspace throws CVGException "programming error".
  const std::vector<int>& CountValences();

  // Least-squares fit of the control points to the fine points of their
  // limit surface after levels Loop steps: the normal equations of that
  // linear map, solved by the preconditioned biconjugate gradient (relative
  // residual 1e-6, at most 300 iterations) from the current control points.
  // The workspace must be the control mesh subdivided levels times and
  // targets must hold one point per workspace point ("error in
  // FitControlPoints" and CVGException "programming error" otherwise).
  // Afterwards the workspace holds the control triangles with the fitted
  // points; returns the mean squared move of the control points. With
  // levels of 1 or more, control points that no triangle uses at the end of
  // the list make the restriction fall short and throw "programming error".
  double FitControlPoints(int levels, const hvector<Point>& targets);
  // The solver's products on 3N values (x, y, z per control point), through
  // the workspace: out = A^T A in, A the map from control points to limit
  // points after the stored level count of steps; and out = in divided, per
  // point, by its valence in the control mesh times 4^levels / 6 (an unused
  // point divides by 1 in place of its valence 0).
  void ApplyNormalMatrix(std::size_t length, const double* in, double* out);
  void ApplyPreconditioner(std::size_t length, const double* in, double* out);

  // Steps between the control mesh and the fine mesh of a control-point fit.
  int GetLevelCount() const noexcept { return levelCount; }
  void SetLevelCount(int levels) noexcept { levelCount = levels; }

private:
  // Throws (tracing message) when count differs from the control point
  // count and is not 0.
  void CheckControlCount(std::size_t count, const char* message) const;
  // SmoothVertices, or its transpose.
  void Smooth(bool transposed);

  hvector<ZELFloatVector3> controlVertices;
  hvector<ZELSimpleTriangle> controlTriangles;
  hvector<Point> points;
  hvector<ZELSimpleTriangle> triangles;
  std::vector<int> valences;
  int levelCount = 0;
};

// The weight tables of the scheme. Each thread keeps its own, built for
// valences 0 to 19 on first use and grown to 2n + 1 entries (rows) when
// valence n is asked for; valence 0 has weight 0.
//
//   beta(n) = (5/8 - (3/8 + cos(2 pi / n) / 4)^2) / n
//   chi(n)  = 8 beta(n) / (3 + 8 n beta(n))
//   tangent cosine (n, k) = cos(2 pi k / n), k = 0 .. n - 1
//
// Rows of the cosine table above valence 255 are computed when asked for
// rather than stored, so that one vertex of a huge fan does not make the
// table quadratic in its valence.
double LoopVertexWeight(int n);
double LoopLimitWeight(int n);
double LoopTangentCosine(int n, int k);
// Rebuild the weight tables with count entries (the limit weights rebuild
// the vertex weights first); append cosine rows until there are count.
void BuildLoopVertexWeights(int count);
void BuildLoopLimitWeights(int count);
void BuildLoopTangentCosines(int count);

struct ZELLoopTableSizes {
  std::size_t vertexWeights = 0;
  std::size_t limitWeights = 0;
  std::size_t tangentCosineRows = 0;
};
// This thread's table sizes (building the tables first if need be).
ZELLoopTableSizes LoopTableSizes();

// The engine's subdivider: the model made from a base mesh with levels Loop
// steps and the limit step, on local lists. When controlPoints is empty it
// is filled with the limit positions of the base vertices.
void ZELSubdivideBaseMesh(const hvector<ZELFloatVector3>& baseVertices,
                          const hvector<ZELSimpleTriangle>& baseTriangles,
                          hvector<ZELFloatVector3>& controlPoints, int levels,
                          hvector<ZELFloatVector3>& vertices, hvector<ZELSimpleTriangle>& triangles);
