#pragma once

#include <cstddef>

// Whether this program runs on AddressSanitizer's runtime. The sanitizer
// build compiles the test programs' own sources without its checks, while the
// code under test and the programs a test starts carry them; the link brings
// the runtime in, so a test asks for the runtime instead of the compiler's
// macro.
extern "C" {
// Parts of the runtime's interface; null where no sanitizer runtime is linked.
void __asan_init() __attribute__((weak));
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                               void (*free_hook)(const volatile void*)) __attribute__((weak));
}

inline bool UnderAddressSanitizer() { return __asan_init != nullptr; }
