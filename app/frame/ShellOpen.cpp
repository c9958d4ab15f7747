// Files from outside: a later start's, and those dropped on the main window.

#include "app/frame/ShellOpen.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cctype>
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

bool OpensAsProject(const fs::path& file) {
  if (IsHandOverList(file)) return true;
  std::string name = file.filename().string();
  if (name.size() < 4) return false;
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  return name.compare(name.size() - 4, 4, ".zel") == 0;
}

bool HoldsProject(const std::vector<fs::path>& files) {
  return std::any_of(files.begin(), files.end(), OpensAsProject);
}

void BringForward(QWidget* window) {
  if (window->isMinimized()) window->showNormal();
  window->raise();
  window->activateWindow();
}

}  // namespace

bool ProgramIsFree(CZELApp& app) {
  if (!app.DocTemplate().GetFrame() || QApplication::activeModalWidget()) return false;
  if (app.Router().PumpDepth() > 0 || app.Router().HasPostedCommands()) return false;
  const auto* doc = dynamic_cast<const CZELDoc*>(app.DocTemplate().GetDocument());
  return !doc || (doc->GetBusyState() == kBusyIdle && !doc->HasCurrentWizard() && !doc->IsOptimising());
}

CFileIntake::CFileIntake(CZELApp& app) : app_(app) {
  // Whatever held the program (a dialog, a stage, a pump, posted commands)
  // ends while events are handled: kept files are looked at whenever the
  // event loop is about to wait for more, or is asked to handle what has
  // come without waiting. Nothing is scheduled while the program is not
  // free, so the loop sleeps until the next real event.
  if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread())) {
    const auto look = [this] {
      if (!pending_.empty() && !scheduled_ && !opening_ && ProgramIsFree(app_)) Schedule();
    };
    connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, look);
    connect(dispatcher, &QAbstractEventDispatcher::awake, this, look);
  }
}

CFileIntake::~CFileIntake() = default;

ShellOpenAnswer CFileIntake::Take(std::vector<fs::path> files, bool bringForward) {
  if (!app_.DocTemplate().GetFrame() || files.empty()) return ShellOpenAnswer::Refused;
  const bool now = ProgramIsFree(app_);
  if (!now)
    for (const fs::path& file : files) Trace("file kept until the program is free: %s", file.string().c_str());
  pending_.push_back({std::move(files), bringForward});
  // Taken from the event loop, never from inside the caller (the socket's
  // answer, the drop).
  if (now) Schedule();
  return now ? ShellOpenAnswer::Taken : ShellOpenAnswer::Kept;
}

std::vector<std::vector<fs::path>> CFileIntake::Pending() const {
  std::vector<std::vector<fs::path>> files;
  for (const Request& request : pending_) files.push_back(request.files);
  return files;
}

void CFileIntake::Schedule() {
  if (scheduled_) return;
  scheduled_ = true;
  QTimer::singleShot(0, this, [this] {
    scheduled_ = false;
    Process();
  });
}

void CFileIntake::Process() {
  // An open asks its questions in a loop of its own: requests that come
  // meanwhile wait for it.
  if (opening_) return;
  while (!pending_.empty() && ProgramIsFree(app_)) {
    const std::vector<Request> requests(pending_.begin(), pending_.end());
    pending_.clear();
    opening_ = true;
    Open(requests);
    opening_ = false;
  }
}

void CFileIntake::Open(const std::vector<Request>& requests) {
  auto* frame = dynamic_cast<CZELAppFrame*>(app_.DocTemplate().GetFrame());
  if (!frame) return;
  if (std::any_of(requests.begin(), requests.end(), [](const Request& r) { return r.bringForward; }))
    BringForward(frame);
  // Only the last request with a project opens it; the photographs of the
  // others join the project that is open after it.
  std::size_t last = requests.size();
  for (std::size_t k = 0; k < requests.size(); ++k)
    if (HoldsProject(requests[k].files)) last = k;
  std::vector<fs::path> photographs;
  for (std::size_t k = 0; k < requests.size(); ++k) {
    if (k == last) continue;
    for (const fs::path& file : requests[k].files) {
      if (OpensAsProject(file))
        Trace("not opened, a later one came: %s", file.string().c_str());
      else
        photographs.push_back(file);
    }
  }
  if (last < requests.size()) {
    const std::vector<fs::path>& files = requests[last].files;
    for (const fs::path& file : files) Trace("taking %s", file.string().c_str());
    // A project or hand-over list alone opens as the command line opens it;
    // with other files it is taken as a drop.
    if (files.size() == 1)
      app_.DocTemplate().OpenDocumentFile(files.front());
    else
      frame->DropFiles(files);
  }
  if (!photographs.empty()) {
    for (const fs::path& file : photographs) Trace("taking %s", file.string().c_str());
    frame->DropFiles(photographs);
  }
}

std::unique_ptr<CRunningProgramServer> StartShellOpenServer(CZELApp& app) {
  auto server = std::make_unique<CRunningProgramServer>(
      [&app](const std::vector<fs::path>& files) { return app.TakeFiles(files, true); });
  if (!server->Listen()) {
    Trace("another program serves the program socket, or it cannot be made");
    return nullptr;
  }
  return server;
}
