#pragma once
// Input files of the developer tools: only a regular file that can be read
// is opened. A named pipe or a device would block the reader or never end.

#include <filesystem>
#include <stdexcept>
#include <string>

#include "core/CVGInputFile.h"

namespace toolfiles {

// Why path cannot be read as an input file, or empty when it can.
inline std::string InputProblem(const std::filesystem::path& path) { return CVGInputFileProblem(path); }

// message as said of the file at path: itself when it names path already,
// else "<path>: <message>".
inline std::string Naming(const std::filesystem::path& path, const std::string& message) {
  return message.find(path.string()) != std::string::npos ? message : path.string() + ": " + message;
}

// work() (reading or writing the file at path), whose failure is thrown
// again as std::runtime_error naming path (a reader's or writer's refusal
// often does not say which file it meant).
template <class Work>
auto NamingFailures(const std::filesystem::path& path, Work&& work) -> decltype(work()) {
  try {
    return work();
  } catch (const std::exception& e) {
    throw std::runtime_error(Naming(path, e.what()));
  }
}

// Throws std::runtime_error "<path>: <reason>" unless path can be read as
// an input file.
inline void RequireInput(const std::filesystem::path& path) {
  const std::string problem = InputProblem(path);
  if (!problem.empty()) throw std::runtime_error(path.string() + ": " + problem);
}

}  // namespace toolfiles
