#include "engine/ZELMultiCameraSolver.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "cameras/ZELCalibrationData.h"
#include "cameras/ZELSolver.h"
#include "core/CVGException.h"
#include "core/CVGProgress.h"
#include "core/Trace.h"
#include "engine/ZELPrivateData.h"

namespace {

CVGPoint2D CentreOf(const ZELPrivateData& data) {
  return CVGPoint2D((data.imageWidth - 1) / 2.0, (data.imageHeight - 1) / 2.0);
}

}  // namespace

bool ZELMultiCameraSolver::IsSolvedMatCamera(const ZELPrivateData& data, int i) {
  return data.HasCamera(i) && data.IsMatImage(i);
}

CVGIntrinsicMatrix ZELMultiCameraSolver::ForImage(const ZELPrivateData& data, int i, const CVGIntrinsicMatrix& K) {
  const CVGIntrinsicMatrix& own = data.cameras[static_cast<std::size_t>(i)].Intrinsics();
  const double aspect = own.Fx() > 0.0 && own.Fy() > 0.0 ? own.Fy() / own.Fx() : 1.0;
  return CVGIntrinsicMatrix(K.Fx(), K.Fx() * aspect, K.PrincipalPoint().x, K.PrincipalPoint().y);
}

void ZELMultiCameraSolver::Solve(ZELPrivateData& data) const {
  if (ResolveWithExifCcd(data, 1)) return;
  if (ResolveWithExifCcd(data, 0)) return;
  double f = 0.0;
  try {
    f = EstimateFocalLength(data);
  } catch (const CVGException&) {
    return;
  }
  data.lensMM = f;
  data.ccdMaxMM = std::max(data.imageWidth, data.imageHeight);
  const CVGPoint2D c = CentreOf(data);
  SolveAllWithIntrinsics(data, CVGIntrinsicMatrix(f, f, c.x, c.y));
}

bool ZELMultiCameraSolver::ResolveWithExifCcd(ZELPrivateData& data, int mode) const {
  const int count = data.GetImageCount();
  const double L = std::max(data.imageWidth, data.imageHeight);
  std::vector<double> focalMM(static_cast<std::size_t>(count)), sensorMM(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i)
    data.GetExifFocalLength(i, focalMM[static_cast<std::size_t>(i)], sensorMM[static_cast<std::size_t>(i)]);

  double rescale = 1.0;
  if (data.calibration != nullptr && !data.calibration->ActiveItems().empty())
    rescale = data.calibration->ActiveItems()[0].rescale;
  double W = 0.0, E = 0.0, M = 0.0, F = 0.0;
  for (int i = 0; i < count; ++i) {
    if (!IsSolvedMatCamera(data, i)) continue;
    const auto at = static_cast<std::size_t>(i);
    if (focalMM[at] == 0.0) return false;
    const double w = data.weights[at];
    const double estimated = L * focalMM[at] / data.cameras[at].Intrinsics().Fx();
    const double metadata = sensorMM[at] != 0.0 ? sensorMM[at] * rescale : estimated;
    W += w;
    E += w * estimated;
    M += w * metadata;
    F += w * focalMM[at];
  }
  if (W == 0.0) return false;
  Trace("CCD(EXIF) %f CCD EST %f", M / W, E / W);
  double sensor = E / W;
  if (mode == 1 && std::fabs(M / W - E / W) / (M / W) < 0.05) sensor = M / W;
  data.lensMM = F / W;
  data.ccdMaxMM = sensor;

  hvector<CVGPerspectiveCameraModel> copy = data.cameras;
  const CVGPoint2D c = CentreOf(data);
  CVGIterativeProgressReporter progress(count, "");
  for (int i = 0; i < count; ++i) {
    progress.NextIteration();
    const auto at = static_cast<std::size_t>(i);
    const double fx = L * focalMM[at] / data.ccdMaxMM;
    const CVGIntrinsicMatrix K = ForImage(data, i, CVGIntrinsicMatrix(fx, fx, c.x, c.y));
    if (IsSolvedMatCamera(data, i)) {
      CVGPerspectiveCameraModel camera(CVGEuclideanTransformation3D(), K);
      try {
        ZELSolver(tolerance, iterations, minimumConsensus, true)
            .Solve(std::as_const(data.patternMatPoints)[at], std::as_const(data.patternImagePoints)[at], camera);
        copy[at] = camera;
        Trace("resolved camera %d focal length = %f", i, camera.Intrinsics().Fx());
      } catch (const CVGException&) {
        Trace("failed to re-solve");
        if (mode == 1) return false;
      }
    } else if (focalMM[at] != 0.0 && !data.HasCamera(i)) {
      copy[at] = CVGPerspectiveCameraModel(CVGEuclideanTransformation3D(), K);
    }
  }
  data.cameras = copy;
  return true;
}

