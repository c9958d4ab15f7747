#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cmath>
#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/CVGLockHolds.h"
#include "core/CVGProgress.h"

namespace {

// Records every update as "name:percent@level" ("-" for an unnamed source).
class Recorder : public CVGProgressObserver {
public:
  void Update(CVGProgressState* s) override {
    std::string n = s->GetName();
    log.push_back((n.empty() ? "-" : n) + ":" + std::to_string(s->GetPercent()) + "@" +
                  std::to_string(s->GetLevel()));
  }
  std::vector<std::string> log;
};

using Log = std::vector<std::string>;
CVGProgressManager& Manager() { return CVGProgressManager::Instance(); }

struct Scenario {
  const char* name;
  int level;                           // level the recorder observes
  std::function<void(Recorder&)> run;  // runs with the recorder registered
  Log expected;
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class ProgressScenario : public ::testing::TestWithParam<Scenario> {};

TEST_P(ProgressScenario, Sequence) {
  Recorder rec;
  Manager().AddObserver(&rec, GetParam().level);
  GetParam().run(rec);
  Manager().RemoveObserver(&rec);
  EXPECT_EQ(rec.log, GetParam().expected);
  EXPECT_TRUE(Manager().finishedFlag.load());
}

const Scenario kScenarios[] = {
    {"iterative_with_substep", 0,
     [](Recorder&) {
       CVGIterativeProgressReporter outer(4, "items");
       outer.NextIteration();  // 0
       outer.NextIteration();  // 25
       CVGIntervalProgressReporter sub("");
       sub.SetPercent(50.0f);  // outer: (0.5 + 1) * 25 = 37.5
       EXPECT_EQ(outer.GetPercent(), 37);
     },
     // The level-0 recorder sits on "items" only; the unnamed sub-step reaches it
     // through its parent. Begin announces 0, and so does the first iteration.
     {"items:0@0", "items:0@0", "items:25@0", "items:37@0", "items:50@0", "items:100@0", "items:100@0"}},
    {"interval", 0,
     [](Recorder&) {
       CVGIntervalProgressReporter steps("steps");
       steps.NextInterval(30);
       steps.NextInterval(80);
       CVGIterativeProgressReporter sub(4, "");
       sub.NextIteration();
       sub.NextIteration();  // 25 percent of [30, 80] = 42.5
       EXPECT_EQ(steps.GetPercent(), 42);
     },
     {"steps:0@0", "steps:0@0", "steps:30@0", "steps:42@0", "steps:80@0", "steps:100@0",
      "steps:100@0"}},
    {"unbounded", 0,
     [](Recorder&) {
       CVGUnboundedProgressReporter u(90.0f, 10.0f, "search");
       u.NextStep();
       EXPECT_EQ(u.GetPercent(), 0);
       for (int i = 0; i < 9; ++i) u.NextStep();
       EXPECT_EQ(u.GetPercent(), 87);
     },
     {"search:0@0", "search:0@0", "search:20@0", "search:36@0", "search:49@0", "search:60@0",
      "search:68@0", "search:74@0", "search:80@0", "search:84@0", "search:87@0", "search:100@0",
      "search:100@0"}},
    {"whole_percent_rule", 0,
     [](Recorder&) {
       CVGIntervalProgressReporter r("r");
       r.SetPercent(12.1f);
       r.SetPercent(12.9f);
       r.SetPercent(13.0f);
     },
     {"r:0@0", "r:12@0", "r:13@0", "r:100@0", "r:100@0"}},
    {"named_levels", 1,
     [](Recorder&) {
       CVGIntervalProgressReporter top("top");
       {
         CVGIntervalProgressReporter anon("");  // no level of its own
         EXPECT_EQ(anon.GetLevel(), 0);
         CVGIterativeProgressReporter inner(2, "inner");
         EXPECT_EQ(inner.GetLevel(), 1);
         EXPECT_EQ(top.GetChild(), &inner);
         inner.NextIteration();
         inner.NextIteration();
       }
     },
     {"inner:0@1", "inner:0@1", "inner:50@1", "inner:100@1"}},
    {"cancel_at_end", 0,
     [](Recorder&) {
       CVGIntervalProgressReporter r("r");
       r.SetPercent(40.0f);
       Manager().Cancel();
       EXPECT_TRUE(r.End());
     },
     // No 100 percent; the outermost end still announces once more.
     {"r:0@0", "r:40@0", "r:40@0"}},
    {"running_reporter", 0,
     [](Recorder&) {
       CVGRunningProgressReporter pass("mesh smoothed");
       for (int i = 0; i < 2; ++i) {
         pass.Start();
         CVGIntervalProgressReporter steps("");
         steps.SetPercent(60.0f);
         steps.End();
         pass.Stop();
       }
     },
     {"mesh smoothed:0@0", "mesh smoothed:60@0", "mesh smoothed:100@0", "mesh smoothed:100@0",
      // A restarted pass keeps its last percent until its sub-step moves.
      "mesh smoothed:100@0", "mesh smoothed:60@0", "mesh smoothed:100@0", "mesh smoothed:100@0"}},
    {"zero_count_iterative", 0,
     [](Recorder&) {
       CVGIterativeProgressReporter r(0, "rows");  // counted as one iteration
       r.NextIteration();
       CVGIntervalProgressReporter sub("");
       sub.SetPercent(30.0f);
       EXPECT_EQ(r.GetPercent(), 30);
     },
     {"rows:0@0", "rows:0@0", "rows:30@0", "rows:100@0", "rows:100@0"}},
    // Parts that report before their parent's first iteration or step (the
    // wireframe's outlines are traced so, under a reporter that is only ever
    // set): they count within the first, never below 0.
    {"part_before_the_first_iteration", 0,
     [](Recorder&) {
       CVGIntervalProgressReporter wireframe("wireframe");
       wireframe.NextInterval(50);
       {
         CVGIterativeProgressReporter views(4, "");
         views.SetPercent(50.0f);
         CVGIntervalProgressReporter outline("");
         outline.SetPercent(40.0f);  // (0.4 + 0) * 25 = 10 of views, 5 of the wireframe
         EXPECT_EQ(views.GetPercent(), 10);
       }
       {
         CVGUnboundedProgressReporter search(90.0f, 10.0f, "");
         CVGIntervalProgressReporter step("");
         step.SetPercent(50.0f);  // half the first step: 10.9 of search
         EXPECT_EQ(search.GetPercent(), 10);
         EXPECT_EQ(wireframe.GetPercent(), 5);
       }
     },
     // The outline's end completes the first of four views (12), the
     // search's step end its first step (20.6 of the search, 10).
     {"wireframe:0@0", "wireframe:0@0", "wireframe:25@0", "wireframe:5@0", "wireframe:12@0", "wireframe:50@0",
      "wireframe:5@0", "wireframe:10@0", "wireframe:50@0", "wireframe:100@0", "wireframe:100@0"}},
};

INSTANTIATE_TEST_SUITE_P(Progress, ProgressScenario, ::testing::ValuesIn(kScenarios),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Progress, CancelBeforeStartHasNoEffect) {
  Manager().Cancel();
  CVGIterativeProgressReporter r(2, "r");
  EXPECT_TRUE(r.NextIteration());
  Manager().CancelAndMark();
  EXPECT_FALSE(r.NextIteration());
  EXPECT_TRUE(Manager().markedFlag.load());
}

// Ending cancels the running operation and every later one: no outermost
// reporter clears it. 0 when it does.
int EndInTheMiddleOfAnOperation() {
  bool before = false;
  bool during = true;
  {
    CVGIterativeProgressReporter running(3, "running");
    before = running.NextIteration();
    Manager().EndAll();
    during = running.NextIteration();
  }
  CVGIterativeProgressReporter later(3, "later");
  const bool after = later.NextIteration();
  return before && !during && !after && Manager().IsEnding() && Manager().markedFlag.load() ? 0 : 1;
}

// (In a child process: the ending lasts for the process.)
TEST(Progress, EndingCancelsEveryLaterOperation) {
  EXPECT_EXIT(std::_Exit(EndInTheMiddleOfAnOperation()), ::testing::ExitedWithCode(0), "");
}

TEST(Progress, ObserverAddedWhileActiveAndLevelArrayGrows) {
  Recorder rec;
  CVGIntervalProgressReporter top("top");
  CVGIntervalProgressReporter inner("inner");
  Manager().AddObserver(&rec, 1);
  Manager().AddObserver(&rec, 7);  // grows the level array
  inner.SetPercent(10.0f);
  top.SetPercent(5.0f);  // level 0: not observed
  Manager().RemoveObserver(&rec);
  EXPECT_EQ(rec.log, (Log{"inner:10@1"}));
}

TEST(Progress, RemoveObserverDetachesFromUnnamedReporters) {
  // A level-0 observer added while an unnamed reporter is innermost sits on
  // that reporter; once removed it must never be called again.
  CVGIntervalProgressReporter top("top");
  CVGIntervalProgressReporter anon("");
  auto rec = std::make_unique<Recorder>();
  Manager().AddObserver(rec.get(), 0);
  anon.SetPercent(20.0f);
  EXPECT_EQ(rec->log, (Log{"-:20@0"}));
  Manager().RemoveObserver(rec.get());
  rec.reset();             // ASan reports any later call
  anon.SetPercent(50.0f);  // would notify a freed observer
  anon.End();
}

class SelfRemover : public CVGProgressObserver {
public:
  int calls = 0;
  void Update(CVGProgressState*) override {
    ++calls;
    CVGProgressManager::Instance().RemoveObserver(this);
  }
};

TEST(Progress, ObserverMayRemoveItselfInUpdate) {
  SelfRemover self;
  Manager().AddObserver(&self, 0);
  {
    CVGIntervalProgressReporter r("r");
    r.SetPercent(30.0f);
    r.SetPercent(60.0f);
  }
  EXPECT_EQ(self.calls, 1);
}

TEST(ProgressThreads, ObserverRemovedAndDestroyedWhileWorkerSteps) {
  std::atomic<bool> started{false};
  std::thread worker([&] {
    CVGIterativeProgressReporter items(200000, "work");
    started = true;
    while (items.NextIteration()) {
      CVGIntervalProgressReporter step("");
      step.SetPercent(50.0f);
    }
  });
  while (!started) std::this_thread::yield();
  for (int i = 0; i < 200; ++i) {
    auto rec = std::make_unique<Recorder>();
    Manager().AddObserver(rec.get(), 0);
    std::this_thread::yield();
    Manager().RemoveObserver(rec.get());
    rec.reset();  // freed at once: a later call is a use after free
  }
  Manager().Cancel();
  worker.join();
  EXPECT_TRUE(Manager().IsCancelled());
}

// Reporters of quiet threads join no stack and tell no observer, while the
// reporting thread's steps reach the observers as before; every thread's
// steps still see a cancel.
TEST(ProgressThreads, QuietThreadsNeitherNestNorNotify) {
  Recorder rec;
  Manager().AddObserver(&rec, 0);
  {
    CVGIterativeProgressReporter outer(2, "outer");
    outer.NextIteration();
    std::thread quiet([] {
      const CVGQuietProgress silence;
      CVGIntervalProgressReporter step("quiet");
      step.NextInterval(50);
      step.SetPercent(70.0f);
      EXPECT_EQ(Manager().GetName(), "outer");
    });
    quiet.join();
    {
      const CVGQuietProgress silence;
      CVGIterativeProgressReporter own(3, "own");
      EXPECT_TRUE(own.NextIteration());
      Manager().Cancel();
      EXPECT_FALSE(own.NextIteration());
    }
    EXPECT_FALSE(CVGQuietProgress::Active());
    EXPECT_FALSE(outer.NextIteration());
  }
  Manager().RemoveObserver(&rec);
  for (const std::string& line : rec.log) {
    EXPECT_EQ(line.find("quiet"), std::string::npos) << line;
    EXPECT_EQ(line.find("own"), std::string::npos) << line;
  }
  EXPECT_FALSE(rec.log.empty());
}

// Waits (bounded) until the thread stands at a pause point.
bool ProgressPauseWaitFor(std::thread::id thread) {
  for (int i = 0; i < 2000000 && !Manager().IsWaitingAtPause(thread); ++i) std::this_thread::yield();
  return Manager().IsWaitingAtPause(thread);
}

// Each kind of step stops at its entry while the thread is asked to pause,
// and the paused thread holds nothing: another thread adds and removes
// observers meanwhile; Cancel alone does not wake it.
TEST(ProgressPause, EveryKindOfStepStopsAtItsEntry) {
  using Ready = std::function<void()>;
  const std::vector<std::pair<const char*, std::function<void(const Ready&)>>> kinds = {
      {"Begin", [](const Ready& ready) { ready(); CVGIntervalProgressReporter r("begin"); }},
      {"SetPercent", [](const Ready& ready) { CVGIntervalProgressReporter r("set"); ready(); r.SetPercent(10.0f); }},
      {"NextIteration", [](const Ready& ready) { CVGIterativeProgressReporter r(4, "it"); ready(); r.NextIteration(); }},
      {"NextInterval", [](const Ready& ready) { CVGIntervalProgressReporter r("iv"); ready(); r.NextInterval(50); }},
      {"NextStep", [](const Ready& ready) { CVGUnboundedProgressReporter r(50.0f, 10.0f, "un"); ready(); r.NextStep(); }},
      {"End", [](const Ready& ready) { CVGRunningProgressReporter r("end"); r.Start(); ready(); r.Stop(); }},
  };
  for (const auto& [name, step] : kinds) {
    SCOPED_TRACE(name);
    std::atomic<bool> go{false};
    std::atomic<int> at{0};
    std::thread worker([&, step = step] {
      step([&] {
        at = 1;
        while (!go) std::this_thread::yield();
      });
      at = 2;
    });
    while (at == 0) std::this_thread::yield();
    Manager().RequestPause(worker.get_id());
    go = true;
    ASSERT_TRUE(ProgressPauseWaitFor(worker.get_id()));
    EXPECT_EQ(at.load(), 1);
    Recorder rec;
    Manager().AddObserver(&rec, 0);
    Manager().RemoveObserver(&rec);
    Manager().Cancel();
    std::this_thread::yield();
    EXPECT_TRUE(Manager().IsWaitingAtPause(worker.get_id()));
    Manager().ResumeThread(worker.get_id());
    worker.join();
    EXPECT_EQ(at.load(), 2);
    EXPECT_FALSE(Manager().IsWaitingAtPause(worker.get_id()));
  }
}

// A thread that holds the engine lock reports without pausing; it pauses at
// its first report after leaving the lock.
TEST(ProgressPause, OnlyOutsideTheEngineLock) {
  std::atomic<int> reports{0};
  std::atomic<bool> locked{false};
  std::atomic<bool> asked{false};
  std::atomic<bool> release{false};
  std::thread worker([&] {
    CVGIntervalProgressReporter r("locked");
    CVGLockHolds::Taken();
    CVGLockHolds::Taken();
    locked = true;
    while (!asked) std::this_thread::yield();
    for (int i = 0; i < 5; ++i, ++reports) r.SetPercent(static_cast<float>(i));
    while (!release) std::this_thread::yield();
    CVGLockHolds::Released();
    r.SetPercent(20.0f);  // still one hold
    ++reports;
    CVGLockHolds::Released();
    r.SetPercent(30.0f);  // pauses here
    ++reports;
  });
  while (!locked) std::this_thread::yield();
  Manager().RequestPause(worker.get_id());
  asked = true;
  for (int i = 0; i < 2000000 && reports < 5; ++i) std::this_thread::yield();
  EXPECT_EQ(reports.load(), 5);
  release = true;
  ASSERT_TRUE(ProgressPauseWaitFor(worker.get_id()));
  EXPECT_EQ(reports.load(), 6);
  EXPECT_EQ(CVGLockHolds::Count(), 0);
  Manager().ResumeThread(worker.get_id());
  worker.join();
  EXPECT_EQ(reports.load(), 7);
}

}  // namespace
