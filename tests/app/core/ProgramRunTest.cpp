// The program itself: it starts, shows its window and ends cleanly when
// asked to close, also when no thread is left to watch that close; it ends
// with its cause, before it shows a window, when that
// window could not have its drawing context.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QSettings>

#include <chrono>
#include <filesystem>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/FileText.h"
#include "tests/support/Sanitizers.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/TraceListener.h"

extern char** environ;

namespace {

int WaitExit(pid_t pid, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

}  // namespace

TEST(Program, StartsShowsItsWindowAndEndsCleanlyWhenClosed) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "runs on a display (xvfb-run)";
  TraceListener trace(std::string(std::getenv("TMPDIR")) + "/trace-folder");
  ASSERT_TRUE(trace.Bound());
  ::setenv("TAVO_TRACE", trace.Path().c_str(), 1);
  char program[] = TAVO3D_PATH;
  char* argv[] = {program, nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, program, nullptr, nullptr, argv, environ), 0);
  ::unsetenv("TAVO_TRACE");

  const bool shown = trace.WaitFor("showing window", std::chrono::seconds(60));
  ::kill(pid, SIGTERM);
  EXPECT_EQ(WaitExit(pid, 30), 0);
  ASSERT_TRUE(shown);
  // The start's own lines, in order, among the others.
  std::vector<std::string> start;
  for (const std::string& line : trace.Lines())
    if (line == "OPEN " || line == "parsing shell" || line == "showing window") start.push_back(line);
  EXPECT_EQ(start, (std::vector<std::string>{"OPEN ", "parsing shell", "showing window"}));

  // The run left the engine's settings in the store, encoded.
  QSettings store("Brelmont, Inc.", "Zovrin Tavo 3D CX");
  store.beginGroup("Settings");
  EXPECT_EQ(store.childKeys().size(), 18);
  EXPECT_EQ(store.value("DetectBackgroundThreshold").toString(), "98304");
  EXPECT_EQ(store.value("DecimationThreshold").toString(), "131072");
  EXPECT_EQ(store.value("MaxTriangles").toString(), "4000");
  EXPECT_EQ(store.value("MaskColour").toString(), "16711680");
  EXPECT_EQ(store.value("ClipPlaneColour").toString(), "16744576");
  EXPECT_EQ(store.value("AutoScroll").toString(), "1");
}

TEST(Program, AnswersHelpAndRefusesUnknownOptions) {
  const std::string program = TAVO3D_PATH;
  EXPECT_EQ(std::system((program + " --help > /dev/null").c_str()), 0);
  const int status = std::system((program + " --no-such-option 2> /dev/null").c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
}

// A window whose GL views cannot have their drawing context (no room for
// the software driver, its context and the first frames under an
// address-space limit, or no driver where Mesa looks for one) is never
// shown: the program ends with 1 and a line that names the cause, not with
// a crash as the driver makes the context or the toolkit first draws.
TEST(Program, EndsWithItsCauseWhenItsWindowCannotHaveADrawingContext) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "runs on a display (xvfb-run)";
  struct Case {
    const char* name;
    rlim_t addressSpace;   // RLIM_INFINITY: none
    const char* variable;  // set for the program, or null
    const char* cause;     // the last line's cause
  };
  constexpr rlim_t kMiB = rlim_t(1) << 20;
  const char* const noRoom =
      "not enough address space is left for the windows' OpenGL drawing (they need 416 MiB more than the program "
      "holds as it starts)";
  const char* const noContext =
      "the window's OpenGL drawing context could not be made (not enough memory, or no OpenGL driver could be loaded)";
  // 300 and 310 MiB: the driver crashed making the context; 400 MiB: the
  // context was made, and the toolkit crashed drawing the first frames.
  const Case cases[] = {
      {"no room to make the context", 310 * kMiB, nullptr, noRoom},
      {"no room for the first frames", 400 * kMiB, nullptr, noRoom},
      {"no driver where Mesa looks", RLIM_INFINITY, "LIBGL_DRIVERS_PATH=/nonexistent/tavo-no-drivers", noContext},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // AddressSanitizer reserves far more address space than any such limit.
    if (c.addressSpace != RLIM_INFINITY && UnderAddressSanitizer()) continue;
    const std::string errors = std::string(std::getenv("TMPDIR")) + "/no-context-stderr.txt";
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e)
      if (c.variable == nullptr || std::string(*e).rfind("LIBGL_DRIVERS_PATH=", 0) != 0) environment.push_back(*e);
    if (c.variable != nullptr) environment.push_back(c.variable);
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    char program[] = TAVO3D_PATH;
    char* argv[] = {program, nullptr};
    const int errFd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(errFd, 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      const struct rlimit space{c.addressSpace, c.addressSpace};
      if (::dup2(errFd, 2) < 0 || ::setrlimit(RLIMIT_AS, &space) != 0) ::_exit(126);
      ::execve(program, argv, envp.data());
      ::_exit(127);
    }
    ::close(errFd);
    ASSERT_GT(pid, 0);
    // -1: still running after the limit (a window shown); 128: a signal.
    EXPECT_EQ(WaitExit(pid, 60), 1) << ReadFileText(errors);
    std::string last = ReadFileText(errors);
    while (!last.empty() && last.back() == '\n') last.pop_back();
    last = last.substr(last.rfind('\n') + 1);
    EXPECT_EQ(last, std::string("tavo3d: the program could not start: ") + c.cause);
  }
}

