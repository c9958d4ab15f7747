/*
 * Checks that a seed fixes the sequence of CVGRandom, that threads do not share generator state,
 * and that a CVGRandomRun affects its thread's draws only within its scope. Expected values come
 * from recomputing the recurrence or from earlier draws after the same seed.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "core/CVGRandom.h"

namespace {

std::vector<int> Draw(int n) {
  std::vector<int> v;
  for (int i = 0; i < n; ++i) v.push_back(CVGRandom::Next());
  return v;
}

TEST(CVGRandom, SeededSequenceMatchesRecomputation) {
  CVGRandom::Seed(1);
  std::vector<int> got = Draw(10);
  std::uint64_t state = 1;
  for (int i = 0; i < 10; ++i) {
    // The state stays below 2^32, so the 64-bit product cannot overflow. From 1 it becomes
    // 2745024, and shifting that right by 16 gives 41, the first draw.
    state = (state * 214013 + 2531011) % (std::uint64_t(1) << 32);
    EXPECT_EQ(got[i], static_cast<int>((state >> 16) & 32767)) << i;
  }
  EXPECT_EQ(std::vector<int>(got.begin(), got.begin() + 5), (std::vector<int>{41, 18467, 6334, 26500, 19169}));
}

TEST(CVGRandom, StatePerThread) {
  CVGRandom::Seed(1);
  std::vector<int> reference = Draw(5);

  // Moves this thread's state away from the reference, so a generator shared between threads would
  // fail the comparison below.
  CVGRandom::Seed(99);
  CVGRandom::Next();
  std::vector<int> fresh;
  std::thread([&] { fresh = Draw(5); }).join();  // a new thread starts unseeded at 1
  EXPECT_EQ(fresh, reference);

  std::vector<int> a, b;
  std::thread ta([&] {
    CVGRandom::Seed(1);
    a = Draw(1000);
  });
  std::thread tb([&] {
    CVGRandom::Seed(1);
    b = Draw(1000);
  });
  ta.join();
  tb.join();
  EXPECT_EQ(a, b);
}

}  // namespace

// A run draws the seeded sequence on any thread and leaves the thread's own
// generator where it was.
TEST(Random, ARunRepeatsAndLeavesTheThreadsSequenceAlone) {
  CVGRandom::Seed(1);
  std::vector<int> seeded;
  for (int k = 0; k < 5; ++k) seeded.push_back(CVGRandom::Next());
  CVGRandom::Seed(77);
  const int first = CVGRandom::Next();
  CVGRandom::Seed(77);
  CVGRandom::Next();
  {
    const CVGRandomRun run(1);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(CVGRandom::Next(), seeded[static_cast<std::size_t>(k)]);
  }
  std::thread other([&] {
    CVGRandom::Next();
    const CVGRandomRun run(1);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(CVGRandom::Next(), seeded[static_cast<std::size_t>(k)]);
  });
  other.join();
  CVGRandom::Seed(77);
  EXPECT_EQ(CVGRandom::Next(), first);
  const int second = CVGRandom::Next();
  // Stands one draw past the seed: the run's own draw must not shift the next number from second.
  CVGRandom::Seed(77);
  CVGRandom::Next();
  { const CVGRandomRun run(5); CVGRandom::Next(); }
  EXPECT_EQ(CVGRandom::Next(), second);
}
