// The worker thread of the threaded wizard pages.

#include "app/wizards/WorkerThread.h"

#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <utility>
#include <system_error>

#include "app/core/CommandRouter.h"
#include "core/Trace.h"
#include "platform/ThreadPriority.h"

// The stop is stored before it is applied, so a report that comes in between applies it too. The
// latest call decides whether the mark is set.
void CRememberedStop::Ask(bool mark) {
  state_.store(mark ? 2 : 1);
  Reapply();
}

void CRememberedStop::Reapply() const {
  const int state = state_.load();
  if (state == 2) {
    CVGProgressManager::Instance().CancelAndMark();
  } else if (state == 1) {
    CVGProgressManager::Instance().Cancel();
  }
}

CWorkerThread::~CWorkerThread() { StopAndJoin(); }

bool CWorkerThread::Start(QObject* window) {
  // A running step is not replaced, but one that has ended without being joined is joined here,
  // because assigning to a joinable std::thread terminates the program.
  if (thread_.joinable()) {
    if (IsRunning()) return false;
    CloseThreadHandle();
  }
  // All state is set before the thread exists. Setting done_ later could overwrite the true of a
  // worker that ended at once.
  done_.store(false);
  notify_ = window;
  hasNotify_ = window != nullptr;
  percent_.store(0);
  failure_.clear();
  stop_.Clear();
  std::string refusal;
  try {
    thread_ = MakeThread([this] { Run(); });
  } catch (const std::system_error& e) {
    refusal = e.what();
  } catch (const std::bad_alloc&) {
    refusal = "not enough memory";
  }
  if (!thread_.joinable()) {
    if (refusal.empty()) refusal = "no thread was made";
    Trace("worker thread not started: %s", refusal.c_str());
    failure_ = "the step's worker thread could not be started: " + refusal;
    // Back to the idle state, so that IsRunning() is false and no finished message is awaited.
    done_.store(true);
    notify_ = nullptr;
    hasNotify_ = false;
    return false;
  }
  // The worker may already be running here, which is why Run asks for its own thread id instead of
  // reading id_.
  id_ = thread_.get_id();
  return true;
}

std::thread CWorkerThread::MakeThread(std::function<void()> run) { return std::thread(std::move(run)); }

void CWorkerThread::Run() {
  tavo::platform::LowerCurrentThreadPriority();
  CVGProgressManager& manager = CVGProgressManager::Instance();
  Trace("add observer");
  manager.AddObserver(this, 0);
  Trace("do work");
  bool result = false;
  // An exception leaving a thread's function would terminate the program, so it becomes a false
  // result; one not derived from std::exception leaves failure_ empty.
  try {
    result = DoWork();
  } catch (const std::exception& e) {
    Trace("CWorkerThread::DoWork() threw uncaught exception");
    failure_ = e.what();
    result = false;
  } catch (...) {
    Trace("CWorkerThread::DoWork() threw uncaught exception");
    result = false;
  }
  manager.RemoveObserver(this);
  // A pause asked for as the work ended must not stay behind for the id.
  manager.ResumeThread(std::this_thread::get_id());
  // Nothing of the object is used once done is set: its owner may go.
  const bool post = hasNotify_;
  const QPointer<QObject> window = notify_;
  const auto self = reinterpret_cast<std::uintptr_t>(this);
  done_.store(true);
  if (post) PostRegisteredMessage(window, RegisteredMessage::WorkerThreadFinished, self, result ? 1 : 0);
}

void CWorkerThread::Update(CVGProgressState* reporter) {
  stop_.Reapply();
  OnProgress(reporter);
}

void CWorkerThread::OnProgress(CVGProgressState* reporter) {
  // A run without a window also leaves LastPercent() at 0.
  if (!hasNotify_) return;
  const int percent = reporter->GetPercent();
  percent_.store(percent);
  PostRegisteredMessage(notify_, RegisteredMessage::UpdateThreadProgress, static_cast<std::uintptr_t>(percent),
                        reporter->GetLevel());
}

void CWorkerThread::Pause() {
  if (IsRunning()) CVGProgressManager::Instance().RequestPause(id_);
}

void CWorkerThread::Resume() {
  // Tests for a held thread, not a running one, so a pause can still be lifted between the work's
  // end and the join.
  if (thread_.joinable()) CVGProgressManager::Instance().ResumeThread(id_);
}

bool CWorkerThread::IsPaused() const {
  return IsRunning() && CVGProgressManager::Instance().IsWaitingAtPause(id_);
}

void CWorkerThread::CancelAndResume(bool mark) {
  // The stop comes before the gate opens, so a paused worker wakes to find it already asked for.
  stop_.Ask(mark);
  Resume();
}

void CWorkerThread::CloseThreadHandle() {
  if (thread_.joinable()) {
    // Blocks until the thread has ended. The pause is cleared once more afterwards, as one may
    // have been requested after Run cleared it, and a later thread may get the same id.
    thread_.join();
    CVGProgressManager::Instance().ResumeThread(id_);
  }
  id_ = {};
  notify_ = nullptr;
  hasNotify_ = false;
}

void CWorkerThread::StopAndJoin() {
  // The join then lasts until DoWork notices the cancel and returns.
  if (IsRunning()) CancelAndResume();
  CloseThreadHandle();
}
