// The engine operations that keep the model at a chosen level of detail.
//
// Workers (surface generation, the optimiser) run these while the user
// interface draws the model under the engine lock, so each operation reads
// what it needs under the lock, works on its own copies, and publishes every
// result by assignment in one hold of the lock.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <memory>
#include <utility>
#include <vector>

#include "core/CVGException.h"
#include "core/CVGProgress.h"
#include "core/CVGRandom.h"
#include "core/Trace.h"
#include "engine/ZEL.h"
#include "mesh/ZELArrayTriangulation.h"
#include "mesh/ZELDecimator.h"
#include "mesh/ZELMeshRepair.h"
#include "mesh/ZELObjectSize.h"
#include "mesh/ZELSubdivideMesh.h"
#include "mesh/processing/ZELDetailLevels.h"

// Shows a model at a requested level of detail, cuts it at a height, and hands out normals for
// drawing. A plain model is decimated once into a full-detail list and a collapse map, and a level
// is then derived from these by keeping the first vertices and mapping the triangle corners onto
// them. A model with a base mesh is subdivided instead, to the first level with at least the
// requested number of triangles. SetTriangleCount calls SetupDecimation when no levels are stored,
// and clipping stores a new set for the cut surface. Changes to the geometry here also empty the
// cached normals, which GetVertexNormals rebuilds when next asked.
int SubdivisionLevelFor(int detail, const ZELPrivateData& data) {
  const auto base = static_cast<long long>(data.baseTriangles.size());
  if (base == 0) return 0;
  int n = 0;
  // One subdivision step turns a triangle into four: with 500 base triangles and a detail of 5000,
  // count runs 500, 2000, 8000 and the level is 2.
  for (long long count = base; count < detail; count *= 4) ++n;
  return n;
}

namespace {

// The same shared body: the list was not replaced or changed meanwhile.
template <class T>
bool SameList(const hvector<T>& a, const hvector<T>& b) {
  // Compares addresses, not contents, so an equal list in another body counts as changed. The
  // caller's copy keeps the old body alive, so a new list cannot turn up at its address.
  return std::as_const(a).data() == std::as_const(b).data() && a.size() == b.size();
}

}  // namespace

// Copies the model under the lock, decimates the copies without it, and publishes under a second
// hold only if the model is still the one copied. The early returns leave no levels behind, which
// SetTriangleCount notices by the empty decimatedTriangles. With a base mesh only the detail range
// is set.
void ZEL::SetupDecimation() {
  ZELPrivateData& d = *data;
  hvector<ZELFloatVector3> vertices;
  hvector<ZELSimpleTriangle> triangles;
  hvector<unsigned char> locks;
  bool textured = false;
  {
    ZELLockGuard guard(d);
    if (!d.hasModel) return;
    if (d.HasBaseMesh()) {
      d.vertexNormals = hvector<ZELFloatVector3>();
      d.currentDetail = static_cast<int>(d.baseTriangles.size());
      // Two subdivision steps, 4 * 4: 500 base triangles allow up to 8000. Detail counts triangles
      // here, but vertices for a decimated model.
      d.maxDetail = 16 * d.currentDetail;
      return;
    }
    textured = d.textured;
    // A textured model without patches keeps its single level.
    if (textured && !d.texturePatches) return;
    vertices = d.vertices;
    triangles = d.triangles;
    if (textured) {
      // Patch borders stay where they are: their vertices are locked.
      const ZELArrayTriangulation mesh(vertices, triangles);
      locks = d.texturePatches->MarkPatchBoundaryVertices(mesh);
    }
  }
  // The decimator rewrites vertices and triangles in place, so the lists as read are kept for the
  // comparison before publishing.
  const hvector<ZELFloatVector3> givenVertices = vertices;
  const hvector<ZELSimpleTriangle> givenTriangles = triangles;

  CVGRunningProgressReporter reporter("Setting up decimation");
  reporter.Start();
  ZELDecimator decimator(0, 1e6, static_cast<double>(0.1f), false);
  int minimum = 0;
  const std::span<const std::uint8_t> flags(reinterpret_cast<const std::uint8_t*>(std::as_const(locks).data()),
                                            locks.size());
  // The minimum comes back as the coarsest detail these levels can show; SetTriangleCount raises
  // smaller requests to it.
  hvector<int> map = decimator.DecimateWithMap(vertices, triangles, minimum, flags);
  reporter.Stop();
  if (CVGProgressManager::Instance().IsCancelled()) return;

  ZELLockGuard guard(d);
  // A model replaced meanwhile keeps its own (empty) levels.
  if (!d.hasModel || !SameList(d.vertices, givenVertices) || !SameList(d.triangles, givenTriangles)) return;
  d.vertexNormals = hvector<ZELFloatVector3>();
  d.vertices = vertices;
  d.triangles = triangles;
  d.decimatedVertices = vertices;
  d.decimatedTriangles = triangles;
  d.decimationSequence = map;
  // This is the lower end of the range, not the level now shown, which is the full one.
  d.currentDetail = minimum;
  d.maxDetail = static_cast<int>(vertices.size());
  // Entry k must belong to triangle k of decimatedTriangles: SetTriangleCount reads the two lists
  // side by side and throws if their lengths differ.
  if (textured) d.decimationTexCoordTriangles = d.texCoordTriangles;
}

