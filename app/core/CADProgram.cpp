// The CAD program's open command and its start.

#include "app/core/CADProgram.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include "app/core/Launcher.h"
#include "app/core/Prompter.h"
#include "app/core/ZELApp.h"
#include "core/Trace.h"
#include "platform/CVGSettings.h"

namespace {

constexpr const char* kCADMissingCommandText = "Unable to find the the ArtiosCAD registry key.";
constexpr const char* kCADStartFailedText = "Unable to start the CAD program.";

// An owner-less error box with its own caption.
void ShowCADError(const char* text) {
  MessageRequest request;
  request.kind = MessageKind::Error;
  request.text = text;
  request.title = "Error";
  request.owner = nullptr;
  CZELApp::Prompter().Message(request);
}

}  // namespace

CADCommand ParseCADOpenCommand(const std::string& value) {
  std::string command = value;
  const std::size_t placeholder = command.find(" \"%1\"");
  if (placeholder != std::string::npos && placeholder > 0) command.erase(placeholder);
  const QStringList parts = QProcess::splitCommand(QString::fromStdString(command));
  CADCommand result;
  if (parts.isEmpty()) return result;
  result.program = parts.front().toStdString();
  for (qsizetype i = 1; i < parts.size(); ++i) result.arguments.push_back(parts[i].toStdString());
  return result;
}

std::string ReadCADOpenCommand() { return GetProfileString("Settings", "CADOpenCommand", ""); }

bool StartCADProgram(const std::filesystem::path& path) {
  const std::string value = ReadCADOpenCommand();
  if (value.empty()) {
    ShowCADError(kCADMissingCommandText);
    return false;
  }
  CADCommand command = ParseCADOpenCommand(value);
  command.arguments.push_back(path.string());
  if (command.program.empty() || !CZELApp::Launcher().StartProgram(command.program, command.arguments)) {
    Trace("failed to start the CAD program %s", command.program.string().c_str());
    ShowCADError(kCADStartFailedText);
    return false;
  }
  return true;
}
