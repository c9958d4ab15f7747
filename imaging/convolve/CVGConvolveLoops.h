#pragma once
// The loops of the convolution operators, on memory bodies.
//
// Every loop writes every pixel of its output (computed or zero border) and
// reads only inside its input. Sums of the general paths are formed in double
// per pixel, tap after tap from the first, exactly as a per-pixel loop would;
// the loops only run tap-outer over a row accumulator so that they vectorise.
// Internal to imaging/convolve.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <cstddef>
#include <type_traits>
#include <vector>

#include "core/CVGHandle.h"
#include "imaging/CVGGenericImage2D.h"
#include "imaging/CVGImageDispatch.h"
#include "imaging/convolve/CVGRealLineConvolveOp.h"

namespace CVGConvolveLoops {

template <class P>
using Channel = typename CVGPixelTraits<P>::Channel;
template <class P>
inline constexpr int kChannels = CVGPixelTraits<P>::kChannels;

// The type in which the three-tap paths compute: double for double channels,
// float for the others.
template <class P>
using Real = std::conditional_t<std::is_same_v<Channel<P>, double>, double, float>;

template <class P>
using Channels = std::array<Channel<P>, kChannels<P>>;

template <class P>
inline Channels<P> Split(const P& p) noexcept {
  static_assert(sizeof(P) == sizeof(Channels<P>));
  return std::bit_cast<Channels<P>>(p);
}

template <class P>
inline P Join(const Channels<P>& c) noexcept {
  return std::bit_cast<P>(c);
}

// Product of one channel of a PIn pixel and a tap on the general paths:
// formed in double; for RGB pixels with 8-bit, int or float channels rounded
// once to float.
template <class PIn>
inline double GeneralProduct(Channel<PIn> v, double k) noexcept {
  const double p = static_cast<double>(v) * k;
  if constexpr (kChannels<PIn> == 3 && !std::is_same_v<Channel<PIn>, double>)
    return static_cast<double>(static_cast<float>(p));
  else
    return p;
}

// The taps of a kernel handle: none when the handle has no vector.
struct Taps {
  const double* data = nullptr;
  int count = 0;
};

inline Taps TapsOf(const CVGHandle<CVGVecExt<double>>& kernel) noexcept {
  const CVGVecExt<double>* v = kernel.Body();
  if (v == nullptr) return {};
  return {v->data(), static_cast<int>(v->size())};
}

// The general product of one tap with a channel value; for 8-bit channels
// read from a table of the 256 products.
template <class PIn>
class TapProduct {
public:
  TapProduct() = default;
  explicit TapProduct(double k) : k(k) {
    if constexpr (kTable)
      for (int v = 0; v < 256; ++v) table[static_cast<std::size_t>(v)] = GeneralProduct<PIn>(static_cast<std::uint8_t>(v), k);
  }
  double operator()(Channel<PIn> v) const noexcept {
    if constexpr (kTable)
      return table[v];
    else
      return GeneralProduct<PIn>(v, k);
  }

private:
  static constexpr bool kTable = std::is_same_v<Channel<PIn>, std::uint8_t>;
  double k = 0;
  std::array<double, kTable ? 256 : 1> table{};
};

template <class PIn>
std::vector<TapProduct<PIn>> TapProducts(const double* taps, int count) {
  std::vector<TapProduct<PIn>> products;
  products.reserve(static_cast<std::size_t>(count));
  for (int j = 0; j < count; ++j) products.emplace_back(taps[j]);
  return products;
}

// Pixels per block of the general loops: a block's accumulators stay in the
// first-level cache while every tap is added to them.
inline constexpr int kBlock = 256;

// acc[x * C + c] += product(src[x].c) for x in [0, count).
template <class PIn>
inline void AddProducts(double* acc, const PIn* src, int count, const TapProduct<PIn>& product) noexcept {
  constexpr int C = kChannels<PIn>;
  for (int x = 0; x < count; ++x) {
    const Channels<PIn> v = Split(src[x]);
    for (int c = 0; c < C; ++c) acc[x * C + c] += product(v[static_cast<std::size_t>(c)]);
  }
}

// out[x] = the channels acc[x * C + c] converted to POut, for x in [0, count).
template <class POut, class V>
inline void StoreRow(POut* out, const V* acc, int count) noexcept {
  constexpr int C = kChannels<POut>;
  using TOut = Channel<POut>;
  for (int x = 0; x < count; ++x) {
    Channels<POut> c;
    for (int i = 0; i < C; ++i) c[static_cast<std::size_t>(i)] = CVGConvertChannel<TOut>(acc[x * C + i]);
    out[x] = Join<POut>(c);
  }
}

template <class P>
inline void ZeroPixels(P* out, int count) noexcept {
  std::fill(out, out + count, P{});
}

// Rows: out(x, y) = sum over j = 0 .. 2h of k[j] in(x - h + j, y), for
// h <= x < W - h; every other pixel zero. No taps, or 2h >= W: all zero.
template <class PIn, class POut>
void RowsGeneral(const __CVGMemoryArray2D<PIn>& in, __CVGMemoryArray2D<POut>& out, Taps k) {
  constexpr int C = kChannels<PIn>;
  const int w = in.Width(), h = in.Height();
  const int half = k.count > 0 ? (k.count - 1) / 2 : 0;
  const bool interior = k.count > 0 && 2 * half < w;
  const int inner = interior ? w - 2 * half : 0;
  const auto products = TapProducts<PIn>(k.data, interior ? 2 * half + 1 : 0);
  std::array<double, kBlock * C> acc;
  for (int y = 0; y < h; ++y) {
    POut* o = out.Row(y);
    if (!interior) {
      ZeroPixels(o, w);
      continue;
    }
    const PIn* s = in.Row(y);
    ZeroPixels(o, half);
    for (int x = 0; x < inner; x += kBlock) {
      const int n = std::min(kBlock, inner - x);
      std::fill(acc.begin(), acc.begin() + n * C, 0.0);
      for (int j = 0; j <= 2 * half; ++j) AddProducts(acc.data(), s + x + j, n, products[static_cast<std::size_t>(j)]);
      StoreRow(o + half + x, acc.data(), n);
    }
    ZeroPixels(o + w - half, half);
  }
}

// Columns: out(x, y) = sum over j = 0 .. 2h of k[j] in(x, y - h + j), for
// h <= y < H - h; every other row zero. No taps, or 2h >= H: all zero.
template <class PIn, class POut>
void ColumnsGeneral(const __CVGMemoryArray2D<PIn>& in, __CVGMemoryArray2D<POut>& out, Taps k) {
  constexpr int C = kChannels<PIn>;
  const int w = in.Width(), h = in.Height();
  const int half = k.count > 0 ? (k.count - 1) / 2 : 0;
  const auto products = TapProducts<PIn>(k.data, k.count > 0 ? 2 * half + 1 : 0);
  std::array<double, kBlock * C> acc;
  for (int y = 0; y < h; ++y) {
    POut* o = out.Row(y);
    if (k.count == 0 || y < half || y >= h - half) {
      ZeroPixels(o, w);
      continue;
    }
    for (int x = 0; x < w; x += kBlock) {
      const int n = std::min(kBlock, w - x);
      std::fill(acc.begin(), acc.begin() + n * C, 0.0);
      for (int j = 0; j <= 2 * half; ++j)
        AddProducts(acc.data(), in.Row(y - half + j) + x, n, products[static_cast<std::size_t>(j)]);
      StoreRow(o + x, acc.data(), n);
    }
  }
}

// One line of three-tap sums in the real type of PIn:
// out[x] = (k0 a[x] + k1 b[x]) + k2 c[x], x in [0, count).
template <class PIn, class POut>
inline void ThreeTapLine(const PIn* a, const PIn* b, const PIn* c, POut* out, int count, Taps k) noexcept {
  using R = Real<PIn>;
  constexpr std::size_t C = kChannels<PIn>;
  const R k0 = static_cast<R>(k.data[0]), k1 = static_cast<R>(k.data[1]),
          k2 = static_cast<R>(k.data[2]);
  for (int x = 0; x < count; ++x) {
    const Channels<PIn> va = Split(a[x]), vb = Split(b[x]), vc = Split(c[x]);
    Channels<POut> r;
    for (std::size_t i = 0; i < C; ++i) {
      const R v = (k0 * static_cast<R>(va[i]) + k1 * static_cast<R>(vb[i])) + k2 * static_cast<R>(vc[i]);
      r[i] = CVGConvertChannel<Channel<POut>>(v);
    }
    out[x] = Join<POut>(r);
  }
}

// Three taps along the rows; columns 0 and W - 1 zero.
template <class PIn, class POut>
void Rows3Tap(const __CVGMemoryArray2D<PIn>& in, __CVGMemoryArray2D<POut>& out, Taps k) {
  const int w = in.Width(), h = in.Height();
  if (w == 0) return;
  for (int y = 0; y < h; ++y) {
    const PIn* s = in.Row(y);
    POut* o = out.Row(y);
    o[0] = POut{};
    if (w > 2) ThreeTapLine(s, s + 1, s + 2, o + 1, w - 2, k);
    o[w - 1] = POut{};
  }
}

// Three taps down the columns; rows 0 and H - 1 zero.
template <class PIn, class POut>
void Columns3Tap(const __CVGMemoryArray2D<PIn>& in, __CVGMemoryArray2D<POut>& out, Taps k) {
  const int w = in.Width(), h = in.Height();
  if (h == 0) return;
  for (int y = 1; y + 1 < h; ++y) ThreeTapLine(in.Row(y - 1), in.Row(y), in.Row(y + 1), out.Row(y), w, k);
  ZeroPixels(out.Row(0), w);
  ZeroPixels(out.Row(h - 1), w);
}

// Two-dimensional correlation with the kernel K (kw columns, kh rows, K(i, j)
// at kernel[j * kw + i]): for the interior, the sum over i = 0 .. 2hx (outer)
// and j = 0 .. 2hy (inner) of K(i, j) in(x - hx + i, y - hy + j); every other
// pixel zero. A kernel without columns or rows gives all zeros.
template <class PIn, class POut>
void Convolve2DLoops(const __CVGMemoryArray2D<PIn>& in, __CVGMemoryArray2D<POut>& out,
                     const std::vector<double>& kernel, int kw, int kh) {
  constexpr int C = kChannels<PIn>;
  const int w = in.Width(), h = in.Height();
  const bool any = kw >= 1 && kh >= 1;
  const int hx = any ? (kw - 1) / 2 : 0, hy = any ? (kh - 1) / 2 : 0;
  const bool interior = any && 2 * hx < w && 2 * hy < h;
  const int inner = interior ? w - 2 * hx : 0;
  // The taps in the order of the sum: i (columns) outer, j (rows) inner.
  std::vector<TapProduct<PIn>> products;
  if (interior)
    for (int i = 0; i <= 2 * hx; ++i)
      for (int j = 0; j <= 2 * hy; ++j)
        products.emplace_back(kernel[static_cast<std::size_t>(j) * static_cast<std::size_t>(kw) + static_cast<std::size_t>(i)]);
  std::array<double, kBlock * C> acc;
  for (int y = 0; y < h; ++y) {
    POut* o = out.Row(y);
    if (!interior || y < hy || y >= h - hy) {
      ZeroPixels(o, w);
      continue;
    }
    ZeroPixels(o, hx);
    for (int x = 0; x < inner; x += kBlock) {
      const int n = std::min(kBlock, inner - x);
      std::fill(acc.begin(), acc.begin() + n * C, 0.0);
      const TapProduct<PIn>* product = products.data();
      for (int i = 0; i <= 2 * hx; ++i)
        for (int j = 0; j <= 2 * hy; ++j) AddProducts(acc.data(), in.Row(y - hy + j) + x + i, n, *product++);
      StoreRow(o + hx + x, acc.data(), n);
    }
    ZeroPixels(o + w - hx, hx);
  }
}

// Makes out a private image of pixel type POut and size w x h before a
// worker writes every pixel of it: an image without a body, or a memory body
// shared with other handles (the input among them), is replaced by a new
// memory image, so its other holders keep their pixels and nothing is copied
// only to be overwritten; any other body is detached and resized.
template <class POut>
void PrepareOutput(CVGGenericImage2D& out, int w, int h) {
  if (!out.HasBody() || (out.StorageKind() == 0 && out.UseCount() != 1)) {
    out = CVGMemoryArray2D<POut>(w, h);
    return;
  }
  static_cast<__CVGArray2D<POut>*>(out.WritableBody())->Resize(w, h);
}

// The typed entries' checks, once per call: the input is an image of pixel
// type PIn; the output, when it has a body, one of POut.
template <class PIn, class POut>
void CheckTypedCall(const CVGGenericImage2D& in, const CVGGenericImage2D& out, const char* opName) {
  CVGRequirePixelType<PIn>(in, opName, false);
  if (out.HasBody()) CVGRequirePixelType<POut>(out, opName, false);
}

// CreateOutput of the three operators: the input's colour class, storage kind
// and size, the precision raised to at least float. Where the factory makes
// no image of the input's storage kind, a memory image.
CVGGenericImage2D MakeConvolveOutput(const CVGGenericImage2D& in, const char* opName);

// Running a loop on images of any storage. The input is read in place when it
// is a memory body, else copied into one first; the output (already private
// and of the input's size) is written in place when it is a memory body, else
// through a memory image and then SetPixel.
template <class PIn>
class MemoryInput {
public:
  explicit MemoryInput(const CVGArray2D<PIn>& in) {
    if (in.StorageKind() == 0) {
      body = static_cast<const __CVGMemoryArray2D<PIn>*>(in.Body());
      return;
    }
    const int w = in.Width(), h = in.Height();
    __CVGMemoryArray2D<PIn>& c = copy.emplace(w, h);
    const __CVGArray2D<PIn>* src = in.TypedBody();
    for (int y = 0; y < h; ++y) {
      PIn* row = c.Row(y);
      for (int x = 0; x < w; ++x) row[x] = src->GetPixel(x, y);
    }
    body = &c;
  }
  MemoryInput(const MemoryInput&) = delete;
  MemoryInput& operator=(const MemoryInput&) = delete;
  const __CVGMemoryArray2D<PIn>& operator*() const noexcept { return *body; }

private:
  const __CVGMemoryArray2D<PIn>* body = nullptr;
  std::optional<__CVGMemoryArray2D<PIn>> copy;
};

// out must be private (Detach done) and of size w x h.
template <class POut, class F>
void WithMemoryOutput(CVGGenericImage2D& out, int w, int h, F&& run) {
  if (out.StorageKind() == 0) {
    run(*static_cast<__CVGMemoryArray2D<POut>*>(out.WritableBody()));
    return;
  }
  __CVGMemoryArray2D<POut> tmp(w, h);
  run(tmp);
  auto* dst = static_cast<__CVGArray2D<POut>*>(out.WritableBody());
  for (int y = 0; y < h; ++y) {
    const POut* row = tmp.Row(y);
    for (int x = 0; x < w; ++x) dst->SetPixel(x, y, row[x]);
  }
}

// A one-dimensional pass: makes the output a private image of the input's
// size, then runs the three-tap loop when the kernel has exactly three taps
// and both images are memory bodies, else the general loop.
template <CVGConvolveAxis A, class PIn, class POut>
void ConvolveLines(const CVGHandle<CVGVecExt<double>>& kernel, const CVGArray2D<PIn>& in,
                   CVGGenericImage2D& out) {
  const int w = in.Width(), h = in.Height();
  PrepareOutput<POut>(out, w, h);
  const Taps k = TapsOf(kernel);
  if (k.count == 3 && in.StorageKind() == 0 && out.StorageKind() == 0) {
    const auto& source = *static_cast<const __CVGMemoryArray2D<PIn>*>(in.Body());
    auto& target = *static_cast<__CVGMemoryArray2D<POut>*>(out.WritableBody());
    if constexpr (A == CVGConvolveAxis::Rows)
      Rows3Tap(source, target, k);
    else
      Columns3Tap(source, target, k);
    return;
  }
  const MemoryInput<PIn> source(in);
  WithMemoryOutput<POut>(out, w, h, [&](__CVGMemoryArray2D<POut>& target) {
    if constexpr (A == CVGConvolveAxis::Rows)
      RowsGeneral(*source, target, k);
    else
      ColumnsGeneral(*source, target, k);
  });
}

}  // namespace CVGConvolveLoops

