// tavo3d: the program.

#include <QSocketNotifier>
#include <QWidget>

#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <sys/socket.h>
#include <unistd.h>

#include "app/core/RunningProgram.h"
#include "app/core/Startup.h"
#include "app/core/ZELApp.h"
#include "app/document/ZELDoc.h"
#include "app/frame/ShellOpen.h"
#include "program/MakeAll.h"
#include "program/ProgramParts.h"

namespace {

int g_signalPipe[2] = {-1, -1};

void OnSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const auto ignored = ::write(g_signalPipe[1], &byte, 1);
}

constexpr const char* kUsage =
    "usage: tavo3d [PROJECT.zel | LIST.zel_3in]\n"
    "       tavo3d --make-all OUTPUT.(wrl|wrz|3ds|dae) [--save PROJECT.zel] PHOTO...\n";

}  // namespace

// The session bus library keeps one allocation for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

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
    if (line.error.empty() && !line.help && line.file && HandFilesToRunningProgram({*line.file})) return 0;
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
  // A termination request closes the main window as the user would.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) == 0) {
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
  }
  QSocketNotifier notifier(g_signalPipe[0], QSocketNotifier::Read);
  QObject::connect(&notifier, &QSocketNotifier::activated, [] {
    char byte = 0;
    [[maybe_unused]] const auto ignored = ::read(g_signalPipe[0], &byte, 1);
    if (QWidget* main = CZELApp::GetMainWindow()) main->close();
  });
  if (makeAll) return RunMakeAll(app, front.options);
  if (!app.InitInstance()) return 1;
  // Later starts hand their files to this program.
  const std::unique_ptr<CRunningProgramServer> shellOpen = StartShellOpenServer();
  return app.Run();
}
