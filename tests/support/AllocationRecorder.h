#pragma once
// What a piece of work asks of the program's operator new: its largest
// single request, and the most bytes its requests held at once. A test
// program that uses this links AllocationRecorder.cpp among its own sources,
// which replaces operator new and delete for the whole program (the
// requests go on to malloc, so the sanitizers still see them). Memory taken
// by malloc directly (C libraries, some of the toolkit's) is not counted.

#include <cstddef>

namespace allocationrecorder {

struct Figures {
  std::size_t largest = 0;   // the largest single request, in bytes
  std::size_t peakHeld = 0;  // the most bytes held at once above what was held at the start
};

void Start();
Figures Stop();

// The next request of at least bytes (by operator new, on any thread) is
// refused with std::bad_alloc, once. Refused says whether it has been.
void RefuseNextRequestOfAtLeast(std::size_t bytes);
bool Refused();

// Every request of at least bytes is refused with std::bad_alloc, as under
// an address space too small for it, until the scope ends. Refusals counts
// them.
class RefusingRequestsOfAtLeast {
public:
  explicit RefusingRequestsOfAtLeast(std::size_t bytes);
  ~RefusingRequestsOfAtLeast();
  RefusingRequestsOfAtLeast(const RefusingRequestsOfAtLeast&) = delete;
  RefusingRequestsOfAtLeast& operator=(const RefusingRequestsOfAtLeast&) = delete;
  std::size_t Refusals() const;
};

// Runs work while recording; an exception passes out after recording stops.
template <class Work>
Figures Record(Work&& work) {
  Start();
  try {
    work();
  } catch (...) {
    Stop();
    throw;
  }
  return Stop();
}

}  // namespace allocationrecorder
