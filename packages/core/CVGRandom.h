#pragma once
// The program's random generator: a linear congruential generator with
// per-thread state (starting at 1), so a seeded run repeats exactly.

#include <cstdint>

class CVGRandom {
public:
  static void Seed(std::uint32_t seed) noexcept;
  // The calling thread's state: Seed(State()) later repeats the draws that
  // follow now, so work split among threads can draw what one thread would.
  static std::uint32_t State() noexcept;
  // The next draw, 0 to 32767.
  static int Next() noexcept;
  static constexpr int Max = 32767;
};
