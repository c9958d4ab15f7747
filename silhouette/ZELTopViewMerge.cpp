// The top-view merge: a rigid motion of a top view's camera that makes the
// model's silhouette match the view's, found coarse to fine by Powell's
// method on the point-weighted silhouette difference.

#include "silhouette/ZELTopViewMerge.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "core/CVGException.h"
#include "core/CVGProgress.h"
#include "core/Trace.h"
#include "engine/ZELPrivateData.h"
#include "Maths/CVGRotationMatrix33.h"
#include "silhouette/ZELBoundaryTracer.h"
#include "silhouette/ZELLoopUncrosser.h"
#include "silhouette/ZELPolygonSet2D.h"
#include "silhouette/ZELProcessPolygons.h"
#include "silhouette/ZELSilhouetteRasteriser.h"

// The order, rotation in 0 to 2 and translation in 3 to 5, must match ZELParameterMotion, which
// reads the vector back. A quarter turn about z with translation (1, 2, 3) gives about (0, 0,
// 1.571, 1, 2, 3).
CVGVector ZELMotionParameters(const CVGEuclideanTransformation3D& motion) {
  double r[3];
  CVGRotationMatrix33(motion.Rotation()).ToRodrigues(r[0], r[1], r[2]);
  CVGVector x(6);
  for (int i = 0; i < 3; ++i) x.SetElement(i, r[i]);
  x.SetElement(3, motion.Translation().x);
  x.SetElement(4, motion.Translation().y);
  x.SetElement(5, motion.Translation().z);
  return x;
}

CVGEuclideanTransformation3D ZELParameterMotion(const CVGVector& x) {
  return CVGEuclideanTransformation3D(ZELMotionRotation(x.GetElement(0), x.GetElement(1), x.GetElement(2)),
                                      CVGVector3(x.GetElement(3), x.GetElement(4), x.GetElement(5)));
}

// The function is evaluated once here for the trace, and a cost above 0.9 is only logged, so a
// poor start does not stop the merge. The start parameters are set before Initialise is called on
// the function.
bool OptimiseMergePose(const CVGEuclideanTransformation3D& transformation, const CVGFunction& function,
                       CVGPowellOptimizer& optimiser) {
  const CVGVector x = ZELMotionParameters(transformation);
  const double cost = function(x);
  Trace("initial values");
  Trace("%lf %lf %lf %lf %lf %lf cost %lf", x.GetElement(0), x.GetElement(1), x.GetElement(2), x.GetElement(3),
        x.GetElement(4), x.GetElement(5), cost);
  optimiser.SetStartParameters(x);
  optimiser.Initialise(function);
  if (cost > 0.9) Trace("warning func = %f", cost);
  return true;
}

