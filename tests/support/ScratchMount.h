#pragma once
// A small tmpfs mounted on a folder, standing in for a full disk (a size of
// a few kilobytes) or a read-only file system (MakeReadOnly). The mount is
// made in a mount namespace of the test process's own, entered at the first
// mount: the programs the test starts see it, nothing outside does, and it
// goes with the process whatever happens. Mounting needs the privilege to
// (root, as in CI); Error() says why not when there is none, for the test's
// skip.

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

class ScratchMount {
public:
  // options: tmpfs options, e.g. "size=32k".
  ScratchMount(const std::filesystem::path& folder, const std::string& options) : folder_(folder) {
    std::error_code ignored;
    std::filesystem::create_directories(folder_, ignored);
    if (const std::string entered = EnterPrivateNamespace(); !entered.empty()) {
      error_ = entered;
      return;
    }
    if (::mount("tmpfs", folder_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      error_ = std::string("mount: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~ScratchMount() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  ScratchMount(const ScratchMount&) = delete;
  ScratchMount& operator=(const ScratchMount&) = delete;

  bool Mounted() const { return mounted_; }
  const std::string& Error() const { return error_; }
  // Mounts the file system again read-only; false (with Error) on failure.
  bool MakeReadOnly() {
    if (!mounted_) return false;
    if (::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0) return true;
    error_ = std::string("remount read-only: ") + std::strerror(errno);
    return false;
  }

private:
  // Once per process: a mount namespace of its own whose mounts do not
  // propagate back. Empty on success, else why not.
  static std::string EnterPrivateNamespace() {
    static const std::string result = [] {
      if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("private mounts: ") + std::strerror(errno);
      return std::string();
    }();
    return result;
  }

  std::filesystem::path folder_;
  bool mounted_ = false;
  std::string error_;
};
