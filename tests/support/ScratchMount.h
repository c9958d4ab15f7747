#pragma once
// A small tmpfs mounted on a folder, standing in for a full disk (a size of
// a few kilobytes) or a read-only file system (MakeReadOnly). The mount is
// made in a mount namespace of the test process's own, entered at the first
// mount: the programs the test starts see it, nothing outside does, and it
// goes with the process whatever happens.
//
// Root mounts there directly (as in CI). Any other user (or a root without
// the privilege) mounts in a user namespace of the process's own as well,
// where the kernel allows one: the user keeps the same ids inside, so files
// and their owners look the same, and the process uses its privilege there
// only to mount (the permission bits of files hold for it as before). A
// process enters a user namespace only while it runs one thread: test
// programs that start threads early enter it before main
// (TAVO_SCRATCH_MOUNT_ENTER_EARLY below). Error() says why there is no
// mount, for the test's skip.

#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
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
    const Privilege privilege;
    if (::mount("tmpfs", folder_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      error_ = std::string("mount: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~ScratchMount() {
    if (!mounted_) return;
    const Privilege privilege;
    ::umount2(folder_.c_str(), MNT_DETACH);
  }
  ScratchMount(const ScratchMount&) = delete;
  ScratchMount& operator=(const ScratchMount&) = delete;

  bool Mounted() const { return mounted_; }
  const std::string& Error() const { return error_; }
  // Mounts the file system again read-only; false (with Error) on failure.
  bool MakeReadOnly() {
    if (!mounted_) return false;
    const Privilege privilege;
    if (::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0) return true;
    error_ = std::string("remount read-only: ") + std::strerror(errno);
    return false;
  }

  // Mounts the file system again writable; false (with Error) on failure.
  bool MakeWritable() {
    if (!mounted_) return false;
    const Privilege privilege;
    if (::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT, nullptr) == 0) return true;
    error_ = std::string("remount writable: ") + std::strerror(errno);
    return false;
  }

  // Enters the namespaces now, before the process starts threads (a
  // static initialiser's call). Empty on success, else why not.
  static std::string EnterEarly() { return EnterPrivateNamespace(); }

private:
  // The user namespace's privilege on the calling thread for the length of
  // a scope: to mount, not to pass permission bits. Nothing for root.
  class Privilege {
  public:
    Privilege() {
      if (InUserNamespace()) SetEffective(true);
    }
    ~Privilege() {
      if (InUserNamespace()) SetEffective(false);
    }
    Privilege(const Privilege&) = delete;
    Privilege& operator=(const Privilege&) = delete;
  };

  static bool& InUserNamespace() {
    static bool entered = false;
    return entered;
  }

  // The calling thread's effective capabilities: CAP_SYS_ADMIN alone, or
  // none; the permitted set stays.
  static bool SetEffective(bool admin) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    data[0].effective = admin ? (1u << CAP_SYS_ADMIN) & data[0].permitted : 0;
    data[1].effective = 0;
    return ::syscall(SYS_capset, &header, data) == 0;
  }

  static bool WriteFile(const char* path, const std::string& text) {
    std::ofstream out(path);
    return static_cast<bool>(out << text << std::flush);
  }

  static int Threads() {
    std::error_code error;
    int count = 0;
    for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end; it.increment(error))
      ++count;
    return count;
  }

  // A user namespace of the process's own, keeping its ids, with a mount
  // namespace. Empty on success, else why not.
  static std::string EnterUserNamespace() {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      const int error = errno;
      const int threads = Threads();
      return std::string("no user namespace: ") + std::strerror(error) +
             (error == EINVAL && threads > 1
                  ? " (the process runs " + std::to_string(threads) + " threads; it would need to run one)"
                  : std::string());
    }
    if (!WriteFile("/proc/self/setgroups", "deny") ||
        !WriteFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n") ||
        !WriteFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n"))
      return std::string("the user namespace's ids cannot be mapped: ") + std::strerror(errno);
    // Root keeps its privilege, as outside; any other user holds the
    // namespace's privilege out of every file access until a mount asks for
    // it.
    if (uid != 0) {
      InUserNamespace() = true;
      if (!SetEffective(false)) return std::string("capabilities: ") + std::strerror(errno);
    }
    return std::string();
  }

  // Once per process: a mount namespace of its own whose mounts do not
  // propagate back; inside a user namespace of its own where the process
  // may not make one otherwise (any user but root). Empty on success, else
  // why not.
  static std::string EnterPrivateNamespace() {
    static const std::string result = [] {
      if (::unshare(CLONE_NEWNS) != 0) {
        const std::string plain = std::string("no mount namespace: ") + std::strerror(errno);
        if (const std::string user = EnterUserNamespace(); !user.empty()) return plain + "; " + user;
      }
      const Privilege privilege;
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

// A folder whose writing a test can take away, for root too, which writes
// through permission bits: for root the folder is a small file system of
// its own (made at once, so fill it afterwards) that Lock mounts again
// read-only; for any other user Lock takes the folder's write permission
// away. Unlock gives writing back.
class LockableFolder {
public:
  explicit LockableFolder(const std::filesystem::path& folder, const std::string& options = "size=8m")
      : folder_(folder) {
    std::error_code ignored;
    std::filesystem::create_directories(folder_, ignored);
    if (::geteuid() == 0) mount_ = std::make_unique<ScratchMount>(folder_, options);
  }
  ~LockableFolder() { Unlock(); }
  LockableFolder(const LockableFolder&) = delete;
  LockableFolder& operator=(const LockableFolder&) = delete;

  // False (with Error) when root could not mount the folder.
  bool Usable() const { return !mount_ || mount_->Mounted(); }
  std::string Error() const { return mount_ ? mount_->Error() : std::string(); }
  bool Lock() {
    if (mount_) return mount_->MakeReadOnly();
    std::error_code error;
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec,
                                 error);
    return !error;
  }
  void Unlock() {
    if (mount_) {
      mount_->MakeWritable();
      return;
    }
    std::error_code ignored;
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all, ignored);
  }
  // What the system says of a file made in the locked folder.
  int LockedError() const { return mount_ ? EROFS : EACCES; }

private:
  std::filesystem::path folder_;
  std::unique_ptr<ScratchMount> mount_;
};

// In a test program that starts threads before its tests run (a toolkit's
// event thread), a file that mounts writes this at namespace scope: the
// process enters the namespaces before main, while it has one thread.
#define TAVO_SCRATCH_MOUNT_ENTER_EARLY()                                                             \
  [[maybe_unused]] static const bool tavo_scratch_mount_entered_early_ = [] {                        \
    ScratchMount::EnterEarly();                                                                     \
    return true;                                                                                    \
  }()
