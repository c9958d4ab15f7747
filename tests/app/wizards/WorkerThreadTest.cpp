// The worker thread: its notices and their order, a throwing step, a silent
// run, a thread the system refuses, and the cooperative pause (never inside the engine lock; a paused
// worker's page that goes cancels, resumes and joins it). Also run under
// ThreadSanitizer (the tsan preset; see README).

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QObject>

#include <algorithm>
#include <atomic>
#include <functional>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "WizardTestSupport.h"
#include "core/CVGProgress.h"
#include "engine/ZEL.h"
#include "tests/support/TraceCapture.h"

namespace {

using namespace wizard_test;

class WorkerTestReceiver : public QObject, public CMessageReceiver {
public:
  std::intptr_t OnRegisteredMessage(RegisteredMessage message, std::uintptr_t wparam, std::intptr_t lparam) override {
    got.emplace_back(message, wparam, lparam);
    return 1;
  }
  bool Finished() const {
    return std::any_of(got.begin(), got.end(),
                       [](const auto& m) { return std::get<0>(m) == RegisteredMessage::WorkerThreadFinished; });
  }
  std::vector<std::tuple<RegisteredMessage, std::uintptr_t, std::intptr_t>> got;
};

class WorkerTestThread : public CWorkerThread {
public:
  explicit WorkerTestThread(std::function<bool()> work) : work_(std::move(work)) {}
  ~WorkerTestThread() override { StopAndJoin(); }

protected:
  bool DoWork() override { return work_(); }

private:
  std::function<bool()> work_;
};

// A worker on a system that refuses threads until allowed again.
class RefusedWorkerThread : public WorkerTestThread {
public:
  using WorkerTestThread::WorkerTestThread;
  std::function<void()> refusal;  // throws while threads are refused

protected:
  std::thread MakeThread(std::function<void()> run) override {
    if (refusal) refusal();
    return WorkerTestThread::MakeThread(std::move(run));
  }
};

bool WorkerTestWaitPaused(const CWorkerThread& worker) {
  for (int i = 0; i < 5000000 && !worker.IsPaused(); ++i) std::this_thread::yield();
  return worker.IsPaused();
}

TEST(WorkerThread, AThrowingStepFinishesWithZeroAndIsTraced) {
  TraceCapture trace;
  WorkerTestReceiver receiver;
  WorkerTestThread worker([]() -> bool { throw std::runtime_error("stand-in"); });
  ASSERT_TRUE(worker.Start(&receiver));
  ASSERT_TRUE(SpinUntil([&] { return receiver.Finished(); }));
  worker.CloseThreadHandle();
  ASSERT_EQ(receiver.got.size(), 1u);
  EXPECT_EQ(std::get<1>(receiver.got[0]), reinterpret_cast<std::uintptr_t>(static_cast<CWorkerThread*>(&worker)));
  EXPECT_EQ(std::get<2>(receiver.got[0]), 0);
  const std::vector<std::string> expected = {"add observer", "do work", "CWorkerThread::DoWork() threw uncaught exception"};
  EXPECT_EQ(trace.Lines(), expected);
}

// A thread the system refuses (no thread or no memory left): Start is
// false, nothing is posted, the failure names the thread and the cause, and
// a later start runs the work.
TEST(WorkerThread, AWorkerWhoseThreadIsRefusedSaysWhyAndCanStartLater) {
  const struct {
    const char* name;
    std::function<void()> refusal;
    std::string failure;
  } cases[] = {
      {"no thread left", [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); },
       "the step's worker thread could not be started: " +
           std::make_error_code(std::errc::resource_unavailable_try_again).message()},
      {"no memory left", [] { throw std::bad_alloc(); },
       "the step's worker thread could not be started: not enough memory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WorkerTestReceiver receiver;
    std::atomic<int> runs{0};
    RefusedWorkerThread worker([&] { return ++runs > 0; });
    worker.refusal = c.refusal;
    EXPECT_FALSE(worker.Start(&receiver));
    EXPECT_EQ(worker.WorkerFailure(), c.failure);
    EXPECT_FALSE(worker.IsRunning());
    EXPECT_FALSE(worker.HoldsThread());
    SpinUntil([] { return false; }, 20);
    EXPECT_TRUE(receiver.got.empty());
    worker.refusal = nullptr;
    ASSERT_TRUE(worker.Start(&receiver));
    ASSERT_TRUE(SpinUntil([&] { return receiver.Finished(); }));
    worker.CloseThreadHandle();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(worker.WorkerFailure(), "");
    EXPECT_EQ(std::get<2>(receiver.got.back()), 1);
  }
}

TEST(WorkerThread, EveryProgressNoticeComesBeforeTheFinishedNotice) {
  WorkerTestReceiver receiver;
  WorkerTestThread worker([] {
    CVGIterativeProgressReporter steps(100, "steps");
    for (int i = 0; i < 100; ++i) steps.NextIteration();
    return true;
  });
  ASSERT_TRUE(worker.Start(&receiver));
  ASSERT_TRUE(SpinUntil([&] { return receiver.Finished(); }));
  SpinUntil([] { return false; }, 20);
  worker.CloseThreadHandle();
  ASSERT_GE(receiver.got.size(), 101u);
  EXPECT_EQ(std::get<0>(receiver.got.back()), RegisteredMessage::WorkerThreadFinished);
  EXPECT_EQ(std::get<2>(receiver.got.back()), 1);
  int last = -1;
  for (std::size_t i = 0; i + 1 < receiver.got.size(); ++i) {
    const auto& [message, percent, level] = receiver.got[i];
    ASSERT_EQ(message, RegisteredMessage::UpdateThreadProgress);
    EXPECT_GE(static_cast<int>(percent), last);
    EXPECT_EQ(level, 0);
    last = static_cast<int>(percent);
  }
  EXPECT_EQ(last, 100);
  EXPECT_EQ(worker.LastPercent(), 100);
}

TEST(WorkerThread, WithoutAWindowTheWorkerRunsSilently) {
  std::atomic<int> steps{0};
  WorkerTestThread worker([&] {
    CVGIterativeProgressReporter reporter(50, "silent");
    for (int i = 0; i < 50; ++i, ++steps) reporter.NextIteration();
    return true;
  });
  ASSERT_TRUE(worker.Start(nullptr));
  ASSERT_TRUE(SpinUntil([&] { return !worker.IsRunning(); }));
  worker.CloseThreadHandle();
  EXPECT_EQ(steps.load(), 50);
  EXPECT_EQ(worker.LastPercent(), 0);
}

// A page whose worker is paused goes: the worker is cancelled, resumed and
// joined, and its step returns by itself.
TEST(WorkerThread, APausedWorkersPageThatGoesStopsAndJoinsIt) {
  std::atomic<bool> returned{false};
  std::atomic<bool> sawCancel{false};
  auto* page = new WorkerPage(3);
  page->script.reports = 1000000;
  page->script.atEnd = [&] {
    sawCancel = page->script.sawCancel.load();
    returned = true;
  };
  ASSERT_TRUE(page->StartProcessing());
  ASSERT_TRUE(SpinUntil([&] { return page->script.made > 0; }));
  page->Pause();
  ASSERT_TRUE(WorkerTestWaitPaused(*page));
  const int madeWhenPaused = page->script.made;
  SpinUntil([] { return false; }, 20);
  EXPECT_EQ(page->script.made.load(), madeWhenPaused);
  QElapsedTimer clock;
  clock.start();
  delete page;
  EXPECT_LT(clock.elapsed(), 5000);
  EXPECT_TRUE(returned.load());
  EXPECT_TRUE(sawCancel.load());
}

// The worker reports under the engine lock without pausing, pauses at its
// first report after the lock; while it waits, the GUI thread takes the
// lock and adds and removes a progress observer.
TEST(WorkerThread, APauseWaitsOutsideTheEngineLock) {
  ZEL zel;
  std::atomic<int> lockedReports{0};
  std::atomic<bool> inLock{false};
  std::atomic<bool> pauseAsked{false};
  std::atomic<int> afterLock{0};
  WorkerTestThread worker([&] {
    CVGIntervalProgressReporter step("locked step");
    {
      ZELLockGuard guard(zel.Data());
      inLock = true;
      while (!pauseAsked) std::this_thread::yield();
      for (int i = 1; i <= 20; ++i, ++lockedReports) step.SetPercent(static_cast<float>(i));
    }
    for (int i = 21; i <= 30; ++i, ++afterLock) step.SetPercent(static_cast<float>(i));
    return true;
  });
  WorkerTestReceiver receiver;
  ASSERT_TRUE(worker.Start(&receiver));
  ASSERT_TRUE(SpinUntil([&] { return inLock.load(); }));
  worker.Pause();
  pauseAsked = true;
  ASSERT_TRUE(WorkerTestWaitPaused(worker));
  EXPECT_EQ(lockedReports.load(), 20);
  EXPECT_EQ(afterLock.load(), 0);
  ASSERT_TRUE(zel.Data().lock.try_lock());
  zel.Data().lock.unlock();
  zel.LockModel();
  zel.UnlockModel();
  struct : CVGProgressObserver {
    void Update(CVGProgressState*) override {}
  } observer;
  CVGProgressManager::Instance().AddObserver(&observer, 0);
  CVGProgressManager::Instance().RemoveObserver(&observer);
  worker.Resume();
  ASSERT_TRUE(SpinUntil([&] { return receiver.Finished(); }));
  worker.CloseThreadHandle();
  EXPECT_EQ(afterLock.load(), 10);
  EXPECT_EQ(std::get<2>(receiver.got.back()), 1);
}

}  // namespace
