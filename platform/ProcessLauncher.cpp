#include "platform/ProcessLauncher.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include "platform/ProgramEnvironment.h"

namespace tavo::platform {

LaunchedProcess LaunchProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  LaunchedProcess result;
  if (program.empty()) {
    result.error = ENOENT;
    return result;
  }
  std::vector<std::string> owned;
  owned.reserve(arguments.size() + 1);
  owned.push_back(program.string());
  owned.insert(owned.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : owned) argv.push_back(argument.data());
  argv.push_back(nullptr);

  // The child gets the environment the user gave the program, without what
  // the program set for itself (the software GL driver's thread count).
  std::vector<std::string> environment = UserEnvironment();
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t id = -1;
  // glibc reports a failed exec (missing file, no permission) as the result.
  const int error = ::posix_spawn(&id, owned.front().c_str(), nullptr, nullptr, argv.data(), envp.data());
  if (error != 0) {
    result.error = error;
    return result;
  }
  result.id = id;
  return result;
}

bool ReapIfEnded(pid_t id) {
  if (id <= 0) return true;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(id, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  return r != 0;
}

int WaitForExit(pid_t id) {
  if (id <= 0) return -1;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(id, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r != id || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace tavo::platform
