// The desktop's file opener through Qt; programs through the OS layer's
// launcher.

#include "app/core/Launcher.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QTimer>
#include <QUrl>

#include <algorithm>

#include "platform/ProcessLauncher.h"

namespace {

// Children started without waiting for them are collected once they end.
void CollectWhenEnded(pid_t child) {
  static std::vector<pid_t> children;
  static QTimer* reaper = nullptr;
  children.push_back(child);
  // Without an application object the child is only listed; a later call that finds one creates
  // the timer and covers it too.
  if (!reaper && QCoreApplication::instance()) {
    reaper = new QTimer(QCoreApplication::instance());
    reaper->setInterval(1000);
    QObject::connect(reaper, &QTimer::timeout, [] {
      // A child stays listed until ReapIfEnded returns true for it, and the timer stops once the
      // list is empty.
      std::erase_if(children, [](pid_t id) { return tavo::platform::ReapIfEnded(id); });
      if (children.empty()) reaper->stop();
    });
    // The application owns the timer and deletes it with itself; clearing the pointer keeps a
    // later call from using the deleted object.
    QObject::connect(reaper, &QObject::destroyed, [] { reaper = nullptr; });
  }
  if (reaper) reaper->start();
}

}  // namespace

bool CQtLauncher::OpenWithDesktop(const std::filesystem::path& file) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(file.string())));
}

bool CQtLauncher::StartProgram(const std::filesystem::path& program, const std::vector<std::string>& args) {
  const tavo::platform::LaunchedProcess process = tavo::platform::LaunchProcess(program, args);
  if (!process.Started()) return false;
  CollectWhenEnded(process.id);
  return true;
}
