#pragma once
// A small pool of worker threads for loops whose result does not depend on
// how their work is split (the rows of an image).
//
// A loop asks for the pool of its thread with CVGThreadPool::Current(): the
// process's shared pool, sized by the processors it may use, unless the
// thread installed another one with CVGThreadPool::Use (a pool of one thread
// runs every loop on the calling thread). A call that arrives while the pool is busy with
// another caller's loop, or from inside one of its own tasks, runs on the
// calling thread: the pool never waits for itself. A pool whose worker
// threads the system refuses (no memory or no thread left) runs with those
// it could start, or with none on the calling thread alone.

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class CVGThreadPool {
public:
  // Work (in the loop's own units, e.g. pixels) below which a loop is not
  // split.
  static constexpr std::size_t kDefaultMinimumWork = std::size_t(1) << 16;

  // Starts a worker thread that runs body; throws std::system_error when
  // the system refuses one.
  using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

  // threads >= 1 (smaller counts mean 1): the calling thread and threads - 1
  // workers, as many of them as start can start (the first refusal ends the
  // starting). start: std::thread by default.
  explicit CVGThreadPool(int threads, std::size_t minimumWork = kDefaultMinimumWork,
                         const ThreadStarter& start = {});
  ~CVGThreadPool();
  CVGThreadPool(const CVGThreadPool&) = delete;
  CVGThreadPool& operator=(const CVGThreadPool&) = delete;

  // The calling thread and the workers that started.
  int Threads() const noexcept { return threads; }
  std::size_t MinimumWork() const noexcept { return minimumWork; }

  // Runs task(i) for every i in [0, count) on the calling thread and the
  // workers and returns when all have ended. The first exception a task
  // throws is rethrown here once every started task has ended; tasks not yet
  // started are then skipped.
  void Run(int count, const std::function<void(int)>& task);

  // How many parts a loop of `work` units over `items` items (rows) should be
  // split into: 1 when the pool has one thread or the work is small, else at
  // most twice the threads and never more than the items.
  int Parts(std::size_t work, int items) const noexcept;

  // The shared pool's size: TAVO_THREADS when it holds a whole number from 1
  // to 256 (for tests and benchmarks), else the number of processors the
  // process may run on.
  static int DefaultThreads();
  // The pool sized by DefaultThreads (created on first use).
  static CVGThreadPool& Shared();
  // The pool the calling thread's loops use.
  static CVGThreadPool& Current();

  // While it lives, the calling thread's loops use `pool`.
  class Use {
  public:
    explicit Use(CVGThreadPool& pool) noexcept;
    ~Use();
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

  private:
    CVGThreadPool* previous;
  };

private:
  void Work();
  void RunTasks();

  int threads;
  const std::size_t minimumWork;
  std::vector<std::thread> workers;

  std::mutex callers;  // held by the caller whose loop the pool runs
  std::mutex lock;     // guards the job below
  std::condition_variable wake, done;
  const std::function<void(int)>* task = nullptr;
  int count = 0;
  int next = 0;
  int running = 0;      // workers inside the current job
  unsigned job = 0;     // increases with every job
  bool stopping = false;
  std::exception_ptr failure;
};

// Splits the rows [0, rows) into contiguous bands and runs band(begin, end)
// for each on the current pool; `work` is the loop's total work (e.g.
// pixels), which decides whether it is split at all.
template <class F>
void CVGParallelRows(int rows, std::size_t work, F&& band) {
  if (rows <= 0) return;
  CVGThreadPool& pool = CVGThreadPool::Current();
  const int parts = pool.Parts(work, rows);
  if (parts <= 1) {
    band(0, rows);
    return;
  }
  pool.Run(parts, [&](int i) {
    const int begin = static_cast<int>(static_cast<long long>(rows) * i / parts);
    const int end = static_cast<int>(static_cast<long long>(rows) * (i + 1) / parts);
    if (begin < end) band(begin, end);
  });
}
