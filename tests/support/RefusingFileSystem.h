#pragma once
// The atomic writer's system calls answered as a file system answers that
// refuses some of them, for as long as the object lives: a removable or
// shared drive that refuses to change a file's mode or group (EPERM), a
// network or FUSE file system without a rename that refuses to replace
// (EINVAL) or without hard links (EPERM). The calls not refused are the
// system's own. One at a time in a process.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/CVGAtomicOutputFile.h"

class RefusingFileSystem {
public:
  // The error number with which each call is refused, or 0 where the call
  // goes to the system.
  struct Refusals {
    int chown = 0;
    int chmod = 0;
    int renameNoReplace = 0;
    int link = 0;
  };

  explicit RefusingFileSystem(const Refusals& refusals) {
    State() = {refusals, 0};
    previous_ = CVGAtomicOutputFile::ReplaceCalls(&kCalls);
  }
  ~RefusingFileSystem() {
    CVGAtomicOutputFile::ReplaceCalls(previous_);
    State() = {};
  }
  RefusingFileSystem(const RefusingFileSystem&) = delete;
  RefusingFileSystem& operator=(const RefusingFileSystem&) = delete;

  // How many calls were refused so far.
  int Refused() const { return State().refused; }

private:
  struct Current {
    Refusals refusals;
    int refused = 0;
  };
  static Current& State() {
    static Current current;
    return current;
  }
  static int Refuse(int error) {
    ++State().refused;
    errno = error;
    return -1;
  }
  static int Chown(int fd, uid_t owner, gid_t group) {
    if (const int error = State().refusals.chown) return Refuse(error);
    return ::fchown(fd, owner, group);
  }
  static int Chmod(int fd, mode_t mode) {
    if (const int error = State().refusals.chmod) return Refuse(error);
    return ::fchmod(fd, mode);
  }
  static int RenameNoReplace(const char* from, const char* to) {
    if (const int error = State().refusals.renameNoReplace) return Refuse(error);
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
  }
  static int Link(const char* from, const char* to) {
    if (const int error = State().refusals.link) return Refuse(error);
    return ::link(from, to);
  }
  static constexpr CVGAtomicOutputFile::SystemCalls kCalls{Chown, Chmod, ::fsync, ::rename, RenameNoReplace, Link,
                                                           ::unlink};

  const CVGAtomicOutputFile::SystemCalls* previous_ = nullptr;
};
