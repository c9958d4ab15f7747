// Surface generation: the engine operations that turn the masks and cameras
// of a project into its model, and the vertex-list helpers they share.
//
// Surface generation runs on a worker (the optimiser's, or the command's)
// while views draw the model under the engine lock. Every step therefore
// works on copies and publishes its result by assignments in one hold of
// the lock; flags and cameras change only under the lock.

#include "silhouette/ZELSurfaceGeneration.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "core/CVGException.h"
#include "core/CVGProgress.h"
#include "core/CVGRandom.h"
#include "core/CVGShownText.h"
#include "core/CVGThreadPool.h"
#include "core/Trace.h"
#include "engine/ZEL.h"
#include "engine/ZELSettings.h"
#include "mesh/ZELDecimator.h"
#include "mesh/ZELSubdivideMesh.h"
#include "silhouette/ZELBoundaryTracer.h"
#include "silhouette/ZELLoopUncrosser.h"
#include "silhouette/ZELPolygonSet2D.h"
#include "silhouette/ZELProcessPolygons.h"

std::array<double, 3> GetVertexBoundsCentre(const hvector<ZELFloatVector3>& vertices) {
  double low[3];
  double high[3];
  GetVertexBounds(vertices, low, high);
  return {0.5 * (low[0] + high[0]), 0.5 * (low[1] + high[1]), 0.5 * (low[2] + high[2])};
}

void ScaleVertices(hvector<ZELFloatVector3>& vertices, double factor) {
  for (ZELFloatVector3& v : vertices)
    for (int k = 0; k < 3; ++k) v[k] = static_cast<float>(v[k] * factor);
}

bool HasPositiveDeterminant(const double m[9]) {
  const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                     m[2] * (m[3] * m[7] - m[4] * m[6]);
  return det > 0.0;
}

