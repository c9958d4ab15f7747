/*
 * Passes memory hints to the kernel and the C library, and does nothing where the platform lacks
 * them.
 */
#include "platform/LargePages.h"

#include <cstdint>

#include <sys/mman.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tavo::platform {

void AdviseLargePages(void* block, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t Large = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(block);
  // The whole large pages inside the block.
  const std::uintptr_t first = (begin + Large - 1) & ~(Large - 1);
  // Rounded down, so a block from 1 MB to 5 MB is advised only from 2 MB to 4 MB.
  const std::uintptr_t last = (begin + bytes) & ~(Large - 1);
  if (block == nullptr || last <= first) return;
  madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)block;
  (void)bytes;
#endif
}

void ReleaseFreeMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace tavo::platform
