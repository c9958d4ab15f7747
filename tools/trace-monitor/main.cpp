// Prints the program's trace lines as "pid: text".
//
// Usage: trace-monitor [socket-path] [--count N]
// The default socket is $XDG_RUNTIME_DIR/DOvoroza; programs send to it when
// TAVO_TRACE names it. The folder is created private to the user.

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/TraceSocket.h"
#include "platform/UnixSocketAddress.h"
#include "tools/common/ToolArguments.h"

namespace {
volatile std::sig_atomic_t stop = 0;
void OnSignal(int) { stop = 1; }

const char* const kUsage =
    "usage: trace-monitor [SOCKET] [--count N]\n"
    "Listens on the trace socket SOCKET (default: the platform's trace socket, which\n"
    "programs send to when TAVO_TRACE names it; its folder is made private to the\n"
    "user) and prints every trace line received as \"pid: text\", until N lines were\n"
    "printed (1 or more; default: until SIGINT or SIGTERM).\n";
}  // namespace

int main(int argc, char** argv) {
  const toolargs::Arguments args = toolargs::Parse(argc, argv, kUsage, {}, {"--count"});
  if (args.exitStatus >= 0) return args.exitStatus;
  if (args.positional.size() > 1) return toolargs::Refuse(kUsage);
  std::string path = args.positional.empty() ? std::string() : args.positional[0];
  long count = -1;
  if (const auto given = args.values.find("--count"); given != args.values.end()) {
    const std::optional<double> value = toolargs::InRange(given->second, {1, 1e9, true, "lines"});
    if (!value) {
      std::fprintf(stderr, "trace-monitor: %s\n", toolargs::RangeText("--count", {1, 1e9, true, "lines"}).c_str());
      return 2;
    }
    count = static_cast<long>(*value);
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

  // A long path is bound through its opened folder, which stays open while
  // the monitor listens.
  errno = 0;
  const tavo::platform::UnixSocketAddress address(path);
  if (!address.Valid()) {
    std::fprintf(stderr, "%s: no socket can be named there%s%s\n", path.c_str(), errno ? ": " : "",
                 errno ? std::strerror(errno) : "");
    return 1;
  }
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ::umask(077);
  if (fd < 0 || ::bind(fd, address.Get(), address.Size()) != 0) {
    std::perror("bind");
    return 1;
  }
  // Without SA_RESTART: a signal ends the wait for the next line, so the
  // monitor ends on it also while no program sends anything.
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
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
