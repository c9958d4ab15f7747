/*
 * Re-solves the cameras located from the mat with intrinsics derived from a shared focal length or
 * sensor width. RecalculateAllCameras is the way in: it locates the cameras again when no image
 * points are left, then lets Solve try its routes until one succeeds. A route lists its images in
 * ascending order, re-solves them in parallel while the project is only read, and then applies the
 * results one by one on the calling thread. The project's cameras are therefore written by one
 * thread, and the random state can be followed in image order.
 */
#include "engine/ZELMultiCameraSolver.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "cameras/ZELCalibrationData.h"
#include "cameras/ZELSolver.h"
#include "core/CVGException.h"
#include "core/CVGProgress.h"
#include "core/CVGRandom.h"
#include "core/CVGThreadPool.h"
#include "core/Trace.h"
#include "engine/ZELPrivateData.h"

namespace {

// Pixel centres lie on whole numbers, so the middle of a 1024 pixel wide image is 511.5, not 512.
CVGPoint2D CentreOf(const ZELPrivateData& data) {
  return CVGPoint2D((data.imageWidth - 1) / 2.0, (data.imageHeight - 1) / 2.0);
}

// One camera re-solved with known intrinsics from its mat points.
struct Resolution {
  CVGPerspectiveCameraModel camera;
  bool solved = false;
  // The random state the solve left on its thread: a solve that reached the
  // random sampling seeds its own run and leaves a state of its own; one
  // that stopped before leaves the state it found.
  std::uint32_t randomAfter = 0;
};

// The listed cameras re-solved side by side over the thread pool, each from
// the identity pose with its intrinsics. Each solve draws from its own
// seeded run, so its result does not depend on the thread that made it.
std::vector<Resolution> ResolveCameras(const ZELPrivateData& data, const std::vector<int>& images,
                                       const std::vector<CVGIntrinsicMatrix>& intrinsics, double tolerance,
                                       int iterations, int minimumConsensus, std::uint32_t randomBefore) {
  // Sized before the tasks start: each task writes only its own slot, so the results need no lock
  // and keep the order of images.
  std::vector<Resolution> out(images.size());
  CVGThreadPool::Current().Run(static_cast<int>(images.size()), [&](int k) {
    const auto slot = static_cast<std::size_t>(k);
    const auto at = static_cast<std::size_t>(images[slot]);
    Resolution& r = out[slot];
    // The caller reports the progress; the solves' own reporters are quiet.
    const CVGQuietProgress quiet;
    const CVGRandomRun run(randomBefore);
    r.camera = CVGPerspectiveCameraModel(CVGEuclideanTransformation3D(), intrinsics[slot]);
    try {
      ZELSolver(tolerance, iterations, minimumConsensus, true)
          .Solve(std::as_const(data.patternMatPoints)[at], std::as_const(data.patternImagePoints)[at], r.camera);
      r.solved = true;
    } catch (const CVGException&) {
    }
    // Read also after a failed solve, since that one may have drawn as well, and while the seeded
    // run is still in scope.
    r.randomAfter = CVGRandom::State();
  });
  return out;
}

// Leaves the calling thread's random generator as re-solving the cameras one
// by one on it would have: at the state of the last solve, in image order,
// that drew.
class RandomFollower {
public:
  RandomFollower() : before(CVGRandom::State()), last(before) {}
  std::uint32_t Before() const { return before; }
  // Must be called in image order. With 5 as the state before, solves that leave 5, 9 and 5 make
  // the final state 9.
  void Follow(const Resolution& r) {
    if (r.randomAfter != before) last = r.randomAfter;
  }
  // Runs on an early return too: a route given up at a failing camera leaves the state of the
  // solves followed up to that one.
  ~RandomFollower() { CVGRandom::Seed(last); }
  RandomFollower(const RandomFollower&) = delete;
  RandomFollower& operator=(const RandomFollower&) = delete;

private:
  // The order matters: last is initialised from before, so before has to be declared first.
  std::uint32_t before, last;
};

}  // namespace

