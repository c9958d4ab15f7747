#pragma once
// A trace sink that calls an action at the n-th trace line starting with a
// prefix, so that a test can cancel a run at a chosen point of its work;
// it counts the photographs the texture run merged ("image N ROI" lines).
// Lines may come from any thread; the action runs on the tracing one.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "core/Trace.h"

class TraceTrigger : public CVGTraceSink {
public:
  TraceTrigger(std::string prefix, int n, std::function<void()> action)
      : prefix(std::move(prefix)), n(n), action(std::move(action)), previous(SetTraceSink(this)) {}
  ~TraceTrigger() override { SetTraceSink(previous); }
  TraceTrigger(const TraceTrigger&) = delete;
  TraceTrigger& operator=(const TraceTrigger&) = delete;
  bool Listening() override { return true; }
  int Deliver(const char* text, std::uint32_t count) override {
    const std::string line(text, count > 0 ? count - 1 : 0);
    const bool mergeLine = line.rfind("image ", 0) == 0 && line.find(" ROI ") != std::string::npos;
    bool now = false;
    {
      const std::lock_guard<std::mutex> hold(mutex);
      if (mergeLine) ++merged;
      now = line.rfind(prefix, 0) == 0 && (prefix != "image " || mergeLine) && ++seen == n;
    }
    if (now) action();
    return static_cast<int>(count);
  }
  int Merged() {
    const std::lock_guard<std::mutex> hold(mutex);
    return merged;
  }
  // Whether the action ran.
  bool Fired() {
    const std::lock_guard<std::mutex> hold(mutex);
    return seen >= n;
  }

private:
  std::mutex mutex;
  std::string prefix;
  int n;
  int seen = 0;
  int merged = 0;
  std::function<void()> action;
  CVGTraceSink* previous;
};
