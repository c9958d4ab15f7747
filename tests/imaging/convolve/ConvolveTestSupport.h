#pragma once
// Shared pieces of the convolution tests: kernels, the eight pixel types,
// seeded images, and reference convolutions written per pixel from the
// operators' formulas (double sums; float arithmetic emulated in double with
// one rounding per operation).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TestImageBody.h"
#include "core/CVGHandle.h"
#include "core/CVGRandom.h"
#include "imaging/CVGGenericImage2D.h"

namespace convolve_test {

using Kernel = CVGHandle<CVGVecExt<double>>;

inline Kernel MakeKernel(std::initializer_list<double> taps) {
  return Kernel(new CVGVecExt<double>(taps.begin(), taps.end()));
}
inline Kernel MakeKernel(const std::vector<double>& taps) {
  return Kernel(new CVGVecExt<double>(taps.data(), taps.data() + taps.size()));
}
inline std::vector<double> TapsOf(const Kernel& k) {
  if (!k.HasBody()) return {};
  return std::vector<double>(k.Body()->begin(), k.Body()->end());
}

template <class P>
struct Tag {
  using type = P;
};

using I8 = CVGPixelOf<CVGItCl, char>;
using I32 = CVGPixelOf<CVGItCl, int>;
using IF = CVGPixelOf<CVGItCl, float>;
using ID = CVGPixelOf<CVGItCl, double>;
using C8 = CVGPixelOf<CVGRGBCl, char>;
using C32 = CVGPixelOf<CVGRGBCl, int>;
using CF = CVGPixelOf<CVGRGBCl, float>;
using CD = CVGPixelOf<CVGRGBCl, double>;

template <class F>
void ForEachPixelType(F&& f) {
  f(Tag<I8>{}), f(Tag<I32>{}), f(Tag<IF>{}), f(Tag<ID>{});
  f(Tag<C8>{}), f(Tag<C32>{}), f(Tag<CF>{}), f(Tag<CD>{});
}

// f(Tag<PIn>, Tag<POut>) for the 32 pairs of one colour class.
template <class F>
void ForEachServedPair(F&& f) {
  ForEachPixelType([&]<class PIn>(Tag<PIn>) {
    ForEachPixelType([&]<class POut>(Tag<POut>) {
      if constexpr (CVGSameColourClass<PIn, POut>) f(Tag<PIn>{}, Tag<POut>{});
    });
  });
}

template <class P>
using Ch = typename CVGPixelTraits<P>::Channel;
template <class P>
constexpr int kCh = CVGPixelTraits<P>::kChannels;

template <class P>
Ch<P> Get(const P& p, int c) {
  if constexpr (kCh<P> == 1)
    return p.value;
  else
    return c == 0 ? p.r : c == 1 ? p.g : p.b;
}
template <class P>
void Set(P& p, int c, Ch<P> v) {
  if constexpr (kCh<P> == 1)
    p.value = v;
  else
    (c == 0 ? p.r : c == 1 ? p.g : p.b) = v;
}

template <class P>
std::string Name() {
  std::string s = kCh<P> == 1 ? "intensity " : "RGB ";
  switch (CVGPixelTraits<P>::kPrecision) {
    case 1: return s + "char";
    case 2: return s + "int";
    case 3: return s + "float";
    default: return s + "double";
  }
}

// A seeded random channel value of type T: 8-bit over 0..255, int over
// about +-1.6e7 (beyond float's exact integers), reals over about +-440
// with fractions (so 8-bit outputs clamp both ways).
template <class T>
T RandomChannel() {
  const int a = CVGRandom::Next(), b = CVGRandom::Next();
  if constexpr (std::is_same_v<T, std::uint8_t>)
    return static_cast<std::uint8_t>(a & 255);
  else if constexpr (std::is_same_v<T, int>)
    return (a - 16384) * 1000 + b % 1000;
  else if constexpr (std::is_same_v<T, float>)
    return static_cast<float>(a - 16384) / 37.0f + static_cast<float>(b) * 1e-6f;
  else
    return (a - 16384) / 37.3 + b * 1.3e-7;
}

template <class P>
void FillRandom(CVGArray2D<P>& image, std::uint32_t seed) {
  CVGRandom::Seed(seed);
  for (int y = 0; y < image.Height(); ++y)
    for (int x = 0; x < image.Width(); ++x) {
      P p{};
      for (int c = 0; c < kCh<P>; ++c) Set(p, c, RandomChannel<Ch<P>>());
      image.SetPixel(x, y, p);
    }
}

template <class P>
CVGMemoryArray2D<P> RandomImage(int w, int h, std::uint32_t seed) {
  CVGMemoryArray2D<P> image(w, h);
  FillRandom<P>(image, seed);
  return image;
}

// The same pixels in an image of storage kind 1.
template <class P>
CVGArray2D<P> ToTestBody(const CVGArray2D<P>& image) {
  CVGArray2D<P> copy(MakeTestImage<P>(image.Width(), image.Height()));
  for (int y = 0; y < image.Height(); ++y)
    for (int x = 0; x < image.Width(); ++x) copy.SetPixel(x, y, image.GetPixel(x, y));
  return copy;
}

template <class P>
CVGMemoryArray2D<P> Transpose(const CVGArray2D<P>& image) {
  CVGMemoryArray2D<P> t(image.Height(), image.Width());
  for (int y = 0; y < image.Height(); ++y)
    for (int x = 0; x < image.Width(); ++x) t.SetPixel(y, x, image.GetPixel(x, y));
  return t;
}

// --- Reference arithmetic -------------------------------------------------

// A real value stored into a channel of type T.
template <class T>
T Store(double v) {
  if constexpr (std::is_same_v<T, double>) {
    return v;
  } else if constexpr (std::is_same_v<T, float>) {
    return static_cast<float>(v);
  } else if constexpr (std::is_same_v<T, int>) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<int>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int>::min();
    return static_cast<int>(std::trunc(v));
  } else {
    if (std::isnan(v) || v < 0) return 0;
    if (v > 255) return 255;
    return static_cast<std::uint8_t>(std::trunc(v));
  }
}

