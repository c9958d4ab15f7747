// The engine's masking operations: masking the current image for "Mask All",
// clearing its mask, and their helpers.

#include "masking/ZEL_Masking.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include "core/CVGException.h"
#include "core/CVGProgress.h"
#include "core/Trace.h"
#include "engine/ZEL.h"
#include "engine/ZELPhotographLoading.h"
#include "engine/ZELSettings.h"
#include "imaging/CVGToGreyscaleOp.h"
#include "masking/ZELAutoMasker.h"
#include "masking/ZELBackdropMasker.h"
#include "masking/ZELMatGuidedMasker.h"
#include "silhouette/ZELBoundaryTracer.h"

namespace {

bool IsEmpty(const CVGString& s) { return *TextOf(s) == '\0'; }

int Sign(double v) { return (v > 0) - (v < 0); }

// An 8-bit photograph as RGB; grey spread over the three channels. Other
// pixel types cannot be masked.
ZELMaskRGBImage ToRGB8(const CVGGenericImage2D& image) {
  // A precision of 1 and storage kind 0 are required in both branches; only the colour class then
  // differs, 3 being converted as it stands and 2 taken as grey.
  if (image.Precision() == 1 && image.StorageKind() == 0 && image.ColourClass() == 3)
    return ZELMaskRGBImage(image);
  if (image.Precision() == 1 && image.StorageKind() == 0 && image.ColourClass() == 2) {
    const CVGMemoryArray2D<char> grey(image);
    ZELMaskRGBImage rgb(grey.Width(), grey.Height());
    auto* out = rgb.begin();
    for (const auto* p = grey.cbegin(); p != grey.cend(); ++p, ++out) *out = {p->value, p->value, p->value};
    return rgb;
  }
  // Reached by any other pixel type. ImageToBeMasked does not catch it, so a silhouette file of
  // such a type ends the whole masking operation.
  throw CVGException("3D Z.E.L. File Exception");
}

// The camera of the current image, seen through an image of another size.
CVGPerspectiveCameraModel Rescaled(const CVGPerspectiveCameraModel& camera, int fromWidth, int fromHeight,
                                   int toWidth, int toHeight) {
  // An unusable source size would mean dividing by zero, and an equal size needs no change, so
  // both return the camera as it is. Otherwise only the intrinsics are scaled, since the pose does
  // not depend on the pixel count. Going from 4000 x 3000 to 2000 x 1500 halves both axes, so an
  // Fx of 3000 becomes 1500 and a principal point at x 2000 moves to 1000.
  if (fromWidth < 1 || fromHeight < 1 || (fromWidth == toWidth && fromHeight == toHeight)) return camera;
  const double sx = static_cast<double>(toWidth) / fromWidth;
  const double sy = static_cast<double>(toHeight) / fromHeight;
  const CVGIntrinsicMatrix& k = camera.Intrinsics();
  CVGPerspectiveCameraModel scaled = camera;
  scaled.SetIntrinsics(CVGIntrinsicMatrix(k.Fx() * sx, k.Fy() * sy, k.PrincipalPoint().x * sx,
                                          k.PrincipalPoint().y * sy));
  return scaled;
}

}  // namespace

void ToGreyscale(const CVGGenericImage2D& colour, CVGMemoryArray2D<char>& grey) {
  CVGToGreyscaleOp op;
  CVGGenericImage2D out = grey;
  op.DoApply(colour, out);
  grey = CVGMemoryArray2D<char>(out);
}

void ThresholdMaskImage(ZELMaskImage& mask, const ZELMaskRGBImage& colour, float threshold) {
  ZELMaskImage result(colour.Width(), colour.Height());
  CVGMemoryArray2D<char> grey(0, 0);
  ToGreyscale(colour, grey);
  // A higher threshold lowers the cut and so masks more. A threshold of 4 gives 6 x 25.5 = 153, so
  // grey 154 is masked and 153 is kept. At 0 the cut is 255 and no 8-bit grey lies above it; at 10
  // the cut is 0 and only pure black stays unmasked.
  const float level = std::clamp((10.0f - threshold) * 25.5f, 0.0f, 255.0f);
  const int cut = static_cast<int>(level);
  auto* out = result.begin();
  for (const auto* p = grey.cbegin(); p != grey.cend(); ++p, ++out) out->value = p->value > cut ? 1 : 0;
  mask = result;
}

