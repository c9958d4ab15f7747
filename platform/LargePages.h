#pragma once
#include <cstddef>
#include <vector>

namespace tavo::platform {

// Asks the system to back the untouched pages of a large block with large
// pages (2 MB), where it offers them: far fewer page faults on the first
// touch and fewer address-translation misses when the block is read at
// random. Only advice: the contents and their addresses do not change, and
// nothing happens where the system declines or the block is small.
void AdviseLargePages(void* block, std::size_t bytes);

// Makes room for n elements in one block, its untouched pages advised for
// large pages before anything is written to them; nothing when the list
// already has the room.
template <class T>
void ReserveLarge(std::vector<T>& list, std::size_t n) {
  if (n <= list.capacity()) return;
  list.reserve(n);
  AdviseLargePages(list.data(), list.capacity() * sizeof(T));
}

// Hands the memory that the allocator holds free, in every thread's arena,
// back to the system. Large blocks freed on a pool's threads otherwise stay
// with each thread's arena, so that a loop over large images on n threads
// keeps about n of them after it ends.
void ReleaseFreeMemory();

}  // namespace tavo::platform
