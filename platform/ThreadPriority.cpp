#include "platform/ThreadPriority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace tavo::platform {

void LowerCurrentThreadPriority() noexcept {
  // On Linux the nice value belongs to each thread, addressed by its id.
  const auto thread = static_cast<id_t>(::syscall(SYS_gettid));
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, thread);
  if (nice == -1 && errno != 0) return;
  (void)::setpriority(PRIO_PROCESS, thread, nice + 1);
}

}  // namespace tavo::platform
