#pragma once
// The loops of the convolution operators, on memory bodies.
//
// Every loop writes every pixel of its output (computed or zero border) and
// reads only inside its input. Sums of the general paths are formed in double
// per pixel, tap after tap from the first, exactly as a per-pixel loop would;
// the loops only run tap-outer over a row accumulator so that they vectorise.
// Rows are shared out over the thread pool of the calling thread; each output
// row is computed alone, so the split does not change a value.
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
#include "core/CVGThreadPool.h"
#include "imaging/convolve/CVGConvolveKernels.h"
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

// The channels of a row of pixels, in memory order.
template <class P>
inline const Channel<P>* ChannelsOf(const P* row) noexcept {
  static_assert(sizeof(P) == sizeof(Channels<P>));
  return reinterpret_cast<const Channel<P>*>(row);
}
template <class P>
inline Channel<P>* ChannelsOf(P* row) noexcept {
  static_assert(sizeof(P) == sizeof(Channels<P>));
  return reinterpret_cast<Channel<P>*>(row);
}

// Whether the general paths round each product of a PIn channel and a tap to
// float: for RGB pixels with 8-bit, int or float channels.
template <class PIn>
inline constexpr bool kRoundedProducts = kChannels<PIn> == 3 && !std::is_same_v<Channel<PIn>, double>;

// Pixels per block of the general loops: a block's accumulators stay in the
// first-level cache while every tap is added to them.
inline constexpr int kBlock = 256;

// The pixel count below which a loop is not worth splitting over threads is
// the pool's; the loops count their work in pixel-taps.
inline std::size_t Work(int w, int h, int taps) noexcept {
  return static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * static_cast<std::size_t>(std::max(taps, 1));
}

template <class P>
inline void ZeroPixels(P* out, int count) noexcept {
  std::fill(out, out + count, P{});
}

// acc[0 .. n * C) = sum over j of product(src pixel x + j, k[j]) for the n
// pixels of a block, the sum in double from zero, taps in order.
template <class PIn>
inline void SumAlongRow(double* acc, const PIn* src, int n, Taps k) noexcept {
  constexpr int C = kChannels<PIn>;
  CVGConvolveKernels::SumTaps(acc, ChannelsOf(src), n * C, C, k.data, k.count, kRoundedProducts<PIn>);
}

// The channels of count pixels widened to double (exactly), so that the taps
// do not widen every channel again; a thread's own buffer.
template <class PIn>
inline const double* Widened(const PIn* src, int count) {
  thread_local std::vector<double> buffer;
  const auto n = static_cast<std::size_t>(count) * kChannels<PIn>;
  if (buffer.size() < n) buffer.resize(n);
  CVGConvolveKernels::Widen(buffer.data(), ChannelsOf(src), static_cast<int>(n));
  return buffer.data();
}

// One row of the general row pass: out[x] = sum over j = 0 .. 2h of k[j]
// src[x - h + j] for h <= x < W - h, the other pixels zero; all zero when
// there are no taps or 2h >= W. An even kernel's last tap is not used.
template <class PIn, class POut>
void RowGeneral(const PIn* s, POut* o, int w, Taps k) noexcept {
  constexpr int C = kChannels<PIn>;
  const int half = k.count > 0 ? (k.count - 1) / 2 : 0;
  if (k.count == 0 || 2 * half >= w) {
    ZeroPixels(o, w);
    return;
  }
  const Taps used{k.data, 2 * half + 1};
  const int inner = w - 2 * half;
  ZeroPixels(o, half);
  if constexpr (std::is_same_v<Channel<POut>, double>) {
    // Sums straight into a double output, from the row widened once when
    // its channels are narrower.
    if constexpr (std::is_same_v<Channel<PIn>, double>) {
      for (int x = 0; x < inner; x += kBlock)
        SumAlongRow(ChannelsOf(o + half + x), s + x, std::min(kBlock, inner - x), used);
    } else {
      // A block at a time, so that the widened channels stay in the
      // first-level cache while every tap reads them.
      for (int x = 0; x < inner; x += kBlock) {
        const int n = std::min(kBlock, inner - x);
        if (x + kBlock < inner)
          CVGConvolveKernels::PrefetchLines(s + x + kBlock + 2 * half, kBlock * static_cast<int>(sizeof(PIn)));
        const double* wide = Widened(s + x, n + 2 * half);
        double* sums = ChannelsOf(o + half + x);
        if constexpr (std::is_same_v<Channel<PIn>, std::uint8_t>)
          CVGConvolveKernels::SumTapsOfBytes(sums, wide, n * C, C, used.data, used.count, kRoundedProducts<PIn>);
        else
          CVGConvolveKernels::SumTaps(sums, wide, n * C, C, used.data, used.count, kRoundedProducts<PIn>);
      }
    }
  } else {
    alignas(64) std::array<double, kBlock * C> acc;
    for (int x = 0; x < inner; x += kBlock) {
      const int n = std::min(kBlock, inner - x);
      SumAlongRow(acc.data(), s + x, n, used);
      CVGConvolveKernels::Store(ChannelsOf(o + half + x), acc.data(), n * C);
    }
  }
  ZeroPixels(o + w - half, half);
}

