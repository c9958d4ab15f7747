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

// Builds the CAD program's command line from a stored setting and starts it on a model file.
// StartCADProgram reads the setting, lets CADCommandForModel split it and insert the path, and
// passes the result to the application's launcher. Both ways to fail show an error box and return
// false.
constexpr const char* kCADMissingCommandText =
    "Unable to find the the ArtiosCAD registry key.\n"
    "Set the CAD program's command in the Settings dialog (Processing > Settings...).";
constexpr const char* kCADStartFailedText = "Unable to start the CAD program.";

// An owner-less error box with its own caption.
void ShowCADError(const char* text) {
  // The request carries finished text, not a string id.
  MessageRequest request;
  request.kind = MessageKind::Error;
  request.text = text;
  request.title = "Error";
  request.owner = nullptr;
  CZELApp::Prompter().Message(request);
}

}  // namespace

CADCommand CADCommandForModel(const std::string& value, const std::filesystem::path& path) {
  // Split before the path goes in, so spaces in the path cannot break it up: "cad -f %1" with
  // "/m/a b.wrl" gives the program "cad" and the arguments "-f" and "/m/a b.wrl".
  const QStringList parts = QProcess::splitCommand(QString::fromStdString(value));
  CADCommand result;
  if (parts.isEmpty()) return result;
  result.program = parts.front().toStdString();
  const QString file = QString::fromStdString(path.string());
  bool placed = false;
  for (qsizetype i = 1; i < parts.size(); ++i) {
    QString argument = parts[i];
    if (argument.contains(QStringLiteral("%1"))) {
      // One pass over the stored text: a "%1" inside the path stays as it is.
      argument.replace(QStringLiteral("%1"), file);
      placed = true;
    }
    result.arguments.push_back(argument.toStdString());
  }
  if (!placed) result.arguments.push_back(path.string());
  return result;
}

std::string ReadCADOpenCommand() { return GetProfileString("Settings", kCADOpenCommandKey, ""); }

bool StartCADProgram(const std::filesystem::path& path) {
  const std::string value = ReadCADOpenCommand();
  // A setting of blanks only counts as missing.
  if (QString::fromStdString(value).trimmed().isEmpty()) {
    ShowCADError(kCADMissingCommandText);
    return false;
  }
  const CADCommand command = CADCommandForModel(value, path);
  // The empty test comes first, so the launcher is never asked to start a program without a name.
  if (command.program.empty() || !CZELApp::Launcher().StartProgram(command.program, command.arguments)) {
    Trace("failed to start the CAD program %s", command.program.string().c_str());
    ShowCADError(kCADStartFailedText);
    return false;
  }
  return true;
}
