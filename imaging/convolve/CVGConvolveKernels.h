#pragma once
// The innermost loops of the convolution operators, on runs of channel
// values (a row of pixels seen as its channels). Each is compiled for the
// baseline processor and, where the compiler can, for wider vector units
// too, chosen when the program starts; every variant performs the same IEEE
// operations in the same order, so the results do not depend on the choice.
// Internal to imaging/convolve.

#include <cstdint>

namespace CVGConvolveKernels {

// acc[i] += product(src[i], k) for i in [0, n): the product formed in double,
// and with `rounded` rounded once to float. A channel widened to double first
// gives the same products (every channel type widens exactly).
void AddTap(double* acc, const std::uint8_t* src, int n, double k, bool rounded) noexcept;
void AddTap(double* acc, const int* src, int n, double k, bool rounded) noexcept;
void AddTap(double* acc, const float* src, int n, double k, bool rounded) noexcept;
void AddTap(double* acc, const double* src, int n, double k, bool rounded) noexcept;

// out[i] = sum over j < taps of product(src[i + j * stride], k[j]) for i in
// [0, n), each sum in double from zero, taps in order; products as AddTap's.
void SumTaps(double* out, const std::uint8_t* src, int n, int stride, const double* k, int taps, bool rounded) noexcept;
void SumTaps(double* out, const int* src, int n, int stride, const double* k, int taps, bool rounded) noexcept;
void SumTaps(double* out, const float* src, int n, int stride, const double* k, int taps, bool rounded) noexcept;
void SumTaps(double* out, const double* src, int n, int stride, const double* k, int taps, bool rounded) noexcept;

// out[i] = sum over j < taps of product(srcs[j][i], k[j]) for i in [0, n),
// each sum in double from zero, taps in order.
void SumTapsAt(double* out, const double* const* srcs, int n, const double* k, int taps, bool rounded) noexcept;

// SumTaps and SumTapsAt on sources that hold 8-bit channels widened to
// double (integers 0 .. 255): the same values, sooner where the taps let the
// rounded products take a shorter way.
void SumTapsOfBytes(double* out, const double* src, int n, int stride, const double* k, int taps,
                    bool rounded) noexcept;
void SumTapsAtOfBytes(double* out, const double* const* srcs, int n, const double* k, int taps,
                      bool rounded) noexcept;

// How the AVX2 and AVX-512 variants round the products of 8-bit channels
// and taps that keep them in float's normal range: by adding and taking away
// a power of two, or by Veltkamp's split with half of the sums' additions on
// the multiply-add units. Both give the same values; the processor picks the
// one it runs faster (the split on AMD's, where adds and multiplies have
// pipes of their own).
enum class ByteProducts { PowerOfTwo, Split };

// The form the loops called on this thread take: the processor's, unless a
// UseByteProducts on this thread holds another.
ByteProducts CurrentByteProducts() noexcept;

// Whether this processor runs the form (the split needs FMA3).
bool RunsByteProducts(ByteProducts form) noexcept;

// For tests and benchmarks: while it lives, the loops called on this thread
// take `form`, which the processor must run (a failed check otherwise).
class UseByteProducts {
public:
  explicit UseByteProducts(ByteProducts form);
  ~UseByteProducts();
  UseByteProducts(const UseByteProducts&) = delete;
  UseByteProducts& operator=(const UseByteProducts&) = delete;

private:
  int previous;
};

// Two consecutive output rows from taps + 1 consecutive source rows at once,
// each source read once for both: out0[i] = sum over j < taps of
// product(srcs[j][i], k[j]) and out1[i] = sum over j < taps of
// product(srcs[j + 1][i], k[j]), each sum in double from zero, taps in
// order, so each equals what SumTapsAt gives for its rows alone.
void SumTapsAtPair(double* out0, double* out1, const double* const* srcs, int n, const double* k, int taps,
                   bool rounded) noexcept;

// Asks the first-level cache for the cache lines of the bytes [p, p + size),
// to be read soon.
inline void PrefetchLines(const void* p, int size) noexcept {
  const char* bytes = static_cast<const char*>(p);
  for (int b = 0; b < size; b += 64) __builtin_prefetch(bytes + b);
}

// out[i] = in[i] widened to double (exactly), for i in [0, n).
void Widen(double* out, const std::uint8_t* in, int n) noexcept;
void Widen(double* out, const int* in, int n) noexcept;
void Widen(double* out, const float* in, int n) noexcept;

// out[i] = acc[i] converted as CVGConvertChannel converts a double.
void Store(std::uint8_t* out, const double* acc, int n) noexcept;
void Store(int* out, const double* acc, int n) noexcept;
void Store(float* out, const double* acc, int n) noexcept;
void Store(double* out, const double* acc, int n) noexcept;

}  // namespace CVGConvolveKernels