// Makes the target silhouettes for the current mergeScale. Each selected view adds one polygon set
// and one camera in image order, and both endings below add one silhouette for each of them, so an
// index means the same view in both output lists.
void ZELPrivateData::BuildHullSilhouettes(hvector<ZELSimpleRasterPolygon>& silhouettes, int selection,
                                          hvector<CVGPerspectiveCameraModel>& outCameras) {
  silhouettes = hvector<ZELSimpleRasterPolygon>();
  outCameras = hvector<CVGPerspectiveCameraModel>();
  hvector<ZELPolygonSet2D> sets;
  const int factor = static_cast<int>(mergeScale);
  for (int i = 0; i < static_cast<int>(flags.size()); ++i) {
    if (!IsSelectedTopView(i, selection)) continue;
    Trace("including image %d", i);
    const MaskImage full = std::as_const(masks)[static_cast<std::size_t>(i)].Unpack();
    MaskImage reduced;
    DownsampleMask(full, reduced, factor);
    ZELBoundaryTracer tracer(1, 0, std::max(0.1, decimationThreshold), 10);
    ZELPolygonSet2D traced;
    tracer.TraceToPolygonSet(reduced, traced);
    traced.BuildQuadTree();
    // The ratios come from the real image sizes and not from factor, so rounding in the reduced
    // size also reaches the intrinsics. A mask 3000 wide reduced to 1000 gives 3, and a focal
    // length of 2700 becomes 900.
    const double scaleX = static_cast<double>(full.Width()) / reduced.Width();
    const double scaleY = static_cast<double>(full.Height()) / reduced.Height();
    Trace("scaleX = %lf", scaleX);
    Trace("scaleY = %lf", scaleY);
    ZELPolygonSet2D uncrossed;
    UncrossPolygonSet(traced, uncrossed);
    uncrossed.BuildQuadTree();
    sets.push_back(uncrossed);
    CVGPerspectiveCameraModel camera = std::as_const(cameras)[static_cast<std::size_t>(i)];
    const CVGIntrinsicMatrix& k = camera.Intrinsics();
    camera.SetIntrinsics(CVGIntrinsicMatrix(k.Fx() / scaleX, k.Fy() / scaleY, k.PrincipalPoint().x / scaleX,
                                            k.PrincipalPoint().y / scaleY));
    outCameras.push_back(camera);
  }
  ZELProcessPolygons hull;
  // A hull needs at least two views. With one view nothing is calculated, and the outlines traced
  // from the masks serve as targets further down.
  if (outCameras.size() > 1) hull.CalculateGeometry(outCameras, sets, 20.0, 32);
  const hvector<ZELFloatVector3> hullVertices = hull.GetVertices();
  // With a usable hull, the targets are its projections into the views, so they agree with one
  // another as views of a single solid. Three vertices or fewer cannot enclose a volume.
  if (hullVertices.size() > 3) {
    ZELSilhouetteRasteriser rasteriser(1.0);
    rasteriser.SetMesh(hullVertices, hull.GetTriangles());
    for (std::size_t c = 0; c < outCameras.size(); ++c) {
      ZELSimpleRasterPolygon polygon(0, true);
      rasteriser.RasteriseSilhouette(&outCameras[c], polygon);
      silhouettes.push_back(polygon);
    }
    return;
  }
  // Without a hull, each view's own uncrossed outline is rasterised, starting from the top of its
  // bounding box.
  for (std::size_t s = 0; s < sets.size(); ++s) {
    ZELSimpleRasterPolygon polygon(static_cast<int>(std::as_const(sets)[s].GetBoundingBox().minY), true);
    RasterisePolygonSet(std::as_const(sets)[s], polygon);
    silhouettes.push_back(polygon);
  }
}

// Gathers the pattern points of the selected views, solving a camera again only where its mat
// points are empty. A view that fails is logged and still adds its entry to both lists, so later
// views keep their positions.
void ZELPrivateData::RecalculateCameras(int selection, hvector<hvector<CVGPoint3D>>& points3D,
                                        hvector<hvector<CVGPoint2D>>& points2D) {
  const int current = currentImageIndex;
  for (int i = 0; i < static_cast<int>(flags.size()); ++i) {
    if (!IsSelectedTopView(i, selection)) continue;
    const std::size_t k = static_cast<std::size_t>(i);
    if (std::as_const(patternMatPoints)[k].size() == 0) {
      try {
        flags[k] &= ~CameraSolved;
        LoadImage(i);
        CalculateCameraLocation();
      } catch (const std::exception&) {
        Trace("failed to recalculate camera %d", i);
      }
    }
    points3D.push_back(std::as_const(patternMatPoints)[k]);
    points2D.push_back(std::as_const(patternImagePoints)[k]);
  }
  // Loading views above may have changed the current image; the one that was current on entry is
  // loaded again. A negative index means there is none to go back to.
  if (current >= 0 && current != currentImageIndex) LoadImage(current);
}

namespace {

// The largest image distance, over the cameras and the corners of the box,
// between the projections through each camera moved by one motion and by
// the other. A corner behind a moved camera throws.
double MaximumDisplacement(const hvector<CVGPerspectiveCameraModel>& cameras, const CVGVector3& low,
                           const CVGVector3& high, const CVGEuclideanTransformation3D& before,
                           const CVGEuclideanTransformation3D& after) {
  // Stays 0 when there are no cameras, which the caller counts as no movement.
  double largest = 0.0;
  for (std::size_t c = 0; c < cameras.size(); ++c) {
    CVGPerspectiveCameraModel a = cameras[c], b = cameras[c];
    before.ApplyToCamera(cameras[c], a);
    after.ApplyToCamera(cameras[c], b);
    for (int corner = 0; corner < 8; ++corner) {
      // The three bits of corner choose high or low for x, y and z: corner 5, binary 101, is
      // (high.x, low.y, high.z).
      const CVGPoint3D X((corner & 1) ? high.x : low.x, (corner & 2) ? high.y : low.y,
                         (corner & 4) ? high.z : low.z);
      const CVGPoint2D p = a.Project(X), q = b.Project(X);
      largest = std::max(largest, std::hypot(p.x - q.x, p.y - q.y));
    }
  }
  return largest;
}

}  // namespace