ZELMaskingGeometry FindMaskingGeometry(int width, int height, const CVGPerspectiveCameraModel& camera,
                                       bool matLocated, const ZELPrivateData::ImageMarkup& markup) {
  ZELMaskingGeometry g;
  const auto& points = markup.markerPositions;
  if (matLocated) {
    const CVGPoint2D A = camera.Project(CVGPoint3D(0.0, 0.0, 0.0));
    const CVGPoint2D B = camera.Project(CVGPoint3D(0.0, 0.0, 1.0));
    // The world's vertical as it appears in the picture: the step, in pixels, from the projected
    // origin to the point one unit above it. Its length varies with the camera, so only its
    // direction and larger axis are used to pick the base below.
    const double ux = B.x - A.x;
    const double uy = B.y - A.y;
    Trace("updir %f %f", ux, uy);
    // The vertical is snapped to the picture axis it follows more closely, with ties going to y.
    // With (ux, uy) = (3, -40) the result is (0, -1), so the smallest value of "along" belongs to
    // the ring point with the largest y. If both parts are zero, every point scores 0 and the
    // first one is taken.
    const int dx = std::abs(uy) < std::abs(ux) ? Sign(ux) : 0;
    const int dy = std::abs(uy) < std::abs(ux) ? 0 : Sign(uy);
    double least = 1000000.0;
    g.base = A;
    // Forty steps of 0.1570795 radians, 9 degrees each, go once round a circle of radius 0.75 at
    // height 0.25. The base remains the projected origin only if no ring point scores below the
    // starting value of 1000000.
    for (int k = 0; k < 40; ++k) {
      const double a = k * 0.1570795;
      const CVGPoint2D p = camera.Project(CVGPoint3D(0.75 * std::cos(a), 0.75 * std::sin(a), 0.25));
      const double along = dx * p.x + dy * p.y;
      if (along < least) {
        least = along;
        g.base = p;
      }
    }
    Trace("updir %f %f", static_cast<double>(dx), static_cast<double>(dy));
    Trace("moved bottom from %f to %f", dx * A.x + dy * A.y, least);
    // The unsnapped vertical is added here, so the direction from base to up keeps its true slant
    // even though the base was chosen along one axis.
    g.up = CVGPoint2D(g.base.x + ux, g.base.y + uy);
  } else if (points.size() >= 3) {
    double xmin = std::numeric_limits<double>::max(), ymin = xmin;
    double xmax = -xmin, ymax = -xmin;
    for (const ZELFloatVector2& p : points) {
      xmin = std::min(xmin, static_cast<double>(p.x));
      xmax = std::max(xmax, static_cast<double>(p.x));
      ymin = std::min(ymin, static_cast<double>(p.y));
      ymax = std::max(ymax, static_cast<double>(p.y));
    }
    Trace("markup data bbox %f %f %f %f", xmin, ymin, xmax, ymax);
    g.base = g.up = CVGPoint2D((xmin + xmax) / 2.0, (ymin + ymax) / 2.0);
    // Distances from the marker box to the four picture edges. In a 1000 x 800 picture, a box of x
    // 100 to 500 and y 300 to 600 gives 100, 500, 300 and 200. The left edge is nearest, so up
    // becomes (0, 450) and base (999, 450).
    const double left = xmin, right = width - xmax, row0 = ymin, last = height - ymax;
    const double smallest = std::min({left, right, row0, last});
    // These tests are separate, not an else chain, so ties act together: equal left and row-0
    // distances move both coordinates and give a diagonal direction. When two opposite edges tie,
    // the later test overwrites the earlier one. Exact comparison works because smallest is a copy
    // of one of the four values.
    if (smallest == left) {
      Trace("using left");
      g.up.x = 0;
      g.base.x = width - 1;
    }
    if (smallest == right) {
      Trace("using right");
      g.up.x = width - 1;
      g.base.x = 0;
    }
    if (smallest == last) {
      Trace("using top");
      g.up.y = height - 1;
      g.base.y = 0;
    }
    if (smallest == row0) {
      Trace("using bottom");
      g.up.y = 0;
      g.base.y = height - 1;
    }
  } else {
    g.base = CVGPoint2D(width / 2, 0);
    g.up = CVGPoint2D(width / 2, height - 1);
  }
  const int L = std::max(width, height);
  // Cells are 1.2 percent of the longer side and their spacing 0.8 percent, in whole pixels. A
  // side of 4000 gives 48 and 32. A side of 300 gives 3, raised to 4, with a spacing of 2. The
  // spacing stays at least 2 below the cell size, so neighbouring cells overlap.
  g.block = std::max(4, L * 12 / 1000);
  g.step = std::min(L * 8 / 1000, g.block - 2);
  return g;
}

