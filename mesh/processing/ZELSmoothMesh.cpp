/*
 * Does the groundwork for fitting a mesh to silhouettes: vertex normals and fold detection,
 * conversions between float and double vertices, quality settings, and the masks and maps the
 * outline is matched against. InitialiseSnake carries the main path: it unpacks each mask, has
 * BuildConstrainedMask cut it down around the mesh when constrainInside is set, and stores the
 * resulting maps in image order. Both normal functions start from the same area-weighted sums and
 * differ in how they treat sums that are too short. SetQuality must come before ComputeLengthScale
 * for its step fraction to count. The lists of cameras, masks and maps share one index per image.
 */
#include "mesh/processing/ZELSmoothMesh.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "core/CVGException.h"
#include "core/CVGProgress.h"
#include "core/Trace.h"
#include "mesh/ZELArrayTriangulation.h"
#include "mesh/ZELObjectSize.h"
#include "silhouette/ZELBoundaryTracer.h"
#include "silhouette/ZELSharpnessMap.h"

namespace {

// (p1 - p0) x (p2 - p0) in doubles: twice the area along the unit normal.
CVGVector3 FaceCross(const hvector<ZELFloatVector3>& vertices, const ZELSimpleTriangle& t) {
  const CVGVector3 p0 = ZELVertexPosition(vertices, t[0]);
  return Cross(ZELVertexPosition(vertices, t[1]) - p0, ZELVertexPosition(vertices, t[2]) - p0);
}

// The unnormalised sums of the face crosses at every vertex.
void SumFaceCrosses(ZELDoubleVectors& normals, const hvector<ZELFloatVector3>& vertices,
                    const hvector<ZELSimpleTriangle>& triangles) {
  // Starting from zero for every vertex drops whatever the caller's vector held, and leaves a
  // vertex on no triangle with a zero sum. Triangle indices are used unchecked below, so each must
  // lie in the vertex list.
  normals.assign(vertices.size(), CVGVector3(0.0, 0.0, 0.0));
  for (const ZELSimpleTriangle& t : triangles) {
    const CVGVector3 c = FaceCross(vertices, t);
    for (int k = 0; k < 3; ++k) normals[static_cast<std::size_t>(t[k])] += c;
  }
}

}  // namespace

void ComputeVertexNormals(ZELDoubleVectors& normals, const hvector<ZELFloatVector3>& vertices,
                          const hvector<ZELSimpleTriangle>& triangles) {
  SumFaceCrosses(normals, vertices, triangles);
  for (CVGVector3& n : normals) {
    const double length = n.Length();
    if (length > 0.0)
      n /= length;
    else
      Trace("WARNING undefined normal!");
  }
}

void FindUnstableVertices(ZELDoubleVectors& normals, const hvector<ZELFloatVector3>& vertices,
                          const hvector<ZELSimpleTriangle>& triangles, std::set<int>& set) {
  // The normals are an output too: RepairAndResample steps the vertices inwards along them and
  // back out after the repair. A vertex whose sum is too short keeps that tiny vector, so those
  // steps hardly move it.
  SumFaceCrosses(normals, vertices, triangles);
  const std::size_t n = normals.size();
  std::vector<char> marked(n, 0);
  for (std::size_t v = 0; v < n; ++v) {
    const double length = normals[v].Length();
    if (length >= 1e-10)
      normals[v] /= length;
    else
      marked[v] = 1;
  }
  // 1.0 is the largest cosine two unit vectors can have, so the first usable face replaces it or
  // equals it. A vertex marked for its short sum gets cosines near 0, which ranks it as less
  // folded than one with a clearly negative cosine.
  std::vector<double> lowest(n, 1.0);
  for (const ZELSimpleTriangle& t : triangles) {
    CVGVector3 f = FaceCross(vertices, t);
    const double length = f.Length();
    // A face with almost no area has no dependable direction, and dividing by its length would
    // blow up rounding noise. The negated test also skips a length that is not a number.
    if (!(length > 1e-10)) continue;
    f /= length;
    for (int k = 0; k < 3; ++k) {
      const std::size_t v = static_cast<std::size_t>(t[k]);
      const double c = normals[v].Dot(f);
      lowest[v] = std::min(lowest[v], c);
      // Written as a negation so that a cosine that is not a number marks the vertex as well. 0.1
      // corresponds to about 84 degrees between face and vertex normal.
      if (!(c >= 0.1)) marked[v] = 1;
    }
  }
  // Thins the marks so that no triangle edge keeps two marked ends. With lowest cosines of -0.3
  // and 0.05, the end with 0.05 is cleared. Marks are cleared during the walk, so a cleared vertex
  // no longer competes with its other neighbours and the result depends on triangle order.
  for (const ZELSimpleTriangle& t : triangles)
    for (int k = 0; k < 3; ++k) {
      const std::size_t a = static_cast<std::size_t>(t[k]);
      const std::size_t b = static_cast<std::size_t>(t[(k + 1) % 3]);
      if (!marked[a] || !marked[b]) continue;
      if (lowest[b] > lowest[a])
        marked[b] = 0;
      else
        marked[a] = 0;
    }
  set.clear();
  for (std::size_t v = 0; v < n; ++v)
    if (marked[v]) set.insert(static_cast<int>(v));
}

