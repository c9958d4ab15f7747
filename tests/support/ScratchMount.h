#pragma once
// A small tmpfs mounted on a folder, standing in for a full disk (a size of
// a few kilobytes) or a read-only file system (MakeReadOnly). The mount is
// made in a mount namespace of a process of its own: the programs the test
// starts see it, nothing outside does, and it goes with the process
// whatever happens.
//
// A test that mounts runs in a fresh process of its own
// (ScratchMount::InFreshProcess, first thing in the test): the test program
// runs again for that test alone and enters the namespaces before main,
// while it has one thread. The namespaces then hold for that test only; the
// program's other tests see the process as it was, its groups and mounts,
// in whatever order they run.
//
// Root mounts there directly (as in CI). Any other user (or a root without
// the privilege) mounts in a user namespace of the process's own as well,
// where the kernel allows one: the user keeps the same ids inside, so files
// and their owners look the same, and the process uses its privilege there
// only to mount (the permission bits of files hold for it as before; a
// supplementary group shows as the overflow group there). Error() says why
// there is no mount, for the test's skip.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

class ScratchMount {
public:
  // options: tmpfs options, e.g. "size=32k". Outside a fresh process (and
  // one that entered early), the process enters the namespaces at its first
  // mount, and they stay for its later tests.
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
  // static initialiser's call), for every test of the process. Empty on
  // success, else why not.
  static std::string EnterEarly() {
    EnteredEarly() = true;
    return EnterPrivateNamespace();
  }

  // Runs the calling test in a fresh process of its own, which enters the
  // namespaces before main. In the test's own process: runs the test
  // program again for this test alone, reports that process's failures (or
  // its skip) as the test's own, and returns false (the test returns). In
  // the fresh process (or one that entered the namespaces early): true (the
  // test goes on).
  //   if (!ScratchMount::InFreshProcess()) return;
  static bool InFreshProcess() {
    if (FreshProcess().test || EnteredEarly()) return true;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (test == nullptr) {
      ADD_FAILURE() << "InFreshProcess must be called from a test";
      return false;
    }
    const std::string name = std::string(test->test_suite_name()) + "." + test->name();
    RunFreshProcess(name);
    return false;
  }

private:
  static constexpr const char* kFreshTestVariable = "TAVO_SCRATCH_MOUNT_FRESH_TEST";
  static constexpr const char* kFreshResultsVariable = "TAVO_SCRATCH_MOUNT_FRESH_RESULTS";
  // The record of a test's end, after its results.
  static constexpr int kEnded = 100;

  static bool& EnteredEarly() {
    static bool entered = false;
    return entered;
  }

  // In the fresh process: the test it runs and the file that takes its
  // results (read from the environment once, then taken out of it, so that
  // the programs the test starts do not see them).
  struct FreshProcessState {
    std::optional<std::string> test;
    std::string results;
  };
  static FreshProcessState& FreshProcess() {
    static FreshProcessState state = [] {
      FreshProcessState read;
      const char* test = std::getenv(kFreshTestVariable);
      const char* results = std::getenv(kFreshResultsVariable);
      if (test != nullptr && results != nullptr) {
        read.test = test;
        read.results = results;
      }
      ::unsetenv(kFreshTestVariable);
      ::unsetenv(kFreshResultsVariable);
      return read;
    }();
    return state;
  }

  // The fresh process's results, one record each: the type (a test part
  // result's, or kEnded), the line, the lengths of the file name and the
  // message, then both.
  class FreshProcessReporter : public ::testing::EmptyTestEventListener {
  public:
    explicit FreshProcessReporter(std::string path) : path_(std::move(path)) {}
    void OnTestPartResult(const ::testing::TestPartResult& result) override {
      if (result.type() == ::testing::TestPartResult::kSuccess) return;
      Write(static_cast<int>(result.type()), result.line_number(), result.file_name() ? result.file_name() : "",
            result.message() ? result.message() : "");
    }
    void OnTestEnd(const ::testing::TestInfo&) override { Write(kEnded, 0, "", ""); }

  private:
    void Write(int type, int line, const std::string& file, const std::string& message) {
      std::ofstream out(path_, std::ios::binary | std::ios::app);
      out << type << ' ' << line << ' ' << file.size() << ' ' << message.size() << '\n' << file << message << std::flush;
    }

