/*
 * Truncates steady-clock milliseconds to 32 bits, so differences between readings hold only modulo
 * 2^32.
 */
#include "platform/Clock.h"

#include <chrono>

namespace tavo::platform {

std::uint32_t MillisecondClock() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<std::uint32_t>(ms.count());
}

}  // namespace tavo::platform
