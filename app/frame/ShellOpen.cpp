// The running program's side of a later start's files.

#include "app/frame/ShellOpen.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cctype>
#include <deque>
#include <string>

#include "app/core/CommandRouter.h"
#include "app/core/Startup.h"
#include "app/core/ZELApp.h"
#include "app/document/DocTemplate.h"
#include "app/document/ZELDoc.h"
#include "app/frame/ZELAppFrame.h"
#include "core/Trace.h"

namespace fs = std::filesystem;

namespace {

// While a request waits, the program looks this often whether it can open
// it; no timer runs while none waits.
constexpr int kPendingPollMs = 200;

bool OpensAsProject(const fs::path& file) {
  if (IsHandOverList(file)) return true;
  std::string name = file.filename().string();
  if (name.size() < 4) return false;
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  return name.compare(name.size() - 4, 4, ".zel") == 0;
}

void BringForward(QWidget* window) {
  if (window->isMinimized()) window->showNormal();
  window->raise();
  window->activateWindow();
}

// The requests of later starts, on the GUI thread.
class CShellOpenQueue : public QObject {
public:
  // One for the application object's life.
  static CShellOpenQueue& Instance() {
    static QPointer<CShellOpenQueue> queue;
    if (!queue) queue = new CShellOpenQueue(QCoreApplication::instance());
    return *queue;
  }

  void Add(std::vector<fs::path> files) {
    pending_.push_back(std::move(files));
    // Opened from the event loop, never from inside the socket's answer.
    QTimer::singleShot(0, this, [this] { Process(); });
  }

  std::vector<std::vector<fs::path>> Pending() const { return {pending_.begin(), pending_.end()}; }

private:
  explicit CShellOpenQueue(QObject* parent) : QObject(parent) {
    poll_.setInterval(kPendingPollMs);
    connect(&poll_, &QTimer::timeout, this, [this] { Process(); });
  }

  void Process() {
    // An opening asks its questions in a loop of their own, where this
    // timer goes on firing.
    if (opening_) return;
    while (!pending_.empty() && CanTakeShellOpenFilesNow()) {
      const std::vector<fs::path> files = std::move(pending_.front());
      pending_.pop_front();
      opening_ = true;
      Open(files);
      opening_ = false;
    }
    if (pending_.empty())
      poll_.stop();
    else if (!poll_.isActive())
      poll_.start();
  }

  static void Open(const std::vector<fs::path>& files) {
    CZELApp* running = CZELApp::Instance();
    QWidget* window = CZELApp::GetMainWindow();
    if (!running || !window) return;
    for (const fs::path& file : files) Trace("shell open %s", file.string().c_str());
    BringForward(window);
    if (files.size() == 1 && OpensAsProject(files.front())) {
      running->DocTemplate().OpenDocumentFile(files.front());
      return;
    }
    if (CZELAppFrame* frame = GetAppFrame()) frame->DropFiles(files);
  }

  std::deque<std::vector<fs::path>> pending_;
  QTimer poll_;
  bool opening_ = false;
};

}  // namespace

bool CanTakeShellOpenFilesNow() {
  CZELApp* app = CZELApp::Instance();
  if (!app || !CZELApp::GetMainWindow() || QApplication::activeModalWidget()) return false;
  if (app->Router().PumpDepth() > 0 || app->Router().HasPostedCommands()) return false;
  const CZELDoc* doc = CZELApp::GetActiveDocument();
  return !doc || (doc->GetBusyState() == kBusyIdle && !doc->HasCurrentWizard() && !doc->IsOptimising());
}

ShellOpenAnswer TakeShellOpenFiles(const std::vector<fs::path>& files) {
  if (!CZELApp::Instance() || !CZELApp::GetMainWindow() || files.empty()) return ShellOpenAnswer::Refused;
  const bool now = CanTakeShellOpenFilesNow();
  if (!now)
    for (const fs::path& file : files) Trace("shell open kept until the program is free: %s", file.string().c_str());
  CShellOpenQueue::Instance().Add(files);
  return now ? ShellOpenAnswer::Taken : ShellOpenAnswer::Kept;
}

std::vector<std::vector<fs::path>> PendingShellOpenFiles() { return CShellOpenQueue::Instance().Pending(); }

std::unique_ptr<CRunningProgramServer> StartShellOpenServer() {
  auto server = std::make_unique<CRunningProgramServer>(TakeShellOpenFiles);
  if (!server->Listen()) {
    Trace("another program serves the program socket, or it cannot be made");
    return nullptr;
  }
  return server;
}
