#pragma once
// A file's permission bits and group as the tests read them, and a group
// other than the user's own that the user may give a file.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

namespace test_files {

// The permission bits of path (0 when it cannot be read).
inline mode_t ModeOf(const std::filesystem::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0;
}

// The group of path ((gid_t)-1 when it cannot be read).
inline gid_t GroupOf(const std::filesystem::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? status.st_gid : static_cast<gid_t>(-1);
}

// A group the user may give a file other than the one a new file gets: any
// for root, else a supplementary group (none when the user has only one).
inline std::optional<gid_t> OtherGroup() {
  if (::geteuid() == 0) return ::getegid() == 4242 ? 4243 : 4242;
  gid_t groups[256];
  const int count = ::getgroups(256, groups);
  for (int k = 0; k < count; ++k)
    if (groups[k] != ::getegid()) return groups[k];
  return std::nullopt;
}

}  // namespace test_files
