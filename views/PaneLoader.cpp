/*
 * Decodes a photograph step by step, first on the GUI thread within a time budget, then on a
 * thread that hands each chunk back through the queue. Start stops the previous load, uploads what
 * the budget allows and leaves the rest to LoadRemaining; Deliver, run by Drain, uploads through
 * the same UploadOnGuiThread. Both threads share a Run, held by shared_ptr so that a queued call
 * can outlive the load that posted it. Drain has to keep running on the GUI thread, or the loader
 * thread sleeps on its first posted chunk until an abort.
 */
#include "views/PaneLoader.h"

#include <exception>
#include <system_error>
#include <utility>

#include "core/Trace.h"

// ---- the queue

CPaneLoadQueue::CPaneLoadQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

void CPaneLoadQueue::Post(std::function<void()> call) {
  bool wasEmpty = false;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    wasEmpty = calls_.empty();
    calls_.push_back(std::move(call));
  }
  // Only the change from empty to filled wakes: three posts before one drain give one wake, and
  // that drain runs all three. The call is made after the lock is released, so wake_ may itself
  // use the queue.
  if (wasEmpty && wake_) wake_();
}

int CPaneLoadQueue::Drain() {
  std::vector<std::function<void()>> calls;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Swapping the list out lets the calls run without the lock, so a call may post again; what it
    // posts waits for the next drain.
    calls.swap(calls_);
  }
  for (auto& call : calls) call();
  return static_cast<int>(calls.size());
}

// ---- one load

struct CPaneLoader::Run {
  std::uint64_t generation = 0;
  // The loader that started this load; cleared when it goes (GUI thread).
  CPaneLoader* owner = nullptr;
  std::unique_ptr<CPaneChunkSource> source;
  std::atomic<bool> abort{false};
  // The source stepped to its end.
  std::atomic<bool> completed{false};
  std::atomic<bool> threadRunning{false};
  std::mutex mutex;
  std::condition_variable changed;
  // Under mutex: chunks posted and taken, and the thread's end.
  std::uint64_t posted = 0;
  std::uint64_t taken = 0;
  bool finished = false;

  void RaiseAbort() {
    // The flag is set before the mutex is briefly taken and the notification sent. A waiter that
    // has tested the flag but is not yet asleep still holds the mutex, so the notification cannot
    // slip past it.
    abort.store(true);
    if (source && !completed.load()) source->Abort();
    { std::lock_guard<std::mutex> hold(mutex); }
    changed.notify_all();
  }
};

CPaneLoader::CPaneLoader(CPaneLoadTarget& paneTarget, CPaneLoadQueue& loadQueue)
    : target(paneTarget), queue(loadQueue) {}

CPaneLoader::~CPaneLoader() {
  Stop();
  // Queued calls may still hold this run; with no owner, Deliver uploads nothing and only counts
  // the chunk as taken.
  if (current) current->owner = nullptr;
}

bool CPaneLoader::IsLoading() const { return current && current->threadRunning.load(); }

bool CPaneLoader::IsComplete() const {
  if (!current || !current->completed.load()) return false;
  std::lock_guard<std::mutex> hold(current->mutex);
  return current->taken >= current->posted;
}

void CPaneLoader::Abort() {
  if (current) current->RaiseAbort();
}

bool CPaneLoader::Stop(std::chrono::milliseconds bound) {
  if (!current) return true;
  const std::shared_ptr<Run> run = current;
  // The abort must precede the wait: the thread may be sleeping until this very thread takes its
  // chunk, which cannot happen while Stop blocks.
  run->RaiseAbort();
  bool inTime = true;
  if (thread.joinable()) {
    {
      std::unique_lock<std::mutex> lock(run->mutex);
      inTime = run->changed.wait_for(lock, bound, [&run] { return run->finished; });
    }
    if (!inTime) Trace("failed to wait for thread");
    // Aborted, the thread steps at most once more and never waits for this
    // thread again: the join ends.
    thread.join();
  }
  run->threadRunning.store(false);
  // Comes after the join because Release must not overlap a step. Runs that Start gave up on are
  // marked completed too, so their source is not released a second time.
  if (!run->completed.load() && run->source) run->source->Release();
  const int b = back.load();
  if (!target.IsTextureWhole(b)) target.DiscardPartialFill(b);
  return inTime;
}

bool CPaneLoader::UploadOnGuiThread(const PaneChunk& chunk, bool& swapped) {
  swapped = false;
  const int b = back.load();
  if (!target.UploadChunk(b, chunk)) {
    needsReload.store(true);
    return false;
  }
  if (target.IsTextureWhole(b)) {
    // The whole texture b becomes the front one, and later chunks go into the other: with b = 0,
    // back turns 1 and OnSwap receives 0.
    back.store(1 - b);
    swapped = true;
    target.OnSwap(b);
  }
  return true;
}

