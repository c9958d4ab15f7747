#pragma once
// Inputs shared by the imaging benchmarks.

#include <cstdint>

#include "imaging/CVGGenericImage2D.h"

// A photograph-like RGB image: smooth gradients with a little noise.
inline CVGMemoryArray2D<CVGPixelOf<CVGRGBCl, char>> MakeBenchPhoto(int width, int height) {
  using R8 = CVGPixelOf<CVGRGBCl, char>;
  CVGMemoryArray2D<R8> image(width, height);
  std::uint32_t state = 1;
  R8* p = image.begin();
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      state = state * 1664525u + 1013904223u;
      const int noise = static_cast<int>(state >> 28);
      *p++ = R8(static_cast<std::uint8_t>((x * 255 / width + noise) & 255),
                static_cast<std::uint8_t>((y * 255 / height + noise) & 255),
                static_cast<std::uint8_t>(((x + y) / 28 + noise) & 255));
    }
  return image;
}
