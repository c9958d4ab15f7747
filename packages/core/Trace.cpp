/*
 * Formats diagnostic lines and passes them to one process-wide sink held in an atomic pointer.
 * Null there stands for the default socket sink, built on first use. Trace loads the pointer once
 * per call, so a sink exchanged meanwhile does not split the listening check from the delivery.
 */
#include "core/Trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/TraceSocket.h"

namespace {

class SocketSink : public CVGTraceSink {
public:
  explicit SocketSink(std::string socketPath) : path(std::move(socketPath)) {}
  bool Listening() override {
    return !path.empty() && tavo::platform::TraceSocketTrusted(path.c_str());
  }
  int Deliver(const char* text, std::uint32_t count) override {
    return tavo::platform::TraceSocketSend(path.c_str(), text, count);
  }

private:
  std::string path;
};

CVGTraceSink* DefaultSink() {
  static SocketSink sink([] {  // reads TAVO_TRACE once
    const char* env = std::getenv("TAVO_TRACE");
    return std::string(env ? env : "");
  }());
  return &sink;
}

std::atomic<CVGTraceSink*> installed{nullptr};

}  // namespace

std::unique_ptr<CVGTraceSink> NewSocketTraceSink(std::string path) {
  return std::make_unique<SocketSink>(std::move(path));
}

// The pointer is not owned: a sink must outlive its installation and any Trace call that has
// already loaded it.
CVGTraceSink* SetTraceSink(CVGTraceSink* sink) {
  CVGTraceSink* previous = installed.exchange(sink);
  return previous ? previous : DefaultSink();
}

int Trace(const char* format, ...) {
  CVGTraceSink* sink = installed.load();
  if (sink == nullptr) sink = DefaultSink();
  if (!sink->Listening()) return 0;

  char buffer[1024];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return 0;
  // vsnprintf returns the full length even when it cuts the text: n = 2000 gives length 1023 and
  // 1024 bytes to deliver, n = 5 gives 6.
  std::uint32_t length = static_cast<std::uint32_t>(n) < sizeof buffer - 1
                             ? static_cast<std::uint32_t>(n)
                             : static_cast<std::uint32_t>(sizeof buffer - 1);
  return sink->Deliver(buffer, length + 1);
}
