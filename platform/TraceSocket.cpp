#include "platform/TraceSocket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "platform/UnixSocketAddress.h"

namespace tavo::platform {

namespace {

using Clock = std::chrono::steady_clock;

// What the sender may wait for room in a monitor's queue. The local datagram
// queue holds few lines (net.unix.max_dgram_qlen, 10 by default), so without
// waiting a burst would lose most of its lines even to a monitor that reads
// as fast as it can; on a busy machine such a monitor still makes a burst of
// thousands of lines wait a good part of a second. Every line that goes
// earns back a little of the budget: a monitor that reads faster than one
// line for each millisecond of waiting keeps up with any burst, while a
// slower one costs the program the budget and then a millisecond for each
// line it gets, and loses the lines that find no room.
constexpr Clock::duration kWaitBudget = std::chrono::seconds(1);
constexpr Clock::duration kEarnedByALine = std::chrono::milliseconds(1);

int SenderSocket() {
  static const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  return fd;
}

// The sender's account with its monitors, shared by every thread that
// traces: waits one at a time, so the waited time is also what the program
// lost to them.
struct Account {
  std::mutex mutex;
  // Of the waiting budget; below zero by what the last wait overran it.
  Clock::duration left = kWaitBudget;
  std::uint64_t lost = 0;  // lines dropped since the last one that went
};

Account& TheAccount() {
  static Account account;
  return account;
}

enum class Outcome { kSent, kNoRoom, kFailed };

bool NoRoom(ssize_t sent) { return sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR); }

// Sends one record at once where there is room, else waits for room while
// the account's budget lasts.
Outcome SendRecord(int fd, const UnixSocketAddress& address, const char* text, std::uint32_t count,
                   Clock::duration& left) {
  std::uint32_t header[2] = {static_cast<std::uint32_t>(::getpid()), count};
  iovec parts[2] = {{header, sizeof header}, {const_cast<char*>(text), count}};
  msghdr msg{};
  msg.msg_name = const_cast<sockaddr*>(address.Get());
  msg.msg_namelen = address.Size();
  msg.msg_iov = parts;
  msg.msg_iovlen = 2;
  ssize_t sent = ::sendmsg(fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
  while (NoRoom(sent) && left > Clock::duration::zero()) {
    // Rounded up: a time limit of zero would wait for good.
    const auto wait = std::chrono::ceil<std::chrono::microseconds>(left).count();
    const timeval limit{static_cast<time_t>(wait / 1000000), static_cast<suseconds_t>(wait % 1000000)};
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) break;
    const Clock::time_point began = Clock::now();
    sent = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    const int error = errno;
    left -= Clock::now() - began;
    errno = error;
  }
  if (sent == static_cast<ssize_t>(sizeof header + count)) {
    left = std::min(kWaitBudget, left + kEarnedByALine);
    return Outcome::kSent;
  }
  return NoRoom(sent) ? Outcome::kNoRoom : Outcome::kFailed;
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

  Account& account = TheAccount();
  const std::lock_guard<std::mutex> lock(account.mutex);
  if (account.lost > 0) {
    // The monitor learns what it missed before the next line it gets.
    char note[64];
    const int length = std::snprintf(note, sizeof note, "%" PRIu64 " trace line%s lost", account.lost,
                                     account.lost == 1 ? "" : "s");
    const Outcome noted =
        SendRecord(fd, address, note, static_cast<std::uint32_t>(length) + 1, account.left);
    if (noted != Outcome::kSent) {
      if (noted == Outcome::kNoRoom) ++account.lost;
      return 0;
    }
    account.lost = 0;
  }
  const Outcome outcome = SendRecord(fd, address, text, count, account.left);
  if (outcome == Outcome::kNoRoom) ++account.lost;
  return outcome == Outcome::kSent ? static_cast<int>(count) : 0;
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
