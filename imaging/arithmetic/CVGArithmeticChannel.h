#pragma once
// Channel arithmetic shared by the pixel arithmetic operators, defined for
// every input:
// - int + int and int x n wrap modulo 2^32 (two's complement), computed in
//   unsigned arithmetic;
// - exact integer results (differences, integer shifts, 8-bit x n) are formed
//   in 64 bits and stored with CVGStoreWide: into 8-bit they clamp to 0..255,
//   into int they saturate;
// - real results are stored with CVGConvertChannel.

#include <cstdint>
#include <limits>
#include <type_traits>

#include "imaging/CVGChannelConvert.h"
#include "imaging/CVGPixel.h"

constexpr int CVGWrapAdd(int a, int b) noexcept {
  return static_cast<int>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

constexpr int CVGWrapMul(int a, int b) noexcept {
  return static_cast<int>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

// An exact integer result (int or 64-bit) into a channel of type To.
template <class To, class I>
constexpr To CVGStoreWide(I v) noexcept {
  static_assert(std::is_same_v<I, int> || std::is_same_v<I, std::int64_t>);
  if constexpr (std::is_same_v<To, std::uint8_t>) {
    return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
  } else if constexpr (std::is_same_v<To, int>) {
    if constexpr (std::is_same_v<I, int>) {
      return v;
    } else {
      constexpr std::int64_t lo = std::numeric_limits<int>::min();
      constexpr std::int64_t hi = std::numeric_limits<int>::max();
      return static_cast<int>(v < lo ? lo : v > hi ? hi : v);
    }
  } else {
    static_assert(std::is_same_v<To, float> || std::is_same_v<To, double>);
    return static_cast<To>(v);
  }
}

// Applies f to each channel of a pixel (one for intensity, three for RGB) and
// builds the output pixel from the results.
template <class POut, class PIn, class F>
constexpr POut CVGMapChannels(const PIn& p, F&& f) {
  if constexpr (CVGPixelTraits<PIn>::kChannels == 1)
    return POut(f(p.value));
  else
    return POut(f(p.r), f(p.g), f(p.b));
}

template <class POut, class PA, class PB, class F>
constexpr POut CVGZipChannels(const PA& a, const PB& b, F&& f) {
  if constexpr (CVGPixelTraits<PA>::kChannels == 1)
    return POut(f(a.value, b.value));
  else
    return POut(f(a.r, b.r), f(a.g, b.g), f(a.b, b.b));
}
