// The program's operator new and delete, counting bytes held (by the
// allocator's usable size, the same at a block's allocation and release).

#include "tests/support/AllocationRecorder.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> recording{false};
std::atomic<std::size_t> largest{0};
std::atomic<std::size_t> held{0};
std::atomic<std::size_t> heldAtStart{0};
std::atomic<std::size_t> peak{0};
// 0: no request is to be refused.
std::atomic<std::size_t> refuseFrom{0};
std::atomic<bool> refused{false};
// 0: none; else every request of at least this many bytes is refused.
std::atomic<std::size_t> refuseEveryFrom{0};
std::atomic<std::size_t> everyRefused{0};

void RaiseTo(std::atomic<std::size_t>& mark, std::size_t value) {
  std::size_t seen = mark.load(std::memory_order_relaxed);
  while (value > seen && !mark.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

void* Allocate(std::size_t size) {
  std::size_t from = refuseFrom.load(std::memory_order_relaxed);
  if (from != 0 && size >= from && refuseFrom.compare_exchange_strong(from, 0)) {
    refused = true;
    throw std::bad_alloc();
  }
  const std::size_t every = refuseEveryFrom.load(std::memory_order_relaxed);
  if (every != 0 && size >= every) {
    ++everyRefused;
    throw std::bad_alloc();
  }
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  const std::size_t now = held.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
  if (recording.load(std::memory_order_relaxed)) {
    RaiseTo(largest, size);
    RaiseTo(peak, now);
  }
  return p;
}

void Release(void* p) noexcept {
  if (p == nullptr) return;
  held.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
  std::free(p);
}

}  // namespace

// Every form of the unaligned operators is replaced, the nothrow ones too
// (the standard library's temporary buffers use them): a block must be
// released by the allocator that made it.
void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }

namespace allocationrecorder {

void Start() {
  largest = 0;
  heldAtStart = held.load();
  peak = heldAtStart.load();
  recording = true;
}

void RefuseNextRequestOfAtLeast(std::size_t bytes) {
  refused = false;
  refuseFrom = bytes;
}

bool Refused() { return refused.load(); }

RefusingRequestsOfAtLeast::RefusingRequestsOfAtLeast(std::size_t bytes) {
  everyRefused = 0;
  refuseEveryFrom = bytes;
}

RefusingRequestsOfAtLeast::~RefusingRequestsOfAtLeast() { refuseEveryFrom = 0; }

std::size_t RefusingRequestsOfAtLeast::Refusals() const { return everyRefused.load(); }

Figures Stop() {
  recording = false;
  const std::size_t start = heldAtStart.load();
  const std::size_t top = peak.load();
  return {largest.load(), top > start ? top - start : 0};
}

}  // namespace allocationrecorder
