#include "imaging/arithmetic/CVGScaleInPlaceOp.h"

#include <cstdint>

#include "imaging/CVGImageDispatch.h"
#include "imaging/arithmetic/CVGArithmeticChannel.h"

namespace {

// Integer mode, per channel type.
// The exact product clamped to 0..255: a factor below 0 gives 0 and one
// above 256 acts as 256, so the product stays small.
std::uint8_t ScaleChannel(std::uint8_t p, int n) {
  const int m = n < 0 ? 0 : n > 256 ? 256 : n;
  const int v = p * m;
  return static_cast<std::uint8_t>(v > 255 ? 255 : v);
}
int ScaleChannel(int p, int n) { return CVGWrapMul(p, n); }
float ScaleChannel(float p, int n) { return static_cast<float>(static_cast<double>(p) * n); }
double ScaleChannel(double p, int n) { return p * n; }

// Real mode; an int channel keeps the double product when Wide is true.
template <bool Wide, class T>
T ScaleChannelReal(T p, double f) {
  if constexpr (std::is_same_v<T, double>) {
    return p * f;
  } else if constexpr (std::is_same_v<T, int>) {
    const double product = p * f;
    if constexpr (Wide)
      return CVGConvertChannel<int>(product);
    else
      return CVGConvertChannel<int>(static_cast<float>(product));
  } else {
    return CVGConvertChannel<T>(static_cast<float>(p * f));
  }
}

}  // namespace

CVGScaleInPlaceOp::CVGScaleInPlaceOp(double factor) noexcept
    : realFactor(factor), intFactor(0), integerMode(false) {}

CVGScaleInPlaceOp::CVGScaleInPlaceOp(int factor) noexcept
    : realFactor(0.0), intFactor(factor), integerMode(true) {}

void CVGScaleInPlaceOp::Apply(CVGGenericImage2D& image) { Dispatch(image); }

CVGScaleInPlaceOp* CVGScaleInPlaceOp::Clone() const {
  return integerMode ? new CVGScaleInPlaceOp(intFactor) : new CVGScaleInPlaceOp(realFactor);
}

void CVGScaleInPlaceOp::Dispatch(CVGGenericImage2D& image) {
  // A dispatch already running on this thread leaves the work to the generic
  // pixel path.
  if (!CVGDispatchInPlace(*this, image)) ScaleGeneric(image);
}

template <CVGPixelType P>
P CVGScaleInPlaceOp::Scale(const P& p) const {
  if (integerMode)
    return CVGMapChannels<P>(p, [n = intFactor](auto c) { return ScaleChannel(c, n); });
  // An intensity int pixel keeps the double product; RGB goes through floats.
  return CVGMapChannels<P>(p, [f = realFactor](auto c) {
    return ScaleChannelReal<CVGPixelTraits<P>::kChannels == 1>(c, f);
  });
}

template <CVGPixelType P>
void CVGScaleInPlaceOp::ApplyTyped(CVGMemoryArray2D<P>& image) const {
  P* const last = image.end();
  for (P* p = image.begin(); p != last; ++p) *p = Scale(*p);
}

template <CVGPixelType P>
void CVGScaleInPlaceOp::ApplyTyped(CVGArray2D<P>& image) const {
  const int w = image.Width();
  const int h = image.Height();
  if (w == 0 || h == 0) return;
  __CVGArray2D<P>* body = image.WritableTypedBody();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) body->SetPixel(x, y, Scale(body->GetPixel(x, y)));
}

void CVGScaleInPlaceOp::ScaleGeneric(CVGGenericImage2D& image) const {
  CVGSelectPixelType(image.ColourClass(), image.Precision(), [&]<class P>(CVGPixelTag<P>) {
    const int w = image.Width();
    const int h = image.Height();
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        P p;
        image.GetGenericPixel(x, y).Get(p);
        image.SetGenericPixel(x, y, Scale(p));
      }
  });
}
