#pragma once
// Progressive loading of one pane's photograph, without the toolkit and
// without GL. A chunk source decodes the photograph step by step; the first
// chunks are uploaded on the GUI thread until a redraw is worth it, the rest
// are decoded on a loader thread of the pane. Only the GUI thread uploads:
// the loader posts each chunk through the view's queue and waits until the
// GUI thread has taken it (the source's buffer is overwritten by its next
// step); that wait also ends when the load is aborted, and the GUI thread
// aborts a load before it ever waits for its thread, so neither side waits
// for the other for ever.
//
// Two textures per pane: chunks go into the back texture, and the front one
// is replaced only when the back one holds a whole image, so a pane never
// shows a half-uploaded texture. Every load has a generation: what a load
// posted is dropped once another load of the pane has started, and every
// loader thread is joined by the pane.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// One decoded band: rows x rowLength RGB pixels, top row first, of an image
// of levelWidth x levelHeight.
struct PaneChunk {
  // Null when the step gave nothing to show.
  const std::uint8_t* pixels = nullptr;
  int rowLength = 0;
  int rows = 0;
  int levelWidth = 0;
  int levelHeight = 0;
};

class CPaneChunkSource {
public:
  virtual ~CPaneChunkSource() = default;
  // One decode step; true while more steps follow. The chunk's buffer stays
  // valid until the next step. May throw.
  virtual bool Next(PaneChunk& chunk) = 0;
  // Any thread: asks a step in progress to stop soon.
  virtual void Abort() = 0;
  // GUI thread, no step running: frees what an unfinished load holds.
  virtual void Release() = 0;
};

// The pane's side, called on the GUI thread only.
class CPaneLoadTarget {
public:
  virtual ~CPaneLoadTarget() = default;
  // Uploads chunk into texture 0 or 1; false when it could not be uploaded.
  virtual bool UploadChunk(int texture, const PaneChunk& chunk) = 0;
  // Whether the texture holds a whole image (no band left to fill).
  virtual bool IsTextureWhole(int texture) const = 0;
  // Drops a partly filled texture.
  virtual void DiscardPartialFill(int texture) = 0;
  // The texture has just become the front texture.
  virtual void OnSwap(int texture) = 0;
  // Draws the view now.
  virtual void RedrawNow() = 0;
  // Asks for a redraw soon.
  virtual void RequestRedraw() = 0;
};

// The calls that loader threads pass to the GUI thread, and what the panes
// of one view share: the loading budget and the running mean of the redraw
// time.
class CPaneLoadQueue {
public:
  // wake is called (on the posting thread) when calls wait and the queue
  // was empty: it arranges for Drain to run on the GUI thread.
  explicit CPaneLoadQueue(std::function<void()> wake = {});
  CPaneLoadQueue(const CPaneLoadQueue&) = delete;
  CPaneLoadQueue& operator=(const CPaneLoadQueue&) = delete;

  // Any thread.
  void Post(std::function<void()> call);
  // GUI thread: runs the calls posted so far; their count.
  int Drain();

  // The GUI thread keeps loading while the elapsed time is at most first,
  // or the elapsed time plus the mean redraw time at most total
  // (milliseconds).
  void SetBudget(double first, double total) {
    budgetFirst = first;
    budgetTotal = total;
  }
  double BudgetFirst() const { return budgetFirst; }
  double BudgetTotal() const { return budgetTotal; }
  double MeanRedrawTime() const { return meanRedraw; }
  // A new measurement weighs one half.
  void AddRedrawTime(double milliseconds) { meanRedraw = (milliseconds + meanRedraw) / 2.0; }

private:
  std::function<void()> wake_;
  std::mutex mutex_;
  std::vector<std::function<void()>> calls_;
  double budgetFirst = 10.0;
  double budgetTotal = 40.0;
  double meanRedraw = 0.0;
};

class CPaneLoader {
public:
  enum class Outcome {
    Finished,  // loaded on the GUI thread
    Threaded,  // the rest loads on the pane's thread
    Failed     // the source failed, a chunk could not be uploaded, or no thread
  };
  static constexpr std::chrono::milliseconds kStopBound{2000};

  CPaneLoader(CPaneLoadTarget& target, CPaneLoadQueue& queue);
  // Stops the load and joins its thread.
  virtual ~CPaneLoader();
  CPaneLoader(const CPaneLoader&) = delete;
  CPaneLoader& operator=(const CPaneLoader&) = delete;

  // GUI thread. Stops the pane's load, then loads source: chunks on this
  // thread within the budget (only the first step when force is set), the
  // rest on the pane's thread. Each time the back texture becomes whole it
  // is shown; when that happens over the budget, or the budget runs out
  // inside a level, the thread takes over.
  Outcome Start(std::unique_ptr<CPaneChunkSource> source, bool force);
  // GUI thread: asks the load to stop and returns at once.
  void Abort();
  // GUI thread: aborts, waits for the thread up to bound and joins it, frees
  // an unfinished load and drops the back texture's partial fill. False when
  // the thread took longer than the bound.
  bool Stop(std::chrono::milliseconds bound = kStopBound);

  // Whether the pane's thread is still loading.
  bool IsLoading() const;
  // The last load stepped to its end and every chunk it posted was taken.
  bool IsComplete() const;
  int BackTexture() const { return back.load(); }
  int FrontTexture() const { return 1 - back.load(); }
  std::uint64_t Generation() const { return generation; }
  // A chunk could not be uploaded: the pane should be loaded again.
  bool NeedsReload() const { return needsReload.load(); }
  void ClearNeedsReload() { needsReload.store(false); }

  // Set when the pane's content changed; the view clears it.
  std::atomic<bool> needsRedraw{false};

protected:
  // Starts the pane's thread (a test makes one that cannot start).
  virtual std::thread MakeThread(std::function<void()> run);

private:
  struct Run;
  static void LoadRemaining(std::shared_ptr<Run> run, CPaneLoadQueue* queue);
  static void Deliver(const std::shared_ptr<Run>& run, const PaneChunk& chunk, std::uint64_t ticket);
  // A chunk of the current load on the GUI thread; false when it could not
  // be uploaded. swapped tells whether the back texture became whole.
  bool UploadOnGuiThread(const PaneChunk& chunk, bool& swapped);

  CPaneLoadTarget& target;
  CPaneLoadQueue& queue;
  std::shared_ptr<Run> current;
  std::thread thread;
  std::uint64_t generation = 0;
  std::atomic<int> back{0};
  std::atomic<bool> needsReload{false};
};