void ToDoubleVertices(const hvector<ZELFloatVector3>& vertices, ZELDoubleVectors& out) {
  out.resize(vertices.size());
  for (std::size_t i = 0; i < vertices.size(); ++i) out[i] = ZELVertexPosition(vertices, static_cast<int>(i));
}

void ToFloatVertices(const ZELDoubleVectors& vertices, hvector<ZELFloatVector3>& out) {
  hvector<ZELFloatVector3> fresh;
  fresh.reserve(vertices.size());
  for (const CVGVector3& v : vertices)
    fresh.push_back({static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)});
  out = fresh;
}

// Entries below the diagonal are not read, so m must already be symmetric; the stiffness blocks
// Iterate builds from N[r] * N[c] are.
void SetPackedSymmetric3(ZELPackedSymmetric3& packed, const CVGFixedSizeMatrix<3, 3>& m) {
  packed = {m(0, 0), m(0, 1), m(1, 1), m(0, 2), m(1, 2), m(2, 2)};
}

// out may be the same record as a or b, because each element is read before it is written and no
// other element depends on it.
void AddSixVectors(ZELPackedSymmetric3& out, const ZELPackedSymmetric3& a,
                   const ZELPackedSymmetric3& b) {
  for (std::size_t i = 0; i < 6; ++i) out[i] = a[i] + b[i];
}

ZELSmoothMesh::ZELSmoothMesh(hvector<CVGPerspectiveCameraModel> camerasIn,
                             hvector<CVGPackedArray2D<char>> masksIn, bool subdivisionModeIn,
                             int maxLevelIn, bool constrainInsideIn)
    : subdivisionMode(subdivisionModeIn),
      maxLevel(maxLevelIn),
      cameras(std::move(camerasIn)),
      masks(std::move(masksIn)),
      constrainInside(constrainInsideIn) {}

// Defined here because the header only forward-declares ZELArrayTriangulation, and the unique_ptr
// member needs the complete type to delete it.
ZELSmoothMesh::~ZELSmoothMesh() = default;

void ZELSmoothMesh::SetQuality(int level) {
  // All four values are set before the switch, so changing the level leaves nothing behind from
  // the previous one. Level 1 and unknown levels simply keep these.
  alpha = 0.0;
  beta = 8.0;
  gamma = 8.0;
  stepFraction = 0.005;
  switch (level) {
    case 0:
      stepFraction = 0.02;
      break;
    case 2:
      stepFraction = 0.0025;
      beta = 16.0;
      break;
    default:
      break;
  }
}

ZELSmoothMesh::LengthScale ZELSmoothMesh::ComputeLengthScale(
    const hvector<ZELFloatVector3>& vertices) const {
  LengthScale scale;
  scale.s = ZELObjectSize(vertices);
  scale.h = scale.s * stepFraction;
  // In subdivision mode the lengths apply to the control mesh, which is coarser than the surface
  // being optimised. At level 1 a diagonal of 2 gives h = 0.01, raised here to 0.16, so A = 0.032
  // and B = 0.08.
  if (subdivisionMode) scale.h *= 16.0;
  scale.A = 0.2 * scale.h;
  scale.B = 0.5 * scale.h;
  return scale;
}

