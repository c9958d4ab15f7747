// The hand-over of a start's files to the running program.

#include "app/core/RunningProgram.h"

#include <QLocalSocket>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QString>
#include <QTimer>
#include <QVariant>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>

#include "core/Trace.h"
#include "platform/UnixSocketAddress.h"

namespace fs = std::filesystem;

namespace {

constexpr char kMagic[] = "tavo3d-open1";  // 12 bytes, without its terminator
constexpr std::size_t kMagicSize = sizeof kMagic - 1;
constexpr std::uint32_t kMaxFiles = 64;
constexpr std::uint32_t kMaxPathBytes = 4096;
constexpr qsizetype kMaxMessage = kMagicSize + 4 + kMaxFiles * (4 + kMaxPathBytes);
// A client that has not sent a whole request by then is dropped.
constexpr int kClientTimeoutMs = 2000;
constexpr char kTaken = '1';
constexpr char kRefused = '0';
constexpr char kKept = '2';
// A server that runs out of descriptors waits this long before it accepts
// again, instead of being woken for the same connection at once.
constexpr int kAcceptPauseMs = 1000;
// Connections waiting to be accepted: a burst of starts while the program
// is busy for a moment queues here instead of being refused.
constexpr int kBacklog = 64;

void PutNumber(QByteArray& bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

bool GetNumber(const QByteArray& bytes, qsizetype& at, std::uint32_t& value) {
  if (bytes.size() - at < 4) return false;
  value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  at += 4;
  return true;
}

// A folder of this user alone: a real folder (not a link), owned by the
// user, without any access for the group or others.
bool IsPrivateFolder(const fs::path& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

bool IsSocketFile(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

fs::path OrDefaultSocket(fs::path socket) { return socket.empty() ? RunningProgramSocketPath() : socket; }

using tavo::platform::UnixSocketAddress;

// A program listens at the address: a connection is made or waits in its
// queue. Never blocks.
bool Answers(const UnixSocketAddress& address) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  const bool answers = ::connect(fd, address.Get(), address.Size()) == 0 || errno == EAGAIN || errno == EINPROGRESS;
  ::close(fd);
  return answers;
}

}  // namespace

fs::path RunningProgramSocketPath() {
  const QString location = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (location.isEmpty()) return {};
  const fs::path folder = location.toStdString();
  if (!IsPrivateFolder(folder)) {
    Trace("runtime folder %s is not private: no hand-over to a running program", folder.string().c_str());
    return {};
  }
  return folder / "tavo3d.socket";
}

QByteArray EncodeShellOpenMessage(const std::vector<fs::path>& files) {
  QByteArray bytes(kMagic, static_cast<qsizetype>(kMagicSize));
  PutNumber(bytes, static_cast<std::uint32_t>(files.size()));
  for (const fs::path& file : files) {
    const std::string text = file.string();
    PutNumber(bytes, static_cast<std::uint32_t>(text.size()));
    bytes.append(text.data(), static_cast<qsizetype>(text.size()));
  }
  return bytes;
}

ShellOpenParse ParseShellOpenMessage(const QByteArray& bytes, std::vector<fs::path>& files) {
  files.clear();
  const qsizetype head = std::min<qsizetype>(bytes.size(), static_cast<qsizetype>(kMagicSize));
  if (std::memcmp(bytes.constData(), kMagic, static_cast<std::size_t>(head)) != 0) return ShellOpenParse::Bad;
  if (bytes.size() > kMaxMessage) return ShellOpenParse::Bad;
  qsizetype at = static_cast<qsizetype>(kMagicSize);
  std::uint32_t count = 0;
  if (!GetNumber(bytes, at, count)) return ShellOpenParse::Incomplete;
  if (count == 0 || count > kMaxFiles) return ShellOpenParse::Bad;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t length = 0;
    if (!GetNumber(bytes, at, length)) return ShellOpenParse::Incomplete;
    if (length == 0 || length > kMaxPathBytes) return ShellOpenParse::Bad;
    if (bytes.size() - at < static_cast<qsizetype>(length)) return ShellOpenParse::Incomplete;
    const std::string text(bytes.constData() + at, length);
    at += static_cast<qsizetype>(length);
    if (text.find('\0') != std::string::npos || text.front() != '/') return ShellOpenParse::Bad;
    files.emplace_back(text);
  }
  if (at != bytes.size()) return ShellOpenParse::Bad;
  return ShellOpenParse::Complete;
}

bool RunningProgramAnswers(fs::path socket) {
  socket = OrDefaultSocket(std::move(socket));
  if (socket.empty()) return false;
  const UnixSocketAddress address(socket.string());
  return address.Valid() && IsSocketFile(address.Path()) && Answers(address);
}

ShellOpenAnswer HandFilesToRunningProgram(const std::vector<fs::path>& files, int timeoutMs, fs::path socket) {
  socket = OrDefaultSocket(std::move(socket));
  if (socket.empty() || files.empty()) return ShellOpenAnswer::Refused;
  std::vector<fs::path> absolute;
  for (const fs::path& file : files) {
    std::error_code error;
    fs::path full = fs::absolute(file, error);
    if (error) return ShellOpenAnswer::Refused;
    absolute.push_back(full.lexically_normal());
  }
  const QByteArray message = EncodeShellOpenMessage(absolute);
  std::vector<fs::path> check;
  if (ParseShellOpenMessage(message, check) != ShellOpenParse::Complete) return ShellOpenAnswer::Refused;

  // A plain socket: the start hands over before it makes its windows.
  const UnixSocketAddress address(socket.string());
  if (!address.Valid() || !IsSocketFile(address.Path())) return ShellOpenAnswer::Refused;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return ShellOpenAnswer::Refused;
  // Every step waits at most the time left.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  const auto bound = [&] {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    timeval t{static_cast<time_t>(left.count() / 1000000), static_cast<suseconds_t>(left.count() % 1000000)};
    return ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t) == 0 &&
           ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t) == 0;
  };
  char answer = 0;
  if (bound() && ::connect(fd, address.Get(), address.Size()) == 0) {
    qsizetype sent = 0;
    while (sent < message.size() && bound()) {
      const ssize_t n = ::send(fd, message.constData() + sent, static_cast<std::size_t>(message.size() - sent), MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += n;
    }
    if (sent != message.size() || !bound() || ::recv(fd, &answer, 1, 0) != 1) answer = 0;
  }
  ::close(fd);
  if (answer == kTaken) return ShellOpenAnswer::Taken;
  if (answer == kKept) return ShellOpenAnswer::Kept;
  return ShellOpenAnswer::Refused;
}

