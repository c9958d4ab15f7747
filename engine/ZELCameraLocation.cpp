// The camera of the current photograph from the calibration mat, the
// photographs' metadata focal lengths and the weights of solved cameras.

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>
#include <vector>

#include "cameras/ZELMatPatternDetector.h"
#include "cameras/ZELSolver.h"
#include "core/CVGException.h"
#include "core/CVGProgress.h"
#include "core/CVGRandom.h"
#include "core/Trace.h"
#include "engine/ZELPrivateData.h"
#include "engine/ZELSettings.h"
#include "imaging/CVGImageIO.h"
#include "imaging/ImageCameraInfo.h"

namespace {

bool IsEmpty(const CVGString& s) { return *TextOf(s) == '\0'; }

// The photograph behind image i: its path, or silhouette path, or the
// photograph a working copy of that name was made from.
CVGString PhotographOf(const ZELPrivateData& d, int i) {
  CVGString file = d.ImageFile(i);
  // A result of -1 means the file is no working copy and already names the photograph.
  const int copy = d.subsampler.FindImage(file);
  if (copy != -1) file = d.subsampler.PhotographPath(copy);
  return file;
}

// fy / fx of a square-pixel camera seen through the working copy of width x
// height of the photograph file.
double PixelAspectOf(const CVGString& file, int width, int height) {
  if (IsEmpty(file) || width < 1 || height < 1) return 1.0;
  int size[2] = {0, 0};
  ImageCameraInfo info{};
  ReadImageCameraInfo(TextOf(file), info);
  // The frame size in the metadata is preferred; the image itself is asked only when either side
  // is missing. A size that cannot be read counts as unscaled.
  if (info.FrameWidth > 0 && info.FrameHeight > 0) {
    size[0] = info.FrameWidth;
    size[1] = info.FrameHeight;
  } else {
    try {
      CVGImageIO::GetImageSize(TextOf(file), size);
    } catch (const std::exception&) {
      return 1.0;
    }
  }
  if (size[0] < 1 || size[1] < 1 || (size[0] == width && size[1] == height)) return 1.0;
  // Rounding the copy to whole pixels can scale the two axes differently. A 4000 x 3000 photograph
  // with a 1000 x 751 copy gives 0.25 and 0.25033, so fy / fx is about 1.0013.
  const double scaleX = static_cast<double>(width) / size[0];
  const double scaleY = static_cast<double>(height) / size[1];
  return scaleY / scaleX;
}

// The camera a mat search in an image of width x height starts from.
CVGPerspectiveCameraModel InitialCamera(int width, int height, double lensMM, double ccdMaxMM, double focalMM,
                                        double aspect) {
  const double L = std::max(width, height);
  // Converts millimetres to pixels along the longer side: with L = 1000, a 50 mm lens and ccdMaxMM
  // = 25, f is 2000. A focalMM of zero means the metadata gave none, and lensMM stands.
  double f = L * lensMM / ccdMaxMM;
  if (focalMM != 0.0) f = L * focalMM / ccdMaxMM;
  // Pixel centres have whole coordinates, so the middle of 1000 columns is 499.5.
  return CVGPerspectiveCameraModel(CVGEuclideanTransformation3D(),
                                   CVGIntrinsicMatrix(f, f * aspect, (width - 1) / 2.0, (height - 1) / 2.0));
}

// Finds the mat's pattern in image (three grey thresholds, the one finding
// most points kept) and solves camera from it with solver.
void LocateOnMat(const ZELPrivateData::RGBImage& image, const ZELPrivateData::PatternDetector& detect,
                 int correspondences, ZELSolver& solver, CVGPerspectiveCameraModel& camera,
                 hvector<CVGPoint2D>& imagePoints, hvector<CVGPoint3D>& matPoints,
                 CVGIntervalProgressReporter& progress) {
  // Each photograph's search repeats exactly, in any order and on any
  // thread.
  const CVGRandomRun run(1);
  const int thresholds[3] = {128, 80, 176};
  const int stages[3] = {20, 25, 30};
  // Stops as soon as 32 points are found. The sizes are compared with what matPoints already
  // holds, so both lists should arrive empty.
  for (int k = 0; k < 3 && matPoints.size() < 32; ++k) {
    progress.NextInterval(stages[k]);
    hvector<CVGPoint2D> tryImagePoints;
    hvector<CVGPoint3D> tryMatPoints;
    detect(image, thresholds[k], tryImagePoints, tryMatPoints);
    // Only a strictly larger find replaces the kept one, so the earlier threshold wins a tie: 20,
    // 28 and 28 points keep those of threshold 80. Both lists change together because they are
    // solved as pairs.
    if (tryMatPoints.size() > matPoints.size()) {
      imagePoints = tryImagePoints;
      matPoints = tryMatPoints;
    }
  }
  Trace("Detected %d pattern points", static_cast<int>(imagePoints.size()));
  if (imagePoints.empty()) throw CVGException("pattern not detected");
  if (static_cast<int>(matPoints.size()) < correspondences) throw CVGException("not enough correspondences");

  progress.NextInterval(80);
  Trace("solving");
  // camera is both the starting guess and the result, so the caller has to set it beforehand.
  solver.Solve(matPoints, imagePoints, camera);
  progress.NextInterval(100);
}

void DetectMatPattern(const ZELPrivateData::RGBImage& image, double threshold, hvector<CVGPoint2D>& imagePoints,
                      hvector<CVGPoint3D>& matPoints) {
  ZELMatPatternDetector detector(threshold);
  detector.Detect(CVGGenericImage2D(image), imagePoints, matPoints);
}

}  // namespace

