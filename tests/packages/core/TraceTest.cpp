#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/Trace.h"
#include "platform/TraceSocket.h"
#include "platform/UnixSocketAddress.h"

namespace {

// Records delivered lines; tests of other libraries use the same pattern.
class RecordingSink : public CVGTraceSink {
public:
  bool Listening() override { return listening; }
  int Deliver(const char* text, std::uint32_t count) override {
    lines.emplace_back(text, count - 1);
    return static_cast<int>(count);
  }
  bool listening = true;
  std::vector<std::string> lines;
};

TEST(Trace, SilentSinkFormatsNothing) {
  RecordingSink sink;
  sink.listening = false;
  CVGTraceSink* previous = SetTraceSink(&sink);
  EXPECT_EQ(Trace("%s", "x"), 0);
  EXPECT_TRUE(sink.lines.empty());
  sink.listening = true;
  EXPECT_EQ(Trace("%d iterations", 12), 14);
  EXPECT_EQ(sink.lines, std::vector<std::string>{"12 iterations"});
  SetTraceSink(previous);
}

// A datagram socket bound in a private folder under the temporary folder;
// its path has at least minLength characters (the folder's name is padded).
class Monitor {
public:
  explicit Monitor(mode_t folderMode = 0700, std::size_t minLength = 0) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavo-trace-").string();
    const std::size_t rest = std::string("XXXXXX/DOvoroza").size();
    if (pattern.size() + rest < minLength) pattern.append(minLength - pattern.size() - rest, 't');
    pattern += "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    folder = pattern;
    ::chmod(folder.c_str(), folderMode);
    path = folder + "/DOvoroza";
    fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    address = tavo::platform::UnixSocketAddress(path);
    if (!address.Valid() || ::bind(fd, address.Get(), address.Size()) != 0) std::abort();
  }
  ~Monitor() {
    ::close(fd);
    std::filesystem::remove_all(folder);
  }
  // Returns the next datagram, or an empty vector.
  std::vector<unsigned char> Receive() {
    std::vector<unsigned char> buf(8192);
    ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    buf.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return buf;
  }
  std::string folder, path;
  int fd;
  tavo::platform::UnixSocketAddress address;
};

std::uint32_t Word(const std::vector<unsigned char>& d, std::size_t at) {
  std::uint32_t w;
  std::memcpy(&w, d.data() + at, 4);
  return w;
}

TEST(TraceSocket, RecordLayoutAndCut) {
  Monitor monitor;
  ASSERT_TRUE(tavo::platform::TraceSocketTrusted(monitor.path.c_str()));
  auto sink = NewSocketTraceSink(monitor.path);
  CVGTraceSink* previous = SetTraceSink(sink.get());

  EXPECT_EQ(Trace("%d iterations", 12), 14);
  auto d = monitor.Receive();
  ASSERT_EQ(d.size(), 8u + 14u);
  EXPECT_EQ(Word(d, 0), static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(Word(d, 4), 14u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(d.data() + 8), 14), std::string("12 iterations\0", 14));

  std::string longLine(5000, 'a');
  EXPECT_EQ(Trace("%s", longLine.c_str()), 1024);
  d = monitor.Receive();
  ASSERT_EQ(d.size(), 8u + 1024u);
  EXPECT_EQ(Word(d, 4), 1024u);
  EXPECT_EQ(d.back(), 0);
  SetTraceSink(previous);
}

// A socket whose path is longer than a socket address holds (a long
// temporary folder) is reached through its folder.
TEST(TraceSocket, ASocketUnderALongFolderIsReached) {
  Monitor monitor(0700, 140);
  ASSERT_GE(monitor.path.size(), sizeof(sockaddr_un{}.sun_path));
  ASSERT_TRUE(tavo::platform::TraceSocketTrusted(monitor.path.c_str()));
  auto sink = NewSocketTraceSink(monitor.path);
  CVGTraceSink* previous = SetTraceSink(sink.get());
  EXPECT_EQ(Trace("%s", "far away"), 9);
  SetTraceSink(previous);
  const auto d = monitor.Receive();
  ASSERT_EQ(d.size(), 8u + 9u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.data() + 8), 9), std::string("far away\0", 9));
}

