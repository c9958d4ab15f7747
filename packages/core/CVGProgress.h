#pragma once
// Progress reporting with cancellation.
//
// Long operations build scoped reporters that nest in the order they begin;
// each maps the percentage of its active sub-step into its own range. The one
// manager keeps the stack of active reporters and the observers registered per
// nesting level. Observers hear of a reporter only when its whole percentage
// changes, when a named reporter begins, and when the outermost one ends.
//
// Threads: one operation at a time reports, on any thread. The flags are
// atomic; the stack, the level sets and every observer set are guarded by one
// recursive mutex, which is also held while observers run. Hence
// RemoveObserver returns only when no call to that observer runs or can
// follow, and an observer may remove itself from within Update. Observers must
// never block on another thread (post a message instead).
//
// Pause: another thread may ask a reporting thread to pause. The reporting
// thread stops at its next pause point (the entry of Begin, End, SetPercent,
// NextIteration, NextInterval and NextStep, outside the mutex) at which it
// holds no engine lock (CVGLockHolds), and waits there until it is resumed.
// A paused thread therefore holds neither the manager's mutex nor the engine
// lock: other threads may report, add and remove observers and take the lock.
// Cancel does not wake a paused thread; resume it as well.
//
// Ending: once EndAll was called (the program is ending), every operation is
// cancelled and marked, the running ones and every later one; no outermost
// reporter clears the flags any more.
//
// Quiet threads: while a CVGQuietProgress lives on a thread, the reporters
// made on that thread join no stack and tell no observer; their steps still
// answer whether the operation was cancelled. Tasks that run beside the
// reporting thread (on a thread pool) use it, so that only that thread
// reports and observers never run on a pool thread.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

class CVGProgressState {
public:
  virtual int GetPercent() = 0;
  virtual std::string GetName() = 0;
  virtual CVGProgressState* GetChild() = 0;
  virtual int GetLevel() = 0;
  virtual void Cancel() = 0;

protected:
  virtual ~CVGProgressState() = default;
};

class CVGProgressObserver {
public:
  virtual void Update(CVGProgressState* source) = 0;

protected:
  virtual ~CVGProgressObserver() = default;
};

class CVGNestedProgressReporter;

// While it lives, reporters made on the calling thread are quiet.
class CVGQuietProgress {
public:
  CVGQuietProgress() noexcept;
  ~CVGQuietProgress();
  CVGQuietProgress(const CVGQuietProgress&) = delete;
  CVGQuietProgress& operator=(const CVGQuietProgress&) = delete;
  // Whether reporters made on the calling thread now are quiet.
  static bool Active() noexcept;
};

class CVGProgressManager : public CVGProgressState {
public:
  static CVGProgressManager& Instance();

  void AddObserver(CVGProgressObserver* observer, int level);
  // Detaches the observer from every active reporter and every level.
  void RemoveObserver(CVGProgressObserver* observer);

  int GetPercent() override;
  std::string GetName() override;
  CVGProgressState* GetChild() override { return nullptr; }
  int GetLevel() override { return 0; }
  void Cancel() override;
  virtual void CancelAndMark();

  bool IsCancelled() const noexcept { return cancelFlag.load(); }

  // Cancels and marks every operation from now on, for the rest of the
  // process. Touches lock-free atomics only: a signal handler may call it.
  void EndAll() noexcept {
    endingFlag.store(true);
    cancelFlag.store(true);
    markedFlag.store(true);
  }
  bool IsEnding() const noexcept { return endingFlag.load(); }

  // Asks thread to wait at its next pause point outside the engine lock.
  void RequestPause(std::thread::id thread);
  // Withdraws the request and wakes thread if it waits.
  void ResumeThread(std::thread::id thread);
  // Whether thread waits at a pause point now.
  bool IsWaitingAtPause(std::thread::id thread);
  // The pause point: returns at once unless the calling thread was asked to
  // pause and holds no engine lock; otherwise waits until it is resumed.
  void PausePoint();

