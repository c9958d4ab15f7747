/*
 * Learns from a lock file alone when the program has taken up the hand-over and when it has given
 * it back. The lock must first be seen and then be missing, and lockSeen in the session carries
 * that memory from tick to tick.
 */
#include "plugin/WaitForProgram.h"

namespace tavo::plugin {

bool LockExists(HandOverSession& session, FileSystem& files) {
  if (!files.Exists(session.lockPath)) return false;
  session.lockSeen = true;
  return true;
}

int PollSession(const HandOverSession& session, FileSystem& files) {
  // Without the lockSeen test, a program that has not yet made its lock would look finished.
  return session.lockSeen && !files.Exists(session.lockPath) ? 1 : 0;
}

int WaitForProgram(Host& host, HandOverSession& session, FileSystem& files, const RgbImage* preview,
                   std::vector<WaitEvent>* events) {
  auto note = [&](int tick, const char* what) {
    if (events != nullptr) events->push_back({tick, what});
  };
  int result = kWaitNoDialog;
  if (!host.OpenWaitDialog(preview)) return result;
  result = 0;
  note(0, "dialog");
  bool relabelled = false;
  for (int tick = 1;; ++tick) {
    if (!host.WaitTick(kWaitPeriod)) {
      host.CloseWaitDialog();
      note(tick, "cancelled");
      return kWaitCancelled;
    }
    // Polling comes before the search for a new lock, so a lock first seen at tick 3 can end the
    // wait at tick 4 at the earliest.
    const int r = PollSession(session, files);
    if (!relabelled && LockExists(session, files)) {
      host.ShowGotoButton();
      relabelled = true;
      note(tick, "lock seen");
    }
    if (r != 0) {
      result = r;
      host.CloseWaitDialog();
      note(tick, "finished");
      return result;
    }
  }
}

}  // namespace tavo::plugin
