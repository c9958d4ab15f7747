// The Make All front hears how its run ended from the run itself: a stage
// whose step fails without any message box still ends the run with exit 1
// and the stage's own words, one whose step is cancelled with "cancelled",
// and a step that returns without ending itself with a cause that names
// it; a run that ends well is told the files its export wrote, which the
// JSON line lists. Without a display the run ends as well, on the toolkit's
// offscreen platform, with the same files; a named platform that cannot
// start ends it with its one line. A run under limits that leave no room for
// its threads, or that refuse one of them, ends with exit 1 and a line that
// names the thread.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <grp.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/program/ExamplePhotographs.h"
#include "tests/support/FileText.h"
#include "tests/support/JsonReader.h"
#include "tests/support/Sanitizers.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ToolRun.h"

namespace {

namespace fs = std::filesystem;

using example_photographs::Photographs;
using example_photographs::Quoted;

struct FrontRun {
  int status = -1;
  std::string out, err;
};

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// A VRML file with the running number after each node name (COORD12,
// TEXCOORD12) taken out: the numbers count the process's nodes.
std::string WithoutNodeSuffixes(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const std::string name = "COORD";
  std::size_t from = 0;
  for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, from)) {
    out.append(text, from, at + name.size() - from);
    from = at + name.size();
    while (from < text.size() && text[from] >= '0' && text[from] <= '9') ++from;
  }
  return out.append(text, from, std::string::npos);
}

// environment: what env(1) takes before the program (variables to set, -u
// to unset).
FrontRun RunFront(const fs::path& folder, const std::string& program, const std::string& arguments,
                  const std::string& environment = {}) {
  const fs::path config = folder / "config", errors = folder / "stderr.txt";
  fs::create_directories(config);
  const ToolRun run = RunTool("env " + environment + " XDG_CONFIG_HOME=" + Quoted(config) + " TMPDIR=" +
                              Quoted(folder) + " timeout 300 " + program + " --make-all " + arguments + " 2> " +
                              Quoted(errors));
  return {run.status, run.out, ReadFileText(errors)};
}

