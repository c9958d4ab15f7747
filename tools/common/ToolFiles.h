#pragma once
// Input files of the developer tools: only a regular file that can be read
// is opened. A named pipe or a device would block the reader or never end.
// Output files are checked before a tool starts its work.

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "core/CVGFileFailure.h"
#include "core/CVGInputFile.h"
#include "core/CVGSaveTarget.h"

namespace toolfiles {

// A tool's failure to read or write a file; the message names the file.
class FileError : public std::runtime_error, public CVGFileFailure {
public:
  explicit FileError(const CVGFileFailure& failure) : std::runtime_error(failure.Text()), CVGFileFailure(failure) {}
};

// Why path cannot be read as an input file, or empty when it can.
inline std::string InputProblem(const std::filesystem::path& path) { return CVGInputFileProblem(path); }

// The failure e as said of the file at path: its own text when it is a file
// failure (which names its file), else "<path>: <e.what()>".
inline std::string Naming(const std::filesystem::path& path, const std::exception& e) {
  return CVGFailureTextNaming(path, e);
}

// work() (reading or writing the file at path), whose failure is thrown
// again as a file failure whose message names its file: the file that a
// file failure names, else path (a reader's or writer's refusal often does
// not say which file it meant).
template <class Work>
auto NamingFailures(const std::filesystem::path& path, Work&& work) -> decltype(work()) {
  try {
    return work();
  } catch (const std::exception& e) {
    if (const CVGFileFailure* failure = CVGFileFailureOf(e)) throw FileError(*failure);
    throw FileError(CVGFileFailure(path, "", e.what()));
  }
}

// Throws FileError "<path>: <reason>" unless path can be read as an input
// file.
inline void RequireInput(const std::filesystem::path& path) {
  const std::string problem = InputProblem(path);
  if (!problem.empty()) throw FileError(CVGFileFailure(path, "", problem));
}

// Why a file cannot be saved at path, as far as can be told before writing,
// or empty when it can: a folder in its place, a file the user may not
// replace (read-only, CVGTargetRefusal), a folder that is missing or cannot
// take files.
inline std::string OutputProblem(const std::filesystem::path& path) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) return "is a directory";
  if (std::string refusal = CVGTargetRefusal(path); !refusal.empty()) return refusal;
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  if (!std::filesystem::is_directory(folder, error))
    return folder.string() + ": " + (std::filesystem::exists(folder, error) ? "not a folder" : std::strerror(ENOENT));
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return folder.string() + ": " + std::strerror(errno);
  return {};
}

// Throws std::runtime_error "Cannot save <path>: <why>" unless a file can be
// saved at path: called before a tool's work, so that a target it may not
// write costs nothing.
inline void RequireOutput(const std::filesystem::path& path) {
  const std::string problem = OutputProblem(path);
  if (!problem.empty()) throw std::runtime_error("Cannot save " + path.string() + ": " + problem);
}

}  // namespace toolfiles
