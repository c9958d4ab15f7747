#pragma once
// Scheduling of the calling thread.

namespace tavo::platform {

// Lowers the calling thread's priority one step below the program's (one
// nice step). A failure is ignored: the thread then runs at the program's
// priority.
void LowerCurrentThreadPriority() noexcept;

}  // namespace tavo::platform
