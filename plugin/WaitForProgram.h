#pragma once
// Waiting for the program: the lock-file protocol seen from the plug-in.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "plugin/PluginHost.h"

namespace tavo::plugin {

// Results of the wait.
inline constexpr int kWaitNoDialog = -50;     // the waiting dialog could not be shown
inline constexpr int kWaitFinished = 1;       // the lock was seen and is gone again
inline constexpr int kWaitCancelled = -128;   // the user pressed Cancel

inline constexpr std::chrono::milliseconds kWaitPeriod{100};

struct HandOverSession {
  std::filesystem::path listPath;
  std::filesystem::path lockPath;
  bool lockSeen = false;
};

// True when the session's lock file exists; then marks it seen.
bool LockExists(HandOverSession& session, FileSystem& files);
// 1 when the lock was seen before and no longer exists, else 0.
int PollSession(const HandOverSession& session, FileSystem& files);

// One event of the wait, for the hand-over's record.
struct WaitEvent {
  int tick = 0;        // timer periods since the dialog opened
  std::string what;    // "dialog", "lock seen", "finished", "cancelled"
};

// Shows the waiting dialog and polls at every timer period: a tick first
// polls (ending the wait with 1 once a lock seen at an earlier tick has
// gone), then, until the button has been relabelled, looks for the lock and
// relabels the button when it is there. A lock that comes and goes between
// two ticks is never seen. Returns 1 (finished), -128 (cancelled) or -50
// (no dialog).
int WaitForProgram(Host& host, HandOverSession& session, FileSystem& files, const RgbImage* preview,
                   std::vector<WaitEvent>* events = nullptr);

}  // namespace tavo::plugin