CPaneLoader::Outcome CPaneLoader::Start(std::unique_ptr<CPaneChunkSource> source, bool force) {
  // Also joins the old thread, which the assignment to thread further down relies on: assigning
  // over a joinable std::thread ends the program.
  Stop();
  if (current) current->owner = nullptr;
  auto run = std::make_shared<Run>();
  run->generation = ++generation;
  run->owner = this;
  run->source = std::move(source);
  current = run;
  needsReload.store(false);
  const int b = back.load();
  if (!target.IsTextureWhole(b)) target.DiscardPartialFill(b);

  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  bool more = true;
  for (;;) {
    PaneChunk chunk;
    try {
      more = run->source->Next(chunk);
    } catch (const std::exception& error) {
      Trace("loading failed: %s", error.what());
      run->source->Release();
      run->completed.store(true);
      return Outcome::Failed;
    }
    if (chunk.pixels != nullptr) {
      bool swapped = false;
      if (!UploadOnGuiThread(chunk, swapped)) {
        if (more) run->source->Release();
        run->completed.store(true);
        return Outcome::Failed;
      }
      const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      // Both limits must be passed. With 10 and 40 ms, 15 ms elapsed and a mean redraw of 30 ms
      // make 45 and count as slow; a mean of 20 makes 35 and loading goes on.
      const bool slow = elapsed > queue.BudgetFirst() && elapsed + queue.MeanRedrawTime() > queue.BudgetTotal();
      // A whole level is drawn here only if it is the last one or time has run out; otherwise the
      // next level is decoded straight away.
      if (swapped && (!more || slow)) {
        const auto drawStart = Clock::now();
        needsRedraw.store(true);
        target.RedrawNow();
        queue.AddRedrawTime(std::chrono::duration<double, std::milli>(Clock::now() - drawStart).count());
        break;
      }
      // Over the budget inside a level: the thread goes on with it, so that
      // a large level never holds the GUI thread.
      if (slow && more) break;
    }
    if (!more || force) break;
  }
  if (!more) {
    run->completed.store(true);
    Trace("Finished loading without threading!");
    return Outcome::Finished;
  }
  run->threadRunning.store(true);
  try {
    // The thread gets the run and the queue but not the loader itself, so the queue has to outlive
    // the thread.
    thread = MakeThread([run, queue = &queue] { LoadRemaining(run, queue); });
  } catch (const std::exception& error) {
    // No thread (std::system_error) or no memory for it (std::bad_alloc).
    run->threadRunning.store(false);
    Trace("thread failed!!!!! %s", error.what());
    run->source->Release();
    run->completed.store(true);
    return Outcome::Failed;
  }
  Trace("thread resumed");
  return Outcome::Threaded;
}

std::thread CPaneLoader::MakeThread(std::function<void()> run) { return std::thread(std::move(run)); }

void CPaneLoader::LoadRemaining(std::shared_ptr<Run> run, CPaneLoadQueue* queue) {
  try {
    while (!run->abort.load()) {
      PaneChunk chunk;
      const bool more = run->source->Next(chunk);
      if (run->abort.load()) break;
      if (chunk.pixels != nullptr) {
        std::uint64_t ticket = 0;
        {
          std::lock_guard<std::mutex> hold(run->mutex);
          // Tickets count from 1, so the wait below ends once taken reaches this chunk's number,
          // whether or not its upload was carried out.
          ticket = ++run->posted;
        }
        queue->Post([run, chunk, ticket] { Deliver(run, chunk, ticket); });
        std::unique_lock<std::mutex> lock(run->mutex);
        run->changed.wait(lock, [&] { return run->taken >= ticket || run->abort.load(); });
      }
      if (!more) {
        run->completed.store(true);
        break;
      }
    }
  } catch (const std::exception& error) {
    Trace("loading failed: %s", error.what());
  }
  {
    std::lock_guard<std::mutex> hold(run->mutex);
    // Reached after a caught exception as well, so that the timed wait in Stop ends without
    // running to its bound.
    run->finished = true;
  }
  run->threadRunning.store(false);
  run->changed.notify_all();
  // Wakes the GUI thread for a redraw after the end.
  queue->Post([] {});
}

void CPaneLoader::Deliver(const std::shared_ptr<Run>& run, const PaneChunk& chunk, std::uint64_t ticket) {
  CPaneLoader* owner = run->owner;
  // A call left from a stopped or replaced load fails this test, and its pixels are not read,
  // since their buffer may be gone. It still goes on to raise taken.
  if (owner != nullptr && owner->current == run && !run->abort.load()) {
    bool swapped = false;
    if (!owner->UploadOnGuiThread(chunk, swapped)) {
      run->RaiseAbort();
    } else if (swapped) {
      owner->needsRedraw.store(true);
      owner->target.RequestRedraw();
    }
  }
  {
    std::lock_guard<std::mutex> hold(run->mutex);
    if (run->taken < ticket) run->taken = ticket;
  }
  run->changed.notify_all();
}
