// The desktop's file opener and program start, through Qt.

#include "app/Launcher.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStringList>
#include <QUrl>

// Passes a file to the desktop's handler for it, or starts a program detached from this process
// with each argument as a separate string, and returns Qt's own success answer.
bool CQtLauncher::OpenWithDesktop(const std::filesystem::path& file) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(file.string())));
}

bool CQtLauncher::StartProgram(const std::filesystem::path& program, const std::vector<std::string>& args) {
  QStringList list;
  for (const std::string& arg : args) list << QString::fromStdString(arg);
  return QProcess::startDetached(QString::fromStdString(program.string()), list);
}
