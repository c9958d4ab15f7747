/*
 * Tracks nested progress reporters on one stack and passes changes of their whole percentage to
 * observers. Begin pushes a reporter and registers the one beneath it as an observer, so a
 * sub-step's notification reaches the Update of the step around it, which maps the percentage into
 * its own range and announces that in turn. End pops the reporter, and emptying the stack marks
 * the work finished. Reporters built while a CVGQuietProgress is alive on their thread stay off
 * the stack and notify nobody.
 */
#include "core/CVGProgress.h"

#include <algorithm>
#include <cmath>

#include "core/CVGLockHolds.h"

using Lock = std::lock_guard<std::recursive_mutex>;

namespace {

// A depth and not a flag, so that quiet scopes can nest on a thread.
thread_local int quietDepth = 0;

}  // namespace

CVGQuietProgress::CVGQuietProgress() noexcept { ++quietDepth; }

CVGQuietProgress::~CVGQuietProgress() { --quietDepth; }

bool CVGQuietProgress::Active() noexcept { return quietDepth > 0; }

// ---- manager ----------------------------------------------------------------

CVGProgressManager& CVGProgressManager::Instance() {
  static CVGProgressManager manager;
  return manager;
}

void CVGProgressManager::AddObserver(CVGProgressObserver* observer, int lvl) {
  if (lvl < 0) return;
  Lock lock(mutex);
  if (levelObservers.size() < static_cast<std::size_t>(lvl) + 1) levelObservers.resize(lvl + 1);
  levelObservers[lvl].insert(observer);
  if (stack.empty()) return;
  // Level 0 joins the innermost running reporter, whatever level that one has.
  if (lvl == 0) {
    stack.back()->observers.insert(observer);
    return;
  }
  // The reporter that Push gave this level, if it is active.
  for (CVGNestedProgressReporter* r : stack) {
    // Unnamed sub-steps carry the level of the step around them, so they are passed over.
    if (!r->name.empty() && r->level == lvl) {
      r->observers.insert(observer);
      return;
    }
  }
}

void CVGProgressManager::RemoveObserver(CVGProgressObserver* observer) {
  Lock lock(mutex);
  for (CVGNestedProgressReporter* r : stack) r->observers.erase(observer);
  // Without this, the next Push at that level would attach the observer again.
  for (auto& set : levelObservers) set.erase(observer);
}

int CVGProgressManager::GetPercent() {
  Lock lock(mutex);
  return stack.empty() ? 0 : stack.back()->GetPercent();
}

std::string CVGProgressManager::GetName() {
  Lock lock(mutex);
  return stack.empty() ? std::string() : stack.back()->GetName();
}

void CVGProgressManager::Cancel() { cancelFlag.store(true); }

void CVGProgressManager::CancelAndMark() {
  Cancel();
  markedFlag.store(true);
}

void CVGProgressManager::RequestPause(std::thread::id thread) {
  std::lock_guard<std::mutex> hold(pauseMutex);
  // Only a newly inserted id raises the counter, so repeated requests for one thread count once
  // and a single ResumeThread undoes them.
  if (pausing.insert(thread).second) pauseRequests.fetch_add(1);
}

void CVGProgressManager::ResumeThread(std::thread::id thread) {
  {
    std::lock_guard<std::mutex> hold(pauseMutex);
    if (pausing.erase(thread) == 0) return;
    pauseRequests.fetch_sub(1);
  }
  // The gate is shared: every waiter wakes, and each goes on only if its own id has left the set.
  pauseGate.notify_all();
}

bool CVGProgressManager::IsWaitingAtPause(std::thread::id thread) {
  std::lock_guard<std::mutex> hold(pauseMutex);
  return waiting.count(thread) != 0;
}

void CVGProgressManager::PausePoint() {
  // The common case costs one atomic load.
  if (pauseRequests.load() == 0 || CVGLockHolds::Count() > 0) return;
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> hold(pauseMutex);
  // The counter tells only that some thread should pause; the set tells whether it is this one.
  if (!pausing.count(self)) return;
  waiting.insert(self);
  pauseGate.wait(hold, [&] { return !pausing.count(self); });
  waiting.erase(self);
}