void ZELSmoothMesh::GetCamera(int i, CVGPerspectiveCameraModel& camera) {
  // i must lie between 0 and GetCameraCount() - 1; unlike the point getters below, this one has no
  // empty answer to fall back on.
  camera = cameras.Write()[static_cast<std::size_t>(i)];
}

void ZELSmoothMesh::SetCorrespondences(hvector<hvector<CVGPoint2D>> lists2D,
                                       hvector<hvector<CVGPoint3D>> lists3D) {
  imagePoints = std::move(lists2D);
  modelPoints = std::move(lists3D);
}

hvector<CVGPoint2D> ZELSmoothMesh::GetImagePoints(int i) {
  if (i < 0 || static_cast<std::size_t>(i) >= imagePoints.size()) return {};
  return imagePoints.Write()[static_cast<std::size_t>(i)];
}

hvector<CVGPoint3D> ZELSmoothMesh::GetModelPoints(int i) {
  if (i < 0 || static_cast<std::size_t>(i) >= modelPoints.size()) return {};
  return modelPoints.Write()[static_cast<std::size_t>(i)];
}

void ZELSmoothMesh::ComputeVertexScales(const hvector<ZELFloatVector3>& vertices,
                                        const hvector<ZELSimpleTriangle>& triangles) {
  vertexScales.assign(vertices.size(), 1e6);
  // An edge shared by two triangles is measured twice, which a minimum does not mind. In a lone
  // triangle with sides 3, 4 and 5, the two ends of side 3 get 3 and the remaining vertex gets 4.
  for (const ZELSimpleTriangle& t : triangles)
    for (int k = 0; k < 3; ++k) {
      const int a = t[k], b = t[(k + 1) % 3];
      const double length = (ZELVertexPosition(vertices, a) - ZELVertexPosition(vertices, b)).Length();
      double& sa = vertexScales[static_cast<std::size_t>(a)];
      double& sb = vertexScales[static_cast<std::size_t>(b)];
      sa = std::min(sa, length);
      sb = std::min(sb, length);
    }
}

void ZELCpuCoverageRenderer::RenderCoverage(const CVGPerspectiveCameraModel& camera, int width, int height,
                                            const hvector<ZELFloatVector3>& vertices,
                                            const hvector<ZELSimpleTriangle>& triangles,
                                            CVGMemoryArray2D<char>& out, int background, int foreground) {
  if (out.Width() != width || out.Height() != height) out.Resize(width, height);
  for (auto& pixel : out) pixel.value = static_cast<char>(background);
  std::vector<CVGVector2> projected(vertices.size());
  std::vector<bool> done(vertices.size(), false);
  // Projects a vertex on first use and keeps the result, since neighbouring triangles share
  // vertices. Vertices used only by skipped triangles are not projected at all. The returned
  // reference stays valid because the vector is never resized.
  auto at = [&](int v) -> const CVGVector2& {
    const std::size_t i = static_cast<std::size_t>(v);
    if (!done[i]) {
      projected[i] = camera.Project(CVGPoint3D(ZELVertexPosition(vertices, v))).Vector();
      done[i] = true;
    }
    return projected[i];
  };
  for (const ZELSimpleTriangle& t : triangles) {
    // A first index of -1 marks an entry that is no triangle; it has to be skipped before the
    // index reaches the projection cache.
    if (t[0] == -1) continue;
    const CVGVector2 p[3] = {at(t[0]), at(t[1]), at(t[2])};
    const double area = Cross(p[1] - p[0], p[2] - p[0]);
    if (area == 0.0) continue;
    // Multiplying the edge tests by the sign makes them independent of winding, so triangles
    // facing away from the camera are filled too, as an outline requires.
    const double sign = area > 0.0 ? 1.0 : -1.0;
    // Pixel (c, r) has its centre at (c, r), the camera's frame.
    const double lowX = std::min({p[0].x, p[1].x, p[2].x}), highX = std::max({p[0].x, p[1].x, p[2].x});
    const double lowY = std::min({p[0].y, p[1].y, p[2].y}), highY = std::max({p[0].y, p[1].y, p[2].y});
    // Rounding the low bound up and the high bound down keeps just the pixel centres inside the
    // box: x from 2.3 to 5.7 gives columns 3 to 5. A box just left of the image, ending at -3,
    // gives c1 = -3 below c0 = 0, so the loop does not run.
    const int c0 = std::max(0, static_cast<int>(std::ceil(std::max(lowX, -1.0))));
    const int c1 = std::min(width - 1, static_cast<int>(std::floor(std::min(highX, double(width)))));
    const int r0 = std::max(0, static_cast<int>(std::ceil(std::max(lowY, -1.0))));
    const int r1 = std::min(height - 1, static_cast<int>(std::floor(std::min(highY, double(height)))));
    for (int r = r0; r <= r1; ++r) {
      auto* row = out.Row(r);
      for (int c = c0; c <= c1; ++c) {
        const CVGVector2 q(c, r);
        bool inside = true;
        for (int k = 0; k < 3 && inside; ++k)
          inside = sign * Cross(p[(k + 1) % 3] - p[k], q - p[k]) >= 0.0;
        if (inside) row[c].value = static_cast<char>(foreground);
      }
    }
  }
}

