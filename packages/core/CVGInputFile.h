#pragma once
// Input files: only a regular file that can be read is opened. A named pipe
// or a device would block its reader or never end.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

// Why path cannot be read as an input file, or empty when it can: the
// system's reason ("No such file or directory", "Permission denied"), "is a
// directory" or "not a regular file".
inline std::string CVGInputFileProblem(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::strerror(errno);
  if (S_ISDIR(status.st_mode)) return "is a directory";
  if (!S_ISREG(status.st_mode)) return "not a regular file";
  if (::access(path.c_str(), R_OK) != 0) return std::strerror(errno);
  return {};
}