// One line of the general column pass: out = sum over j of k[j] rows[j], the
// sum in double from zero (rows[j] is the input row y - h + j).
template <class PIn, class POut>
void ColumnLineGeneral(const PIn* const* rows, POut* o, int w, Taps k) noexcept {
  constexpr int C = kChannels<PIn>;
  alignas(64) std::array<double, kBlock * C> acc;
  std::array<const Channel<PIn>*, 32> sources;
  for (int x = 0; x < w; x += kBlock) {
    const int n = std::min(kBlock, w - x);
    if constexpr (std::is_same_v<Channel<PIn>, double>) {
      if (k.count <= static_cast<int>(sources.size())) {
        // All taps at once, the sums held in registers.
        for (int j = 0; j < k.count; ++j) sources[static_cast<std::size_t>(j)] = ChannelsOf(rows[j] + x);
        CVGConvolveKernels::SumTapsAt(acc.data(), sources.data(), n * C, k.data, k.count, kRoundedProducts<PIn>);
        CVGConvolveKernels::Store(ChannelsOf(o + x), acc.data(), n * C);
        continue;
      }
    }
    std::fill(acc.begin(), acc.begin() + n * C, 0.0);
    for (int j = 0; j < k.count; ++j)
      CVGConvolveKernels::AddTap(acc.data(), ChannelsOf(rows[j] + x), n * C, k.data[j], kRoundedProducts<PIn>);
    CVGConvolveKernels::Store(ChannelsOf(o + x), acc.data(), n * C);
  }
}

// Two consecutive lines of the column pass over double rows, each source row
// read once for both: rows[0 .. k.count] are the input rows y - h .. y + 1 + h,
// o0 and o1 the output rows y and y + 1. Each line gets the values that
// ColumnLineGeneral gives it alone. At most 32 taps.
template <class D, class POut>
void ColumnLinePair(const D* const* rows, POut* o0, POut* o1, int w, Taps k) noexcept {
  static_assert(std::is_same_v<Channel<D>, double>);
  constexpr int C = kChannels<D>;
  alignas(64) std::array<double, kBlock * C> acc0, acc1;
  std::array<const double*, 33> sources;
  for (int x = 0; x < w; x += kBlock) {
    const int n = std::min(kBlock, w - x);
    for (int j = 0; j <= k.count; ++j) sources[static_cast<std::size_t>(j)] = ChannelsOf(rows[j] + x);
    CVGConvolveKernels::SumTapsAtPair(acc0.data(), acc1.data(), sources.data(), n * C, k.data, k.count,
                                      kRoundedProducts<D>);
    CVGConvolveKernels::Store(ChannelsOf(o0 + x), acc0.data(), n * C);
    CVGConvolveKernels::Store(ChannelsOf(o1 + x), acc1.data(), n * C);
  }
}

// One line of three-tap sums in the real type of PIn:
// out[x] = (k0 a[x] + k1 b[x]) + k2 c[x], x in [0, count).
template <class PIn, class POut>
inline void ThreeTapLine(const PIn* a, const PIn* b, const PIn* c, POut* out, int count, Taps k) noexcept {
  using R = Real<PIn>;
  using TIn = Channel<PIn>;
  using TOut = Channel<POut>;
  const R k0 = static_cast<R>(k.data[0]), k1 = static_cast<R>(k.data[1]), k2 = static_cast<R>(k.data[2]);
  const TIn* __restrict va = ChannelsOf(a);
  const TIn* __restrict vb = ChannelsOf(b);
  const TIn* __restrict vc = ChannelsOf(c);
  TOut* __restrict o = ChannelsOf(out);
  const int n = count * kChannels<PIn>;
  for (int i = 0; i < n; ++i) {
    const R v = (k0 * static_cast<R>(va[i]) + k1 * static_cast<R>(vb[i])) + k2 * static_cast<R>(vc[i]);
    o[i] = CVGConvertChannel<TOut>(v);
  }
}