// Rounding to float, as a double.
inline double F(double v) { return static_cast<double>(static_cast<float>(v)); }

// The general paths' product of one channel and a tap.
template <class PIn>
double GeneralProduct(Ch<PIn> v, double k) {
  const double p = static_cast<double>(v) * k;
  if (kCh<PIn> == 3 && !std::is_same_v<Ch<PIn>, double>) return F(p);
  return p;
}

// The three-tap paths' (k0 a + k1 b) + k2 c in the real type of PIn. For
// float it is emulated in double, each operation rounded to float: products
// of two floats are exact in double, and a double-rounded float sum equals
// the float sum.
template <class PIn>
double ThreeTap(const std::vector<double>& k, Ch<PIn> a, Ch<PIn> b, Ch<PIn> c) {
  if constexpr (std::is_same_v<Ch<PIn>, double>) {
    return (k[0] * a + k[1] * b) + k[2] * c;
  } else {
    const double k0 = F(k[0]), k1 = F(k[1]), k2 = F(k[2]);
    const double va = F(static_cast<double>(a)), vb = F(static_cast<double>(b)), vc = F(static_cast<double>(c));
    return F(F(F(k0 * va) + F(k1 * vb)) + F(k2 * vc));
  }
}

// Rows (alongX) or columns of in with the taps; threeTap selects the
// three-tap arithmetic (only for three taps).
template <class PIn, class POut>
CVGMemoryArray2D<POut> Reference1D(const CVGArray2D<PIn>& in, const std::vector<double>& k, bool alongX,
                                   bool threeTap) {
  const int w = in.Width(), h = in.Height();
  const int len = alongX ? w : h;
  CVGMemoryArray2D<POut> out(w, h);
  const int n = static_cast<int>(k.size());
  const int half = n > 0 ? (n - 1) / 2 : 0;
  auto at = [&](int x, int y, int d) { return alongX ? in.GetPixel(x + d, y) : in.GetPixel(x, y + d); };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int pos = alongX ? x : y;
      POut p{};
      if (threeTap) {
        if (pos >= 1 && pos <= len - 2)
          for (int c = 0; c < kCh<PIn>; ++c)
            Set(p, c, Store<Ch<POut>>(ThreeTap<PIn>(k, Get(at(x, y, -1), c), Get(at(x, y, 0), c),
                                                    Get(at(x, y, 1), c))));
      } else if (n > 0 && pos >= half && pos < len - half) {
        for (int c = 0; c < kCh<PIn>; ++c) {
          double acc = 0;
          for (int j = 0; j <= 2 * half; ++j) acc += GeneralProduct<PIn>(Get(at(x, y, j - half), c), k[j]);
          Set(p, c, Store<Ch<POut>>(acc));
        }
      }
      out.SetPixel(x, y, p);
    }
  return out;
}

