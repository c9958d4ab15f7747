#pragma once
// A file written beside its target under a temporary name and renamed over
// the target by Commit. Until then the target is untouched; the temporary is
// removed unless committed. New files get mode 0666 less the umask.

#include <cstdio>
#include <filesystem>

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
  std::FILE* Stream();
  // The descriptor of the temporary (until Stream is used).
  int Descriptor() const noexcept { return fd; }
  // Flushes and closes; false when anything written failed.
  bool Close();
  // Closes and renames the temporary over the target; false on failure.
  bool Commit();

private:
  Path target;
  Path temporary;
  int fd = -1;
  std::FILE* stream = nullptr;
  bool created = false;
  bool failed = false;
  bool committed = false;
};
