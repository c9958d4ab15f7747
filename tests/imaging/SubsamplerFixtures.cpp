/*
 * Builds the test images: each function allocates an image of the asked size, fills it and returns
 * it by value, drawing any noise bytes from one small generator.
 */
#include "SubsamplerFixtures.h"

namespace subsamplertest {

namespace {
// Advances the caller's state modulo 2^32 and returns its top byte, because the low bits of such a
// generator repeat quickly; the lowest one merely alternates.
std::uint8_t Next(std::uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return static_cast<std::uint8_t>(state >> 24);
}
}  // namespace

RGBImage CoordinateImage(int width, int height) {
  RGBImage image(width, height);
  for (int y = 0; y < height; ++y) {
    RGB8* row = image.Row(y);
    for (int x = 0; x < width; ++x)
      row[x] = RGB8(static_cast<std::uint8_t>(x & 255), static_cast<std::uint8_t>(y & 255),
                    static_cast<std::uint8_t>((x >> 8) | ((y >> 8) << 4)));
  }
  return image;
}

// Pixel (300, 1000) is stored as r 44, g 232, b 49, which gives 44 + 256 x 1 and 232 + 256 x 3.
Position Decode(RGB8 p) { return {p.r + 256 * (p.b & 15), p.g + 256 * (p.b >> 4)}; }

RGBImage NoiseImage(int width, int height, std::uint32_t seed) {
  RGBImage image(width, height);
  for (RGB8& p : image) {
    p.r = Next(seed);
    p.g = Next(seed);
    p.b = Next(seed);
  }
  return image;
}

GreyImage NoiseGrey(int width, int height, std::uint32_t seed) {
  GreyImage image(width, height);
  for (auto& p : image) p.value = Next(seed);
  return image;
}

GreyImage NoiseMask(int width, int height, std::uint32_t seed) {
  GreyImage image(width, height);
  for (auto& p : image) p.value = Next(seed) < 85 ? 0 : 255;
  return image;
}

RGBImage ConstantImage(int width, int height, RGB8 value) {
  RGBImage image(width, height);
  image.Fill(value);
  return image;
}

GreyImage ConstantGrey(int width, int height, std::uint8_t value) {
  GreyImage image(width, height);
  image.Fill(CVGPixelOf<CVGItCl, char>(value));
  return image;
}

}  // namespace subsamplertest