// Starting from level 0, pushing a named A, an unnamed B and a named C returns 0, 0 and 1. An
// unnamed sub-step gets no level observers, but it still informs the step beneath it.
int CVGProgressManager::Push(CVGNestedProgressReporter* r) {
  Lock lock(mutex);
  if (stack.empty()) {
    // Only an outermost reporter clears the flags, so a sub-step cannot wipe out a cancel request.
    // While endingFlag is set they stay as they are.
    if (!endingFlag.load()) {
      cancelFlag.store(false);
      markedFlag.store(false);
    }
    finishedFlag.store(false);
  } else {
    r->observers.insert(stack.back());  // a sub-step informs the step containing it
  }
  stack.push_back(r);
  if (r->name.empty() && stack.size() > 1) return level;
  if (stack.size() > 1) ++level;
  if (static_cast<std::size_t>(level) < levelObservers.size())
    r->observers.insert(levelObservers[level].begin(), levelObservers[level].end());
  return level;
}

void CVGProgressManager::Pop(CVGNestedProgressReporter* r) {
  Lock lock(mutex);
  auto it = std::find(stack.rbegin(), stack.rend(), r);
  if (it == stack.rend()) return;
  // Tested before the erase, while the size still counts r, as it did when Push raised the level.
  if (!r->name.empty() && stack.size() > 1) --level;
  // A reverse iterator's base() lies one element further on, so next(it).base() is the forward
  // position of r itself.
  stack.erase(std::next(it).base());
  if (!stack.empty()) {
    r->observers.erase(stack.back());
  } else {
    level = 0;
    finishedFlag.store(true);
    // One more notification once finishedFlag is set, so the outermost reporter's observers can
    // see the end.
    r->NotifyObservers(r);
  }
}

// ---- reporter base -----------------------------------------------------------

CVGNestedProgressReporter::CVGNestedProgressReporter(const char* n)
    : name(n ? n : ""), quiet(CVGQuietProgress::Active()) {}

CVGNestedProgressReporter::~CVGNestedProgressReporter() = default;

bool CVGNestedProgressReporter::Begin() {
  // Pausing comes before locking, so that a waiting thread does not keep this lock.
  CVGProgressManager::Instance().PausePoint();
  if (quiet) return Cancelled();
  Lock lock(Mutex());
  level = CVGProgressManager::Instance().Push(this);
  if (!name.empty()) NotifyObservers(this);
  return Cancelled();
}

bool CVGNestedProgressReporter::End() {
  CVGProgressManager::Instance().PausePoint();
  if (quiet) return Cancelled();
  Lock lock(Mutex());
  // A cancelled reporter keeps its last percentage, but is still popped below.
  if (!Cancelled()) {
    percent = 100.0f;
    if (lastNotified != 100) {
      lastNotified = 100;
      NotifyObservers(this);
    }
  }
  CVGProgressManager::Instance().Pop(this);
  return Cancelled();
}

void CVGNestedProgressReporter::SetPercent(float p) {
  CVGProgressManager::Instance().PausePoint();
  Announce(p);
}

// Has no pause point, because Update gets here from NotifyObservers with the lock still held.
void CVGNestedProgressReporter::Announce(double p) {
  // A percentage is 0 to 100 whatever its parts report.
  p = std::clamp(p, 0.0, 100.0);
  if (quiet) {
    percent = static_cast<float>(p);
    return;
  }
  Lock lock(Mutex());
  percent = static_cast<float>(p);
  // Truncated, so a move from 41.2 to 41.9 is silent and reaching 42 notifies.
  int whole = static_cast<int>(percent);
  if (whole != lastNotified) {
    lastNotified = whole;
    NotifyObservers(this);
  }
}

void CVGNestedProgressReporter::NotifyObservers(CVGProgressState* source) {
  Lock lock(Mutex());
  if (observers.empty()) return;
  // Observers may add or remove observers while they run: call each one that
  // is still registered when its turn comes.
  std::vector<CVGProgressObserver*> snapshot(observers.begin(), observers.end());
  for (CVGProgressObserver* o : snapshot)
    if (observers.count(o)) o->Update(source);
}

int CVGNestedProgressReporter::GetPercent() {
  Lock lock(Mutex());
  return static_cast<int>(percent);
}

int CVGNestedProgressReporter::GetLevel() {
  Lock lock(Mutex());
  return level;
}

// The child is the nearest named reporter pushed after this one. A quiet reporter is never on the
// stack, so it gets null.
CVGProgressState* CVGNestedProgressReporter::GetChild() {
  Lock lock(Mutex());
  auto& stack = CVGProgressManager::Instance().stack;
  auto it = std::find(stack.begin(), stack.end(), this);
  if (it == stack.end()) return nullptr;
  for (++it; it != stack.end(); ++it)
    if (!(*it)->name.empty()) return *it;
  return nullptr;
}

