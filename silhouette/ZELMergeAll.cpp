// The coarse-to-fine refinement of the merge transformation on the pending
// top views' silhouettes.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <utility>

#include "core/CVGException.h"
#include "core/CVGProgress.h"
#include "core/CVGRandom.h"
#include "core/Trace.h"
#include "engine/ZEL.h"
#include "engine/ZELPrivateData.h"
#include "engine/ZELSettings.h"
#include "mesh/ZELDecimator.h"
#include "silhouette/ZELAlignment.h"
#include "silhouette/ZELTopViewMerge.h"

namespace {

// Sets mergeScale back to its value at the start of a run on every exit.
class MergeScaleRestorer {
public:
  MergeScaleRestorer(ZELPrivateData& d, double value) : d(d), value(value) {}
  // The level loop divides mergeScale under this lock, so the old value is put back under it too.
  ~MergeScaleRestorer() {
    ZELLockGuard guard(d);
    d.mergeScale = value;
  }
  MergeScaleRestorer(const MergeScaleRestorer&) = delete;
  MergeScaleRestorer& operator=(const MergeScaleRestorer&) = delete;

private:
  ZELPrivateData& d;
  double value;
};

// The largest image distance, over the cameras and the corners of the box,
// between a corner seen through the camera moved by one motion and by the
// other. A corner behind a moved camera throws.
double MaximumDisplacement(const hvector<CVGPerspectiveCameraModel>& cameras, const double low[3],
                           const double high[3], const CVGEuclideanTransformation3D& before,
                           const CVGEuclideanTransformation3D& after) {
  // The largest value over all cameras and corners is kept, not a mean, so one camera that still
  // moves is enough to report motion. Without cameras the result is 0.
  double largest = 0.0;
  for (const CVGPerspectiveCameraModel& camera : cameras) {
    CVGPerspectiveCameraModel a = camera, b = camera;
    before.ApplyToCamera(camera, a);
    after.ApplyToCamera(camera, b);
    for (int corner = 0; corner < 8; ++corner) {
      // Bits 0, 1 and 2 of corner choose high or low in x, y and z: corner 5 (binary 101) is high
      // x, low y, high z.
      const CVGPoint3D X((corner & 1) ? high[0] : low[0], (corner & 2) ? high[1] : low[1],
                         (corner & 4) ? high[2] : low[2]);
      const CVGPoint3D Xa = a.Pose().TransformPoint(X), Xb = b.Pose().TransformPoint(X);
      // The negated comparison also catches a NaN depth, which a plain test for <= 0 would let
      // through to the projection.
      if (!(Xa.z > 0.0) || !(Xb.z > 0.0))
        throw CVGPointBehindCameraException("CVGProjectiveImagingCalibratedCameraModel::Project");
      const CVGPoint2D p = a.CameraToImage(Xa), q = b.CameraToImage(Xb);
      largest = std::max(largest, std::hypot(p.x - q.x, p.y - q.y));
    }
  }
  return largest;
}

}  // namespace

void ZEL::MergeAll() { ZELMergeAll(*this, nullptr); }

