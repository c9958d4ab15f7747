/*
 * Runs one shared loop at a time on a fixed set of workers, with the calling thread taking tasks
 * too. Run publishes the task and count under lock, raises job and wakes the workers; the caller
 * and the woken workers draw indices from next in RunTasks until none are left. Run then clears
 * the job, so a worker that wakes late finds nothing to do. Thread-local variables hold the pool a
 * thread has chosen and whether it is inside a task.
 */
#include "core/CVGThreadPool.h"

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>

#include "core/Trace.h"

namespace {

thread_local CVGThreadPool* current = nullptr;
// True while the thread runs a task of some pool: its loops then run where
// they are.
thread_local bool insideTask = false;

// Puts back the earlier value rather than false, so a nested inline loop does not clear the flag
// while the outer task still runs.
class InsideTask {
public:
  InsideTask() noexcept : previous(insideTask) { insideTask = true; }
  ~InsideTask() { insideTask = previous; }
  InsideTask(const InsideTask&) = delete;
  InsideTask& operator=(const InsideTask&) = delete;

private:
  bool previous;
};

}  // namespace

CVGThreadPool::CVGThreadPool(int threads, std::size_t minimumWork, const ThreadStarter& start)
    : threads(std::max(threads, 1)), minimumWork(minimumWork) {
  workers.reserve(static_cast<std::size_t>(this->threads - 1));
  for (int i = 1; i < this->threads; ++i) {
    try {
      if (start)
        workers.push_back(start([this] { Work(); }));
      else
        workers.emplace_back([this] { Work(); });
    } catch (const std::system_error& e) {
      // Out of memory or of threads: the loops run on the workers there are.
      Trace("thread pool: %d of %d threads started: %s", i, this->threads, e.what());
      break;
    } catch (const std::bad_alloc&) {
      Trace("thread pool: %d of %d threads started: out of memory", i, this->threads);
      break;
    }
  }
  // With 4 threads asked for and the second start refused, one worker and the caller give 2.
  this->threads = static_cast<int>(workers.size()) + 1;
}

CVGThreadPool::~CVGThreadPool() {
  {
    // Setting stopping under lock means a worker between testing its condition and falling asleep
    // cannot miss the wake-up.
    const std::lock_guard<std::mutex> l(lock);
    stopping = true;
  }
  wake.notify_all();
  for (std::thread& t : workers) t.join();
}

int CVGThreadPool::Parts(std::size_t work, int items) const noexcept {
  if (threads <= 1 || items <= 1 || work < minimumWork) return 1;
  // 4 threads and 100 rows give 8 parts; 5 rows give 5.
  return std::min(2 * threads, items);
}

void CVGThreadPool::Run(int count, const std::function<void(int)>& task) {
  if (count <= 0) return;
  std::unique_lock<std::mutex> caller(callers, std::defer_lock);
  // insideTask is tested before try_lock because the thread may already hold callers, and a
  // std::mutex must not be tried again by its owner.
  if (workers.empty() || count == 1 || insideTask || !caller.try_lock()) {
    const InsideTask inside;
    for (int i = 0; i < count; ++i) task(i);
    return;
  }
  {
    const std::lock_guard<std::mutex> l(lock);
    this->task = &task;
    this->count = count;
    next = 0;
    failure = nullptr;
    ++job;
  }
  wake.notify_all();
  RunTasks();
  std::exception_ptr e;
  {
    std::unique_lock<std::mutex> l(lock);
    // next reaches count when the last task is handed out, not when it ends; running must also be
    // 0 because workers still use the caller's task object until then.
    done.wait(l, [this] { return next >= this->count && running == 0; });
    e = failure;
    failure = nullptr;
    this->task = nullptr;
    this->count = 0;
    next = 0;
  }
  if (e) std::rethrow_exception(e);
}

void CVGThreadPool::RunTasks() {
  const InsideTask inside;
  std::unique_lock<std::mutex> l(lock);
  while (next < count) {
    if (failure) {
      // Moving next to the end stops the other threads from starting tasks as well.
      next = count;
      break;
    }
    const int i = next++;
    const std::function<void(int)>* t = task;
    ++running;
    l.unlock();
    std::exception_ptr e;
    try {
      (*t)(i);
    } catch (...) {
      e = std::current_exception();
    }
    l.lock();
    --running;
    if (e && !failure) failure = e;
  }
  if (running == 0) done.notify_all();
}

void CVGThreadPool::Work() {
  unsigned seen = 0;
  std::unique_lock<std::mutex> l(lock);
  for (;;) {
    // Comparing job numbers lets a worker that was busy during the notification still find the new
    // job, and keeps it from joining the same one twice.
    wake.wait(l, [&] { return stopping || job != seen; });
    if (stopping) return;
    seen = job;
    l.unlock();
    RunTasks();
    l.lock();
  }
}

int CVGThreadPool::DefaultThreads() {
  // TAVO_THREADS, a whole number from 1 to 256, for tests and benchmarks.
  if (const char* text = std::getenv("TAVO_THREADS"); text != nullptr && *text != '\0') {
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    if (end != nullptr && *end == '\0' && n >= 1 && n <= 256) return static_cast<int>(n);
  }
  // The processors the process may run on (taskset narrows them).
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

CVGThreadPool& CVGThreadPool::Shared() {
  static CVGThreadPool pool(DefaultThreads());
  return pool;
}

CVGThreadPool& CVGThreadPool::Current() { return current != nullptr ? *current : Shared(); }

CVGThreadPool::Use::Use(CVGThreadPool& pool) noexcept : previous(current) { current = &pool; }

CVGThreadPool::Use::~Use() { current = previous; }
