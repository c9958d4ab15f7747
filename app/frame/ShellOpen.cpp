// The running program's side of a later start's files.

#include "app/frame/ShellOpen.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cctype>
#include <string>

#include "app/core/CommandRouter.h"
#include "app/core/RunningProgram.h"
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

void BringForward(QWidget* window) {
  if (window->isMinimized()) window->showNormal();
  window->raise();
  window->activateWindow();
}

}  // namespace

bool TakeShellOpenFiles(const std::vector<fs::path>& files) {
  CZELApp* app = CZELApp::Instance();
  QWidget* main = CZELApp::GetMainWindow();
  if (!app || !main || files.empty() || QApplication::activeModalWidget() || app->Router().PumpDepth() > 0)
    return false;
  const CZELDoc* doc = CZELApp::GetActiveDocument();
  if (doc && (doc->GetBusyState() != kBusyIdle || doc->HasCurrentWizard())) return false;
  for (const fs::path& file : files) Trace("shell open %s", file.string().c_str());
  QTimer::singleShot(0, main, [files, window = QPointer<QWidget>(main)] {
    CZELApp* running = CZELApp::Instance();
    if (!running || !window) return;
    BringForward(window);
    if (files.size() == 1 && OpensAsProject(files.front())) {
      running->DocTemplate().OpenDocumentFile(files.front());
      return;
    }
    if (CZELAppFrame* frame = GetAppFrame()) frame->DropFiles(files);
  });
  return true;
}

std::unique_ptr<CRunningProgramServer> StartShellOpenServer() {
  auto server = std::make_unique<CRunningProgramServer>(TakeShellOpenFiles);
  if (!server->Listen()) {
    Trace("another program serves the program socket, or it cannot be made");
    return nullptr;
  }
  return server;
}