TEST(MakeAllOutcome, AStageThatFailsWithoutABoxEndsTheRunWithItsCause) {
  ScratchFolder folder{"tavo-make-all-no-box"};
  const fs::path output = folder.path / "doll.dae";
  const FrontRun run = RunFront(folder.path, TAVO_TAVO3D_FAKE_STAGE, Quoted(output) + Photographs({1, 7}));
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("tavo3d: make-all failed: stand-in masking failed\n"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("tavo3d: a step of the run failed; its wizard is cancelled\n"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_FALSE(fs::exists(output));
}

// A stage's step that ends cancelled in a wizard that stays open, a queued
// step whose handler returns without ending itself, and one whose handler
// runs out of memory: each ends the run with 1 and its words, instead of
// leaving it waiting or aborting.
TEST(MakeAllOutcome, ACancelledStepAndAStepThatEndsNothingEndTheRun) {
  struct Case {
    const char* stage;
    std::string failure;
    std::string note;  // what the front says of the wizard, or empty
  };
  const Case cases[] = {
      {"cancels", "cancelled", "tavo3d: a step of the run was cancelled; its wizard is closed\n"},
      {"returns", "the queued command 40103 (Mask all images of the project) returned without ending its step", ""},
      // A want of memory that leaves a handler is caught where the event is
      // handed over: the run ends with it, not with an abort.
      {"throws", "not enough memory", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stage);
    ScratchFolder folder{std::string("tavo-make-all-") + c.stage};
    const fs::path output = folder.path / "doll.dae";
    const FrontRun run = RunFront(folder.path, TAVO_TAVO3D_FAKE_STAGE, Quoted(output) + Photographs({1, 7}),
                                  std::string("TAVO_STAND_IN_STAGE=") + c.stage);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("tavo3d: make-all failed: " + c.failure + "\n"), std::string::npos) << run.err;
    if (!c.note.empty()) {
      EXPECT_NE(run.err.find(c.note), std::string::npos) << run.err;
    }
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(fs::exists(output));
  }
}

TEST(MakeAllOutcome, ARunThatEndsWellListsTheFilesItsExportWrote) {
  ScratchFolder folder{"tavo-make-all-files"};
  const fs::path output = folder.path / "doll.wrl";
  // An older model where the run writes: the run's own files count.
  std::ofstream(output) << "old";
  const FrontRun run = RunFront(folder.path, TAVO_TAVO3D, Quoted(output) + Photographs({1, 7, 13}));
  ASSERT_EQ(run.status, 0) << run.err.substr(0, 4000);
  const tooljson::Value line = tooljson::Parse(run.out);
  EXPECT_EQ(line["output"].text, output.string());
  const tooljson::Value& files = line["files"];
  ASSERT_EQ(files.Size(), 2u) << run.out;
  EXPECT_EQ(files[0]["path"].text, output.string());
  EXPECT_EQ(files[1]["path"].text, (folder.path / "doll.jpg").string());
  for (std::size_t k = 0; k < files.Size(); ++k)
    EXPECT_EQ(files[k]["bytes"].Number(), static_cast<double>(fs::file_size(files[k]["path"].text))) << k;
  EXPECT_NE(ReadFileText(output), "old");

  // Without a display the run goes on the toolkit's offscreen platform and
  // makes the same model and map (but the VRML nodes' running name
  // suffixes); a platform named that cannot start ends it with 1 and one
  // line; never a signal.
  struct Case {
    const char* name;
    const char* environment;
    int status;
  };
  const Case cases[] = {
      {"no display", "-u DISPLAY -u WAYLAND_DISPLAY", 0},
      {"the offscreen platform", "QT_QPA_PLATFORM=offscreen", 0},
      {"the X platform without a display", "-u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folderWithout = folder.path / c.name;
    fs::create_directories(folderWithout);
    const fs::path outputWithout = folderWithout / "doll.wrl";
    const FrontRun without =
        RunFront(folderWithout, TAVO_TAVO3D, Quoted(outputWithout) + Photographs({1, 7, 13}), c.environment);
    ASSERT_EQ(without.status, c.status) << without.err.substr(0, 4000);
    if (c.status == 1) {
      EXPECT_EQ(without.out, "");
      EXPECT_EQ(Count(without.err, "tavo3d: "), 1u) << without.err;
      EXPECT_NE(without.err.find("tavo3d: make-all failed: no display could be opened (platform xcb); run it on a "
                                 "display, or under xvfb-run: xvfb-run -a -s \"-screen 0 1280x1024x24\" tavo3d "
                                 "--make-all OUTPUT PHOTO...\n"),
                std::string::npos)
          << without.err;
      EXPECT_FALSE(fs::exists(outputWithout));
      continue;
    }
    EXPECT_EQ(tooljson::Parse(without.out)["files"].Size(), 2u) << without.out;
    EXPECT_EQ(WithoutNodeSuffixes(ReadFileText(outputWithout)), WithoutNodeSuffixes(ReadFileText(output)));
    EXPECT_TRUE(ReadFileText(folderWithout / "doll.jpg") == ReadFileText(folder.path / "doll.jpg"));
  }
}

// Runs under limits that leave no room for the run's threads: each ends
// with exit 1 and a last line that names the thread, never with an abort
// or a wait.
struct Limits {
  rlim_t addressSpace = RLIM_INFINITY;
  rlim_t stack = RLIM_INFINITY;
  // RLIMIT_NPROC: the threads of the run, which runs as a user of its own
  // (the limit counts every process and thread of a user). A root test
  // runs it as an unused user (root is exempt from the limit), any other
  // in a user namespace of its own, where the count starts at the run.
  rlim_t threads = RLIM_INFINITY;
};

struct LimitedRun {
  bool exited = false;
  int status = -1;  // the exit status, or the signal that ended it
  bool timedOut = false;
  std::string out, err;
};

// A user id that no process has: no folder of /proc belongs to it.
uid_t UnusedUserId() {
  for (uid_t id = 3999000111u;; ++id) {
    bool used = false;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
      struct stat info {};
      if (::stat(entry.path().c_str(), &info) == 0 && info.st_uid == id) {
        used = true;
        break;
      }
    }
    if (!used) return id;
  }
}

LimitedRun RunFrontUnderLimits(const fs::path& folder, const std::vector<std::string>& arguments,
                               const Limits& limits, const std::vector<std::string>& variables = {}) {
  const fs::path config = folder / "config", runtime = folder / "runtime", outFile = folder / "stdout.txt",
                 errFile = folder / "stderr.txt";
  fs::create_directories(config);
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  const bool ownUser = limits.threads != RLIM_INFINITY;
  const bool root = ::geteuid() == 0;
  const uid_t user = ownUser && root ? UnusedUserId() : ::geteuid();
  // Everything the child needs is made before it is forked.
  std::vector<std::string> argv{TAVO_TAVO3D, "--make-all"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> env{"XDG_CONFIG_HOME=" + config.string(), "TMPDIR=" + folder.string(),
                               "HOME=" + folder.string(), "XDG_RUNTIME_DIR=" + runtime.string(),
                               "QT_QPA_PLATFORM=offscreen"};
  std::string sanitizer = "ASAN_OPTIONS=";
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool replaced = entry.rfind("ASAN_OPTIONS=", 0) == 0;
    if (replaced) sanitizer = entry + ":";
    for (const std::string& v : env) replaced = replaced || entry.compare(0, v.find('=') + 1, v, 0, v.find('=') + 1) == 0;
    for (const std::string& v : variables)
      replaced = replaced || entry.compare(0, v.find('=') + 1, v, 0, v.find('=') + 1) == 0;
    if (!replaced) env.push_back(entry);
  }
  // The leak check at the end starts a thread of its own, which a thread
  // limit refuses.
  env.push_back(ownUser ? sanitizer + "detect_leaks=0" : sanitizer.substr(0, sanitizer.size() - 1));
  env.insert(env.end(), variables.begin(), variables.end());
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const int outFd = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int errFd = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  LimitedRun run;
  if (outFd < 0 || errFd < 0) return run;
  if (user != ::geteuid()) {
    std::vector<fs::path> own{folder};
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) own.push_back(entry.path());
    for (const fs::path& p : own)
      if (::chown(p.c_str(), user, user) != 0) return run;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    const struct rlimit space{limits.addressSpace, limits.addressSpace}, stackLimit{limits.stack, limits.stack},
        threads{limits.threads, limits.threads};
    if (::dup2(outFd, 1) < 0 || ::dup2(errFd, 2) < 0 || ::setrlimit(RLIMIT_STACK, &stackLimit) != 0 ||
        ::setrlimit(RLIMIT_AS, &space) != 0)
      ::_exit(126);
    if (ownUser) {
      if (root ? ::setgroups(0, nullptr) != 0 || ::setresgid(user, user, user) != 0 ||
                     ::setresuid(user, user, user) != 0
               : ::unshare(CLONE_NEWUSER) != 0)
        ::_exit(125);
      if (::setrlimit(RLIMIT_NPROC, &threads) != 0) ::_exit(126);
    }
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(outFd);
  ::close(errFd);
  if (child < 0) return run;
  int status = 0;
  for (int waited = 0;; waited += 50) {
    const pid_t ended = ::waitpid(child, &status, WNOHANG);
    if (ended == child) break;
    if (waited >= 120000) {
      run.timedOut = true;
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      break;
    }
    ::usleep(50000);
  }
  run.exited = WIFEXITED(status);
  run.status = run.exited ? WEXITSTATUS(status) : WIFSIGNALED(status) ? WTERMSIG(status) : -1;
  run.out = ReadFileText(outFile);
  run.err = ReadFileText(errFile);
  return run;
}

std::string LastLine(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text.substr(text.rfind('\n') + 1);
}

// Under address-space and stack limits in which no thread fits, every
// thread's stack would take the whole address space (the system sizes them
// by the stack limit), while the loader and the toolkit start well within
// it.
TEST(MakeAllOutcome, ARunWithoutRoomForItsThreadsEndsWithExitOneAndItsCause) {
  if (UnderAddressSanitizer()) GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit allows";
  ScratchFolder folder{"tavo-make-all-limits"};
  const fs::path output = folder.path / "doll.dae";
  constexpr rlim_t kGiB = rlim_t(1) << 30;
  const LimitedRun run = RunFrontUnderLimits(
      folder.path, {output.string(), (example_photographs::kExample / "doll_00001.jpg").string(),
                    (example_photographs::kExample / "doll_00007.jpg").string()},
      {kGiB, kGiB});
  ASSERT_FALSE(run.timedOut) << run.err;
  ASSERT_TRUE(run.exited) << "ended by signal " << run.status << "\n" << run.err;
  EXPECT_EQ(run.status, 1) << run.err;
  const std::string last = LastLine(run.err);
  EXPECT_EQ(last.rfind("tavo3d: make-all failed: ", 0), 0u) << run.err;
  EXPECT_NE(last.find("thread"), std::string::npos) << last;
  EXPECT_EQ(run.out, "");
  EXPECT_FALSE(fs::exists(output));
}

// Under a limit of the run's threads (which AddressSanitizer allows), each
// limit refuses a thread at another point of the run: the start-up hold of
// the toolkit's drawing threads, the thread that watches for termination
// requests, and, after the shared pool of eight has started the workers it
// could, the first step's worker thread. Each run ends with exit 1 and a
// last line that names the thread (the system's reason after the colon).
TEST(MakeAllOutcome, ARunWithoutAThreadItNeedsEndsWithExitOneAndItsCause) {
  struct Case {
    rlim_t threads;
    std::string cause;
  };
  const Case cases[] = {
      {1, "the program could not start: the toolkit's drawing threads could not be started (2 of 2): not enough "
          "memory or no thread left"},
      {2, "the program could not start: the toolkit's drawing threads could not be started (1 of 2): not enough "
          "memory or no thread left"},
      {3, "a thread could not be started: "},
      {8, "the step's worker thread could not be started: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("threads " + std::to_string(c.threads));
    // Where the run's own user can reach it (the temporary folder may be
    // private).
    const ScratchFolder folder{"tavo-make-all-threads", "/tmp"};
    const fs::path output = folder.path / "doll.dae";
    Limits limits;
    limits.threads = c.threads;
    const LimitedRun run =
        RunFrontUnderLimits(folder.path,
                            {output.string(), (example_photographs::kExample / "doll_00001.jpg").string(),
                             (example_photographs::kExample / "doll_00007.jpg").string()},
                            limits, {"TAVO_THREADS=8"});
    ASSERT_FALSE(run.timedOut) << run.err;
    ASSERT_TRUE(run.exited) << "ended by signal " << run.status << "\n" << run.err;
    if (run.status == 125) GTEST_SKIP() << "no user of its own for the run: no user namespace";
    ASSERT_NE(run.status, 127) << "the program cannot be run by an unused user (is a folder above it private?)";
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(LastLine(run.err).rfind("tavo3d: make-all failed: " + c.cause, 0), 0u) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(fs::exists(output));
  }
}

}  // namespace
