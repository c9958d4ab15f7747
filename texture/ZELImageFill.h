#pragma once
// Colour fixes of texture merging on RGB 8-bit images: growing a covered area
// by rings of neighbour means, and evening out tones under a mask. Both change
// the image in place (a shared image is copied first).

#include "imaging/CVGGenericImage2D.h"

// Grows the covered area (mask nonzero) by passes one-pixel rings. In each
// pass every uncovered pixel with covered 4-neighbours (above, left, right,
// below; nothing wraps) takes their mean colour, truncated, and becomes
// covered with mask value 1; every other uncovered pixel takes fill and stays
// uncovered. Covered pixels keep their colour and mask value. The mask
// handle receives the grown mask (other handles to its pixels keep the old
// ones). Passes <= 0 change nothing. Throws CVGException "ZELExtrapolateImage:
// image and mask are different sizes".
void ZELExtrapolateImage(CVGMemoryArray2D<CVGPixelOf<CVGRGBCl, char>>& image, CVGMemoryArray2D<char>& mask,
                         int passes, CVGPixelOf<CVGRGBCl, char> fill);

// One histogram of the red, green and blue values of the pixels whose mask
// byte is nonzero, softened by square roots of the counts; every pixel of the
// image is remapped through its cumulative curve (levels 0 and 255 stay). An
// empty selection changes nothing. The mask may be larger than the image
// (its top-left part is used); a smaller one throws CVGException
// "HistogramEqualize: Image and mask are different sizes" before any change.
void HistogramEqualize(CVGMemoryArray2D<CVGPixelOf<CVGRGBCl, char>>& image, const CVGMemoryArray2D<char>& mask);
