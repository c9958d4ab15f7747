// Termination requests, read from a pipe on the GUI thread.

#include "app/frame/EndOnSignal.h"

#include <QApplication>
#include <QMainWindow>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>

#include "app/core/ZELApp.h"
#include "app/core/TemporaryFiles.h"
#include "app/document/DocTemplate.h"
#include "app/document/ViewHints.h"
#include "app/document/ZELDoc.h"
#include "app/frame/ShellOpen.h"
#include "core/CVGProgress.h"
#include "core/Trace.h"

namespace {

// The program must have ended this long after its window closed on a
// request; else it ends where it stands.
constexpr auto kCloseLimit = std::chrono::seconds(4);
// Where the program may not wait for a busy GUI thread (the start-up, an
// automatic run), it ends where it stands when the GUI thread has not taken
// a request this long after it came.
constexpr auto kTakeLimit = std::chrono::milliseconds(1500);

constexpr int kSignals[] = {SIGTERM, SIGINT};

// What the signal handler uses: plain numbers and lock-free atomics, set
// before the handler is installed (the end line: its size last).
int g_pipe[2] = {-1, -1};   // to the GUI thread
int g_watch[2] = {-1, -1};  // to the watching thread
int g_exitCode = 0;
std::atomic<int> g_requests{0};
std::atomic<int> g_signal{0};
char g_endLine[256];
std::atomic<std::size_t> g_endLineSize{0};
CVGProgressManager* g_progress = nullptr;

const char* SignalName(int signal) { return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "a signal"; }

// Only what is safe in a signal handler.
void WriteEndLine() {
  const std::size_t size = g_endLineSize.load();
  if (size == 0) return;
  const char* name = SignalName(g_signal.load());
  [[maybe_unused]] ssize_t written = ::write(2, g_endLine, size);
  written = ::write(2, name, std::strlen(name));
  written = ::write(2, "\n", 1);
}

// The first request goes to the GUI thread and the watching thread, and
// cancels what runs; a later one ends the program here.
void OnSignal(int signal) {
  const int saved = errno;
  if (g_requests.fetch_add(1) > 0) {
    WriteEndLine();
    ::_exit(g_exitCode);
  }
  g_signal.store(signal);
  if (g_progress) g_progress->EndAll();
  const unsigned char byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] ssize_t written = ::write(g_pipe[1], &byte, 1);
  written = ::write(g_watch[1], &byte, 1);
  errno = saved;
}

void ClosePipe(int (&fds)[2]) {
  for (int& fd : fds) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

}  // namespace

CEndOnSignal::CEndOnSignal(CZELApp& app, int exitCode) : app_(app), exitCode_(exitCode) {
  if (g_pipe[0] >= 0) {
    Trace("termination requests are not caught: already caught");
    return;
  }
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0 || ::pipe2(g_watch, O_CLOEXEC) != 0) {
    Trace("termination requests are not caught: %s", std::strerror(errno));
    ClosePipe(g_pipe);
    ClosePipe(g_watch);
    return;
  }
  g_exitCode = exitCode;
  g_requests.store(0);
  g_signal.store(0);
  g_endLineSize.store(0);
  g_progress = &CVGProgressManager::Instance();
  notifier_ = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { OnReadable(); });
  watcher_ = std::thread([this] { Watch(); });
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : kSignals) ::sigaction(signal, &action, nullptr);
}

CEndOnSignal::~CEndOnSignal() {
  if (!notifier_) return;
  for (int signal : kSignals) ::signal(signal, SIG_DFL);
  delete notifier_;
  notifier_ = nullptr;
  // A zero byte ends the watching thread.
  quitting_.store(true);
  const unsigned char quit = 0;
  [[maybe_unused]] const ssize_t written = ::write(g_watch[1], &quit, 1);
  if (watcher_.joinable()) watcher_.join();
  ClosePipe(g_pipe);
  ClosePipe(g_watch);
  g_progress = nullptr;
}

void CEndOnSignal::SetEndLine(const std::string& start) {
  g_endLineSize.store(0);
  const std::size_t size = std::min(start.size(), sizeof g_endLine);
  std::memcpy(g_endLine, start.data(), size);
  g_endLineSize.store(size);
}

int CEndOnSignal::Signal() const { return g_signal.load(); }

void CEndOnSignal::MainLoopStarts() {
  QTimer::singleShot(0, this, [this] { mainLoop_.store(true); });
}

void CEndOnSignal::Watch() {
  for (;;) {
    unsigned char byte = 0;
    const ssize_t n = ::read(g_watch[0], &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1 || byte == 0) return;
    const auto end = std::chrono::steady_clock::now() + kTakeLimit;
    while (!taken_.load() && !quitting_.load() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The GUI thread has not come to the request: in the main loop it may
    // be waited for (a second request ends the program at once); before it,
    // or in an automatic run, not.
    if (taken_.load() || quitting_.load() || (mayClose_.load() && mainLoop_.load())) return;
    if (cleanUp_) cleanUp_();
    WriteEndLine();
    ::_exit(exitCode_);
  }
}

void CEndOnSignal::OnReadable() {
  unsigned char byte = 0;
  int signal = 0;
  while (::read(g_pipe[0], &byte, 1) == 1) signal = byte;
  if (signal != 0) End(signal);
}

bool CEndOnSignal::CanCloseNow() const {
  QMainWindow* main = app_.DocTemplate().GetFrame();
  if (!mayClose_.load() || !mainLoop_.load() || !main || !main->isVisible()) return false;
  // Only the main loop runs, and nothing holds the program.
  return QThread::currentThread()->loopLevel() == 1 && ProgramIsFree(app_);
}

void CEndOnSignal::End(int signal) {
  if (taken_.exchange(true)) {
    Trace("ending on a second %s where the program stands", SignalName(signal));
    EndInPlace();
  }
  auto* doc = dynamic_cast<CZELDoc*>(app_.DocTemplate().GetDocument());
  if (doc) doc->EndWithoutQuestions();
  DeleteTemporaryFiles();
  if (CanCloseNow()) {
    Trace("ending on %s: closing the window", SignalName(signal));
    if (doc) doc->GetEngine().LeaveUndoFilesForRecovery();
    // The window closes only with a thread that ends the program should the
    // close not end it in time; without one (no memory or no thread left)
    // the program ends where it stands.
    const int code = exitCode_;
    bool closer = false;
    try {
      std::thread([code] {
        std::this_thread::sleep_for(kCloseLimit);
        std::fflush(nullptr);
        ::_exit(code);
      }).detach();
      closer = true;
    } catch (const std::exception& e) {
      Trace("no thread to end the program after the close: %s", e.what());
    }
    if (QMainWindow* main = app_.DocTemplate().GetFrame(); closer && main && main->close()) {
      QCoreApplication::exit(exitCode_);
      return;
    }
  }
  Trace("ending on %s where the program stands", SignalName(signal));
  EndInPlace();
}

void CEndOnSignal::EndInPlace() {
  if (lastWords_) lastWords_();
  if (cleanUp_) cleanUp_();
  std::fflush(nullptr);
  WriteEndLine();
  ::_exit(exitCode_);
}
