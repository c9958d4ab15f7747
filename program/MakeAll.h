#pragma once
// The program's unattended front: "tavo3d --make-all OUTPUT [--save
// PROJECT.zel] PHOTO..." starts the program on an empty project, runs Make
// All on the photographs with every question answered by its default, and
// exports the model to OUTPUT. One JSON line on standard output tells what
// was made; every message goes to standard error.

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/core/Prompter.h"

class CZELApp;

struct MakeAllOptions {
  std::filesystem::path output;
  std::optional<std::filesystem::path> save;
  std::vector<std::filesystem::path> photographs;
};

// The front's command line after "--make-all" has been seen anywhere in
// arguments (the program's arguments after Qt's own options). An error text
// for a usage error: no photograph, no OUTPUT, an OUTPUT whose extension is
// not .wrl, .wrz, .3ds or .dae, or an unknown option.
struct MakeAllLine {
  MakeAllOptions options;
  std::string error;
};
MakeAllLine ParseMakeAllLine(const std::vector<std::string>& arguments);

// True when the arguments ask for the front ("--make-all" before any "--").
bool AsksForMakeAll(int argc, char** argv);

// Answers every question of a Make All run: messages are printed to
// standard error as "title: text"; the questions that choose how the run
// goes on (the lens, sub-sampling, the mat search, automatic masking,
// replacing the output's files) by their default answer. Any other question, and a value refused as outside its range,
// would wait for the user: they stop the run instead (the question's
// statement without the question is its failure). The photograph dialog is
// answered with the photographs, the export dialog with OUTPUT at the
// engine's own qualities, other file dialogs Cancel, dialogs by id OK with
// the values shown.
class CMakeAllPrompter : public CZELPrompter {
public:
  explicit CMakeAllPrompter(MakeAllOptions options) : options_(std::move(options)) {}

  MessageAnswer Message(const MessageRequest& request) override;
  std::optional<std::vector<std::filesystem::path>> ChooseFiles(const FileRequest& request) override;
  std::optional<ExportChoice> ChooseExport(const ExportRequest& request) override;
  int RunDialog(int dialogId, DialogValues& values) override;

  // Whether a message stopped the run, and what it said.
  bool Stopped() const { return stopped_; }
  const std::string& StopMessage() const { return stopMessage_; }
  // Called once, when a message stops the run.
  void SetOnStop(std::function<void()> onStop) { onStop_ = std::move(onStop); }

private:
  MakeAllOptions options_;
  bool stopped_ = false;
  std::string stopMessage_;
  std::function<void()> onStop_;
};

// Runs the front on the application object (made, not yet started); the
// process's exit code: 0 when the run ended well with OUTPUT among the files
// its export wrote, else 1 (the cause of the step that failed is told).
// The document tells the front when the run has ended and how; a step that
// failed or was cancelled leaves its wizard waiting for a user, and the
// front cancels it. A cancelled run ends with 1 and "cancelled".
// With --save the project is saved when the run came as far as the export,
// also when the export failed; its failure is told first, then where the
// project was saved. A target that cannot be written (OUTPUT or the project
// of --save: a read-only file, a folder in its place, a folder that cannot
// take files) ends it with 1 before the program starts.
int RunMakeAll(CZELApp& app, const MakeAllOptions& options);