// ---- kinds -------------------------------------------------------------------

CVGIterativeProgressReporter::CVGIterativeProgressReporter(int n, const char* name)
    : CVGNestedProgressReporter(name), count(n < 1 ? 1 : n) {
  Begin();
}

// End runs here and not in the base destructor, so the reporter leaves the stack while its own
// Update and fields still exist.
CVGIterativeProgressReporter::~CVGIterativeProgressReporter() { End(); }

bool CVGIterativeProgressReporter::NextIteration() {
  CVGProgressManager::Instance().PausePoint();
  // The share done before this iteration: with a count of 4, successive calls announce 0, 25, 50
  // and 75, and End supplies the 100.
  double p = iteration * static_cast<double>(100.0f) / count;
  ++iteration;
  Announce(p);
  return !Cancelled();
}

void CVGIterativeProgressReporter::Update(CVGProgressState* source) {
  double c = source->GetPercent();
  // A part that reports before the first iteration began is the first's.
  const int current = std::max(iteration - 1, 0);
  // With a count of 4, a part at 50 in the second iteration gives (0.5 + 1) * 100 / 4 = 37.5.
  Announce((c * static_cast<double>(0.01f) + current) * static_cast<double>(100.0f) / count);
}

CVGIntervalProgressReporter::CVGIntervalProgressReporter(const char* name)
    : CVGNestedProgressReporter(name) {
  Begin();
}

CVGIntervalProgressReporter::~CVGIntervalProgressReporter() { End(); }

bool CVGIntervalProgressReporter::NextInterval(int endPercent) {
  CVGProgressManager::Instance().PausePoint();
  // The previous end becomes the new start, except that an end of 100 leaves start alone.
  if (end != 100.0f) start = end;
  end = static_cast<float>(endPercent);
  Announce(start);
  return !Cancelled();
}

void CVGIntervalProgressReporter::Update(CVGProgressState* source) {
  double c = source->GetPercent();
  // After NextInterval(30) and NextInterval(80), a part at 50 gives 30 + 0.5 * 50 = 55.
  Announce(start + c * static_cast<double>(0.01f) * (static_cast<double>(end) - start));
}

// Picks the rate at which PercentForSteps(stepCount) equals target. A target of 50 in 10 steps
// gives about 0.0693, so step 10 shows 50 and step 20 shows 75. The target must stay below 100 for
// the logarithm to be finite.
CVGUnboundedProgressReporter::CVGUnboundedProgressReporter(float target, float stepCount,
                                                           const char* name)
    : CVGNestedProgressReporter(name),
      rate(static_cast<float>(-std::log(1.0 - target * static_cast<double>(0.01f)) / stepCount)) {
  Begin();
}

CVGUnboundedProgressReporter::~CVGUnboundedProgressReporter() { End(); }

float CVGUnboundedProgressReporter::PercentForSteps(double k) const {
  return static_cast<float>(static_cast<double>(100.0f) * (1.0 - std::exp(-rate * k)));
}

void CVGUnboundedProgressReporter::NextStep() {
  CVGProgressManager::Instance().PausePoint();
  unsigned k = steps++;
  SetPercent(PercentForSteps(k));
}

void CVGUnboundedProgressReporter::Update(CVGProgressState* source) {
  double c = source->GetPercent();
  // A part that reports before the first step began is the first's.
  const double current = steps > 0 ? steps - 1.0 : 0.0;
  // A part's percentage counts as a fraction of a step on the same curve.
  Announce(PercentForSteps(c * static_cast<double>(0.01f) + current));
}

CVGRunningProgressReporter::CVGRunningProgressReporter(const char* name)
    : CVGNestedProgressReporter(name) {}

CVGRunningProgressReporter::~CVGRunningProgressReporter() { Stop(); }

void CVGRunningProgressReporter::Start() {
  Begin();
  ended = false;
}

void CVGRunningProgressReporter::Stop() {
  // The destructor calls Stop too, so ended keeps End from running again after an explicit Stop.
  if (!ended) {
    ended = true;
    End();
  }
}

// Passed on unscaled, so the percentage can fall back when another part starts.
void CVGRunningProgressReporter::Update(CVGProgressState* source) { Announce(source->GetPercent()); }
