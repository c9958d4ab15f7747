#pragma once
// Masking from the located mat, for photographs whose backdrop is not one
// plain region: the mat on a table that fills the lower part of the picture,
// a card behind it, shadows.
//
// Background colours are learned where no object can be: a band along the
// picture's edges (the object stands small in the frame) and the half of the
// mat's ring of dots nearer the camera (an object standing inside the mat's
// clear centre never hides it). A pixel is background-like when its colour
// is a brighter or darker copy (0.3 to 1.2 times) of one of those colours,
// so that shadows and lighting gradients stay background; so is a pixel
// whose colour mixes those of two unlike background pixels on either side of
// it (the seam where the card meets the table). The object is every pixel
// connected to the image of the mat's clear centre through pixels that are
// not background-like, with its enclosed holes filled; along its edge a
// pixel belongs to it when the object covers at least half of it.
//
// Masks hold 1 on background and 0 on the object, as the engine's masks.

#include "cameras/CVGCameraModel.h"
#include "masking/ZEL_Masking.h"

// Fills mask (the image's size) and returns true; false, with mask left
// alone, when the camera does not see the mat's centre, too few background
// samples are found, or the object found covers less than 0.1 % or more than
// 60 % of the picture.
bool ZELMatGuidedMask(const ZELMaskRGBImage& image, const CVGPerspectiveCameraModel& camera, ZELMaskImage& mask);

// Intersection over union of the object (0) pixels of two masks of one
// size; 1 when neither marks an object.
double ZELMaskObjectOverlap(const ZELMaskImage& a, const ZELMaskImage& b);
