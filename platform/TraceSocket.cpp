#include "platform/TraceSocket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "platform/UnixSocketAddress.h"

namespace tavo::platform {

namespace {

int SenderSocket() {
  static const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  return fd;
}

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
  ssize_t sent = ::sendmsg(fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (sent != static_cast<ssize_t>(sizeof header + count)) return 0;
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
