// The thread pool: every task once, exceptions back to the caller, calls
// that must not wait for the pool (nested, concurrent, single-threaded), and
// a pool whose thread starts are refused.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "core/CVGThreadPool.h"

TEST(ThreadPool, RunsEveryTaskOnceAcrossThreads) {
  for (int threads : {1, 2, 3, 8}) {
    CVGThreadPool pool(threads, 1);
    EXPECT_EQ(pool.Threads(), threads);
    for (int count : {0, 1, 5, 64}) {
      // Atomics can be neither copied nor moved, so the vector gets its full size at construction.
      // Exactly one hit per slot rules out both skipped and repeated tasks.
      std::vector<std::atomic<int>> hits(static_cast<std::size_t>(count));
      pool.Run(count, [&](int i) { ++hits[static_cast<std::size_t>(i)]; });
      for (const auto& h : hits) EXPECT_EQ(h.load(), 1) << threads << " threads, " << count << " tasks";
    }
  }
  // A size of zero is raised to one, since the calling thread counts as a thread of the pool.
  EXPECT_EQ(CVGThreadPool(0).Threads(), 1);
}

TEST(ThreadPool, RowsAreSplitIntoContiguousBandsCoveringAll) {
  CVGThreadPool pool(3, 10);
  // CVGParallelRows takes no pool argument; it uses the one installed for the calling thread.
  const CVGThreadPool::Use use(pool);
  for (int rows : {1, 2, 7, 100}) {
    for (std::size_t work : {std::size_t(5), std::size_t(1000)}) {
      std::vector<std::atomic<int>> hits(static_cast<std::size_t>(rows));
      std::atomic<int> bands{0};
      CVGParallelRows(rows, work, [&](int begin, int end) {
        ++bands;
        // A band is never empty, even when there are fewer rows than the pool would like bands.
        EXPECT_LT(begin, end);
        for (int y = begin; y < end; ++y) ++hits[static_cast<std::size_t>(y)];
      });
      for (const auto& h : hits) EXPECT_EQ(h.load(), 1);
      // Work below the pool's threshold of 10, or a single row, stays in one band. Otherwise there
      // are two bands per thread, capped by the rows: with three threads, 7 rows give 6 bands and
      // 2 rows give 2.
      EXPECT_EQ(bands.load(), work < 10 || rows == 1 ? 1 : std::min(6, rows)) << rows << " rows";
    }
  }
}

TEST(ThreadPool, FirstExceptionReachesTheCaller) {
  CVGThreadPool pool(4, 1);
  std::atomic<int> ran{0};
  EXPECT_THROW(pool.Run(16,
                        [&](int i) {
                          ++ran;
                          if (i == 3) throw std::runtime_error("task 3");
                        }),
               std::runtime_error);
  // Only an upper bound can be checked, because how many other tasks run around the throwing one
  // depends on timing.
  EXPECT_LE(ran.load(), 16);
  // The pool still works afterwards.
  std::atomic<int> after{0};
  pool.Run(8, [&](int) { ++after; });
  EXPECT_EQ(after.load(), 8);
}

TEST(ThreadPool, NestedAndConcurrentCallsDoNotWait) {
  CVGThreadPool pool(3, 1);
  std::atomic<int> inner{0};
  pool.Run(6, [&](int) {
    // The installed pool belongs to a thread, and a task may run on a worker, so each task
    // installs it for itself.
    const CVGThreadPool::Use use(pool);
    // Called from inside a task of the same pool: if it waited for workers that are busy with the
    // outer tasks, the test could hang. Six tasks of 4 rows each add up to 24.
    CVGParallelRows(4, 100, [&](int begin, int end) { inner += end - begin; });
  });
  EXPECT_EQ(inner.load(), 24);

  std::atomic<int> total{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t)
    callers.emplace_back([&] {
      // Four outside threads share one pool at the same time; each Run must finish its own five
      // tasks, whichever threads carry them out.
      for (int i = 0; i < 50; ++i) pool.Run(5, [&](int) { ++total; });
    });
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(total.load(), 4 * 50 * 5);
}

