// A second start of the program with a project while the program runs hands
// the project to the running program and ends; without a running program,
// or with a socket left by one that is gone, the start opens it itself; a
// file that cannot be read is not handed over. A second program that ends
// leaves the first idle and serving. A termination request ends the program
// whatever dialog is up, also during the start-up open; a second one ends
// it at once, whatever its GUI thread does.
// Every test runs its programs with a runtime folder, settings and
// temporary folder of its own, each with a path of over 100 characters.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/ZEL.h"
#include "platform/UnixSocketAddress.h"
#include "tests/support/DisplayWindows.h"
#include "tests/support/DocumentTestSupport.h"
#include "tests/support/FileText.h"
#include "tests/support/SpawnedProgram.h"
#include "tests/support/TraceListener.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Exit status within the time, or nothing (the program is then killed).
std::optional<int> WaitExit(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return std::nullopt;
}

bool Running(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == 0;
}

// Calls use with a new socket and the address of a Unix socket path,
// however long.
template <typename Use>
bool WithAddress(const fs::path& socketPath, Use use) {
  const tavo::platform::UnixSocketAddress address(socketPath.string());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool done = fd >= 0 && address.Valid() && use(fd, address.Get(), address.Size());
  if (fd >= 0) ::close(fd);
  return done;
}

// A program on a Unix socket accepts connections there.
bool Accepts(const fs::path& socketPath) {
  return WithAddress(socketPath, [](int fd, const sockaddr* address, socklen_t size) { return ::connect(fd, address, size) == 0; });
}

// A path of at least length characters: parent / a name padded with name's
// last letter.
fs::path Padded(const fs::path& parent, std::string name, std::size_t length) {
  const std::size_t base = parent.string().size() + 1;
  if (base + name.size() < length) name.append(length - base - name.size(), name.back());
  return parent / name;
}

// The processor time a process has used (user and system), in seconds.
double ProcessorSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t end = text.rfind(')');
  if (end == std::string::npos) return -1.0;
  std::istringstream fields(text.substr(end + 2));
  std::string field;
  double ticks = 0.0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stod(field);
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

class SecondStart : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "runs on a display (xvfb-run)";
    folder = fs::path(std::getenv("TMPDIR")) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(folder);
    fs::create_directories(folder / "config" / "Brelmont, Inc.");
    // Long folders, as some systems give: the socket's path passes what a
    // socket address holds.
    tmp = Padded(folder, "tmp", 100);
    fs::create_directories(tmp);
    runtime = Padded(folder, "runtime", 100);
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    socket = runtime / "tavo3d.socket";
    settings = folder / "config" / "Brelmont, Inc." / "Zovrin Tavo 3D CX.conf";
    // No welcome dialog over the first program's window.
    std::ofstream(settings) << "[Usage]\nShowWelcomeDialog=false\n";
    // A saved project of one photograph.
    fs::create_directories(folder / "project");
    ZEL engine;
    engine.AddImage(doctest_support::WriteFlatPhoto(folder / "project" / "photo.png", 64, 48).c_str());
    project = folder / "project" / "doll.zel";
    engine.SaveProject(project);
  }
  void TearDown() override {
    for (pid_t pid : started)
      if (Running(pid)) {
        ::kill(pid, SIGTERM);
        WaitExit(pid, std::chrono::seconds(20));
      }
  }

  // The program with this test's runtime folder, settings and temporary
  // folder and the given variables ("NAME=value"); file is its one argument
  // when given; its standard error goes to errors when given.
  // held: the program is the test's own build of it whose GUI thread makes
  // that file on the main loop's first turn and then sleeps, away from any
  // event loop, until the file is gone.
  pid_t Start(const std::optional<fs::path>& file, const std::vector<std::string>& variables = {},
              const fs::path& errors = {}, const std::optional<fs::path>& held = std::nullopt) {
    std::vector<std::string> all{"XDG_RUNTIME_DIR=" + runtime.string(), "XDG_CONFIG_HOME=" + (folder / "config").string(),
                                 "TMPDIR=" + tmp.string()};
    all.insert(all.end(), variables.begin(), variables.end());
    std::vector<std::string> arguments{TAVO3D_PATH};
    if (held) arguments = {TAVO3D_HELD_GUI_PATH, held->string()};
    if (file) arguments.push_back(file->string());
    const pid_t pid = spawned::Start(arguments, all, errors);
    EXPECT_GT(pid, 0);
    started.push_back(pid);
    return pid;
  }

  // Whether the program shows a window titled "PREFIX... - Zovrin Tavo 3D CX".
  static bool ShowsProjectWindow(pid_t pid, const std::string& prefix) {
    const std::string end = " - Zovrin Tavo 3D CX";
    for (const display_test::DisplayWindow& window : display_test::ListDisplayWindows())
      if (window.shown && window.pid == pid && window.title.rfind(prefix, 0) == 0 && window.title.size() > end.size() &&
          window.title.compare(window.title.size() - end.size(), end.size(), end) == 0)
        return true;
    return false;
  }

  // Waits for the condition up to the limit.
  template <typename Condition>
  static bool WaitFor(Condition condition, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
  }

  // A program opened the project: it heads the recent-file list that the
  // programs store in this test's settings.
  bool ProjectOpened() const {
    return ReadFileText(settings).find("File1=" + project.string()) != std::string::npos;
  }

  // Waits for the program's shown window of this title.
  static bool WaitForWindow(pid_t pid, const std::string& title, std::chrono::seconds limit) {
    return WaitFor([&] { return display_test::ShowsWindow(pid, title); }, limit);
  }

  fs::path folder, tmp, runtime, socket, project, settings;
  std::vector<pid_t> started;
};

}  // namespace

