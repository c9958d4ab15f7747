// The silhouette term of the mesh optimiser: outline samples against the
// masks' silhouettes, the spread of their offsets over the mesh and the
// re-pose of every camera.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <vector>

#include "Numerics/ZELLinearSmoother.h"
#include "core/CVGException.h"
#include "core/CVGProgress.h"
#include "core/CVGThreadPool.h"
#include "core/Trace.h"
#include "mesh/ZELArrayTriangulation.h"
#include "mesh/processing/ZELCameraRepose.h"
#include "mesh/processing/ZELSmoothMesh.h"
#include "silhouette/ZELKeyPointDetector.h"
#include "silhouette/ZELRasterPolygon.h"
#include "silhouette/ZELSharpnessMap.h"

namespace {

// The share of the outline pairs' weight that a camera's mat points get
// together in its re-pose.
constexpr double kMatPointShare = 10.0;

// The camera's viewing axis: the third row of its rotation.
CVGVector3 ViewingAxis(const CVGProjectiveImagingCalibratedCameraModel& camera) {
  const CVGFixedSizeMatrix<3, 3>& R = camera.Pose().Rotation();
  return {R(2, 0), R(2, 1), R(2, 2)};
}

}  // namespace

void ZELSmoothMesh::ResetSilhouetteOffsets() {
  vertexOffsets.assign(vertexScales.size(), 0.0);
  vertexWeights.assign(vertexScales.size(), 0.0);
  sampleCounts.assign(vertexScales.size(), 0.0);
}

void ZELSmoothMesh::AddSilhouetteOffset(int v, double offset, double weight) {
  const std::size_t i = static_cast<std::size_t>(v);
  vertexOffsets[i] += offset;
  vertexWeights[i] += weight;
  sampleCounts[i] += 1.0;
}

