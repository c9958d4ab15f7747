/*
 * Advances a 32-bit linear congruential state under a mutex, with one process-wide instance built
 * on first request.
 */
#include <chrono>

#include "export/ZELModelExport.h"

int ZELNameSuffixGenerator::Next() {
  std::lock_guard<std::mutex> guard(mutex);
  state = state * 214013u + 2531011u;
  // Bits 16 to 30 are returned: state 1 becomes 2745024, giving 41.
  return static_cast<int>((state >> 16) & 32767u);
}

std::shared_ptr<ZELNameSuffixGenerator> ZELNameSuffixGenerator::Shared() {
  static const std::shared_ptr<ZELNameSuffixGenerator> shared = [] {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    return std::make_shared<ZELNameSuffixGenerator>(static_cast<std::uint32_t>(seconds));
  }();
  return shared;
}
