/*
 * Drives the wait for the program with a scripted clock and a lock file that exists just as an
 * entry in a set. A table gives the lock's state at each tick, and the wait must report the right
 * end, at the right tick, with matching events. The last test calls the polling functions directly
 * to pin down the rule beneath: a missing lock means the end only once it has been seen.
 */
#include <gtest/gtest.h>

#include <set>

#include "plugin/WaitForProgram.h"
#include "tests/plugin/PluginFixtures.h"

namespace {

using namespace plugin_test;

// The lock file as a flag the fake clock sets between ticks.
class LockOnlyFiles : public FileSystem {
public:
  bool Exists(const fs::path& path) override { return present.count(path) != 0; }
  // Reports whether there was an entry to delete, as a real removal would.
  bool Remove(const fs::path& path) override { return present.erase(path) != 0; }
  std::set<fs::path> present;
};

TEST(WaitForProgram, Timeline) {
  struct Case {
    const char* name;
    // The lock at each tick's poll: 'L' present, '.' absent, 'b' created and
    // removed again between this tick's polls and the previous ones.
    std::string lock;
    int cancelAt;  // 0: never
    int result;
    int seenAt;  // tick of "<Goto>", 0 never
    int endAt;
  };
  // In ".LLLLL.." the lock is there from tick 2 to tick 6, so it is seen at 2 and the first poll
  // without it, at 7, ends the wait.
  const Case cases[] = {
      {"blink within one tick", "..b...", 6, kWaitCancelled, 0, 6},
      {"present at the first tick", "LL.", 0, kWaitFinished, 1, 3},
      {"present at tick k, gone at k + 1", "..L.", 0, kWaitFinished, 3, 4},
      {"gone long after", ".LLLLL..", 0, kWaitFinished, 2, 7},
      {"cancel after <Goto>", "LLLL", 3, kWaitCancelled, 1, 3},
      {"never comes", "....", 4, kWaitCancelled, 0, 4},
  };
  for (const Case& c : cases) {
    FakeHost host;
    LockOnlyFiles files;
    HandOverSession session{"/h/tavo3d.zel_3in", "/h/.lock", false};
    host.cancelAtTick = c.cancelAt;
    host.maxTicks = 50;
    host.onTick = [&](int tick) {
      // Ticks count from 1 and the string from 0; past its end the lock counts as absent.
      const char state = tick <= static_cast<int>(c.lock.size()) ? c.lock[static_cast<std::size_t>(tick - 1)] : '.';
      if (state == 'L')
        files.present.insert(session.lockPath);
      else
        files.present.erase(session.lockPath);  // 'b' came and went before this poll
    };
    std::vector<WaitEvent> events;
    EXPECT_EQ(WaitForProgram(host, session, files, nullptr, &events), c.result) << c.name;
    EXPECT_EQ(host.ticks, c.endAt) << c.name;
    EXPECT_EQ(host.gotoShown, c.seenAt != 0) << c.name;
    EXPECT_EQ(session.lockSeen, c.seenAt != 0) << c.name;
    EXPECT_TRUE(host.dialogClosed) << c.name;
    // Zero stands for an event that did not come, as in the table. A second "lock seen" would
    // overwrite the tick and fail the comparison.
    int seenTick = 0;
    for (const WaitEvent& e : events)
      if (e.what == "lock seen") seenTick = e.tick;
    EXPECT_EQ(seenTick, c.seenAt) << c.name;
    // Stops the test here, because calling back() on an empty vector is undefined.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().what, c.result == kWaitFinished ? "finished" : "cancelled") << c.name;
  }
}

TEST(WaitForProgram, NoDialogMeansNoWait) {
  FakeHost host;
  host.dialogShows = false;
  LockOnlyFiles files;
  HandOverSession session{"/h/l", "/h/.lock", false};
  EXPECT_EQ(WaitForProgram(host, session, files, nullptr), kWaitNoDialog);
  EXPECT_EQ(host.ticks, 0);
}

TEST(WaitForProgram, PollAndLockRules) {
  LockOnlyFiles files;
  HandOverSession session{"/h/l", "/h/.lock", false};
  EXPECT_EQ(PollSession(session, files), 0);  // never seen: no end
  // Looking for an absent lock must not mark it as seen.
  EXPECT_FALSE(LockExists(session, files));
  EXPECT_FALSE(session.lockSeen);
  files.present.insert("/h/.lock");
  EXPECT_EQ(PollSession(session, files), 0);
  EXPECT_TRUE(LockExists(session, files));
  EXPECT_TRUE(session.lockSeen);
  EXPECT_EQ(PollSession(session, files), 0);
  files.present.clear();
  // Same empty folder as in the first poll, but now the lock has been seen, so its absence means
  // the program is done.
  EXPECT_EQ(PollSession(session, files), 1);
}

}  // namespace
