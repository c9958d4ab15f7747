#pragma once
// The calling thread's holds of the engine lock. The engine counts them as
// its recursive lock is taken and left (the foundation cannot see the lock
// itself); the progress reporters' pause point reads the count, so that a
// thread never pauses while it holds the lock.

class CVGLockHolds {
public:
  static void Taken() noexcept;
  static void Released() noexcept;
  // How many holds the calling thread has now (0: none).
  static int Count() noexcept;
};
