// tavo3d: the program.

#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/RunningProgram.h"
#include "app/core/Startup.h"
#include "app/core/ZELApp.h"
#include "app/document/ZELDoc.h"
#include "app/frame/EndOnSignal.h"
#include "app/frame/ShellOpen.h"
#include "program/MakeAll.h"
#include "program/ProgramParts.h"

namespace {

constexpr const char* kUsage =
    "usage: tavo3d [PROJECT.zel | LIST.zel_3in]\n"
    "       tavo3d --make-all OUTPUT.(wrl|wrz|3ds|dae) [--save PROJECT.zel] PHOTO...\n";

}  // namespace

// The session bus library keeps one allocation for the life of the process;
// fontconfig loses two of its own blocks when the configuration folder's path
// is long.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\nleak:libfontconfig.so\n"; }

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") break;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  RegisterProgramParts();
  // Make All without the user: the project starts empty, and Make All asks
  // for the photographs first.
  const bool makeAll = AsksForMakeAll(argc, argv);
  // A file opened from the desktop while the program runs goes to the
  // program that runs, before this one makes any window. (A line with the
  // toolkit's own options starts a program of its own.)
  if (!makeAll) {
    const CommandLine line = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (line.error.empty() && !line.help && line.file) {
      const ShellOpenAnswer answer = HandFilesToRunningProgram({*line.file});
      if (answer == ShellOpenAnswer::Kept)
        std::fprintf(stderr,
                     "tavo3d: the running program has a dialog open or a stage running; "
                     "it opens %s as soon as it can\n",
                     line.file->c_str());
      if (answer != ShellOpenAnswer::Refused) return 0;
    }
  }
  std::function<std::unique_ptr<CZELDoc>()> makeDocument;
  if (makeAll)
    makeDocument = [] {
      auto doc = std::make_unique<CZELDoc>();
      doc->SetSkipImageDialog(true);
      return doc;
    };
  CZELApp app(argc, argv, makeDocument);
  RegisterProgramWindows(app.Router());
  MakeAllLine front;
  if (makeAll) {
    front = ParseMakeAllLine(app.Arguments());
    if (!front.error.empty()) {
      std::fprintf(stderr, "tavo3d: %s\n%s", front.error.c_str(), kUsage);
      return 2;
    }
  } else {
    const CommandLine line = ParseCommandLine(app.Arguments());
    if (!line.error.empty()) {
      std::fprintf(stderr, "tavo3d: %s\n%s", line.error.c_str(), kUsage);
      return 2;
    }
  }
  // A termination request ends the program as closing its window would,
  // without a question, whatever dialog is up. An automatic run so ended
  // has failed.
  CEndOnSignal ending(makeAll ? 1 : 0);
  if (makeAll) {
    ending.SetMayClose(false);
    ending.SetLastWords([&ending] {
      const char* name = ending.Signal() == SIGINT ? "SIGINT" : "SIGTERM";
      std::fprintf(stderr, "tavo3d: make-all failed: the run was ended by %s\n", name);
    });
    return RunMakeAll(app, front.options);
  }
  if (!app.InitInstance()) return 1;
  // Later starts hand their files to this program.
  std::unique_ptr<CRunningProgramServer> shellOpen = StartShellOpenServer();
  ending.SetLastWords([&shellOpen] {
    if (shellOpen) shellOpen->Close();
  });
  ending.MainLoopStarts();
  return app.Run();
}
