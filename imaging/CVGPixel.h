#pragma once
// Pixel value types of the image model.
//
// A pixel is a plain value: its channels and nothing else, so an image row is
// a tight run of channels. CVGPixelOf<C, T> names the pixel of colour class C
// (CVGItCl: one intensity channel; CVGRGBCl: red, green, blue) with channel
// type T. The 8-bit channel is std::uint8_t; `char` and `unsigned char` both
// name it, so CVGPixelOf<CVGItCl, char> and CVGPixelOf<CVGItCl, unsigned char>
// are one type.
//
// Codes (what image bodies report and what the factory and the operator
// dispatch select on): colour class 2 intensity, 3 RGB; precision 1 8-bit,
// 2 int, 3 float, 4 double.

#include <cstdint>
#include <type_traits>

#include "geometry/ZELFloatVector3.h"
#include "imaging/CVGChannelConvert.h"

// Colour-class tags; they only select types.
struct CVGItCl {};
struct CVGRGBCl {};

template <class C, class T>
struct CVGPixel;

// Intensity pixel: one channel.
template <class T>
struct CVGPixel<CVGItCl, T> {
  T value;

  CVGPixel() = default;  // channels unset; images zero their new pixels
  constexpr explicit CVGPixel(T v) : value(v) {}

  friend constexpr bool operator==(const CVGPixel&, const CVGPixel&) = default;
};

// RGB pixel: red, green, blue in that order.
template <class T>
struct CVGPixel<CVGRGBCl, T> {
  T r, g, b;

  CVGPixel() = default;
  constexpr CVGPixel(T red, T green, T blue) : r(red), g(green), b(blue) {}

  friend constexpr bool operator==(const CVGPixel&, const CVGPixel&) = default;

  // Each channel into 8 bits by the clamping rule of CVGConvertChannel.
  constexpr CVGPixel<CVGRGBCl, std::uint8_t> ToRGB8() const {
    return {CVGConvertChannel<std::uint8_t>(r), CVGConvertChannel<std::uint8_t>(g),
            CVGConvertChannel<std::uint8_t>(b)};
  }

  // The 8-bit channels, read as unsigned, each times s.
  ZELFloatVector3 ToFloatVector(double s) const
    requires std::is_same_v<T, std::uint8_t>
  {
    return {static_cast<float>(s * r), static_cast<float>(s * g), static_cast<float>(s * b)};
  }
};

// The channel type that a spelled channel type names.
template <class T>
struct CVGChannelOfT {
  using type = T;
};
template <>
struct CVGChannelOfT<char> {
  using type = std::uint8_t;
};
template <class T>
using CVGChannelOf = typename CVGChannelOfT<T>::type;

template <class C, class T>
using CVGPixelOf = CVGPixel<C, CVGChannelOf<T>>;

// Traits of the eight pixel types.
template <class P>
struct CVGPixelTraits {
  static constexpr bool kIsPixel = false;
};

template <class T>
inline constexpr int CVGPrecisionOf = std::is_same_v<T, std::uint8_t> ? 1
                                      : std::is_same_v<T, int>        ? 2
                                      : std::is_same_v<T, float>      ? 3
                                      : std::is_same_v<T, double>     ? 4
                                                                      : 0;

template <class C, class T>
struct CVGPixelTraits<CVGPixel<C, T>> {
  static_assert(CVGPrecisionOf<T> != 0, "channel types are 8-bit, int, float and double");
  static constexpr bool kIsPixel = true;
  using Colour = C;
  using Channel = T;
  static constexpr int kColourClass = std::is_same_v<C, CVGItCl> ? 2 : 3;
  static constexpr int kPrecision = CVGPrecisionOf<T>;
  static constexpr int kChannels = std::is_same_v<C, CVGItCl> ? 1 : 3;
};

template <class P>
concept CVGPixelType = CVGPixelTraits<P>::kIsPixel;

template <class P1, class P2>
inline constexpr bool CVGSameColourClass =
    std::is_same_v<typename CVGPixelTraits<P1>::Colour, typename CVGPixelTraits<P2>::Colour>;

// The pixel type that an image shorthand names: a scalar names the intensity
// pixel of that channel type; a pixel type names itself.
template <class T>
struct CVGPixelForT {
  using type = CVGPixelOf<CVGItCl, T>;
};
template <class C, class T>
struct CVGPixelForT<CVGPixel<C, T>> {
  using type = CVGPixel<C, T>;
};
template <class T>
using CVGPixelFor = typename CVGPixelForT<T>::type;

// Channel-wise conversion between pixels of one colour class.
template <class POut, class PIn>
  requires CVGPixelType<POut> && CVGPixelType<PIn> && CVGSameColourClass<POut, PIn>
constexpr POut CVGConvertPixel(const PIn& p) {
  using T = typename CVGPixelTraits<POut>::Channel;
  if constexpr (std::is_same_v<POut, PIn>) {
    return p;
  } else if constexpr (CVGPixelTraits<PIn>::kChannels == 1) {
    return POut(CVGConvertChannel<T>(p.value));
  } else {
    return POut(CVGConvertChannel<T>(p.r), CVGConvertChannel<T>(p.g), CVGConvertChannel<T>(p.b));
  }
}

// Product of an RGB 8-bit pixel and a real factor, as three floats.
inline CVGPixel<CVGRGBCl, float> operator*(const CVGPixel<CVGRGBCl, std::uint8_t>& p,
                                           double factor) {
  return {static_cast<float>(p.r * factor), static_cast<float>(p.g * factor),
          static_cast<float>(p.b * factor)};
}

// Channel-wise sums of RGB real pixels.
inline CVGPixel<CVGRGBCl, double> operator+(const CVGPixel<CVGRGBCl, double>& a,
                                            const CVGPixel<CVGRGBCl, double>& b) {
  return {a.r + b.r, a.g + b.g, a.b + b.b};
}
inline CVGPixel<CVGRGBCl, float> operator+(const CVGPixel<CVGRGBCl, float>& a,
                                           const CVGPixel<CVGRGBCl, float>& b) {
  return {a.r + b.r, a.g + b.g, a.b + b.b};
}

// Arithmetic right shift of the three channels by n bits (n modulo 32).
inline CVGPixel<CVGRGBCl, int>& operator>>=(CVGPixel<CVGRGBCl, int>& p, int n) {
  const int s = n & 31;
  p.r >>= s;
  p.g >>= s;
  p.b >>= s;
  return p;
}
