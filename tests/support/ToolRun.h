#pragma once
// Runs a developer tool through the shell and collects its standard output.

#include <sys/wait.h>

#include <cstdio>
#include <string>

struct ToolRun {
  int status;  // the exit status, or -1 when the tool did not end normally
  std::string out;
};

inline ToolRun RunTool(const std::string& command) {
  ToolRun run{-1, ""};
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}
