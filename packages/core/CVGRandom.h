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

// While it lives, the calling thread draws from a sequence seeded with seed;
// afterwards its generator goes on as if nothing had been drawn, so a run
// repeats exactly on whichever thread it runs and leaves other runs alone.
class CVGRandomRun {
public:
  explicit CVGRandomRun(std::uint32_t seed) noexcept : saved(CVGRandom::State()) { CVGRandom::Seed(seed); }
  ~CVGRandomRun() { CVGRandom::Seed(saved); }
  CVGRandomRun(const CVGRandomRun&) = delete;
  CVGRandomRun& operator=(const CVGRandomRun&) = delete;

private:
  std::uint32_t saved;
};