TEST_F(SecondStart, HandsTheProjectToTheRunningProgramAndEnds) {
  const pid_t first = Start(std::nullopt);
  ASSERT_TRUE(WaitFor([&] { return Accepts(socket); }, std::chrono::seconds(60))) << "the first program serves";
  EXPECT_FALSE(ProjectOpened());

  const auto began = Clock::now();
  const pid_t second = Start(project);
  const std::optional<int> status = WaitExit(second, std::chrono::seconds(5));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count();
  ASSERT_TRUE(status.has_value()) << "the second start ends within 5 s";
  EXPECT_EQ(*status, 0);
  std::printf("second start handed over and ended in %lld ms\n", static_cast<long long>(took));
  RecordProperty("handover_ms", std::to_string(took));

  EXPECT_TRUE(WaitFor([&] { return ProjectOpened(); }, std::chrono::seconds(30))) << "the first program opened it";
  EXPECT_TRUE(Running(first));
  // (Its exit status is the program test's: a sanitized program that has
  // drawn photographs reports the display driver's leaks as it ends.)
  ::kill(first, SIGTERM);
  EXPECT_TRUE(WaitExit(first, std::chrono::seconds(30)).has_value());
  EXPECT_FALSE(fs::exists(socket)) << "the program's socket goes with it";
}

TEST_F(SecondStart, WithoutARunningProgramTheStartOpensTheProjectItself) {
  const pid_t only = Start(project);
  EXPECT_TRUE(WaitFor([&] { return ProjectOpened(); }, std::chrono::seconds(60)));
  EXPECT_TRUE(Running(only));
  EXPECT_TRUE(WaitFor([&] { return Accepts(socket); }, std::chrono::seconds(10))) << "and serves later starts";
}

TEST_F(SecondStart, AStaleSocketDoesNotStopAStart) {
  // A socket file that nobody listens on, as a program that was killed
  // leaves it.
  ASSERT_TRUE(WithAddress(socket, [](int fd, const sockaddr* address, socklen_t size) { return ::bind(fd, address, size) == 0; }));
  ASSERT_TRUE(fs::is_socket(socket));
  ASSERT_FALSE(Accepts(socket));

  const pid_t only = Start(project);
  EXPECT_TRUE(WaitFor([&] { return ProjectOpened(); }, std::chrono::seconds(60)));
  EXPECT_TRUE(Running(only));
  EXPECT_TRUE(WaitFor([&] { return Accepts(socket); }, std::chrono::seconds(10))) << "the stale socket was replaced";
}

