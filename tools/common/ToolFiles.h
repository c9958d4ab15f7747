#pragma once
// Input files of the developer tools: only a regular file that can be read
// is opened. A named pipe or a device would block the reader or never end.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace toolfiles {

// Why path cannot be read as an input file, or empty when it can.
inline std::string InputProblem(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::strerror(errno);
  if (S_ISDIR(status.st_mode)) return "is a directory";
  if (!S_ISREG(status.st_mode)) return "not a regular file";
  if (::access(path.c_str(), R_OK) != 0) return std::strerror(errno);
  return {};
}

// Throws std::runtime_error "<path>: <reason>" unless path can be read as
// an input file.
inline void RequireInput(const std::filesystem::path& path) {
  const std::string problem = InputProblem(path);
  if (!problem.empty()) throw std::runtime_error(path.string() + ": " + problem);
}

}  // namespace toolfiles
