#pragma once
// One hand-over, from the new folder to the editor running the program's
// script, and the state that a loaded plug-in keeps between hand-overs.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plugin/ExportLayers.h"
#include "plugin/PluginHost.h"
#include "plugin/TempFiles.h"
#include "plugin/WaitForProgram.h"

namespace tavo::plugin {

enum class SessionOutcome {
  FolderFailed,   // the hand-over folder could not be made
  ExportAborted,  // the user aborted the export
  ExportFailed,   // the list file could not be written
  NoProgram,      // no program configured
  StartFailed,    // the program's process was not created
  Cancelled,      // the user cancelled the wait
  NotFinished,    // the waiting dialog could not be shown
  Finished,       // the program gave the hand-over back
};

const char* OutcomeName(SessionOutcome outcome);

struct SessionReport {
  SessionOutcome outcome = SessionOutcome::FolderFailed;
  std::filesystem::path folder;  // with its trailing separator
  ExportReport exported;
  int waitResult = 0;
  std::vector<WaitEvent> events;
  std::filesystem::path script;  // set when the editor was asked to run it
  bool scriptRun = false;
};

// A new folder "tavo3dXXXXXX" inside the user's private temporary folder
// ($TMPDIR or /tmp, then "tavo-<uid>", mode 0700 and owned by the user);
// none when either cannot be made or the private folder is not private.
std::optional<std::filesystem::path> MakeHandOverFolder();

// Starts programs with posix_spawn and collects the ones that have ended.
class SpawnProgramStarter : public ProgramStarter {
public:
  ~SpawnProgramStarter() override;
  bool Start(const std::filesystem::path& program, const std::vector<std::string>& arguments) override;

private:
  void ReapEnded();
  std::vector<pid_t> running;
};

// The plug-in's state while the editor keeps it loaded.
class Plugin {
public:
  Plugin();
  Plugin(FileSystem& files, ProgramStarter& starter);

  // Runs one hand-over.
  SessionReport RunSession(Host& host);

  // Starts the host's program on the list file; false when none is
  // configured or its process was not created.
  bool LaunchProgram(Host& host, const std::filesystem::path& listPath, SessionOutcome* failure = nullptr);

  // The files to delete when a hand-over ends, in the order they were added.
  TempFileList& TempFiles() { return temp; }
  void AddTempFile(const std::filesystem::path& path) { temp.Add(path); }
  void DeleteTempFiles() { temp.DeleteAll(*files); }
  const SessionReport& LastSession() const { return last; }

private:
  std::unique_ptr<RealFileSystem> ownFiles;
  std::unique_ptr<SpawnProgramStarter> ownStarter;
  FileSystem* files;
  ProgramStarter* starter;
  TempFileList temp;
  SessionReport last;
};

}  // namespace tavo::plugin
