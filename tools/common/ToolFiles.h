#pragma once
// Input files of the developer tools: only a regular file that can be read
// is opened. A named pipe or a device would block the reader or never end.

#include <filesystem>
#include <stdexcept>
#include <string>

#include "core/CVGFileFailure.h"
#include "core/CVGInputFile.h"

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

}  // namespace toolfiles
