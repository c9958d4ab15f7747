// Mesh optimisation: the engine operations that walk the optimiser through
// its stages on the worker thread, and the steps around each of them.
//
// The optimiser, its stage and the working copies of the model are touched
// only by the worker. Everything the views or the document read (model
// lists, cameras, flags, the working set, the marker cloud) is written as
// whole lists under the engine lock.

#include "mesh/processing/ZEL_Snake.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/CVGException.h"
#include "core/CVGProgress.h"
#include "core/CVGRandom.h"
#include "core/Trace.h"
#include "engine/ZEL.h"
#include "engine/ZELMarkerCameras.h"
#include "engine/ZELMarkerClusters.h"
#include "engine/ZELSettings.h"
#include "mesh/ZELDecimator.h"
#include "mesh/ZELSubdivisionConverter.h"
#include "mesh/processing/ZELSmoothMesh.h"
#include "platform/gl/GLCanvas.h"

namespace {

constexpr int kWorkingFlags = ZELPrivateData::CameraSolved | ZELPrivateData::HasMask;

void SelectOptimiserImages(ZELPrivateData& d) {
  ZELLockGuard guard(d);
  d.SelectWorkingImages(kWorkingFlags,
                        [](const ZELPrivateData& data, int i) { return data.HasSilhouette(i); });
}

// Puts back the rejection bit of every image as saved, leaving the other
// bits as they are now (surface generation may have marked merged top views
// meanwhile).
void RestoreRejections(ZELPrivateData& d, const hvector<int>& saved) {
  ZELLockGuard guard(d);
  hvector<int> flags = d.flags;
  const std::size_t n = std::min(flags.size(), saved.size());
  for (std::size_t i = 0; i < n; ++i) {
    const int word = std::as_const(flags)[i];
    const int restored = (word & ~ZELPrivateData::Rejected) | (saved[i] & ZELPrivateData::Rejected);
    if (restored != word) flags[i] = restored;
  }
  d.flags = flags;
}

// The working image set made of the given images, in that order.
void SelectImages(ZELPrivateData& d, const std::vector<int>& images) {
  ZELLockGuard guard(d);
  hvector<CVGString> paths;
  hvector<CVGPerspectiveCameraModel> cameras;
  hvector<ZELPrivateData::PackedMask> masks;
  hvector<int> indices;
  for (int i : images) {
    const auto at = static_cast<std::size_t>(i);
    paths.push_back(std::as_const(d.paths)[at]);
    cameras.push_back(std::as_const(d.cameras)[at]);
    masks.push_back(std::as_const(d.masks)[at]);
    indices.push_back(i);
  }
  d.workingPaths = paths;
  d.workingCameras = cameras;
  d.workingMasks = masks;
  d.workingImageIndices = indices;
}

// Whether the optimiser's cameras are those of the working images: it was
// made from them, and its refined cameras are copied back after every
// iteration, so the same images project fixed points to the same pixels.
bool HoldsWorkingCameras(const ZELSmoothMesh& optimiser, const ZELPrivateData& d) {
  if (optimiser.GetCameraCount() != d.GetWorkingImageCount()) return false;
  const CVGPoint3D probes[] = {{0.0, 0.0, 0.0}, {0.1, -0.2, 0.3}, {-0.3, 0.1, 0.05}};
  for (int i = 0; i < optimiser.GetCameraCount(); ++i) {
    const auto at = static_cast<std::size_t>(i);
    const CVGPerspectiveCameraModel& a = optimiser.Cameras()[at];
    const CVGPerspectiveCameraModel& b = std::as_const(d.workingCameras)[at];
    for (const CVGPoint3D& X : probes) {
      try {
        const CVGPoint2D pa = a.Project(X), pb = b.Project(X);
        if (pa[0] != pb[0] || pa[1] != pb[1]) return false;
      } catch (const std::exception&) {
        return false;
      }
    }
  }
  return true;
}

// Why an optimisation stopped when a step left fewer than 4 triangles (no
// surface that encloses a volume).
std::string NoSurfaceLeft(const std::string& step, std::size_t triangles) {
  return "the surface vanished in " + step + " (" + std::to_string(triangles) + " triangles left)";
}

}  // namespace

