#pragma once
#include <cstddef>

namespace tavo::platform {

// Asks the system to back the untouched pages of a large block with large
// pages (2 MB), where it offers them: far fewer page faults on the first
// touch and fewer address-translation misses when the block is read at
// random. Only advice: the contents and their addresses do not change, and
// nothing happens where the system declines or the block is small.
void AdviseLargePages(void* block, std::size_t bytes);

}  // namespace tavo::platform
