#pragma once
// Test images for the arithmetic operators: memory images (kind 0) and the
// shared test body of kind 1, which sends the operators down their general
// forms.

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/TestImageBody.h"
#include "imaging/CVGGenericImage2D.h"
#include "imaging/CVGImageAllocator.h"
#include "imaging/CVGImageDispatch.h"

namespace arith_test {

using Grey8 = CVGPixelOf<CVGItCl, char>;
using GreyInt = CVGPixelOf<CVGItCl, int>;
using GreyFloat = CVGPixelOf<CVGItCl, float>;
using GreyDouble = CVGPixelOf<CVGItCl, double>;
using RGB8 = CVGPixelOf<CVGRGBCl, char>;
using RGBInt = CVGPixelOf<CVGRGBCl, int>;
using RGBFloat = CVGPixelOf<CVGRGBCl, float>;
using RGBDouble = CVGPixelOf<CVGRGBCl, double>;

// Runs call and expects a CVGException carrying exactly message.
template <class F>
void ExpectCVGException(F&& call, const char* message, const std::string& context = {}) {
  try {
    call();
    ADD_FAILURE() << context << ": no exception, expected " << message;
  } catch (const CVGException& e) {
    EXPECT_STREQ(e.what(), message) << context;
  }
}

// A kind-1 body whose SetPixel runs a hook first (may throw or wait): the
// in-place scaling writes pixels but never resizes.
template <CVGPixelType P>
class SetPixelHookBody final : public __CVGArray2D<P> {
public:
  SetPixelHookBody(int width, int height, const P& value)
      : pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), value),
        width(width),
        height(height) {}

  std::function<void()> onSetPixel;

  int Width() const override { return width; }
  int Height() const override { return height; }
  int StorageKind() const override { return 1; }
  P GetPixel(int x, int y) const override { return pixels[Index(x, y)]; }
  void SetPixel(int x, int y, const P& p) override {
    if (onSetPixel) onSetPixel();
    pixels[Index(x, y)] = p;
  }
  void Resize(int, int) override {}
  void Fill(const P&) override {}
  SetPixelHookBody* Clone() const override { return new SetPixelHookBody(*this); }
  SetPixelHookBody* NewSameSize() const override {
    return new SetPixelHookBody(width, height, P{});
  }

private:
  std::size_t Index(int x, int y) const {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
           static_cast<std::size_t>(x);
  }
  std::vector<P> pixels;
  int width;
  int height;
};

// An image of pixel type P and the given storage kind (0 memory, 1 the test
// body) with pixel (x, y) = f(x, y).
template <CVGPixelType P, class F>
CVGGenericImage2D MakeImage(int kind, int width, int height, F&& f) {
  CVGArray2D<P> image = kind == 0 ? CVGArray2D<P>(CVGMemoryArray2D<P>(width, height))
                                  : CVGArray2D<P>(MakeTestImage<P>(width, height));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.SetPixel(x, y, f(x, y));
  return image;
}

template <CVGPixelType P>
CVGGenericImage2D MakeImage(int kind, int width, int height) {
  return MakeImage<P>(kind, width, height, [](int, int) { return P{}; });
}

template <CVGPixelType P>
P PixelAt(const CVGGenericImage2D& image, int x, int y) {
  return static_cast<const __CVGArray2D<P>*>(image.Body())->GetPixel(x, y);
}

// Calls f(CVGPixelTag<P>{}) for each of the eight pixel types.
template <class F>
void ForEachPixelType(F&& f) {
  for (int c = 2; c <= 3; ++c)
    for (int p = 1; p <= 4; ++p) CVGSelectPixelType(c, p, f);
}

// The pixel of type P whose channels are values[i], values[i + 1], ... (RGB
// takes three consecutive entries), cycling through values.
template <CVGPixelType P, class T>
P PixelFrom(const std::vector<T>& values, std::size_t i) {
  using C = typename CVGPixelTraits<P>::Channel;
  auto at = [&](std::size_t k) { return static_cast<C>(values[(i + k) % values.size()]); };
  if constexpr (CVGPixelTraits<P>::kChannels == 1)
    return P(at(0));
  else
    return P(at(0), at(1), at(2));
}

// A w x h image of the pixel type with the given codes whose every channel is
// value (converted to the channel type by a plain cast: keep it in range).
inline CVGGenericImage2D MakeUniform(int kind, int colourClass, int precision, double value,
                                     int width = 1, int height = 1) {
  CVGGenericImage2D image;
  CVGSelectPixelType(colourClass, precision, [&]<class P>(CVGPixelTag<P>) {
    using T = typename CVGPixelTraits<P>::Channel;
    const std::vector<T> values{static_cast<T>(value)};
    image = MakeImage<P>(kind, width, height, [&](int, int) { return PixelFrom<P>(values, 0); });
  });
  return image;
}

// Channel c (0 red or intensity, 1 green, 2 blue) of pixel (x, y) as a double.
inline double ChannelAt(const CVGGenericImage2D& image, int x, int y, int c) {
  double v = 0;
  CVGSelectPixelType(image.ColourClass(), image.Precision(), [&]<class P>(CVGPixelTag<P>) {
    const P p = PixelAt<P>(image, x, y);
    if constexpr (CVGPixelTraits<P>::kChannels == 1)
      v = static_cast<double>(p.value);
    else
      v = static_cast<double>(c == 0 ? p.r : c == 1 ? p.g : p.b);
  });
  return v;
}

// A pinned result of a two-input operator: a op b, inputs of inPrecision,
// output of outPrecision.
struct PinnedRow {
  const char* name;
  int inPrecision, outPrecision;
  double a, b, expected;
};

// Runs each row with every channel set alike, in both colour classes and on
// both storage kinds.
template <class Op, class Rows>
void CheckPinnedRows(const Rows& rows) {
  for (int colourClass = 2; colourClass <= 3; ++colourClass)
    for (int kind = 0; kind <= 1; ++kind)
      for (const PinnedRow& row : rows) {
        CVGGenericImage2D a = MakeUniform(kind, colourClass, row.inPrecision, row.a);
        CVGGenericImage2D b = MakeUniform(kind, colourClass, row.inPrecision, row.b);
        CVGGenericImage2D out = MakeUniform(kind, colourClass, row.outPrecision, 0, 2, 2);
        Op().Apply(a, b, out);
        ASSERT_EQ(out.Width(), 1);
        for (int c = 0; c < (colourClass == 2 ? 1 : 3); ++c)
          EXPECT_EQ(ChannelAt(out, 0, 0, c), row.expected)
              << row.name << ", class " << colourClass << ", kind " << kind;
      }
}

}  // namespace arith_test