namespace {

// Clears the top-view bit of every image.
void ClearTopViews(ZELPrivateData& d) {
  ZELLockGuard guard(d);
  for (std::size_t i = 0; i < d.flags.size(); ++i)
    if (std::as_const(d.flags)[i] & ZELPrivateData::TopView) d.flags[i] &= ~ZELPrivateData::TopView;
}

// True when some pixel of the mask is not background (label 1).
bool HasSubject(const CVGMemoryArray2D<char>& mask) {
  for (int y = 0; y < mask.Height(); ++y) {
    const auto* row = mask.ConstRow(y);
    for (int x = 0; x < mask.Width(); ++x)
      if (row[x].value != 1) return true;
  }
  return false;
}

// The outline of one mask as model building traces it: filtered at the
// silhouette scale and traced (not yet uncrossed). subject tells whether the
// mask held any subject before the filter.
ZELPolygonSet2D TraceViewOutline(const ZELPrivateData::PackedMask& packed, double scale, bool& subject) {
  CVGMemoryArray2D<char> mask = packed.Unpack();
  subject = HasSubject(mask);
  if (!subject) return {};
  if (scale >= 2.0)
    BoxFractionFilter(mask, mask, static_cast<int>(2.0 * scale), 1, 0.25);
  else
    BoxFractionFilter(mask, mask, static_cast<int>(scale), 1, 0.5);
  ZELBoundaryTracer tracer(1, 0, std::max(0.1, scale), 10);
  ZELPolygonSet2D traced;
  tracer.TraceToPolygonSet(mask, traced);
  return traced;
}

// What became of the views of one build, to say why it made no model.
struct ViewTally {
  int selected = 0;       // camera solved and masked
  int kept = 0;           // gave an outline to the build
  int empty = 0;          // the mask holds no subject
  int simplified = 0;     // the outline went in the filter at the threshold
  int failed = 0;         // the outline could not be uncrossed
  std::string failure;    // the first of those failures
};

// The hull of the views but one, for each view in turn: the photographs
// without which the others enclose a volume, so that a build that found no
// volume can say which photograph's camera or mask disagrees.
std::vector<int> DisagreeingViews(const hvector<CVGPerspectiveCameraModel>& cameras,
                                  const hvector<ZELPolygonSet2D>& silhouettes, const std::vector<int>& images) {
  std::vector<int> found;
  const std::size_t n = silhouettes.size();
  // With two views one is left: no volume to compare. Many views cost a
  // hull each; the cause is then left unnamed.
  if (n < 3 || n > 64 || cameras.size() != n || images.size() != n) return found;
  for (std::size_t left = 0; left < n; ++left) {
    if (CVGCancelled()) return {};
    hvector<CVGPerspectiveCameraModel> someCameras;
    hvector<ZELPolygonSet2D> someSilhouettes;
    for (std::size_t k = 0; k < n; ++k) {
      if (k == left) continue;
      someCameras.push_back(cameras[k]);
      someSilhouettes.push_back(silhouettes[k]);
    }
    ZELProcessPolygons hull;
    try {
      hull.CalculateGeometry(someCameras, someSilhouettes, 20.0, 32);
    } catch (const std::exception&) {
      continue;
    }
    if (hull.GetVertices().size() >= 4) found.push_back(images[left]);
  }
  return found;
}

// The line that says which photograph kept the views from enclosing a
// volume, when leaving one out tells.
std::string DisagreementCause(const ZELPrivateData& d, const std::vector<int>& disagreeing) {
  if (disagreeing.empty()) return {};
  std::string named;
  for (std::size_t k = 0; k < disagreeing.size() && k < 4; ++k)
    named += (k == 0 ? "" : k + 1 == disagreeing.size() ? " or " : ", ") + ZELPhotographName(d, disagreeing[k]);
  if (disagreeing.size() > 4) named += " (and " + std::to_string(disagreeing.size() - 4) + " more)";
  return "\nwithout " + named + " the other photographs enclose a volume: " +
         (disagreeing.size() == 1 ? "its" : "the") +
         " camera (FX, FY, X0, Y0, ROTATION, DISPLACEMENT) or mask does not agree with the others";
}

// The setting that decides every pixel of a mask made by brightness: with
// it, masks that are all empty say what made them so.
std::string EmptyMasksCause(const ZELPrivateData& d) {
  if (d.dataSource != 1) return {};
  const ZELSettingRow& source = ZELSetting(ZELSettingId::DataSource);
  const ZELSettingRow& threshold = ZELSetting(ZELSettingId::BackgroundThreshold);
  return std::string(": the project masks by brightness (") + source.projectKey + " 1) at the " + threshold.name +
         " (" + threshold.projectKey + ") " + ZELShownSetting(threshold, d.backgroundThreshold) +
         "; a lower threshold keeps more of the subject";
}

std::string NoModelCause(const ViewTally& t, double threshold, const ZELPrivateData& d) {
  if (t.selected == 0) return "no photograph has both a camera and a mask";
  if (t.kept == 0 && t.simplified > 0)
    return "no mask kept an outline at the silhouette decimation threshold " + CVGShownNumber(threshold) +
           ": the outlines of " + std::to_string(t.simplified) + " of the " + std::to_string(t.selected) +
           " photographs were simplified away (the subject is too small in them for that threshold; a lower "
           "threshold keeps them)";
  if (t.kept == 0 && t.failed == 0)
    return "the masks of all " + std::to_string(t.selected) + " photographs are empty" + EmptyMasksCause(d);
  if (t.kept == 0)
    return "no mask gave an outline that could be used (" + std::to_string(t.failed) + " could not be untangled: " +
           t.failure + ")";
  return "the outlines of the " + std::to_string(t.kept) + " photographs used enclose no common volume";
}

}  // namespace