// The two-dimensional convolution with the kernel image K.
template <class PIn, class POut>
CVGMemoryArray2D<POut> Reference2D(const CVGArray2D<PIn>& in, const CVGMemoryArray2D<double>& kernel) {
  const int w = in.Width(), h = in.Height(), kw = kernel.Width(), kh = kernel.Height();
  CVGMemoryArray2D<POut> out(w, h);
  if (kw < 1 || kh < 1) return out;
  const int hx = (kw - 1) / 2, hy = (kh - 1) / 2;
  for (int x = hx; x < w - hx; ++x)
    for (int y = hy; y < h - hy; ++y) {
      POut p{};
      for (int c = 0; c < kCh<PIn>; ++c) {
        double acc = 0;
        for (int i = 0; i <= 2 * hx; ++i)
          for (int j = 0; j <= 2 * hy; ++j)
            acc += GeneralProduct<PIn>(Get(in.GetPixel(x - hx + i, y - hy + j), c), kernel.GetPixel(i, j).value);
        Set(p, c, Store<Ch<POut>>(acc));
      }
      out.SetPixel(x, y, p);
    }
  return out;
}

// Bitwise equality of two images of pixel type P (NaN equal to NaN); the
// first difference is reported.
template <class P>
::testing::AssertionResult SameImage(const CVGGenericImage2D& actualImage, const CVGGenericImage2D& expectedImage) {
  if (!actualImage.HasBody()) return ::testing::AssertionFailure() << "no image";
  if (actualImage.ColourClass() != CVGPixelTraits<P>::kColourClass ||
      actualImage.Precision() != CVGPixelTraits<P>::kPrecision)
    return ::testing::AssertionFailure() << "pixel type " << actualImage.ColourClass() << "/"
                                         << actualImage.Precision() << ", expected " << Name<P>();
  const CVGArray2D<P> actual(actualImage), expected(expectedImage);
  if (actual.Width() != expected.Width() || actual.Height() != expected.Height())
    return ::testing::AssertionFailure() << "size " << actual.Width() << "x" << actual.Height() << ", expected "
                                         << expected.Width() << "x" << expected.Height();
  for (int y = 0; y < actual.Height(); ++y)
    for (int x = 0; x < actual.Width(); ++x) {
      const P a = actual.GetPixel(x, y), e = expected.GetPixel(x, y);
      if (std::memcmp(&a, &e, sizeof(P)) != 0) {
        std::ostringstream s;
        s.precision(17);
        s << "pixel (" << x << ", " << y << "):";
        for (int c = 0; c < kCh<P>; ++c) s << " " << +Get(a, c) << " vs " << +Get(e, c) << ";";
        return ::testing::AssertionFailure() << s.str();
      }
    }
  return ::testing::AssertionSuccess();
}

}  // namespace convolve_test
