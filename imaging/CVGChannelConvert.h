#pragma once
// Conversion of one channel value between the four channel types
// (std::uint8_t, int, float, double). Every image operator converts through
// here, so that each result is defined for every input:
//   into 8-bit:  below 0 or NaN gives 0, above 255 gives 255, else truncated
//                toward zero;
//   into int:    truncated toward zero; outside the int range it saturates;
//                NaN gives 0;
//   into float:  rounded to the nearest float (ties to even);
//   into double: exact.
// An 8-bit value widens as an unsigned byte (200 stays 200).

#include <cstdint>
#include <limits>
#include <type_traits>

template <class To, class From>
constexpr To CVGConvertChannel(From v) noexcept {
  static_assert(std::is_same_v<From, std::uint8_t> || std::is_same_v<From, int> ||
                std::is_same_v<From, float> || std::is_same_v<From, double>);
  if constexpr (std::is_same_v<To, From>) {
    return v;
  } else if constexpr (std::is_same_v<To, std::uint8_t>) {
    if constexpr (std::is_same_v<From, int>) {
      return v < 0 ? 0 : v > 255 ? 255 : static_cast<std::uint8_t>(v);
    } else {
      if (!(v >= From(0))) return 0;  // also NaN
      if (v > From(255)) return 255;
      return static_cast<std::uint8_t>(v);
    }
  } else if constexpr (std::is_same_v<To, int>) {
    if constexpr (std::is_same_v<From, std::uint8_t>) {
      return v;
    } else {
      const double d = v;
      if (d != d) return 0;
      // Truncation keeps every value strictly between these two bounds.
      if (d >= 2147483648.0) return std::numeric_limits<int>::max();
      if (d <= -2147483649.0) return std::numeric_limits<int>::min();
      return static_cast<int>(d);
    }
  } else {
    static_assert(std::is_same_v<To, float> || std::is_same_v<To, double>);
    return static_cast<To>(v);
  }
}
