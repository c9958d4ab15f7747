// The size of the picture that Copy View hands to an image editor.

#include "views/CopyViewSize.h"

CCopyViewSize CopyViewSize(int imageWidth, int imageHeight, const CCopyViewBounds& bounds, int paneWidth,
                           int paneHeight) {
  const bool inside =
      bounds.minX > 0.0 && bounds.minY > 0.0 && bounds.maxX < imageWidth && bounds.maxY < imageHeight;
  if (inside || paneWidth <= 0 || paneHeight <= 0) return {imageWidth, imageHeight};
  const long long w = imageWidth, h = imageHeight, pw = paneWidth, ph = paneHeight;
  if (ph * w < h * pw) {
    const long long width = (h * pw / ph - 1) / 8 * 8;
    return {static_cast<int>(width), imageHeight};
  }
  return {imageWidth, static_cast<int>(ph * w / pw)};
}
