#include "platform/TraceSocket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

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

// The local datagram queue holds few lines (net.unix.max_dgram_qlen, 10 by
// default), so without waiting a burst would lose most of its lines even to
// a monitor that reads as fast as it can; on a busy machine such a monitor
// still makes a burst of thousands of lines wait a good part of a second. A
// monitor slower than the program would make it wait for every line, so
// the waiting is bounded per span of time (TraceWaitBound): a slow monitor
// costs the program at most its bound in any span, and loses the lines that
// find no room once the bound is reached.

// Waits that end within a sixtieth of the span of the first one of them
// share a spell, so that the account keeps some sixty spells however many
// waits there are.
constexpr int kSpellsPerSpan = 60;

bool NoRoom(ssize_t sent) { return sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR); }

}  // namespace

TraceSender::TraceSender(TraceWaitBound bound)
    : bound_(bound), fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}

TraceSender::~TraceSender() {
  if (fd_ >= 0) ::close(fd_);
}

// What may still be waited now: the bound less the waits of the last span
// (below zero by what the last wait overran it). A spell counts whole while
// its last wait ended within the span, so that when a wait begins every
// earlier wait of any span that holds it is counted: no span holds more
// waiting than the bound and what one wait overran it.
TraceSender::Clock::duration TraceSender::Allowed(Clock::time_point now) {
  while (!spells_.empty() && spells_.front().last <= now - bound_.per) {
    waited_ -= spells_.front().waited;
    spells_.pop_front();
  }
  return bound_.most - waited_;
}

void TraceSender::Spend(Clock::time_point began, Clock::time_point ended) {
  const Clock::duration waited = ended - began;
  waited_ += waited;
  if (!spells_.empty() && ended - spells_.back().first < bound_.per / kSpellsPerSpan) {
    spells_.back().last = ended;
    spells_.back().waited += waited;
  } else {
    spells_.push_back({ended, ended, waited});
  }
}

// Sends one record at once where there is room, else waits for room while
// the bound allows.
TraceSender::Outcome TraceSender::SendRecord(const UnixSocketAddress& address, std::string_view note,
                                             const char* text, std::uint32_t count) {
  const std::uint32_t bytes = static_cast<std::uint32_t>(note.size()) + count;
  std::uint32_t header[2] = {static_cast<std::uint32_t>(::getpid()), bytes};
  iovec parts[3] = {{header, sizeof header},
                    {const_cast<char*>(note.data()), note.size()},
                    {const_cast<char*>(text), count}};
  msghdr msg{};
  msg.msg_name = const_cast<sockaddr*>(address.Get());
  msg.msg_namelen = address.Size();
  msg.msg_iov = parts;
  msg.msg_iovlen = 3;
  ssize_t sent = ::sendmsg(fd_, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
  while (NoRoom(sent)) {
    const Clock::time_point began = Clock::now();
    const Clock::duration allowed = Allowed(began);
    if (allowed <= Clock::duration::zero()) break;
    // Rounded up: a time limit of zero would wait for good.
    const auto wait = std::chrono::ceil<std::chrono::microseconds>(allowed).count();
    const timeval limit{static_cast<time_t>(wait / 1000000), static_cast<suseconds_t>(wait % 1000000)};
    if (::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) break;
    sent = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
    const int error = errno;
    Spend(began, Clock::now());
    errno = error;
  }
  if (sent == static_cast<ssize_t>(sizeof header + bytes)) return Outcome::kSent;
  return NoRoom(sent) ? Outcome::kNoRoom : Outcome::kFailed;
}

int TraceSender::Send(const char* path, const char* text, std::uint32_t count) {
  if (path == nullptr || fd_ < 0) return 0;
  const UnixSocketAddress address(path);
  if (!address.Valid()) return 0;

  const std::lock_guard<std::mutex> lock(mutex_);
  // The monitor learns what it missed in the record of the next line it
  // gets, so that the count never takes the place of a line.
  char note[64];
  int length = 0;
  if (lost_ > 0) {
    length = std::snprintf(note, sizeof note, "%" PRIu64 " trace line%s lost\n", lost_, lost_ == 1 ? "" : "s");
  }
  const Outcome outcome = SendRecord(address, std::string_view(note, static_cast<std::size_t>(length)), text, count);
  if (outcome == Outcome::kSent) lost_ = 0;
  if (outcome == Outcome::kNoRoom) ++lost_;
  return outcome == Outcome::kSent ? static_cast<int>(count) : 0;
}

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
  // Never destroyed: threads may trace while the program exits.
  static TraceSender& sender = *new TraceSender;
  return sender.Send(path, text, count);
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