void StoreOptimisedMesh(ZELPrivateData& data, hvector<ZELSimpleTriangle>& triangles,
                        hvector<ZELFloatVector3>& vertices, bool final) {
  const std::size_t limit = final ? 20000 : 40000;
  const std::size_t T = triangles.size();
  if (T > limit) {
    CVGIntervalProgressReporter reporter;
    const std::size_t V = vertices.size();
    const std::size_t drop = (T - limit) >> 1;
    const int target = static_cast<int>(V > drop ? V - drop : 0);
    ZELDecimator decimator(target, 1.0, static_cast<double>(0.1f), false);
    if (final) decimator.DisableProgress();
    decimator.Decimate(vertices, triangles);
    if (!final && CVGCancelled()) return;
  }
  data.SetModelGeometry(triangles, vertices);
}

void ReduceWorkingImages(ZELPrivateData& data, int n) {
  hvector<int> images;
  data.GetAcceptedImages(images);
  data.FilterSolvedImages(images, false);
  data.SelectTextureViews(images);
  data.SortImagesByPriority(images);
  {
    ZELLockGuard guard(data);
    hvector<int> flags = data.flags;
    for (std::size_t i = 0; i < flags.size(); ++i) flags[i] |= ZELPrivateData::Rejected;
    const std::size_t keep = std::min(images.size(), static_cast<std::size_t>(std::max(n, 0)));
    for (std::size_t k = 0; k < keep; ++k) {
      const auto at = static_cast<std::size_t>(std::as_const(images)[k]);
      if (at < flags.size()) flags[at] &= ~ZELPrivateData::Rejected;
    }
    data.flags = flags;
  }
  SelectOptimiserImages(data);
}

void CopyOptimiserCameras(ZELPrivateData& data, ZELSmoothMesh& optimiser) {
  ZELLockGuard guard(data);
  hvector<CVGPerspectiveCameraModel> working = data.workingCameras;
  hvector<CVGPerspectiveCameraModel> cameras = data.cameras;
  const int count = std::min(optimiser.GetCameraCount(), static_cast<int>(working.size()));
  for (int i = 0; i < count; ++i) {
    const auto at = static_cast<std::size_t>(i);
    CVGPerspectiveCameraModel camera;
    optimiser.GetCamera(i, camera);
    working[at] = camera;
    const int image = std::as_const(data.workingImageIndices)[at];
    Trace("copy camera %d to %d", i, image);
    if (image >= 0 && static_cast<std::size_t>(image) < cameras.size())
      cameras[static_cast<std::size_t>(image)] = camera;
  }
  data.workingCameras = working;
  data.cameras = cameras;
}

void SetOptimiserCorrespondences(ZELPrivateData& data, ZELSmoothMesh& optimiser, bool retriangulate) {
  // Held throughout: the markers are triangulated again into the shared
  // marker maps and the markup, which views read.
  ZELLockGuard guard(data);
  const double side = 0.005 * std::max(data.imageWidth, data.imageHeight);
  const double threshold = 9.0 * side * side;
  const std::size_t count = data.workingImageIndices.size();
  hvector<hvector<CVGPoint2D>> lists2D;
  hvector<hvector<CVGPoint3D>> lists3D;
  for (std::size_t i = 0; i < count; ++i) {
    lists2D.push_back(hvector<CVGPoint2D>());
    lists3D.push_back(hvector<CVGPoint3D>());
  }
  int matCount = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const auto u = static_cast<std::size_t>(std::as_const(data.workingImageIndices)[i]);
    if (u >= data.patternImagePoints.size() || u >= data.patternMatPoints.size()) continue;
    const hvector<CVGPoint2D>& image = std::as_const(data.patternImagePoints)[u];
    const hvector<CVGPoint3D>& mat = std::as_const(data.patternMatPoints)[u];
    const CVGPerspectiveCameraModel& camera = std::as_const(data.cameras)[u];
    const std::size_t n = std::min(image.size(), mat.size());
    for (std::size_t j = 0; j < n; ++j) {
      if (camera.SquaredProjectionError(mat[j], image[j]) < threshold) {
        lists3D[i].push_back(mat[j]);
        lists2D[i].push_back(image[j]);
        ++matCount;
      }
    }
  }
  Trace("%d mat points", matCount);
  int markerCount = 0;
  if (!data.markerPointMaps.empty() && data.markerPointMaps[0]) {
    Trace("there are %d solved points", static_cast<int>(data.markerPointMaps[0]->size()));
    if (retriangulate) {
      std::vector<int> ids;
      for (const auto& entry : *data.markerPointMaps[0]) ids.push_back(entry.first);
      for (int id : ids) TriangulateMarker(data, id, 0);
    }
    const ZELPrivateData::MarkerPointMap& cluster = *data.markerPointMaps[0];
    for (std::size_t i = 0; i < count; ++i) {
      const auto u = static_cast<std::size_t>(std::as_const(data.workingImageIndices)[i]);
      if (u >= data.markup.size()) continue;
      const ZELPrivateData::ImageMarkup& markup = std::as_const(data.markup)[u];
      const std::size_t n = std::min({markup.markerIds.size(), markup.markerFlags.size(),
                                      markup.markerPositions.size()});
      for (std::size_t j = 0; j < n; ++j) {
        if (markup.markerFlags[j] & ZELPrivateData::MarkerOutlier) continue;
        const auto found = cluster.find(markup.markerIds[j]);
        if (found == cluster.end()) continue;
        const ZELFloatVector2& p = markup.markerPositions[j];
        lists2D[i].push_back(CVGPoint2D(p.x, p.y));
        lists3D[i].push_back(CVGPoint3D(found->second));
        ++markerCount;
      }
    }
  }
  Trace("setting %d matches", matCount + markerCount);
  optimiser.SetCorrespondences(std::move(lists2D), std::move(lists3D));
}

