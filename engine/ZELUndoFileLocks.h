#pragma once
// Exclusive flock locks on undo files, one open descriptor per file, so that
// another instance scanning for leftovers passes over live files.

#include <map>
#include <string>

class ZELUndoFileLocks {
public:
  ZELUndoFileLocks() = default;
  ~ZELUndoFileLocks() { ReleaseAll(); }
  ZELUndoFileLocks(const ZELUndoFileLocks&) = delete;
  ZELUndoFileLocks& operator=(const ZELUndoFileLocks&) = delete;

  // Takes over fd, which holds the lock on path (replacing an earlier one).
  void Adopt(const std::string& path, int fd);
  // Opens path (no symlink) and locks it without waiting; false when the
  // file cannot be opened or is locked elsewhere.
  bool Acquire(const std::string& path);
  bool Holds(const std::string& path) const { return fds.count(path) != 0; }
  void Release(const std::string& path);
  void ReleaseAll();
  // Hands the lock on path (if held) to other.
  void Transfer(const std::string& path, ZELUndoFileLocks& other);

private:
  std::map<std::string, int> fds;
};