void ZELPrivateData::BuildModel(int) {
  CVGIntervalProgressReporter outer;
  outer.NextInterval(90);
  if (GetImageCount() == 0) throw CVGException("the project has no photographs");
  ZELCheckSetting(ZELSettingId::DecimationThreshold, decimationThreshold);
  const double scale = decimationThreshold + 1.0;
  ZELProcessPolygons result;
  ViewTally tally;
  // The views the hull was built from: their cameras, outlines and images.
  hvector<CVGPerspectiveCameraModel> cameras;
  hvector<ZELPolygonSet2D> silhouettes;
  std::vector<int> keptImages;
  {
    CVGUnboundedProgressReporter unbounded(90.0f, 1.0f, "");
    CVGIntervalProgressReporter inner;
    inner.NextInterval(30);
    const ImagePredicate hasSilhouette = [](const ZELPrivateData& d, int i) { return d.HasSilhouette(i); };
    {
      ZELLockGuard guard(*this);
      RecalculateAllCameras();
      SelectWorkingImages(CameraSolved | HasMask, hasSilhouette);
    }
    inner.NextInterval(60);
    hvector<CVGPerspectiveCameraModel> viewCameras;
    hvector<PackedMask> viewMasks;
    hvector<int> viewImages;
    {
      ZELLockGuard guard(*this);
      SelectWorkingImages(CameraSolved | HasMask, hasSilhouette);
      viewCameras = workingCameras;
      viewMasks = workingMasks;
      viewImages = workingImageIndices;
      // What the build takes of each photograph, before any work.
      for (int i : viewImages) ZELCheckPhotograph(*this, i);
    }
    tally.selected = static_cast<int>(viewMasks.size());
    // Filled here and handed on whole: the lists a copy shares are read-only.
    {
      // The views are traced and uncrossed side by side, as many at a time
      // as the pool has threads; the silhouettes, the generator's draws and
      // the traces are those of one view after another.
      CVGThreadPool& pool = CVGThreadPool::Current();
      const int n = static_cast<int>(viewMasks.size());
      const int batch = std::max(1, pool.Threads());
      CVGIterativeProgressReporter each(std::max(1, n), "");
      for (int first = 0; first < n; first += batch) {
        each.SetPercent(100.0f * static_cast<float>(first) / static_cast<float>(n));
        if (CVGCancelled()) return;
        const int count = std::min(batch, n - first);
        std::vector<ZELPolygonSet2D> traced(static_cast<std::size_t>(count));
        // Not vector<bool>: the threads write neighbouring flags.
        std::vector<char> subject(static_cast<std::size_t>(count), 0);
        // Read-only access: writing access to a shared list copies it.
        const hvector<PackedMask>& masks = viewMasks;
        pool.Run(count, [&](int j) {
          const auto at = static_cast<std::size_t>(j);
          bool hasSubject = false;
          if (!CVGCancelled())
            traced[at] = TraceViewOutline(masks[static_cast<std::size_t>(first + j)], scale, hasSubject);
          subject[at] = hasSubject ? 1 : 0;
        });
        if (CVGCancelled()) return;
        std::vector<const ZELPolygonSet2D*> outlines;
        for (const ZELPolygonSet2D& t : traced)
          if (t.ContourCount() > 0) outlines.push_back(&t);
        std::vector<ZELPolygonSet2D> uncrossed;
        std::vector<std::string> failures;
        UncrossPolygonSets(outlines, uncrossed, failures);
        pool.Run(static_cast<int>(uncrossed.size()), [&](int i) {
          ZELPolygonSet2D& s = uncrossed[static_cast<std::size_t>(i)];
          if (failures[static_cast<std::size_t>(i)].empty() && s.ContourCount() > 0) s.BuildQuadTree();
        });
        std::size_t next = 0;
        for (int j = 0; j < count; ++j) {
          const auto at = static_cast<std::size_t>(first + j);
          std::string reason = "no silhouette";
          if (traced[static_cast<std::size_t>(j)].ContourCount() > 0) {
            const std::size_t i = next++;
            if (!failures[i].empty()) {
              reason = failures[i];
              if (tally.failed++ == 0) tally.failure = failures[i];
            } else if (uncrossed[i].ContourCount() > 0) {
              silhouettes.push_back(uncrossed[i]);
              cameras.push_back(viewCameras[at]);
              keptImages.push_back(viewImages[at]);
              ++tally.kept;
              continue;
            } else {
              ++tally.simplified;
            }
          } else if (subject[static_cast<std::size_t>(j)]) {
            reason = "no outline left at the silhouette scale";
            ++tally.simplified;
          } else {
            ++tally.empty;
          }
          Trace("dropping image %d: %s", viewImages[at], reason.c_str());
        }
      }
    }
    MakeUniqueCameraSet(cameras);
    Trace("about to build model using %d cameras", static_cast<int>(cameras.size()));
    inner.NextInterval(100);
    try {
      result.CalculateGeometry(cameras, silhouettes, 20.0, 32);
    } catch (const ZELTriangulationException& e) {
      const std::string cause = DisagreementCause(*this, DisagreeingViews(cameras, silhouettes, keptImages));
      if (cause.empty()) throw;
      throw ZELTriangulationException(e.what() + cause, e.Code());
    }
    if (CVGCancelled()) return;
  }
  hvector<ZELFloatVector3> newVertices = result.GetVertices();
  hvector<ZELSimpleTriangle> newTriangles = result.GetTriangles();
  outer.NextInterval(95);
  if (CVGCancelled()) return;
  const int rememberedInitTriangles = initTriangles;
  if (newVertices.size() >= 4) RefineMesh(newVertices, newTriangles, 100000);
  if (!outer.NextInterval(100)) return;
  if (newVertices.size() < 4) {
    std::string cause = NoModelCause(tally, decimationThreshold, *this);
    if (tally.kept > 0) cause += DisagreementCause(*this, DisagreeingViews(cameras, silhouettes, keptImages));
    throw CVGException(cause);
  }

  Trace("model built: %d vertices, %d triangles (hull %d vertices, %d faces)", static_cast<int>(newVertices.size()),
        static_cast<int>(newTriangles.size()), static_cast<int>(result.GetVertices().size()),
        static_cast<int>(result.GetPolygons().size()));
  ZELLockGuard guard(*this);
  initTriangles = rememberedInitTriangles;
  currentPolyVertices = result.GetVertices();
  currentPolygons = result.GetPolygons();
  currentNormals = result.GetPolygonNormals();
  currentDistToOrigins = result.GetPolygonDistances();
  faces = hvector<ZELFace>();
  ClearBaseMesh();
  SetModelGeometry(newTriangles, newVertices);
  ResetDecimation();
}

