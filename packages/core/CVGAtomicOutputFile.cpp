#include "core/CVGAtomicOutputFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>

CVGAtomicOutputFile::CVGAtomicOutputFile(const Path& targetPath) : target(targetPath) {
  static std::atomic<unsigned> serial{0};
  Path folder = target.parent_path();
  std::string base = "." + target.filename().string();
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto ticks = static_cast<unsigned long long>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".%d.%u.%llx.tmp", static_cast<int>(getpid()),
                  serial.fetch_add(1), ticks & 0xFFFFFFu);
    temporary = folder / (base + suffix);
    // O_EXCL: never reuse or follow an existing name; 0666 less the umask.
    fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      created = true;
      return;
    }
    if (errno != EEXIST) return;
  }
}

CVGAtomicOutputFile::~CVGAtomicOutputFile() {
  if (stream != nullptr) std::fclose(stream);
  if (fd >= 0) ::close(fd);
  if (created && !committed) ::unlink(temporary.c_str());
}

std::FILE* CVGAtomicOutputFile::Stream() {
  if (stream == nullptr && fd >= 0) {
    stream = ::fdopen(fd, "wb");
    if (stream != nullptr) fd = -1;
  }
  return stream;
}

bool CVGAtomicOutputFile::Close() {
  if (stream != nullptr) {
    if (std::ferror(stream) != 0 || std::fflush(stream) != 0) failed = true;
    if (std::fclose(stream) != 0) failed = true;
    stream = nullptr;
  }
  if (fd >= 0) {
    if (::close(fd) != 0) failed = true;
    fd = -1;
  }
  return created && !failed;
}

bool CVGAtomicOutputFile::Commit() {
  if (!Close()) return false;
  if (::rename(temporary.c_str(), target.c_str()) != 0) return false;
  committed = true;
  return true;
}
