#pragma once
#include <cstdint>

namespace tavo::platform {

// Milliseconds of the steady clock, wrapping at 2^32.
std::uint32_t MillisecondClock();

}  // namespace tavo::platform