bool RunAutoMasker(ZELMaskImage& mask, const ZELMaskRGBImage& image, const CVGPerspectiveCameraModel& camera,
                   float threshold, bool normaliseColours, bool autoMaskOption, bool matLocated,
                   const ZELPrivateData::ImageMarkup& markup) {
  ZELAutoMasker masker;
  masker.SetThresholdFactor(threshold);
  masker.SetNormaliseColours(normaliseColours);
  masker.SetAutoMaskOption(autoMaskOption);
  const ZELMaskingGeometry g = FindMaskingGeometry(image.Width(), image.Height(), camera, matLocated, markup);
  masker.SetBlockSize(g.block);
  masker.SetStepSize(g.step);
  // This rotation entry is the cosine of the angle between the camera's and the world's z axes.
  // Squaring it drops the sign, and 0.75 is the squared cosine of 30 degrees, so a top view is one
  // within 30 degrees of the vertical, whichever way the axis points.
  const double zz = camera.Pose().Rotation()(2, 2);
  masker.SetTopView(zz * zz > 0.75);
  // The masker writes to a local image, so the caller's mask is still untouched if it throws
  // halfway.
  ZELMaskImage result;
  bool masked = false;
  try {
    masker.MaskImage(result, image, g.base, g.up);
    // The masker gives 0 to the backdrop region it reached; the engine's
    // masks hold 1 on background.
    for (auto* p = result.begin(); p != result.end(); ++p) p->value = p->value == 0 ? 1 : 0;
    masked = true;
  } catch (const CVGException& e) {
    Trace("automatic masking failed: %s", e.what());
  }
  // A backdrop that is not one plain region (a table around the mat, a card
  // behind, shadows) defeats the cell grid: it fails, or takes the table and
  // the card for the object, or the object for backdrop. With the mat
  // located, the mat-guided mask stands in where the two disagree.
  ZELMaskImage guided;
  if (matLocated && ZELMatGuidedMask(image, camera, guided)) {
    // A failed automatic run counts as no overlap, so the guided mask then always replaces it and
    // the function still returns true. When both exist, the automatic result is kept from an
    // overlap of 0.5 upwards.
    const double overlap = masked ? ZELMaskObjectOverlap(result, guided) : 0.0;
    if (overlap < 0.5) {
      Trace("mat-guided mask in place of the automatic one (object overlap %.3f)", overlap);
      mask = guided;
      return true;
    }
  }
  if (masked) mask = result;
  return masked;
}

// Only the current mask is replaced. The image's flags and its packed mask are left alone, so a
// caller that wants the image to count as masked must set HasMask itself, as MaskImage does.
void ZEL::ClearMask() {
  ZELPrivateData& d = Data();
  ZELMaskImage empty(d.currentImage.Width(), d.currentImage.Height());
  d.currentMask = empty;
}