double ZELSmoothMesh::CheckSilhouettes(const ZELDoubleVectors& normals,
                                       const hvector<ZELFloatVector3>& vertices,
                                       const hvector<ZELSimpleTriangle>& triangles) {
  Trace("enter CheckSilhouettes");
  if (vertexScales.size() != vertices.size()) ComputeVertexScales(vertices, triangles);
  ResetSilhouetteOffsets();
  if (normals.size() < vertices.size())
    throw CVGException("CheckSilhouettes: fewer normals than vertices");
  if (maskMaps.size() < cameras.size())
    throw CVGException("CheckSilhouettes: the silhouette maps are not built");

  // The cameras' terms are measured side by side over the thread pool, a
  // batch of cameras at a time (the progress, its pause and its cancel
  // answer between batches); each camera records its offsets in order and
  // re-poses only itself. The offsets are then added camera by camera, in
  // the order one thread would add them, so the sums are the same on any
  // number of threads.
  const std::size_t count = cameras.size();
  const double subdivisionDivisor =
      subdivisionMode ? 16.0 / std::pow(4.0, static_cast<double>(levelCount)) : 1.0;
  struct Offset {
    int vertex;
    double offset, weight;
  };
  struct CameraTerm {
    double area = 0.0;
    std::vector<Offset> offsets;
  };
  std::vector<CameraTerm> terms(count);
  std::vector<hvector<CVGPoint3D>> modelList(count);
  std::vector<hvector<CVGPoint2D>> imageList(count);
  for (std::size_t i = 0; i < count; ++i) {
    modelList[i] = GetModelPoints(static_cast<int>(i));
    imageList[i] = GetImagePoints(static_cast<int>(i));
  }
  CVGPerspectiveCameraModel* cameraList = cameras.Write().data();

  // The work of camera i with a detector of its batch slot.
  auto measure = [&](std::size_t i, ZELKeyPointDetector& detector) {
    CameraTerm& term = terms[i];
    CVGPerspectiveCameraModel& camera = cameraList[i];
    const CVGPoint3D C = camera.CameraCentre();
    const CVGFixedSizeMatrix<3, 3> R = camera.Pose().Rotation();
    const CVGFixedSizeMatrix<3, 3> Rt = R.Transpose();
    CVGVector3 d = ViewingAxis(camera);

    std::vector<ZELEdgeKeyPoints> keyEdges;
    detector.FindKeyPoints(&camera, keyEdges);
    const ZELSharpnessMap& map = *constrainedMaps[i];
    term.area = CompareRasterPolygons(detector.outline, map.Silhouette(), 1.0);

    std::vector<CVGPoint3D> current, target;
    std::vector<float> pairWeights;
    for (const ZELEdgeKeyPoints& edge : keyEdges) {
      if (CVGCancelled()) return;
      const int ends[2] = {edge.vertexA, edge.vertexB};
      const CVGVector3& Na = normals[static_cast<std::size_t>(ends[0])];
      const CVGVector3& Nb = normals[static_cast<std::size_t>(ends[1])];
      // The surface faces the camera too directly at either end.
      if (std::abs(d.Dot(Na)) > 0.9 || std::abs(d.Dot(Nb)) > 0.9) continue;
      const CVGVector3 Pa = ZELVertexPosition(vertices, ends[0]), Pb = ZELVertexPosition(vertices, ends[1]);
      d = 0.5 * (Pa + Pb) - C.Vector();
      d /= d.Length();

      CVGVector2 q[2], B[2];
      for (int k = 0; k < 2; ++k) {
        const CVGVector3 rn = R * normals[static_cast<std::size_t>(ends[k])];
        q[k] = CVGVector2(-rn.x, -rn.y);
        const double length = q[k].Length();
        if (length > 1e-6) q[k] /= length;
        B[k] = camera.Project(CVGPoint3D(k == 0 ? Pa : Pb)).Vector();
      }
      CVGVector2 e = B[1] - B[0];
      const double l = e.Length();
      if (l < 1e-6) continue;
      e /= l;
      const double h = 2.0 * l / subdivisionDivisor;
      // Both projected normals must lie on one side of the edge.
      if (Cross(e, q[0]) < 0.0 || Cross(e, q[1]) < 0.0) continue;
      q[0] = q[1] = CVGVector2(-e.y, e.x);

      double S[2] = {0.0, 0.0}, W[2] = {0.0, 0.0};
      const double n = edge.sampleCount;
      for (double t : edge.weights) {
        const CVGVector2 sample = t * B[0] + (1.0 - t) * B[1];
        CVGVector2 u = t * q[0] + (1.0 - t) * q[1];
        u /= u.Length();
        bool found = false;
        CVGVector2 Q(0.0, 0.0);
        double distance = 0.0;
        map.LocateSilhouetteEdge(sample, u, h, l, found, Q, distance);
        const double o = (Q - sample).Dot(q[0]);
        S[0] += o * t / n;
        W[0] += t / n;
        S[1] += o * (1.0 - t) / n;
        W[1] += (1.0 - t) / n;
      }
      for (int k = 0; k < 2; ++k) {
        if (!(W[k] > 1e-6)) continue;
        const double m = S[k] / W[k];
        const CVGPoint3D c0 = camera.ImageToCamera(CVGPoint2D(B[k].x, B[k].y));
        const CVGVector2 moved = B[k] + m * q[k];
        const CVGPoint3D c1 = camera.ImageToCamera(CVGPoint2D(moved.x, moved.y));
        const CVGVector3 w = Rt * (c1 - c0);
        const CVGVector3 P = k == 0 ? Pa : Pb;
        const CVGVector3& N = normals[static_cast<std::size_t>(ends[k])];
        const double r = (P - C.Vector()).Length();
        const double delta = r * N.Dot(w);
        term.offsets.push_back({ends[k], W[k] * delta, W[k]});
        current.push_back(CVGPoint3D(P));
        target.push_back(CVGPoint3D(P + delta * N));
        pairWeights.push_back(static_cast<float>(W[k]));
      }
    }
    // The mat points together weigh ten times the outline pairs: outline
    // pairs lie at nearly one depth, where a turn of the camera and a
    // sideways move look alike, and at a tenth of their weight the mat
    // points could not hold a located camera in place. The move is kept
    // only when it lowers the combined error without fitting the mat points
    // worse; otherwise the camera stays as it was.
    const std::size_t outlinePairs = current.size();
    const hvector<CVGPoint3D>& modelPoints = modelList[i];
    const hvector<CVGPoint2D>& imagePoints = imageList[i];
    AddCorrespondencePairs(current, target, pairWeights, modelPoints, imagePoints, camera, kMatPointShare);
    const std::vector<CVGPoint3D> fitCurrent = current, fitTarget = target;
    const CVGPerspectiveCameraModel located = camera;
    FitRotationSVD(current, target, pairWeights, camera);
    if (!ReposeLowersError(fitCurrent, fitTarget, pairWeights, outlinePairs, modelPoints, imagePoints, located,
                           camera)) {
      Trace("camera %d keeps its pose", static_cast<int>(i));
      camera = located;
    }
  };

  CVGThreadPool& pool = CVGThreadPool::Current();
  const std::size_t batch = static_cast<std::size_t>(std::max(1, pool.Threads()));
  // One detector per slot of a batch, all reading one mesh; every projected
  // outline edge is sampled 8 times.
  ZELArrayTriangulation mesh(vertices, triangles);
  std::vector<std::unique_ptr<ZELKeyPointDetector>> detectors;
  for (std::size_t k = 0; k < std::min(batch, count); ++k) {
    detectors.push_back(std::make_unique<ZELKeyPointDetector>(1.0, 0.5, 8, 8));
    detectors.back()->SetTriangulation(&mesh);
  }
  CVGIterativeProgressReporter cameraProgress(static_cast<int>(count), "");
  for (std::size_t begin = 0; begin < count; begin += batch) {
    const std::size_t size = std::min(batch, count - begin);
    for (std::size_t k = 0; k < size; ++k) cameraProgress.NextIteration();
    if (CVGCancelled()) return 0.0;
    pool.Run(static_cast<int>(size), [&](int k) {
      measure(begin + static_cast<std::size_t>(k), *detectors[static_cast<std::size_t>(k)]);
    });
  }
  if (CVGCancelled()) return 0.0;
  double total = 0.0;
  for (const CameraTerm& term : terms) {
    total += term.area;
    for (const Offset& o : term.offsets) AddSilhouetteOffset(o.vertex, o.offset, o.weight);
  }
  Trace("total area difference %e", total);

  for (std::size_t v = 0; v < sampleCounts.size(); ++v) {
    const double K = sampleCounts[v];
    if (K > 1e-10) {
      vertexOffsets[v] *= 2.0 / K;
      vertexWeights[v] *= 2.0 / K;
    }
  }
  SpreadSilhouetteOffsets(vertices, triangles);
  NormaliseSilhouetteOffsets();
  Trace("exit CheckSilhouettes");
  return total;
}

