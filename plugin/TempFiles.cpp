/*
 * Keeps the list of files to delete and does the real file operations behind the FileSystem
 * interface; deletion goes through that interface, so a substitute can observe it.
 */
#include "plugin/TempFiles.h"

#include <algorithm>

namespace tavo::plugin {

void TempFileList::Forget(const std::vector<std::filesystem::path>& gone) {
  std::erase_if(paths, [&](const std::filesystem::path& p) {
    return std::find(gone.begin(), gone.end(), p) != gone.end();
  });
}

void TempFileList::DeleteAll(FileSystem& files) {
  while (!paths.empty()) {
    // The path is dropped whatever the result, so a file that cannot be deleted does not keep the
    // loop running.
    files.Remove(paths.back());
    paths.pop_back();
  }
}

bool RealFileSystem::Exists(const std::filesystem::path& path) {
  std::error_code ignored;
  // The link itself is examined, so a symbolic link with no target still counts as existing.
  return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

bool RealFileSystem::Remove(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::remove(path, error) && !error;
}

}  // namespace tavo::plugin
