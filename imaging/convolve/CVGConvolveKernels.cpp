#include "imaging/convolve/CVGConvolveKernels.h"

#include "core/CVGException.h"
#include "imaging/CVGKernelVariants.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace CVGConvolveKernels {

namespace {

// The loops are written on explicit vectors of the variant's width
// (kVectorBytes: 64, 32 or 16), so that they stay in registers; wider
// vectors would be split through the stack. Every lane performs the same
// operations as the loop written per element would, in the same order.
//
// Products rounded to float are formed on the vectors too: GCC 12's
// straight-line vectoriser at -O3 drops a double -> float -> double
// conversion written per element (the Release build summed unrounded
// products), whereas a conversion of explicit vectors is kept by every
// build. Runs shorter than a vector are padded with zeros.

// A vector of N values of type T.
template <class T, int N>
struct VectorOf {
  typedef T type __attribute__((vector_size(N * sizeof(T))));
};

// The doubles of one register of the variant, and as many floats.
template <int kVectorBytes>
struct Lanes {
  static constexpr int kCount = kVectorBytes / static_cast<int>(sizeof(double));
  using Doubles = typename VectorOf<double, kCount>::type;
  using Floats = typename VectorOf<float, kCount>::type;
};

// The sums that stay in registers while every tap is added to them: four
// vectors of the variant, enough to hide the latency of the additions.
constexpr int kBlockVectors = 4;

// lanes = v widened to double (exactly). Written per lane: GCC 12 splits a
// vector conversion to double of a whole register into halves and joins
// them, which costs more than the sums; bytes go through int.
template <int kVectorBytes, class T>
TAVO_ALWAYS_INLINE void WidenLanes(typename Lanes<kVectorBytes>::Doubles& lanes,
                              const typename VectorOf<T, Lanes<kVectorBytes>::kCount>::type& v) noexcept {
  using L = Lanes<kVectorBytes>;
  if constexpr (std::is_same_v<T, double>) {
    lanes = v;
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    typename VectorOf<int, L::kCount>::type ints{};
#pragma GCC unroll 8
    for (int l = 0; l < L::kCount; ++l) ints[l] = v[l];
    WidenLanes<kVectorBytes, int>(lanes, ints);
  } else {
    typename L::Doubles d{};
#pragma GCC unroll 8
    for (int l = 0; l < L::kCount; ++l) d[l] = static_cast<double>(v[l]);
    lanes = d;
  }
}

// lanes = src[0 .. count) widened to double (exactly), the other lanes zero.
// (Vectors go by reference: a vector returned by value would depend on the
// instruction set for its calling convention.)
template <int kVectorBytes, class T>
TAVO_ALWAYS_INLINE void Load(typename Lanes<kVectorBytes>::Doubles& lanes, const T* src,
                             int count = Lanes<kVectorBytes>::kCount) noexcept {
  using L = Lanes<kVectorBytes>;
  typename VectorOf<T, L::kCount>::type v{};
  if (count == L::kCount)
    std::memcpy(&v, src, sizeof v);
  else
    std::memcpy(&v, src, static_cast<std::size_t>(count) * sizeof(T));
  WidenLanes<kVectorBytes, T>(lanes, v);
}

// out[0 .. count) = the first count lanes.
template <int kVectorBytes>
TAVO_ALWAYS_INLINE void Save(double* out, const typename Lanes<kVectorBytes>::Doubles& lanes,
                             int count = Lanes<kVectorBytes>::kCount) noexcept {
  if (count == Lanes<kVectorBytes>::kCount)
    std::memcpy(out, &lanes, sizeof lanes);
  else
    std::memcpy(out, &lanes, static_cast<std::size_t>(count) * sizeof(double));
}

// How each product is added to its sum: as it is, rounded to float, or
// rounded to float when it is known to be zero or in float's normal range
// (2^-126 <= |p| < 2^127) and the sum started from +0, in the wider
// variants by a power of two (RoundedInRange) or by Veltkamp's split with
// half of the sums' additions on the multiply-add units (RoundedSplit).
enum class Product { Exact, Rounded, RoundedInRange, RoundedSplit };

// A product p in float's normal range is rounded to float's precision by
// adding and taking away m = 1.5 * 2^(e + 29), where 2^e <= |p| < 2^(e + 1):
// the sum's last bit is worth 2^(e - 23), the float's last bit at p, so the
// addition rounds p to nearest, ties to even, and the subtraction is exact.
// A zero product gives +0, which a sum from +0 adds as it would -0. The
// wider variants round so, with two integer operations for m, instead of two
// conversions that take one pipe of common processors; the baseline
// converts. Veltkamp's split (below) is as exact and, with half of the
// additions on the multiply-add units, quicker where adds and multiplies
// have pipes of their own, but it needs one more floating-point operation,
// which costs where they share them: the processor picks the form.
constexpr std::int64_t kExponentBits = 0x7FF0000000000000LL;
constexpr std::int64_t kRounderBits = (std::int64_t{29} << 52) | (std::int64_t{1} << 51);

// Veltkamp's split at 29 bits: for p in float's normal range,
// t - (t - p) with t = (2^29 + 1) p is p rounded to nearest on 24 bits,
// ties to even, the float's rounding. A zero keeps its sign.
constexpr double kSplitter = 536870913.0;

// sums += x on a multiply-add unit, as x * 1 + sums: the product is exact,
// so it is the addition with its one rounding. Processors whose adders and
// multipliers have pipes of their own then share the additions out over
// both. For the wider variants alone (the processor has FMA3).
template <int kVectorBytes>
TAVO_ALWAYS_INLINE void FusedAdd(typename Lanes<kVectorBytes>::Doubles& sums,
                                 const typename Lanes<kVectorBytes>::Doubles& x) noexcept {
  static_assert(kVectorBytes >= 32);
  const typename Lanes<kVectorBytes>::Doubles one = typename Lanes<kVectorBytes>::Doubles{} + 1.0;
  if constexpr (kVectorBytes == 32)
    asm("vfmadd231pd %2, %1, %0" : "+x"(sums) : "x"(x), "x"(one));
  else
    asm("vfmadd231pd %2, %1, %0" : "+v"(sums) : "v"(x), "v"(one));
}

// products = lanes * k (k a tap, or a tap in every lane), each formed as P
// says.
template <Product P, int kVectorBytes, class K>
TAVO_ALWAYS_INLINE void FormProducts(typename Lanes<kVectorBytes>::Doubles& products,
                                     const typename Lanes<kVectorBytes>::Doubles& lanes, const K& k) noexcept {
  using L = Lanes<kVectorBytes>;
  products = lanes * k;
  if constexpr (P == Product::RoundedSplit && kVectorBytes >= 32) {
    const typename L::Doubles t = products * kSplitter;
    products = t - (t - products);
  } else if constexpr (P == Product::RoundedInRange && kVectorBytes >= 32) {
    using Bits = typename VectorOf<std::int64_t, L::kCount>::type;
    const Bits m = (__builtin_bit_cast(Bits, products) & kExponentBits) + kRounderBits;
    const typename L::Doubles rounder = __builtin_bit_cast(typename L::Doubles, m);
    products = (products + rounder) - rounder;
  } else if constexpr (P != Product::Exact) {
    WidenLanes<kVectorBytes, float>(products, __builtin_convertvector(products, typename L::Floats));
  }
}

// sums += the products lanes * k, each formed as P says; with `fused`, a
// RoundedSplit sum adds on a multiply-add unit.
template <Product P, int kVectorBytes, class K>
TAVO_ALWAYS_INLINE void AddProducts(typename Lanes<kVectorBytes>::Doubles& sums,
                                    const typename Lanes<kVectorBytes>::Doubles& lanes, const K& k,
                                    bool fused = false) noexcept {
  typename Lanes<kVectorBytes>::Doubles products;
  FormProducts<P, kVectorBytes>(products, lanes, k);
  if constexpr (P == Product::RoundedSplit && kVectorBytes >= 32) {
    if (fused) {
      FusedAdd<kVectorBytes>(sums, products);
      return;
    }
  }
  sums += products;
}

// How rounded products of values 0 .. 255 and the taps k can be added: in
// the form of the thread's loops (RoundedSplit or RoundedInRange) when every
// tap is 0 or 2^-126 <= |k| <= 2^119, so that every such product is zero or
// in float's normal range; Rounded otherwise.
Product RoundedOfBytes(const double* k, int taps) noexcept {
  for (int j = 0; j < taps; ++j) {
    const double a = std::fabs(k[j]);
    if (!(a == 0.0 || (a >= 0x1p-126 && a <= 0x1p119))) return Product::Rounded;
  }
  return CurrentByteProducts() == ByteProducts::Split ? Product::RoundedSplit : Product::RoundedInRange;
}

// acc[i .. i + count) += product(src[i .. i + count), k).
template <int kVectorBytes, Product P, class T>
TAVO_ALWAYS_INLINE void AddTapVector(double* acc, const T* src, double k, int count) noexcept {
  typename Lanes<kVectorBytes>::Doubles sums, lanes;
  Load<kVectorBytes>(sums, acc, count);
  Load<kVectorBytes>(lanes, src, count);
  AddProducts<P, kVectorBytes>(sums, lanes, k);
  Save<kVectorBytes>(acc, sums, count);
}

// acc[i] += product(src[i], k) for i in [0, n): whole vectors, then the
// rest padded (apart, the whole ones stay in registers).
template <int kVectorBytes, Product P, class T>
TAVO_ALWAYS_INLINE void AddTapBody(double* __restrict acc, const T* __restrict src, int n, double k) noexcept {
  constexpr int kCount = Lanes<kVectorBytes>::kCount;
  int i = 0;
  for (; i + kCount <= n; i += kCount) AddTapVector<kVectorBytes, P>(acc + i, src + i, k, kCount);
  if (i < n) AddTapVector<kVectorBytes, P>(acc + i, src + i, k, n - i);
}
template <int kVectorBytes, class T>
TAVO_ALWAYS_INLINE void AddPlain(double* acc, const T* src, int n, double k) noexcept {
  AddTapBody<kVectorBytes, Product::Exact>(acc, src, n, k);
}
template <int kVectorBytes, class T>
TAVO_ALWAYS_INLINE void AddRounded(double* acc, const T* src, int n, double k) noexcept {
  AddTapBody<kVectorBytes, Product::Rounded>(acc, src, n, k);
}

// out[i] = sum over j < taps of product(source(j) [i], k[j]), summed in
// double from zero, for i in [0, n): a block of kBlockVectors vectors of
// sums stays in registers while every tap is added, then single vectors, the
// last one padded.
//
// Rounded products of 8-bit channels (values 0 .. 255) and a first tap
// without its sign bit are +0 or more, which a sum from +0 keeps as they are:
// their sums start from the first tap's products, one addition fewer.
template <int kVectorBytes, Product P, class Source>
TAVO_ALWAYS_INLINE void SumTapsOf(double* __restrict out, const Source& source, int n, const double* __restrict k,
                                  int taps) noexcept {
  using L = Lanes<kVectorBytes>;
  constexpr int kBlock = kBlockVectors * L::kCount;
  constexpr bool kOfBytes = P == Product::RoundedInRange || P == Product::RoundedSplit;
  const int first = kOfBytes && taps > 0 && !std::signbit(k[0]) ? 1 : 0;
  int i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    typename L::Doubles a[kBlockVectors] = {};
    if (first == 1) {
#pragma GCC unroll 8
      for (int v = 0; v < kBlockVectors; ++v) {
        typename L::Doubles lanes;
        Load<kVectorBytes>(lanes, source(0) + i + v * L::kCount);
        FormProducts<P, kVectorBytes>(a[v], lanes, k[0]);
      }
    }
    for (int j = first; j < taps; ++j) {
      const auto* s = source(j) + i;
#pragma GCC unroll 8
      for (int v = 0; v < kBlockVectors; ++v) {
        typename L::Doubles lanes;
        Load<kVectorBytes>(lanes, s + v * L::kCount);
        AddProducts<P, kVectorBytes>(a[v], lanes, k[j], v % 2 == 1);
      }
    }
#pragma GCC unroll 8
    for (int v = 0; v < kBlockVectors; ++v) Save<kVectorBytes>(out + i + v * L::kCount, a[v]);
  }
  for (; i < n; i += L::kCount) {
    const int count = std::min(L::kCount, n - i);
    typename L::Doubles a{}, lanes;
    for (int j = 0; j < taps; ++j) {
      Load<kVectorBytes>(lanes, source(j) + i, count);
      AddProducts<P, kVectorBytes>(a, lanes, k[j]);
    }
    Save<kVectorBytes>(out + i, a, count);
  }
}

