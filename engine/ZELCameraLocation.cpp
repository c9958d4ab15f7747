// The camera of the current photograph from the calibration mat, the
// photographs' metadata focal lengths and the weights of solved cameras.

#include <algorithm>
#include <cmath>
#include <utility>

#include "cameras/ZELMatPatternDetector.h"
#include "cameras/ZELSolver.h"
#include "core/CVGException.h"
#include "core/CVGProgress.h"
#include "core/Trace.h"
#include "engine/ZELPrivateData.h"
#include "imaging/CVGImageIO.h"
#include "imaging/ImageCameraInfo.h"

namespace {

bool IsEmpty(const CVGString& s) { return *TextOf(s) == '\0'; }

// The photograph behind image i: its path, or silhouette path, or the
// photograph a working copy of that name was made from.
CVGString PhotographOf(const ZELPrivateData& d, int i) {
  CVGString file = std::as_const(d.paths)[static_cast<std::size_t>(i)];
  if (IsEmpty(file)) file = std::as_const(d.silhouettePaths)[static_cast<std::size_t>(i)];
  const int copy = d.subsampler.FindImage(file);
  if (copy != -1) file = d.subsampler.PhotographPath(copy);
  return file;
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
  if (info.FocalLength35mm != 0) {
    focalMM = info.FocalLength35mm;
    sensorMM = 35.0;
    return true;
  }
  if (info.FocalLengthMm != 0) focalMM = info.FocalLengthMm;
  if (info.SensorWidthMm != 0) sensorMM = info.SensorWidthMm;
  return focalMM != 0.0 && sensorMM != 0.0;
}

double ZELPrivateData::GetMaxImageWeight() const {
  double best = 1e-6;
  for (int i = 0; i < GetImageCount(); ++i)
    if (HasCamera(i)) best = std::max(best, std::as_const(weights)[static_cast<std::size_t>(i)]);
  Trace("max weight is %e", best);
  return best / 2.0;
}

double ZELPrivateData::WorkingPixelAspect(int i, int width, int height) const {
  const CVGString file = PhotographOf(*this, i);
  if (IsEmpty(file) || width < 1 || height < 1) return 1.0;
  int size[2] = {0, 0};
  ImageCameraInfo info{};
  ReadImageCameraInfo(TextOf(file), info);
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
  const double scaleX = static_cast<double>(width) / size[0];
  const double scaleY = static_cast<double>(height) / size[1];
  return scaleY / scaleX;
}

double ZELPrivateData::MatSolveTolerance(int width, int height) {
  return std::max(std::max(width, height) / 1024.0, 1.0);
}

void ZELPrivateData::CalculateCameraLocation() {
  const int i = currentImageIndex;
  if (i < 0) throw CVGException("no current image");
  const auto at = static_cast<std::size_t>(i);
  double focalMM = 0.0, sensorMM = 0.0;
  GetExifFocalLength(i, focalMM, sensorMM);
  if (HasCamera(i)) return;

  CVGIntervalProgressReporter progress("Calculating camera location");
  const int width = currentImage.Width();
  const int height = currentImage.Height();
  const double L = std::max(width, height);
  double f = L * lensMM / ccdMaxMM;
  if (focalMM != 0.0) f = L * focalMM / ccdMaxMM;
  const double aspect = WorkingPixelAspect(i, width, height);
  const CVGPerspectiveCameraModel initial(CVGEuclideanTransformation3D(),
                                          CVGIntrinsicMatrix(f, f * aspect, (width - 1) / 2.0, (height - 1) / 2.0));
  cameras[at] = initial;

  Trace("detecting pattern");
  const PatternDetector detect = patternDetector ? patternDetector : PatternDetector(DetectMatPattern);
  hvector<CVGPoint2D> imagePoints;
  hvector<CVGPoint3D> matPoints;
  const int thresholds[3] = {128, 80, 176};
  const int stages[3] = {20, 25, 30};
  for (int k = 0; k < 3 && matPoints.size() < 32; ++k) {
    progress.NextInterval(stages[k]);
    hvector<CVGPoint2D> tryImagePoints;
    hvector<CVGPoint3D> tryMatPoints;
    detect(currentImage, thresholds[k], tryImagePoints, tryMatPoints);
    if (tryMatPoints.size() > matPoints.size()) {
      imagePoints = tryImagePoints;
      matPoints = tryMatPoints;
    }
  }
  Trace("Detected %d pattern points", static_cast<int>(imagePoints.size()));
  if (imagePoints.empty()) throw CVGException("pattern not detected");
  if (static_cast<int>(matPoints.size()) < nCorrespondences) throw CVGException("not enough correspondences");

  progress.NextInterval(80);
  Trace("solving");
  ZELSolver solver(MatSolveTolerance(width, height), 10000, 16);
  CVGPerspectiveCameraModel camera = initial;
  solver.Solve(matPoints, imagePoints, camera);
  progress.NextInterval(100);
  if (camerasRecalculated && GetMaxImageWeight() > solver.GetScore()) {
    camera = initial;
    solver.SetUseKnownIntrinsics(true);
    solver.Solve(matPoints, imagePoints, camera);
  }

  if (matThickness != 0.0f) {
    const CVGEuclideanTransformation3D toWorld = camera.GetInversePose();
    if (matThickness * toWorld.Translation().z > 0.0) {
      const CVGVector3 up(0.0, 0.0, matThickness);
      camera.SetInversePose(CVGEuclideanTransformation3D(toWorld.Rotation(), toWorld.Translation() + up));
      for (CVGPoint3D& X : matPoints) X.z += matThickness;
    }
  }

  weights[at] = solver.GetScore();
  cameras[at] = camera;
  patternImagePoints[at] = imagePoints;
  patternMatPoints[at] = matPoints;
  flags[at] |= CameraSolved;
  Trace("Original cameraImageWidth = %d cameraImageHeight = %d", imageWidth, imageHeight);
  imageWidth = width;
  imageHeight = height;
  imageSizeKnown = true;
  Trace("New cameraImageWidth = %d cameraImageHeight = %d", imageWidth, imageHeight);
}