ZELStageEnd ZEL::OptimiseMesh(int qualityLevel, int maxImages, bool regenerate, bool constrainInside) {
  ZELPrivateData& d = *data;
  // Whether this run stored a mesh of its own: a stop after one keeps it.
  bool stored = false;
  const auto stopped = [&stored] { return stored ? ZELStageEnd::Kept : ZELStageEnd::Cancelled; };
  // The self-intersection repairs draw from a sequence of their own, so a
  // step repeats exactly on any thread.
  const CVGRandomRun run(1);
  // An installed coverage renderer may draw on the shared offscreen canvas:
  // however the run ends, the canvas is left unbound from this thread so
  // that another thread can take it.
  struct CanvasUnbind {
    bool active;
    ~CanvasUnbind() {
      if (!active) return;
      try {
        UnbindGLCanvas();
      } catch (...) {
      }
    }
  } const unbind{d.coverageRenderer != nullptr};
  {
    // What the optimiser takes of each photograph it may work on.
    ZELLockGuard guard(d);
    for (int i = 0; i < d.GetImageCount(); ++i)
      if (d.HasCamera(i) && d.IsImageMasked(i) && !d.IsImageRejected(i)) ZELCheckPhotograph(d, i);
  }
  CVGIntervalProgressReporter outer("Optimising mesh");
  outer.NextInterval(20);
  hvector<int> savedFlags;
  {
    ZELLockGuard guard(d);
    savedFlags = d.flags;
  }

  bool hasModel;
  {
    ZELLockGuard guard(d);
    hasModel = d.hasModel && !d.triangles.empty();
  }
  if (hasModel && !regenerate) {
    if (!d.optimiser) d.optimisationState = 1;
  } else {
    d.optimisationState = 0;
  }

  SelectOptimiserImages(d);
  const int m = std::min(d.GetWorkingImageCount(), maxImages);
  if (d.optimiser && d.optimiser->GetCameraCount() != m) {
    d.optimiser.reset();
    d.optimisationState = std::min(d.optimisationState, 1);
  }
  if (d.optimiser) {
    // A resumed optimisation works on the images it was made from: the
    // working set is limited again, and an optimiser whose cameras are not
    // those of the working images is replaced (its cameras would otherwise
    // be written back to other photographs).
    if (static_cast<unsigned>(d.GetWorkingImageCount()) > static_cast<unsigned>(maxImages)) {
      try {
        ReduceWorkingImages(d, maxImages);
      } catch (...) {
        RestoreRejections(d, savedFlags);
        throw;
      }
      RestoreRejections(d, savedFlags);
    }
    // A finished optimisation (stage 4) runs no further iteration and writes
    // no camera: it is kept, even when an interrupted iteration had already
    // re-posed the optimiser's cameras without copying them back.
    if (d.optimisationState < 4 && !HoldsWorkingCameras(*d.optimiser, d)) {
      d.optimiser.reset();
      d.optimisationState = std::min(d.optimisationState, 1);
    }
  }

  if (!d.optimiser) {
    try {
      if (static_cast<unsigned>(d.GetWorkingImageCount()) > static_cast<unsigned>(maxImages))
        ReduceWorkingImages(d, maxImages);
    } catch (...) {
      RestoreRejections(d, savedFlags);
      throw;
    }
    hvector<CVGPerspectiveCameraModel> cameras;
    hvector<ZELPrivateData::PackedMask> masks;
    {
      ZELLockGuard guard(d);
      cameras = d.workingCameras;
      masks = d.workingMasks;
    }
    d.optimiser = ZELMakeOwned<ZELSmoothMesh>(cameras, masks, false, 2, constrainInside);
    if (d.coverageRenderer) d.optimiser->SetCoverageRenderer(d.coverageRenderer);
    RestoreRejections(d, savedFlags);
  }
  ZELSmoothMesh& optimiser = *d.optimiser;
  const std::vector<int> optimiserImages(d.workingImageIndices.begin(), d.workingImageIndices.end());

  if (d.optimisationState == 0) {
    CVGRunningProgressReporter running("generating initial mesh");
    running.Start();
    try {
      ReduceWorkingImages(d, 6);
    } catch (...) {
      RestoreRejections(d, savedFlags);
      throw;
    }
    try {
      GenerateSurface(1);
    } catch (const std::bad_alloc&) {
      // A want of memory stays one, for its caller to say so.
      RestoreRejections(d, savedFlags);
      throw;
    } catch (const std::exception& e) {
      RestoreRejections(d, savedFlags);
      throw std::runtime_error(e.what());
    }
    RestoreRejections(d, savedFlags);
    // Back to the optimiser's images (the generation worked on six).
    SelectImages(d, optimiserImages);
    if (CVGCancelled()) return stopped();
    d.optimisationState = 1;
  }

  outer.NextInterval(40);
  optimiser.SetQuality(qualityLevel);

  if (d.optimisationState == 1) {
    CVGRunningProgressReporter running("intialising snake");
    running.Start();
    hvector<ZELFloatVector3> vertices;
    hvector<ZELSimpleTriangle> triangles;
    {
      ZELLockGuard guard(d);
      vertices = d.GetVertices();
      triangles = d.GetTriangles();
    }
    try {
      optimiser.InitialiseSnake(vertices, triangles);
    } catch (const std::exception& e) {
      Trace("mesh optimisation stopped: %s", e.what());
      if (CVGCancelled()) return stopped();
      throw;
    }
    ++d.optimisationState;
  }

  hvector<ZELSimpleTriangle> triangles;
  hvector<ZELFloatVector3> vertices;
  {
    ZELLockGuard guard(d);
    triangles = d.triangles;
    vertices = d.vertices;
  }

  outer.NextInterval(60);
  if (d.optimisationState == 2) {
    CVGRunningProgressReporter running("initial resample");
    running.Start();
    CVGIntervalProgressReporter inner;
    inner.NextInterval(90);
    // The model as shown may be a coarse level of its detail levels. The
    // resampling refines a surface that follows the silhouettes and thins
    // one that does not: a shown level that it thins was decimated too far
    // for the optimiser, which then starts from the surface at full detail.
    hvector<ZELFloatVector3> fullVertices;
    hvector<ZELSimpleTriangle> fullTriangles;
    {
      ZELLockGuard guard(d);
      if (d.decimatedTriangles.size() > triangles.size()) {
        fullVertices = d.decimatedVertices;
        fullTriangles = d.decimatedTriangles;
      }
    }
    const std::size_t shown = triangles.size();
    try {
      optimiser.InitialResample(vertices, triangles);
      if (!fullTriangles.empty() && triangles.size() < shown && !CVGCancelled()) {
        Trace("the resampling thinned the shown %d triangles to %d: starting from all %d", static_cast<int>(shown),
              static_cast<int>(triangles.size()), static_cast<int>(fullTriangles.size()));
        vertices = fullVertices;
        triangles = fullTriangles;
        optimiser.InitialResample(vertices, triangles);
      }
    } catch (const std::exception& e) {
      Trace("mesh optimisation stopped: %s", e.what());
      if (CVGCancelled()) return stopped();
      throw;
    }
    inner.NextInterval(100);
    if (CVGCancelled()) return stopped();
    // The model stays as it was; the stage stays, so a later call tries again.
    if (triangles.size() < 4) throw CVGException(NoSurfaceLeft("the first resampling", triangles.size()));
    StoreOptimisedMesh(d, triangles, vertices, false);
    stored = true;
    {
      ZELLockGuard guard(d);
      SetOptimiserCorrespondences(d, optimiser, false);
      d.ClearBaseMesh();
    }
    ++d.optimisationState;
  }

  outer.NextInterval(100);
  bool failed = false;
  // Why the loop failed, as it was thrown; none when it converged or was
  // cancelled.
  std::exception_ptr failure;
  while (!failed && d.optimisationState < 4) {
    CVGUnboundedProgressReporter loop(50.0f, 5.0f, "optimise");
    bool converged = false;
    do {
      if (CVGCancelled()) {
        failed = true;
        break;
      }
      {
        CVGRunningProgressReporter running("mesh smoothed");
        running.Start();
        CVGIntervalProgressReporter inner;
        inner.NextInterval(90);
        try {
          converged = optimiser.Iterate(vertices, triangles);
          // A mesh without a surface is never stored: the model keeps the
          // last one.
          if (triangles.size() < 4)
            throw CVGException(NoSurfaceLeft("optimisation iteration " + std::to_string(optimiser.IterationCount() - 1),
                                             triangles.size()));
        } catch (const std::exception& e) {
          Trace("mesh optimisation stopped: %s", e.what());
          failed = true;
          if (!CVGCancelled()) failure = std::current_exception();
        }
        inner.NextInterval(100);
        if (!failed) {
          StoreOptimisedMesh(d, triangles, vertices, false);
          stored = true;
          CopyOptimiserCameras(d, optimiser);
          SetOptimiserCorrespondences(d, optimiser, true);
        }
      }
      loop.NextStep();
    } while (!failed && !converged);
    ++d.optimisationState;
  }

  {
    ZELLockGuard guard(d);
    BuildMarkerPointCloud(d, 0);
  }
  if (failure) std::rethrow_exception(failure);
  return failed || CVGCancelled() ? stopped() : ZELStageEnd::Finished;
}