// For a decimated model both the argument and the result count vertices, despite the name; with a
// base mesh they count triangles. The result may differ from the request, because it is clamped or
// rounded up to a whole subdivision level.
int ZEL::SetTriangleCount(int detail) {
  ZELPrivateData& d = *data;
  bool subdivision = false;
  {
    ZELLockGuard guard(d);
    subdivision = d.HasBaseMesh();
  }
  if (subdivision) {
    int level = 0;
    int current = 0;
    bool rebuildTexture = false;
    {
      ZELLockGuard guard(d);
      level = SubdivisionLevelFor(detail, d);
      current = d.GetSubdivisionLevels();
      rebuildTexture = d.textured && d.texturePatches;
    }
    if (level != current) {
      d.SubdivideBaseMesh(level);
      if (rebuildTexture) LoadTexturedModel(nullptr, 6, true);
    }
    ZELLockGuard guard(d);
    return static_cast<int>(d.triangles.size());
  }

  bool textured = false;
  hvector<ZELFloatVector3> fullVertices;
  hvector<ZELSimpleTriangle> fullTriangles;
  hvector<ZELSimpleTriangle> fullTexTriangles;
  hvector<int> map;
  int coarsest = 0;
  ZELPatchRecord record;
  {
    ZELLockGuard guard(d);
    detail = std::min(detail, d.maxDetail);
    textured = d.textured;
    if (detail == static_cast<int>(d.vertices.size()) || (textured && !d.texturePatches)) return detail;
  }
  // The first pass looks for stored levels and, if there are none, has them made; the second picks
  // up the result. The set-up runs between the two holds of the lock, so the views can draw during
  // the long decimation.
  for (int attempt = 0; attempt < 2; ++attempt) {
    {
      ZELLockGuard guard(d);
      if (!d.decimatedTriangles.empty()) {
        fullVertices = d.decimatedVertices;
        fullTriangles = d.decimatedTriangles;
        fullTexTriangles = d.decimationTexCoordTriangles;
        map = d.decimationSequence;
        coarsest = d.currentDetail;
        if (textured) record = d.texturePatches->GetPatchRecord();
        break;
      }
      // No levels, and none could be made (no model, or a cancelled set-up):
      // the model stays as shown.
      if (attempt == 1) return static_cast<int>(d.vertices.size());
    }
    SetupDecimation();
  }
  // With levels from 40 to 1000 vertices, a request for 10 becomes 40 and one for 5000 becomes
  // 1000. The upper bound also keeps the copy of the first vertices below inside the list.
  detail = std::min(std::max(detail, coarsest), static_cast<int>(fullVertices.size()));

  // Patch of each full-detail triangle: consecutive runs of the list.
  std::vector<int> patchOf;
  std::vector<std::size_t> patchStart;
  if (textured) {
    if (fullTexTriangles.size() != fullTriangles.size())
      throw CVGException("texture coordinates do not match the model");
    for (std::size_t p = 0; p < record.patchSizes.size(); ++p) {
      patchStart.push_back(patchOf.size());
      for (int k = 0; k < record.patchSizes[p]; ++k) patchOf.push_back(static_cast<int>(p));
    }
    // The extra last entry lets patch p end at patchStart[p + 1]. Patch sizes 3 and 2 give patchOf
    // 0, 0, 0, 1, 1 and patchStart 0, 3, 5.
    patchStart.push_back(patchOf.size());
    if (patchOf.size() != fullTriangles.size()) throw CVGException("texture patches do not cover the model");
  }

  const std::span<const int> mapView(std::as_const(map).data(), map.size());
  const std::span<const ZELSimpleTriangle> full(std::as_const(fullTriangles).data(), fullTriangles.size());
  const std::span<const ZELSimpleTriangle> fullTex(std::as_const(fullTexTriangles).data(),
                                                       fullTexTriangles.size());
  hvector<ZELSimpleTriangle> levelTriangles;
  hvector<ZELSimpleTriangle> levelTex;
  hvector<int> kept(static_cast<int>(record.patchSizes.size()), 0);
  for (std::size_t k = 0; k < full.size(); ++k) {
    const ZELSimpleTriangle& t = full[k];
    ZELSimpleTriangle m;
    for (int c = 0; c < 3; ++c) m[c] = MapCollapsedVertex(t[c], detail, mapView);
    // Two corners on one vertex mean that the triangle has collapsed. Skipping it before anything
    // else is recorded keeps levelTex in step with levelTriangles and the patch counts right.
    if (m[0] == m[1] || m[1] == m[2] || m[0] == m[2]) continue;
    levelTriangles.push_back(m);
    if (!textured) continue;
    const int p = patchOf[k];
    ZELSimpleTriangle tex = fullTex[k];
    const std::size_t first = patchStart[static_cast<std::size_t>(p)];
    const std::size_t count = patchStart[static_cast<std::size_t>(p) + 1] - first;
    for (int c = 0; c < 3; ++c) {
      if (m[c] == t[c]) continue;
      // A vertex that the patch does not hold keeps the corner's coordinate.
      const int found = FindPatchTexCoord(m[c], full.subspan(first, count), fullTex.subspan(first, count));
      if (found >= 0) tex[c] = found;
    }
    levelTex.push_back(tex);
    ++kept[static_cast<std::size_t>(p)];
  }
  // The full list is ordered so that a level's vertices come first: a detail of 300 takes vertices
  // 0 to 299, and the mapped corners index into just these.
  hvector<ZELFloatVector3> levelVertices(std::as_const(fullVertices).data(),
                                              std::as_const(fullVertices).data() + detail);

  ZELLockGuard guard(d);
  // Levels replaced meanwhile: this level belongs to another model.
  if (!SameList(d.decimatedTriangles, fullTriangles) || !SameList(d.decimationSequence, map)) {
    return static_cast<int>(d.vertices.size());
  }
  d.vertexNormals = hvector<ZELFloatVector3>();
  d.vertices = levelVertices;
  d.triangles = levelTriangles;
  if (textured) {
    d.texCoordTriangles = levelTex;
    record.decimatedPatchSizes = kept;
    d.texturePatches->SetPatchRecord(record);
    if (!d.texCoordTriangles.empty()) {
      // A raw pointer into the engine's own list, so it is taken after the assignment above and
      // must be set again whenever texCoordTriangles is replaced.
      d.mapTriangles = hvector<ZELSimpleTriangle*>(1, d.texCoordTriangles.data());
      d.mapTriangleCounts = hvector<unsigned int>(1, static_cast<unsigned int>(d.texCoordTriangles.size()));
    }
  }
  return detail;
}