// Runs Powell's method on a reduced image, divides mergeScale by three once the pose settles, and
// repeats from the pose reached until the scale falls below 1. mergeScale is shared state that
// BuildHullSilhouettes reads, so each way out that returns a value puts the starting scale back.
bool ZELPrivateData::MergeTopView(int image) {
  const double startScale = mergeScale;
  try {
    CVGIntervalProgressReporter reporter("Merge top view");
    reporter.NextInterval(10);
    hvector<hvector<CVGPoint3D>> points3D;
    hvector<hvector<CVGPoint2D>> points2D;
    // Comes before the cameras are copied below, since it may solve some of them again.
    RecalculateCameras(image, points3D, points2D);
    const int N = std::max(imageWidth, imageHeight);
    pointWeighting = 100.0;

    hvector<ZELFloatVector3> modelVertices;
    hvector<ZELSimpleTriangle> modelTriangles;
    {
      // The lock covers only taking the two lists; the long optimisation then works on these local
      // ones without holding it.
      ZELLockGuard guard(*this);
      modelVertices = vertices;
      modelTriangles = triangles;
    }
    // Each level's cost function is given this object's address, so it must outlive them all;
    // being declared before f, it is destroyed after it.
    ZELSilhouetteRasteriser rasteriser(1.0);
    rasteriser.SetMesh(modelVertices, modelTriangles);

    // The full-size cameras of the selected views, in the order of the
    // point lists.
    hvector<CVGPerspectiveCameraModel> fullCameras;
    for (int i = 0; i < static_cast<int>(flags.size()); ++i)
      if (IsSelectedTopView(i, image)) fullCameras.push_back(std::as_const(cameras)[static_cast<std::size_t>(i)]);

    hvector<ZELSimpleRasterPolygon> targets;
    // Kept outside the lambda because the displacement test below also needs the cameras of the
    // current level.
    hvector<CVGPerspectiveCameraModel> mergeCameras;
    // The cost at the current level. The image points are taken to the
    // reduced image with their cameras, and the point term stays a share of
    // the image's longer side, so that it means the same at every level.
    auto levelCost = [&]() {
      BuildHullSilhouettes(targets, image, mergeCameras);
      hvector<hvector<CVGPoint2D>> reducedPoints;
      double reduction = 1.0;
      for (std::size_t j = 0; j < mergeCameras.size() && j < fullCameras.size(); ++j) {
        // The focal length ratio is the reduction of this view. At 900 against 2700 it is one
        // third, so the image point (600, 300) moves to (200, 100).
        const double sx = mergeCameras[j].Intrinsics().Fx() / fullCameras[j].Intrinsics().Fx();
        const double sy = mergeCameras[j].Intrinsics().Fy() / fullCameras[j].Intrinsics().Fy();
        reduction = std::min(sx, sy);
        hvector<CVGPoint2D> reduced;
        if (j < points2D.size())
          for (const CVGPoint2D& p : std::as_const(points2D)[j]) reduced.push_back(CVGPoint2D(p.x * sx, p.y * sy));
        reducedPoints.push_back(reduced);
      }
      // A longer side of 3000 at a reduction of one third gives 1000; the lower bound keeps the
      // value positive for tiny images.
      const int levelN = std::max(1, static_cast<int>(std::lround(N * reduction)));
      return std::make_unique<ZELPointWeightedSilhouetteDifferenceFunction>(
          mergeCameras, points3D, reducedPoints, targets, &rasteriser, negAreaWeighting, pointWeighting, levelN);
    };
    auto f = levelCost();
    CVGPowellOptimizer optimiser(1e-5);
    OptimiseMergePose(mergeTransformation, *f, optimiser);
    const double initialScore = optimiser.GetValue();
    Trace("initial score is %f", initialScore);
    // The weighting is derived from the point term at the starting pose, so the function must have
    // been evaluated first, which OptimiseMergePose does. The same step follows each change of
    // level.
    f->Implementation().SetPointWeighting(f->Implementation().GetPointTerm() + 0.05);

    // The box around the model stands in for all its vertices in the displacement test, leaving
    // eight points to project for each camera. An empty model leaves both corners at the origin.
    CVGVector3 low(0, 0, 0), high(0, 0, 0);
    for (std::size_t v = 0; v < modelVertices.size(); ++v) {
      const ZELFloatVector3& p = modelVertices[v];
      if (v == 0) {
        low = high = CVGVector3(p.x, p.y, p.z);
        continue;
      }
      low = CVGVector3(std::min<double>(low.x, p.x), std::min<double>(low.y, p.y), std::min<double>(low.z, p.z));
      high = CVGVector3(std::max<double>(high.x, p.x), std::max<double>(high.y, p.y), std::max<double>(high.z, p.z));
    }
    std::vector<double> history;
    // The number of passes, used for progress only. A scale of 9 gives 2 + 1.5, cut to 3, for the
    // passes at 9, 3 and 1.
    const int levels = static_cast<int>(std::log(mergeScale) / std::log(3.0) + 1.5);

    reporter.NextInterval(100);
    auto unbounded = std::make_unique<CVGUnboundedProgressReporter>(90.0f, static_cast<float>(std::max(1, levels)),
                                                                    "Merge top view");
    // P is the share of the level's progress still open. It shrinks by a tenth with each iteration
    // and faster near convergence, so the bar advances without knowing how many iterations will
    // follow.
    double P = 100.0;
    std::unique_ptr<CVGIntervalProgressReporter> level;
    bool finished = false;
    while (!finished) {
      if (!level) {
        level = std::make_unique<CVGIntervalProgressReporter>();
        level->NextInterval(static_cast<int>(100 - P));
      }
      optimiser.Powell(*f);
      const CVGVector x = optimiser.GetParameters();
      Trace("iteration results %lf %lf %lf %lf %lf %lf cost %lf", x.GetElement(0), x.GetElement(1), x.GetElement(2),
            x.GetElement(3), x.GetElement(4), x.GetElement(5), optimiser.GetValue());
      (*f)(x);
      // The call just above evaluates x again, so the two terms traced belong to the accepted
      // parameters and not to some other trial point.
      Trace("point %lf silhouette %lf", f->Implementation().GetPointTerm(), f->Implementation().GetSilhouetteTerm());

      // Copied before the update, since the displacement test compares the pose before this
      // iteration with the one after it.
      const CVGEuclideanTransformation3D old = mergeTransformation;
      const CVGEuclideanTransformation3D moved = ZELParameterMotion(x);
      SetMergeTransformation(moved);
      P *= 0.9;
      level->NextInterval(static_cast<int>(100 - P));
      if (CVGProgressManager::Instance().IsCancelled()) {
        mergeScale = startScale;
        return false;
      }
      // Measured through the reduced cameras, so the threshold of 1 below is one pixel of the
      // current level, a coarser distance in the full image at higher scales.
      const double displacement = MaximumDisplacement(mergeCameras, low, high, old, moved);
      Trace("max displacement = %lf", displacement);
      history.push_back(displacement);

      const std::size_t n = history.size();
      bool levelDone = false;
      // A level ends after three iterations in a row that each moved the box corners by less than
      // a pixel. One small step is not enough, as the next may be larger again.
      if (n > 2 && history[n - 1] < 1) {
        P *= 0.6;
        if (history[n - 2] < 1) P *= 0.6;
        level->NextInterval(static_cast<int>(100 - P));
        levelDone = history[n - 2] < 1 && history[n - 3] < 1;
      }
      // Caps a level that never settles at 31 iterations.
      if (n > 30) levelDone = true;
      if (!levelDone) continue;

      level.reset();
      unbounded->NextStep();
      // Must come before levelCost, which builds the targets at the new scale. From 9 the scale
      // goes to 3 and 1, then to a third, which ends the merge.
      mergeScale *= 0.3333333333333333;
      if (mergeScale >= 1) {
        P = 100.0;
        f = levelCost();
        OptimiseMergePose(mergeTransformation, *f, optimiser);
        f->Implementation().SetPointWeighting(f->Implementation().GetPointTerm() + 0.05);
        // Displacements of the coarser level were in larger pixels, so they must not count towards
        // convergence here.
        history.clear();
      } else {
        mergeScale = startScale;
        finished = true;
      }
    }
    unbounded.reset();
    const double newScore = optimiser.GetValue();
    Trace("new score %f", newScore);
    // Success needs a clear drop in cost: from 0.5 the new score must be below 0.3.
    return ZELMergeImproved(initialScore, newScore);
  } catch (const CVGException& e) {
    // One top view that cannot be merged (a model corner behind its moved
    // camera, a silhouette that cannot be uncrossed) leaves the rest of the
    // build to go on: the caller carves with the unmoved camera.
    Trace("%s", e.what());
    mergeScale = startScale;
    return false;
  }
}
