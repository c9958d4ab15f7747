#pragma once
// Plain reference arithmetic for the operator tables, written from the rules
// (clamp into 8-bit, truncate and saturate into int, NaN gives 0), and
// helpers to compare pixels channel by channel.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "imaging/CVGPixel.h"

namespace arith_test {

// An exact integer result stored into To.
template <class To>
To RefStoreExact(long long v) {
  if constexpr (std::is_same_v<To, std::uint8_t>)
    return static_cast<To>(v < 0 ? 0 : v > 255 ? 255 : v);
  else if constexpr (std::is_same_v<To, int>)
    return static_cast<int>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
  else
    return static_cast<To>(v);
}

// A real result stored into To.
template <class To, class R>
To RefStoreReal(R v) {
  if constexpr (std::is_same_v<To, std::uint8_t>) {
    if (std::isnan(v) || v < 0) return 0;
    return v > 255 ? 255 : static_cast<To>(std::trunc(v));
  } else if constexpr (std::is_same_v<To, int>) {
    if (std::isnan(v)) return 0;
    const double t = std::trunc(static_cast<double>(v));
    if (t > 2147483647.0) return INT32_MAX;
    if (t < -2147483648.0) return INT32_MIN;
    return static_cast<int>(t);
  } else {
    return static_cast<To>(v);
  }
}

// 32-bit two's-complement wrap of an exact sum.
inline long long RefWrap32(long long v) {
  long long m = (v + 2147483648LL) % 4294967296LL;
  if (m < 0) m += 4294967296LL;
  return m - 2147483648LL;
}

// Two lists of channel values per channel type, read pairwise (first[i],
// second[i]): the operators' pinned values and the range ends.
template <class T>
struct ChannelPairs {
  std::vector<T> first, second;
};

template <class T>
ChannelPairs<T> PairsFor() {
  const float fnan = std::numeric_limits<float>::quiet_NaN();
  const double dnan = std::numeric_limits<double>::quiet_NaN();
  if constexpr (std::is_same_v<T, std::uint8_t>)
    return {{10, 200, 255, 0, 128, 7, 250, 100}, {200, 10, 0, 255, 128, 250, 7, 200}};
  else if constexpr (std::is_same_v<T, int>)
    return {{300, -5, 100, 2147483647, -2147483647 - 1, 0, -7, -1000, 16777217},
            {10, 1, 1, 1, 1, -2147483647 - 1, 2, 2147483647, 0}};
  else if constexpr (std::is_same_v<T, float>)
    return {{3.9f, 0.5f, 300.7f, 255.5f, 1e20f, -1e20f, fnan, 2.9f, -2.9f, 254.9f, 1.0f},
            {1.0f, 1.0f, 0.0f, 0.0f, -1e20f, 1e20f, 0.0f, 0.0f, 0.0f, 0.0f, 3e9f}};
  else
    return {{1.0, 3.7, 1e300, -3e9, 3e9, dnan, 0.1, 255.9, -0.5, 16777217.0},
            {3.7, 1.0, -1e300, 0.0, 0.0, 1.0, 0.2, 0.0, 0.0, 0.0}};
}

template <class T>
bool SameChannel(T a, T b) {
  if constexpr (std::is_floating_point_v<T>)
    if (std::isnan(a) && std::isnan(b)) return true;
  return a == b;
}

template <class P>
bool SamePixel(const P& a, const P& b) {
  if constexpr (CVGPixelTraits<P>::kChannels == 1)
    return SameChannel(a.value, b.value);
  else
    return SameChannel(a.r, b.r) && SameChannel(a.g, b.g) && SameChannel(a.b, b.b);
}

template <class P>
std::string Show(const P& p) {
  auto one = [](auto c) { return std::to_string(+c); };
  if constexpr (CVGPixelTraits<P>::kChannels == 1)
    return one(p.value);
  else
    return "(" + one(p.r) + ", " + one(p.g) + ", " + one(p.b) + ")";
}

}  // namespace arith_test
