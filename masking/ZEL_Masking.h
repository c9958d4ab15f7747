#pragma once
// The helpers of the engine's masking operations (ZEL::MaskImage and
// ZEL::ClearMask, declared with the facade).
//
// A mask holds 1 on background that is masked out and 0 on the subject, so an
// all-zero mask masks nothing.

#include "cameras/CVGCameraModel.h"
#include "engine/ZELPrivateData.h"
#include "imaging/CVGGenericImage2D.h"

using ZELMaskRGBImage = ZELPrivateData::RGBImage;
using ZELMaskImage = ZELPrivateData::MaskImage;

// The masking geometry of an image: a base point and an up point (pixels; x
// along a row, y the row) whose direction selects the mat side, and the cell
// size and spacing of the maskers' cell grids.
struct ZELMaskingGeometry {
  CVGPoint2D base{0.0, 0.0};
  CVGPoint2D up{0.0, 0.0};
  int block = 0;
  int step = 0;
};

// Grey value of every pixel: an 8-bit intensity input of the output's kind
// is shared; RGB pixels become R/3 + G/3 + B/3, truncated.
void ToGreyscale(const CVGGenericImage2D& colour, CVGMemoryArray2D<char>& grey);

// Brightness threshold on a scale of 0 to 10: mask 1 where the grey value is
// above level = (10 - threshold) x 25.5 (clamped to 0 .. 255, truncated).
void ThresholdMaskImage(ZELMaskImage& mask, const ZELMaskRGBImage& colour, float threshold);

// Mat-located camera: the base point is the lowest point, along the image of
// the world's vertical, of a ring about the mat centre, and the up point lies
// one unit of that vertical above it. Otherwise three or more markup points
// put both points at their box's centre and move them toward the nearest
// picture edge; else the base point is the middle of row 0 and the up point
// the middle of the last row. Trace lines name the choice.
ZELMaskingGeometry FindMaskingGeometry(int width, int height, const CVGPerspectiveCameraModel& camera,
                                       bool matLocated, const ZELPrivateData::ImageMarkup& markup);

// Runs the automatic masker on image. On success mask becomes the masker's
// result complemented, so that the backdrop region it reached is 1 and the
// subject, the outline, the pockets and everything outside the outline's box
// (the cut-away mat side included) stay 0; true. False, mask unchanged, when
// the masker failed (CVGException); failures before it pass out.
bool RunAutoMasker(ZELMaskImage& mask, const ZELMaskRGBImage& image, const CVGPerspectiveCameraModel& camera,
                   float threshold, bool normaliseColours, bool autoMaskOption, bool matLocated,
                   const ZELPrivateData::ImageMarkup& markup);
