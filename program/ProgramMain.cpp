// tavo3d: the program, from its command line to its end.

#include "program/ProgramMain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/RunningProgram.h"
#include "app/core/Startup.h"
#include "app/core/ToolkitGL.h"
#include "app/core/ZELApp.h"
#include "app/document/ZELDoc.h"
#include "app/frame/EndOnSignal.h"
#include "app/frame/ShellOpen.h"
#include "engine/ZELModelUndo.h"
#include "program/MakeAll.h"
#include "program/ProgramParts.h"

namespace {

// The end of a run, while the application still lives.
int Ended(int code) {
#if defined(__SANITIZE_ADDRESS__)
  // A build that checks for leaks at exit: Mesa's drivers stay loaded, so
  // that what they keep for the process's life stays reachable or named.
  KeepGLDriversLoaded();
#endif
  return code;
}

// Why a file cannot be opened for reading, or empty when it can: the
// system's reason, a folder, or not a regular file (a pipe would be waited
// on). Never blocks.
std::string UnreadableCause(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  struct stat info {};
  const bool known = ::fstat(fd, &info) == 0;
  const int error = errno;
  ::close(fd);
  if (!known) return std::strerror(error);
  if (S_ISDIR(info.st_mode)) return "is a directory";
  if (!S_ISREG(info.st_mode)) return "not a regular file";
  return {};
}

constexpr const char* kUsage =
    "usage: tavo3d [PROJECT.zel | LIST.zel_3in]\n"
    "       tavo3d --make-all OUTPUT.(wrl|wrz|3ds|dae) [--save PROJECT.zel] PHOTO...\n";

}  // namespace

int ProgramMain(int argc, char** argv, const std::function<void()>& beforeMainLoop) {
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
      // A file that cannot be read is not handed over: the running program
      // would close the user's project for it.
      if (RunningProgramAnswers())
        if (const std::string cause = UnreadableCause(*line.file); !cause.empty()) {
          std::fprintf(stderr, "tavo3d: cannot open %s: %s\n", line.file->c_str(), cause.c_str());
          return 1;
        }
      const ShellOpenAnswer answer = HandFilesToRunningProgram({*line.file});
      if (answer == ShellOpenAnswer::Kept)
        std::fprintf(stderr,
                     "tavo3d: the running program has a dialog open or a stage running; "
                     "it opens %s as soon as it can (unless a later start hands it another project first)\n",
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
  CEndOnSignal ending(app, makeAll ? 1 : 0);
  if (makeAll) {
    ending.SetMayClose(false);
    ending.SetEndLine("tavo3d: make-all failed: the run was ended by ");
    // No user can take back what a run without one did: its model history
    // goes with it, also when a request ends it where it stands.
    ending.SetCleanUp([] {
      RemoveThisRunsUndoHistory();
      RemoveUndoFolderWhenEmpty();
    });
    return Ended(RunMakeAll(app, front.options));
  }
  // A start-up open cancelled by a termination request fails the start:
  // the request is taken here.
  if (!app.InitInstance()) {
    ending.TakeRequest();
    return 1;
  }
  // Later starts hand their files to this program.
  std::unique_ptr<CRunningProgramServer> shellOpen = StartShellOpenServer(app);
  ending.SetLastWords([&shellOpen] {
    if (shellOpen) shellOpen->Close();
  });
  ending.MainLoopStarts();
  if (beforeMainLoop) beforeMainLoop();
  return Ended(app.Run());
}