// One row of the three-tap row pass; columns 0 and W - 1 zero.
template <class PIn, class POut>
inline void Row3Tap(const PIn* s, POut* o, int w, Taps k) noexcept {
  if (w == 0) return;
  o[0] = POut{};
  if (w > 2) ThreeTapLine(s, s + 1, s + 2, o + 1, w - 2, k);
  o[w - 1] = POut{};
}

// Rows: every row by RowGeneral.
template <class PIn, class POut>
void RowsGeneral(const __CVGMemoryArray2D<PIn>& in, __CVGMemoryArray2D<POut>& out, Taps k) {
  const int w = in.Width();
  CVGParallelRows(in.Height(), Work(w, in.Height(), k.count), [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) RowGeneral(in.Row(y), out.Row(y), w, k);
  });
}

// Columns: out(x, y) = sum over j = 0 .. 2h of k[j] in(x, y - h + j), for
// h <= y < H - h; every other row zero. No taps, or 2h >= H: all zero.
template <class PIn, class POut>
void ColumnsGeneral(const __CVGMemoryArray2D<PIn>& in, __CVGMemoryArray2D<POut>& out, Taps k) {
  const int w = in.Width(), h = in.Height();
  const int half = k.count > 0 ? (k.count - 1) / 2 : 0;
  const Taps used{k.data, k.count > 0 ? 2 * half + 1 : 0};
  CVGParallelRows(h, Work(w, h, k.count), [&](int y0, int y1) {
    std::vector<const PIn*> rows(static_cast<std::size_t>(used.count));
    for (int y = y0; y < y1; ++y) {
      POut* o = out.Row(y);
      if (k.count == 0 || y < half || y >= h - half) {
        ZeroPixels(o, w);
        continue;
      }
      for (int j = 0; j < used.count; ++j) rows[static_cast<std::size_t>(j)] = in.Row(y - half + j);
      ColumnLineGeneral(rows.data(), o, w, used);
    }
  });
}

// Three taps along the rows; columns 0 and W - 1 zero.
template <class PIn, class POut>
void Rows3Tap(const __CVGMemoryArray2D<PIn>& in, __CVGMemoryArray2D<POut>& out, Taps k) {
  const int w = in.Width();
  CVGParallelRows(in.Height(), Work(w, in.Height(), 3), [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) Row3Tap(in.Row(y), out.Row(y), w, k);
  });
}

// Three taps down the columns; rows 0 and H - 1 zero.
template <class PIn, class POut>
void Columns3Tap(const __CVGMemoryArray2D<PIn>& in, __CVGMemoryArray2D<POut>& out, Taps k) {
  const int w = in.Width(), h = in.Height();
  CVGParallelRows(h, Work(w, h, 3), [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      if (y == 0 || y == h - 1)
        ZeroPixels(out.Row(y), w);
      else
        ThreeTapLine(in.Row(y - 1), in.Row(y), in.Row(y + 1), out.Row(y), w, k);
    }
  });
}

