/*
 * Advances a 32-bit state kept per thread and returns bits 16 to 30 of it.
 */
#include "core/CVGRandom.h"

namespace {
thread_local std::uint32_t state = 1;
}

void CVGRandom::Seed(std::uint32_t seed) noexcept { state = seed; }

std::uint32_t CVGRandom::State() noexcept { return state; }

int CVGRandom::Next() noexcept {
  // Wraps modulo 2^32; state 1 becomes 2745024, which draws 41.
  state = state * 214013u + 2531011u;
  return static_cast<int>((state >> 16) & 32767u);
}
