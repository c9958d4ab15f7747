// The hand-over of a start's files to the running program: the message's
// checks, and a start and a server in one process (the start on a thread of
// its own, as it is another process in use).

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/core/RunningProgram.h"

namespace fs = std::filesystem;

namespace {

QByteArray Number(std::uint32_t value) {
  QByteArray bytes;
  for (int i = 0; i < 4; ++i) bytes.append(static_cast<char>((value >> (8 * i)) & 0xFF));
  return bytes;
}

// Runs the start on its own thread while the event loop serves.
ShellOpenAnswer HandOver(const std::vector<fs::path>& files, const fs::path& socket, int timeoutMs = 2000) {
  auto start = std::async(std::launch::async, [&] { return HandFilesToRunningProgram(files, timeoutMs, socket); });
  while (start.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) QCoreApplication::processEvents();
  return start.get();
}

}  // namespace

TEST(RunningProgram, MessagesAreCheckedBeforeAnyPathIsTaken) {
  const QByteArray good = EncodeShellOpenMessage({"/home/u/doll.zel", "/home/u/a photo.jpg"});
  std::vector<fs::path> files;
  ASSERT_EQ(ParseShellOpenMessage(good, files), ShellOpenParse::Complete);
  EXPECT_EQ(files, (std::vector<fs::path>{"/home/u/doll.zel", "/home/u/a photo.jpg"}));
  // Every shorter prefix waits for more.
  for (qsizetype n = 0; n < good.size(); ++n) EXPECT_EQ(ParseShellOpenMessage(good.left(n), files), ShellOpenParse::Incomplete) << n;

  const QByteArray magic = good.left(12);
  const struct {
    const char* name;
    QByteArray bytes;
  } bad[] = {
      {"another magic", QByteArray("tavo3d-exec1") + Number(1) + Number(2) + "/x"},
      {"no files", magic + Number(0)},
      {"too many files", magic + Number(65)},
      {"an empty path", magic + Number(1) + Number(0)},
      {"a path too long", magic + Number(1) + Number(4097)},
      {"a relative path", magic + Number(1) + Number(5) + "a.zel"},
      {"a NUL in a path", magic + Number(1) + Number(6) + QByteArray("/a\0.zel", 6)},
      {"bytes after the last path", good + "x"},
  };
  for (const auto& c : bad) EXPECT_EQ(ParseShellOpenMessage(c.bytes, files), ShellOpenParse::Bad) << c.name;
}

// A folder for a test's socket; with padding, a path longer than a socket
// address holds (107 bytes), whatever TMPDIR is.
fs::path SocketFolder(const std::string& name, std::size_t padTo = 0) {
  fs::path folder = fs::path(std::getenv("TMPDIR")) / name;
  if (padTo > 0) {
    const std::size_t length = folder.string().size() + 1;
    folder /= std::string(length < padTo ? padTo - length : 1, 'r');
  }
  fs::remove_all(folder);
  fs::create_directories(folder);
  ::chmod(folder.c_str(), 0700);
  return folder;
}

TEST(RunningProgram, TheRunningProgramTakesKeepsOrRefusesAStartsFiles) {
  // A socket path that fits an address, and one that does not.
  for (const std::size_t pad : {std::size_t{0}, std::size_t{160}}) {
    SCOPED_TRACE("socket folder padded to " + std::to_string(pad));
    const fs::path folder = SocketFolder("running-program", pad);
    const fs::path socket = folder / "tavo3d.socket";
    if (pad > 0) {
      ASSERT_GT(socket.string().size(), 107u);
    }

    // Nobody serves: the start goes on alone at once.
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(HandOver({"/tmp/doll.zel"}, socket), ShellOpenAnswer::Refused);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(500));

    std::vector<std::vector<fs::path>> requests;
    ShellOpenAnswer answer = ShellOpenAnswer::Taken;
    {
      CRunningProgramServer server([&](const std::vector<fs::path>& files) {
        requests.push_back(files);
        return answer;
      });
      ASSERT_TRUE(server.Listen(socket));
      EXPECT_TRUE(fs::is_socket(socket));
      struct stat info {};
      ASSERT_EQ(::stat(socket.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 077, 0u) << "the user's alone";

      // A relative name reaches the program as the start's absolute path.
      EXPECT_EQ(HandOver({"doll.zel"}, socket), ShellOpenAnswer::Taken);
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(requests[0], std::vector<fs::path>{fs::current_path() / "doll.zel"});
      // A busy program keeps the files: the start ends all the same.
      answer = ShellOpenAnswer::Kept;
      EXPECT_EQ(HandOver({"/tmp/doll.zel"}, socket), ShellOpenAnswer::Kept);
      // One that refuses lets the start go on alone.
      answer = ShellOpenAnswer::Refused;
      EXPECT_EQ(HandOver({"/tmp/doll.zel"}, socket), ShellOpenAnswer::Refused);
      EXPECT_EQ(requests.size(), 3u);

      // A second server on the same socket does not take it over.
      CRunningProgramServer second([](const std::vector<fs::path>&) { return ShellOpenAnswer::Taken; });
      EXPECT_FALSE(second.Listen(socket));
      EXPECT_TRUE(server.IsListening());
    }
    EXPECT_FALSE(fs::exists(socket)) << "the socket goes with its server";
  }
}

TEST(RunningProgram, AStaleSocketIsReplacedAndOnlyTheServersOwnSocketRemoved) {
  const fs::path socket = SocketFolder("running-program-stale", 160) / "tavo3d.socket";
  {
    CRunningProgramServer gone([](const std::vector<fs::path>&) { return ShellOpenAnswer::Taken; });
    ASSERT_TRUE(gone.Listen(socket));
    // A program that was killed leaves its socket file; here a hard link
    // keeps it when the server removes its own.
    ASSERT_EQ(::link(socket.c_str(), (socket.string() + ".left").c_str()), 0);
  }
  fs::rename(socket.string() + ".left", socket);
  ASSERT_TRUE(fs::is_socket(socket));
  EXPECT_EQ(HandOver({"/tmp/doll.zel"}, socket), ShellOpenAnswer::Refused) << "nobody answers on it";

  CRunningProgramServer server([](const std::vector<fs::path>&) { return ShellOpenAnswer::Taken; });
  ASSERT_TRUE(server.Listen(socket));
  EXPECT_EQ(HandOver({"/tmp/doll.zel"}, socket), ShellOpenAnswer::Taken);
  // A later program's socket in its place is not this server's to remove.
  fs::remove(socket);
  CRunningProgramServer later([](const std::vector<fs::path>&) { return ShellOpenAnswer::Kept; });
  ASSERT_TRUE(later.Listen(socket));
  server.Close();
  EXPECT_TRUE(fs::is_socket(socket));
  EXPECT_EQ(HandOver({"/tmp/doll.zel"}, socket), ShellOpenAnswer::Kept);
}
