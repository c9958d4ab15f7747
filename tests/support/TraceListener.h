#pragma once
// A private trace socket, as the trace monitor makes it: a program started
// with TAVO_TRACE naming Path() sends its trace lines there. Every line read
// is kept.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/UnixSocketAddress.h"

class TraceListener {
public:
  // The socket "trace" in folder, which is made private to the user.
  explicit TraceListener(const std::string& folder) : folder_(folder), path_(folder + "/trace") {
    ::mkdir(folder_.c_str(), 0700);
    address_ = tavo::platform::UnixSocketAddress(path_);
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const mode_t old = ::umask(077);
    bound_ = fd_ >= 0 && address_.Valid() && ::bind(fd_, address_.Get(), address_.Size()) == 0;
    ::umask(old);
    timeval timeout{0, 100000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // Room for the bursts of a busy stage.
    const int room = 4 << 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  }
  ~TraceListener() {
    if (fd_ >= 0) ::close(fd_);
    ::unlink(path_.c_str());
    ::rmdir(folder_.c_str());
  }
  TraceListener(const TraceListener&) = delete;
  TraceListener& operator=(const TraceListener&) = delete;

  bool Bound() const { return bound_; }
  const std::string& Path() const { return path_; }
  const std::vector<std::string>& Lines() const { return lines_; }

  // Reads lines until one equals line (true), the time is up or, once no
  // line has come for a moment, giveUp says so (false): the lines a program
  // sent before it ended are all read.
  bool WaitFor(const std::string& line, std::chrono::milliseconds limit, const std::function<bool()>& giveUp = {}) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (ReadOne()) {
        if (lines_.back() == line) return true;
        continue;
      }
      if (giveUp && giveUp()) return false;
    }
    return false;
  }

private:
  // One line, waiting a little for it.
  bool ReadOne() {
    char buffer[2048];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n < 8) return false;
    std::uint32_t count = 0;
    std::memcpy(&count, buffer + 4, 4);
    if (count == 0 || 8 + static_cast<ssize_t>(count) > n) return false;
    lines_.emplace_back(buffer + 8, count - 1);
    return true;
  }

  std::string folder_, path_;
  tavo::platform::UnixSocketAddress address_;
  int fd_ = -1;
  bool bound_ = false;
  std::vector<std::string> lines_;
};