// The taps of SumTaps: source j at src + j * stride.
template <class T>
struct Strided {
  const T* src;
  int stride;
  TAVO_ALWAYS_INLINE const T* operator()(int j) const noexcept { return src + j * stride; }
};

// The taps of SumTapsAt: source j at srcs[j].
struct Listed {
  const double* const* srcs;
  TAVO_ALWAYS_INLINE const double* operator()(int j) const noexcept { return srcs[j]; }
};

template <int kVectorBytes, class T>
TAVO_ALWAYS_INLINE void SumTapsPlain(double* out, const T* src, int n, int stride, const double* k,
                                     int taps) noexcept {
  SumTapsOf<kVectorBytes, Product::Exact>(out, Strided<T>{src, stride}, n, k, taps);
}
template <int kVectorBytes, class T>
TAVO_ALWAYS_INLINE void SumTapsRounded(double* out, const T* src, int n, int stride, const double* k,
                                       int taps) noexcept {
  SumTapsOf<kVectorBytes, Product::Rounded>(out, Strided<T>{src, stride}, n, k, taps);
}
template <int kVectorBytes, class T>
TAVO_ALWAYS_INLINE void SumTapsInRange(double* out, const T* src, int n, int stride, const double* k,
                                       int taps) noexcept {
  SumTapsOf<kVectorBytes, Product::RoundedInRange>(out, Strided<T>{src, stride}, n, k, taps);
}
template <int kVectorBytes, class T>
TAVO_ALWAYS_INLINE void SumTapsSplit(double* out, const T* src, int n, int stride, const double* k,
                                     int taps) noexcept {
  SumTapsOf<kVectorBytes, Product::RoundedSplit>(out, Strided<T>{src, stride}, n, k, taps);
}
template <int kVectorBytes>
TAVO_ALWAYS_INLINE void SumTapsAtPlain(double* out, const double* const* srcs, int n, const double* k,
                                       int taps) noexcept {
  SumTapsOf<kVectorBytes, Product::Exact>(out, Listed{srcs}, n, k, taps);
}
template <int kVectorBytes>
TAVO_ALWAYS_INLINE void SumTapsAtRounded(double* out, const double* const* srcs, int n, const double* k,
                                         int taps) noexcept {
  SumTapsOf<kVectorBytes, Product::Rounded>(out, Listed{srcs}, n, k, taps);
}
template <int kVectorBytes>
TAVO_ALWAYS_INLINE void SumTapsAtInRange(double* out, const double* const* srcs, int n, const double* k,
                                         int taps) noexcept {
  SumTapsOf<kVectorBytes, Product::RoundedInRange>(out, Listed{srcs}, n, k, taps);
}
template <int kVectorBytes>
TAVO_ALWAYS_INLINE void SumTapsAtSplit(double* out, const double* const* srcs, int n, const double* k,
                                       int taps) noexcept {
  SumTapsOf<kVectorBytes, Product::RoundedSplit>(out, Listed{srcs}, n, k, taps);
}