double CameraAngleFromVertical(const CVGPerspectiveCameraModel& camera) {
  const CVGVector3 c = camera.GetInversePose().Translation();
  const double length = std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z);
  return std::acos(c.z / length) * 57.29577951308232;
}

int MarkTopViews(ZELPrivateData& d) {
  ZELLockGuard guard(d);
  int top = 0;
  int other = 0;
  for (int i = 0; i < d.GetImageCount(); ++i) {
    if (!d.HasCamera(i) || !d.IsImageMasked(i) || !d.HasSilhouette(i) || d.IsImageRejected(i)) continue;
    const auto at = static_cast<std::size_t>(i);
    const double angle = CameraAngleFromVertical(std::as_const(d.cameras)[at]);
    if (d.IsMatImage(i) && angle > 70.0) {
      if ((std::as_const(d.flags)[at] & ZELPrivateData::Merged) == 0) {
        Trace("top view %d", i);
        d.flags[at] |= ZELPrivateData::TopView;
        ++top;
      }
    } else {
      ++other;
    }
  }
  if (other < 16 && top > 0) {
    ClearTopViews(d);
    return 0;
  }
  return top;
}

int SurfaceDecimationTarget(int vertexCount, int triangleCount) {
  if (triangleCount <= SurfaceTriangleLimit) return 0;
  return vertexCount - (triangleCount - SurfaceTriangleLimit) / 2;
}