// Runs the levels in turn: build the level's cost, let Powell improve the pose until the
// displacement history ends the level, then divide mergeScale by 3 and go on from the pose
// reached, or from the start pose if that costs less. The pose is stored after each iteration, so
// a cancelled run keeps its latest one. report may be null; a level cut short by cancelling or an
// exception adds no entry.
void ZELMergeAll(ZEL& engine, std::vector<ZELAlignmentLevelReport>* report) {
  using Clock = std::chrono::steady_clock;
  // The outlines' jitter and the cost's samples draw from a sequence of
  // their own, so the merge repeats exactly on any thread.
  const CVGRandomRun run(1);
  ZELPrivateData& d = engine.Data();
  {
    // The pending photographs the alignment takes.
    ZELLockGuard guard(d);
    for (int i = 0; i < d.GetImageCount(); ++i)
      if (d.IsPendingTopView(i)) ZELCheckPhotograph(d, i);
  }
  double startScale = 0, negAreaWeighting = 0;
  hvector<ZELFloatVector3> modelVertices;
  hvector<ZELSimpleTriangle> modelTriangles;
  {
    ZELLockGuard guard(d);
    startScale = d.mergeScale;
    negAreaWeighting = d.negAreaWeighting;
    // The mesh is copied out under the lock so that the decimation below works on its own lists
    // after the lock is released.
    modelVertices = d.vertices;
    modelTriangles = d.triangles;
  }
  // Cancelled, failed or done: mergeScale is what it was at the start.
  const MergeScaleRestorer restorer(d, startScale);
  CVGIntervalProgressReporter reporter("Merge All");
  reporter.NextInterval(10);

  const int V = static_cast<int>(modelVertices.size());
  const std::vector<int> levelTargets = ZELAlignmentLevelTargets(V, startScale);
  Trace("reached here");
  if (levelTargets.empty() || V == 0) return;
  struct LevelMesh {
    hvector<ZELFloatVector3> vertices;
    hvector<ZELSimpleTriangle> triangles;
  };
  std::vector<LevelMesh> meshes(levelTargets.size());
  {
    hvector<ZELFloatVector3> vertices = modelVertices;
    hvector<ZELSimpleTriangle> triangles = modelTriangles;
    // Works from the last level to the first, each level decimating the mesh left by the one after
    // it. With 900 vertices and targets of 100, 300 and 900, level 2 takes the mesh as it is,
    // level 1 reduces 900 to 300 and level 0 reduces 300 to 100.
    for (std::size_t k = levelTargets.size(); k-- > 0;) {
      const int target = levelTargets[k];
      if (target < static_cast<int>(vertices.size())) {
        ZELDecimator decimator(target, 1000000.0, 0.1f, false);
        decimator.Decimate(vertices, triangles);
      }
      Trace("building mesh %d size %d", static_cast<int>(k), target);
      meshes[k] = LevelMesh{vertices, triangles};
    }
  }

  ZELStoreCurrentMask(d);
  Trace("mergeScale = %lf", startScale);

  CVGEuclideanTransformation3D T0;
  {
    ZELLockGuard guard(d);
    T0 = d.mergeTransformation;
  }
  // Every level works about the start's rotation (see ZELAlignment.h).
  const CVGFixedSizeMatrix<3, 3> R0 = T0.Rotation();
  hvector<ZELSimpleRasterPolygon> targets;
  hvector<CVGPerspectiveCameraModel> mergeCameras;
  std::unique_ptr<ZELAlignmentCost> cost;
  CVGPowellOptimizer optimiser(1e-5);
  std::size_t level = 0;
  // Reads level, so the index has to be advanced before the call. It replaces the cost object, so
  // OptimiseMergePose must hand the new function to the optimiser before Powell runs again.
  auto buildLevel = [&]() {
    d.BuildHullSilhouettes(targets, -1, mergeCameras);
    cost = std::make_unique<ZELAlignmentCost>(mergeCameras, targets, meshes[level].vertices,
                                              meshes[level].triangles, 30, negAreaWeighting, R0);
    cost->Function().ChooseCameras();
  };
  // Expresses a pose relative to the start's rotation, the form OptimiseMergePose is given here.
  // For T0 itself the rotation part is the identity; the translation is passed on unchanged.
  auto relative = [&](const CVGEuclideanTransformation3D& T) {
    return CVGEuclideanTransformation3D(T.Rotation() * R0.Transpose(), T.Translation());
  };
  buildLevel();
  CVGEuclideanTransformation3D current = T0;
  OptimiseMergePose(relative(current), cost->Function(), optimiser);
  const CVGEuclideanTransformation3D firstStart = current;

  double low[3], high[3];
  // The corners of the first level's mesh serve the displacement test of every level, so the
  // displacements of different levels are measured on the same box.
  GetVertexBounds(meshes[0].vertices, low, high);
  const int steps = ZELAlignmentProgressSteps(startScale);
  reporter.NextInterval(95);
  // At least one step is passed, even when the step count comes out as 0.
  CVGUnboundedProgressReporter scaleProgress(90.0f, static_cast<float>(std::max(1, steps)), "scale progress");
  scaleProgress.NextStep();

  // x is the share of the level's progress still open, in percent. It shrinks by a tenth per
  // iteration: 99 shows 1, then 89.1 shows 10, so the bar approaches 100 without needing the
  // number of iterations in advance.
  double x = 99;
  std::vector<double> history;
  auto converging = std::make_unique<CVGIntervalProgressReporter>("converging progress");
  converging->NextInterval(static_cast<int>(100 - x));
  ZELAlignmentLevelReport levelReport;
  levelReport.scale = startScale;
  levelReport.targetVertices = levelTargets[0];
  levelReport.start = firstStart;
  Clock::time_point levelStart = Clock::now();
  for (;;) {
    cost->Function().ChooseCameras();
    const bool done = optimiser.Powell(cost->Function());
    const CVGVector p = optimiser.GetParameters();
    Trace("iteration results %lf %lf %lf %lf %lf %lf cost %lf", p.GetElement(0), p.GetElement(1), p.GetElement(2),
          p.GetElement(3), p.GetElement(4), p.GetElement(5), optimiser.GetValue());
    // Powell's own result is only traced; whether the level goes on is decided from the
    // displacements further down.
    Trace("done == %d", done ? 1 : 0);
    const CVGEuclideanTransformation3D previous = current;
    current = cost->Motion(p);
    d.SetMergeTransformation(current);
    x *= 0.9;
    converging->NextInterval(static_cast<int>(100 - x));
    // Checked after the pose is stored, so the iteration just finished is not lost.
    if (CVGProgressManager::Instance().IsCancelled()) {
      d.DetailLevels().SetTriangleCount(engine, V);
      return;
    }
    double displacement = 0;
    // If a corner falls behind a camera under either pose, the pose from before this iteration is
    // stored again and the exception goes on to the caller.
    try {
      displacement = MaximumDisplacement(mergeCameras, low, high, previous, current);
    } catch (const CVGPointBehindCameraException&) {
      // The motion just stored would move cameras by a broken pose.
      d.SetMergeTransformation(previous);
      throw;
    }
    Trace("max displacement = %lf", displacement);
    history.push_back(displacement);
    const double before = x;
    // The call may also change x, in which case the progress is moved on to match.
    const bool levelEnds = ZELAlignmentLevelEnds(history, &x);
    if (x != before) converging->NextInterval(static_cast<int>(100 - x));
    if (!levelEnds) continue;

    // End of the level.
    if (report) {
      levelReport.iterations = static_cast<int>(history.size());
      levelReport.displacements = history;
      levelReport.cost = optimiser.GetValue();
      levelReport.evaluations = cost->Evaluations();
      levelReport.seconds = std::chrono::duration<double>(Clock::now() - levelStart).count();
      report->push_back(levelReport);
    }
    // The inner reporter is ended before the outer one steps, because it reports within the outer
    // one's current interval.
    converging.reset();
    scaleProgress.NextStep();
    ++level;
    double scale = 0;
    {
      ZELLockGuard guard(d);
      // Starting from 9, the levels run at 9, 3 and 1; the next value, a third, is below 1 and
      // ends the run. Running out of meshes ends it as well.
      d.mergeScale /= 3;
      scale = d.mergeScale;
    }
    if (scale < 1 || level >= meshes.size()) {
      reporter.NextInterval(100);
      return;
    }
    Trace("mergeScale = %lf", scale);
    x = 100;
    levelStart = Clock::now();
    levelReport = ZELAlignmentLevelReport();
    levelReport.scale = scale;
    levelReport.targetVertices = levelTargets[level];
    buildLevel();
    // Costs of different levels are not comparable, so both poses are evaluated with the new
    // level's cost. The start pose replaces the current one only if it is strictly cheaper; a tie
    // keeps the progress made so far.
    const double startCost = EvaluateCostAtTransformation(T0, *cost);
    const double currentCost = EvaluateCostAtTransformation(current, *cost);
    if (currentCost > startCost) {
      Trace("level starts from the start transformation");
      current = T0;
      d.SetMergeTransformation(current);
      levelReport.restarted = true;
    }
    levelReport.start = current;
    OptimiseMergePose(relative(current), cost->Function(), optimiser);
    converging = std::make_unique<CVGIntervalProgressReporter>("converging progress");
    converging->NextInterval(static_cast<int>(100 - x));
    // The end-of-level test must see only this level's displacements, so the small ones that ended
    // the last level are dropped.
    history.clear();
  }
}
