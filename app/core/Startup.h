#pragma once
// The order of decisions at start-up, over a small record and the actions
// it takes, so that it runs without windows.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct StartupRecord {
  // The command line's file, when it names one.
  std::optional<std::filesystem::path> file;
  // The stored "Usage"/"ShowWelcomeDialog" ("true" when absent).
  std::string showWelcome = "true";
  // Undo files of an earlier run wait in the undo folder.
  bool leftoverUndoFiles = false;
  bool showSplash = true;
};

class CStartupActions {
public:
  virtual ~CStartupActions() = default;
  virtual void Trace(const std::string& line) = 0;
  virtual void EnableSplash(bool enable) = 0;
  virtual void SetSplashCommand(int id) = 0;
  // The shell command: a new, empty project or the named one; false ends
  // the start-up.
  virtual bool NewProject() = 0;
  virtual bool OpenProject(const std::filesystem::path& path) = 0;
  // Titles the main window and shows it maximised.
  virtual void ShowMainWindow() = 0;
  // Closes the splash window, when one shows, without posting its command.
  virtual void HideSplash() = 0;
  virtual void SetHandOverPath(const std::filesystem::path& path) = 0;
  virtual bool AskYesNo(int textId, int titleId) = 0;
  virtual void Post(int id) = 0;
  virtual void Send(int id) = 0;
  virtual void DeleteLeftoverUndoFiles() = 0;
};

// Runs the start-up; false when the program must end.
bool RunStartup(const StartupRecord& record, CStartupActions& actions);

// The command line after the program name and Qt's own options: at most one
// file. Returns the file (or none), or an error text for a bad line.
struct CommandLine {
  std::optional<std::filesystem::path> file;
  bool help = false;
  std::string error;
};
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// A hand-over list from the image-editor plug-in: a path longer than three
// characters whose last three are "3in", exactly (upper case is a project).
bool IsHandOverList(const std::filesystem::path& path);
