#pragma once
// The standard output kept for a tool's JSON: what the libraries write there
// (notes of the metadata and image readers) goes to the error stream instead.

#include <unistd.h>

#include <cstdio>

namespace tooljson {

// A stream on the standard output as it was; from now on, writes to stdout
// go to stderr. Null, after perror naming tool, when that cannot be set up.
inline std::FILE* TakeJsonStream(const char* tool) {
  std::fflush(stdout);
  const int jsonFd = ::dup(STDOUT_FILENO);
  std::FILE* json = jsonFd >= 0 ? ::fdopen(jsonFd, "w") : nullptr;
  if (json == nullptr || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::perror(tool);
    if (json != nullptr) std::fclose(json);
    else if (jsonFd >= 0) ::close(jsonFd);
    return nullptr;
  }
  return json;
}

}  // namespace tooljson