bool ZELMultiCameraSolver::IsSolvedMatCamera(const ZELPrivateData& data, int i) {
  return data.HasCamera(i) && data.IsMatImage(i);
}

CVGIntrinsicMatrix ZELMultiCameraSolver::ForImage(const ZELPrivateData& data, int i, const CVGIntrinsicMatrix& K) {
  const CVGIntrinsicMatrix& own = data.cameras[static_cast<std::size_t>(i)].Intrinsics();
  // The fy of K is ignored. A camera with fx 1000 and fy 1100 turns a K with fx 2000 into fy 2200;
  // one without positive focal lengths gets square pixels.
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
    // Without any weight neither metadata route got as far as setting the lens values, so lens and
    // cameras are still as they were.
    return;
  }
  data.lensMM = f;
  // The focal length here is in pixels, so the sensor width is given in pixels too; longer side *
  // lensMM / ccdMaxMM then yields f again.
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
  // Weighted sums over the taking-part images: W of the weights, E of the estimated sensor widths,
  // M of the metadata widths, F of the focal lengths.
  double W = 0.0, E = 0.0, M = 0.0, F = 0.0;
  for (int i = 0; i < count; ++i) {
    if (!IsSolvedMatCamera(data, i)) continue;
    const auto at = static_cast<std::size_t>(i);
    if (focalMM[at] == 0.0) return false;
    const double w = data.weights[at];
    // Sensor width relates to focal length as image side to fx: a side of 3000, a focal length of
    // 50 and an fx of 4000 give 37.5.
    const double estimated = L * focalMM[at] / data.cameras[at].Intrinsics().Fx();
    // An image without a metadata sensor width adds its own estimate, so that it does not pull the
    // average towards zero.
    const double metadata = sensorMM[at] != 0.0 ? sensorMM[at] * rescale : estimated;
    W += w;
    E += w * estimated;
    M += w * metadata;
    F += w * focalMM[at];
  }
  if (W == 0.0) return false;
  Trace("CCD(EXIF) %f CCD EST %f", M / W, E / W);
  double sensor = E / W;
  // The difference is taken relative to the metadata average: 36 against an estimate of 35 differs
  // by 2.8 % and is used, against 34 by 5.6 % and the estimate stays.
  if (mode == 1 && std::fabs(M / W - E / W) / (M / W) < 0.05) sensor = M / W;
  data.lensMM = F / W;
  data.ccdMaxMM = sensor;

  // Results go into a copy, so that giving up halfway leaves the project's cameras untouched.
  hvector<CVGPerspectiveCameraModel> copy = data.cameras;
  const CVGPoint2D c = CentreOf(data);
  std::vector<CVGIntrinsicMatrix> intrinsics(static_cast<std::size_t>(count));
  std::vector<int> images;
  std::vector<CVGIntrinsicMatrix> imageIntrinsics;
  for (int i = 0; i < count; ++i) {
    const auto at = static_cast<std::size_t>(i);
    // The inverse of the estimate above: 50 on a sensor of 37.5 gives 4000 for a side of 3000. An
    // image without a focal length gets 0 here, but its entry is never put into a camera.
    const double fx = L * focalMM[at] / data.ccdMaxMM;
    intrinsics[at] = ForImage(data, i, CVGIntrinsicMatrix(fx, fx, c.x, c.y));
    if (IsSolvedMatCamera(data, i)) {
      images.push_back(i);
      imageIntrinsics.push_back(intrinsics[at]);
    }
  }
  RandomFollower random;
  const std::vector<Resolution> resolved =
      ResolveCameras(data, images, imageIntrinsics, tolerance, iterations, minimumConsensus, random.Before());
  CVGIterativeProgressReporter progress(count, "");
  std::size_t next = 0;
  for (int i = 0; i < count; ++i) {
    progress.NextIteration();
    const auto at = static_cast<std::size_t>(i);
    // The images list is ascending, so one cursor is enough to pair each result with its image.
    if (next < images.size() && images[next] == i) {
      const Resolution& r = resolved[next++];
      random.Follow(r);
      if (r.solved) {
        copy[at] = r.camera;
        Trace("resolved camera %d focal length = %f", i, r.camera.Intrinsics().Fx());
      } else {
        Trace("failed to re-solve");
        // Mode 1 needs every camera to re-solve; in mode 0 a failed one keeps the camera it had.
        if (mode == 1) return false;
      }
    } else if (focalMM[at] != 0.0 && !data.HasCamera(i)) {
      // Only images with no camera at all get this placeholder, so a camera located from markers
      // is not overwritten.
      copy[at] = CVGPerspectiveCameraModel(CVGEuclideanTransformation3D(), intrinsics[at]);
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
    // Focal lengths 1000 with weight 3 and 1200 with weight 1 average to 1050.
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
  std::vector<int> images;
  std::vector<CVGIntrinsicMatrix> intrinsics;
  for (int i = 0; i < count; ++i) {
    const auto at = static_cast<std::size_t>(i);
    // Cameras left out here keep their pose and their own focal length, so the cameras need not
    // all share K afterwards.
    if (!IsSolvedMatCamera(data, i) || data.weights[at] >= half) continue;
    images.push_back(i);
    intrinsics.push_back(ForImage(data, i, K));
  }
  RandomFollower random;
  const std::vector<Resolution> resolved =
      ResolveCameras(data, images, intrinsics, tolerance, iterations, minimumConsensus, random.Before());
  std::size_t next = 0;
  for (int i = 0; i < count; ++i) {
    progress.NextIteration();
    const auto at = static_cast<std::size_t>(i);
    if (!IsSolvedMatCamera(data, i)) {
      // A camera located from markers keeps its pose and intrinsics.
      if (data.HasCamera(i)) continue;
      // Written straight into the project, without a copy: this route has no failure that takes
      // back earlier images.
      data.cameras[at] = CVGPerspectiveCameraModel(CVGEuclideanTransformation3D(), ForImage(data, i, K));
      continue;
    }
    Trace("%lf", data.weights[at]);
    // Cameras weighing half the largest weight or more were not re-solved.
    if (next == images.size() || images[next] != i) continue;
    const Resolution& r = resolved[next++];
    random.Follow(r);
    if (r.solved) {
      data.cameras[at] = r.camera;
      Trace("solved camera %d focal length = %f", i, r.camera.Intrinsics().Fx());
    } else {
      Trace("failed to re-solve");
    }
  }
}

// Does nothing once camerasRecalculated is set. The flag is set only at the end, so a CVGException
// from the solver leaves it clear and a later call tries again.
void ZELPrivateData::RecalculateAllCameras() {
  // The re-solve repeats exactly, whatever the calling thread drew before
  // (an earlier project's re-solve or clip on the same thread, say).
  const CVGRandomRun run(1);
  // With exactly this pair of lens values the flag is cleared, so the early return below is not
  // taken.
  if (lensMM == 1.04 && ccdMaxMM == 1.0) {
    Trace("ignoring cameras recalculated flag");
    camerasRecalculated = false;
  }
  if (camerasRecalculated) return;
  const double L = std::max(imageWidth, imageHeight);
  Trace("recalculating cameras, image size = %f", L);
  // The tolerance grows with the longer side: 1.0 at 1024 pixels, 4.0 at 4096.
  const ZELMultiCameraSolver solver(L / 1024.0, 10000, 16);

  if (!allCamerasSolved) {
    CVGIntervalProgressReporter progress("");
    std::size_t points = 0;
    for (const hvector<CVGPoint2D>& list : std::as_const(patternImagePoints)) points += list.size();
    if (points == 0) {
      progress.NextInterval(80);
      Trace("Resolving cameras because weights have been lost");
      // Remembered because the loop loads one image after another; -1 means there is none to
      // return to.
      const int current = currentImageIndex;
      CVGIterativeProgressReporter each(GetImageCount(), "");
      for (int i = 0; i < GetImageCount(); ++i) {
        each.NextIteration();
        if (!IsMatImage(i)) continue;
        // Cleared before the attempt, so an image that cannot be loaded does not go on counting as
        // solved.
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
