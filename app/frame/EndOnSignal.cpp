// Termination requests, read from a pipe on the GUI thread.

#include "app/frame/EndOnSignal.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "app/core/CommandRouter.h"
#include "app/core/TemporaryFiles.h"
#include "app/core/ZELApp.h"
#include "app/document/ViewHints.h"
#include "app/document/ZELDoc.h"
#include "core/Trace.h"

namespace {

// The program must have ended this long after its window closed on a
// request; else it ends where it stands.
constexpr auto kCloseLimit = std::chrono::seconds(4);

constexpr int kSignals[] = {SIGTERM, SIGINT};

int g_pipe[2] = {-1, -1};

// Only what is safe in a signal handler: one write, errno kept.
void OnSignal(int signal) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
  errno = saved;
}

const char* SignalName(int signal) { return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "a signal"; }

}  // namespace

CEndOnSignal::CEndOnSignal(int exitCode) : exitCode_(exitCode) {
  if (g_pipe[0] >= 0 || ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    Trace("termination requests are not caught: %s", g_pipe[0] >= 0 ? "already caught" : std::strerror(errno));
    return;
  }
  notifier_ = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { OnReadable(); });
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
  for (int& fd : g_pipe) {
    ::close(fd);
    fd = -1;
  }
}

void CEndOnSignal::MainLoopStarts() {
  QTimer::singleShot(0, this, [this] { mainLoop_ = true; });
}

void CEndOnSignal::OnReadable() {
  unsigned char byte = 0;
  int signal = 0;
  while (::read(g_pipe[0], &byte, 1) == 1) signal = byte;
  if (signal != 0) End(signal);
}

bool CEndOnSignal::CanCloseNow() const {
  QWidget* main = CZELApp::GetMainWindow();
  CZELApp* app = CZELApp::Instance();
  if (!mayClose_ || !mainLoop_ || !app || !main || !main->isVisible()) return false;
  // Only the main loop runs: no modal window's loop and no pump above it.
  if (QThread::currentThread()->loopLevel() != 1 || QApplication::activeModalWidget() ||
      app->Router().PumpDepth() > 0)
    return false;
  const CZELDoc* doc = CZELApp::GetActiveDocument();
  return !doc || (doc->GetBusyState() == kBusyIdle && !doc->IsOptimising() && !doc->HasCurrentWizard());
}

void CEndOnSignal::End(int signal) {
  if (signal_ != 0) {
    Trace("ending on a second %s where the program stands", SignalName(signal));
    EndInPlace();
  }
  signal_ = signal;
  CZELDoc* doc = CZELApp::GetActiveDocument();
  if (doc) doc->EndWithoutQuestions();
  DeleteTemporaryFiles();
  if (CanCloseNow()) {
    Trace("ending on %s: closing the window", SignalName(signal));
    if (doc) doc->GetEngine().LeaveUndoFilesForRecovery();
    const int code = exitCode_;
    std::thread([code] {
      std::this_thread::sleep_for(kCloseLimit);
      std::fflush(nullptr);
      ::_exit(code);
    }).detach();
    if (QWidget* main = CZELApp::GetMainWindow(); main && main->close()) {
      QCoreApplication::exit(exitCode_);
      return;
    }
  }
  Trace("ending on %s where the program stands", SignalName(signal));
  EndInPlace();
}

void CEndOnSignal::EndInPlace() {
  if (lastWords_) lastWords_();
  std::fflush(nullptr);
  ::_exit(exitCode_);
}
