// The engine's masking operations: masking the current image for "Mask All",
// clearing its mask, and their helpers.

#include "masking/ZEL_Masking.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/CVGException.h"
#include "core/Trace.h"
#include "engine/ZEL.h"
#include "engine/ZELPhotographLoading.h"
#include "imaging/CVGToGreyscaleOp.h"
#include "masking/ZELAutoMasker.h"

namespace {

const char* Text(const CVGString& s) { return s.CStr() != nullptr ? s.CStr() : ""; }
bool IsEmpty(const CVGString& s) { return *Text(s) == '\0'; }

int Sign(double v) { return (v > 0) - (v < 0); }

// An 8-bit photograph as RGB; grey spread over the three channels. Other
// pixel types cannot be masked.
ZELMaskRGBImage ToRGB8(const CVGGenericImage2D& image) {
  if (image.Precision() == 1 && image.StorageKind() == 0 && image.ColourClass() == 3)
    return ZELMaskRGBImage(image);
  if (image.Precision() == 1 && image.StorageKind() == 0 && image.ColourClass() == 2) {
    const CVGMemoryArray2D<char> grey(image);
    ZELMaskRGBImage rgb(grey.Width(), grey.Height());
    auto* out = rgb.begin();
    for (const auto* p = grey.cbegin(); p != grey.cend(); ++p, ++out) *out = {p->value, p->value, p->value};
    return rgb;
  }
  throw CVGException("3D Z.E.L. File Exception");
}

// The camera of the current image, seen through an image of another size.
CVGPerspectiveCameraModel Rescaled(const CVGPerspectiveCameraModel& camera, int fromWidth, int fromHeight,
                                   int toWidth, int toHeight) {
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
    const double ux = B.x - A.x;
    const double uy = B.y - A.y;
    Trace("updir %f %f", ux, uy);
    const int dx = std::abs(uy) < std::abs(ux) ? Sign(ux) : 0;
    const int dy = std::abs(uy) < std::abs(ux) ? 0 : Sign(uy);
    double least = 1000000.0;
    g.base = A;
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
    const double left = xmin, right = width - xmax, row0 = ymin, last = height - ymax;
    const double smallest = std::min({left, right, row0, last});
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
  const double zz = camera.Pose().Rotation()(2, 2);
  masker.SetTopView(zz * zz > 0.75);
  try {
    ZELMaskImage result;
    masker.MaskImage(result, image, g.base, g.up);
    // The masker gives 0 to the backdrop region it reached; the engine's
    // masks hold 1 on background.
    for (auto* p = result.begin(); p != result.end(); ++p) p->value = p->value == 0 ? 1 : 0;
    mask = result;
    return true;
  } catch (const CVGException& e) {
    Trace("automatic masking failed: %s", e.what());
    return false;
  }
}

void ZEL::ClearMask() {
  ZELPrivateData& d = Data();
  ZELMaskImage empty(d.currentImage.Width(), d.currentImage.Height());
  d.currentMask = empty;
}

void ZEL::MaskImage() {
  ZELPrivateData& d = Data();
  const int i = d.currentImageIndex;
  if (i < 0 || i >= d.GetImageCount()) throw CVGException("no current image");
  const auto at = static_cast<std::size_t>(i);
  if (d.IsImageMasked(i)) return;

  const CVGString silhouette = std::as_const(d.silhouettePaths)[at];
  if (IsEmpty(silhouette)) {
    ClearMask();
  } else {
    // The image to be masked: the current image, or the silhouette file when
    // that is not the photograph itself.
    ZELMaskRGBImage image = d.currentImage;
    CVGPerspectiveCameraModel camera = std::as_const(d.cameras)[at];
    const CVGString photograph = std::as_const(d.paths)[at];
    if (!IsEmpty(photograph) && !(photograph == silhouette)) {
      CVGGenericImage2D loaded;
      CVGString found;
      if (!TryLoadImageFile(silhouette, d.projectFolder, loaded, found))
        throw CVGException("3D Z.E.L. File Exception");
      if (!loaded.HasBody()) throw CVGException("3D Z.E.L. File Exception");
      image = ToRGB8(loaded);
      d.silhouettePaths[at] = found;
      camera = Rescaled(camera, d.currentImage.Width(), d.currentImage.Height(), image.Width(), image.Height());
    }
    if (d.dataSource == 1) {
      ThresholdMaskImage(d.currentMask, image, d.backgroundThreshold);
    } else {
      const bool matLocated = d.HasCamera(i) && d.IsMatImage(i);
      if (!RunAutoMasker(d.currentMask, image, camera, d.backgroundThreshold, d.useColourNormalisation,
                         d.autoMaskOption, matLocated, std::as_const(d.markup)[at]))
        ClearMask();
    }
  }
  d.flags[at] |= ZELPrivateData::HasMask;
}
