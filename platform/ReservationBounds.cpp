#include "platform/ReservationBounds.h"

#include <dirent.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <thread>

namespace tavo::platform {

namespace {

constexpr std::uint64_t kGiB = std::uint64_t(1) << 30;

// The soft limit of resource, or 0 when there is none.
std::uint64_t SoftLimit(int resource) {
  struct rlimit limit {};
  if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  return std::max<std::uint64_t>(limit.rlim_cur, 1);
}

// The first line of a small system file, or empty.
std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

std::optional<std::int64_t> Number(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (end == text.c_str() || (*end != '\0' && std::isspace(static_cast<unsigned char>(*end)) == 0))
    return std::nullopt;
  return value;
}

// The threads the user (its real id) runs, counted over /proc; the
// process's limit (RLIMIT_NPROC) counts those.
std::int64_t UserThreads() {
  const uid_t user = ::getuid();
  std::int64_t threads = 0;
  DIR* folder = ::opendir("/proc");
  if (folder == nullptr) return 0;
  while (const dirent* entry = ::readdir(folder)) {
    const char* name = entry->d_name;
    if (name[0] < '0' || name[0] > '9') continue;
    const std::string base = std::string("/proc/") + name;
    std::ifstream status(base + "/status");
    std::string line;
    bool mine = false;
    while (std::getline(status, line)) {
      if (line.compare(0, 4, "Uid:") == 0) {
        const std::optional<std::int64_t> real = Number(line.substr(line.find_first_not_of(" \t", 4)));
        mine = real && *real == std::int64_t(user);
        if (!mine) break;
      } else if (mine && line.compare(0, 8, "Threads:") == 0) {
        if (const std::optional<std::int64_t> n = Number(line.substr(line.find_first_not_of(" \t", 8))))
          threads += *n;
        break;
      }
    }
  }
  ::closedir(folder);
  return threads;
}

// The threads left under the pids limits of the process's control group and
// of each group above it (cgroup v2, or v1's pids hierarchy); -1 when none
// limits it.
std::int64_t ControlGroupThreadsLeft() {
  std::ifstream groups("/proc/self/cgroup");
  std::string line;
  std::string root;
  std::string path;
  while (std::getline(groups, line)) {
    // "ID:CONTROLLERS:PATH"
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    if (controllers.empty() && line.compare(0, first, "0") == 0 && root.empty()) {
      root = "/sys/fs/cgroup";
      path = line.substr(second + 1);
    } else if (("," + controllers + ",").find(",pids,") != std::string::npos) {
      root = "/sys/fs/cgroup/pids";
      path = line.substr(second + 1);
      break;
    }
  }
  if (root.empty()) return -1;
  std::int64_t least = -1;
  for (;;) {
    const std::string folder = root + (path == "/" ? "" : path);
    const std::optional<std::int64_t> most = Number(FirstLine(folder + "/pids.max"));
    const std::optional<std::int64_t> current = Number(FirstLine(folder + "/pids.current"));
    if (most && current) {
      const std::int64_t left = std::max<std::int64_t>(*most - *current, 0);
      least = least < 0 ? left : std::min(least, left);
    }
    const std::size_t slash = path.find_last_of('/');
    if (path.empty() || path == "/" || slash == std::string::npos) break;
    path.erase(slash == 0 ? 1 : slash);
  }
  return least;
}

}  // namespace

std::int64_t ThreadsARunNeeds(int processors) {
  // The program's own threads (the engine's pool has one for each
  // processor), and the driver's, one for each processor in each of a few
  // contexts.
  return 64 + 8 * std::int64_t(std::max(processors, 1));
}

ReservationBounds ChooseReservationBounds(const ProcessLimits& limits, int processors) {
  ReservationBounds bounds;
  processors = std::max(processors, 1);
  if (limits.addressSpace != 0) {
    // The C library's own most is eight for each processor.
    const std::uint64_t most = 8 * std::uint64_t(processors);
    bounds.heapArenas = int(std::clamp<std::uint64_t>(limits.addressSpace / kGiB, 1, most));
  }
  const bool fewThreads = limits.threadsLeft >= 0 && limits.threadsLeft < ThreadsARunNeeds(processors);
  bounds.driverThreads = limits.addressSpace == 0 && limits.data == 0 && !limits.strictCommit && !fewThreads;
  return bounds;
}

ProcessLimits ReadProcessLimits() {
  ProcessLimits limits;
  limits.addressSpace = SoftLimit(RLIMIT_AS);
  limits.data = SoftLimit(RLIMIT_DATA);
  limits.strictCommit = FirstLine("/proc/sys/vm/overcommit_memory") == "2";
  limits.threadsLeft = ControlGroupThreadsLeft();
  // The superuser's threads are not counted against its process limit.
  if (const std::uint64_t most = SoftLimit(RLIMIT_NPROC); most != 0 && ::geteuid() != 0) {
    const std::int64_t left = std::max<std::int64_t>(std::int64_t(most) - UserThreads(), 0);
    limits.threadsLeft = limits.threadsLeft < 0 ? left : std::min(limits.threadsLeft, left);
  }
  return limits;
}

int ProcessorsToRunOn() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  return int(std::max(1u, std::thread::hardware_concurrency()));
}

const ReservationBounds& ProcessReservationBounds() {
  static const ReservationBounds bounds = ChooseReservationBounds(ReadProcessLimits(), ProcessorsToRunOn());
  return bounds;
}

bool AddressSpaceLeft(std::uint64_t bytes) {
  if (bytes == 0) return true;
  if (bytes > std::numeric_limits<std::size_t>::max()) return false;
  const auto size = static_cast<std::size_t>(bytes);
  void* reserved = ::mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (reserved == MAP_FAILED) return false;
  ::munmap(reserved, size);
  return true;
}

}  // namespace tavo::platform
