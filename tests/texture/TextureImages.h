/*
 * Builds uniform, hand-written and random RGB or grey images in one call, and reads them back as
 * plain integers so that expectations can be written as numbers. The random makers take the
 * caller's generator by reference, so their result depends on its seed and on the draws made
 * before. Pixels turns an image into a vector that a test can compare as a whole.
 */
#pragma once
// Small images for the texture utility tests.

#include <cstdint>
#include <random>
#include <type_traits>
#include <vector>

#include "imaging/CVGGenericImage2D.h"

namespace teximg {

using RGB = CVGPixelOf<CVGRGBCl, char>;
using RGBImage = CVGMemoryArray2D<RGB>;
using Grey = CVGMemoryArray2D<char>;

inline RGBImage Filled(int w, int h, RGB colour) {
  RGBImage image(w, h);
  image.Fill(colour);
  return image;
}

// The cast reduces the value modulo 256: 256 becomes 0 and -1 becomes 255.
inline Grey Filled(int w, int h, int value) {
  Grey image(w, h);
  image.Fill(CVGPixelOf<CVGItCl, char>(static_cast<std::uint8_t>(value)));
  return image;
}

// The first row sets the width, so each later row needs at least as many values; extra ones are
// ignored. Two rows of three give a 3 x 2 image, no rows a 0 x 0 one.
inline Grey FromRows(const std::vector<std::vector<int>>& rows) {
  Grey image(static_cast<int>(rows.empty() ? 0 : rows[0].size()), static_cast<int>(rows.size()));
  for (int y = 0; y < image.Height(); ++y)
    for (int x = 0; x < image.Width(); ++x)
      image.SetPixel(x, y, CVGPixelOf<CVGItCl, char>(static_cast<std::uint8_t>(rows[y][x])));
  return image;
}

inline int At(const Grey& image, int x, int y) { return image.GetPixel(x, y).value; }
// The pixel as an unsigned byte, 0..255.
inline int ByteAt(const Grey& image, int x, int y) { return static_cast<std::uint8_t>(image.ConstRow(y)[x].value); }
inline int At(const CVGMemoryArray2D<int>& image, int x, int y) { return image.GetPixel(x, y).value; }
inline void Set(Grey& image, int x, int y, int v) {
  image.SetPixel(x, y, CVGPixelOf<CVGItCl, char>(static_cast<std::uint8_t>(v)));
}

inline RGBImage RandomRGB(int w, int h, std::mt19937& random) {
  RGBImage image(w, h);
  std::uniform_int_distribution<int> byte(0, 255);
  for (RGB& p : image) p = RGB(static_cast<std::uint8_t>(byte(random)), static_cast<std::uint8_t>(byte(random)),
                             static_cast<std::uint8_t>(byte(random)));
  return image;
}

inline Grey RandomGrey(int w, int h, std::mt19937& random, int lo = 0, int hi = 255) {
  Grey image(w, h);
  std::uniform_int_distribution<int> byte(lo, hi);
  for (auto& p : image) p.value = static_cast<std::uint8_t>(byte(random));
  return image;
}

// The pixels in storage order, for byte-exact comparisons.
template <class Image>
auto Pixels(const Image& image) {
  using P = std::remove_cvref_t<decltype(*image.cbegin())>;
  return std::vector<P>(image.cbegin(), image.cend());
}

}  // namespace teximg
