/*
 * Measures the time between successive clock readings: each lap moves the current reading to
 * previous and takes a new one.
 */
#include "core/CVGTimer.h"

#include "platform/Clock.h"

CVGTimer::CVGTimer(Clock c) : clock(c ? c : &tavo::platform::MillisecondClock) { Start(); }

void CVGTimer::Start() { previous = current = clock(); }

void CVGTimer::Lap() {
  previous = current;
  current = clock();
}

double CVGTimer::ElapsedSeconds() {
  Lap();
  // From 4294967290 to 10 the subtraction gives 16 ms.
  std::uint32_t ms = current - previous;  // unsigned: one wrap still gives the interval
  return ms * 0.001;
}
