#pragma once
// One running program per user takes the files of later starts: a start with
// a file while the program runs hands the file to it over a local socket in
// the user's runtime folder, and ends. The socket carries absolute file paths
// and nothing else; the running program decides what opening them means.
//
// The runtime folder ($XDG_RUNTIME_DIR, else Qt's per-user fallback) must
// be a real folder of this user with no access for others (mode 0700):
// otherwise there is neither a hand-over nor a server. A socket path longer
// than a socket address holds is reached through its opened folder.

#include <QByteArray>
#include <QObject>

#include <filesystem>
#include <functional>
#include <vector>

#include <sys/types.h>

#include "platform/UnixSocketAddress.h"

class QLocalSocket;
class QSocketNotifier;

// The socket's path, or empty when the runtime folder is not the user's own.
std::filesystem::path RunningProgramSocketPath();

// The message: a fixed magic, then the count and each UTF-8 path with its
// length (32-bit little-endian numbers). At most 64 paths of at most 4096
// bytes each; every path absolute.
QByteArray EncodeShellOpenMessage(const std::vector<std::filesystem::path>& files);
enum class ShellOpenParse { Incomplete, Complete, Bad };
ShellOpenParse ParseShellOpenMessage(const QByteArray& bytes, std::vector<std::filesystem::path>& files);

// What the running program did with a start's files.
enum class ShellOpenAnswer {
  // Not taken: no program answered in time, it is ending, or the request
  // was bad. The start goes on as a program of its own.
  Refused,
  // The program opens them now.
  Taken,
  // The program cannot open them now (a dialog is open, a stage runs); it
  // keeps them and opens them as soon as it can.
  Kept,
};

// Whether a program serves socket (RunningProgramSocketPath() when empty)
// now. Sends nothing and never blocks.
bool RunningProgramAnswers(std::filesystem::path socket = {});

// Hands the files (made absolute against the current folder) to the running
// program at socket (RunningProgramSocketPath() when empty), waiting at most
// timeoutMs for its answer. Needs no application object: a start calls it
// before making its own.
ShellOpenAnswer HandFilesToRunningProgram(const std::vector<std::filesystem::path>& files, int timeoutMs = 2000,
                                          std::filesystem::path socket = {});

// The running program's side: serves the socket while it exists. The taker
// runs on the GUI thread with the paths of each complete request and answers
// for them (the answer goes back to the starting program); it must not open
// a dialog or run a stage itself.
class CRunningProgramServer : public QObject {
public:
  using Taker = std::function<ShellOpenAnswer(const std::vector<std::filesystem::path>& files)>;
  explicit CRunningProgramServer(Taker taker, QObject* parent = nullptr);
  ~CRunningProgramServer() override;

  // Listens at socket (RunningProgramSocketPath() when empty). A socket
  // file that no program answers on is stale and is replaced; false when
  // another program serves it or the socket cannot be made.
  bool Listen(std::filesystem::path socket = {});
  bool IsListening() const;
  // Stops serving and removes the socket file this program made.
  void Close();

private:
  void OnConnection();
  void OnReadable(QLocalSocket* client);

  Taker taker_;
  int listenFd_ = -1;
  QSocketNotifier* notifier_ = nullptr;
  // The socket file as made (its address, which keeps a long path's folder
  // open, and the file itself), so that Close removes it and nothing else.
  tavo::platform::UnixSocketAddress address_;
  dev_t socketDevice_ = 0;
  ino_t socketInode_ = 0;
};