bool ZELPrivateData::GetExifFocalLength(int i, double& focalMM, double& sensorMM) const {
  focalMM = 0.0;
  sensorMM = 0.0;
  const CVGString file = PhotographOf(*this, i);
  ImageCameraInfo info{};
  if (!ReadImageCameraInfo(TextOf(file), info)) return false;
  // A 35 mm equivalent focal length takes precedence and brings its own sensor size, so the other
  // two fields are not looked at.
  if (info.FocalLength35mm != 0) {
    focalMM = info.FocalLength35mm;
    sensorMM = 35.0;
    return true;
  }
  // Whatever is found stays in the outputs even when the result is false. LocateKeyOf and
  // CalculateCameraLocation ignore the result and use focalMM, where zero means unknown.
  if (info.FocalLengthMm != 0) focalMM = info.FocalLengthMm;
  if (info.SensorWidthMm != 0) sensorMM = info.SensorWidthMm;
  return focalMM != 0.0 && sensorMM != 0.0;
}

double ZELPrivateData::GetMaxImageWeight() const {
  // The floor keeps the result above zero when no image has a camera.
  double best = 1e-6;
  for (int i = 0; i < GetImageCount(); ++i)
    if (HasCamera(i)) best = std::max(best, std::as_const(weights)[static_cast<std::size_t>(i)]);
  Trace("max weight is %e", best);
  // Half the best weight is returned, not the maximum itself: solved cameras weighing 40 and 90
  // give 45. Callers use it as the least score a new camera should reach.
  return best / 2.0;
}

double ZELPrivateData::WorkingPixelAspect(int i, int width, int height) const {
  return PixelAspectOf(PhotographOf(*this, i), width, height);
}

std::vector<double> ZELPrivateData::LocateKeyOf(int i, CVGString* photograph) const {
  double focalMM = 0.0, sensorMM = 0.0;
  GetExifFocalLength(i, focalMM, sensorMM);
  if (photograph != nullptr) *photograph = PhotographOf(*this, i);
  // LocatePrepared reads the first three entries by position, so their order matters.
  // CalculateCameraLocation compares the whole list, so a change in any of these settings makes a
  // prepared location stale.
  return {lensMM, ccdMaxMM, focalMM, static_cast<double>(nCorrespondences)};
}

void ZELPrivateData::LocatePrepared(ZELPreparedPhotograph& p, const PatternDetector& detect, int correspondences) {
  // Without the key or the pixels nothing is tried, and located is left as it was.
  if (p.locateKey.size() < 3 || !p.image.HasBody()) return;
  const int width = p.image.Width();
  const int height = p.image.Height();
  const CVGPerspectiveCameraModel initial =
      InitialCamera(width, height, p.locateKey[0], p.locateKey[1], p.locateKey[2],
                    PixelAspectOf(p.photograph, width, height));
  CVGIntervalProgressReporter progress("Calculating camera location");
  try {
    // Checked inside the try so that bad lens settings are stored as the failure of this
    // photograph, like an undetected pattern.
    ZELCheckLens(p.locateKey[0], p.locateKey[1]);
    ZELSolver solver(MatSolveTolerance(width, height), 10000, 16);
    p.camera = initial;
    ++matSearches;
    LocateOnMat(p.image, detect ? detect : PatternDetector(DetectMatPattern), correspondences, solver, p.camera,
                p.imagePoints, p.matPoints, progress);
    p.score = solver.GetScore();
  } catch (...) {
    // Kept rather than thrown, so that CalculateCameraLocation can raise it when this image's turn
    // comes.
    p.failure = std::current_exception();
  }
  // Set after a failure too: the search is finished, and its outcome counts as long as the key
  // still matches.
  p.located = true;
}

double ZELPrivateData::MatSolveTolerance(int width, int height) {
  // One up to a longer side of 1024, then growing with the size: 800 gives 1, 4096 gives 4.
  return std::max(std::max(width, height) / 1024.0, 1.0);
}