CVGMemoryArray2D<char> BuildConstrainedMask(const hvector<ZELFloatVector3>& vertices,
                                            const hvector<ZELSimpleTriangle>& triangles,
                                            const CVGPerspectiveCameraModel& camera,
                                            const CVGMemoryArray2D<char>& mask, ZELCoverageRenderer& renderer) {
  const int w = mask.Width(), h = mask.Height();
  CVGMemoryArray2D<char> result(w, h);
  CVGMemoryArray2D<char> uncovered(w, h);
  // Background 1 and foreground 0 follow the masks' own convention, so the result can be combined
  // with the mask directly.
  renderer.RenderCoverage(camera, w, h, vertices, triangles, uncovered, 1, 0);
  // 1 only where no covered pixel lies within two pixels.
  CVGMemoryArray2D<char> far(w, h);
  BoxFractionFilter(uncovered, far, 2, 1, 0.0001);
  for (int y = 0; y < h; ++y) {
    const auto* in = mask.ConstRow(y);
    const auto* f = far.ConstRow(y);
    auto* out = result.Row(y);
    // A pixel remains object (0) only if the mask says object and the mesh's coverage is near; a 1
    // from either side makes it background.
    for (int x = 0; x < w; ++x) out[x].value = static_cast<char>(in[x].value | f[x].value);
  }
  return result;
}

void ZELSmoothMesh::InitialiseSnake(const hvector<ZELFloatVector3>& vertices,
                                    const hvector<ZELSimpleTriangle>& triangles) {
  CVGIterativeProgressReporter progress(static_cast<int>(masks.size()), "");
  for (std::size_t i = 0; i < masks.size(); ++i) {
    progress.NextIteration();
    if (CVGCancelled()) throw CVGException("aborted before task done");
    // The number of finished maps serves as the resume point. If a call is cancelled after three
    // images, the next one skips 0 to 2 and goes on with 3. Finished images are not rebuilt, so a
    // constrained mask keeps the shape of the mesh it was made from.
    if (i < maskMaps.size()) continue;
    const CVGMemoryArray2D<char> mask = masks[i].Unpack();
    if (constrainInside) {
      // The mesh is read only on this path; without constrainInside the vertices and triangles
      // have no influence on the maps.
      const CVGMemoryArray2D<char> matched = BuildConstrainedMask(vertices, triangles, cameras[i], mask, *coverage);
      constrainedMasks.push_back(CVGPackedArray2D<char>(matched));
      Trace("building sharpness map %d", static_cast<int>(i));
      maskMaps.push_back(std::make_shared<const ZELSharpnessMap>(mask));
      constrainedMaps.push_back(std::make_shared<const ZELSharpnessMap>(matched));
      continue;
    }
    // The matched mask is the mask itself, so both lists hold one map of it.
    constrainedMasks.push_back(masks[i]);
    Trace("building sharpness map %d", static_cast<int>(i));
    const std::shared_ptr<const ZELSharpnessMap> map = std::make_shared<const ZELSharpnessMap>(mask);
    maskMaps.push_back(map);
    constrainedMaps.push_back(map);
  }
}
