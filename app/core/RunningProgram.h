#pragma once
// One running program per user: a start with files while the program runs
// hands the files to it over a local socket in the user's runtime folder,
// and ends. The socket carries absolute file paths and nothing else; the
// running program decides what opening them means.
//
// The runtime folder ($XDG_RUNTIME_DIR, else Qt's per-user fallback) must
// be a real folder of this user with no access for others (mode 0700):
// otherwise there is neither a hand-over nor a server.

#include <QByteArray>
#include <QObject>

#include <filesystem>
#include <functional>
#include <vector>

class QLocalServer;
class QLocalSocket;

// The socket's path, or empty when the runtime folder is not the user's own.
std::filesystem::path RunningProgramSocketPath();

// The message: a fixed magic, then the count and each UTF-8 path with its
// length (32-bit little-endian numbers). At most 64 paths of at most 4096
// bytes each; every path absolute.
QByteArray EncodeShellOpenMessage(const std::vector<std::filesystem::path>& files);
enum class ShellOpenParse { Incomplete, Complete, Bad };
ShellOpenParse ParseShellOpenMessage(const QByteArray& bytes, std::vector<std::filesystem::path>& files);

// Hands the files (made absolute against the current folder) to the running
// program at socket (RunningProgramSocketPath() when empty); true when it
// took them within timeoutMs. False when no program runs, it refused them
// (it was busy) or it did not answer in time: the start then goes on alone.
// Needs no application object: a start calls it before making its own.
bool HandFilesToRunningProgram(const std::vector<std::filesystem::path>& files, int timeoutMs = 2000,
                               std::filesystem::path socket = {});

// The running program's side: serves the socket while it exists. The taker
// runs on the GUI thread with the paths of each complete request and answers
// whether it takes them (the answer goes back to the starting program).
class CRunningProgramServer : public QObject {
public:
  using Taker = std::function<bool(const std::vector<std::filesystem::path>& files)>;
  explicit CRunningProgramServer(Taker taker, QObject* parent = nullptr);
  ~CRunningProgramServer() override;

  // Listens at socket (RunningProgramSocketPath() when empty). A socket
  // file that no program answers on is stale and is replaced; false when
  // another program serves it or the socket cannot be made.
  bool Listen(std::filesystem::path socket = {});
  bool IsListening() const;

private:
  void OnConnection();
  void OnReadable(QLocalSocket* client);

  Taker taker_;
  QLocalServer* server_ = nullptr;
};
