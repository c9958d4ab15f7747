// Linked into a tool with AllocationRecorder.cpp: when the environment's
// TAVO_REFUSE_REQUEST_OF_AT_LEAST holds a number of bytes, the tool's first
// request of at least that many is refused with std::bad_alloc, as a
// machine short of memory would refuse it.

#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "tests/support/AllocationRecorder.h"

namespace {

bool Arm() {
  const char* text = std::getenv("TAVO_REFUSE_REQUEST_OF_AT_LEAST");
  if (text == nullptr) return false;
  std::size_t bytes = 0;
  const char* end = text + std::strlen(text);
  const auto result = std::from_chars(text, end, bytes);
  if (result.ec != std::errc() || result.ptr != end || bytes == 0) return false;
  allocationrecorder::RefuseNextRequestOfAtLeast(bytes);
  return true;
}

[[maybe_unused]] const bool armed = Arm();

}  // namespace