// ---- clip and display normals

namespace {

// The clip of the model at height h (at least -10); the clip height is
// stored by the caller.
void ClipModel(ZEL& zel, double h) {
  ZELPrivateData& d = zel.Data();
  std::shared_ptr<const ZELMeshRepair> repair;
  hvector<ZELFloatVector3> vertices;
  hvector<ZELSimpleTriangle> triangles;
  bool subdivision = false;
  hvector<ZELFloatVector3> baseVertices;
  hvector<ZELSimpleTriangle> baseTriangles;
  hvector<ZELFloatVector3> controlPoints;
  ZELPrivateData::Subdivider subdivider;
  int levels = 0;
  {
    ZELLockGuard guard(d);
    // The shared pointer keeps the repair alive after the lock is released, even if the engine's
    // own is replaced during the cut.
    repair = d.meshRepair;
    if (!repair) throw CVGException("mesh repair not available");
    subdivision = d.HasBaseMesh();
    if (subdivision) {
      if (!d.subdivider) throw CVGException("no subdivision surface support installed");
      levels = d.GetSubdivisionLevels();
      baseVertices = d.baseVertices;
      baseTriangles = d.baseTriangles;
      controlPoints = d.baseControlPoints;
      subdivider = d.subdivider;
    } else {
      // The control lists hold the uncut surface, so a new height is applied to that and not to
      // the result of an earlier cut. The decimated lists serve only when there are no control
      // triangles.
      vertices = d.controlVertices;
      triangles = d.controlTriangles;
      if (triangles.empty()) {
        vertices = d.decimatedVertices;
        triangles = d.decimatedTriangles;
      }
    }
  }
  if (subdivision) {
    // The subdivided surface is cut; it becomes the unclipped model.
    subdivider(baseVertices, baseTriangles, controlPoints, levels, vertices, triangles);
    Trace("threre are now %d unclipped triangles", static_cast<int>(triangles.size()));
  }
  if (triangles.empty()) return;
  const hvector<ZELFloatVector3> unclippedVertices = vertices;
  const hvector<ZELSimpleTriangle> unclippedTriangles = triangles;

  hvector<int> map;
  int minimum = 0;
  {
    CVGIntervalProgressReporter progress("Clipping geometry");
    const ZELRepairStatus status = ZELClipMesh(h).Clip(triangles, vertices, *repair);
    if (status == ZELRepairStatus::GaveUp) throw CVGException("could not close the cut");
    // Nothing left above the plane: the model becomes empty.
    if (status == ZELRepairStatus::NoTriangleLeft || triangles.empty()) {
      vertices = hvector<ZELFloatVector3>();
      triangles = hvector<ZELSimpleTriangle>();
    }
    // Edges along the cut are split down to a twentieth of the object size.
    const ZELSubdivideMesh alongCut(0.05 * ZELObjectSize(vertices), h - 1e-5, h + 1e-5, 1e-6);
    for (int end : {8, 16, 25}) {
      progress.NextInterval(end);
      alongCut.Subdivide(vertices, triangles);
    }
    // Nothing has been published yet, so a cancel here or after the decimation leaves the old
    // model in place.
    if (!progress.NextInterval(100)) return;
    if (!triangles.empty()) {
      ZELDecimator decimator(0, 1e6, static_cast<double>(0.1f), false);
      map = decimator.DecimateWithMap(vertices, triangles, minimum);
    }
  }
  if (CVGCancelled()) return;

  ZELLockGuard guard(d);
  d.vertexNormals = hvector<ZELFloatVector3>();
  d.vertices = vertices;
  d.triangles = triangles;
  // Faces, images and texture state describe the uncut surface and no longer fit the new
  // triangles, so they go in the same hold of the lock.
  d.faces = hvector<ZELFace>();
  d.textureMaps = hvector<ZELPrivateData::RGBImage>();
  d.texturePixels = hvector<ZELPrivateData::RGBPixel*>();
  d.textureWidths = hvector<unsigned int>();
  d.textureHeights = hvector<unsigned int>();
  // Fewer than four vertices cannot enclose a volume, so such a remainder counts as no model.
  d.hasModel = vertices.size() >= 4;
  d.textured = false;
  d.maxDetail = static_cast<int>(vertices.size());
  d.decimationSequence = map;
  d.decimatedVertices = vertices;
  d.decimatedTriangles = triangles;
  d.currentDetail = minimum;
  // The result is no longer a subdivision model: the base lists are emptied, and the uncut
  // subdivided surface is kept as the control mesh for the next clip to start from.
  if (subdivision) {
    d.baseTriangles = hvector<ZELSimpleTriangle>();
    d.baseVertices = hvector<ZELFloatVector3>();
    d.baseControlPoints = hvector<ZELFloatVector3>();
    d.controlVertices = unclippedVertices;
    d.controlTriangles = unclippedTriangles;
  }
}

}  // namespace

