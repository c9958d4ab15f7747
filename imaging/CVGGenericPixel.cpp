/*
 * Multiplies and converts a pixel whose type is known only at run time. Channels lie packed from
 * the start of the value area, so channel i of type T sits at i * sizeof(T) and is copied in and
 * out with memcpy. Both operations check the codes before selecting a type, because the selection
 * takes whatever is not 1 to 3 as double.
 */
#include "imaging/CVGGenericPixel.h"

#include <cstdint>

namespace {

bool Valid(int colourClass, int precision) {
  return (colourClass == 2 || colourClass == 3) && precision >= 1 && precision <= 4;
}

// Calls f with a value of the channel type of precision p (1 to 4).
template <class F>
void WithChannelType(int p, F&& f) {
  switch (p) {
    case 1: f(std::uint8_t{}); break;
    case 2: f(int{}); break;
    case 3: f(float{}); break;
    default: f(double{}); break;
  }
}

template <class T>
T Channel(const unsigned char* area, int i) {
  T v;
  std::memcpy(&v, area + i * sizeof(T), sizeof(T));
  return v;
}

template <class T>
void SetChannel(unsigned char* area, int i, T v) {
  std::memcpy(area + i * sizeof(T), &v, sizeof(T));
}

}  // namespace

CVGGenericPixel CVGGenericPixel::operator*(int factor) const {
  if (!Valid(colourClass, precision)) return *this;
  CVGGenericPixel result;
  result.colourClass = colourClass;
  result.precision = precision == 1 ? 2 : precision;
  const int channels = colourClass == 2 ? 1 : 3;
  // Unsigned arithmetic wraps where int overflow would be undefined. A factor of -1 becomes
  // 4294967295; 5 times that wraps to 4294967291, which casts back to -5.
  const auto f = static_cast<std::uint32_t>(factor);
  for (int i = 0; i < channels; ++i) {
    switch (precision) {
      case 1:
        SetChannel(result.value, i,
                   static_cast<int>(Channel<std::uint8_t>(value, i) * f));
        break;
      case 2:
        SetChannel(result.value, i,
                   static_cast<int>(static_cast<std::uint32_t>(Channel<int>(value, i)) * f));
        break;
      case 3: SetChannel(result.value, i, Channel<float>(value, i) * static_cast<float>(factor)); break;
      default: SetChannel(result.value, i, Channel<double>(value, i) * factor); break;
    }
  }
  return result;
}

CVGGenericPixel CVGGenericPixel::ToPrecision(int target) const {
  if (!Valid(colourClass, precision) || target < 1 || target > 4) return *this;
  CVGGenericPixel result;
  result.colourClass = colourClass;
  result.precision = target;
  const int channels = colourClass == 2 ? 1 : 3;
  // The outer call fixes the source type and the inner one the target type, so one loop body
  // covers every pair.
  WithChannelType(precision, [&](auto from) {
    using From = decltype(from);
    WithChannelType(target, [&](auto to) {
      using To = decltype(to);
      for (int i = 0; i < channels; ++i)
        SetChannel(result.value, i, CVGConvertChannel<To>(Channel<From>(value, i)));
    });
  });
  return result;
}
