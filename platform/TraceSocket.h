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

// Sends one record, waiting up to a quarter of a second for room in the
// monitor's queue; a monitor that makes it wait longer is taken as stuck,
// and its lines are dropped where there is no room at once until one goes
// again. Returns the number of text bytes sent (count), or 0.
int TraceSocketSend(const char* path, const char* text, std::uint32_t count);

// Where a monitor listens by default: $XDG_RUNTIME_DIR/DOvoroza, else a
// folder of the user's under the temporary folder.
std::string DefaultTraceSocketPath();

}  // namespace tavo::platform
