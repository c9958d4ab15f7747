// The engine lock: re-entrant on one thread, exclusive between threads, and a
// worker replacing the model while the view thread reads it under the lock.
// Also run under ThreadSanitizer (the tsan preset; see README).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "core/CVGLockHolds.h"
#include "engine/ZEL.h"

namespace {

using namespace std::chrono_literals;

TEST(EngineLock, ReentrantOnOneThread) {
  ZEL zel;
  zel.LockModel();
  zel.LockModel();
  {
    ZELLockGuard guard(zel.Data());
    // SetModelGeometry takes the lock again inside.
    zel.Data().SetModelGeometry(hvector<ZELSimpleTriangle>(1, {0, 1, 2}),
                                hvector<ZELFloatVector3>(3, ZELFloatVector3{}));
  }
  zel.UnlockModel();
  zel.UnlockModel();
  EXPECT_TRUE(zel.HasModel());
  // Fully released: another thread can take it.
  auto other = std::async(std::launch::async, [&] {
    const bool taken = zel.Data().lock.try_lock();
    if (taken) zel.Data().lock.unlock();
    return taken;
  });
  EXPECT_TRUE(other.get());
}

// Every way of taking the lock counts the thread's holds, which the
// progress reporters' pause point reads.
TEST(EngineLock, HoldsAreCountedPerThread) {
  ZEL zel;
  EXPECT_EQ(CVGLockHolds::Count(), 0);
  zel.LockModel();
  {
    ZELLockGuard guard(zel.Data());
    EXPECT_EQ(CVGLockHolds::Count(), 2);
    auto other = std::async(std::launch::async, [] { return CVGLockHolds::Count(); });
    EXPECT_EQ(other.get(), 0);
  }
  EXPECT_EQ(CVGLockHolds::Count(), 1);
  zel.UnlockModel();
  EXPECT_EQ(CVGLockHolds::Count(), 0);
  zel.Data().SetModelGeometry(hvector<ZELSimpleTriangle>(1, {0, 1, 2}), hvector<ZELFloatVector3>(3, ZELFloatVector3{}));
  const double R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const double t[3] = {1, 2, 3};
  zel.Data().SetMergeTransformation(R, t);
  EXPECT_EQ(CVGLockHolds::Count(), 0);
}

TEST(EngineLock, SecondThreadWaits) {
  ZEL zel;
  std::atomic<bool> entered{false};
  zel.LockModel();
  std::thread worker([&] {
    const double R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const double t[3] = {4, 5, 6};
    zel.Data().SetMergeTransformation(R, t);  // under the lock
    entered = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(entered.load());
  EXPECT_EQ(zel.Data().mergeTransformation.Translation().x, 0.0);
  zel.UnlockModel();
  worker.join();
  EXPECT_TRUE(entered.load());
  EXPECT_EQ(zel.Data().mergeTransformation.Translation().z, 6.0);
}

// A worker builds and stores models while the main thread draws them under
// the lock, as a view does.
TEST(EngineLock, WorkerReplacesModelWhileViewReads) {
  ZEL zel;
  ZELPrivateData& d = zel.Data();
  constexpr int kModels = 300;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (int m = 1; m <= kModels; ++m) {
      hvector<ZELFloatVector3> vertices;
      hvector<ZELSimpleTriangle> triangles;
      for (int k = 0; k < m; ++k) {
        vertices.push_back({float(m), float(k), 0.0f});
        triangles.push_back({k, k, k});
      }
      d.SetModelGeometry(triangles, vertices);
      if (m % 3 == 0) {
        ZELLockGuard guard(d);
        d.decimatedVertices = hvector<ZELFloatVector3>(1, ZELFloatVector3{float(m), -1.0f, 0.0f});
        d.decimatedTriangles = hvector<ZELSimpleTriangle>(1, {0, 0, 0});
      }
    }
    done = true;
  });
  int reads = 0;
  while (!done.load() || reads == 0) {
    zel.LockModel();
    const hvector<ZELFloatVector3> vertices = d.GetVertices();
    const hvector<ZELSimpleTriangle> triangles = d.GetTriangles();
    const bool hasModel = zel.HasModel();
    const int maxDetail = zel.GetMaxDetail();
    zel.UnlockModel();
    // The shared lists stay whole after the lock is left: each is one model.
    if (hasModel) {
      ASSERT_FALSE(vertices.empty());
      const float m = vertices[0].x;
      if (vertices[0].y == -1.0f) {
        EXPECT_EQ(vertices.size(), 1u);
        EXPECT_EQ(triangles.size(), 1u);
      } else {
        EXPECT_EQ(vertices.size(), static_cast<std::size_t>(m));
        EXPECT_EQ(triangles.size(), vertices.size());
        EXPECT_EQ(maxDetail, static_cast<int>(m));
        for (std::size_t k = 0; k < vertices.size(); ++k) EXPECT_EQ(vertices[k].x, m);
      }
    }
    ++reads;
  }
  worker.join();
  EXPECT_EQ(d.vertices.size(), static_cast<std::size_t>(kModels));
  EXPECT_GT(reads, 0);
}

}  // namespace
