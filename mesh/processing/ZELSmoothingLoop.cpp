// The optimiser's iterations: the initial smoothing and resampling, one
// silhouette-driven smoothing step with its convergence bookkeeping, and the
// repair, decimation and resampling pass that follows every fifth step.
#include <cmath>
#include <cstdio>
#include <memory>

#include "core/CVGException.h"
#include "core/CVGProgress.h"
#include "core/Trace.h"
#include "mesh/ZELArrayTriangulation.h"
#include "mesh/ZELDecimator.h"
#include "mesh/ZELFuseMesh.h"
#include "mesh/ZELSubdivisionConverter.h"
#include "mesh/processing/ZELSmoothMesh.h"

namespace {

hvector<ZELFloatVector3> Narrowed(const hvector<CVGFixedSizeVector<3>>& points) {
  hvector<ZELFloatVector3> out;
  out.reserve(points.size());
  for (const CVGFixedSizeVector<3>& p : points)
    out.push_back({static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)});
  return out;
}

}  // namespace

void ZELSmoothMesh::InitialResample(hvector<ZELFloatVector3>& vertices, hvector<ZELSimpleTriangle>& triangles) {
  const LengthScale scale = ComputeLengthScale(vertices);
  lastChange = 0.0;
  lastAreaError = 0.0;
  iterationCount = 0;

  CVGIntervalProgressReporter steps;
  steps.NextInterval(20);
  {
    // A strong smoothing without data terms (third coefficient 0.01).
    ZELLinearSmoother smoother(alpha, beta, 1.0 / 0.01, vertices, triangles, {});
    ZELDoubleVectors X;
    ToDoubleVertices(vertices, X);
    smoother.EstimateVertexScales(X);
    ToFloatVertices(X, vertices);
  }
  steps.NextInterval(100);
  CVGIterativeProgressReporter passes(2, "");
  for (int pass = 0; pass < 2; ++pass) {
    passes.NextIteration();
    Trace("estimating vertex scales ... ");
    ZELDoubleVectors normals;
    ComputeVertexNormals(normals, vertices, triangles);
    Resample(scale.A, scale.B, normals, vertices, triangles);
  }
}

bool ZELSmoothMesh::UpdateConvergence(double areaError, double change) {
  const int k = iterationCount;
  const bool falling = lastAreaError != 0.0 && 0.8 * lastAreaError > areaError;
  ++iterationCount;
  if (k % 5 != 0) return false;
  Trace("newChange %e, oldChange %e", change, lastChange);
  Trace("area error still falling is %d", falling ? 1 : 0);
  lastAreaError = areaError;
  // The first check has no change to compare with; a later one that finds
  // nothing moved has nothing left to wait for, and a run that has not
  // settled by the limit would go on without end.
  const bool settled = !falling && lastChange != 0.0 && !(change < lastChange);
  const bool still = k > 0 && change == 0.0;
  const bool limit = k >= kIterationLimit;
  if (settled || still || limit) {
    if (settled || still) {
      Trace("CONVERGED");
    } else {
      Trace("not converged after %d iterations: the optimisation stops with the surface as it is", k);
    }
    lastChange = 0.0;
    if (levelCount < maxLevel) ++levelCount;
    return true;
  }
  lastChange = change;
  return false;
}