// Explicit instantiations of Op::ApplyTyped for the 32 served pairs.
#define TAVO_CONVOLVE_PAIR(Op, C, TIn, TOut)                                                     \
  template void Op::ApplyTyped<CVGPixelOf<C, TIn>, CVGPixelOf<C, TOut>>(                         \
      CVGArray2D<CVGPixelOf<C, TIn>>, CVGGenericImage2D&);
#define TAVO_CONVOLVE_FROM(Op, C, TIn) \
  TAVO_CONVOLVE_PAIR(Op, C, TIn, char) \
  TAVO_CONVOLVE_PAIR(Op, C, TIn, int)  \
  TAVO_CONVOLVE_PAIR(Op, C, TIn, float) \
  TAVO_CONVOLVE_PAIR(Op, C, TIn, double)
#define TAVO_CONVOLVE_INSTANTIATE(Op)        \
  TAVO_CONVOLVE_FROM(Op, CVGItCl, char)      \
  TAVO_CONVOLVE_FROM(Op, CVGItCl, int)       \
  TAVO_CONVOLVE_FROM(Op, CVGItCl, float)     \
  TAVO_CONVOLVE_FROM(Op, CVGItCl, double)    \
  TAVO_CONVOLVE_FROM(Op, CVGRGBCl, char)     \
  TAVO_CONVOLVE_FROM(Op, CVGRGBCl, int)      \
  TAVO_CONVOLVE_FROM(Op, CVGRGBCl, float)    \
  TAVO_CONVOLVE_FROM(Op, CVGRGBCl, double)
