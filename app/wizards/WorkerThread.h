#pragma once
// CWorkerThread runs one long engine operation on a thread of its own and
// reports to a window on the GUI thread. It is a base class: a threaded
// wizard page derives from it and supplies the work in DoWork.
//
//   Start(window)      sets its state, then starts DoWork on a new thread one
//                      nice step below the program; window (a QObject that
//                      takes registered messages, or none for silence) gets
//                      "ZEL Update Thread Progress" (wparam percent, lparam
//                      the reporter's level) while it runs and "ZEL Worker
//                      Thread Finished" (wparam the worker, lparam 1 or 0)
//                      last. False when no thread could be made (the
//                      system refused one: no memory or no thread left):
//                      nothing is posted, and WorkerFailure() tells why.
//   IsRunning()        until DoWork has returned; HoldsThread() until the
//                      thread has been joined. WorkerFailure(): the words of
//                      the exception that ended DoWork, once joined, or why
//                      no thread could be started (empty when none).
//   Pause(), Resume()  cooperative: the worker waits at its next progress
//                      report made outside the engine lock, until resumed
//                      (see CVGProgressManager). IsPaused(): it waits now.
//   CancelAndResume()  cancels through the progress manager (with mark, also
//                      marks), remembers the stop for the step, opens the gate.
//   CloseThreadHandle() joins the ended thread and forgets the window (the
//                      receiver of the finished message calls it).
//   StopAndJoin()      cancel, resume and join: what an owner does before it
//                      goes. The destructor does it too, but a derived class
//                      whose DoWork uses its own members must do it in its
//                      own destructor. The worker is never killed.
//
// Overridable on the worker thread: DoWork, and OnProgress (called by every
// reporter the worker observes; it is registered at level 0 while DoWork
// runs and may move itself with CVGProgressManager::AddObserver).

#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "core/CVGProgress.h"

// A stop asked for while a step runs. The progress manager clears its flags
// when an outermost reporter begins, so a stop asked for before the step's
// first report would be lost: the step's observer applies it again at each
// report.
class CRememberedStop {
public:
  void Clear() { state_.store(0); }
  // Remembers the stop and applies it now: cancel, with mark also the mark.
  void Ask(bool mark);
  void Reapply() const;
  bool Asked() const { return state_.load() != 0; }

private:
  std::atomic<int> state_{0};
};

class CWorkerThread : public CVGProgressObserver {
public:
  CWorkerThread() = default;
  ~CWorkerThread() override;
  CWorkerThread(const CWorkerThread&) = delete;
  CWorkerThread& operator=(const CWorkerThread&) = delete;

  bool Start(QObject* window);
  bool IsRunning() const { return !done_.load(); }
  // A thread is held: it runs, or it has ended and not been joined yet.
  bool HoldsThread() const { return thread_.joinable(); }
  void Pause();
  void Resume();
  bool IsPaused() const;
  void CancelAndResume(bool mark = false);
  void CloseThreadHandle();
  void StopAndJoin();
  // The last percentage posted.
  int LastPercent() const { return percent_.load(); }
  const std::string& WorkerFailure() const { return failure_; }

  // The observer's update: applies a remembered stop, then OnProgress.
  void Update(CVGProgressState* reporter) final;

protected:
  // Starts the thread that runs run; throws std::system_error (or
  // std::bad_alloc) when the system refuses one.
  virtual std::thread MakeThread(std::function<void()> run);
  virtual bool DoWork() = 0;
  virtual void OnProgress(CVGProgressState* reporter);
  // The window of the run (worker thread: read only while it runs).
  const QPointer<QObject>& NotifyWindow() const { return notify_; }
  bool HasNotifyWindow() const { return hasNotify_; }

private:
  void Run();

  std::thread thread_;
  std::thread::id id_;
  std::atomic<bool> done_{true};
  QPointer<QObject> notify_;
  bool hasNotify_ = false;
  std::atomic<int> percent_{0};
  // Written by the worker before it is done; read once it has been joined.
  std::string failure_;
  CRememberedStop stop_;
};