CRunningProgramServer::CRunningProgramServer(Taker taker, QObject* parent) : QObject(parent), taker_(std::move(taker)) {}

CRunningProgramServer::~CRunningProgramServer() { Close(); }

bool CRunningProgramServer::IsListening() const { return listenFd_ >= 0; }

bool CRunningProgramServer::Listen(fs::path socket) {
  socket = OrDefaultSocket(std::move(socket));
  if (socket.empty() || IsListening()) return false;
  UnixSocketAddress address(socket.string());
  if (!address.Valid()) return false;
  // Another program may be serving the path; a socket that nobody answers
  // on was left by a program that ended without closing it.
  struct stat info {};
  if (::lstat(address.Path(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode) || Answers(address)) return false;
    Trace("removing the stale socket %s", socket.string().c_str());
    ::unlink(address.Path());
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  // The folder is the user's alone; the socket is made so as well.
  if (::bind(fd, address.Get(), address.Size()) != 0) {
    ::close(fd);
    return false;
  }
  if (::chmod(address.Path(), 0600) != 0 || ::lstat(address.Path(), &info) != 0 || ::listen(fd, kBacklog) != 0) {
    ::unlink(address.Path());
    ::close(fd);
    return false;
  }
  listenFd_ = fd;
  address_ = std::move(address);
  socketDevice_ = info.st_dev;
  socketInode_ = info.st_ino;
  notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { OnConnection(); });
  return true;
}

void CRunningProgramServer::Close() {
  if (listenFd_ < 0) return;
  delete notifier_;
  notifier_ = nullptr;
  // Only the socket file this program made goes: a later program may have
  // put its own in place.
  struct stat info {};
  if (::lstat(address_.Path(), &info) == 0 && info.st_dev == socketDevice_ && info.st_ino == socketInode_)
    ::unlink(address_.Path());
  ::close(listenFd_);
  listenFd_ = -1;
  address_ = UnixSocketAddress();
}

void CRunningProgramServer::OnConnection() {
  for (;;) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK && notifier_) {
        // Out of descriptors or memory: the waiting connection would wake
        // the server again at once. Pause instead.
        Trace("the program socket cannot accept: %s", std::strerror(errno));
        notifier_->setEnabled(false);
        QTimer::singleShot(kAcceptPauseMs, this, [this] {
          if (notifier_) notifier_->setEnabled(true);
        });
      }
      return;
    }
    auto* client = new QLocalSocket(this);
    if (!client->setSocketDescriptor(fd)) {
      ::close(fd);
      delete client;
      continue;
    }
    connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
    connect(client, &QLocalSocket::readyRead, this, [this, client] { OnReadable(client); });
    QTimer::singleShot(kClientTimeoutMs, client, [client] { client->abort(); });
    if (client->bytesAvailable() > 0) OnReadable(client);
  }
}

void CRunningProgramServer::OnReadable(QLocalSocket* client) {
  if (client->property("answered").toBool()) {
    client->readAll();
    return;
  }
  QByteArray bytes = client->property("request").toByteArray();
  bytes += client->read(kMaxMessage + 1 - bytes.size());
  std::vector<fs::path> files;
  const ShellOpenParse parsed = ParseShellOpenMessage(bytes, files);
  if (parsed == ShellOpenParse::Incomplete) {
    client->setProperty("request", bytes);
    return;
  }
  client->setProperty("request", QByteArray());
  client->setProperty("answered", true);
  ShellOpenAnswer taken = ShellOpenAnswer::Refused;
  if (parsed == ShellOpenParse::Complete && taker_) taken = taker_(files);
  if (parsed == ShellOpenParse::Bad) Trace("a request on the program's socket was refused");
  const char answer = taken == ShellOpenAnswer::Taken ? kTaken : taken == ShellOpenAnswer::Kept ? kKept : kRefused;
  client->write(&answer, 1);
  client->flush();
  client->disconnectFromServer();
}
