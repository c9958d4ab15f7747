// The program itself: it starts, shows its window and ends cleanly when
// asked to close.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QSettings>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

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