TEST_F(SecondStart, ASecondProgramThatEndsLeavesTheFirstIdleAndServing) {
  const pid_t first = Start(std::nullopt);
  ASSERT_TRUE(WaitFor([&] { return Accepts(socket); }, std::chrono::seconds(60))) << "the first program serves";
  // A start without a file is a program of its own.
  const pid_t second = Start(std::nullopt);
  ASSERT_TRUE(WaitForWindow(second, "Untitled - Zovrin Tavo 3D CX", std::chrono::seconds(60)));
  ::kill(second, SIGTERM);
  ASSERT_TRUE(WaitExit(second, std::chrono::seconds(30)).has_value());

  // The first, idle, stays idle: a spell of work would show as processor
  // time (about 1.7 cores were seen busy). An idle program uses some 0.1 s
  // in 3 s (a repaint of the uncovered window); half a core leaves room for
  // a loaded machine.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double before = ProcessorSeconds(first);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const double used = ProcessorSeconds(first) - before;
  std::printf("the first program used %.2f s of processor time in 3 s\n", used);
  EXPECT_GE(before, 0.0);
  EXPECT_LT(used, 1.5);

  // And it still takes a later start's project.
  const pid_t third = Start(project);
  EXPECT_EQ(WaitExit(third, std::chrono::seconds(10)), std::optional<int>(0));
  EXPECT_TRUE(WaitFor([&] { return ProjectOpened(); }, std::chrono::seconds(30))) << "the first program opened it";
  EXPECT_TRUE(Running(first));
}

// A termination request ends the program within 5 s with a closed window's
// exit code, also while a message box is up: at the start, over a damaged
// project, and while the thumbnails load, over a photograph that has gone.
TEST_F(SecondStart, ATerminationRequestEndsTheProgramWhateverMessageIsUp) {
  const fs::path damaged = folder / "damaged.zel";
  std::ofstream(damaged) << "ZEL: 1.0\nNUMBER_OF_IMAGES: 2147483647\n\x01\x02 not a project\n";
  const fs::path gone = folder / "project" / "gone.png";
  {
    ZEL engine;
    engine.AddImage(doctest_support::WriteFlatPhoto(folder / "project" / "here.png", 64, 48).c_str());
    engine.AddImage(doctest_support::WriteFlatPhoto(gone, 64, 48).c_str());
    engine.SaveProject(folder / "project" / "missing.zel");
    fs::remove(gone);
  }
  const struct {
    const char* name;
    fs::path file;
    const char* title;  // of the message box that is up
    bool serving;       // the program serves later starts by then
  } cases[] = {
      {"a damaged project at the start", damaged, "Loading project...", false},
      {"a missing photograph while the thumbnails load", folder / "project" / "missing.zel", "Load image", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t program = Start(c.file);
    ASSERT_TRUE(WaitForWindow(program, c.title, std::chrono::seconds(60)));
    if (c.serving) {
      EXPECT_TRUE(Accepts(socket));
    }
    const auto began = Clock::now();
    ::kill(program, SIGTERM);
    const std::optional<int> status = WaitExit(program, std::chrono::seconds(5));
    ASSERT_TRUE(status.has_value()) << "ended within 5 s";
    EXPECT_EQ(*status, 0);
    std::printf("%s: ended %lld ms after the request\n", c.name,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count()));
    EXPECT_FALSE(fs::exists(socket)) << "its socket went with it";
    // The settings are stored as at a close.
    EXPECT_NE(ReadFileText(settings).find("[Settings]"), std::string::npos);
  }
}