// Keeps v in a register where it is used twice: the compiler would
// otherwise load it again for each use, and the loads would limit the loop.
template <int kVectorBytes>
TAVO_ALWAYS_INLINE void InRegister([[maybe_unused]] typename Lanes<kVectorBytes>::Doubles& v) noexcept {
#if defined(__x86_64__) && defined(__GNUC__)
  if constexpr (kVectorBytes == 64)
    asm("" : "+v"(v));
  else
    asm("" : "+x"(v));
#endif
}

// Asks the first-level cache for the block of sums that a source row gives
// kPrefetchBytes after s: the column loops read many rows at once, more
// than the processor's own prefetching follows. Further ahead, the lines of
// all the rows would not fit the cache together.
constexpr int kPrefetchBytes = 512;
template <int kVectorBytes>
TAVO_ALWAYS_INLINE void PrefetchBlock(const double* s) noexcept {
  PrefetchLines(reinterpret_cast<const char*>(s) + kPrefetchBytes, kBlockVectors * kVectorBytes);
}

// Both rows' sums at once: each source value, loaded once, is added to the
// first row's sum with its own tap and to the second's with the previous
// tap; a block of kBlockVectors vectors of each row at a time in registers,
// then single vectors, the last one padded.
template <int kVectorBytes, Product P>
TAVO_ALWAYS_INLINE void SumTapsAtPairBody(double* __restrict out0, double* __restrict out1,
                                          const double* const* srcs, int n, const double* __restrict k,
                                          int taps) noexcept {
  using L = Lanes<kVectorBytes>;
  constexpr int kBlock = kBlockVectors * L::kCount;
  int i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    typename L::Doubles a0[kBlockVectors] = {}, a1[kBlockVectors] = {};
#pragma GCC unroll 8
    for (int v = 0; v < kBlockVectors; ++v) {
      typename L::Doubles lanes;
      Load<kVectorBytes>(lanes, srcs[0] + i + v * L::kCount);
      AddProducts<P, kVectorBytes>(a0[v], lanes, k[0]);
    }
    // The previous tap is carried along, as a whole vector: the compiler
    // would otherwise unroll the loop to reuse it, keeping more vectors
    // than AVX2 has registers, or spread it over the lanes again.
    // (A tap minus zero is the tap, which the compiler folds into a
    // broadcast.)
    typename L::Doubles previous = k[0] - typename L::Doubles{};
    for (int j = 1; j < taps; ++j) {
      const double* s = srcs[j] + i;
      PrefetchBlock<kVectorBytes>(s);
      const typename L::Doubles kj = k[j] - typename L::Doubles{};
#pragma GCC unroll 8
      for (int v = 0; v < kBlockVectors; ++v) {
        typename L::Doubles lanes;
        Load<kVectorBytes>(lanes, s + v * L::kCount);
        InRegister<kVectorBytes>(lanes);
        AddProducts<P, kVectorBytes>(a0[v], lanes, kj);
        AddProducts<P, kVectorBytes>(a1[v], lanes, previous);
      }
      previous = kj;
    }
#pragma GCC unroll 8
    for (int v = 0; v < kBlockVectors; ++v) {
      typename L::Doubles lanes;
      Load<kVectorBytes>(lanes, srcs[taps] + i + v * L::kCount);
      AddProducts<P, kVectorBytes>(a1[v], lanes, k[taps - 1]);
      Save<kVectorBytes>(out0 + i + v * L::kCount, a0[v]);
      Save<kVectorBytes>(out1 + i + v * L::kCount, a1[v]);
    }
  }
  for (; i < n; i += L::kCount) {
    const int count = std::min(L::kCount, n - i);
    typename L::Doubles a0{}, a1{}, lanes;
    Load<kVectorBytes>(lanes, srcs[0] + i, count);
    AddProducts<P, kVectorBytes>(a0, lanes, k[0]);
    for (int j = 1; j <= taps; ++j) {
      Load<kVectorBytes>(lanes, srcs[j] + i, count);
      if (j < taps) AddProducts<P, kVectorBytes>(a0, lanes, k[j]);
      AddProducts<P, kVectorBytes>(a1, lanes, k[j - 1]);
    }
    Save<kVectorBytes>(out0 + i, a0, count);
    Save<kVectorBytes>(out1 + i, a1, count);
  }
}
template <int kVectorBytes>
TAVO_ALWAYS_INLINE void SumTapsAtPairPlain(double* out0, double* out1, const double* const* srcs, int n,
                                           const double* k, int taps) noexcept {
  SumTapsAtPairBody<kVectorBytes, Product::Exact>(out0, out1, srcs, n, k, taps);
}
template <int kVectorBytes>
TAVO_ALWAYS_INLINE void SumTapsAtPairRounded(double* out0, double* out1, const double* const* srcs, int n,
                                             const double* k, int taps) noexcept {
  SumTapsAtPairBody<kVectorBytes, Product::Rounded>(out0, out1, srcs, n, k, taps);
}

