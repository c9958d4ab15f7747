#pragma once
// Shared helpers of the conversion-operator tests: the eight pixel types,
// images of either storage kind, and images read out as plain doubles.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "imaging/CVGImageDispatch.h"
#include "imaging/CVGPixelTypeList.h"
#include "tests/support/TestImageBody.h"

namespace convtest {

using namespace cvgpx;
using AllPixels = std::tuple<G8, GI, GF, GD, R8, RI, RF, RD>;

template <class F>
void ForEachPixel(F&& f) {
  std::apply([&](auto... p) { (f(p), ...); }, AllPixels{});
}

template <class P>
std::string Name() {
  static const char* const names[] = {"char", "int", "float", "double"};
  return std::string(CVGPixelTraits<P>::kColourClass == 2 ? "grey " : "RGB ") +
         names[CVGPixelTraits<P>::kPrecision - 1];
}

enum class Kind { Memory, Test };

inline const char* KindName(Kind k) { return k == Kind::Memory ? "memory" : "kind 1"; }

template <class P>
CVGGenericImage2D MakeImage(Kind kind, int w, int h) {
  if (kind == Kind::Memory) return CVGMemoryArray2D<P>(w, h);
  return MakeTestImage<P>(w, h);
}

// An image read out channel by channel as doubles.
struct Plain {
  int w = 0, h = 0, channels = 0;
  std::vector<std::array<double, 3>> px;
  std::array<double, 3>& At(int x, int y) { return px[static_cast<std::size_t>(y * w + x)]; }
  const std::array<double, 3>& At(int x, int y) const {
    return px[static_cast<std::size_t>(y * w + x)];
  }
};

template <class P>
std::array<double, 3> Channels(const P& p) {
  if constexpr (CVGPixelTraits<P>::kChannels == 3)
    return {static_cast<double>(p.r), static_cast<double>(p.g), static_cast<double>(p.b)};
  else
    return {static_cast<double>(p.value), 0.0, 0.0};
}

inline Plain Read(const CVGGenericImage2D& image) {
  Plain out;
  out.w = image.Width();
  out.h = image.Height();
  CVGSelectPixelType(image.ColourClass(), image.Precision(), [&]<class P>(CVGPixelTag<P>) {
    out.channels = CVGPixelTraits<P>::kChannels;
    const auto* body = static_cast<const __CVGArray2D<P>*>(image.Body());
    for (int y = 0; y < out.h; ++y)
      for (int x = 0; x < out.w; ++x) out.px.push_back(Channels(body->GetPixel(x, y)));
  });
  return out;
}

// Same values, NaN matching NaN.
inline bool Same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

inline ::testing::AssertionResult Equal(const Plain& got, const Plain& want) {
  if (got.w != want.w || got.h != want.h || got.channels != want.channels)
    return ::testing::AssertionFailure()
           << "shape " << got.w << "x" << got.h << "x" << got.channels << ", want " << want.w
           << "x" << want.h << "x" << want.channels;
  for (int y = 0; y < got.h; ++y)
    for (int x = 0; x < got.w; ++x)
      for (int c = 0; c < got.channels; ++c)
        if (!Same(got.At(x, y)[c], want.At(x, y)[c]))
          return ::testing::AssertionFailure()
                 << "pixel (" << x << ", " << y << ") channel " << c << ": " << got.At(x, y)[c]
                 << ", want " << want.At(x, y)[c];
  return ::testing::AssertionSuccess();
}

// A real value as it lands in a channel of the given precision: 8-bit
// clamps (NaN to 0) and truncates, int truncates and saturates (NaN to 0),
// float rounds to nearest, double keeps it.
inline double Land(double v, int precision) {
  switch (precision) {
    case 1:
      if (std::isnan(v) || v < 0) return 0;
      if (v > 255) return 255;
      return std::trunc(v);
    case 2:
      if (std::isnan(v)) return 0;
      if (v > 2147483647.0) return 2147483647.0;
      if (v < -2147483648.0) return -2147483648.0;
      return std::trunc(v);
    case 3: return static_cast<double>(static_cast<float>(v));
    default: return v;
  }
}

// Channel values that reach every branch of the conversions.
template <class T>
std::vector<T> Samples() {
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  if constexpr (std::is_same_v<T, std::uint8_t>) {
    return {0, 1, 7, 100, 200, 255};
  } else if constexpr (std::is_same_v<T, int>) {
    return {std::numeric_limits<int>::min(), -7, -1, 0, 255, 256, 16777217,
            std::numeric_limits<int>::max()};
  } else {
    return {static_cast<T>(nan), static_cast<T>(-inf), static_cast<T>(inf), T(-3e9), T(3e9),
            T(-2.7), T(2.7), T(-0.5), T(3.99), T(254.9), T(255.9), T(300), T(16777217.0)};
  }
}

// A test input of pixel type P: n x 2 pixels (n samples), channels cycling
// through the samples so that every channel of every pixel differs.
template <class P>
CVGGenericImage2D SampleImage(Kind kind) {
  using T = typename CVGPixelTraits<P>::Channel;
  const std::vector<T> s = Samples<T>();
  const int n = static_cast<int>(s.size());
  CVGGenericImage2D image = MakeImage<P>(kind, n, 2);
  auto* body = static_cast<__CVGArray2D<P>*>(image.WritableBody());
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < n; ++x) {
      const int k = x + 5 * y;
      if constexpr (CVGPixelTraits<P>::kChannels == 3)
        body->SetPixel(x, y, P(s[k % n], s[(k + 1) % n], s[(k + 2) % n]));
      else
        body->SetPixel(x, y, P(s[k % n]));
    }
  return image;
}

// A small output of pixel type P holding recognisable values.
template <class P>
CVGGenericImage2D MarkerImage(Kind kind) {
  CVGGenericImage2D image = MakeImage<P>(kind, 2, 1);
  auto* body = static_cast<__CVGArray2D<P>*>(image.WritableBody());
  using T = typename CVGPixelTraits<P>::Channel;
  for (int x = 0; x < 2; ++x) {
    if constexpr (CVGPixelTraits<P>::kChannels == 3)
      body->SetPixel(x, 0, P(T(42 + x), T(43), T(44)));
    else
      body->SetPixel(x, 0, P(T(42 + x)));
  }
  return image;
}

}  // namespace convtest