namespace {

// The image to be masked for image i: the current image, or the silhouette
// file (found from the project folder as a photograph is) when that is not
// the photograph itself, with i's camera seen through it. Throws
// ZELFileException ("3D Z.E.L. File Exception: <path>: <cause>", the first
// file tried) when the file cannot be loaded.
void ImageToBeMasked(ZELPrivateData& d, int i, ZELMaskRGBImage& image, CVGPerspectiveCameraModel& camera,
                     CVGIntervalProgressReporter* progress = nullptr) {
  const auto at = static_cast<std::size_t>(i);
  // The pixels come from the current image whatever i is, so i has to be the current index;
  // otherwise the camera and paths of one image would be paired with the pixels of another.
  image = d.currentImage;
  camera = std::as_const(d.cameras)[at];
  const CVGString silhouette = std::as_const(d.silhouettePaths)[at];
  const CVGString photograph = std::as_const(d.paths)[at];
  // With no separate silhouette file the current image already holds the right pixels, so nothing
  // is loaded and no progress interval is opened.
  if (IsEmpty(photograph) || photograph == silhouette) return;
  if (progress != nullptr) progress->NextInterval(10);
  CVGGenericImage2D loaded;
  CVGString found;
  std::string failure;
  if (!TryLoadImageFile(silhouette, d.projectFolder, loaded, found, nullptr, &failure))
    throw ZELFileException(ZELFirstTriedPhotograph(silhouette, d.projectFolder), failure);
  if (!loaded.HasBody()) throw ZELFileException(TextOf(found), "the image has no pixels");
  image = ToRGB8(loaded);
  // The camera fits the size of the current image, so that is the size it is scaled from, after
  // the loaded file's own size is known.
  camera = Rescaled(camera, d.currentImage.Width(), d.currentImage.Height(), image.Width(), image.Height());
}

// Checks the index before it is used on the per-image lists; the operations below call this before
// they touch those lists.
int CurrentIndex(const ZELPrivateData& d) {
  const int i = d.currentImageIndex;
  if (i < 0 || i >= d.GetImageCount()) throw CVGException("no current image");
  return i;
}

// Made on first use and then kept, because its state has to last between calls: AutoMaskImage or
// SetupShrinkWrapDetection prepares the masker and ShrinkWrapRegion goes on from there.
ZELBackdropMasker& BackdropMasker(ZELPrivateData& d) {
  if (!d.backdropMasker) d.backdropMasker = ZELMakeOwned<ZELBackdropMasker>();
  return *d.backdropMasker;
}

// What MaskImage makes image i's mask from, besides the image itself: the
// settings, the camera and the markers; empty when it would read another
// file for it (or has none).
std::vector<double> MaskKeyOf(const ZELPrivateData& d, int i) {
  const auto at = static_cast<std::size_t>(i);
  const CVGString silhouette = std::as_const(d.silhouettePaths)[at];
  const CVGString photograph = std::as_const(d.paths)[at];
  if (IsEmpty(silhouette) || !(IsEmpty(photograph) || photograph == silhouette)) return {};
  const CVGPerspectiveCameraModel& camera = std::as_const(d.cameras)[at];
  const CVGIntrinsicMatrix& k = camera.Intrinsics();
  const auto& R = camera.Pose().Rotation();
  const CVGVector3& t = camera.Pose().Translation();
  // The order of entries matters: PrepareMasks reads entry 4 back as the mat-located flag. Twelve
  // values are followed by nine of the rotation and two for each marker, so four markers give 29
  // entries. Keys are compared whole, so a marker added or removed changes the length and the
  // match fails. Anything new that affects the mask has to be added here, or an outdated mask
  // would be accepted.
  std::vector<double> key = {static_cast<double>(d.dataSource),
                             static_cast<double>(d.backgroundThreshold),
                             d.useColourNormalisation ? 1.0 : 0.0,
                             d.autoMaskOption ? 1.0 : 0.0,
                             d.HasCamera(i) && d.IsMatImage(i) ? 1.0 : 0.0,
                             k.Fx(),
                             k.Fy(),
                             k.PrincipalPoint().x,
                             k.PrincipalPoint().y,
                             t.x,
                             t.y,
                             t.z};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) key.push_back(R(r, c));
  for (const ZELFloatVector2& p : std::as_const(d.markup)[at].markerPositions) {
    key.push_back(static_cast<double>(p.x));
    key.push_back(static_cast<double>(p.y));
  }
  return key;
}

