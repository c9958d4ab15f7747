#pragma once
// The files that the plug-in wrote and deletes again when a hand-over ends.

#include <filesystem>
#include <vector>

#include "plugin/PluginHost.h"

namespace tavo::plugin {

class TempFileList {
public:
  void Add(const std::filesystem::path& path) { paths.push_back(path); }
  // Takes the paths out of the list without deleting their files.
  void Forget(const std::vector<std::filesystem::path>& gone);
  // Deletes every listed file from the last to the first (a failure is
  // ignored) and empties the list.
  void DeleteAll(FileSystem& files);
  const std::vector<std::filesystem::path>& Paths() const { return paths; }

private:
  std::vector<std::filesystem::path> paths;
};

}  // namespace tavo::plugin
