#pragma once
#include <cstddef>

namespace tavo::platform {

// Asks the system to back the untouched pages of a large block with large
// pages (2 MB), where it offers them: far fewer page faults on the first
// touch and fewer address-translation misses when the block is read at
// random. Only advice: the contents and their addresses do not change, and
// nothing happens where the system declines or the block is small.
void AdviseLargePages(void* block, std::size_t bytes);

// Hands the memory that the allocator holds free, in every thread's arena,
// back to the system. Large blocks freed on a pool's threads otherwise stay
// with each thread's arena, so that a loop over large images on n threads
// keeps about n of them after it ends.
void ReleaseFreeMemory();

}  // namespace tavo::platform
