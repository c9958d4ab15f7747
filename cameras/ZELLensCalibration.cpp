// Radial-distortion calibration from photographs of the printed dot grid:
// grid detection, one camera per photograph, grouping by metadata focal
// length and one fit per focal length from up to three of its views.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <exception>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cameras/ZELCalibrationData.h"
#include "cameras/ZELGridPatternDetector.h"
#include "cameras/ZELSolver.h"
#include "core/CVGException.h"
#include "core/CVGProgress.h"
#include "core/Trace.h"
#include "imaging/CVGImageIO.h"
#include "imaging/ImageCameraInfo.h"

namespace {

using RGB8 = CVGPixelOf<CVGRGBCl, char>;
using Grey8 = CVGPixelOf<CVGItCl, char>;

// A photograph with fewer dots is skipped and noted, without ending the run.
constexpr int MinimumPairs = 20;
// Further views of a focal length are left out of its fit, though their cameras still count in the
// run's pooled focal length.
constexpr int MaximumViews = 3;

// Reports the run's progress points. What a nested step reports between two
// points maps into the stretch up to the next point.
class RunProgress : public CVGNestedProgressReporter {
public:
  RunProgress() : CVGNestedProgressReporter("") { Begin(); }
  // Ending in the destructor covers the early returns and exceptions of a run. Copying is deleted
  // because a copy would end the same progress twice.
  ~RunProgress() override { End(); }
  RunProgress(const RunProgress&) = delete;
  RunProgress& operator=(const RunProgress&) = delete;

  // Reports p; false once the run is cancelled.
  bool At(int p, int next) {
    from = p;
    to = next;
    Announce(p);
    return !Cancelled();
  }
  // After At(20, 30), a nested step at 50 percent announces 25.
  void Update(CVGProgressState* source) override {
    Announce(from + source->GetPercent() * 0.01 * (to - from));
  }
  // Lets the run check for cancellation without announcing a new point.
  static bool IsCancelled() { return Cancelled(); }

private:
  double from = 0.0;
  double to = 0.0;
};

// The photograph as an 8-bit RGB memory image; grey pixels are spread over
// the three channels, other precisions converted channel by channel.
CVGMemoryArray2D<RGB8> AsRGB8Array(const CVGGenericImage2D& image) {
  if (image.Precision() == 1 && image.StorageKind() == 0 && image.ColourClass() == 3)
    return CVGMemoryArray2D<RGB8>(image);
  const int w = image.Width(), h = image.Height();
  CVGMemoryArray2D<RGB8> rgb(w, h);
  for (int y = 0; y < h; ++y) {
    RGB8* row = rgb.Row(y);
    for (int x = 0; x < w; ++x) {
      // Slow path, one generic pixel at a time. Colour classes other than 3 are read as grey.
      const CVGGenericPixel p = image.GetGenericPixel(x, y).ToPrecision(1);
      if (p.ColourClass() == 3) {
        p.Get(row[x]);
      } else {
        Grey8 g;
        p.Get(g);
        row[x] = RGB8(g.value, g.value, g.value);
      }
    }
  }
  return rgb;
}

template <std::size_t N>
std::string FieldText(const std::array<char, N>& field) {
  // The field may fill its array without a terminating zero, so the length is bounded by N.
  return std::string(field.data(), strnlen(field.data(), N));
}

// Starting guess for the solver: square pixels, default pose and the principal point in the image
// centre, which is 1999.5 for a width of 4000 because pixel centres have whole coordinates.
CVGPerspectiveCameraModel StartCamera(double f, int width, int height) {
  return CVGPerspectiveCameraModel(CVGEuclideanTransformation3D(),
                                   CVGIntrinsicMatrix(f, f, (width - 1) / 2.0, (height - 1) / 2.0));
}

}  // namespace

// ---- the steps of a run -------------------------------------------------------------

ZELCalibrationData::RGBImage LoadCalibrationPhotograph(const char* path) {
  return AsRGB8Array(CVGImageIO::Load(path != nullptr ? path : ""));
}

// Detect appends to the lists, so they must come in empty. The size is set before detection and is
// valid even when no grid is found.
void FindCalibrationGrid(const char* path, hvector<CVGPoint2D>& imagePoints, hvector<CVGPoint3D>& gridPoints,
                         int& width, int& height) {
  const ZELCalibrationData::RGBImage photograph = LoadCalibrationPhotograph(path);
  width = photograph.Width();
  height = photograph.Height();
  ZELGridPatternDetector::Detect(photograph, imagePoints, gridPoints);
}