// A termination request closes the window with a thread that ends the
// program should the close not end it in time. When no thread can be
// started then (the program's user may start no more), the program still
// ends on the request: where it stands, at once. The program limits its
// user's threads once it waits in its main loop; it runs as an unused user
// when the test is root (who is exempt from that limit), else in a user
// namespace of its own (where the count starts with it).
TEST(Program, EndsOnATerminationRequestWhenNoThreadIsLeftToWatchTheClose) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "runs on a display (xvfb-run)";
  const bool root = ::geteuid() == 0;
  namespace fs = std::filesystem;
  // Where the unused user can reach it (the test's own temporary folder may
  // be private).
  const ScratchFolder scratch{"tavo-no-closer", "/tmp"};
  const fs::path& folder = scratch.path;
  const fs::path config = folder / "config", runtime = folder / "runtime", hold = folder / "hold",
                 errors = folder / "stderr.txt";
  fs::create_directories(config / "Brelmont, Inc.");
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  {
    // No welcome dialog: the window is alone in the main loop.
    QSettings store(QString::fromStdString((config / "Brelmont, Inc." / "Zovrin Tavo 3D CX.conf").string()),
                    QSettings::IniFormat);
    store.setValue("Usage/ShowWelcomeDialog", "false");
    store.sync();
  }
  // An unused user: no folder of /proc belongs to it.
  uid_t user = root ? 3999000211u : ::geteuid();
  for (bool used = root; used; used ? ++user : user) {
    used = false;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
      struct stat info {};
      used = used || (::stat(entry.path().c_str(), &info) == 0 && info.st_uid == user);
    }
  }
  // The display's key, where that user can read it.
  std::string authority;
  if (const char* key = std::getenv("XAUTHORITY"); key != nullptr && *key != '\0') {
    authority = (folder / "Xauthority").string();
    fs::copy_file(key, authority);
  }
  if (root) {
    ASSERT_EQ(::chown(folder.c_str(), user, user), 0);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder))
      ASSERT_EQ(::chown(entry.path().c_str(), user, user), 0);
  }
  std::vector<std::string> environment{"XDG_CONFIG_HOME=" + config.string(), "XDG_RUNTIME_DIR=" + runtime.string(),
                                       "TMPDIR=" + folder.string(), "HOME=" + folder.string(),
                                       "QT_QPA_PLATFORM=xcb", "TAVO_HELD_GUI_NO_THREADS=1", "XAUTHORITY=" + authority};
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const std::string& v : environment) replaced = replaced || entry.compare(0, v.find('=') + 1, v, 0, v.find('=') + 1) == 0;
    if (!replaced) environment.push_back(entry);
  }
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = TAVO3D_HELD_GUI_PATH, held = hold.string();
  char* argv[] = {program.data(), held.data(), nullptr};
  const int errFd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(errFd, 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::dup2(errFd, 2) < 0)
      ::_exit(126);
    if (root ? ::setgroups(0, nullptr) != 0 || ::setresgid(user, user, user) != 0 ||
                   ::setresuid(user, user, user) != 0
             : ::unshare(CLONE_NEWUSER) != 0)
      ::_exit(125);
    ::execve(argv[0], argv, envp.data());
    ::_exit(127);
  }
  ::close(errFd);
  ASSERT_GT(pid, 0);
  // The main loop's first turn: the window is shown, the GUI thread held.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  bool ended = false;
  while (!fs::exists(hold) && std::chrono::steady_clock::now() < end && !ended) {
    ended = ::waitpid(pid, &status, WNOHANG) == pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (ended && WIFEXITED(status) && WEXITSTATUS(status) == 125)
    GTEST_SKIP() << "no user of its own for the program: no user namespace";
  if (!fs::exists(hold)) {
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    FAIL() << "the program did not come to its main loop\n" << ReadFileText(errors);
  }
  // The request, which the main loop takes once the GUI thread is let go
  // (and has left the program no thread more).
  ::kill(pid, SIGTERM);
  fs::remove(hold);
  EXPECT_EQ(WaitExit(pid, 20), 0) << ReadFileText(errors);
}