// v = v > 0 ? v : 0 (NaN to 0), then v < 255 ? v : 255: the maximum and
// minimum instructions of x86 give exactly these selections, in one
// operation each where the compiler would compare and blend.
template <int kVectorBytes>
TAVO_ALWAYS_INLINE void ClampToBytes(typename Lanes<kVectorBytes>::Doubles& v) noexcept {
  using L = Lanes<kVectorBytes>;
  const typename L::Doubles zero{}, top = zero + 255.0;
#if defined(__x86_64__) && defined(__GNUC__)
#if defined(__AVX__)
  constexpr bool kVex = true;  // the whole build uses VEX encodings
#else
  constexpr bool kVex = kVectorBytes > 16;
#endif
  if constexpr (kVectorBytes == 64) {
    asm("vmaxpd %1, %0, %0" : "+v"(v) : "v"(zero));
    asm("vminpd %1, %0, %0" : "+v"(v) : "v"(top));
  } else if constexpr (kVex) {
    asm("vmaxpd %1, %0, %0" : "+x"(v) : "x"(zero));
    asm("vminpd %1, %0, %0" : "+x"(v) : "x"(top));
  } else {
    asm("maxpd %1, %0" : "+x"(v) : "x"(zero));
    asm("minpd %1, %0" : "+x"(v) : "x"(top));
  }
#else
  v = v > zero ? v : zero;
  v = v < top ? v : top;
#endif
}