// The separable convolution without its intermediate image: the row pass
// with kx (three-tap arithmetic when rowThree) gives double rows, which the
// column pass with ky (three-tap arithmetic when colThree) reads from a ring
// of the 2h + 1 latest ones. Every value is the one that the row pass into a
// whole double image followed by the column pass from it gives. Each band of
// output rows runs its own ring, computing the rows it shares with its
// neighbours again. The general column pass gives two output rows at a time
// from the 2h + 2 rows they read (one more slot in the ring), which halves
// its reads of the ring.
template <class PIn, class POut>
void SeparableLoops(const __CVGMemoryArray2D<PIn>& in, __CVGMemoryArray2D<POut>& out, Taps kx, Taps ky,
                    bool rowThree, bool colThree) {
  using D = CVGPixelOf<typename CVGPixelTraits<PIn>::Colour, double>;
  const int w = in.Width(), h = in.Height();
  const int half = colThree ? 1 : ky.count > 0 ? (ky.count - 1) / 2 : 0;
  const int span = 2 * half + 1;
  const Taps kyUsed{ky.data, colThree ? 3 : ky.count > 0 ? span : 0};
  auto computed = [&](int y) { return (colThree || ky.count > 0) && y >= half && y < h - half; };
  const bool pairs = !colThree && kyUsed.count > 0 && kyUsed.count <= 32;
  const int slots = span + 1;
  CVGParallelRows(h, Work(w, h, kx.count + ky.count), [&](int y0, int y1) {
    std::vector<D> ring(static_cast<std::size_t>(slots) * static_cast<std::size_t>(w));
    std::vector<const D*> rows(static_cast<std::size_t>(slots));
    auto slot = [&](int r) { return ring.data() + static_cast<std::size_t>(r % slots) * static_cast<std::size_t>(w); };
    int nextRow = 0;  // the next input row the row pass has to give
    for (int y = y0; y < y1; ++y) {
      POut* o = out.Row(y);
      if (!computed(y)) {
        ZeroPixels(o, w);
        continue;
      }
      const bool two = pairs && y + 1 < y1 && computed(y + 1);
      const int last = y + half + (two ? 1 : 0);
      for (int r = std::max(nextRow, y - half); r <= last; ++r) {
        if (rowThree)
          Row3Tap(in.Row(r), slot(r), w, kx);
        else
          RowGeneral(in.Row(r), slot(r), w, kx);
      }
      nextRow = last + 1;
      for (int j = y - half; j <= last; ++j) rows[static_cast<std::size_t>(j - (y - half))] = slot(j);
      if (two) {
        ColumnLinePair(rows.data(), o, out.Row(y + 1), w, kyUsed);
        ++y;
        continue;
      }
      if (colThree)
        ThreeTapLine(rows[0], rows[1], rows[2], o, w, ky);
      else
        ColumnLineGeneral(rows.data(), o, w, kyUsed);
    }
  });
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
  const auto tap = [&](int i, int j) {
    return kernel[static_cast<std::size_t>(j) * static_cast<std::size_t>(kw) + static_cast<std::size_t>(i)];
  };
  // Narrower channels are widened to double once per input row, into a ring
  // of the 2hy + 1 rows that one output row reads.
  constexpr bool kWiden = !std::is_same_v<Channel<PIn>, double>;
  const int span = 2 * hy + 1;
  const std::size_t rowLength = static_cast<std::size_t>(w) * C;
  std::vector<double> taps;
  if (interior)
    for (int i = 0; i <= 2 * hx; ++i)
      for (int j = 0; j <= 2 * hy; ++j) taps.push_back(tap(i, j));
  CVGParallelRows(h, Work(w, h, (2 * hx + 1) * (2 * hy + 1)), [&](int y0, int y1) {
    alignas(64) std::array<double, kBlock * C> acc;
    std::vector<double> ring(kWiden && interior ? static_cast<std::size_t>(span) * rowLength : 0);
    std::vector<const double*> wide(static_cast<std::size_t>(span));
    std::vector<const double*> sources(taps.size());
    int nextRow = 0;  // the next input row to widen
    for (int y = y0; y < y1; ++y) {
      POut* o = out.Row(y);
      if (!interior || y < hy || y >= h - hy) {
        ZeroPixels(o, w);
        continue;
      }
      if constexpr (kWiden) {
        for (int r = std::max(nextRow, y - hy); r <= y + hy; ++r) {
          double* slot = ring.data() + static_cast<std::size_t>(r % span) * rowLength;
          CVGConvolveKernels::Widen(slot, ChannelsOf(in.Row(r)), static_cast<int>(rowLength));
        }
        nextRow = y + hy + 1;
        for (int j = 0; j < span; ++j)
          wide[static_cast<std::size_t>(j)] = ring.data() + static_cast<std::size_t>((y - hy + j) % span) * rowLength;
      }
      ZeroPixels(o, hx);
      for (int x = 0; x < inner; x += kBlock) {
        const int n = std::min(kBlock, inner - x);
        if constexpr (kWiden) {
          // The taps in the order of the sum, each with its row and column.
          std::size_t t = 0;
          for (int i = 0; i <= 2 * hx; ++i)
            for (int j = 0; j <= 2 * hy; ++j) sources[t++] = wide[static_cast<std::size_t>(j)] + (x + i) * C;
          if constexpr (std::is_same_v<Channel<PIn>, std::uint8_t>)
            CVGConvolveKernels::SumTapsAtOfBytes(acc.data(), sources.data(), n * C, taps.data(),
                                                 static_cast<int>(taps.size()), kRoundedProducts<PIn>);
          else
            CVGConvolveKernels::SumTapsAt(acc.data(), sources.data(), n * C, taps.data(),
                                          static_cast<int>(taps.size()), kRoundedProducts<PIn>);
        } else {
          std::fill(acc.begin(), acc.begin() + n * C, 0.0);
          for (int i = 0; i <= 2 * hx; ++i)
            for (int j = 0; j <= 2 * hy; ++j)
              CVGConvolveKernels::AddTap(acc.data(), ChannelsOf(in.Row(y - hy + j) + x + i), n * C, tap(i, j),
                                         kRoundedProducts<PIn>);
        }
        CVGConvolveKernels::Store(ChannelsOf(o + hx + x), acc.data(), n * C);
      }
      ZeroPixels(o + w - hx, hx);
    }
  });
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
