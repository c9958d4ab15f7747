#pragma once
// Transport of trace lines to a monitor over a local datagram socket.
//
// A record is one datagram: the sender's process id (uint32), the byte count of
// the text including its terminating zero (uint32), then those bytes.

#include <cstdint>
#include <string>

namespace tavo::platform {

// True when path is a socket owned by the effective user, in a folder owned by
// that user that neither group nor others may write.
bool TraceSocketTrusted(const char* path);

// Sends one record. Where the monitor's queue has no room, waits for room
// while a budget of a second of waiting lasts; every record that goes earns
// a millisecond of it back. A line that finds no room once the budget is
// spent is dropped and counted, and the next line that goes is preceded by
// the line "N trace lines lost" ("1 trace line lost"). Safe from any thread.
// Returns the number of text bytes sent (count), or 0.
int TraceSocketSend(const char* path, const char* text, std::uint32_t count);

// Where a monitor listens by default: $XDG_RUNTIME_DIR/DOvoroza, else a
// folder of the user's under the temporary folder.
std::string DefaultTraceSocketPath();

}  // namespace tavo::platform
