// Prints the program's trace lines as "pid: text".
//
// Usage: trace-monitor [socket-path] [--count N]
// The default socket is $XDG_RUNTIME_DIR/DOvoroza; programs send to it when
// TAVO_TRACE names it. The folder is created private to the user.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/TraceSocket.h"

namespace {
volatile std::sig_atomic_t stop = 0;
void OnSignal(int) { stop = 1; }
}  // namespace

int main(int argc, char** argv) {
  std::string path;
  long count = -1;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--count" && i + 1 < argc) {
      count = std::strtol(argv[++i], nullptr, 10);
    } else if (arg == "-h" || arg == "--help") {
      std::printf("usage: %s [socket-path] [--count N]\n", argv[0]);
      return 0;
    } else {
      path = arg;
    }
  }
  if (path.empty()) path = tavo::platform::DefaultTraceSocketPath();

  std::string folder = path.substr(0, path.find_last_of('/'));
  if (!folder.empty() && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    std::perror(folder.c_str());
    return 1;
  }
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
      std::fprintf(stderr, "%s exists and is not a socket of ours\n", path.c_str());
      return 1;
    }
    ::unlink(path.c_str());
  }

  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    std::fprintf(stderr, "socket path too long\n");
    return 1;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ::umask(077);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::perror("bind");
    return 1;
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::fprintf(stderr, "listening on %s\n", path.c_str());

  std::vector<char> buf(65536);
  while (!stop && count != 0) {
    ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n < 8) continue;
    std::uint32_t pid, bytes;
    std::memcpy(&pid, buf.data(), 4);
    std::memcpy(&bytes, buf.data() + 4, 4);
    std::size_t available = static_cast<std::size_t>(n) - 8;
    std::size_t len = bytes < available ? bytes : available;
    std::string text(buf.data() + 8, len);
    if (!text.empty() && text.back() == '\0') text.pop_back();
    std::printf("%u: %s%s", pid, text.c_str(), (!text.empty() && text.back() == '\n') ? "" : "\n");
    std::fflush(stdout);
    if (count > 0) --count;
  }
  ::close(fd);
  ::unlink(path.c_str());
  return 0;
}