bool LooksDownOnMat(const CVGPerspectiveCameraModel& camera) {
  const double zz = camera.Pose().Rotation()(2, 2);
  return zz * zz > 0.75;
}

}  // namespace

void ZEL::MaskImage() {
  ZELPrivateData& d = Data();
  const int i = CurrentIndex(d);
  const auto at = static_cast<std::size_t>(i);
  if (d.IsImageMasked(i)) return;
  // The settings and the camera the masking takes, before any change.
  ZELCheckSetting(*this, ZELSettingId::BackgroundThreshold);
  ZELCheckSetting(*this, ZELSettingId::DataSource);
  ZELCheckPhotograph(d, i);

  // The mask made on another thread of this very image, while what it was
  // made from still holds.
  const ZELPreparedPhotograph* ready = d.PreparedPhotograph(i);
  // The key is worked out last, after the cheaper tests have passed. An empty key cannot match by
  // accident, since PrepareMasks leaves maskReady unset for an image whose key is empty.
  if (ready != nullptr && ready->maskReady && d.IsCurrentImageOf(*ready) && ready->maskKey == MaskKeyOf(d, i)) {
    Trace("mask made ahead");
    // A run that failed ahead of time is also a valid answer. It clears the mask just as a failing
    // RunAutoMasker does below, without running the masker again.
    if (ready->maskFound)
      d.currentMask = ready->mask;
    else
      ClearMask();
  } else if (IsEmpty(std::as_const(d.silhouettePaths)[at])) {
    ClearMask();
  } else {
    ZELMaskRGBImage image;
    CVGPerspectiveCameraModel camera;
    ImageToBeMasked(d, i, image, camera);
    ++d.masksMade;
    if (d.dataSource == 1) {
      ThresholdMaskImage(d.currentMask, image, d.backgroundThreshold);
    } else {
      const bool matLocated = d.HasCamera(i) && d.IsMatImage(i);
      // The automatic masker leaves the mask as it was on failure, so it is cleared here;
      // otherwise the previous contents of the current mask would pass for this image's.
      if (!RunAutoMasker(d.currentMask, image, camera, d.backgroundThreshold, d.useColourNormalisation,
                         d.autoMaskOption, matLocated, std::as_const(d.markup)[at]))
        ClearMask();
    }
  }
  // Set however the branches above ended, including with a cleared mask. An exception on the way
  // skips it, so an image whose silhouette file cannot be loaded is not marked.
  d.flags[at] |= ZELPrivateData::HasMask;
}