namespace {

// The model's lists, shared.
void ReadModel(ZELPrivateData& d, hvector<ZELFloatVector3>& vertices, hvector<ZELSimpleTriangle>& triangles) {
  ZELLockGuard guard(d);
  vertices = d.vertices;
  triangles = d.triangles;
}

// Replaces the model by a changed copy (fresh detail levels).
void PublishModel(ZELPrivateData& d, const hvector<ZELFloatVector3>& vertices,
                  const hvector<ZELSimpleTriangle>& triangles) {
  ZELLockGuard guard(d);
  d.SetModelGeometry(triangles, vertices);
  d.ResetDecimation();
}

}  // namespace

namespace {

// The unclipped lists share the model, so that a later clip starts from the
// model as built (carved, refined and decimated), not from an earlier one.
void ShareUnclippedModel(ZELPrivateData& d) {
  ZELLockGuard guard(d);
  if (!d.hasModel || d.HasBaseMesh()) return;
  d.controlVertices = d.vertices;
  d.controlTriangles = d.triangles;
}

// Each pending top view merged (when it can be) and carved in, in image
// order; then the refinement of the carved model.
void MergeTopViews(ZEL& engine, CVGIntervalProgressReporter& outer) {
  ZELPrivateData& d = engine.Data();
  outer.NextInterval(80);
  const int count = std::max(1, engine.CountActiveTopViews());
  CVGIterativeProgressReporter each(count, "");
  int k = 0;
  for (int i = 0; i < d.GetImageCount(); ++i) {
    if (!d.IsPendingTopView(i)) continue;
    // A cancel between top views keeps those carved so far.
    if (CVGCancelled()) break;
    each.SetPercent(100.0f * static_cast<float>(k) / static_cast<float>(count));
    ++k;
    d.SetMergeTransformation(CVGEuclideanTransformation3D());
    d.mergeScale = 1.0;
    Trace("about to merge %d camera as a top view", i);
    bool merged = false;
    if (d.vertices.size() > 3 && d.MergeTopView(i)) {
      ZELLockGuard guard(d);
      d.flags[static_cast<std::size_t>(i)] |= ZELPrivateData::Merged;
      engine.ApplyAlignmentTransform(i);
      merged = true;
    }
    if (!merged) Trace("failed to merge!");
    {
      ZELLockGuard guard(d);
      d.flags[static_cast<std::size_t>(i)] &= ~ZELPrivateData::TopView;
    }
    engine.SetMergeTransformation(nullptr, nullptr);
    d.mergeScale = 9.0;
    Trace("just before incremental build for image %d", i);
    engine.IncrementSurface(i);
  }
  ClearTopViews(d);
  if (CVGCancelled()) return;
  hvector<ZELFloatVector3> vertices;
  hvector<ZELSimpleTriangle> triangles;
  ReadModel(d, vertices, triangles);
  if (vertices.size() > 3) {
    outer.NextInterval(85);
    Trace("refining the carved model");
    RefineMesh(vertices, triangles, static_cast<unsigned>(engine.GetRefineTriangleTarget()));
    PublishModel(d, vertices, triangles);
  }
}

// Decimation of a large model, the MAX_ERROR triangle count and the detail
// levels.
void FinishSurface(ZEL& engine, CVGIntervalProgressReporter& outer) {
  ZELPrivateData& d = engine.Data();
  hvector<ZELFloatVector3> vertices;
  hvector<ZELSimpleTriangle> triangles;
  ReadModel(d, vertices, triangles);
  const int target = SurfaceDecimationTarget(static_cast<int>(vertices.size()), static_cast<int>(triangles.size()));
  if (target > 0) {
    outer.NextInterval(90);
    if (CVGCancelled()) return;
    Trace("decimating %d triangles to %d vertices", static_cast<int>(triangles.size()), target);
    ZELDecimator decimator(target, 1.0, static_cast<double>(0.1f), false);
    decimator.Decimate(vertices, triangles);
    if (CVGCancelled()) return;
    PublishModel(d, vertices, triangles);
  }
  if (vertices.size() > 4 && d.maxError > 0.0f) {
    outer.NextInterval(95);
    if (CVGCancelled()) return;
    const int count = d.DecimateModel(d.maxError);
    if (CVGCancelled()) return;
    ZELLockGuard guard(d);
    d.initTriangles = count;
  }
  outer.NextInterval(100);
  if (CVGCancelled()) return;
  Trace("setting up detail levels");
  d.DetailLevels().Setup(engine);
  Trace("surface done: %d vertices, %d triangles", static_cast<int>(d.vertices.size()),
        static_cast<int>(d.triangles.size()));
}

}  // namespace