double ZELMultiCameraSolver::EstimateFocalLength(const ZELPrivateData& data) const {
  double F = 0.0, W = 0.0;
  for (int i = 0; i < data.GetImageCount(); ++i) {
    if (!IsSolvedMatCamera(data, i)) continue;
    const auto at = static_cast<std::size_t>(i);
    F += data.weights[at] * data.cameras[at].Intrinsics().Fx();
    W += data.weights[at];
  }
  if (W == 0.0) throw CVGException("can not estimate focal length");
  Trace("weighted average f = %lg", F / W);
  return F / W;
}

void ZELMultiCameraSolver::SolveAllWithIntrinsics(ZELPrivateData& data, const CVGIntrinsicMatrix& K) const {
  Trace("weights");
  const int count = data.GetImageCount();
  CVGIterativeProgressReporter progress(count, "");
  const double half = data.GetMaxImageWeight();
  for (int i = 0; i < count; ++i) {
    progress.NextIteration();
    const auto at = static_cast<std::size_t>(i);
    const CVGIntrinsicMatrix Ki = ForImage(data, i, K);
    if (!IsSolvedMatCamera(data, i)) {
      // A camera located from markers keeps its pose and intrinsics.
      if (data.HasCamera(i)) continue;
      data.cameras[at] = CVGPerspectiveCameraModel(CVGEuclideanTransformation3D(), Ki);
      continue;
    }
    const double w = data.weights[at];
    Trace("%lf", w);
    if (w >= half) continue;
    CVGPerspectiveCameraModel camera(CVGEuclideanTransformation3D(), Ki);
    try {
      ZELSolver(tolerance, iterations, minimumConsensus, true)
          .Solve(std::as_const(data.patternMatPoints)[at], std::as_const(data.patternImagePoints)[at], camera);
      data.cameras[at] = camera;
      Trace("solved camera %d focal length = %f", i, camera.Intrinsics().Fx());
    } catch (const CVGException&) {
      Trace("failed to re-solve");
    }
  }
}

void ZELPrivateData::RecalculateAllCameras() {
  if (lensMM == 1.04 && ccdMaxMM == 1.0) {
    Trace("ignoring cameras recalculated flag");
    camerasRecalculated = false;
  }
  if (camerasRecalculated) return;
  const double L = std::max(imageWidth, imageHeight);
  Trace("recalculating cameras, image size = %f", L);
  const ZELMultiCameraSolver solver(L / 1024.0, 10000, 16);

  if (!allCamerasSolved) {
    CVGIntervalProgressReporter progress("");
    std::size_t points = 0;
    for (const hvector<CVGPoint2D>& list : std::as_const(patternImagePoints)) points += list.size();
    if (points == 0) {
      progress.NextInterval(80);
      Trace("Resolving cameras because weights have been lost");
      const int current = currentImageIndex;
      CVGIterativeProgressReporter each(GetImageCount(), "");
      for (int i = 0; i < GetImageCount(); ++i) {
        each.NextIteration();
        if (!IsMatImage(i)) continue;
        flags[static_cast<std::size_t>(i)] &= ~CameraSolved;
        try {
          LoadImage(i);
          CalculateCameraLocation();
        } catch (const std::exception&) {
          Trace("failed to recalculate camera %d", i);
        }
      }
      if (current != -1) LoadImage(current);
    }
    Trace("recalculating cameras");
    progress.NextInterval(100);
    try {
      solver.Solve(*this);
      allCamerasSolved = true;
    } catch (const CVGException&) {
      return;
    }
  }
  camerasRecalculated = true;
}
