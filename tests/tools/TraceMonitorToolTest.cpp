// trace-monitor listens on a socket whose path is longer than a socket
// address holds (a long temporary folder), prints what a program sends as
// "pid: text", and ends on SIGTERM also while nothing comes, removing its
// socket.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "platform/TraceSocket.h"
#include "tests/support/FileText.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/SpawnedProgram.h"

namespace {

namespace fs = std::filesystem;

bool WaitForSocket(const fs::path& path) {
  for (int k = 0; k < 500; ++k) {
    std::error_code error;
    if (fs::is_socket(path, error)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(TraceMonitorTool, ListensOnALongPathAndEndsOnARequest) {
  ScratchFolder scratch("tavo-trace-monitor");
  const fs::path folder = scratch.path / std::string(120, 'f');
  const fs::path socket = folder / "trace";
  ASSERT_GT(socket.string().size(), 108u);
  const fs::path out = scratch.path / "out.txt";

  // One line, then the monitor ends by itself.
  pid_t monitor = spawned::Start({TAVO_TRACE_MONITOR, socket.string(), "--count", "1"}, {}, scratch.path / "err.txt", out);
  ASSERT_GT(monitor, 0);
  ASSERT_TRUE(WaitForSocket(socket)) << ReadFileText(scratch.path / "err.txt");
  EXPECT_TRUE(tavo::platform::TraceSocketTrusted(socket.c_str()));
  EXPECT_EQ(tavo::platform::TraceSocketSend(socket.c_str(), "far away", 9), 9);
  EXPECT_EQ(spawned::WaitExit(monitor, std::chrono::seconds(5)), std::optional<int>(0));
  EXPECT_EQ(ReadFileText(out), std::to_string(::getpid()) + ": far away\n");
  EXPECT_FALSE(fs::exists(socket));

  // Idle, it ends on SIGTERM.
  monitor = spawned::Start({TAVO_TRACE_MONITOR, socket.string()}, {}, scratch.path / "err.txt", out);
  ASSERT_GT(monitor, 0);
  ASSERT_TRUE(WaitForSocket(socket));
  ::kill(monitor, SIGTERM);
  EXPECT_EQ(spawned::WaitExit(monitor, std::chrono::seconds(2)), std::optional<int>(0));
  EXPECT_FALSE(fs::exists(socket));
}

}  // namespace
