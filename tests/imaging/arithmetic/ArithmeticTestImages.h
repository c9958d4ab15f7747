#pragma once
// Test images for the arithmetic operators: memory images (kind 0) and the
// shared test body of kind 1, which sends the operators down their general
// forms.

#include <cstddef>
#include <functional>
#include <vector>

#include "../TestImageBody.h"
#include "imaging/CVGGenericImage2D.h"
#include "imaging/CVGImageDispatch.h"

namespace arith_test {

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
  SetPixelHookBody* NewSameSize() const override { return new SetPixelHookBody(width, height, P{}); }

private:
  std::size_t Index(int x, int y) const {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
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

}  // namespace arith_test
