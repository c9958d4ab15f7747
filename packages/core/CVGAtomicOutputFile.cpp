#include "core/CVGAtomicOutputFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <streambuf>
#include <string>
#include <vector>

#include "core/CVGSaveTarget.h"

// The buffer behind Output: full buffers go through the file's Write.
class CVGAtomicOutputFile::Buffer : public std::streambuf {
public:
  explicit Buffer(CVGAtomicOutputFile& owner) : owner(owner), bytes(1 << 16), stream(this) {
    setp(bytes.data(), bytes.data() + bytes.size());
  }
  std::ostream& Stream() { return stream; }

protected:
  int overflow(int c) override {
    if (!Drain()) return traits_type::eof();
    if (c != traits_type::eof()) {
      *pptr() = static_cast<char>(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override { return Drain() ? 0 : -1; }

private:
  bool Drain() {
    const std::size_t count = static_cast<std::size_t>(pptr() - pbase());
    const bool written = count == 0 || owner.Write(pbase(), count);
    setp(bytes.data(), bytes.data() + bytes.size());
    return written;
  }

  CVGAtomicOutputFile& owner;
  std::vector<char> bytes;
  std::ostream stream;
};

namespace {

int SystemRenameNoReplace(const char* from, const char* to) {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

constexpr CVGAtomicOutputFile::SystemCalls kSystemCalls{::fchown, ::fchmod, ::fsync, ::rename,
                                                        SystemRenameNoReplace, ::link, ::unlink};

// The calls a test put in place of the system's own, or null.
std::atomic<const CVGAtomicOutputFile::SystemCalls*> replacedCalls{nullptr};

// The unique part of a temporary's name: a serial number of the process and
// the clock.
std::string UniquePart() {
  static std::atomic<unsigned> serial{0};
  const auto ticks = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  char unique[48];
  std::snprintf(unique, sizeof unique, "%ux%llx", serial.fetch_add(1), ticks & 0xFFFFFFu);
  return unique;
}

}  // namespace

const CVGAtomicOutputFile::SystemCalls& CVGAtomicOutputFile::Calls() noexcept {
  const SystemCalls* calls = replacedCalls.load();
  return calls != nullptr ? *calls : kSystemCalls;
}

const CVGAtomicOutputFile::SystemCalls* CVGAtomicOutputFile::ReplaceCalls(const SystemCalls* calls) noexcept {
  return replacedCalls.exchange(calls);
}

CVGAtomicOutputFile::CVGAtomicOutputFile(const Path& targetPath, mode_t newFileMode)
    : target(targetPath), file(targetPath) {
  CVGSaveTarget resolved = CVGResolveSaveTarget(target);
  file = std::move(resolved.file);
  if (!resolved.refusal.empty()) {
    refusal = std::move(resolved.refusal);
    readOnly = resolved.readOnly;
    return;
  }
  CVGRemoveStaleTemporaries(file.parent_path());
  struct stat old {};
  const bool replacing = ::stat(file.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  int openError = EEXIST;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = CVGTemporaryBeside(file, UniquePart());
    // O_EXCL: never reuse or follow an existing name. A new file: its mode
    // less the umask; a replacement starts private and takes the old file's.
    fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                replacing ? 0600 : (newFileMode & 0777));
    openError = errno;
    if (fd < 0 && openError != EEXIST) break;
  }
  if (fd < 0) {
    NoteError(openError);
    temporary.clear();
    return;
  }
  created = true;
  if (replacing) KeepModeAndGroup(old);
}

// Best effort, never a reason to fail the save: the temporary was made
// private, and stays so where the file system refuses a change.
void CVGAtomicOutputFile::KeepModeAndGroup(const struct stat& old) {
  const SystemCalls& calls = Calls();
  struct stat made {};
  if (::fstat(fd, &made) != 0) return;
  // The group first (changing it may clear mode bits); a group the user
  // may not give stays the user's.
  if (made.st_gid != old.st_gid && calls.fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0) {
    struct stat changed {};
    if (::fstat(fd, &changed) == 0) made = changed;
  }
  mode_t mode = old.st_mode & 0777;
  // Whoever shares the user's own group is not whom the old group let in:
  // that group gets no more than the others had.
  if (made.st_gid != old.st_gid) mode = (mode & ~mode_t{070}) | (mode & (mode << 3) & 070);
  if ((made.st_mode & 0777) != mode) (void)calls.fchmod(fd, mode);
}

CVGAtomicOutputFile::~CVGAtomicOutputFile() {
  if (stream != nullptr) std::fclose(stream);
  buffer.reset();
  if (fd >= 0) ::close(fd);
  if (created && !committed) Calls().unlink(temporary.c_str());
}

bool CVGAtomicOutputFile::Write(const void* data, std::size_t count) {
  if (fd < 0 || failed) {
    failed = true;
    return false;
  }
  const char* at = static_cast<const char*>(data);
  while (count > 0) {
    const ssize_t n = ::write(fd, at, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that takes nothing has run out of room.
      NoteError(n < 0 ? errno : ENOSPC);
      failed = true;
      return false;
    }
    at += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

void CVGAtomicOutputFile::Fail(int number) noexcept {
  NoteError(number);
  failed = true;
}

// The stream's own writes: the reason of a failed write (a full disk) is
// kept, whichever library wrote through the stream.
ssize_t CVGAtomicOutputFile::WriteToStream(void* cookie, const char* data, std::size_t size) {
  auto* self = static_cast<CVGAtomicOutputFile*>(cookie);
  return self->Write(data, size) ? static_cast<ssize_t>(size) : -1;
}

// The descriptor stays with the file, which syncs it before closing it.
int CVGAtomicOutputFile::CloseStream(void*) { return 0; }

std::FILE* CVGAtomicOutputFile::Stream() {
  if (stream == nullptr && fd >= 0) {
    cookie_io_functions_t io{};
    io.write = &CVGAtomicOutputFile::WriteToStream;
    io.close = &CVGAtomicOutputFile::CloseStream;
    stream = ::fopencookie(this, "wb", io);
    if (stream == nullptr) Fail(errno);
  }
  return stream;
}

std::ostream& CVGAtomicOutputFile::Output() {
  if (!buffer) {
    buffer = std::make_unique<Buffer>(*this);
    if (fd < 0) buffer->Stream().setstate(std::ios::badbit);
  }
  return buffer->Stream();
}

bool CVGAtomicOutputFile::Finish() {
  if (finished) return created && !failed;
  finished = true;
  if (stream != nullptr) {
    if (std::ferror(stream) != 0 || std::fflush(stream) != 0) Fail(0);
    if (std::fclose(stream) != 0) Fail(0);
    stream = nullptr;
  }
  if (buffer) {
    if (buffer->Stream().flush().bad()) Fail(0);
    buffer.reset();
  }
  if (fd >= 0) {
    if (!failed && Calls().fsync(fd) != 0) Fail(errno);
    if (::close(fd) != 0) Fail(errno);
    fd = -1;
  }
  if (failed && created) {
    Calls().unlink(temporary.c_str());
    created = false;
  }
  return created && !failed;
}

bool CVGAtomicOutputFile::Rename(bool replace) {
  if (!created || committed) return committed;
  const SystemCalls& calls = Calls();
  const int status = replace ? (calls.rename(temporary.c_str(), file.c_str()) == 0 ? 0 : errno) : PlaceAsNew();
  if (status != 0) {
    Fail(status);
    calls.unlink(temporary.c_str());
    created = false;
    return false;
  }
  committed = true;
  return true;
}

// The temporary takes the file's name unless something has it: 0, or the
// system's error number (EEXIST when the name is taken).
int CVGAtomicOutputFile::PlaceAsNew() {
  const SystemCalls& calls = Calls();
  if (calls.renameNoReplace(temporary.c_str(), file.c_str()) == 0) return 0;
  int error = errno;
  if (error != EINVAL && error != ENOSYS && error != ENOTSUP && error != EOPNOTSUPP) return error;
  // A file system that cannot rename so: a second name, which is refused
  // when taken, then the temporary's name dropped.
  if (calls.link(temporary.c_str(), file.c_str()) == 0) {
    calls.unlink(temporary.c_str());
    return 0;
  }
  error = errno;
  if (error == EEXIST) return error;
  // Nor second names: the name is claimed by a file made there while
  // nothing had it, which only this writer replaces, by the temporary.
  const int claim = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (claim < 0) return errno;
  struct stat claimed {};
  const bool known = ::fstat(claim, &claimed) == 0;
  ::close(claim);
  auto stillClaimed = [&] {
    struct stat now {};
    return known && ::lstat(file.c_str(), &now) == 0 && now.st_dev == claimed.st_dev && now.st_ino == claimed.st_ino;
  };
  // Another's file put in its place meanwhile stays.
  if (!stillClaimed()) return EEXIST;
  if (calls.rename(temporary.c_str(), file.c_str()) == 0) return 0;
  error = errno;
  if (stillClaimed()) calls.unlink(file.c_str());
  return error;
}

void CVGAtomicOutputFile::SyncFolder() const {
  const Path folder = file.has_parent_path() ? file.parent_path() : Path(".");
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  // The rename has happened; a folder that cannot be synced keeps it in
  // the system's hands.
  (void)Calls().fsync(dir);
  ::close(dir);
}

bool CVGAtomicOutputFile::Commit() {
  if (!Finish() || !Rename()) return false;
  SyncFolder();
  return true;
}

bool CVGAtomicOutputFile::CommitAsNew() {
  if (!Finish() || !Rename(false)) return false;
  SyncFolder();
  return true;
}

CVGAtomicOutputFile* CVGAtomicOutputFile::CommitAll(std::initializer_list<CVGAtomicOutputFile*> files) {
  return CommitEach(files.begin(), files.end());
}

CVGAtomicOutputFile* CVGAtomicOutputFile::CommitEach(CVGAtomicOutputFile* const* begin,
                                                     CVGAtomicOutputFile* const* end) {
  for (auto f = begin; f != end; ++f)
    if (!(*f)->Finish()) return *f;
  // Each replaced file keeps a second name until every rename is done: the
  // renames then only move names, one right after the other, and the old
  // files' space is given back after the last (giving it back can hold a
  // rename up, and a kill meanwhile would leave the first files renamed and
  // the last not). A kill leaves the second names as stale temporaries.
  std::vector<Path> kept;
  for (auto f = begin; f != end; ++f) {
    struct stat old {};
    if (::lstat((*f)->file.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) continue;
    Path keep = CVGTemporaryBeside((*f)->file, UniquePart());
    if (Calls().link((*f)->file.c_str(), keep.c_str()) == 0) kept.push_back(std::move(keep));
  }
  CVGAtomicOutputFile* failed = nullptr;
  for (auto f = begin; f != end && failed == nullptr; ++f)
    if (!(*f)->Rename()) failed = *f;
  for (const Path& keep : kept) Calls().unlink(keep.c_str());
  if (failed != nullptr) return failed;
  std::vector<Path> synced;
  for (auto f = begin; f != end; ++f) {
    const Path folder = (*f)->file.parent_path();
    bool seen = false;
    for (const Path& s : synced) seen = seen || s == folder;
    if (seen) continue;
    synced.push_back(folder);
    (*f)->SyncFolder();
  }
  return nullptr;
}

CVGFileFailure CVGAtomicOutputFile::Failure(const std::string& action, const std::string& libraryCause) const {
  if (Refused()) return CVGSaveTarget{file, refusal, readOnly}.Failure(target, action);
  return CVGFileFailure(target, action, error != 0 ? CVGSystemCause(error) : libraryCause);
}

void CVGAtomicOutputFile::Throw(const std::string& action, const std::string& libraryCause) const {
  throw CVGFileException(Failure(action, libraryCause));
}