bool ZELSmoothMesh::Iterate(hvector<ZELFloatVector3>& vertices, hvector<ZELSimpleTriangle>& triangles) {
  // Standard output carries the tools' results; the banner goes to the
  // error stream.
  Trace("SMOOTHING MESH!");
  const LengthScale scale = ComputeLengthScale(vertices);
  Trace("num vertices = %d num triangles = %d", static_cast<int>(vertices.size()),
        static_cast<int>(triangles.size()));
  if (triangles.size() < 4) throw CVGException("no surface is left to optimise");
  const int levels = levelCount;

  CVGIntervalProgressReporter steps;
  steps.NextInterval(50);
  // The mesh the silhouettes and the smoother work on: the given one, or in
  // subdivision mode the limit surface of the given control mesh.
  hvector<ZELFloatVector3> fineVertices = vertices;
  hvector<ZELSimpleTriangle> fineTriangles = triangles;
  ZELDoubleVectors normals;
  std::unique_ptr<ZELSubdivisionConverter> converter;
  if (subdivisionMode) {
    converter = std::make_unique<ZELSubdivisionConverter>(vertices, triangles);
    converter->SetupWorkspaceVertices(vertices);
    for (int l = 0; l < levels; ++l) converter->SubdivideOnce();
    subdivisionTriangulation.reset();
    subdivisionTriangulation = std::make_unique<ZELArrayTriangulation>(Narrowed(converter->GetWorkspacePoints()),
                                                                      converter->GetTriangles());
    hvector<CVGFixedSizeVector<3>> limitNormals;
    converter->ComputeLimitNormals(*subdivisionTriangulation, limitNormals);
    normals.assign(limitNormals.begin(), limitNormals.end());
    converter->SmoothVertices();
    fineVertices = converter->GetVertices();
    fineTriangles = converter->GetTriangles();
  } else {
    ComputeVertexNormals(normals, fineVertices, fineTriangles);
  }
  ZELDoubleVectors X;
  ToDoubleVertices(fineVertices, X);
  ComputeVertexScales(fineVertices, fineTriangles);

  const double areaError = CheckSilhouettes(normals, fineVertices, fineTriangles);
  steps.NextInterval(100);
  if (CVGCancelled()) throw CVGException("task aborted before done");

  // Full stiffness along the normal, half in the tangent plane, towards the
  // offset the silhouettes ask for.
  const std::size_t n = X.size();
  std::vector<ZELPackedSymmetric3> blocks(n);
  std::vector<CVGFixedSizeVector<3>> targets(n);
  for (std::size_t i = 0; i < n; ++i) {
    const CVGVector3& N = normals[i];
    const double w = i < vertexWeights.size() ? vertexWeights[i] : 0.0;
    const double o = i < vertexOffsets.size() ? vertexOffsets[i] : 0.0;
    CVGFixedSizeMatrix<3, 3> M;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        const double nn = N[r] * N[c];
        M(r, c) = w * nn + 0.5 * w * ((r == c ? 1.0 : 0.0) - nn);
      }
    SetPackedSymmetric3(blocks[i], M);
    targets[i] = X[i] + o * N;
  }

  double change = 0.0;
  if (subdivisionMode) {
    const double factor = std::pow(4.0, static_cast<double>(levels)) / 16.0;
    ZELLinearSmoother smoother(alpha * factor, beta * factor, 1.0 / gamma, fineVertices, fineTriangles, {});
    smoother.Solve(X, blocks, targets, false);
    hvector<CVGFixedSizeVector<3>> fitTargets(X.data(), X.data() + X.size());
    change = converter->FitControlPoints(levels, fitTargets);
    vertices = converter->GetVertices();
    triangles = converter->GetTriangles();
  } else {
    ZELLinearSmoother smoother(alpha, beta, 1.0 / gamma, fineVertices, fineTriangles, {});
    change = smoother.Solve(X, blocks, targets, false);
    ToFloatVertices(X, vertices);
  }

  const int k = iterationCount;
  const bool converged = UpdateConvergence(areaError, change);
  if ((k + 1) % 5 == 0) RepairAndResample(scale, vertices, triangles);
  return converged;
}

void ZELSmoothMesh::RepairAndResample(const LengthScale& scale, hvector<ZELFloatVector3>& vertices,
                                      hvector<ZELSimpleTriangle>& triangles) {
  CVGIntervalProgressReporter steps;
  steps.NextInterval(20);
  const double eps = 0.0001 * scale.s;
  std::set<int> unstable;
  ZELDoubleVectors normals;
  const hvector<ZELFloatVector3> before = vertices;
  const hvector<ZELSimpleTriangle> beforeTriangles = triangles;
  if (!subdivisionMode) {
    FindUnstableVertices(normals, vertices, triangles, unstable);
    Trace("found %d unstable vertices", static_cast<int>(unstable.size()));
    // A small step inwards, so that touching sheets separate before the
    // intersection search.
    ZELDoubleVectors X;
    ToDoubleVertices(vertices, X);
    for (std::size_t i = 0; i < X.size(); ++i) X[i] -= eps * normals[i];
    ToFloatVertices(X, vertices);
  }
  hvector<ZELFloatVector3> repairedVertices = vertices;
  hvector<ZELSimpleTriangle> repairedTriangles = triangles;
  ZELFuseMesh fuse(vertices, triangles, ZELRepairSettings::Optimiser());
  const ZELRepairStatus status = fuse.Fuse(repairedVertices, repairedTriangles, unstable);
  if (status == ZELRepairStatus::GaveUp || status == ZELRepairStatus::NoTriangleLeft) {
    // A failed repair must not lose the surface: go on with the mesh as it
    // was before the pass.
    Trace("self-intersection repair %s: keeping the mesh from before it", ZELFuseStatusName(status));
    vertices = before;
    triangles = beforeTriangles;
  } else {
    if (status == ZELRepairStatus::Repaired) {
      vertices = repairedVertices;
      triangles = repairedTriangles;
    }
    if (!normals.empty()) {
      // Back out by the same step; vertices the repair added stay put.
      ZELDoubleVectors X;
      ToDoubleVertices(vertices, X);
      for (std::size_t i = 0; i < X.size() && i < normals.size(); ++i) X[i] += eps * normals[i];
      ToFloatVertices(X, vertices);
    }
  }

  steps.NextInterval(70);
  ZELDecimator(0, 0.01 * scale.A, 0.0, true).Decimate(vertices, triangles);

  steps.NextInterval(100);
  ZELDoubleVectors fresh;
  ComputeVertexNormals(fresh, vertices, triangles);
  Resample(scale.A, scale.B, fresh, vertices, triangles);
}
