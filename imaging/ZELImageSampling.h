#pragma once
// Bilinear sampling of an RGB photograph at a real-valued point.

#include "geometry/ZELFloatVector3.h"
#include "imaging/CVGGenericImage2D.h"

using ZELRGBImage = CVGArray2D_Pixel<CVGPixelOf<CVGRGBCl, char>>;

// The red, green and blue values at (x, y), interpolated between the four
// pixels around it. The cell is the one at the truncated coordinates, clamped
// so that all four pixels lie inside the image; the weights come from the
// fractional parts taken before the clamp, so points outside the image
// extrapolate from the border cell. Throws CVGException "array bounds error"
// for an image narrower or lower than 2 pixels.
ZELFloatVector3 SampleImageAtPoint(const ZELRGBImage& image, double x, double y);