TEST(ThreadPool, UseInstallsAPoolForThisThreadOnly) {
  CVGThreadPool single(1), other(2);
  EXPECT_EQ(&CVGThreadPool::Current(), &CVGThreadPool::Shared());
  {
    const CVGThreadPool::Use a(single);
    EXPECT_EQ(&CVGThreadPool::Current(), &single);
    {
      const CVGThreadPool::Use b(other);
      EXPECT_EQ(&CVGThreadPool::Current(), &other);
    }
    // The end of the inner scope brings back the pool installed before it, not the shared one.
    EXPECT_EQ(&CVGThreadPool::Current(), &single);
    // Runs while a pool is installed here, yet the new thread still sees the shared one.
    std::thread([] { EXPECT_EQ(&CVGThreadPool::Current(), &CVGThreadPool::Shared()); }).join();
  }
  EXPECT_EQ(&CVGThreadPool::Current(), &CVGThreadPool::Shared());
  EXPECT_GE(CVGThreadPool::Shared().Threads(), 1);
}

// The shared pool's size: TAVO_THREADS when it is a whole number from 1 to
// 256, else the processors the process may run on.
TEST(ThreadPool, DefaultThreadsFollowTheSettingOrTheProcessors) {
  const char* before = std::getenv("TAVO_THREADS");
  // Copied because setenv and unsetenv may invalidate the pointer from getenv; later the pointer
  // serves only to tell whether the variable was set.
  const std::string kept = before != nullptr ? before : "";
  ::unsetenv("TAVO_THREADS");
  // Taken with the variable unset, this is the fallback that each rejected setting must also give.
  const int processors = CVGThreadPool::DefaultThreads();
  EXPECT_GE(processors, 1);
  // Covers both ends of the range and the values just outside. "2x" must be rejected as a whole,
  // not read as 2.
  const struct {
    const char* text;
    int threads;
  } cases[] = {{"3", 3}, {"1", 1}, {"256", 256}, {"0", processors}, {"257", processors},
               {"2x", processors}, {"-4", processors}, {"", processors}};
  for (const auto& c : cases) {
    ::setenv("TAVO_THREADS", c.text, 1);
    EXPECT_EQ(CVGThreadPool::DefaultThreads(), c.threads) << '"' << c.text << '"';
  }
  if (before != nullptr)
    ::setenv("TAVO_THREADS", kept.c_str(), 1);
  else
    ::unsetenv("TAVO_THREADS");
}

// A system that refuses thread starts (no memory or no thread left): the
// pool runs every task with the workers it could start, and with none on the
// calling thread alone; the refusal does not leave the constructor.
TEST(ThreadPool, RefusedThreadStartsLeaveThePoolWithTheWorkersItHas) {
  for (int granted : {0, 1, 3}) {
    SCOPED_TRACE(std::to_string(granted) + " starts granted");
    int asked = 0;
    const CVGThreadPool::ThreadStarter start = [&](std::function<void()> body) {
      // The refused call is counted too, so the count shows how many starts the constructor tried.
      if (++asked > granted) throw std::system_error(EAGAIN, std::generic_category(), "thread start refused");
      return std::thread(std::move(body));
    };
    std::unique_ptr<CVGThreadPool> pool;
    ASSERT_NO_THROW(pool = std::make_unique<CVGThreadPool>(8, 1, start));
    // The constructor stops at the first refusal: for a pool of 8 with 3 starts granted it asks 4
    // times, not 7.
    EXPECT_EQ(asked, granted + 1);
    // The workers that started plus the calling thread.
    EXPECT_EQ(pool->Threads(), granted + 1);
    // Parts follow the threads really there, two for each: 3 workers give 8 parts, while a pool
    // without workers does not split at all.
    EXPECT_EQ(pool->Parts(1000, 100), granted == 0 ? 1 : 2 * (granted + 1));
    std::vector<std::atomic<int>> hits(40);
    std::mutex seen;
    std::set<std::thread::id> threads;
    pool->Run(40, [&](int i) {
      ++hits[static_cast<std::size_t>(i)];
      // The hit counters are atomic, but the set is not and needs the lock.
      const std::lock_guard<std::mutex> l(seen);
      threads.insert(std::this_thread::get_id());
    });
    for (const auto& h : hits) EXPECT_EQ(h.load(), 1);
    // Fewer threads are allowed, since a quick one may take the tasks before another wakes.
    EXPECT_LE(threads.size(), static_cast<std::size_t>(granted + 1));
    if (granted == 0) {
      EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
    }
    // Exceptions still reach the caller, and the pool goes without waiting.
    EXPECT_THROW(pool->Run(8, [](int i) { if (i == 5) throw std::runtime_error("task 5"); }), std::runtime_error);
    // Destroyed in each round, so a destructor that waited for a worker that never started would
    // hang here.
    pool.reset();
  }
}
