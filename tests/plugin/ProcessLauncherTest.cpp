#include <gtest/gtest.h>

#include <cerrno>

#include "platform/ProcessLauncher.h"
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

}  // namespace