// The low byte of every lane of ints (each in 0 .. 255).
template <class Ints, int... l>
TAVO_ALWAYS_INLINE auto LowBytes(const Ints& ints, std::integer_sequence<int, l...>) noexcept {
  using Bytes = typename VectorOf<std::uint8_t, static_cast<int>(sizeof(Ints))>::type;
  const Bytes bytes = __builtin_bit_cast(Bytes, ints);
  return __builtin_shufflevector(bytes, bytes, (l * static_cast<int>(sizeof(int)))...);
}

// out[0 .. count) = acc[0 .. count) converted into 8-bit as
// CVGConvertChannel converts a double, as selections on a vector: below 0 or
// NaN gives 0, above 255 gives 255, else truncation.
template <int kVectorBytes>
TAVO_ALWAYS_INLINE void StoreBytes(std::uint8_t* out, const double* acc, int count) noexcept {
  using L = Lanes<kVectorBytes>;
  typename L::Doubles v;
  Load<kVectorBytes>(v, acc, count);
  ClampToBytes<kVectorBytes>(v);
  const auto b = LowBytes(__builtin_convertvector(v, typename VectorOf<int, L::kCount>::type),
                          std::make_integer_sequence<int, L::kCount>());
  if (count == L::kCount)
    std::memcpy(out, &b, sizeof b);
  else
    std::memcpy(out, &b, static_cast<std::size_t>(count));
}

#if defined(__SSE2__)
// acc[0 .. kCount) clamped and truncated as StoreBytes does, as ints in the
// low lanes of an SSE register (the others zero).
template <int kVectorBytes>
TAVO_ALWAYS_INLINE __m128i ClampedInts(const double* acc) noexcept {
  using L = Lanes<kVectorBytes>;
  typename L::Doubles v;
  Load<kVectorBytes>(v, acc);
  ClampToBytes<kVectorBytes>(v);
  const auto ints = __builtin_convertvector(v, typename VectorOf<int, L::kCount>::type);
  __m128i r = _mm_setzero_si128();
  std::memcpy(&r, &ints, sizeof ints);
  return r;
}