// A second request ends the program at once, whatever its GUI thread does;
// the first waits for the GUI thread, which the test's build of the program
// holds away from any event loop.
TEST_F(SecondStart, ASecondTerminationRequestEndsTheProgramAtOnce) {
  const fs::path held = folder / "held";
  const pid_t program = Start(std::nullopt, {}, {}, held);
  ASSERT_TRUE(WaitFor([&] { return fs::exists(held); }, std::chrono::seconds(60))) << "the GUI thread is held";
  ::kill(program, SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(Running(program)) << "the first request waits for the GUI thread";
  const auto began = Clock::now();
  ::kill(program, SIGTERM);
  const std::optional<int> status = WaitExit(program, std::chrono::seconds(1));
  ASSERT_TRUE(status.has_value()) << "ended within 1 s of the second request";
  EXPECT_EQ(*status, 0);
  std::printf("ended %lld ms after the second request\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count()));
}

// A second start with a file that cannot be read says so and ends with 1;
// nothing is handed over, and the running program keeps its project.
TEST_F(SecondStart, ASecondStartWithAFileThatCannotBeReadIsRefused) {
  const pid_t first = Start(project);
  ASSERT_TRUE(WaitFor([&] { return ProjectOpened() && Accepts(socket); }, std::chrono::seconds(60)));
  ASSERT_TRUE(WaitFor([&] { return ShowsProjectWindow(first, "doll"); }, std::chrono::seconds(30)));
  fs::create_directories(folder / "folder.zel");
  const struct {
    fs::path file;
    std::string cause;
  } cases[] = {{folder / "missing.zel", std::strerror(ENOENT)}, {folder / "folder.zel", "is a directory"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.string());
    const fs::path errors = folder / "second-start.txt";
    const pid_t second = Start(c.file, {}, errors);
    EXPECT_EQ(WaitExit(second, std::chrono::seconds(10)), std::optional<int>(1));
    EXPECT_NE(ReadFileText(errors).find("cannot open " + c.file.string() + ": " + c.cause), std::string::npos)
        << ReadFileText(errors);
  }
  // No open was tried: no failure shows, the project stays.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_FALSE(display_test::ShowsWindow(first, "Loading project..."));
  EXPECT_TRUE(ShowsProjectWindow(first, "doll"));
  EXPECT_TRUE(ProjectOpened());
  EXPECT_TRUE(Running(first));
}

// The start-up open runs before the event loop: a request during it
// cancels the open between its steps, and the GUI thread then ends the
// program on it, before the thread that would end a program whose GUI
// thread never takes a request (after 1.5 s) does. (A project of many images
// of one tiny photograph: the open of each image is the work.)
TEST_F(SecondStart, TheStartUpOpenOfALargeProjectEndsOnATerminationRequest) {
  const fs::path many = folder / "project" / "many.zel";
  {
    ZEL engine;
    const fs::path tiny = doctest_support::WriteFlatPhoto(folder / "project" / "tiny.png", 8, 6);
    for (int i = 0; i < 3000; ++i) engine.AddImage(tiny.c_str());
    engine.SaveProject(many);
  }
  TraceListener trace((folder / "trace").string());
  ASSERT_TRUE(trace.Bound());
  const pid_t program = Start(many, {"TAVO_TRACE=" + trace.Path()});
  // The request comes once the open reads the project.
  ASSERT_TRUE(
      trace.WaitFor("Before ParseZELFile()", std::chrono::seconds(60), [&] { return !spawned::Running(program); }));
  const auto began = Clock::now();
  ::kill(program, SIGTERM);
  // The trace is read as it comes: a full socket would drop lines.
  const bool taken = trace.WaitFor("ending on SIGTERM where the program stands", std::chrono::seconds(5),
                                   [&] { return !spawned::Running(program); });
  const std::optional<int> status = WaitExit(program, std::chrono::seconds(5));
  ASSERT_TRUE(status.has_value()) << "ended within 5 s";
  EXPECT_EQ(*status, 0);
  std::printf("ended %lld ms after the request\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count()));
  // After the request the open was cancelled, and then the GUI thread took
  // the request (the thread that ends a program whose GUI thread does not
  // take it says nothing); no window was shown.
  EXPECT_TRUE(taken) << "the GUI thread did not take the request";
  const std::vector<std::string>& lines = trace.Lines();
  const auto find = [&](const std::string& line, std::vector<std::string>::const_iterator from) {
    return std::find(from, lines.end(), line);
  };
  const auto cancelled = find("the open of " + many.string() + " was cancelled: the program is ending", lines.begin());
  EXPECT_NE(cancelled, lines.end()) << "the open was not cancelled";
  EXPECT_NE(find("ending on SIGTERM where the program stands", cancelled), lines.end())
      << "the GUI thread did not take the request after the open";
  EXPECT_EQ(find("showing window", lines.begin()), lines.end());
}