  std::atomic<bool> cancelFlag{false};
  std::atomic<bool> markedFlag{false};
  std::atomic<bool> finishedFlag{false};

private:
  std::atomic<bool> endingFlag{false};
  static_assert(std::atomic<bool>::is_always_lock_free, "EndAll must be safe in a signal handler");

  friend class CVGNestedProgressReporter;
  CVGProgressManager() = default;
  int Push(CVGNestedProgressReporter* reporter);
  void Pop(CVGNestedProgressReporter* reporter);

  std::recursive_mutex mutex;
  // The pause gate, apart from the mutex above.
  std::atomic<int> pauseRequests{0};
  std::mutex pauseMutex;
  std::condition_variable pauseGate;
  std::set<std::thread::id> pausing;
  std::set<std::thread::id> waiting;
  int level = 0;
  std::vector<CVGNestedProgressReporter*> stack;
  std::vector<std::set<CVGProgressObserver*>> levelObservers;
};

class CVGNestedProgressReporter : public CVGProgressState, public CVGProgressObserver {
public:
  explicit CVGNestedProgressReporter(const char* name);
  ~CVGNestedProgressReporter() override;
  CVGNestedProgressReporter(const CVGNestedProgressReporter&) = delete;
  CVGNestedProgressReporter& operator=(const CVGNestedProgressReporter&) = delete;

  // Both return the cancel flag.
  bool Begin();
  bool End();
  void SetPercent(float p);
  void NotifyObservers(CVGProgressState* source);

  int GetPercent() override;
  std::string GetName() override { return name; }
  CVGProgressState* GetChild() override;
  int GetLevel() override;
  void Cancel() override { CVGProgressManager::Instance().Cancel(); }

protected:
  // Stores p and notifies the observers when its whole part changed.
  void Announce(double p);
  static bool Cancelled() { return CVGProgressManager::Instance().cancelFlag.load(); }
  static std::recursive_mutex& Mutex() { return CVGProgressManager::Instance().mutex; }

private:
  friend class CVGProgressManager;
  std::set<CVGProgressObserver*> observers;
  std::string name;
  const bool quiet;  // made under a CVGQuietProgress: no stack, no observers
  int level = 0;
  float percent = 0.0f;
  int lastNotified = -1;
};

class CVGIterativeProgressReporter : public CVGNestedProgressReporter {
public:
  CVGIterativeProgressReporter(int count, const char* name);
  ~CVGIterativeProgressReporter() override;
  // Returns false once the operation was cancelled.
  bool NextIteration();
  void Update(CVGProgressState* source) override;

private:
  int count;  // at least 1
  int iteration = 0;
};

class CVGIntervalProgressReporter : public CVGNestedProgressReporter {
public:
  explicit CVGIntervalProgressReporter(const char* name = "");
  ~CVGIntervalProgressReporter() override;
  // Starts the interval that ends at endPercent; false once cancelled.
  bool NextInterval(int endPercent);
  void Update(CVGProgressState* source) override;

private:
  float start = 0.0f;
  float end = 100.0f;
};

class CVGUnboundedProgressReporter : public CVGNestedProgressReporter {
public:
  // Reaches targetPercent after stepCount steps and approaches 100.
  CVGUnboundedProgressReporter(float targetPercent, float stepCount, const char* name);
  ~CVGUnboundedProgressReporter() override;
  void NextStep();
  float PercentForSteps(double steps) const;
  void Update(CVGProgressState* source) override;

private:
  float rate;
  unsigned steps = 0;
};

class CVGRunningProgressReporter : public CVGNestedProgressReporter {
public:
  explicit CVGRunningProgressReporter(const char* name);
  ~CVGRunningProgressReporter() override;
  void Start();
  void Stop();
  void Update(CVGProgressState* source) override;

private:
  bool ended = true;
};

// True once the user has asked the running operation to stop.
inline bool CVGCancelled() { return CVGProgressManager::Instance().IsCancelled(); }