void ZEL::UpdateModelFromOptimiser() {
  ZELPrivateData& d = *data;
  if (d.optimiser && d.optimiser->SubdivisionMode()) {
    hvector<ZELFloatVector3> controlVertices;
    hvector<ZELSimpleTriangle> controlTriangles;
    {
      ZELLockGuard guard(d);
      controlVertices = d.vertices;
      controlTriangles = d.triangles;
    }
    ZELSubdivisionConverter converter(controlVertices, controlTriangles);
    converter.SetupWorkspaceVertices(controlVertices);
    converter.SubdivideOnce();
    converter.SubdivideOnce();
    converter.SmoothVertices();
    hvector<ZELFloatVector3> limitVertices = converter.GetVertices();
    hvector<ZELSimpleTriangle> limitTriangles = converter.GetTriangles();
    LockModel();
    d.vertices = limitVertices;
    d.triangles = limitTriangles;
    d.decimatedTriangles = hvector<ZELSimpleTriangle>();
    d.decimatedVertices = hvector<ZELFloatVector3>();
    d.currentDetail = static_cast<int>(d.HasBaseMesh() ? d.baseTriangles.size() : controlTriangles.size());
    d.maxDetail = 16 * d.currentDetail;
    d.baseControlPoints = hvector<ZELFloatVector3>();
    d.vertexNormals = hvector<ZELFloatVector3>();
    UnlockModel();
  }
  d.optimiser.reset();
  d.optimisationState = -1;

  hvector<ZELSimpleTriangle> triangles;
  hvector<ZELFloatVector3> vertices;
  {
    ZELLockGuard guard(d);
    if (d.HasBaseMesh()) {
      d.controlTriangles = d.baseTriangles;
      d.controlVertices = d.baseVertices;
      return;
    }
    if (!d.hasModel) return;
    triangles = d.triangles;
    vertices = d.vertices;
  }
  // Decimated outside the lock: the views keep drawing the model meanwhile.
  StoreOptimisedMesh(d, triangles, vertices, true);
  ZELLockGuard guard(d);
  d.controlTriangles = d.triangles;
  d.controlVertices = d.vertices;
}