// out[0 .. 16) = acc[0 .. 16) as StoreBytes converts them, for registers of
// 16 or 32 bytes: four ints to a register, packed to bytes sixteen at a
// time (each int is in 0 .. 255, which the saturating packs keep).
template <int kVectorBytes>
TAVO_ALWAYS_INLINE void StoreSixteenBytes(std::uint8_t* out, const double* acc) noexcept {
  __m128i quads[4];
  for (int q = 0; q < 4; ++q) {
    if constexpr (kVectorBytes == 32)
      quads[q] = ClampedInts<32>(acc + 4 * q);
    else
      quads[q] = _mm_unpacklo_epi64(ClampedInts<16>(acc + 4 * q), ClampedInts<16>(acc + 4 * q + 2));
  }
  const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(quads[0], quads[1]), _mm_packs_epi32(quads[2], quads[3]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
}
#endif

// out[i] = acc[i] converted as CVGConvertChannel converts a double.
template <int kVectorBytes, class T>
TAVO_ALWAYS_INLINE void StoreBody(T* __restrict out, const double* __restrict acc, int n) noexcept {
  if constexpr (std::is_same_v<T, std::uint8_t>) {
    // Sixteen at a time where registers hold fewer, whole vectors, then the
    // rest (apart, the whole ones stay in registers).
    using L = Lanes<kVectorBytes>;
    int i = 0;
#if defined(__SSE2__)
    if constexpr (kVectorBytes <= 32)
      for (; i + 16 <= n; i += 16) StoreSixteenBytes<kVectorBytes>(out + i, acc + i);
#endif
    for (; i + L::kCount <= n; i += L::kCount) StoreBytes<kVectorBytes>(out + i, acc + i, L::kCount);
    if (i < n) StoreBytes<kVectorBytes>(out + i, acc + i, n - i);
  } else if constexpr (std::is_same_v<T, int>) {
    for (int i = 0; i < n; ++i) {
      const double d = acc[i];
      out[i] = d != d                 ? 0
               : d >= 2147483648.0    ? std::numeric_limits<int>::max()
               : d <= -2147483649.0   ? std::numeric_limits<int>::min()
                                      : static_cast<int>(d);
    }
  } else {
    for (int i = 0; i < n; ++i) out[i] = static_cast<T>(acc[i]);
  }
}

TAVO_KERNEL(AddTapU8Plain, (double* acc, const std::uint8_t* src, int n, double k), (acc, src, n, k), AddPlain)
TAVO_KERNEL(AddTapU8Rounded, (double* acc, const std::uint8_t* src, int n, double k), (acc, src, n, k), AddRounded)
TAVO_KERNEL(AddTapI32Plain, (double* acc, const int* src, int n, double k), (acc, src, n, k), AddPlain)
TAVO_KERNEL(AddTapI32Rounded, (double* acc, const int* src, int n, double k), (acc, src, n, k), AddRounded)
TAVO_KERNEL(AddTapF32Plain, (double* acc, const float* src, int n, double k), (acc, src, n, k), AddPlain)
TAVO_KERNEL(AddTapF32Rounded, (double* acc, const float* src, int n, double k), (acc, src, n, k), AddRounded)
TAVO_KERNEL(AddTapF64, (double* acc, const double* src, int n, double k), (acc, src, n, k), AddPlain)
TAVO_KERNEL(AddTapF64Rounded, (double* acc, const double* src, int n, double k), (acc, src, n, k), AddRounded)
#define TAVO_SUM_PARAMS(T) (double* out, const T* src, int n, int stride, const double* k, int taps)
TAVO_KERNEL(SumTapsU8Plain, TAVO_SUM_PARAMS(std::uint8_t), (out, src, n, stride, k, taps), SumTapsPlain)
TAVO_KERNEL(SumTapsU8Rounded, TAVO_SUM_PARAMS(std::uint8_t), (out, src, n, stride, k, taps), SumTapsRounded)
TAVO_KERNEL(SumTapsU8InRange, TAVO_SUM_PARAMS(std::uint8_t), (out, src, n, stride, k, taps), SumTapsInRange)
TAVO_KERNEL(SumTapsU8Split, TAVO_SUM_PARAMS(std::uint8_t), (out, src, n, stride, k, taps), SumTapsSplit)
TAVO_KERNEL(SumTapsI32Plain, TAVO_SUM_PARAMS(int), (out, src, n, stride, k, taps), SumTapsPlain)
TAVO_KERNEL(SumTapsI32Rounded, TAVO_SUM_PARAMS(int), (out, src, n, stride, k, taps), SumTapsRounded)
TAVO_KERNEL(SumTapsF32Plain, TAVO_SUM_PARAMS(float), (out, src, n, stride, k, taps), SumTapsPlain)
TAVO_KERNEL(SumTapsF32Rounded, TAVO_SUM_PARAMS(float), (out, src, n, stride, k, taps), SumTapsRounded)
TAVO_KERNEL(SumTapsF64, TAVO_SUM_PARAMS(double), (out, src, n, stride, k, taps), SumTapsPlain)
TAVO_KERNEL(SumTapsF64Rounded, TAVO_SUM_PARAMS(double), (out, src, n, stride, k, taps), SumTapsRounded)
TAVO_KERNEL(SumTapsF64InRange, TAVO_SUM_PARAMS(double), (out, src, n, stride, k, taps), SumTapsInRange)
TAVO_KERNEL(SumTapsF64Split, TAVO_SUM_PARAMS(double), (out, src, n, stride, k, taps), SumTapsSplit)
#undef TAVO_SUM_PARAMS
TAVO_KERNEL(SumTapsAtPlainK, (double* out, const double* const* srcs, int n, const double* k, int taps),
            (out, srcs, n, k, taps), SumTapsAtPlain)
TAVO_KERNEL(SumTapsAtRoundedK, (double* out, const double* const* srcs, int n, const double* k, int taps),
            (out, srcs, n, k, taps), SumTapsAtRounded)
TAVO_KERNEL(SumTapsAtInRangeK, (double* out, const double* const* srcs, int n, const double* k, int taps),
            (out, srcs, n, k, taps), SumTapsAtInRange)
TAVO_KERNEL(SumTapsAtSplitK, (double* out, const double* const* srcs, int n, const double* k, int taps),
            (out, srcs, n, k, taps), SumTapsAtSplit)
#define TAVO_PAIR_PARAMS (double* out0, double* out1, const double* const* srcs, int n, const double* k, int taps)
TAVO_KERNEL(SumTapsAtPairPlainK, TAVO_PAIR_PARAMS, (out0, out1, srcs, n, k, taps), SumTapsAtPairPlain)
TAVO_KERNEL(SumTapsAtPairRoundedK, TAVO_PAIR_PARAMS, (out0, out1, srcs, n, k, taps), SumTapsAtPairRounded)
#undef TAVO_PAIR_PARAMS
template <int kVectorBytes, class T>
TAVO_ALWAYS_INLINE void WidenBody(double* __restrict out, const T* __restrict in, int n) noexcept {
  for (int i = 0; i < n; ++i) out[i] = static_cast<double>(in[i]);
}

TAVO_KERNEL(WidenU8, (double* out, const std::uint8_t* in, int n), (out, in, n), WidenBody)
TAVO_KERNEL(WidenI32, (double* out, const int* in, int n), (out, in, n), WidenBody)
TAVO_KERNEL(WidenF32, (double* out, const float* in, int n), (out, in, n), WidenBody)
TAVO_KERNEL(StoreU8, (std::uint8_t* out, const double* acc, int n), (out, acc, n), StoreBody)
TAVO_KERNEL(StoreI32, (int* out, const double* acc, int n), (out, acc, n), StoreBody)
TAVO_KERNEL(StoreF32, (float* out, const double* acc, int n), (out, acc, n), StoreBody)

// The form a UseByteProducts holds on this thread, -1 for none.
thread_local int tHeldByteProducts = -1;

// Whether this processor has the multiply-add instructions that the split
// form's additions use (its wider variants run them).
bool HasFusedMultiplyAdd() noexcept {
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

// AMD's processors (from Zen on) add on pipes of their own and multiply on
// others, which the split form keeps busy together; where one pair of pipes
// does both, as on most of Intel's, its extra multiplication costs more
// than the power of two's integer operations.
ByteProducts ProcessorsByteProducts() noexcept {
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
  __builtin_cpu_init();
  if (__builtin_cpu_is("amd") && HasFusedMultiplyAdd()) return ByteProducts::Split;
#endif
  return ByteProducts::PowerOfTwo;
}

}  // namespace

ByteProducts CurrentByteProducts() noexcept {
  static const ByteProducts processors = ProcessorsByteProducts();
  return tHeldByteProducts >= 0 ? static_cast<ByteProducts>(tHeldByteProducts) : processors;
}

bool RunsByteProducts(ByteProducts form) noexcept {
  return form == ByteProducts::PowerOfTwo || HasFusedMultiplyAdd();
}

UseByteProducts::UseByteProducts(ByteProducts form) : previous(tHeldByteProducts) {
  CVG_ASSERT(RunsByteProducts(form), "form of products that this processor does not run");
  tHeldByteProducts = static_cast<int>(form);
}

UseByteProducts::~UseByteProducts() { tHeldByteProducts = previous; }

void AddTap(double* acc, const std::uint8_t* src, int n, double k, bool rounded) noexcept {
  if (rounded)
    AddTapU8Rounded(acc, src, n, k);
  else
    AddTapU8Plain(acc, src, n, k);
}
void AddTap(double* acc, const int* src, int n, double k, bool rounded) noexcept {
  if (rounded)
    AddTapI32Rounded(acc, src, n, k);
  else
    AddTapI32Plain(acc, src, n, k);
}
void AddTap(double* acc, const float* src, int n, double k, bool rounded) noexcept {
  if (rounded)
    AddTapF32Rounded(acc, src, n, k);
  else
    AddTapF32Plain(acc, src, n, k);
}
void AddTap(double* acc, const double* src, int n, double k, bool rounded) noexcept {
  if (rounded)
    AddTapF64Rounded(acc, src, n, k);
  else
    AddTapF64(acc, src, n, k);
}

void SumTaps(double* out, const std::uint8_t* src, int n, int stride, const double* k, int taps,
             bool rounded) noexcept {
  if (!rounded) {
    SumTapsU8Plain(out, src, n, stride, k, taps);
    return;
  }
  switch (RoundedOfBytes(k, taps)) {
    case Product::RoundedSplit: SumTapsU8Split(out, src, n, stride, k, taps); return;
    case Product::RoundedInRange: SumTapsU8InRange(out, src, n, stride, k, taps); return;
    default: SumTapsU8Rounded(out, src, n, stride, k, taps); return;
  }
}
void SumTaps(double* out, const int* src, int n, int stride, const double* k, int taps, bool rounded) noexcept {
  if (rounded)
    SumTapsI32Rounded(out, src, n, stride, k, taps);
  else
    SumTapsI32Plain(out, src, n, stride, k, taps);
}
void SumTaps(double* out, const float* src, int n, int stride, const double* k, int taps, bool rounded) noexcept {
  if (rounded)
    SumTapsF32Rounded(out, src, n, stride, k, taps);
  else
    SumTapsF32Plain(out, src, n, stride, k, taps);
}
void SumTaps(double* out, const double* src, int n, int stride, const double* k, int taps, bool rounded) noexcept {
  if (rounded)
    SumTapsF64Rounded(out, src, n, stride, k, taps);
  else
    SumTapsF64(out, src, n, stride, k, taps);
}

void SumTapsAt(double* out, const double* const* srcs, int n, const double* k, int taps, bool rounded) noexcept {
  if (rounded)
    SumTapsAtRoundedK(out, srcs, n, k, taps);
  else
    SumTapsAtPlainK(out, srcs, n, k, taps);
}

void SumTapsOfBytes(double* out, const double* src, int n, int stride, const double* k, int taps,
                    bool rounded) noexcept {
  switch (rounded ? RoundedOfBytes(k, taps) : Product::Exact) {
    case Product::RoundedSplit: SumTapsF64Split(out, src, n, stride, k, taps); return;
    case Product::RoundedInRange: SumTapsF64InRange(out, src, n, stride, k, taps); return;
    default: SumTaps(out, src, n, stride, k, taps, rounded); return;
  }
}

void SumTapsAtOfBytes(double* out, const double* const* srcs, int n, const double* k, int taps,
                      bool rounded) noexcept {
  switch (rounded ? RoundedOfBytes(k, taps) : Product::Exact) {
    case Product::RoundedSplit: SumTapsAtSplitK(out, srcs, n, k, taps); return;
    case Product::RoundedInRange: SumTapsAtInRangeK(out, srcs, n, k, taps); return;
    default: SumTapsAt(out, srcs, n, k, taps, rounded); return;
  }
}

void SumTapsAtPair(double* out0, double* out1, const double* const* srcs, int n, const double* k, int taps,
                   bool rounded) noexcept {
  if (rounded)
    SumTapsAtPairRoundedK(out0, out1, srcs, n, k, taps);
  else
    SumTapsAtPairPlainK(out0, out1, srcs, n, k, taps);
}

void Widen(double* out, const std::uint8_t* in, int n) noexcept { WidenU8(out, in, n); }
void Widen(double* out, const int* in, int n) noexcept { WidenI32(out, in, n); }
void Widen(double* out, const float* in, int n) noexcept { WidenF32(out, in, n); }

void Store(std::uint8_t* out, const double* acc, int n) noexcept { StoreU8(out, acc, n); }
void Store(int* out, const double* acc, int n) noexcept { StoreI32(out, acc, n); }
void Store(float* out, const double* acc, int n) noexcept { StoreF32(out, acc, n); }
void Store(double* out, const double* acc, int n) noexcept { std::copy(acc, acc + n, out); }

}  // namespace CVGConvolveKernels
