/*
 * Ties each lock to an entry in a path-to-descriptor map: closing the descriptor gives the flock
 * up, so an entry goes together with a close, except in Transfer, where the open descriptor moves
 * on.
 */
#include "engine/ZELUndoFileLocks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

void ZELUndoFileLocks::Adopt(const std::string& path, int fd) {
  Release(path);
  fds[path] = fd;
}

bool ZELUndoFileLocks::Acquire(const std::string& path) {
  if (Holds(path)) return true;
  // O_NONBLOCK keeps the open from hanging on a FIFO, and O_CLOEXEC keeps a started program from
  // inheriting the lock.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  fds[path] = fd;
  return true;
}

void ZELUndoFileLocks::Release(const std::string& path) {
  const auto it = fds.find(path);
  if (it == fds.end()) return;
  ::close(it->second);
  fds.erase(it);
}

void ZELUndoFileLocks::ReleaseAll() {
  for (const auto& entry : fds) ::close(entry.second);
  fds.clear();
}

void ZELUndoFileLocks::Transfer(const std::string& path, ZELUndoFileLocks& other) {
  const auto it = fds.find(path);
  if (it == fds.end()) return;
  other.Adopt(path, it->second);
  fds.erase(it);
}