void ZELPrivateData::CalculateCameraLocation() {
  const int i = currentImageIndex;
  if (i < 0) throw CVGException("no current image");
  const auto at = static_cast<std::size_t>(i);
  double focalMM = 0.0, sensorMM = 0.0;
  GetExifFocalLength(i, focalMM, sensorMM);
  // An image that already has a camera keeps it; the settings are not even checked.
  if (HasCamera(i)) return;
  // The settings the search starts from, before any change.
  ZELCheckLens(lensMM, ccdMaxMM);
  ZELCheckSetting(ZELSettingId::MatThickness, matThickness);

  CVGIntervalProgressReporter progress("Calculating camera location");
  const int width = currentImage.Width();
  const int height = currentImage.Height();
  const CVGPerspectiveCameraModel initial = InitialCamera(width, height, lensMM, ccdMaxMM, focalMM,
                                                          WorkingPixelAspect(i, width, height));
  // Stored before the search, so if that throws the image is left with this starting camera but
  // without the CameraSolved flag.
  cameras[at] = initial;

  // The location found on another thread in this very image, while what it
  // started from still holds; a recalculation that must solve again with
  // known intrinsics is done here whole.
  const ZELPreparedPhotograph* ready = PreparedPhotograph(i);
  // A prepared result counts only if it is finished and comes from the same pixels, photograph and
  // settings; otherwise the search runs here.
  if (ready != nullptr && !(ready->located && IsCurrentImageOf(*ready) && ready->photograph == PhotographOf(*this, i) &&
                            ready->locateKey == LocateKeyOf(i)))
    ready = nullptr;
  // During a recalculation a score under half the best weight calls for the second solve below,
  // which needs the solver: with a best weight of 90, a score of 30 is dropped. A stored failure
  // is kept, since there is nothing to solve again.
  if (ready != nullptr && !ready->failure && camerasRecalculated && GetMaxImageWeight() > ready->score) ready = nullptr;

  hvector<CVGPoint2D> imagePoints;
  hvector<CVGPoint3D> matPoints;
  CVGPerspectiveCameraModel camera = initial;
  double score = 0.0;
  if (ready != nullptr) {
    Trace("camera located ahead");
    // The caller sees the same exception as if the search had run here.
    if (ready->failure) std::rethrow_exception(ready->failure);
    imagePoints = ready->imagePoints;
    matPoints = ready->matPoints;
    camera = ready->camera;
    score = ready->score;
  } else {
    Trace("detecting pattern");
    const PatternDetector detect = patternDetector ? patternDetector : PatternDetector(DetectMatPattern);
    ZELSolver solver(MatSolveTolerance(width, height), 10000, 16);
    ++matSearches;
    LocateOnMat(currentImage, detect, nCorrespondences, solver, camera, imagePoints, matPoints, progress);
    if (camerasRecalculated && GetMaxImageWeight() > solver.GetScore()) {
      // The second solve starts again from the initial camera, not from the weak result, and
      // reuses the points already found.
      camera = initial;
      solver.SetUseKnownIntrinsics(true);
      // The run inside LocateOnMat ended with that call, so this solve needs its own to be
      // repeatable.
      const CVGRandomRun run(1);
      solver.Solve(matPoints, imagePoints, camera);
    }
    score = solver.GetScore();
  }

  if (matThickness != 0.0f) {
    const CVGEuclideanTransformation3D toWorld = camera.GetInversePose();
    // Applies only when the camera lies on the side of the mat that the thickness points to. With
    // a thickness of 5, a camera at z = 300 moves to 305, and one at z = -300 stays.
    if (matThickness * toWorld.Translation().z > 0.0) {
      const CVGVector3 up(0.0, 0.0, matThickness);
      camera.SetInversePose(CVGEuclideanTransformation3D(toWorld.Rotation(), toWorld.Translation() + up));
      // The points rise by the same amount as the camera, so they still project to the same image
      // positions.
      for (CVGPoint3D& X : matPoints) X.z += matThickness;
    }
  }

  // Results are stored only after the last solve, so a failed search leaves the earlier weight,
  // points and flags in place.
  weights[at] = score;
  cameras[at] = camera;
  patternImagePoints[at] = imagePoints;
  patternMatPoints[at] = matPoints;
  flags[at] |= CameraSolved;
  Trace("Original cameraImageWidth = %d cameraImageHeight = %d", imageWidth, imageHeight);
  // The size shared by the model follows the image located last.
  imageWidth = width;
  imageHeight = height;
  imageSizeKnown = true;
  Trace("New cameraImageWidth = %d cameraImageHeight = %d", imageWidth, imageHeight);
}
