#pragma once
// Starting an outside program: no shell, an argument vector, the caller's
// working folder and the environment the user gave the program (without
// what the program set for itself: ProgramEnvironment.h).

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tavo::platform {

struct LaunchedProcess {
  pid_t id = -1;   // the child's process id; -1 when it was not started
  int error = 0;   // the errno of the failure
  bool Started() const { return id > 0; }
};

// Runs program with arguments as argv[1..]; argv[0] is the program path. The
// program path is used as given (no search of PATH).
LaunchedProcess LaunchProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments);

// Collects the exit status of a child that has ended, without waiting.
// True when the child has ended (or is no child of ours any more).
bool ReapIfEnded(pid_t id);

// Waits for the child to end; its exit status, or -1 when it did not end
// normally.
int WaitForExit(pid_t id);

}  // namespace tavo::platform
