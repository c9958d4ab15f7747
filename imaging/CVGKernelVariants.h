#pragma once
// Hot loops compiled for several instruction sets, the widest the processor
// has picked once: TAVO_KERNEL(name, (params), (args), body) defines
// `void name(params) noexcept` that calls `body(args)`, where body is an
// always-inline function (template) holding the loop. On x86-64 with GCC the
// loop is compiled for AVX-512, AVX2 and the baseline. Every variant performs
// the same IEEE operations in the same order (the build forbids contracting
// them into fused multiply-adds), so the choice never changes a result.

#define TAVO_ALWAYS_INLINE inline __attribute__((always_inline))

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define TAVO_KERNEL(name, Params, args, body)                                   \
  __attribute__((target("avx512f,prefer-vector-width=512"))) void name##512 Params noexcept { body args; } \
  __attribute__((target("avx2"))) void name##256 Params noexcept { body args; } \
  void name##Base Params noexcept { body args; }                                \
  using name##Fn = void(*) Params noexcept;                                     \
  name##Fn Pick##name() noexcept {                                              \
    __builtin_cpu_init();                                                       \
    if (__builtin_cpu_supports("avx512f")) return name##512;                    \
    if (__builtin_cpu_supports("avx2")) return name##256;                       \
    return name##Base;                                                          \
  }                                                                             \
  void name Params noexcept {                                                   \
    static const name##Fn f = Pick##name();                                     \
    f args;                                                                     \
  }
#else
#define TAVO_KERNEL(name, Params, args, body) \
  void name Params noexcept { body args; }
#endif