std::size_t ZEL::PrepareMasks(const std::vector<int>& indices) {
  ZELPrivateData& d = Data();
  // What each mask is made from, taken here: the tasks read nothing else of
  // the engine.
  struct Inputs {
    std::vector<double> key;
    CVGPerspectiveCameraModel camera;
    ZELPrivateData::ImageMarkup markup;
  };
  std::vector<Inputs> inputs(indices.size());
  // Settings or a photograph the masking refuses: nothing is made ahead,
  // and MaskImage says why when the photograph's turn comes.
  const auto refused = [](const std::function<void()>& check) {
    try {
      check();
      return false;
    } catch (const CVGException&) {
      return true;
    }
  };
  if (refused([&] {
        ZELCheckSetting(*this, ZELSettingId::BackgroundThreshold);
        ZELCheckSetting(*this, ZELSettingId::DataSource);
      }))
    return 0;
  for (std::size_t k = 0; k < indices.size(); ++k) {
    const int i = indices[k];
    // A skipped image keeps its place in the list with an empty key, so inputs and indices stay in
    // step and its task returns without making a mask.
    if (i < 0 || i >= d.GetImageCount()) continue;
    if (refused([&] { ZELCheckPhotograph(d, i); })) continue;
    inputs[k].key = MaskKeyOf(d, i);
    inputs[k].camera = std::as_const(d.cameras)[static_cast<std::size_t>(i)];
    inputs[k].markup = std::as_const(d.markup)[static_cast<std::size_t>(i)];
  }
  // Plain copies of the settings, read once so that all tasks work from the same values. The
  // callback holds these and the inputs by reference, so they must outlive every call made to it.
  const int dataSource = d.dataSource;
  const float threshold = d.backgroundThreshold;
  const bool normalise = d.useColourNormalisation;
  const bool option = d.autoMaskOption;
  return d.PreparePhotographs(indices, false, true, [&](ZELPreparedPhotograph& p, std::size_t k) {
    const Inputs& in = inputs[k];
    if (in.key.empty()) return;
    ++d.masksMade;
    if (dataSource == 1) {
      ThresholdMaskImage(p.mask, p.image, threshold);
      p.maskFound = true;
    } else {
      const bool matLocated = in.key[4] != 0.0;
      // A false result is stored too, and the mask still counts as ready, so that MaskImage need
      // not repeat a masking that is known to fail.
      p.maskFound = RunAutoMasker(p.mask, p.image, in.camera, threshold, normalise, option, matLocated, in.markup);
    }
    p.maskKey = in.key;
    p.maskReady = true;
  });
}

// Prepares the backdrop masker for the current image and returns the background threshold as a
// percentage, or 0 when the image has no silhouette path. The masker's result stays inside it;
// ShrinkWrapRegion later draws on it to write the current mask.
int ZEL::AutoMaskImage() {
  ZELPrivateData& d = Data();
  const int i = CurrentIndex(d);
  const auto at = static_cast<std::size_t>(i);
  ZELBackdropMasker& masker = BackdropMasker(d);
  masker.SetNormaliseColours(d.useColourNormalisation);
  masker.SetAutoMaskOption(d.autoMaskOption);
  if (IsEmpty(std::as_const(d.silhouettePaths)[at])) return 0;
  if (d.HasCamera(i)) ZELCheckPhotograph(d, i);
  const int W = d.currentImage.Width(), H = d.currentImage.Height();
  if (d.currentMask.Width() != W) {
    ZELMaskImage empty(W, H);
    empty.Fill(CVGPixelOf<CVGItCl, char>(0));
    d.currentMask = empty;
  }
  ZELMaskRGBImage image;
  CVGPerspectiveCameraModel camera;
  {
    CVGIntervalProgressReporter progress("");
    ImageToBeMasked(d, i, image, camera, &progress);
    progress.NextInterval(100);
  }
  const bool matLocated = d.HasCamera(i) && d.IsMatImage(i);
  const ZELMaskingGeometry g =
      FindMaskingGeometry(image.Width(), image.Height(), camera, matLocated, std::as_const(d.markup)[at]);
  masker.SetBlockSize(g.block);
  masker.SetStepSize(g.step);
  masker.SetTopView(LooksDownOnMat(camera));
  masker.MaskImage(image, g.base, g.up);
  // Recorded with the current image's size, not that of a separate silhouette file, because
  // ShrinkWrapRegion asks for exactly that size. It comes after the masking, so an exception there
  // does not register this image as prepared.
  masker.SetPreparedImage(i, W, H);
  return masker.ThresholdToPercent(d.backgroundThreshold);
}