void ZELSmoothMesh::SpreadSilhouetteOffsets(const hvector<ZELFloatVector3>& vertices,
                                            const hvector<ZELSimpleTriangle>& triangles) {
  ZELDoubleVectors normals;
  ComputeVertexNormals(normals, vertices, triangles);
  const std::vector<int> classes = ClassifyVertexVisibility(normals, vertices);
  const std::vector<float> heights = ComputeConcavityHeights(normals, vertices, triangles);
  // Defaults for the vertices the outline said nothing about.
  for (std::size_t v = 0; v < vertexOffsets.size(); ++v) {
    if (!(sampleCounts[v] < 1e-20)) continue;
    if (classes[v] == 2) {
      vertexWeights[v] = 0.5;
      vertexOffsets[v] = -0.5 * vertexScales[v];
    } else if (classes[v] == 0 && heights[v] > 0.0f) {
      vertexWeights[v] = 0.5;
      vertexOffsets[v] = 0.5 * static_cast<double>(heights[v]);
    }
  }
  GrowSilhouetteRings(triangles);

  ZELLinearSmoother smoother(beta / 8.0, 0.0, 1.0 / spreading, vertices, triangles, {});
  smoother.SmoothWeights(vertexWeights);
  smoother.SmoothWeights(vertexOffsets);
  for (double& w : vertexWeights)
    if (w < 0.0) w = 0.0;
}

