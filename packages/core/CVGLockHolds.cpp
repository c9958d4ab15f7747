/*
 * Keeps a per-thread count of engine lock holds, which an unmatched release leaves at 0.
 */
#include "core/CVGLockHolds.h"

namespace {
thread_local int tl_engineLockHolds = 0;
}

void CVGLockHolds::Taken() noexcept { ++tl_engineLockHolds; }

void CVGLockHolds::Released() noexcept {
  if (tl_engineLockHolds > 0) --tl_engineLockHolds;
}

int CVGLockHolds::Count() noexcept { return tl_engineLockHolds; }
