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

// Throws std::runtime_error "<path>: <reason>" unless path can be read as
// an input file.
inline void RequireInput(const std::filesystem::path& path) {
  const std::string problem = InputProblem(path);
  if (!problem.empty()) throw std::runtime_error(path.string() + ": " + problem);
}

}  // namespace toolfiles
