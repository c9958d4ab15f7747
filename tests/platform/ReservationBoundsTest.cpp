#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "platform/ReservationBounds.h"

namespace {

using namespace tavo::platform;

constexpr std::uint64_t kMiB = std::uint64_t(1) << 20;
constexpr std::uint64_t kGiB = std::uint64_t(1) << 30;

TEST(ReservationBounds, OnlyALimitThatCouldRefuseBoundsTheArenasOrTheDriversThreads) {
  struct Case {
    const char* what;
    ProcessLimits limits;
    int processors;
    int arenas;  // 0: the C library's default
    bool driverThreads;
  };
  const std::int64_t enough = ThreadsARunNeeds(8);
  const Case cases[] = {
      {"no limit", {}, 8, 0, true},
      {"no limit, one processor", {}, 1, 0, true},
      {"address space of 250 MiB", {250 * kMiB, 0, false, -1}, 2, 1, false},
      {"address space just short of 2 GiB", {2 * kGiB - 1, 0, false, -1}, 8, 1, false},
      {"address space of 8 GiB", {8 * kGiB, 0, false, -1}, 8, 8, false},
      {"address space of 8 GiB, two processors", {8 * kGiB, 0, false, -1}, 2, 8, false},
      {"address space beyond eight arenas a processor", {1000 * kGiB, 0, false, -1}, 2, 16, false},
      {"data limit", {0, 300 * kMiB, false, -1}, 8, 0, false},
      {"strict overcommit", {0, 0, true, -1}, 8, 0, false},
      {"thread limit with room", {0, 0, false, enough}, 8, 0, true},
      {"thread limit without room", {0, 0, false, enough - 1}, 8, 0, false},
      {"thread limit reached", {0, 0, false, 0}, 8, 0, false},
      {"a thread limit's room grows with the processors", {0, 0, false, enough}, 16, 0, false},
  };
  for (const Case& c : cases) {
    const ReservationBounds bounds = ChooseReservationBounds(c.limits, c.processors);
    EXPECT_EQ(bounds.heapArenas, c.arenas) << c.what;
    EXPECT_EQ(bounds.driverThreads, c.driverThreads) << c.what;
  }
}

// The process's address space in use, bytes (VmSize).
std::uint64_t AddressSpaceInUse() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, 7, "VmSize:") == 0) return std::stoull(line.substr(7)) * 1024;
  return 0;
}

// Runs check in a child process with the given soft limits (0: as high as
// the hard limit lets); its exit code, 0 when every check held.
int InChildWithLimits(std::uint64_t addressSpace, std::uint64_t data, int (*check)(std::uint64_t, std::uint64_t)) {
  const pid_t child = ::fork();
  if (child == 0) {
    for (const auto& [resource, value] : {std::pair{RLIMIT_AS, addressSpace}, std::pair{RLIMIT_DATA, data}}) {
      struct rlimit limit {};
      ::getrlimit(resource, &limit);
      limit.rlim_cur = value != 0 ? value : limit.rlim_max;
      if (::setrlimit(resource, &limit) != 0) ::_exit(90);
    }
    ::_exit(check(addressSpace, data));
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

TEST(ReservationBounds, TheLimitsAreReadFromTheProcess) {
  // Limits well above what the process uses (the sanitizers reserve
  // terabytes), so that the child can still allocate.
  const std::uint64_t spacious = 2 * AddressSpaceInUse() + 64 * kGiB;
  const auto read = [](std::uint64_t addressSpace, std::uint64_t data) {
    const ProcessLimits limits = ReadProcessLimits();
    if (limits.addressSpace != addressSpace) return 1;
    if (limits.data != data) return 2;
    return ChooseReservationBounds(limits, 2).driverThreads ? 3 : 0;
  };
  EXPECT_EQ(InChildWithLimits(spacious, 0, read), 0);
  EXPECT_EQ(InChildWithLimits(0, spacious, read), 0);
  EXPECT_EQ(InChildWithLimits(spacious, spacious + kGiB, read), 0);
  // Without limits (where the hard limits let the child lift them), the
  // bounds follow the other limits alone: no arena bound.
  struct rlimit as {}, data {};
  ::getrlimit(RLIMIT_AS, &as);
  ::getrlimit(RLIMIT_DATA, &data);
  if (as.rlim_max == RLIM_INFINITY && data.rlim_max == RLIM_INFINITY) {
    EXPECT_EQ(InChildWithLimits(0, 0, [](std::uint64_t, std::uint64_t) {
                const ProcessLimits limits = ReadProcessLimits();
                return limits.addressSpace == 0 && limits.data == 0 &&
                               ChooseReservationBounds(limits, 2).heapArenas == 0
                           ? 0
                           : 1;
              }),
              0);
  }
}

}  // namespace
