#pragma once
// Hot loops compiled for several instruction sets, the widest the processor
// has picked when a loop is called: TAVO_KERNEL(name, (params), (args), body)
// defines `void name(params) noexcept` that calls `body<kVectorBytes>(args)`,
// where body is an always-inline function template holding the loop and
// kVectorBytes the width of the variant's vector registers: 64 for AVX-512,
// 32 for AVX2 and 16 for the baseline. A loop written on explicit vectors
// makes them that wide, so that they stay in registers (a vector wider than
// the variant's registers is split through the stack). On x86-64 with GCC the
// loop is compiled for all three; elsewhere for the baseline alone. Every
// variant computes the same values in the same order (the build forbids
// contracting operations into fused multiply-adds; where a variant forms a
// value by other operations, such as a rounding by exact additions or an
// addition on a multiply-add unit as x * 1 + y, it is the same value), so
// the choice never changes a result.

#include <vector>

#define TAVO_ALWAYS_INLINE inline __attribute__((always_inline))

enum class CVGKernelVariant { Base, Avx2, Avx512 };

namespace CVGKernelVariants {

// Whether this processor runs the variant (the baseline always; the others
// only where the build compiled them).
bool Runs(CVGKernelVariant variant) noexcept;

// The variants this processor runs, the baseline first.
std::vector<CVGKernelVariant> Available();

// "base", "avx2" or "avx512".
const char* Name(CVGKernelVariant variant) noexcept;

// The variant that the loops called on this thread run: the widest one the
// processor runs, unless a Use on this thread holds another.
CVGKernelVariant Current() noexcept;

// For tests and benchmarks: while it lives, the loops called on this thread
// run `variant`, which the processor must run (a failed check otherwise).
// Loops that a pool shares out to its workers run there with the widest, so
// a caller that needs one variant throughout installs a pool of one thread.
class Use {
public:
  explicit Use(CVGKernelVariant variant);
  ~Use();
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;

private:
  int previous;
};

}  // namespace CVGKernelVariants

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define TAVO_KERNEL(name, Params, args, body)                                                             \
  __attribute__((target("avx512f,prefer-vector-width=512"))) void name##512 Params noexcept { body<64> args; } \
  __attribute__((target("avx2"))) void name##256 Params noexcept { body<32> args; }                     \
  void name##Base Params noexcept { body<16> args; }                                                      \
  void name Params noexcept {                                                                             \
    switch (CVGKernelVariants::Current()) {                                                               \
      case CVGKernelVariant::Avx512: name##512 args; return;                                              \
      case CVGKernelVariant::Avx2: name##256 args; return;                                                \
      case CVGKernelVariant::Base: break;                                                                 \
    }                                                                                                     \
    name##Base args;                                                                                      \
  }
#else
#define TAVO_KERNEL(name, Params, args, body) \
  void name Params noexcept { body<16> args; }
#endif
