#pragma once
// What the process's threads reserve of its address space, and when to bound
// it. Every thread that allocates gets a heap arena of its own from the C
// library (64 MiB reserved each, up to eight arenas for each processor), and
// the software GL driver starts rasteriser threads by the processor for each
// context (a stack and an arena each). Unbounded, that costs no time and
// only address space; bounded, the main job takes about a seventh longer on
// eight cores. Under a limit it matters:
//  - a thread whose arena cannot be reserved has none, and then maps every
//    allocation on its own (a refused run spends minutes of processor time
//    before it ends): under an address-space limit the arenas are few, one
//    for each GiB of the limit, at least one (the first, which every thread
//    may share);
//  - the driver waits for ever for a rasteriser thread that the system
//    refused to start: wherever a refusal is possible (an address-space or
//    data limit, strict overcommit, or few threads left under a thread
//    limit) it draws on the calling thread.

#include <cstdint>

namespace tavo::platform {

// The limits of the process that can refuse an arena or a thread.
struct ProcessLimits {
  // The address-space limit (RLIMIT_AS), bytes; 0 when none is set. It
  // refuses arenas and threads' stacks.
  std::uint64_t addressSpace = 0;
  // The data limit (RLIMIT_DATA), bytes; 0 when none is set. It refuses
  // threads' stacks (an arena is reserved without access, which it does not
  // count).
  std::uint64_t data = 0;
  // The system commits no more than it has (vm.overcommit_memory 2): a
  // thread's stack can be refused.
  bool strictCommit = false;
  // The threads the process may still start under the user's process limit
  // (RLIMIT_NPROC) or its control group's (pids.max), the least of them; -1
  // when neither limits it.
  std::int64_t threadsLeft = -1;
};

struct ReservationBounds {
  // The most heap arenas (M_ARENA_MAX); 0 leaves the C library's default.
  int heapArenas = 0;
  // Whether the software GL driver may start threads of its own; false sets
  // LP_NUM_THREADS to 0 (unless the environment sets it).
  bool driverThreads = true;
};

// The threads a run may start beyond those of the program itself, on
// processors processors, that a thread limit must leave room for.
std::int64_t ThreadsARunNeeds(int processors);

// The bounds for the given limits on processors processors (those the
// process may run on).
ReservationBounds ChooseReservationBounds(const ProcessLimits& limits, int processors);

// The process's limits, read from the system.
ProcessLimits ReadProcessLimits();

// The processors the process may run on (its affinity), at least 1.
int ProcessorsToRunOn();

// ChooseReservationBounds for this process, read once.
const ReservationBounds& ProcessReservationBounds();

// Whether bytes more of address space can be reserved now: a reservation
// without access is made and given back at once (an address-space limit
// counts it; nothing is committed).
bool AddressSpaceLeft(std::uint64_t bytes);

}  // namespace tavo::platform
