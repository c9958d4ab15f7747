#pragma once
// Pull-push filling of the gaps of an RGB image.
//
// The mask has the image's size; a non-zero byte marks a valid pixel, 0 a
// gap. Both handles are written in place (a shared body is copied first), and
// every pixel that gets a colour is set to 1 in the mask.

#include "imaging/CVGGenericImage2D.h"

using ZELGapImage = CVGMemoryArray2D<CVGPixelOf<CVGRGBCl, char>>;
using ZELGapMask = CVGMemoryArray2D<char>;

// One pass, row by row: a gap whose left and right neighbours (reflected at
// the borders) are valid gets their rounded mean, or the mean of all four
// when above and below are valid too; otherwise one with valid above and
// below gets theirs. Pixels filled earlier in the pass count as valid. True
// when no gap was left. Throws CVGException "fillSmallGaps: Image and mask
// are different sizes", and "fillSmallGaps: No true values in mask" for an
// image of at most 3 x 3 without a valid pixel.
bool fillSmallGaps(ZELGapImage& image, ZELGapMask& mask);

// Fills every gap: a pass, then the gaps left are filled from a half-size
// level that is itself filled the same way. Valid pixels keep their colour.
// Throws CVGException "fillBigGaps: Image and mask are different sizes", or
// fillSmallGaps' "No true values" text for a mask without a valid pixel; image
// and mask are then unchanged.
void fillBigGaps(ZELGapImage& image, ZELGapMask& mask);