TEST(TraceSocket, UntrustedSocketsReceiveNothing) {
  Monitor shared(0777);  // group- and world-writable folder
  EXPECT_FALSE(tavo::platform::TraceSocketTrusted(shared.path.c_str()));
  auto sink = NewSocketTraceSink(shared.path);
  CVGTraceSink* previous = SetTraceSink(sink.get());
  EXPECT_EQ(Trace("%d iterations", 12), 0);
  EXPECT_TRUE(shared.Receive().empty());
  SetTraceSink(previous);

  Monitor missing;
  EXPECT_FALSE(tavo::platform::TraceSocketTrusted((missing.folder + "/none").c_str()));

  if (::geteuid() == 0) {
    Monitor other;
    ASSERT_EQ(::chown(other.path.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(tavo::platform::TraceSocketTrusted(other.path.c_str()));
    Monitor otherFolder;
    ASSERT_EQ(::chown(otherFolder.folder.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(tavo::platform::TraceSocketTrusted(otherFolder.path.c_str()));
  }
}

// The text of a record.
std::string Text(const std::vector<unsigned char>& d) {
  if (d.size() <= 8) return {};
  return std::string(reinterpret_cast<const char*>(d.data() + 8), Word(d, 4) - 1);
}

// A record's text as the line it carries and the count of the lines lost
// before it that travels with it (0 when none was lost); a record that holds
// nothing after the count has an empty line.
struct Record {
  int lost = 0;
  std::string line;
};
Record Parse(const std::string& text) {
  Record record{0, text};
  const std::size_t end = text.find('\n');
  if (end == std::string::npos) return record;
  const std::string first = text.substr(0, end);
  char* after = nullptr;
  const long count = std::strtol(first.c_str(), &after, 10);
  if (after == first.c_str() || count < 1 ||
      std::string(after) != (count == 1 ? " trace line lost" : " trace lines lost"))
    return record;
  return {static_cast<int>(count), text.substr(end + 1)};
}

// Sends a line with its terminating zero; true when it went.
bool SendLine(tavo::platform::TraceSender& sender, const Monitor& monitor, const std::string& line) {
  return sender.Send(monitor.path.c_str(), line.c_str(), static_cast<std::uint32_t>(line.size() + 1)) > 0;
}

}  // namespace

// The local datagram queue holds few lines: a burst reaches a monitor that
// reads as it can whole, and a monitor that reads nothing holds the program
// up once for the bound (a second), not for every line, and is told what it
// lost once it reads again.
TEST(TraceSocket, ABurstReachesAReadingMonitorWholeAndAStuckOneHoldsNothingUp) {
  constexpr int kLines = 3000;
  {
    Monitor monitor;
    std::atomic<int> received{0};
    std::atomic<bool> sent{false};
    std::thread reader([&] {
      // Reads until the sender is done and the queue is empty.
      for (;;) {
        const bool done = sent.load();
        if (!monitor.Receive().empty()) {
          ++received;
        } else if (done) {
          break;
        } else {
          std::this_thread::yield();
        }
      }
    });
    // A bound far above the program's: on a loaded machine the wake-ups
    // alone make a burst of thousands of lines wait a good part of a second
    // even for a monitor that reads as fast as it can.
    tavo::platform::TraceSender sender({std::chrono::seconds(30), std::chrono::minutes(1)});
    int delivered = 0;
    for (int i = 0; i < kLines; ++i) delivered += SendLine(sender, monitor, "line " + std::to_string(i)) ? 1 : 0;
    sent = true;
    reader.join();
    EXPECT_EQ(delivered, kLines);
    EXPECT_EQ(received.load(), kLines);
  }
  {
    Monitor stuck;
    tavo::platform::TraceSender sender;
    const auto began = std::chrono::steady_clock::now();
    int delivered = 0;
    for (int i = 0; i < 200; ++i) delivered += SendLine(sender, stuck, "line " + std::to_string(i)) ? 1 : 0;
    const auto took = std::chrono::steady_clock::now() - began;
    // What the queue held went; the rest was dropped after waits of a
    // second in all (a wait for each of the 200 lines would take minutes).
    EXPECT_GT(delivered, 0);
    EXPECT_LT(delivered, 200);
    EXPECT_LT(took, std::chrono::seconds(10));
    // Once the monitor reads again, lines go again, the count of those it
    // lost ahead of the first one.
    int held = 0;
    while (!stuck.Receive().empty()) ++held;
    EXPECT_EQ(held, delivered);
    EXPECT_TRUE(SendLine(sender, stuck, "back"));
    EXPECT_EQ(Text(stuck.Receive()), std::to_string(200 - delivered) + " trace lines lost\nback");
    EXPECT_TRUE(SendLine(sender, stuck, "again"));
    EXPECT_EQ(Text(stuck.Receive()), "again");
  }
}

// A monitor that reads one line every 2 ms while the program sends one
// every half millisecond, over a burst of four spans of the sender's bound:
// the program waits at most the bound in any span, not for every line (the
// waits are timed around each send, with room for a loaded machine), the
// lines that found no room are dropped, and every record the monitor gets
// holds a line, with the count of the lines lost before it ahead of it.
TEST(TraceSocket, AMonitorReadingALineEvery2msCostsTheProgramAtMostTheBoundInAnySpan) {
  using namespace std::chrono_literals;
  using SteadyClock = std::chrono::steady_clock;
  const tavo::platform::TraceWaitBound bound{25ms, 500ms};
  constexpr std::chrono::milliseconds kBurst = 2s;
  Monitor monitor;
  std::mutex mutex;
  std::vector<std::string> got;
  std::atomic<bool> burstDone{false}, drained{false}, stop{false};
  std::thread reader([&] {
    while (!stop.load()) {
      const bool done = burstDone.load();
      const auto d = monitor.Receive();
      if (d.empty()) {
        if (done) drained = true;
      } else {
        const std::lock_guard<std::mutex> lock(mutex);
        got.push_back(Text(d));
      }
      std::this_thread::sleep_for(2ms);
    }
  });
  const auto lastReceived = [&] {
    const std::lock_guard<std::mutex> lock(mutex);
    return got.empty() ? std::string() : got.back();
  };
  const auto waitFor = [](const auto& condition) {
    const auto end = SteadyClock::now() + 30s;
    while (!condition() && SteadyClock::now() < end) std::this_thread::sleep_for(10ms);
  };

  tavo::platform::TraceSender sender(bound);
  struct Timed {
    SteadyClock::time_point began;
    SteadyClock::duration took;
  };
  std::vector<Timed> sends;
  int delivered = 0;
  const auto began = SteadyClock::now();
  while (SteadyClock::now() - began < kBurst) {
    const std::string line = "line " + std::to_string(sends.size());
    const auto at = SteadyClock::now();
    delivered += SendLine(sender, monitor, line) ? 1 : 0;
    sends.push_back({at, SteadyClock::now() - at});
    std::this_thread::sleep_for(500us);
  }
  burstDone = true;
  // Once the monitor has read all it holds, the next line goes, with the
  // count of those lost.
  waitFor([&] { return drained.load(); });
  EXPECT_TRUE(SendLine(sender, monitor, "after"));
  waitFor([&] { return Parse(lastReceived()).line == "after"; });
  stop = true;
  reader.join();

  // The time spent in sends in any span of the bound, and in all: at most
  // the bound in each of the burst's four spans and in the bit of a fifth
  // that its waits may straddle, with room for a loaded machine of a third
  // of each span and a fifth of the burst (waiting for every line would take
  // two thirds of the time).
  std::vector<SteadyClock::duration> before(sends.size() + 1);  // spent in the sends before the k-th
  for (std::size_t k = 0; k < sends.size(); ++k) before[k + 1] = before[k] + sends[k].took;
  const SteadyClock::duration inAll = before.back();
  SteadyClock::duration mostInASpan{};
  for (std::size_t k = 0, end = 0; k < sends.size(); ++k) {
    while (end < sends.size() && sends[end].began < sends[k].began + bound.per) ++end;
    mostInASpan = std::max(mostInASpan, before[end] - before[k]);
  }
  EXPECT_LT(mostInASpan, bound.most + bound.per / 3);
  EXPECT_LT(inAll, 5 * bound.most + kBurst / 5);
  EXPECT_LT(delivered, static_cast<int>(sends.size()));

  // Every line of the burst either came, in order, or is counted by the
  // record of the next line that came; no record is a count alone.
  ASSERT_FALSE(got.empty());
  int next = 0, lines = 0, counts = 0;
  for (std::size_t k = 0; k + 1 < got.size(); ++k) {
    const Record record = Parse(got[k]);
    next += record.lost;
    counts += record.lost > 0 ? 1 : 0;
    EXPECT_EQ(record.line, "line " + std::to_string(next)) << "record " << k << ": " << got[k];
    ++next;
    ++lines;
  }
  next += Parse(got.back()).lost;
  EXPECT_EQ(next, static_cast<int>(sends.size()));
  EXPECT_EQ(lines, delivered);
  EXPECT_GE(counts, 1);
}
