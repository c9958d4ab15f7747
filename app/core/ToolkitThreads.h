#pragma once
// The toolkit's drawing threads, started with the program and kept.
//
// The toolkit draws in bands on the threads of its global pool and waits
// for them. A thread of that pool that cannot be started (no memory or no
// thread left) is waited for for ever, there and when the program ends. So
// the pool's few threads are started while the program starts, and stay:
// later drawing starts none.

#include <functional>
#include <string>

class QThreadPool;

// Hands one task to the pool (QThreadPool::start); a test gives one that
// fails.
using ToolkitTaskStart = std::function<void(QThreadPool& pool, std::function<void()> task)>;

// Makes the pool keep count threads for good and starts them, each held by a
// task until all have been handed out, so that each has a thread of its own.
// Empty, or why they could not all be started. No task is left held,
// whatever start throws; what it throws but a want of memory or a refused
// thread goes on to the caller.
std::string KeepToolkitThreads(QThreadPool& pool, int count, const ToolkitTaskStart& start = {});
