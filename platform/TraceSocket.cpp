#include "platform/TraceSocket.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "platform/UnixSocketAddress.h"

namespace tavo::platform {

namespace {

// How long a line waits for room in a monitor's queue. The local datagram
// queue holds few lines (net.unix.max_dgram_qlen, 10 by default), so a
// burst would lose most of its lines to a monitor that reads as fast as it
// can; a monitor that takes longer than this is taken as stuck.
constexpr timeval kRoomWait{0, 250000};

int SenderSocket() {
  static const int fd = [] {
    const int made = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (made >= 0) ::setsockopt(made, SOL_SOCKET, SO_SNDTIMEO, &kRoomWait, sizeof kRoomWait);
    return made;
  }();
  return fd;
}

// Set while the monitor is taken as stuck: lines then go only where there is
// room at once, until one does.
std::atomic<bool> g_monitorStuck{false};

}  // namespace

bool TraceSocketTrusted(const char* path) {
  if (path == nullptr || *path == '\0') return false;
  struct stat st;
  if (::lstat(path, &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) return false;

  std::string_view full(path);
  std::size_t slash = full.find_last_of('/');
  std::string folder(slash == std::string_view::npos ? std::string_view(".")
                     : slash == 0                     ? std::string_view("/")
                                                      : full.substr(0, slash));
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (st.st_uid != ::geteuid()) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

int TraceSocketSend(const char* path, const char* text, std::uint32_t count) {
  if (path == nullptr) return 0;
  const UnixSocketAddress address(path);
  if (!address.Valid()) return 0;
  int fd = SenderSocket();
  if (fd < 0) return 0;

  std::uint32_t header[2] = {static_cast<std::uint32_t>(::getpid()), count};
  iovec parts[2] = {{header, sizeof header}, {const_cast<char*>(text), count}};
  msghdr msg{};
  msg.msg_name = const_cast<sockaddr*>(address.Get());
  msg.msg_namelen = address.Size();
  msg.msg_iov = parts;
  msg.msg_iovlen = 2;
  const bool stuck = g_monitorStuck.load(std::memory_order_relaxed);
  ssize_t sent;
  do {
    sent = ::sendmsg(fd, &msg, (stuck ? MSG_DONTWAIT : 0) | MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR && !stuck);
  if (sent != static_cast<ssize_t>(sizeof header + count)) {
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) g_monitorStuck.store(true, std::memory_order_relaxed);
    return 0;
  }
  if (stuck) g_monitorStuck.store(false, std::memory_order_relaxed);
  return static_cast<int>(count);
}

std::string DefaultTraceSocketPath() {
  std::string path;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) {
    path.append(runtime);
  } else {
    const char* tmp = std::getenv("TMPDIR");
    path.append((tmp && *tmp) ? tmp : "/tmp");
    path.append("/tavo-");
    path.append(std::to_string(::geteuid()));
  }
  path.append("/DOvoroza");
  return path;
}

}  // namespace tavo::platform
