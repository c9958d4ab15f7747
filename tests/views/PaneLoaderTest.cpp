// The pane loader over a scripted source and textures that only count rows:
// where loading ends for each budget, failures, and loads aborted and
// restarted at random points (run under ThreadSanitizer too).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/CVGRandom.h"
#include "tests/support/TraceCapture.h"
#include "views/PaneLoader.h"

namespace {

// Five levels of ten bands each, coarsest first, after a first step that
// only begins (as the image cache's decode does). Every band's bytes carry
// the load's tag and the band's number, so a band overwritten before it was
// taken, or one of an old load, shows.
class PaneLoaderTestSource : public CPaneChunkSource {
public:
  // Level n is 8(n + 1) wide and 10(n + 1) high, so the last of the five is 40 x 50.
  static constexpr int kLevels = 5;
  static constexpr int kBands = 10;

  // One delay for each step: the first step and every band, 51 in all for ten bands a level. With
  // delays on, each is 0 to 299 microseconds, so the bands arrive at uneven times.
  PaneLoaderTestSource(std::uint8_t loadTag, bool withDelays, int bandsPerLevel = kBands)
      : tag(loadTag), bands(bandsPerLevel) {
    for (int i = 0; i <= kLevels * bands; ++i) delays.push_back(withDelays ? CVGRandom::Next() % 300 : 0);
  }
  // The flag is shared, so a test that kept a copy can tell that the source is gone after handing
  // over its ownership.
  ~PaneLoaderTestSource() override { *alive = false; }

  static int LevelWidth(int level) { return 8 * (level + 1); }
  // Every height is a multiple of ten, so both ten bands and one band divide a level without a
  // remainder.
  static int LevelHeight(int level) { return 10 * (level + 1); }

  // The first call returns true and leaves chunk as it was. Each later call gives one band: the
  // thirteenth leaves step at 13, so band 11, which is in level 1, 16 texels wide and 20 / 10 = 2
  // rows.
  bool Next(PaneChunk& chunk) override {
    // Checked before step advances: with throwAt 7 the eighth call throws, after the first step
    // and bands 0 to 5.
    if (throwAt == step) throw std::runtime_error("damaged");
    if (delays[static_cast<std::size_t>(step)] > 0)
      std::this_thread::sleep_for(std::chrono::microseconds(delays[static_cast<std::size_t>(step)]));
    if (step++ == 0) return true;
    const int band = step - 2;
    const int level = band / bands;
    const int width = LevelWidth(level);
    const int rows = LevelHeight(level) / bands;
    // The chunk points into this buffer, and the next call overwrites it, so a chunk must be taken
    // before the source goes on.
    buffer.assign(static_cast<std::size_t>(width * rows * 3), tag);
    // Bands are numbered through all levels, 0 to 49, which fits a byte. Byte 0 keeps the tag.
    buffer[1] = static_cast<std::uint8_t>(band);
    chunk = {buffer.data(), width, rows, width, LevelHeight(level)};
    // False comes together with the last band, so the chunk of that call still counts.
    return band + 1 < kLevels * bands;
  }
  void Abort() override {}
  void Release() override { ++*released; }

  std::uint8_t tag;
  int bands;
  int step = 0;
  int throwAt = -1;
  std::vector<int> delays;
  std::vector<std::uint8_t> buffer;
  // Shared for the same reason as alive: the count has to be readable after the source is
  // destroyed.
  std::shared_ptr<int> released = std::make_shared<int>(0);
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

class PaneLoaderTestTarget : public CPaneLoadTarget {
public:
  struct Texture {
    int width = 0;
    int height = 0;
    int rowsDone = 0;
    bool whole = false;
    int lastBand = -1;
    std::uint8_t tag = 0;
  };

  // Keeps no texels, just the size, the rows filled so far and the two marks in the first bytes. A
  // refused upload is counted but leaves the texture untouched.
  bool UploadChunk(int texture, const PaneChunk& chunk) override {
    ++uploads;
    if (failUploads) return false;
    Texture& t = textures[texture];
    // Bands of an old load, or bands out of order, are faults.
    if (loader != nullptr && chunk.pixels[0] != static_cast<std::uint8_t>(loader->Generation())) ++staleUploads;
    // Another level size, or a texture already whole, starts a new fill. Otherwise the band adds
    // to the fill under way.
    if (t.width != chunk.levelWidth || t.height != chunk.levelHeight || t.whole) {
      t = {chunk.levelWidth, chunk.levelHeight, 0, false, -1, chunk.pixels[0]};
    }
    // The first band of a fill may have any number, since level 1 starts at band 10. Within a fill
    // each must follow the one before.
    if (chunk.pixels[1] != t.lastBand + 1 && t.rowsDone != 0) ++disorderedBands;
    t.lastBand = chunk.pixels[1];
    t.tag = chunk.pixels[0];
    t.rowsDone += chunk.rows;
    // The row count returns to zero when the level is full, because IsTextureWhole takes zero to
    // mean that no fill is under way. The whole flag records that a level was really filled.
    if (t.rowsDone >= t.height) {
      t.rowsDone = 0;
      t.whole = true;
    }
    return true;
  }
  // True for a texture that was never filled as well. OnSwap therefore tests the stricter whole
  // flag.
  bool IsTextureWhole(int texture) const override { return textures[texture].rowsDone == 0; }
  void DiscardPartialFill(int texture) override { textures[texture] = {}; }
  void OnSwap(int texture) override {
    ++swaps;
    if (!textures[texture].whole) ++partialSwaps;
  }
  void RedrawNow() override { ++redraws; }
  void RequestRedraw() override {}