void ZEL::ClipMesh(float height) {
  const double h = height;
  const double previous = data->clipHeight;
  data->clipHeight = h;
  // Below -10 the height is only recorded and no cut is made.
  if (h < -10) return;
  // The clip's repair and the points it adds along the cut draw from a
  // sequence of their own, so the cut repeats exactly on any thread.
  const CVGRandomRun run(1);
  // A failed cut leaves the model as it was, so the height goes back as well and the two still
  // agree.
  try {
    ClipModel(*this, h);
  } catch (...) {
    data->clipHeight = previous;
    throw;
  }
}

// The pointers lead into the engine's lists and the lock is released on return, so they hold only
// until an operation replaces those lists.
void ZEL::GetVertexNormals(const ZELFloatVector3*& normals, int& vertexCount,
                           const ZELSimpleTriangle*& triangles) {
  ZELPrivateData& d = *data;
  ZELLockGuard guard(d);
  const std::size_t count = d.vertices.size();
  // Only the number of normals is checked. Code that moves vertices or changes triangles without
  // changing the count must empty vertexNormals itself, or the old normals stay in use.
  if (d.vertexNormals.size() != count) {
    // Three sums per vertex, stored in a row: vertex 2 uses entries 6, 7 and 8. Each triangle adds
    // its normal to its three corners.
    std::vector<double> sum(3 * count, 0.0);
    const ZELFloatVector3* points = std::as_const(d.vertices).data();
    for (const ZELSimpleTriangle& t : std::as_const(d.triangles)) {
      double n[3];
      TriangleNormal(points, t.v, n);
      for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 3; ++k) sum[3 * static_cast<std::size_t>(t[c]) + static_cast<std::size_t>(k)] += n[k];
    }
    hvector<ZELFloatVector3> cache;
    cache.reserve(count);
    for (std::size_t v = 0; v < count; ++v) {
      const double* n = &sum[3 * v];
      const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      // A vertex without triangles, or one whose normals cancel out, has length 0; dividing by 1
      // gives a zero normal instead of NaN.
      const double divisor = length > 0.0 ? length : 1.0;
      cache.push_back({static_cast<float>(n[0] / divisor), static_cast<float>(n[1] / divisor),
                       static_cast<float>(n[2] / divisor)});
    }
    d.vertexNormals = cache;
  }
  normals = std::as_const(d.vertexNormals).data();
  vertexCount = static_cast<int>(count);
  triangles = std::as_const(d.triangles).data();
}

void ZEL::ClearViewDependentTextures() { data->ClearViewDependentTextures(); }

bool ZEL::GenerateViewDependentTexture(int, void*) { return false; }
