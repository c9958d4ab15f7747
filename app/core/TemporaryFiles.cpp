// The process's list of hand-over files.

#include "app/core/TemporaryFiles.h"

#include "app/core/FileHelpers.h"
#include "core/Trace.h"

namespace {

// Destroyed at exit without touching the files.
std::vector<std::filesystem::path>& TemporaryFileList() {
  static std::vector<std::filesystem::path> list;
  return list;
}

}  // namespace

void AddTemporaryFile(const std::filesystem::path& path) { TemporaryFileList().push_back(path); }

void DeleteTemporaryFiles() {
  std::vector<std::filesystem::path>& list = TemporaryFileList();
  for (const std::filesystem::path& path : list)
    if (!DeleteFileIfWritable(path)) Trace("temporary file kept: %s", path.string().c_str());
  list.clear();
}

const std::vector<std::filesystem::path>& GetTemporaryFiles() { return TemporaryFileList(); }
