#pragma once
// Images for the blur-and-subsample and working-copy tests.

#include <cstdint>

#include "imaging/CVGGenericImage2D.h"

namespace subsamplertest {

using RGB8 = CVGPixelOf<CVGRGBCl, char>;
using RGBImage = CVGMemoryArray2D<RGB8>;
using GreyImage = CVGMemoryArray2D<char>;

// Every pixel names its own position: red x mod 256, green y mod 256, blue
// the high bits of x (low nibble) and y (high nibble). Up to 4096 x 4096.
RGBImage CoordinateImage(int width, int height);
struct Position {
  int x;
  int y;
};
Position Decode(RGB8 p);

// Pseudo-random pixels, the same for the same seed.
RGBImage NoiseImage(int width, int height, std::uint32_t seed);
GreyImage NoiseGrey(int width, int height, std::uint32_t seed);
// Pseudo-random 0 or 255 (about a third 0).
GreyImage NoiseMask(int width, int height, std::uint32_t seed);

RGBImage ConstantImage(int width, int height, RGB8 value);
GreyImage ConstantGrey(int width, int height, std::uint8_t value);

}  // namespace subsamplertest
