/*
 * Builds a per-user temporary folder, creates uniquely named files and writes whole buffers to a
 * descriptor. The folder's path comes from TMPDIR and the effective user id, and each level is
 * created and checked before the path is returned.
 */
#include "core/CVGPrivateTemp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "core/CVGException.h"

namespace {

void EnsureFolder(const std::filesystem::path& folder) {
  // An entry that already exists is accepted here and judged by the checks that follow.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    throw CVGException("private temporary folder unusable");
  struct stat st {};
  // lstat looks at a symbolic link itself, so even a link to a directory fails S_ISDIR.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0)
    throw CVGException("private temporary folder unusable");
}

}  // namespace

std::filesystem::path CVGPrivateTempFolderPath() {
  const char* tmp = std::getenv("TMPDIR");
  std::filesystem::path folder = (tmp && *tmp) ? tmp : "/tmp";
  return folder / ("tavo-" + std::to_string(::geteuid()));
}

std::filesystem::path CVGEnsurePrivateTempFolder(const std::string& sub) {
  std::filesystem::path folder = CVGPrivateTempFolderPath();
  EnsureFolder(folder);
  if (!sub.empty()) {
    folder /= sub;
    EnsureFolder(folder);
  }
  return folder;
}

int CVGCreatePrivateFile(const std::filesystem::path& folder, const std::string& prefix,
                         const std::string& suffix, std::filesystem::path& path) {
  // mkstemps needs the six X's right before the suffix and replaces them in place, hence the
  // writable, null-terminated copy.
  std::string name = (folder / (prefix + "XXXXXX")).string() + suffix;
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  // mkstemps creates with O_EXCL and mode 0600.
  const int fd = ::mkstemps(buffer.data(), static_cast<int>(suffix.size()));
  if (fd < 0) return -1;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  path = std::filesystem::path(buffer.data());
  return fd;
}

bool CVGWriteAll(int fd, const void* data, std::size_t count) {
  const char* p = static_cast<const char*>(data);
  while (count > 0) {
    const ssize_t n = ::write(fd, p, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // After a short write of 4 bytes out of 10, the next pass writes the remaining 6.
    p += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}
