#pragma once
// Transport of trace lines to a monitor over a local datagram socket.
//
// A record is one datagram: the sender's process id (uint32), the byte count of
// the text including its terminating zero (uint32), then those bytes. When
// lines were lost before it, the text starts with the line "N trace lines
// lost" ("1 trace line lost") and a line end, followed by the line itself.

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

namespace tavo::platform {

class UnixSocketAddress;

// True when path is a socket owned by the effective user, in a folder owned by
// that user that neither group nor others may write.
bool TraceSocketTrusted(const char* path);

// How long a sender may wait for room in a monitor's queue: at most `most`
// of waiting in any span of `per`, whatever the monitor does.
struct TraceWaitBound {
  std::chrono::steady_clock::duration most = std::chrono::seconds(1);
  std::chrono::steady_clock::duration per = std::chrono::minutes(1);
};

// Sends records, each thread in turn. Where the monitor's queue has no room,
// it waits for room within its bound; a line that finds no room once the
// bound is reached is dropped and counted, and the count travels in the
// record of the next line that goes.
class TraceSender {
public:
  explicit TraceSender(TraceWaitBound bound = {});
  ~TraceSender();
  TraceSender(const TraceSender&) = delete;
  TraceSender& operator=(const TraceSender&) = delete;

  // Sends one record to the socket at path. Returns the number of text bytes
  // sent (count), or 0.
  int Send(const char* path, const char* text, std::uint32_t count);

private:
  using Clock = std::chrono::steady_clock;
  // Waits that ended between first and last, together.
  struct Spell {
    Clock::time_point first, last;
    Clock::duration waited;
  };
  enum class Outcome { kSent, kNoRoom, kFailed };

  Outcome SendRecord(const UnixSocketAddress& address, std::string_view note, const char* text,
                     std::uint32_t count);
  Clock::duration Allowed(Clock::time_point now);
  void Spend(Clock::time_point began, Clock::time_point ended);

  const TraceWaitBound bound_;
  const int fd_;
  std::mutex mutex_;
  // The waits of the last span of bound_.per, and their sum.
  std::deque<Spell> spells_;
  Clock::duration waited_{};
  std::uint64_t lost_ = 0;  // lines dropped since the last one that went
};

// Sends one record through the program's one sender, with the default bound
// (a second of waiting in any minute). Safe from any thread.
int TraceSocketSend(const char* path, const char* text, std::uint32_t count);

// Where a monitor listens by default: $XDG_RUNTIME_DIR/DOvoroza, else a
// folder of the user's under the temporary folder.
std::string DefaultTraceSocketPath();

}  // namespace tavo::platform
