#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/ProcessLauncher.h"
#include "platform/ProgramEnvironment.h"
#include "tests/plugin/PluginFixtures.h"

namespace {

using namespace plugin_test;
using namespace tavo::platform;

TEST(ProcessLauncher, ArgumentsArriveWholeWithoutAShell) {
  ScopedTmpDir tmp;
  // Spaces, a quote and shell syntax stay one argument each.
  const std::vector<std::string> names{"two words", "semi;colon $(echo x)", "quote\" 'here'"};
  std::vector<std::string> arguments;
  for (const std::string& name : names) arguments.push_back((tmp.path / name).string());
  const LaunchedProcess touch = LaunchProcess("/usr/bin/touch", arguments);
  ASSERT_TRUE(touch.Started());
  EXPECT_EQ(WaitForExit(touch.id), 0);
  EXPECT_EQ(FolderNames(tmp.path), (std::vector<std::string>{"quote\" 'here'", "semi;colon $(echo x)", "two words"}));

  const LaunchedProcess failing = LaunchProcess("/bin/false", {});
  ASSERT_TRUE(failing.Started());
  EXPECT_EQ(WaitForExit(failing.id), 1);
  EXPECT_TRUE(ReapIfEnded(failing.id));  // already collected

  const LaunchedProcess missing = LaunchProcess(tmp.path / "no such program", {});
  EXPECT_FALSE(missing.Started());
  EXPECT_EQ(missing.error, ENOENT);
  EXPECT_FALSE(LaunchProcess("", {}).Started());
}

// What a shell started through the launcher sees of LP_NUM_THREADS and of
// another variable of the user's, when the program runs with the user's
// LP_NUM_THREADS (null: unset) and sets its own to 0. The program runs in a
// child process, so that its environment is its own.
std::string WhatAChildSees(const fs::path& folder, const char* usersValue) {
  const fs::path seen = folder / "seen";
  const pid_t program = ::fork();
  if (program == 0) {
    if (usersValue != nullptr)
      ::setenv("LP_NUM_THREADS", usersValue, 1);
    else
      ::unsetenv("LP_NUM_THREADS");
    ::setenv("TAVO_USERS_OWN_SETTING", "kept", 1);
    const bool set = SetOwnEnvironmentVariable("LP_NUM_THREADS", "0");
    // The program itself runs with its setting, or the user's.
    const char* own = std::getenv("LP_NUM_THREADS");
    if (own == nullptr || set != (usersValue == nullptr) || std::string(own) != (set ? "0" : usersValue))
      ::_exit(3);
    const LaunchedProcess shell = LaunchProcess(
        "/bin/sh", {"-c", "printf '%s|%s' \"${LP_NUM_THREADS-unset}\" \"${TAVO_USERS_OWN_SETTING-unset}\" > \"$0\"",
                    seen.string()});
    ::_exit(shell.Started() && WaitForExit(shell.id) == 0 ? 0 : 4);
  }
  int status = 0;
  ::waitpid(program, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "program failed: " + std::to_string(status);
  std::ifstream in(seen);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ProcessLauncher, AChildGetsTheUsersEnvironmentWithoutWhatTheProgramSetForItself) {
  ScopedTmpDir tmp;
  EXPECT_EQ(WhatAChildSees(tmp.path, nullptr), "unset|kept");
  EXPECT_EQ(WhatAChildSees(tmp.path, "3"), "3|kept");
  EXPECT_EQ(WhatAChildSees(tmp.path, "0"), "0|kept");
}

}  // namespace