bool ZEL::GenerateSurface(int) {
  ZELPrivateData& d = *data;
  // The settings and the photographs the build takes (the top views' too),
  // before anything changes.
  for (const ZELSettingId id :
       {ZELSettingId::DecimationThreshold, ZELSettingId::MaxSurfaceError, ZELSettingId::MaxTriangles})
    ZELCheckSetting(*this, id);
  {
    ZELLockGuard guard(d);
    for (int i = 0; i < d.GetImageCount(); ++i)
      if (d.HasCamera(i) && d.IsImageMasked(i) && !d.IsImageRejected(i)) ZELCheckPhotograph(d, i);
  }
  // The outlines' jitter, the hull's start and the top views' merge draw
  // from a sequence of their own: the same project gives the same surface
  // whatever the calling thread drew before.
  const CVGRandomRun run(1);
  Trace("entering GenerateSurface, camerasRecalculated = %d", d.camerasRecalculated ? 1 : 0);
  CVGIntervalProgressReporter outer("Building model geometry");
  bool built = false;
  try {
    if (d.autoMerge) MarkTopViews(d);
    Trace("just before BuildModel without top views, camerasRecalculated = %d", d.camerasRecalculated ? 1 : 0);
    const bool merging = d.autoMerge && CountActiveTopViews() > 0;
    outer.NextInterval(merging ? 60 : 90);
    hvector<ZELFloatVector3> before;
    {
      ZELLockGuard guard(d);
      before = d.vertices;
    }
    d.BuildModel(0);
    {
      ZELLockGuard guard(d);
      built = d.hasModel && !d.vertices.SharesBodyWith(before);
    }
    if (!built || CVGCancelled()) {
      ClearTopViews(d);
    } else {
      if (merging) MergeTopViews(*this, outer);
      if (!CVGCancelled()) FinishSurface(*this, outer);
    }
  } catch (const std::exception&) {
    ClearTopViews(d);
    if (built) ShareUnclippedModel(d);
    throw;
  }
  if (built) ShareUnclippedModel(d);
  // A stop anywhere in the build is the wireframe's cancel, never a model.
  return !CVGCancelled();
}

int ZEL::CheckEnoughViews() {
  ZELPrivateData& d = *data;
  ZELLockGuard guard(d);
  d.SelectWorkingImages(ZELPrivateData::CameraSolved | ZELPrivateData::HasMask);
  return d.workingCameras.size() > 1 ? 0 : 2;
}

void ZEL::GetModelArrays(const float*& vertices, int& vertexCount, const int*& triangles,
                         int& triangleCount) const {
  static_assert(sizeof(ZELFloatVector3) == 3 * sizeof(float));
  static_assert(sizeof(ZELSimpleTriangle) == 3 * sizeof(int));
  const ZELPrivateData& d = *data;
  vertices = reinterpret_cast<const float*>(d.vertices.data());
  vertexCount = static_cast<int>(d.vertices.size());
  triangles = reinterpret_cast<const int*>(d.triangles.data());
  triangleCount = static_cast<int>(d.triangles.size());
}
