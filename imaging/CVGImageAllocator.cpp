/*
 * Turns run-time pixel codes into a typed image, which the selected lambda assigns to a result
 * that otherwise stays without a body.
 */
#include "imaging/CVGImageAllocator.h"

#include "imaging/CVGImageDispatch.h"

CVGGenericImage2D MakeGenericImage2D(int colourClass, int precision, int storageKind, int width,
                                     int height) {
  CVGGenericImage2D result;
  if (storageKind != 0) return result;
  CVGSelectPixelType(colourClass, precision, [&]<class P>(CVGPixelTag<P>) {
    result = CVGMemoryArray2D<P>(width, height);
  });
  return result;
}
