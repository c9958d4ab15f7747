// tavo3d: the program, from its command line to its end.

#include "program/ProgramMain.h"

#include <QGuiApplication>
#include <QString>
#include <QThreadPool>
#include <QtGlobal>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "app/core/RunningProgram.h"
#include "app/core/Startup.h"
#include "app/core/ToolkitGL.h"
#include "app/core/ToolkitThreads.h"
#include "app/core/ZELApp.h"
#include "app/document/ZELDoc.h"
#include "app/frame/EndOnSignal.h"
#include "app/frame/ShellOpen.h"
#include "core/CVGFailureCause.h"
#include "engine/ZELModelUndo.h"
#include "platform/ReservationBounds.h"
#include "platform/gl/CVGRenderer.h"
#include "program/MakeAll.h"
#include "program/ProgramParts.h"
#include "views/OpenGLView.h"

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

// A run without a user needs no screen. With no platform named (the
// environment's QT_QPA_PLATFORM or Qt's -platform option), it runs on the
// window system when a display is named (DISPLAY) and falls back to the
// toolkit's offscreen platform when that display cannot be reached; with no
// display named at all it runs offscreen. A platform or display named on
// the command line, and a Wayland session, stay the toolkit's choice.
struct MakeAllPlatform {
  bool chosen = false;  // the run chose the platform (and set the environment)
  std::string display;  // the X display it tried first, or empty
};

bool NamesPlatformOrDisplay(int argc, char** argv) {
  if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) return true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) break;
    for (const char* option : {"-platform", "--platform", "-display", "--display"})
      if (std::strcmp(argv[i], option) == 0) return true;
  }
  return false;
}

MakeAllPlatform ChooseMakeAllPlatform(int argc, char** argv) {
  MakeAllPlatform choice;
  if (NamesPlatformOrDisplay(argc, argv) || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) return choice;
  choice.chosen = true;
  choice.display = qEnvironmentVariable("DISPLAY").toStdString();
  qputenv("QT_QPA_PLATFORM", choice.display.empty() ? "offscreen" : "xcb;offscreen");
  return choice;
}

// The toolkit's messages during a run. While the application is made, the
// toolkit ends the process (an abort) when no platform it was given can
// start: the run ends with its one line instead, before it has done
// anything. On a platform without windows, the platform's notes of what it
// does not support (one for each window laid out) go unsaid.
QtMessageHandler g_toolkitHandler = nullptr;
std::atomic<bool> g_platformStarting{false};
std::atomic<bool> g_windowlessPlatform{false};

void MakeAllMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtFatalMsg || !g_platformStarting.load()) {
    if (g_windowlessPlatform.load() && type == QtWarningMsg &&
        message.startsWith(QLatin1String("This plugin does not support")))
      return;
    if (g_toolkitHandler != nullptr)
      g_toolkitHandler(type, context, message);
    else
      std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
    return;
  }
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  std::fprintf(stderr,
               "tavo3d: make-all failed: no display could be opened%s%s%s; run it on a display, or under "
               "xvfb-run: xvfb-run -a -s \"-screen 0 1280x1024x24\" tavo3d --make-all OUTPUT PHOTO...\n",
               platform.isEmpty() ? "" : " (platform ", platform.constData(), platform.isEmpty() ? "" : ")");
  std::fflush(stderr);
  std::_Exit(1);
}

// What the process's threads reserve of its address space: the C library
// gives every thread that allocates a heap arena of its own, and the
// software GL driver starts threads by the processor. Without a limit that
// could refuse them, both keep their defaults (bounding them costs the main
// job time); under one, the arenas are few and the driver draws on the
// calling thread (platform/ReservationBounds.h). Set before any thread
// starts; a bound the environment sets (MALLOC_ARENA_MAX, LP_NUM_THREADS)
// stays.
void BoundThreadReservations() {
  const tavo::platform::ReservationBounds& bounds = tavo::platform::ProcessReservationBounds();
  if (bounds.heapArenas > 0 && std::getenv("MALLOC_ARENA_MAX") == nullptr) ::mallopt(M_ARENA_MAX, bounds.heapArenas);
  CVGBoundSoftwareGLThreads();
}

// The toolkit's drawing threads, started with the program and kept
// (app/core/ToolkitThreads.h).
constexpr int kToolkitThreads = 2;

constexpr const char* kUsage =
    "usage: tavo3d [PROJECT.zel | LIST.zel_3in]\n"
    "       tavo3d --make-all OUTPUT.(wrl|wrz|3ds|dae) [--save PROJECT.zel] PHOTO...\n";

int RunProgram(int argc, char** argv, const std::function<void()>& beforeMainLoop);

}  // namespace

int ProgramMain(int argc, char** argv, const std::function<void()>& beforeMainLoop) {
  // What nothing nearer caught (the start, or the end) ends the program
  // with its cause instead of an abort.
  const char* front = AsksForMakeAll(argc, argv) ? "tavo3d: make-all failed: " : "tavo3d: ";
  try {
    return RunProgram(argc, argv, beforeMainLoop);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s%s\n", front, CVGRunFailureCause(e).c_str());
  }
  return 1;
}

namespace {

int RunProgram(int argc, char** argv, const std::function<void()>& beforeMainLoop) {
  BoundThreadReservations();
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
  MakeAllPlatform platform;
  if (makeAll) {
    makeDocument = [] {
      auto doc = std::make_unique<CZELDoc>();
      doc->SetSkipImageDialog(true);
      return doc;
    };
    platform = ChooseMakeAllPlatform(argc, argv);
    g_platformStarting = true;
    g_toolkitHandler = qInstallMessageHandler(MakeAllMessages);
  }
  CZELApp app(argc, argv, makeDocument);
  if (const std::string refused = KeepToolkitThreads(*QThreadPool::globalInstance(), kToolkitThreads);
      !refused.empty()) {
    // A thread the toolkit counts as started but that never ran would be
    // waited for at the end as well: the program ends here, before it has
    // done anything.
    std::fprintf(stderr, "tavo3d: %sthe program could not start: %s\n", makeAll ? "make-all failed: " : "",
                 refused.c_str());
    std::fflush(stderr);
    std::_Exit(1);
  }
  if (makeAll) {
    g_platformStarting = false;
    // Programs the run starts choose their own platform.
    if (platform.chosen) qunsetenv("QT_QPA_PLATFORM");
    const QString name = QGuiApplication::platformName();
    if (platform.chosen && !platform.display.empty() && name == QLatin1String("offscreen"))
      std::fprintf(stderr, "tavo3d: the display %s cannot be reached; the run goes on without one\n",
                   platform.display.c_str());
    // Only a window system's windows hold GL widgets: elsewhere the views
    // draw in software.
    if (name != QLatin1String("xcb") && !name.startsWith(QLatin1String("wayland"))) {
      g_windowlessPlatform = true;
      COpenGLView::KeepToSoftwareRendering();
    }
  }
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
    // The views draw through the toolkit's OpenGL on a window system: a
    // window whose drawing context cannot be made (no room to load the
    // driver, or no driver) would crash as it is first drawn. The program
    // ends before it shows one.
    const QString name = QGuiApplication::platformName();
    if (name == QLatin1String("xcb") || name.startsWith(QLatin1String("wayland")))
      if (const std::string refused = COpenGLView::HardwareContextRefusal(); !refused.empty()) {
        std::fprintf(stderr, "tavo3d: the program could not start: %s\n", refused.c_str());
        return Ended(1);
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

}  // namespace