// Gives the masker a starting region from the first source that applies: the current mask if any
// pixel is set, else the model seen by the image's camera, else a frame along the border.
// ShrinkWrapRegion can be called after this.
void ZEL::SetupShrinkWrapDetection(int radius) {
  ZELPrivateData& d = Data();
  const int i = CurrentIndex(d);
  const auto at = static_cast<std::size_t>(i);
  ZELMaskRGBImage image;
  CVGPerspectiveCameraModel camera;
  {
    CVGIntervalProgressReporter progress("");
    ImageToBeMasked(d, i, image, camera, &progress);
    progress.NextInterval(100);
  }
  const int W = image.Width(), H = image.Height();
  ZELMaskImage work;
  const ZELMaskImage& mask = d.currentMask;
  const bool hasContent =
      mask.HasBody() && std::any_of(mask.cbegin(), mask.cend(), [](auto p) { return p.value != 0; });
  if (hasContent) {
    if (mask.Width() != W || mask.Height() != H) throw CVGException("mask is of wrong size");
    // The region of 1s eroded by the radius.
    work = ZELMaskImage(W, H);
    // The eroded region goes to a separate image, so the current mask keeps its full extent.
    BoxFractionFilter(mask, work, radius, 1, 0.0);
  } else if (d.hasModel && d.HasCamera(i)) {
    if (!d.modelMasker) throw CVGException("no model masking installed");
    d.modelMasker(*this, i);
    d.flags[at] |= ZELPrivateData::HasMask;
    work = d.currentMask;
  } else {
    // A frame along the picture's border: b pixels wide at column and row 0,
    // b + 1 at the far sides.
    const int b = W / 100 + 1;
    ZELMaskImage frame(W, H);
    for (int y = 0; y < H; ++y) {
      auto* row = frame.Row(y);
      const bool band = y <= b - 1 || y >= H - b - 1;
      for (int x = 0; x < W; ++x) row[x].value = (band || x <= b - 1 || x >= W - b - 1) ? 1 : 0;
    }
    d.currentMask = frame;
    d.masks[at] = ZELPrivateData::PackedMask(frame);
    d.flags[at] |= ZELPrivateData::HasMask;
    work = frame;
  }
  ZELBackdropMasker& masker = BackdropMasker(d);
  const int L = std::max(W, H);
  // The same cell rule as in FindMaskingGeometry. No base and up points are worked out, since the
  // starting region takes their place.
  const int block = std::max(4, L * 12 / 1000);
  masker.SetBlockSize(block);
  masker.SetStepSize(std::min(L * 8 / 1000, block - 2));
  masker.SetTopView(LooksDownOnMat(camera));
  masker.SetupShrinkWrap(work, image, 32);
  masker.SetPreparedImage(i, d.currentImage.Width(), d.currentImage.Height());
}

long ZEL::ShrinkWrapRegion(int percent, int x1, int x2, int y1, int y2) {
  ZELPrivateData& d = Data();
  const int i = CurrentIndex(d);
  // The masker must have been prepared for this same image at its present size. Without the test,
  // a region prepared for another picture could be written into this mask.
  if (!d.backdropMasker || !d.backdropMasker->PreparedFor(i, d.currentImage.Width(), d.currentImage.Height()))
    throw CVGException("shrink wrap not prepared for this image");
  ZELBackdropMasker& masker = *d.backdropMasker;
  masker.SetAllowHoles(d.allowHoles);
  // The two corners may come in any order: x1 = 300 and x2 = 120 become the range 120 to 300.
  masker.SetRegion(std::min(x1, x2), std::max(x1, x2), std::min(y1, y2), std::max(y1, y2));
  masker.ShrinkWrap(percent, d.currentMask);
  // Unless the masker is told to keep it, the percentage used here becomes the new background
  // threshold. That value is part of MaskKeyOf, so masks made ahead with a different one no longer
  // match.
  if (!masker.KeepThreshold()) d.backgroundThreshold = static_cast<float>(masker.ThresholdFromPercent(percent));
  d.flags[static_cast<std::size_t>(i)] |= ZELPrivateData::HasMask;
  // The processor time used so far, in clock ticks; it says nothing about how the shrink wrap
  // went, since failures are thrown.
  return static_cast<long>(std::clock());
}
