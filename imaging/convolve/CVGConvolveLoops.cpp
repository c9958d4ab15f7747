/*
 * Allocates the image that a convolution's loops later fill, choosing its format from the input
 * alone.
 */
#include "imaging/convolve/CVGConvolveLoops.h"

#include <algorithm>

#include "imaging/CVGImageAllocator.h"

namespace CVGConvolveLoops {

CVGGenericImage2D MakeConvolveOutput(const CVGGenericImage2D& in, const char* opName) {
  CVGRequireBody(in, opName, "input image without a body");
  // Precision 1 becomes 3, while 4 stays 4.
  const int precision = std::max(in.Precision(), 3);
  CVGGenericImage2D out =
      MakeGenericImage2D(in.ColourClass(), precision, in.StorageKind(), in.Width(), in.Height());
  // Kind 0 is a memory body, which the loops write in place.
  if (!out.HasBody())
    out = MakeGenericImage2D(in.ColourClass(), precision, 0, in.Width(), in.Height());
  return out;
}

}  // namespace CVGConvolveLoops
