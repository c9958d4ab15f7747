// The start-up's order of decisions.

#include "app/core/Startup.h"

bool RunStartup(const StartupRecord& record, CStartupActions& actions) {
  const std::string file = record.file ? record.file->string() : std::string();
  actions.Trace("OPEN " + file);
  const bool welcome = file.empty() && record.showWelcome == "true";
  // The history question must be answered before the welcome dialog opens:
  // with leftovers the welcome dialog waits for the question, not the splash.
  const bool askHistory = file.empty() && record.leftoverUndoFiles;
  if (welcome && !askHistory) actions.SetSplashCommand(41250);
  actions.EnableSplash(record.showSplash);

  actions.Trace("parsing shell");
  const bool handOver = !file.empty() && IsHandOverList(*record.file);
  const bool ready = file.empty() || handOver ? actions.NewProject() : actions.OpenProject(*record.file);
  if (!ready) return false;

  actions.ShowMainWindow();

  if (handOver) {
    actions.SetHandOverPath(*record.file);
    actions.Post(41251);
  } else if (askHistory) {
    // The splash would cover the question and take its first click.
    actions.HideSplash();
    if (actions.AskYesNo(33014, 30000)) {
      actions.Send(actions.AskYesNo(33015, 30000) ? 57601 : 57600);
      actions.Send(40009);
    } else if (actions.AskYesNo(33016, 30000)) {
      actions.DeleteLeftoverUndoFiles();
    }
    if (welcome) actions.Post(41250);
  }
  return true;
}

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine line;
  bool options = true;
  for (const std::string& arg : arguments) {
    if (options && arg == "--") {
      options = false;
    } else if (options && (arg == "--help" || arg == "-h")) {
      line.help = true;
    } else if (options && arg.size() > 1 && arg[0] == '-') {
      line.error = "unknown option " + arg;
      return line;
    } else if (line.file) {
      line.error = "only one file may be given";
      return line;
    } else if (!arg.empty()) {
      line.file = arg;
    }
  }
  return line;
}

bool IsHandOverList(const std::filesystem::path& path) {
  const std::string text = path.string();
  return text.size() > 3 && text.compare(text.size() - 3, 3, "3in") == 0;
}
