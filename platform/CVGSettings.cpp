#include "platform/CVGSettings.h"

#include <QEvent>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace fs = std::filesystem;

namespace {

QString Text(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

QString Key(std::string_view section, std::string_view key) { return Text(section) + '/' + Text(key); }

// QSettings writes its file on its own from the event loop after a change;
// here the file is written when the store says so, and its outcome is known.
class CStore : public QSettings {
public:
  using QSettings::QSettings;

protected:
  bool event(QEvent* event) override {
    if (event->type() == QEvent::UpdateRequest) return true;
    return QSettings::event(event);
  }
};

// The one store of the process. It is never destroyed behind the program's
// back: Qt's own file cache may be gone by the time static objects end.
std::mutex g_mutex;
QSettings* g_store = nullptr;
int g_holds = 0;
bool g_pending = false;
std::optional<ProfileWriteFailure> g_failure;

QSettings& Store() {
  if (g_store == nullptr)
    g_store = new CStore(QStringLiteral("Brelmont, Inc."), QStringLiteral("Zovrin Tavo 3D CX"));
  return *g_store;
}

std::string Errno(int error) { return std::strerror(error); }

// Why the file cannot be written, or empty when it can as far as can be
// told before writing: QSettings writes a new file in the folder and renames
// it over the old one, after checking that the old one is writable.
std::string WriteProblem(const fs::path& file) {
  std::error_code error;
  const fs::path folder = file.parent_path();
  if (!fs::exists(folder, error)) {
    fs::create_directories(folder, error);
    if (error) return "the folder " + folder.string() + " cannot be made: " + error.message();
  }
  if (!fs::is_directory(folder, error)) return folder.string() + " is not a folder";
  struct stat status {};
  if (::stat(file.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) return "a folder stands in its place";
    if (!S_ISREG(status.st_mode)) return "it is not a regular file";
    if (::access(file.c_str(), W_OK) != 0) return Errno(errno);
  }
  std::string probe = (folder / ".settings-XXXXXX").string();
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) return "the folder " + folder.string() + " cannot take files: " + Errno(errno);
  ::close(fd);
  ::unlink(probe.c_str());
  return {};
}

struct Stamp {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  timespec modified{};
  off_t size = 0;
  bool operator==(const Stamp& o) const {
    return exists == o.exists && device == o.device && inode == o.inode && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec && size == o.size;
  }
};

Stamp StampOf(const fs::path& file) {
  Stamp stamp;
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0) return stamp;
  stamp = {true, status.st_dev, status.st_ino, status.st_mtim, status.st_size};
  return stamp;
}

// Writes the pending values (the lock held). QSettings keeps its first
// error for good, and a file it cannot parse (binary bytes, say) gives one,
// a format error, in the very write that replaces it; the write's own
// failure is then not told. Unless the status says the write failed or
// not, it is judged by the file: a new one replaces it when the values
// reach it. The old file is held open meanwhile, so that the system cannot
// give its inode to the new one (two writes of the same length within one
// tick of the file clock would otherwise leave the same stamp).
std::optional<ProfileWriteFailure> FlushLocked() {
  if (!g_pending) return std::nullopt;
  QSettings& store = Store();
  const fs::path file = store.fileName().toStdString();
  std::optional<ProfileWriteFailure> failure;
  if (std::string problem = WriteProblem(file); !problem.empty()) {
    failure = ProfileWriteFailure{file.string(), std::move(problem)};
  } else {
    const QSettings::Status status = store.status();
    const int old = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    const Stamp before = StampOf(file);
    store.sync();
    const QSettings::Status now = store.status();
    bool written = now == QSettings::NoError;
    if (!written && !(status == QSettings::NoError && now == QSettings::AccessError))
      written = !(StampOf(file) == before);
    if (old >= 0) ::close(old);
    if (written) {
      g_pending = false;
      return std::nullopt;
    }
    failure = ProfileWriteFailure{file.string(), "it could not be written"};
  }
  if (!g_failure) g_failure = failure;
  return failure;
}

void Changed() {
  g_pending = true;
  if (g_holds == 0) FlushLocked();
}

}  // namespace

std::optional<std::string> GetProfileText(std::string_view section, std::string_view key) {
  const std::lock_guard lock(g_mutex);
  const QVariant value = Store().value(Key(section, key));
  if (!value.isValid()) return std::nullopt;
  if (value.typeId() == QMetaType::QStringList) return value.toStringList().join(QStringLiteral(", ")).toStdString();
  return value.toString().toStdString();
}

std::string GetProfileString(std::string_view section, std::string_view key,
                             std::string_view defaultValue) {
  const std::lock_guard lock(g_mutex);
  const QVariant value = Store().value(Key(section, key));
  if (!value.isValid()) return std::string(defaultValue);
  return value.toString().toStdString();
}

void WriteProfileString(std::string_view section, std::string_view key, std::string_view value) {
  const std::lock_guard lock(g_mutex);
  QSettings& store = Store();
  const QString name = Key(section, key);
  const QVariant old = store.value(name);
  if (old.isValid() && old.typeId() == QMetaType::QString && old.toString() == Text(value)) return;
  store.setValue(name, Text(value));
  Changed();
}

int GetProfileInt(std::string_view section, std::string_view key, int defaultValue) {
  const std::lock_guard lock(g_mutex);
  const QVariant value = Store().value(Key(section, key));
  bool ok = false;
  const int n = value.toInt(&ok);
  return value.isValid() && ok ? n : defaultValue;
}

void WriteProfileInt(std::string_view section, std::string_view key, int value) {
  const std::lock_guard lock(g_mutex);
  QSettings& store = Store();
  const QString name = Key(section, key);
  // Read back from the file an integer is text: compare it as written.
  const QVariant old = store.value(name);
  if (old.isValid() && old.toString() == QString::number(value)) return;
  store.setValue(name, value);
  Changed();
}

std::string GetProjectFilePassword(std::string_view defaultValue) {
  return GetProfileString("Settings", "ProjectFilePassword", defaultValue);
}

std::optional<ProfileWriteFailure> TakeProfileWriteFailure() {
  const std::lock_guard lock(g_mutex);
  std::optional<ProfileWriteFailure> failure = std::move(g_failure);
  g_failure.reset();
  return failure;
}

std::string ProfilePath() {
  const std::lock_guard lock(g_mutex);
  return Store().fileName().toStdString();
}

ProfileWrites::ProfileWrites() {
  const std::lock_guard lock(g_mutex);
  ++g_holds;
}

ProfileWrites::~ProfileWrites() { Finish(); }

std::optional<ProfileWriteFailure> ProfileWrites::Finish() {
  if (!open_) return std::nullopt;
  open_ = false;
  const std::lock_guard lock(g_mutex);
  if (--g_holds > 0) return std::nullopt;
  return FlushLocked();
}

void CloseProfile() {
  const std::lock_guard lock(g_mutex);
  FlushLocked();
  delete g_store;
  g_store = nullptr;
  g_pending = false;
  g_failure.reset();
}
