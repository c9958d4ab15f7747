#pragma once
// One pixel of any of the eight pixel types, tagged with its colour class and
// precision. Reading the value out never converts: bring it to the wanted
// precision with ToPrecision first.

#include <cstring>

#include "imaging/CVGPixel.h"

class CVGGenericPixel {
public:
  // Colour class and precision 0: not a valid pixel; the value area is zero.
  CVGGenericPixel() = default;

  template <CVGPixelType P>
  CVGGenericPixel(const P& p)  // NOLINT(google-explicit-constructor): a pixel is a generic pixel
      : colourClass(CVGPixelTraits<P>::kColourClass), precision(CVGPixelTraits<P>::kPrecision) {
    static_assert(sizeof(P) <= sizeof(value));
    std::memcpy(value, &p, sizeof(P));
  }

  int ColourClass() const noexcept { return colourClass; }
  int Precision() const noexcept { return precision; }

  // Copies the first channels of the value area as P's channels, without
  // looking at the stored class or precision.
  template <CVGPixelType P>
  P& Get(P& out) const noexcept {
    std::memcpy(&out, value, sizeof(P));
    return out;
  }

  // Every channel times factor, in the same colour class: 8-bit and int
  // channels give int channels (the product wraps modulo 2^32), float stays
  // float, double stays double. An invalid pixel comes back unchanged.
  CVGGenericPixel operator*(int factor) const;

  // The same colour class at the requested precision, channel by channel by
  // the rules of CVGConvertChannel. An invalid pixel or precision gives an
  // unchanged copy.
  CVGGenericPixel ToPrecision(int target) const;

private:
  int colourClass = 0;
  int precision = 0;
  alignas(double) unsigned char value[3 * sizeof(double)] = {};
};
