#include "imaging/convolve/CVGConvolveKernels.h"

#include "imaging/CVGKernelVariants.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>

namespace CVGConvolveKernels {

namespace {

// Products rounded to float. GCC 12's straight-line vectoriser at -O3 drops
// a double -> float -> double conversion written per element (the Release
// build summed unrounded products), so the rounded sums are written on
// explicit vectors of 16 lanes, whose conversions every build keeps; a
// shorter run is padded with zeros.
constexpr int kRoundedLanes = 16;
using RoundedSums = double __attribute__((vector_size(kRoundedLanes * sizeof(double))));
using RoundedFloats = float __attribute__((vector_size(kRoundedLanes * sizeof(float))));

// A vector of N values of type T.
template <class T, int N>
struct VectorOf {
  typedef T type __attribute__((vector_size(N * sizeof(T))));
};

// lanes = src[0 .. count) widened to double (exactly), the other lanes zero.
// (The vectors go by reference: a wide vector returned by value would depend
// on the instruction set for its calling convention.)
template <class T>
TAVO_ALWAYS_INLINE void LoadRounded(RoundedSums& lanes, const T* src, int count) noexcept {
  typename VectorOf<T, kRoundedLanes>::type v{};
  if (count == kRoundedLanes)
    std::memcpy(&v, src, sizeof v);
  else
    std::memcpy(&v, src, static_cast<std::size_t>(count) * sizeof(T));
  lanes = __builtin_convertvector(v, RoundedSums);
}

// sums += the products lanes * k, each rounded to float.
TAVO_ALWAYS_INLINE void AddRoundedProducts(RoundedSums& sums, const RoundedSums& lanes, double k) noexcept {
  const RoundedSums products = lanes * k;
  sums += __builtin_convertvector(__builtin_convertvector(products, RoundedFloats), RoundedSums);
}

TAVO_ALWAYS_INLINE void StoreRounded(double* out, const RoundedSums& sums, int count) noexcept {
  if (count == kRoundedLanes)
    std::memcpy(out, &sums, sizeof sums);
  else
    std::memcpy(out, &sums, static_cast<std::size_t>(count) * sizeof(double));
}

// Sixteen sums held as two vectors of eight lanes, which the widest vector
// unit keeps in registers across the taps (a vector of sixteen lanes is kept
// in memory, and every tap would wait on a store and a load of it). Every
// lane performs the same operations as the loops above.
using Eight = double __attribute__((vector_size(8 * sizeof(double))));
using EightFloats = float __attribute__((vector_size(8 * sizeof(float))));


struct Sixteen {
  Eight low{}, high{};
};

// s = src[0 .. 16) widened to double (exactly).
template <class T>
TAVO_ALWAYS_INLINE void LoadSixteen(Sixteen& s, const T* src) noexcept {
  typename VectorOf<T, 8>::type v0, v1;
  std::memcpy(&v0, src, sizeof v0);
  std::memcpy(&v1, src + 8, sizeof v1);
  s.low = __builtin_convertvector(v0, Eight);
  s.high = __builtin_convertvector(v1, Eight);
}

TAVO_ALWAYS_INLINE void StoreSixteen(double* out, const Sixteen& s) noexcept {
  std::memcpy(out, &s.low, sizeof s.low);
  std::memcpy(out + 8, &s.high, sizeof s.high);
}

// sums += the products lanes * k, each rounded to float. The widening back
// to double is written per lane: GCC 12 splits a converted vector of eight
// floats into halves and joins them, which costs more than the sums.
TAVO_ALWAYS_INLINE void AddRoundedEight(Eight& sums, const Eight& lanes, double k) noexcept {
  const Eight products = lanes * k;
  const EightFloats rounded = __builtin_convertvector(products, EightFloats);
  Eight widened;
  for (int l = 0; l < 8; ++l) widened[l] = static_cast<double>(rounded[l]);
  sums += widened;
}

// sums += product(lanes, k), rounded to float when Rounded.
template <bool Rounded>
TAVO_ALWAYS_INLINE void AddSixteen(Sixteen& sums, const Sixteen& lanes, double k) noexcept {
  if constexpr (Rounded) {
    AddRoundedEight(sums.low, lanes.low, k);
    AddRoundedEight(sums.high, lanes.high, k);
  } else {
    sums.low += lanes.low * k;
    sums.high += lanes.high * k;
  }
}

template <int kVectorBytes, class T>
TAVO_ALWAYS_INLINE void AddPlain(double* __restrict acc, const T* __restrict src, int n, double k) noexcept {
  for (int i = 0; i < n; ++i) acc[i] += static_cast<double>(src[i]) * k;
}

template <int kVectorBytes, class T>
TAVO_ALWAYS_INLINE void AddRounded(double* __restrict acc, const T* __restrict src, int n, double k) noexcept {
  for (int i = 0; i < n; i += kRoundedLanes) {
    const int count = std::min(kRoundedLanes, n - i);
    RoundedSums sums, lanes;
    LoadRounded(sums, acc + i, count);
    LoadRounded(lanes, src + i, count);
    AddRoundedProducts(sums, lanes, k);
    StoreRounded(acc + i, sums, count);
  }
}

// out[i] = sum over j < taps of product(src[i + j * stride], k[j]), summed
// in double from zero, for i in [0, n); 16 sums at a time stay in registers
// while every tap is added.
template <class T, bool Rounded>
TAVO_ALWAYS_INLINE void SumTapsBody(double* __restrict out, const T* __restrict src, int n,
                                   int stride, const double* __restrict k, int taps) noexcept {
  int i = 0;
  for (; i + kRoundedLanes <= n; i += kRoundedLanes) {
    Sixteen a, lanes;
    for (int j = 0; j < taps; ++j) {
      LoadSixteen(lanes, src + i + j * stride);
      AddSixteen<Rounded>(a, lanes, k[j]);
    }
    StoreSixteen(out + i, a);
  }
  if constexpr (Rounded) {
    for (; i < n; i += kRoundedLanes) {
      const int count = std::min(kRoundedLanes, n - i);
      RoundedSums a{}, lanes;
      for (int j = 0; j < taps; ++j) {
        LoadRounded(lanes, src + i + j * stride, count);
        AddRoundedProducts(a, lanes, k[j]);
      }
      StoreRounded(out + i, a, count);
    }
    return;
  }
  for (; i < n; ++i) {
    double a = 0.0;
    for (int j = 0; j < taps; ++j) {
      a += static_cast<double>(src[i + j * stride]) * k[j];
    }
    out[i] = a;
  }
}
template <int kVectorBytes, class T>
TAVO_ALWAYS_INLINE void SumTapsPlain(double* out, const T* src, int n, int stride,
                                   const double* k, int taps) noexcept {
  SumTapsBody<T, false>(out, src, n, stride, k, taps);
}
template <int kVectorBytes, class T>
TAVO_ALWAYS_INLINE void SumTapsRounded(double* out, const T* src, int n, int stride,
                                   const double* k, int taps) noexcept {
  SumTapsBody<T, true>(out, src, n, stride, k, taps);
}

// out[i] = sum over j < taps of product(srcs[j][i], k[j]), summed in double
// from zero, 16 sums at a time in registers.
template <bool Rounded>
TAVO_ALWAYS_INLINE void SumTapsAtBody(double* __restrict out, const double* const* srcs, int n,
                                      const double* __restrict k, int taps) noexcept {
  int i = 0;
  for (; i + kRoundedLanes <= n; i += kRoundedLanes) {
    Sixteen a, lanes;
    for (int j = 0; j < taps; ++j) {
      LoadSixteen(lanes, srcs[j] + i);
      AddSixteen<Rounded>(a, lanes, k[j]);
    }
    StoreSixteen(out + i, a);
  }
  if constexpr (Rounded) {
    for (; i < n; i += kRoundedLanes) {
      const int count = std::min(kRoundedLanes, n - i);
      RoundedSums a{}, lanes;
      for (int j = 0; j < taps; ++j) {
        LoadRounded(lanes, srcs[j] + i, count);
        AddRoundedProducts(a, lanes, k[j]);
      }
      StoreRounded(out + i, a, count);
    }
    return;
  }
  for (; i < n; ++i) {
    double a = 0.0;
    for (int j = 0; j < taps; ++j) {
      a += srcs[j][i] * k[j];
    }
    out[i] = a;
  }
}
template <int kVectorBytes>
TAVO_ALWAYS_INLINE void SumTapsAtPlain(double* out, const double* const* srcs, int n, const double* k,
                                       int taps) noexcept {
  SumTapsAtBody<false>(out, srcs, n, k, taps);
}
template <int kVectorBytes>
TAVO_ALWAYS_INLINE void SumTapsAtRounded(double* out, const double* const* srcs, int n, const double* k,
                                         int taps) noexcept {
  SumTapsAtBody<true>(out, srcs, n, k, taps);
}

// Both rows' sums at once: each source value, loaded once, is added to the
// first row's sum with its own tap and to the second's with the previous
// tap; 16 pixels of each row at a time in registers.
template <bool Rounded>
TAVO_ALWAYS_INLINE void SumTapsAtPairBody(double* __restrict out0, double* __restrict out1,
                                          const double* const* srcs, int n, const double* __restrict k,
                                          int taps) noexcept {
  int i = 0;
  for (; i + kRoundedLanes <= n; i += kRoundedLanes) {
    Sixteen a0, a1, lanes;
    LoadSixteen(lanes, srcs[0] + i);
    AddSixteen<Rounded>(a0, lanes, k[0]);
    for (int j = 1; j < taps; ++j) {
      LoadSixteen(lanes, srcs[j] + i);
      AddSixteen<Rounded>(a0, lanes, k[j]);
      AddSixteen<Rounded>(a1, lanes, k[j - 1]);
    }
    LoadSixteen(lanes, srcs[taps] + i);
    AddSixteen<Rounded>(a1, lanes, k[taps - 1]);
    StoreSixteen(out0 + i, a0);
    StoreSixteen(out1 + i, a1);
  }
  if constexpr (Rounded) {
    for (; i < n; i += kRoundedLanes) {
      const int count = std::min(kRoundedLanes, n - i);
      RoundedSums a0{}, a1{}, lanes;
      LoadRounded(lanes, srcs[0] + i, count);
      AddRoundedProducts(a0, lanes, k[0]);
      for (int j = 1; j <= taps; ++j) {
        LoadRounded(lanes, srcs[j] + i, count);
        if (j < taps) AddRoundedProducts(a0, lanes, k[j]);
        AddRoundedProducts(a1, lanes, k[j - 1]);
      }
      StoreRounded(out0 + i, a0, count);
      StoreRounded(out1 + i, a1, count);
    }
    return;
  }
  const auto product = [](double s, double kj) { return s * kj; };
  for (; i < n; ++i) {
    double a0 = 0.0, a1 = 0.0;
    for (int j = 0; j < taps; ++j) {
      a0 += product(srcs[j][i], k[j]);
      a1 += product(srcs[j + 1][i], k[j]);
    }
    out0[i] = a0;
    out1[i] = a1;
  }
}
template <int kVectorBytes>
TAVO_ALWAYS_INLINE void SumTapsAtPairPlain(double* out0, double* out1, const double* const* srcs, int n,
                                           const double* k, int taps) noexcept {
  SumTapsAtPairBody<false>(out0, out1, srcs, n, k, taps);
}
template <int kVectorBytes>
TAVO_ALWAYS_INLINE void SumTapsAtPairRounded(double* out0, double* out1, const double* const* srcs, int n,
                                             const double* k, int taps) noexcept {
  SumTapsAtPairBody<true>(out0, out1, srcs, n, k, taps);
}

template <int kVectorBytes, class T>
TAVO_ALWAYS_INLINE void StoreBody(T* __restrict out, const double* __restrict acc, int n) noexcept {
  if constexpr (std::is_same_v<T, std::uint8_t>) {
    // CVGConvertChannel into 8-bit, as selections on explicit vectors of
    // eight lanes: below 0 or NaN gives 0, above 255 gives 255, else
    // truncation; two of them narrowed to bytes at once, which the wider
    // vector units do in one step.
    using Ints = typename VectorOf<int, 8>::type;
    using Ints16 = typename VectorOf<int, 16>::type;
    using Bytes16 = typename VectorOf<std::uint8_t, 16>::type;
    const auto clamped = [](const double* from, Ints& to) {
      Eight v;
      std::memcpy(&v, from, sizeof v);
      const Eight zero{}, top = zero + 255.0;
      v = v >= zero ? v : zero;
      v = v > top ? top : v;
      to = __builtin_convertvector(v, Ints);
    };
    int i = 0;
    for (; i + 16 <= n; i += 16) {
      Ints low, high;
      clamped(acc + i, low);
      clamped(acc + i + 8, high);
      const Ints16 both = __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
      const Bytes16 b = __builtin_convertvector(both, Bytes16);
      std::memcpy(out + i, &b, sizeof b);
    }
    for (; i < n; ++i) {
      double v = acc[i] >= 0.0 ? acc[i] : 0.0;
      v = v > 255.0 ? 255.0 : v;
      out[i] = static_cast<std::uint8_t>(static_cast<int>(v));
    }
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
TAVO_KERNEL(SumTapsI32Plain, TAVO_SUM_PARAMS(int), (out, src, n, stride, k, taps), SumTapsPlain)
TAVO_KERNEL(SumTapsI32Rounded, TAVO_SUM_PARAMS(int), (out, src, n, stride, k, taps), SumTapsRounded)
TAVO_KERNEL(SumTapsF32Plain, TAVO_SUM_PARAMS(float), (out, src, n, stride, k, taps), SumTapsPlain)
TAVO_KERNEL(SumTapsF32Rounded, TAVO_SUM_PARAMS(float), (out, src, n, stride, k, taps), SumTapsRounded)
TAVO_KERNEL(SumTapsF64, TAVO_SUM_PARAMS(double), (out, src, n, stride, k, taps), SumTapsPlain)
TAVO_KERNEL(SumTapsF64Rounded, TAVO_SUM_PARAMS(double), (out, src, n, stride, k, taps), SumTapsRounded)
#undef TAVO_SUM_PARAMS
TAVO_KERNEL(SumTapsAtPlainK, (double* out, const double* const* srcs, int n, const double* k, int taps),
            (out, srcs, n, k, taps), SumTapsAtPlain)
TAVO_KERNEL(SumTapsAtRoundedK, (double* out, const double* const* srcs, int n, const double* k, int taps),
            (out, srcs, n, k, taps), SumTapsAtRounded)
#define TAVO_PAIR_PARAMS (double* out0, double* out1, const double* const* srcs, int n, const double* k, int taps)
TAVO_KERNEL(SumTapsAtPairPlainK, TAVO_PAIR_PARAMS, (out0, out1, srcs, n, k, taps), SumTapsAtPairPlain)
TAVO_KERNEL(SumTapsAtPairRoundedK, TAVO_PAIR_PARAMS, (out0, out1, srcs, n, k, taps), SumTapsAtPairRounded)
#undef TAVO_PAIR_PARAMS
TAVO_KERNEL(StoreU8, (std::uint8_t* out, const double* acc, int n), (out, acc, n), StoreBody)
TAVO_KERNEL(StoreI32, (int* out, const double* acc, int n), (out, acc, n), StoreBody)
TAVO_KERNEL(StoreF32, (float* out, const double* acc, int n), (out, acc, n), StoreBody)

}  // namespace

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
  if (rounded)
    SumTapsU8Rounded(out, src, n, stride, k, taps);
  else
    SumTapsU8Plain(out, src, n, stride, k, taps);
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

void SumTapsAtPair(double* out0, double* out1, const double* const* srcs, int n, const double* k, int taps,
                   bool rounded) noexcept {
  if (rounded)
    SumTapsAtPairRoundedK(out0, out1, srcs, n, k, taps);
  else
    SumTapsAtPairPlainK(out0, out1, srcs, n, k, taps);
}

void Store(std::uint8_t* out, const double* acc, int n) noexcept { StoreU8(out, acc, n); }
void Store(int* out, const double* acc, int n) noexcept { StoreI32(out, acc, n); }
void Store(float* out, const double* acc, int n) noexcept { StoreF32(out, acc, n); }
void Store(double* out, const double* acc, int n) noexcept { std::copy(acc, acc + n, out); }

}  // namespace CVGConvolveKernels
