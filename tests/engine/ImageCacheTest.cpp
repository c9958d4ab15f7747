/*
 * Exercises the image cache from adding an image under a path to reading it back, whole or as
 * strips of successively finer levels. A progressive read runs BeginDecode, then DecodeStep until
 * it returns false, then EndDecode; between the first and last of these the entry counts as in use
 * and keeps its chunks in memory. Lowering the budget and adding or evicting moves chunks of idle
 * entries to spill files, which later reads load again. Where a test has a PrivateTmpDir, it is
 * declared before the cache, so the cache is destroyed first.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "core/CVGException.h"
#include "engine/ZELImageCache.h"
#include "tests/support/PhotoFixtures.h"
#include "tests/support/TraceCapture.h"

namespace fs = std::filesystem;
using namespace photo_test;

namespace {

using Levels = std::vector<std::pair<int, int>>;

// Decodes every level of path progressively; the level images in order.
std::vector<RGBImage> DecodeLevels(ZELImageCache& cache, const CVGString& path, int* steps = nullptr) {
  std::vector<RGBImage> levels;
  cache.BeginDecode(path);
  RGBImage strip;
  RGBImage level;
  int filled = 0;
  // A width of -1 matches no real level, so the next strip starts a new level image. It is set
  // again after each completed level.
  int lastWidth = -1;
  int count = 0;
  bool more = true;
  while (more) {
    // Turns a decode that never reports its end into a test failure instead of an endless loop.
    if (++count > 100000) throw std::runtime_error("decode does not end");
    int fullHeight = 0, lw = 0, lh = 0;
    more = cache.DecodeStep(path, strip, fullHeight, lw, lh, true);
    if (lw != lastWidth) {
      level = RGBImage(lw, lh);
      filled = 0;
      lastWidth = lw;
    }
    // Clips the last strip to the rows still missing, so a strip taller than the remainder cannot
    // write past the level image.
    const int rows = std::min(strip.Height(), lh - filled);
    for (int y = 0; y < rows; ++y) std::copy(strip.ConstRow(y), strip.ConstRow(y) + lw, level.Row(filled + y));
    filled += rows;
    if (filled == lh) {
      levels.push_back(level);
      lastWidth = -1;
    }
  }
  cache.EndDecode(path);
  if (steps != nullptr) *steps = count;
  return levels;
}

// Largest and mean channel difference between a level and the source
// sampled at (o + s x, o + s y).
void LevelError(const RGBImage& source, const RGBImage& level, int s, int& maxError, double& meanError) {
  // Offset of the middle pixel in a block of s by s: 0 for step 1, 1 for step 3, 4 for step 9. For
  // a 2001 wide source at step 9 the last of 222 samples is at 4 + 9 * 221 = 1993, inside the
  // image.
  const int o = (s - 1) / 2;
  maxError = 0;
  double sum = 0;
  for (int y = 0; y < level.Height(); ++y)
    for (int x = 0; x < level.Width(); ++x) {
      const RGB8 a = source.GetPixel(o + s * x, o + s * y);
      const RGB8 b = level.GetPixel(x, y);
      for (int d : {a.r - b.r, a.g - b.g, a.b - b.b}) {
        maxError = std::max(maxError, std::abs(d));
        sum += std::abs(d);
      }
    }
  meanError = sum / (3.0 * level.Width() * level.Height());
}

TEST(ImageCache, PyramidLevels) {
  PrivateTmpDir tmp;
  ZELImageCache cache(10, 1u << 30);
  cache.AddImage("a", SmoothPhoto(2000, 1500));
  cache.AddImage("b", SmoothPhoto(2001, 1500));
  cache.AddImage("c", SmoothPhoto(1500, 2001));
  EXPECT_EQ(cache.LevelSizes("a"), (Levels{{400, 300}, {666, 500}, {2000, 1500}}));
  // One column more than 2000 brings in the steps 9 and 7 as well. Sizes are rounded down: 2001 /
  // 9 gives 222 and 1500 / 9 gives 166.
  EXPECT_EQ(cache.LevelSizes("b"), (Levels{{222, 166}, {285, 214}, {400, 300}, {667, 500}, {2001, 1500}}));
  EXPECT_EQ(cache.LevelSizes("c").size(), 5u);
  // Levels without pixels are left out.
  cache.AddImage("row", SmoothPhoto(40, 1));
  // One row divided by 3 or 5 gives no rows, so just the full size remains.
  EXPECT_EQ(cache.LevelSizes("row"), (Levels{{40, 1}}));
  cache.AddImage("seven", SmoothPhoto(30, 7));
  EXPECT_EQ(cache.LevelSizes("seven"), (Levels{{6, 1}, {10, 2}, {30, 7}}));
}

TEST(ImageCache, StepThreeSamplesOneInThree) {
  PrivateTmpDir tmp;
  // Pixels (1 + 3x, 1 + 3y) are bright, all others black: a level built
  // from any other offset would come out dark.
  RGBImage image(10, 10);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x)
      image.SetPixel(x, y, (x % 3 == 1 && y % 3 == 1) ? RGB8{200, 120, 40} : RGB8{0, 0, 0});
  ZELImageCache cache(10, 1u << 30);
  cache.AddImage("ten", image);
  // Ten pixels give 10 / 5 = 2 and 10 / 3 = 3 per side, so index 1 below is the step 3 level,
  // sampled at 1, 4 and 7.
  ASSERT_EQ(cache.LevelSizes("ten"), (Levels{{2, 2}, {3, 3}, {10, 10}}));
  const auto levels = DecodeLevels(cache, "ten");
  ASSERT_EQ(levels.size(), 3u);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) {
      const RGB8 p = levels[1].GetPixel(x, y);
      EXPECT_NEAR(p.r, 200, 4);
      EXPECT_NEAR(p.g, 120, 4);
      EXPECT_NEAR(p.b, 40, 4);
    }
}

TEST(ImageCache, LevelsDecodeWithinJpegErrorOfTheSubsampledSource) {
  PrivateTmpDir tmp;
  const RGBImage source = SmoothPhoto(2001, 1502, 3);
  ZELImageCache cache(10, 1u << 30);
  cache.AddImage("photo", source);
  int steps = 0;
  const auto levels = DecodeLevels(cache, "photo", &steps);
  // Sampling steps in the order the levels arrive, coarsest first; entry k belongs to levels[k].
  const int stepsOf[] = {9, 7, 5, 3, 1};
  ASSERT_EQ(levels.size(), 5u);
  for (std::size_t k = 0; k < levels.size(); ++k) {
    int maxError = 0;
    double meanError = 0;
    LevelError(source, levels[k], stepsOf[k], maxError, meanError);
    EXPECT_LT(meanError, 2.5) << "level " << k;
    EXPECT_LE(maxError, 24) << "level " << k;
  }
  // The finest level of 2001 x 1502 comes in strips of 187 rows.
  EXPECT_GT(steps, 1502 / 187);

  RGBImage whole;
  ASSERT_TRUE(cache.GetImage("photo", whole));
  // Reading in one call must give the same pixels as assembling the finest level from strips.
  EXPECT_TRUE(SamePixels(whole, levels.back()));
  EXPECT_FALSE(cache.GetImage("other", whole));
  EXPECT_FALSE(cache.HasImage(""));
}

TEST(ImageCache, StripRows) {
  EXPECT_EQ(ZELImageCache::StripRows(6000, 4000), 500);
  // An eighth of 6000 rows would be 750; the larger image gets a sixteenth, 375.
  EXPECT_EQ(ZELImageCache::StripRows(9000, 6000), 375);
  // 7 / 8 rounds down to 0, and a strip without rows would make no progress, so the result is at
  // least 1.
  EXPECT_EQ(ZELImageCache::StripRows(100, 7), 1);
  EXPECT_EQ(ZELImageCache::StripRows(100, 1), 1);
  EXPECT_EQ(ZELImageCache::StripRows(2000, 1500), 187);
}

TEST(ImageCache, OneAndSevenRowImagesFinish) {
  PrivateTmpDir tmp;
  ZELImageCache cache(10, 1u << 30);
  for (int rows : {1, 7}) {
    const CVGString path(rows == 1 ? "one" : "seven");
    const RGBImage source = SmoothPhoto(50, rows);
    cache.AddImage(path, source);
    const auto levels = DecodeLevels(cache, path);
    ASSERT_FALSE(levels.empty());
    int maxError = 0;
    double meanError = 0;
    LevelError(source, levels.back(), 1, maxError, meanError);
    EXPECT_LT(meanError, 8.0) << rows;
  }
}

TEST(ImageCache, AbortEndsTheDecodeAndBeginClearsIt) {
  PrivateTmpDir tmp;
  ZELImageCache cache(10, 1u << 30);
  cache.AddImage("p", SmoothPhoto(300, 200));
  cache.BeginDecode("p");
  RGBImage strip;
  int fh = 0, lw = 0, lh = 0;
  EXPECT_TRUE(cache.DecodeStep("p", strip, fh, lw, lh, true));
  EXPECT_TRUE(cache.IsInUse("p"));
  cache.AbortDecode("p");
  // The abort persists until the next BeginDecode: a step after it reports that nothing more
  // follows.
  EXPECT_FALSE(cache.DecodeStep("p", strip, fh, lw, lh, true));
  cache.BeginDecode("p");
  EXPECT_TRUE(cache.DecodeStep("p", strip, fh, lw, lh, true));
  cache.EndDecode("p");
  // A single EndDecode releases the entry although BeginDecode ran twice, with the abort in
  // between.
  EXPECT_FALSE(cache.IsInUse("p"));
  EXPECT_FALSE(cache.IsInUse("missing"));
  cache.AbortDecode("missing");  // nothing
}

// Chunks of 64 KB: noise at 600 x 600 gives an entry of several chunks.
TEST(ImageCache, EvictionSpillsFinestFirstAndReadsBack) {
  PrivateTmpDir tmp;
  ZELImageCache cache(10, 1u << 30);
  cache.AddImage("a", NoisyPhoto(600, 600, 1));
  const std::uint64_t entryBytes = cache.EntryBytesInMemory("a");
  // The entry must span many chunks, so that half of it can be spilled while some of it stays.
  ASSERT_GE(entryBytes, 8 * ZELImageCache::ChunkBase);
  RGBImage before;
  ASSERT_TRUE(cache.GetImage("a", before));

  // A budget below the entry: adding "b" spills chunks of "a" down to
  // 2/3 budget - 64 KB.
  const std::uint64_t budget = entryBytes / 2;
  cache.SetBudget(budget);
  cache.AddImage("b", NoisyPhoto(100, 100, 2));
  // Signed arithmetic lets the target fall below zero for small budgets instead of wrapping
  // around. An entry of 600000 bytes gives a budget of 300000 and a target of 200000 - 65536 =
  // 134464.
  const std::int64_t target = static_cast<std::int64_t>(2 * budget / 3) - 65536;
  EXPECT_LE(static_cast<std::int64_t>(cache.EntryBytesInMemory("a")), target);
  EXPECT_GT(cache.EntryBytesInMemory("a"), 0u) << "coarse levels stay";
  const auto spilled = cache.SpillFiles("a");
  ASSERT_FALSE(spilled.empty());
  for (const fs::path& file : spilled) {
    EXPECT_EQ(file.parent_path(), tmp.Private() / "ZELImgCache");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask keeps the permission bits alone: read and write for the owner, nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  struct stat folder {};
  ASSERT_EQ(::stat(tmp.Private().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);

  // Decoding reads the chunks back, bit for bit; the files stay.
  cache.SetBudget(1u << 30);
  RGBImage after;
  ASSERT_TRUE(cache.GetImage("a", after));
  EXPECT_TRUE(SamePixels(before, after));
  EXPECT_EQ(cache.EntryBytesInMemory("a"), entryBytes);
  for (const fs::path& file : spilled) EXPECT_TRUE(fs::exists(file));

  // A second spill of read-back chunks only frees memory.
  cache.SetBudget(budget);
  cache.Evict();
  // The same list of files shows that chunks which already have a spill file are not given a
  // second one.
  EXPECT_EQ(cache.SpillFiles("a"), spilled);

  // Clearing deletes the spill files.
  cache.Clear();
  for (const fs::path& file : spilled) EXPECT_FALSE(fs::exists(file));
}

TEST(ImageCache, EntriesInUseKeepTheirChunks) {
  PrivateTmpDir tmp;
  ZELImageCache cache(10, 1u << 30);
  cache.AddImage("a", NoisyPhoto(600, 600, 1));
  const std::uint64_t entryBytes = cache.EntryBytesInMemory("a");
  cache.BeginDecode("a");
  RGBImage strip;
  int fh = 0, lw = 0, lh = 0;
  ASSERT_TRUE(cache.DecodeStep("a", strip, fh, lw, lh, true));
  // With a budget of 1 the target is 0 - 65536, which is negative, so being in use is what keeps
  // the chunks of "a" in memory.
  cache.SetBudget(1);
  cache.AddImage("b", NoisyPhoto(64, 64, 2));
  EXPECT_EQ(cache.EntryBytesInMemory("a"), entryBytes);
  EXPECT_TRUE(cache.SpillFiles("a").empty());
  cache.EndDecode("a");  // evicts now that "a" is idle
  EXPECT_LT(cache.EntryBytesInMemory("a"), entryBytes);
}

TEST(ImageCache, ReAddingAPathFreesTheOldSpillFiles) {
  PrivateTmpDir tmp;
  ZELImageCache cache(10, 1u << 30);
  cache.AddImage("a", NoisyPhoto(600, 600, 1));
  cache.SetBudget(1);
  cache.Evict();
  const auto spilled = cache.SpillFiles("a");
  ASSERT_FALSE(spilled.empty());
  cache.SetBudget(1u << 30);
  cache.AddImage("a", SmoothPhoto(60, 40));
  // Replacing the entry must remove its files at once, without waiting for Clear.
  for (const fs::path& file : spilled) EXPECT_FALSE(fs::exists(file));
  RGBImage image;
  ASSERT_TRUE(cache.GetImage("a", image));
  EXPECT_EQ(image.Width(), 60);
}

TEST(ImageCache, BudgetTraceAndAvailableMemory) {
  // Capturing has to start before the cache is built, because the budget line is written during
  // construction.
  TraceCapture trace;
  ZELImageCache cache(3, 5ull * 1024 * 1024 * 1024);  // beyond 32 bits
  EXPECT_EQ(cache.Budget(), 5ull * 1024 * 1024 * 1024);
  EXPECT_EQ(cache.Slots().size(), 3u);
  ASSERT_FALSE(trace.Lines().empty());
  // 5 * 1024 * 1024 Kbytes; a budget cut to 32 bits would show 1048576 instead.
  EXPECT_EQ(trace.Lines()[0], "Image cache size = 5242880 Kbytes");
  EXPECT_GT(GetAvailablePhysicalMemory(), 0.0);
  ZELImageCache measured(1);
  // Without a given budget the cache takes about a tenth of the available memory. That amount
  // changes between the two measurements, so anything from 5 to 15 percent passes.
  EXPECT_NEAR(static_cast<double>(measured.Budget()), GetAvailablePhysicalMemory() / 10.0,
              GetAvailablePhysicalMemory() / 20.0);
}

// ---- damaged spill files --------------------------------------------------------

enum class Damage { Truncate, Empty, Delete, Flip };

TEST(ImageCache, DamagedSpillFilesNeverCrashOrHang) {
  struct Case {
    const char* name;
    Damage damage;
    // False for flipped bytes, since altered data of the right length may still decode to some
    // image; the exception is then allowed but not required.
    bool mustThrow;
  };
  const Case cases[] = {
      {"truncated", Damage::Truncate, true},
      {"emptied", Damage::Empty, true},
      {"deleted", Damage::Delete, true},
      {"flipped bytes", Damage::Flip, false},
  };
  for (const Case& c : cases) {
    for (int which : {0, 1, 2}) {  // first, middle and last spilled file
      PrivateTmpDir tmp;
      ZELImageCache cache(10, 1u << 30);
      cache.AddImage("a", NoisyPhoto(600, 600, 7));
      cache.SetBudget(1);
      cache.Evict();
      auto files = cache.SpillFiles("a");
      ASSERT_GE(files.size(), 3u);
      // With five files this picks index 0, 2 or 4, so damage is tried at both ends and in the
      // middle of the spilled data.
      const fs::path file = files[which == 0 ? 0 : which == 1 ? files.size() / 2 : files.size() - 1];
      switch (c.damage) {
        case Damage::Truncate: fs::resize_file(file, fs::file_size(file) / 2); break;
        case Damage::Empty: fs::resize_file(file, 0); break;
        case Damage::Delete: fs::remove(file); break;
        case Damage::Flip: {
          // Opening for both input and output keeps the contents, so bytes change in place and the
          // file keeps its length.
          std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
          for (std::streamoff at = 5; at < static_cast<std::streamoff>(fs::file_size(file)); at += 997) {
            f.seekg(at);
            const int byte = f.get();
            // Reading moved the position on by one, and a file stream needs a seek between reading
            // and writing.
            f.seekp(at);
            f.put(static_cast<char>(byte ^ 0x5A));
          }
          break;
        }
      }
      cache.SetBudget(1u << 30);
      const auto start = std::chrono::steady_clock::now();
      RGBImage image;
      bool threw = false;
      try {
        cache.GetImage("a", image);
      } catch (const CVGException& e) {
        threw = true;
        EXPECT_STREQ(e.what(), "image cache data damaged") << c.name;
      }
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << c.name;
      if (c.mustThrow) {
        EXPECT_TRUE(threw) << c.name << " " << which;
      }
      // The entry stays usable: no decode left in use, progressive decoding
      // ends (with the same exception or false), and other entries work.
      EXPECT_FALSE(cache.IsInUse("a")) << c.name;
      try {
        DecodeLevels(cache, "a");
      } catch (const CVGException&) {
      }
      cache.AddImage("b", SmoothPhoto(40, 30));
      EXPECT_TRUE(cache.GetImage("b", image));
    }
  }
}

// ---- threads ----------------------------------------------------------------------

TEST(ImageCache, StressFourThreadsAddDecodeAbort) {
  PrivateTmpDir tmp;
  // Small enough for the images of five paths to compete for memory, so eviction and reading back
  // run alongside the other operations.
  ZELImageCache cache(4, 96 * 1024);
  const CVGString paths[] = {"p0", "p1", "p2", "p3", "p4"};
  std::atomic<int> failures{0};
  auto worker = [&](int id) {
    // Each thread starts from its own fixed seed, so its sequence of random numbers repeats from
    // run to run, while the interleaving of the threads may differ.
    std::uint32_t state = static_cast<std::uint32_t>(id) * 7919u + 1;
    auto next = [&state](int n) {
      state = state * 1664525u + 1013904223u;
      // Takes the upper half of the state because the low bits of such a generator repeat after
      // short periods.
      return static_cast<int>((state >> 16) % static_cast<std::uint32_t>(n));
    };
    for (int round = 0; round < 80; ++round) {
      const CVGString& path = paths[next(5)];
      try {
        switch (next(5)) {
          case 0:
            cache.AddImage(path, NoisyPhoto(120 + next(200), 90 + next(150), state));
            break;
          case 1: {
            RGBImage image;
            cache.GetImage(path, image);
            break;
          }
          case 2: {
            cache.BeginDecode(path);
            RGBImage strip;
            int fh = 0, lw = 0, lh = 0;
            // Another thread may abort or replace this path at any moment, so the loop accepts an
            // early false and also stops after 200 steps.
            for (int k = 0; k < 200 && cache.DecodeStep(path, strip, fh, lw, lh, true); ++k) {
              // The path is drawn afresh, so a thread may abort its own decode as well as one
              // running elsewhere.
              if (next(6) == 0) cache.AbortDecode(paths[next(5)]);
            }
            cache.EndDecode(path);
            break;
          }
          case 3:
            cache.AbortDecode(path);
            cache.IsInUse(path);
            break;
          default:
            cache.Evict();
            cache.HasImage(path);
        }
      } catch (const std::exception&) {
        // An exception leaving a thread's function would end the whole program, so it is counted
        // here and checked after the join.
        ++failures;
      }
    }
  };
  std::vector<std::thread> threads;
  for (int id = 0; id < 4; ++id) threads.emplace_back(worker, id);
  // All workers must have finished before the counter is read and the cache is cleared.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  cache.Clear();
  const fs::path spill = tmp.Private() / "ZELImgCache";
  // The folder may not exist if nothing was spilled; if it does, Clear must have left no file
  // behind, including those of entries replaced during the run.
  if (fs::exists(spill)) {
    EXPECT_TRUE(fs::is_empty(spill));
  }
}

}  // namespace
