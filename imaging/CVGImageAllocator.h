#pragma once
// The factory of images whose pixel type is known only at run time.

#include "imaging/CVGGenericImage2D.h"

// A new body of the pixel type given by colourClass (2, 3) and precision
// (1 to 4), width x height zero pixels, count 1. Storage kind 0 (memory) is
// the only kind made: any other kind or code gives an image without a body.
// A negative width or height throws CVGException "illegal image sizes".
CVGGenericImage2D MakeGenericImage2D(int colourClass, int precision, int storageKind, int width,
                                     int height);
