// A second start of the program with a project while the program runs hands
// the project to the running program and ends; without a running program,
// or with a socket left by one that is gone, the start opens it itself.
// Every test runs its programs with a runtime folder, settings and
// temporary folder of its own.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/ZEL.h"
#include "tests/support/DocumentTestSupport.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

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

// A program on a Unix socket accepts connections there.
bool Accepts(const fs::path& socketPath) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool connected = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) ::close(fd);
  return connected;
}

class SecondStart : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "runs on a display (xvfb-run)";
    folder = fs::path(std::getenv("TMPDIR")) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(folder);
    fs::create_directories(folder / "config" / "Brelmont, Inc.");
    fs::create_directories(folder / "tmp");
    runtime = folder / "runtime";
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
  // folder; file is its one argument when given.
  pid_t Start(const std::optional<fs::path>& file) {
    const auto replaced = [](const std::string& text) {
      for (const char* name : {"XDG_RUNTIME_DIR=", "XDG_CONFIG_HOME=", "TMPDIR="})
        if (text.rfind(name, 0) == 0) return true;
      return false;
    };
    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry)
      if (!replaced(*entry)) variables.emplace_back(*entry);
    variables.push_back("XDG_RUNTIME_DIR=" + runtime.string());
    variables.push_back("XDG_CONFIG_HOME=" + (folder / "config").string());
    variables.push_back("TMPDIR=" + (folder / "tmp").string());
    std::vector<char*> env;
    for (std::string& v : variables) env.push_back(v.data());
    env.push_back(nullptr);
    std::string program = TAVO3D_PATH;
    std::string argument = file ? file->string() : std::string();
    std::vector<char*> argv = {program.data()};
    if (file) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), env.data()), 0);
    started.push_back(pid);
    return pid;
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
    return ReadAll(settings).find("File1=" + project.string()) != std::string::npos;
  }

  fs::path folder, runtime, socket, project, settings;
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
  {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  ASSERT_TRUE(fs::is_socket(socket));
  ASSERT_FALSE(Accepts(socket));

  const pid_t only = Start(project);
  EXPECT_TRUE(WaitFor([&] { return ProjectOpened(); }, std::chrono::seconds(60)));
  EXPECT_TRUE(Running(only));
  EXPECT_TRUE(WaitFor([&] { return Accepts(socket); }, std::chrono::seconds(10))) << "the stale socket was replaced";
}
