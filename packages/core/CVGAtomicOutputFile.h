#pragma once
// A file written beside its target under a temporary name and renamed over
// the target by Commit. Until then the target is untouched; the temporary is
// removed unless committed. New files get mode 0666 less the umask. A target
// that the user may not write is refused (nothing is created), as the project
// save refuses it; stale temporaries of killed writers are removed from the
// folder first.

#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <string>

class CVGAtomicOutputFile {
public:
  using Path = std::filesystem::path;

  explicit CVGAtomicOutputFile(const Path& target);
  ~CVGAtomicOutputFile();
  CVGAtomicOutputFile(const CVGAtomicOutputFile&) = delete;
  CVGAtomicOutputFile& operator=(const CVGAtomicOutputFile&) = delete;

  // Whether the temporary was created.
  bool IsOpen() const noexcept { return fd >= 0 || stream != nullptr; }
  // A stdio stream on the temporary, opened on first use (null on failure).
  // Its writes keep the system's reason of a failure for Failure.
  std::FILE* Stream();
  // The descriptor of the temporary (until Stream is used).
  int Descriptor() const noexcept { return fd; }
  // Flushes and closes; false when anything written failed.
  bool Close();
  // Closes and renames the temporary over the target; false on failure.
  bool Commit();

  // Whether the target was refused as read-only.
  bool Refused() const noexcept { return refused; }
  // The system's error number of the first failure seen, or 0.
  int Error() const noexcept { return error; }
  // The text of a failure: the save's refusal of a read-only target with its
  // reason ("Cannot save <path>: Read-only file system"), else what followed
  // by the system's reason when one is known.
  std::string Failure(const std::string& what) const;

private:
  static ssize_t WriteToStream(void* file, const char* data, std::size_t size);
  static int CloseStream(void* file);
  void NoteError(int number) noexcept {
    if (error == 0) error = number;
  }

  Path target;
  Path temporary;
  int fd = -1;
  int streamFd = -1;  // the descriptor under the stream
  std::FILE* stream = nullptr;
  bool created = false;
  bool failed = false;
  bool committed = false;
  bool refused = false;
  std::string refusal;  // why the target was refused
  int error = 0;
};