ZELSmoothMesh::Rings ZELSmoothMesh::GrowSilhouetteRings(
    const hvector<ZELSimpleTriangle>& triangles) {
  const std::size_t n = vertexWeights.size();
  Rings rings;
  rings.levels.assign(n, kUnreached);
  std::vector<int> contributors(n, 0);
  for (std::size_t v = 0; v < n; ++v)
    if (vertexWeights[v] > 0.0) rings.levels[v] = 0;
  for (int level = 1;; ++level) {
    bool added = false;
    for (const ZELSimpleTriangle& t : triangles)
      for (int k = 0; k < 3; ++k) {
        const std::size_t O = static_cast<std::size_t>(t[k]);
        const std::size_t X = static_cast<std::size_t>(t[(k + 1) % 3]);
        if (rings.levels[O] < level || rings.levels[X] != level - 1) continue;
        if (!(vertexScales[O] / vertexScales[X] >= 0.75)) continue;
        if (rings.levels[O] == kUnreached) {
          rings.levels[O] = level;
          contributors[O] = 0;
          vertexOffsets[O] = 0.0;
          vertexWeights[O] = 0.0;
        }
        vertexOffsets[O] += vertexOffsets[X];
        vertexWeights[O] += vertexWeights[X];
        ++contributors[O];
        added = true;
      }
    if (!added) {
      rings.J = level;
      break;
    }
    for (std::size_t v = 0; v < n; ++v)
      if (rings.levels[v] == level) {
        vertexOffsets[v] /= contributors[v];
        vertexWeights[v] /= contributors[v];
      }
  }
  // Fall-off: 1 on the outline, 0 from ring J on.
  for (std::size_t v = 0; v < n; ++v) {
    double f = 0.0;
    if (rings.levels[v] != kUnreached) {
      const double g = static_cast<double>(rings.levels[v]) / rings.J;
      f = std::max(0.0, (std::pow(4.0, -g * g) - 0.25) / 0.75);
    }
    vertexOffsets[v] *= f;
    vertexWeights[v] *= f;
  }
  return rings;
}

void ZELSmoothMesh::NormaliseSilhouetteOffsets() {
  for (std::size_t v = 0; v < vertexWeights.size(); ++v) {
    if (vertexWeights[v] > 1e-10) {
      vertexOffsets[v] /= vertexWeights[v];
    } else {
      vertexOffsets[v] = 0.0;
      vertexWeights[v] = 0.0;
    }
  }
}

std::vector<int> ZELSmoothMesh::ClassifyVertexVisibility(
    const ZELDoubleVectors& normals, const hvector<ZELFloatVector3>& vertices) const {
  // Every vertex is judged on its own, so bands of vertices run side by side.
  std::vector<int> classes(vertices.size(), 0);
  const std::size_t views = std::min(cameras.size(), maskMaps.size());
  const hvector<CVGPerspectiveCameraModel>& cameraList = cameras;
  CVGParallelRows(static_cast<int>(vertices.size()), vertices.size() * views * 64, [&](int begin, int end) {
    for (std::size_t v = static_cast<std::size_t>(begin); v < static_cast<std::size_t>(end); ++v) {
      const CVGPoint3D P(ZELVertexPosition(vertices, static_cast<int>(v)));
      double sum = 0.0;
      for (std::size_t j = 0; j < views; ++j) {
        const CVGPerspectiveCameraModel& camera = cameraList[j];
        const double m = std::abs(ViewingAxis(camera).Dot(normals[v]));
        const CVGPoint2D p = camera.Project(P);
        if (maskMaps[j]->IsInsideSilhouette(p.Vector())) {
          sum += m * m;
        } else {
          classes[v] = 1;
          sum -= 2.0 * m * m;
        }
      }
      if (sum < 0.0) classes[v] = 2;
    }
  });
  return classes;
}

std::vector<float> ZELSmoothMesh::ComputeConcavityHeights(
    const ZELDoubleVectors& normals, const hvector<ZELFloatVector3>& vertices,
    const hvector<ZELSimpleTriangle>& triangles) const {
  std::vector<float> heights(vertices.size(), -1e6f);
  for (const ZELSimpleTriangle& t : triangles)
    for (int k = 0; k < 3; ++k) {
      const int v = t[k], u = t[(k + 1) % 3];
      const double c =
          (ZELVertexPosition(vertices, v) - ZELVertexPosition(vertices, u)).Dot(normals[static_cast<std::size_t>(u)]);
      float& h = heights[static_cast<std::size_t>(u)];
      h = std::max(h, static_cast<float>(c));
    }
  return heights;
}