  // Gives the generation that tags are compared with, both cut to a byte. Null skips the
  // comparison.
  CPaneLoader* loader = nullptr;
  Texture textures[2];
  bool failUploads = false;
  int uploads = 0;
  int staleUploads = 0;
  int disorderedBands = 0;
  int swaps = 0;
  int partialSwaps = 0;
  int redraws = 0;
};

struct PaneLoaderTestRig {
  PaneLoaderTestRig() { target.loader = &loader; }
  PaneLoaderTestTarget target;
  CPaneLoadQueue queue;
  // Declared last, so the target and queue it refers to are built before it and destroyed after
  // it.
  CPaneLoader loader{target, queue};

  // Takes posted chunks until the load completes; false at the bound.
  bool DrainUntilComplete(std::chrono::seconds bound = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!loader.IsComplete() || loader.IsLoading()) {
      if (std::chrono::steady_clock::now() > end) return false;
      // Sleeps just when nothing was posted, so that waiting chunks are taken without a pause.
      if (queue.Drain() == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    // Takes whatever was still posted when the loop saw the load complete.
    queue.Drain();
    return true;
  }
};

TEST(PaneLoader, WhereTheLoadEndsForEachBudgetAndFailure) {
  struct Case {
    const char* name;
    double first, total;
    // With 1, each chunk is a whole level, so the first upload can already be shown.
    int bands;
    bool force;
    int throwAt;
    bool failUploads;
    CPaneLoader::Outcome outcome;
    bool traceUnthreaded;
  };
  const Case cases[] = {
      {"wide budget: all on the GUI thread", 1e9, 1e9, 10, false, -1, false, CPaneLoader::Outcome::Finished, true},
      {"no budget: the rest after the first band", 0, 0, 10, false, -1, false, CPaneLoader::Outcome::Threaded,
       false},
      {"no budget, whole levels: the rest after the first, shown", 0, 0, 1, false, -1, false,
       CPaneLoader::Outcome::Threaded, false},
      {"force: the rest after the first step", 1e9, 1e9, 10, true, -1, false, CPaneLoader::Outcome::Threaded, false},
      {"the source fails", 1e9, 1e9, 10, false, 7, false, CPaneLoader::Outcome::Failed, false},
      {"a band cannot be uploaded", 1e9, 1e9, 10, false, -1, true, CPaneLoader::Outcome::Failed, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PaneLoaderTestRig rig;
    rig.queue.SetBudget(c.first, c.total);
    rig.target.failUploads = c.failUploads;
    auto source = std::make_unique<PaneLoaderTestSource>(1, false, c.bands);
    source->throwAt = c.throwAt;
    // Copied now because Start takes the source away.
    const auto released = source->released;
    TraceCapture trace;
    EXPECT_EQ(rig.loader.Start(std::move(source), c.force), c.outcome);
    // A forced load hands over after the step that makes no band, hence no upload yet.
    if (c.outcome == CPaneLoader::Outcome::Threaded) {
      // Handed over at once after the first chunk: shown when it made a
      // whole level.
      EXPECT_EQ(rig.target.uploads, c.force ? 0 : 1);
      EXPECT_EQ(rig.target.redraws, c.bands == 1 ? 1 : 0);
    }
    const bool traced = std::find(trace.lines.begin(), trace.lines.end(),
                                  "Finished loading without threading!") != trace.lines.end();
    EXPECT_EQ(traced, c.traceUnthreaded);
    if (c.outcome == CPaneLoader::Outcome::Failed) {
      EXPECT_EQ(*released, 1) << "a failed load frees its slot";
      // A refused upload leaves the pane asking for a reload; a source that threw does not.
      EXPECT_EQ(rig.loader.NeedsReload(), c.failUploads);
      continue;
    }
    ASSERT_TRUE(rig.DrainUntilComplete());
    EXPECT_EQ(*released, 0) << "a completed load has freed its slot itself";
    EXPECT_EQ(rig.target.swaps, PaneLoaderTestSource::kLevels);
    const auto& front = rig.target.textures[rig.loader.FrontTexture()];
    EXPECT_TRUE(front.whole);
    EXPECT_EQ(front.height, PaneLoaderTestSource::LevelHeight(PaneLoaderTestSource::kLevels - 1));
    // 5 x 10 = 50 uploads, or 5 where a level is one band: none lost and none repeated, whichever
    // thread decoded them.
    EXPECT_EQ(rig.target.uploads, PaneLoaderTestSource::kLevels * c.bands);
    EXPECT_EQ(rig.target.partialSwaps, 0);
  }
}

TEST(PaneLoader, LoadsAbortedAndRestartedAtRandomPointsNeverMixAndTheLastCompletes) {
  // Fixes the sequence of random draws; how the threads interleave still varies from run to run.
  CVGRandom::Seed(1);
  PaneLoaderTestRig rig;
  rig.queue.SetBudget(0, 0);
  std::vector<std::shared_ptr<int>> released;
  std::vector<std::shared_ptr<bool>> alive;
  for (int restart = 0; restart < 200; ++restart) {
    // Start moves the generation on by one, so the new source is tagged with the generation it
    // will run under. The target counts a band with another tag as stale.
    auto source = std::make_unique<PaneLoaderTestSource>(static_cast<std::uint8_t>(rig.loader.Generation() + 1), true);
    released.push_back(source->released);
    alive.push_back(source->alive);
    const bool force = CVGRandom::Next() % 4 == 0;
    const auto startTime = std::chrono::steady_clock::now();
    const auto outcome = rig.loader.Start(std::move(source), force);
    // Start may have to end the load before it, and must not hang on that.
    ASSERT_LT(std::chrono::steady_clock::now() - startTime, std::chrono::seconds(5)) << "restart " << restart;
    ASSERT_NE(outcome, CPaneLoader::Outcome::Failed);
    // Some bands taken, then the next restart.
    for (int rounds = CVGRandom::Next() % 40; rounds > 0; --rounds) {
      rig.queue.Drain();
      std::this_thread::sleep_for(std::chrono::microseconds(CVGRandom::Next() % 100));
    }
    // Aborts outright after restarts 25, 75, 125 and 175. The last restart, 199, is not among
    // them, so it is left to complete.
    if (restart % 50 == 25) rig.loader.Abort();
  }
  ASSERT_TRUE(rig.DrainUntilComplete()) << "the last load did not complete";
  EXPECT_EQ(rig.target.staleUploads, 0);
  EXPECT_EQ(rig.target.disorderedBands, 0);
  EXPECT_EQ(rig.target.partialSwaps, 0);
  const auto& front = rig.target.textures[rig.loader.FrontTexture()];
  EXPECT_TRUE(front.whole);
  EXPECT_EQ(front.tag, static_cast<std::uint8_t>(rig.loader.Generation()));
  EXPECT_EQ(front.height, PaneLoaderTestSource::LevelHeight(PaneLoaderTestSource::kLevels - 1));
  // Every earlier load ended: its source gone, freed when it was cut short.
  for (std::size_t i = 0; i + 1 < alive.size(); ++i) {
    EXPECT_FALSE(*alive[i]) << i;
    // Zero if the load had completed before the next restart, one if it was cut short; two would
    // be a double release.
    EXPECT_LE(*released[i], 1) << i;
  }
  EXPECT_EQ(*released.back(), 0);
}

// A pane's thread that cannot be started, for want of memory or of a
// thread, fails the load as a failed source does: its slot freed, nothing
// left loading, and the pane may load again.
TEST(PaneLoader, AThreadThatCannotBeStartedFailsTheLoad) {
  // Replaces the making of the thread with a throw of the chosen exception, so both shortages can
  // be tested without causing them.
  class RefusingLoader : public CPaneLoader {
  public:
    using CPaneLoader::CPaneLoader;
    std::exception_ptr refusal;

  protected:
    std::thread MakeThread(std::function<void()>) override { std::rethrow_exception(refusal); }
  };
  const std::exception_ptr refusals[] = {
      std::make_exception_ptr(std::bad_alloc()),
      std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again))),
  };
  for (const std::exception_ptr& refusal : refusals) {
    PaneLoaderTestTarget target;
    CPaneLoadQueue queue;
    RefusingLoader loader(target, queue);
    target.loader = &loader;
    loader.refusal = refusal;
    // Without a budget the load has to ask for a thread, which is where the refusal strikes.
    queue.SetBudget(0, 0);
    auto source = std::make_unique<PaneLoaderTestSource>(1, false);
    const auto released = source->released;
    EXPECT_EQ(loader.Start(std::move(source), false), CPaneLoader::Outcome::Failed);
    EXPECT_EQ(*released, 1) << "a failed load frees its slot";
    EXPECT_FALSE(loader.IsLoading());
    // Stopping must also succeed when no thread was ever started.
    EXPECT_TRUE(loader.Stop());
  }
}

}  // namespace
