#pragma once
// The one way the program replaces a file: written beside its target under
// a temporary name and renamed over the target by Commit, so that the target
// is always the old file whole or the new one whole.
//
// - A target that may not be saved (CVGResolveSaveTarget: a folder in its
//   place, a read-only file, a folder that is missing or cannot take files)
//   is refused before anything is created.
// - A symbolic link is written through: the file it names is replaced and
//   the link stays a link.
// - The temporary's name fits the folder whenever the target's does.
// - The replaced file's permission bits are kept, and its group where the
//   user may set it; a new file gets 0666 (or the mode asked for) less the
//   umask. Keeping them is best effort: the replacement starts private
//   (0600), and where the file system refuses to change its group or mode it
//   is saved so. A group that cannot be kept gets no more than the others
//   had (the user's own group is not whom the old group let in).
// - The data reach the disk before the rename, and the rename before Commit
//   returns (the folder is synced after it).
// - The temporary is removed on every failure and whenever the object goes
//   uncommitted; stale temporaries of killed writers are removed from the
//   folder first.
//
// Write through one of Write, Stream, Output or Descriptor.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/CVGFileFailure.h"

class CVGAtomicOutputFile {
public:
  using Path = std::filesystem::path;

  // newFileMode: the mode of a new file before the umask takes its part.
  explicit CVGAtomicOutputFile(const Path& target, mode_t newFileMode = 0666);
  ~CVGAtomicOutputFile();
  CVGAtomicOutputFile(const CVGAtomicOutputFile&) = delete;
  CVGAtomicOutputFile& operator=(const CVGAtomicOutputFile&) = delete;

  // The path as the caller named it (what messages name).
  const Path& Target() const noexcept { return target; }
  // The file replaced or created: the target, or the file its link names.
  const Path& File() const noexcept { return file; }
  // The temporary beside File (empty when none was created).
  const Path& Temporary() const noexcept { return temporary; }

  // Whether the temporary was created and is not finished yet.
  bool IsOpen() const noexcept { return fd >= 0; }
  // Appends bytes; false (with the reason kept) on failure.
  bool Write(const void* data, std::size_t count);
  // A stdio stream on the temporary, opened on first use (null on failure).
  // Its writes keep the system's reason of a failure.
  std::FILE* Stream();
  // A buffered output stream on the temporary, made on first use; a failed
  // write sets its bad bit and keeps the reason.
  std::ostream& Output();
  // The temporary's descriptor until Finish (-1 when none). A caller that
  // writes through it reports a failed write with Fail.
  int Descriptor() const noexcept { return fd; }
  // Records a failure of the caller's own writes (an errno value, or 0 when
  // none is known).
  void Fail(int error) noexcept;

  // Flushes the streams, syncs the data to the disk and closes the
  // temporary; false when anything written failed. Nothing is renamed.
  bool Finish();
  // Finishes, renames the temporary over the file and syncs the folder;
  // false on failure (the target is then as it was).
  bool Commit();
  // Commit for a file that must not replace one: the temporary takes the
  // target's name only while nothing has it; false, with Error() EEXIST,
  // when something does (the temporary is then removed). Where the file
  // system has no rename that refuses to replace, a second name is made
  // (refused when taken); where it has no second names either, the name is
  // claimed by creating a file there that nothing had (O_EXCL), which the
  // temporary then replaces.
  bool CommitAsNew();
  // Commits several files as one: every one is finished (synced) before any
  // is renamed, then they are renamed right after one another in the order
  // given (the one that decides whether the rest are current last), the
  // replaced files' space given back only after the last rename. Returns the
  // file that failed, or null; a failure before the first rename leaves
  // every target as it was.
  static CVGAtomicOutputFile* CommitAll(std::initializer_list<CVGAtomicOutputFile*> files);
  template <class Range>
  static CVGAtomicOutputFile* CommitAll(const Range& files);

  // Whether the target was refused before anything was written, and why.
  bool Refused() const noexcept { return !refusal.empty(); }
  const std::string& Refusal() const noexcept { return refusal; }
  // Whether the refusal is of a file that may not be written.
  bool ReadOnly() const noexcept { return readOnly; }
  // The system's error number of the first failure seen, or 0.
  int Error() const noexcept { return error; }
  // The failure as said of the target: "Cannot save <path>: <why>" for a
  // file that may not be written; else action with the path and the
  // refusal, the system's reason, or libraryCause when the system gave none.
  CVGFileFailure Failure(const std::string& action, const std::string& libraryCause = {}) const;
  // Throws CVGFileException(Failure(action, libraryCause)).
  [[noreturn]] void Throw(const std::string& action, const std::string& libraryCause = {}) const;

  // The system calls through which the writer sets a file's group and mode,
  // syncs it and gives it its name. They are the system's own; a test puts
  // others in their place to stand in for a file system that refuses some
  // of them, or to see their order (nothing in the program replaces them).
  struct SystemCalls {
    int (*fchown)(int fd, uid_t owner, gid_t group);
    int (*fchmod)(int fd, mode_t mode);
    int (*fsync)(int fd);
    int (*rename)(const char* from, const char* to);
    // A rename that fails with EEXIST where to exists.
    int (*renameNoReplace)(const char* from, const char* to);
    int (*link)(const char* from, const char* to);
    int (*unlink)(const char* path);
  };
  // The calls in use.
  static const SystemCalls& Calls() noexcept;
  // Puts calls in place of those in use (null: the system's own again) and
  // returns the ones replaced (null for the system's own). For tests; calls
  // must outlive their use.
  static const SystemCalls* ReplaceCalls(const SystemCalls* calls) noexcept;

private:
  class Buffer;
  static ssize_t WriteToStream(void* cookie, const char* data, std::size_t size);
  static int CloseStream(void* cookie);
  static CVGAtomicOutputFile* CommitEach(CVGAtomicOutputFile* const* begin, CVGAtomicOutputFile* const* end);
  void NoteError(int number) noexcept {
    if (error == 0) error = number;
  }
  bool Rename(bool replace = true);
  int PlaceAsNew();
  void KeepModeAndGroup(const struct stat& old);
  void SyncFolder() const;

  Path target;
  Path file;
  Path temporary;
  int fd = -1;
  std::FILE* stream = nullptr;
  std::unique_ptr<Buffer> buffer;
  bool created = false;
  bool failed = false;
  bool finished = false;
  bool committed = false;
  std::string refusal;  // why the target was refused
  bool readOnly = false;
  int error = 0;
};

template <class Range>
CVGAtomicOutputFile* CVGAtomicOutputFile::CommitAll(const Range& files) {
  std::vector<CVGAtomicOutputFile*> list;
  for (const auto& f : files) list.push_back(&*f);
  return CommitEach(list.data(), list.data() + list.size());
}
