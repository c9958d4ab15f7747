#pragma once
// Records the lines sent to the trace channel while it is installed, from
// any thread (lines of the pool's threads interleave).

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/Trace.h"

class TraceCapture : public CVGTraceSink {
public:
  TraceCapture() : previous(SetTraceSink(this)) {}
  ~TraceCapture() override { SetTraceSink(previous); }
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  bool Listening() override { return true; }
  int Deliver(const char* text, std::uint32_t count) override {
    const std::lock_guard<std::mutex> hold(deliver);
    lines.emplace_back(text, count - 1);
    return static_cast<int>(count);
  }
  const std::vector<std::string>& Lines() const { return lines; }
  // The lines so far, while other threads may still send more.
  std::vector<std::string> LinesSoFar() {
    const std::lock_guard<std::mutex> hold(deliver);
    return lines;
  }

  std::vector<std::string> lines;

private:
  CVGTraceSink* previous;
  std::mutex deliver;
};
