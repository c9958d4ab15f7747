#pragma once
// Millisecond lap timer.

#include <cstdint>

class CVGTimer {
public:
  using Clock = std::uint32_t (*)();

  // clock: the millisecond counter (default: the steady clock, wrapping at 2^32).
  explicit CVGTimer(Clock clock = nullptr);
  virtual ~CVGTimer() = default;

  void Start();
  void Lap();
  // Seconds since the previous reading; laps first.
  double ElapsedSeconds();

private:
  Clock clock;
  std::uint32_t previous;
  std::uint32_t current;
};