    std::string path_;
  };

public:
  // In the fresh process, before main (the initialiser below): the
  // namespaces entered and the results reported to the test's own process.
  static bool PrepareFreshProcessBeforeMain() {
    if (!FreshProcess().test) return false;
    EnterPrivateNamespace();
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshProcessReporter(FreshProcess().results));
    return true;
  }

private:
  static void RunFreshProcess(const std::string& name) {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
      ADD_FAILURE() << "the test program is not found: " << error.message();
      return;
    }
    std::string results = (std::filesystem::temp_directory_path(error) / "tavo-fresh-test-XXXXXX").string();
    const int fd = ::mkstemp(results.data());
    if (fd < 0) {
      ADD_FAILURE() << "no file for the fresh process's results: " << std::strerror(errno);
      return;
    }
    ::close(fd);
    std::vector<std::string> arguments{program.string(), "--gtest_filter=" + name, "--gtest_repeat=1",
                                       "--gtest_shuffle=0", "--gtest_brief=1", "--gtest_also_run_disabled_tests"};
    std::vector<std::string> environment{std::string(kFreshTestVariable) + "=" + name,
                                         std::string(kFreshResultsVariable) + "=" + results};
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      // The test's own output stays the test program's.
      if (text.rfind("GTEST_OUTPUT=", 0) == 0 || text.rfind(kFreshTestVariable, 0) == 0 ||
          text.rfind(kFreshResultsVariable, 0) == 0)
        continue;
      environment.push_back(text);
    }
    std::vector<char*> argv, envp;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::fflush(nullptr);
    // Its failures come back as the test's own; its own words (the sanitizers'
    // as well) go to the standard error.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0) {
      ADD_FAILURE() << "the fresh process cannot start: " << std::strerror(spawned);
    } else {
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
    }
    std::ifstream in(results, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    in.close();
    ::unlink(results.c_str());
    if (spawned != 0) return;
    bool failed = false, ended = false;
    std::optional<std::string> skipped;
    for (std::size_t at = 0; at < bytes.size();) {
      const std::size_t end = bytes.find('\n', at);
      if (end == std::string::npos) break;
      int type = 0, line = 0;
      std::size_t fileSize = 0, messageSize = 0;
      if (std::sscanf(bytes.substr(at, end - at).c_str(), "%d %d %zu %zu", &type, &line, &fileSize, &messageSize) !=
              4 ||
          end + 1 + fileSize + messageSize > bytes.size())
        break;
      const std::string file = bytes.substr(end + 1, fileSize);
      const std::string message = bytes.substr(end + 1 + fileSize, messageSize);
      at = end + 1 + fileSize + messageSize;
      if (type == kEnded) {
        ended = true;
        continue;
      }
      if (type == static_cast<int>(::testing::TestPartResult::kSkip)) {
        skipped = message;
        continue;
      }
      failed = true;
      ADD_FAILURE_AT(file.empty() ? "unknown file" : file.c_str(), line) << message;
    }
    if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && !failed)) {
      ADD_FAILURE() << "the test's fresh process ended "
                    << (WIFSIGNALED(status) ? "by signal " + std::to_string(WTERMSIG(status))
                                            : "with status " + std::to_string(WEXITSTATUS(status)));
      return;
    }
    if (!ended) {
      ADD_FAILURE() << "the test's fresh process did not run " << name;
      return;
    }
    if (skipped && !failed) [&] { GTEST_SKIP() << *skipped; }();
  }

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

// The fresh process of a test prepares itself before main.
inline const bool tavo_scratch_mount_fresh_process_ = ScratchMount::PrepareFreshProcessBeforeMain();

// A folder whose writing a test can take away, for root too, which writes
// through permission bits: for root the folder is a small file system of
// its own (made at once, so fill it afterwards) that Lock mounts again
// read-only; for any other user Lock takes the folder's write permission
// away. Unlock gives writing back. A test that locks runs in a fresh process
// (ScratchMount::InFreshProcess).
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

// In a test program whose every test may run in the namespaces, a file that
// mounts may write this at namespace scope instead: the process enters them
// before main, while it has one thread, for all its tests.
#define TAVO_SCRATCH_MOUNT_ENTER_EARLY()                                                             \
  [[maybe_unused]] static const bool tavo_scratch_mount_entered_early_ = [] {                        \
    ScratchMount::EnterEarly();                                                                     \
    return true;                                                                                    \
  }()
