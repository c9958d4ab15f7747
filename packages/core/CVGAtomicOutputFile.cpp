#include "core/CVGAtomicOutputFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "core/CVGSaveTarget.h"

CVGAtomicOutputFile::CVGAtomicOutputFile(const Path& targetPath) : target(targetPath) {
  static std::atomic<unsigned> serial{0};
  refusal = CVGTargetRefusal(target);
  if (!refusal.empty()) {
    refused = true;
    error = EACCES;
    return;
  }
  CVGRemoveStaleTemporaries(target.parent_path());
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto ticks = static_cast<unsigned long long>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    char unique[48];
    std::snprintf(unique, sizeof unique, "%ux%llx", serial.fetch_add(1), ticks & 0xFFFFFFu);
    temporary = CVGTemporaryBeside(target, unique);
    // O_EXCL: never reuse or follow an existing name; 0666 less the umask.
    fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      created = true;
      return;
    }
    if (errno != EEXIST) {
      NoteError(errno);
      return;
    }
  }
  error = EEXIST;
}

CVGAtomicOutputFile::~CVGAtomicOutputFile() {
  if (stream != nullptr) std::fclose(stream);
  if (fd >= 0) ::close(fd);
  if (created && !committed) ::unlink(temporary.c_str());
}

// The stream's own writes: the reason of a failed write (a full disk) is
// kept, whichever library wrote through the stream.
ssize_t CVGAtomicOutputFile::WriteToStream(void* file, const char* data, std::size_t size) {
  auto* self = static_cast<CVGAtomicOutputFile*>(file);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(self->streamFd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      self->NoteError(n < 0 ? errno : EIO);
      return done > 0 ? static_cast<ssize_t>(done) : -1;
    }
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

int CVGAtomicOutputFile::CloseStream(void* file) {
  auto* self = static_cast<CVGAtomicOutputFile*>(file);
  const int status = ::close(self->streamFd);
  if (status != 0) self->NoteError(errno);
  self->streamFd = -1;
  return status;
}

std::FILE* CVGAtomicOutputFile::Stream() {
  if (stream == nullptr && fd >= 0) {
    cookie_io_functions_t io{};
    io.write = &CVGAtomicOutputFile::WriteToStream;
    io.close = &CVGAtomicOutputFile::CloseStream;
    streamFd = fd;
    stream = ::fopencookie(this, "wb", io);
    if (stream != nullptr)
      fd = -1;
    else
      streamFd = -1;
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
    if (::close(fd) != 0) {
      NoteError(errno);
      failed = true;
    }
    fd = -1;
  }
  return created && !failed;
}

bool CVGAtomicOutputFile::Commit() {
  if (!Close()) return false;
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    NoteError(errno);
    return false;
  }
  committed = true;
  return true;
}

std::string CVGAtomicOutputFile::Failure(const std::string& what) const {
  if (refused) return "Cannot save " + target.string() + ": " + refusal;
  if (error == 0) return what;
  return what + ": " + std::strerror(error);
}