// Finds a grid and solves a camera per photograph, may solve the cameras again from a common focal
// length, then fits the distortion per metadata focal length into the staged members. Returns
// false when cancelled. Throws when a photograph cannot be read, cameras or sizes are mixed, or
// nothing could be calibrated; lastRunOutcomes keeps the reasons.
bool ZELCalibrationData::CalibrateRadialDistortion(const hvector<CVGString>& photographs) {
  RunProgress progress;
  stagedIdentity = "";
  lastRunOutcomes.clear();
  // Notes why photograph i gave no calibration.
  const auto fail = [this](std::size_t i, std::string why) { lastRunOutcomes[i].failure = std::move(why); };

  // One entry per photograph whose grid was used, in step.
  hvector<hvector<CVGPoint2D>> imageLists;
  hvector<hvector<CVGPoint3D>> gridLists;
  hvector<CVGPerspectiveCameraModel> cameras;
  std::multimap<double, int> byFocalLength;  // keeps insertion order among equal keys
  // Iterated in ascending order below, which gives stagedItems the order that the focal length
  // search in CorrectImage relies on.
  std::set<double> focalLengths;
  double focalSum = 0.0, weightSum = 0.0;
  bool missingFocalLength = false;
  int referenceWidth = 0, referenceHeight = 0;
  bool haveReference = false;
  std::vector<std::size_t> usedPhotograph;  // the photograph of each camera

  const int n = static_cast<int>(photographs.size());
  for (int i = 0; i < n; ++i) {
    // Detection takes the first 20 percent: with n = 4, photograph 1 covers 5 to 10. Multiplying
    // first keeps the integer division from giving 0.
    if (!progress.At(i * 20 / n, (i + 1) * 20 / n)) return false;
    const char* path = photographs[static_cast<std::size_t>(i)].CStr();
    if (path == nullptr) path = "";
    // Index of the entry pushed next. Its failure text stays empty unless a later step fills it.
    const std::size_t tried = lastRunOutcomes.size();
    lastRunOutcomes.push_back({CVGString(path), std::string()});

    hvector<CVGPoint2D> imagePoints;
    hvector<CVGPoint3D> gridPoints;
    int width = 0, height = 0;
    try {
      FindCalibrationGrid(path, imagePoints, gridPoints, width, height);
    } catch (const std::exception& e) {
      // Noted before rethrowing, because the outcomes outlive the exception.
      fail(tried, std::string("cannot be read: ") + e.what());
      throw;
    }
    const int found = static_cast<int>(imagePoints.size());
    if (found < MinimumPairs) {
      Trace("%s: %d grid points, skipped", path, found);
      fail(tried, found == 0 ? std::string("grid not found")
                             : "too few dots: " + std::to_string(found) + " of the grid's dots found, " +
                                   std::to_string(MinimumPairs) + " needed");
      continue;
    }

    const int s = std::max(width, height);
    // The first solver argument grows with the square of the image size, as squared pixel
    // distances do: 4 for a longer side of 2048, and 1 up to 1024.
    const double t = std::max(s / 1024.0, 1.0);
    ZELSolver solver(t * t, 10000, 16, false);

    ImageCameraInfo info{};
    const bool named = ReadImageCameraInfo(path, info);
    // Focal length as a fraction of the longer side, 0 when unknown. A 35 mm equivalent of 28
    // gives 0.8, which on 4000 pixels starts the solver at 3200.
    double fn = 0.0;
    if (info.FocalLength35mm != 0)
      fn = info.FocalLength35mm / 35.0;
    else if (info.FocalLengthMm != 0 && info.SensorWidthMm != 0)
      fn = static_cast<double>(info.FocalLengthMm) / info.SensorWidthMm;
    if (named) {
      const CVGString identity =
          BuildCalibrationIdentity(FieldText(info.MakeText).c_str(), FieldText(info.ModelText).c_str());
      // The first usable photograph with metadata sets the identity that later ones must match.
      // Photographs without metadata pass unchecked.
      if (*stagedIdentity.CStr() == '\0')
        stagedIdentity = identity;
      else if (!SameIdentity(stagedIdentity.CStr(), identity.CStr())) {
        fail(tried, std::string("taken with another camera (") + identity.CStr() + ") than the first photographs (" +
                        stagedIdentity.CStr() + ")");
        throw CVGException("calibration images from multiple sources");
      }
    }

    // Focal lengths are pooled in pixels, so the sizes must agree. Portrait and landscape shots of
    // one camera count as different.
    if (!haveReference) {
      referenceWidth = width;
      referenceHeight = height;
      haveReference = true;
    } else if (width != referenceWidth || height != referenceHeight) {
      fail(tried, "its size " + std::to_string(width) + " x " + std::to_string(height) + " differs from " +
                      std::to_string(referenceWidth) + " x " + std::to_string(referenceHeight) +
                      " of the first photograph with the grid");
      throw CVGException("calibration image error");
    }

    solver.SetUseKnownIntrinsics(fn > 0);
    CVGPerspectiveCameraModel camera = StartCamera(fn > 0 ? fn * s : s, width, height);
    try {
      solver.Solve(gridPoints, imagePoints, camera);
    } catch (const std::exception& e) {
      Trace("%s: no camera (%s)", path, e.what());
      fail(tried, std::string("the camera solve did not converge: ") + e.what());
      // Nothing has been added to the parallel lists yet, so skipping here keeps their indices in
      // step.
      continue;
    }

    // 0 stands for a missing focal length, and such photographs form a group of their own. The 35
    // mm value does not affect the grouping.
    const double e = info.FocalLengthMm;
    if (e == 0.0) missingFocalLength = true;
    const double w = solver.GetScore();
    // Focal lengths of 3000 with weight 1 and 3200 with weight 3 give sums of 12600 and 4, a
    // weighted mean of 3150.
    focalSum += w * camera.Intrinsics().Fx();
    weightSum += w;

    const int index = static_cast<int>(cameras.size());
    usedPhotograph.push_back(tried);
    imageLists.push_back(imagePoints);
    gridLists.push_back(gridPoints);
    cameras.push_back(camera);
    byFocalLength.emplace(e, index);
    focalLengths.insert(e);
  }
  if (cameras.empty()) throw CVGException("failed to find grid");

  const int m = static_cast<int>(cameras.size());
  const int M = std::max(referenceWidth, referenceHeight);
  bool resolve = false;
  const double F = CalibrationRunFocalLength(focalSum, weightSum, m, M, missingFocalLength, resolve);
  // When the cameras are solved again, the loop below announces 20 to 30 itself, so this stretch
  // is empty.
  if (!progress.At(20, resolve ? 20 : 30)) return false;
  // An unusable F leaves the cameras of the first solve in place.
  if (resolve && std::isfinite(F) && F > 0) {
    const double t = std::max(M / 1024.0, 1.0);
    for (int j = 0; j < m; ++j) {
      if (!progress.At(20 + j * 10 / m, 20 + (j + 1) * 10 / m)) return false;
      Trace("recalculating camera %d", j);
      const auto at = static_cast<std::size_t>(j);
      // Solved in a local copy, so that a failed solve leaves the earlier camera untouched.
      CVGPerspectiveCameraModel camera = StartCamera(F, referenceWidth, referenceHeight);
      try {
        ZELSolver(t * t, 10000, 16, true).Solve(std::as_const(gridLists)[at], std::as_const(imageLists)[at], camera);
        cameras[at] = camera;
      } catch (const std::exception& e) {
        Trace("camera %d kept (%s)", j, e.what());
      }
    }
  }

  // At least 1, since a focal length was inserted with every camera; the divisions by count rely
  // on it.
  const int count = static_cast<int>(focalLengths.size());
  if (!progress.At(30, 30 + 70 / count)) return false;
  stagedWidth = referenceWidth;
  stagedHeight = referenceHeight;
  stagedItems = ItemList();

  int k = 0;
  for (double E : focalLengths) {
    ++k;
    if (!progress.At(30 + 70 * k / count, k < count ? 30 + 70 * (k + 1) / count : 100)) return false;
    hvector<hvector<CVGPoint3D>> grids;
    hvector<hvector<CVGPoint2D>> images;
    hvector<CVGPerspectiveCameraModel> views;
    std::vector<std::size_t> fitted;  // the photographs of the fit
    const auto [first, last] = byFocalLength.equal_range(E);
    // Equal keys keep their insertion order, so these are the first three usable photographs of
    // this focal length.
    for (auto it = first; it != last && static_cast<int>(views.size()) < MaximumViews; ++it) {
      const auto at = static_cast<std::size_t>(it->second);
      fitted.push_back(usedPhotograph[at]);
      grids.push_back(std::as_const(gridLists)[at]);
      images.push_back(std::as_const(imageLists)[at]);
      views.push_back(std::as_const(cameras)[at]);
    }
    ZELFixedIntrinsics item;
    // The group without a focal length gets 0 here, which CorrectImage does not interpolate from.
    item.exifF = E;
    const bool fit = FitRadialDistortion(grids, images, views, item);
    // A fit cut short by cancellation is not staged.
    if (RunProgress::IsCancelled()) return false;
    // A failed fit drops just this focal length and is noted for the views that took part in it;
    // the run fails only if no item is left.
    if (fit)
      stagedItems.push_back(item);
    else
      for (std::size_t i : fitted) fail(i, "the distortion fit did not converge");
  }

  if (stagedItems.empty()) throw CVGException("failed to calibrate from photos");
  // Works on the whole list, so it has to follow the last fit.
  UnifyRescaleFactors(stagedItems);
  Trace("SUCCESS!");
  return true;
}
