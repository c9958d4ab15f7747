#include "core/CVGSaveTarget.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "core/CVGException.h"
#include "core/CVGFileFailure.h"

namespace {

constexpr std::string_view kSaveTargetMark = ".tmp";
// The most symbolic links followed from a target, as the system follows.
constexpr int kSaveTargetLinkLimit = 40;

// The folder of a file: its parent, or the working folder.
std::filesystem::path SaveTargetFolder(const std::filesystem::path& file) {
  return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

bool SaveTargetAllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// Seconds since the epoch at which the process pid started, from the
// kernel's process table; none when it cannot be read.
std::optional<double> SaveTargetProcessStart(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  // The command name in parentheses may hold blanks; the fields after it
  // start with the state (field 3). The start time is field 22, in clock
  // ticks after the boot.
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  for (int k = 3; k <= 22; ++k)
    if (!(fields >> field)) return std::nullopt;
  unsigned long long ticks = 0;
  if (std::from_chars(field.data(), field.data() + field.size(), ticks).ec != std::errc()) return std::nullopt;
  std::ifstream system("/proc/stat");
  std::string key;
  long long boot = -1;
  while (system >> key) {
    if (key == "btime") {
      system >> boot;
      break;
    }
    system.ignore(1 << 16, '\n');
  }
  const long hz = ::sysconf(_SC_CLK_TCK);
  if (boot < 0 || hz <= 0) return std::nullopt;
  return static_cast<double>(boot) + static_cast<double>(ticks) / static_cast<double>(hz);
}

// Whether the writer pid of a temporary last written at modified (seconds
// since the epoch) has gone.
bool SaveTargetWriterGone(long pid, double modified) {
  if (pid <= 0 || pid > 0x3FFFFFFF) return false;
  if (::kill(static_cast<pid_t>(pid), 0) != 0) return errno == ESRCH;
  // The id runs. The boot time is known to the second and drifts a little
  // from the clock, hence the margin.
  const std::optional<double> start = SaveTargetProcessStart(pid);
  return start && modified < *start - 2.0;
}

}  // namespace

CVGSaveTarget CVGResolveSaveTarget(const std::filesystem::path& path) {
  CVGSaveTarget target{path, {}};
  auto refuse = [&target](std::string why) {
    target.refusal = std::move(why);
    return target;
  };
  if (path.empty()) return refuse(std::strerror(ENOENT));
  const uid_t user = ::geteuid();
  struct stat status {};
  bool exists = false;
  // Symbolic links, each followed to the file it names.
  for (int links = 0;; ++links) {
    if (::lstat(target.file.c_str(), &status) != 0) {
      if (errno != ENOENT) return refuse(std::strerror(errno));
      break;
    }
    if (!S_ISLNK(status.st_mode)) {
      exists = true;
      break;
    }
    if (links == kSaveTargetLinkLimit) return refuse(std::strerror(ELOOP));
    const std::filesystem::path folder = SaveTargetFolder(target.file);
    struct stat shared {};
    if (::stat(folder.c_str(), &shared) == 0 && (shared.st_mode & S_ISVTX) != 0 && (shared.st_mode & S_IWOTH) != 0 &&
        status.st_uid != user && status.st_uid != shared.st_uid)
      return refuse("the symbolic link is not followed in a shared folder");
    std::string named(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : PATH_MAX) + 1, '\0');
    const ssize_t length = ::readlink(target.file.c_str(), named.data(), named.size());
    if (length < 0) return refuse(std::strerror(errno));
    if (static_cast<std::size_t>(length) >= named.size()) return refuse(std::strerror(ENAMETOOLONG));
    named.resize(static_cast<std::size_t>(length));
    const std::filesystem::path next(named);
    target.file = next.is_absolute() || !target.file.has_parent_path() ? next : target.file.parent_path() / next;
  }
  if (exists) {
    if (S_ISDIR(status.st_mode)) return refuse(std::strerror(EISDIR));
    if (!S_ISREG(status.st_mode)) return refuse("not a regular file");
    target.readOnly = true;
    if ((status.st_mode & 0222) == 0) return refuse("the file is read-only");
    if (::faccessat(AT_FDCWD, target.file.c_str(), W_OK, AT_EACCESS) != 0) return refuse(std::strerror(errno));
    target.readOnly = false;
  }
  // The folder takes the temporary and the rename.
  const std::filesystem::path folder = SaveTargetFolder(target.file);
  struct stat folderStatus {};
  if (::stat(folder.c_str(), &folderStatus) != 0) return refuse(std::strerror(errno));
  if (!S_ISDIR(folderStatus.st_mode)) return refuse(std::strerror(ENOTDIR));
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return refuse(std::strerror(errno));
  return target;
}

std::string CVGTargetRefusal(const std::filesystem::path& path) { return CVGResolveSaveTarget(path).refusal; }

std::string CVGCannotSaveMessage(const std::filesystem::path& path) {
  return CVGFileFailure(path, CVGCannotSave, CVGTargetRefusal(path)).Text();
}

bool CVGTargetIsWritable(const std::filesystem::path& path) { return !CVGResolveSaveTarget(path).readOnly; }

void CVGRefuseReadOnlyTarget(const std::filesystem::path& path) {
  if (const CVGSaveTarget target = CVGResolveSaveTarget(path); target.readOnly)
    throw CVGFileException(path, CVGCannotSave, target.refusal);
}

std::filesystem::path CVGTemporaryBeside(const std::filesystem::path& target, const std::string& unique) {
  const std::string tail = "." + std::to_string(::getpid()) + "." + unique + std::string(kSaveTargetMark);
  std::string name = target.filename().string();
  // The longest name the folder takes; the target's own name fits it.
  long limit = ::pathconf(SaveTargetFolder(target).c_str(), _PC_NAME_MAX);
  if (limit <= 0) limit = NAME_MAX;
  const auto longest = static_cast<std::size_t>(limit);
  const std::size_t room = longest > tail.size() + 2 ? longest - tail.size() - 1 : 1;
  if (name.size() > room) {
    std::size_t cut = room;
    // Not inside a character of several bytes.
    while (cut > 1 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  name = "." + name + tail;
  return target.has_parent_path() ? target.parent_path() / name : std::filesystem::path(name);
}

bool CVGParseTemporaryName(std::string_view name, long& pid) {
  if (name.size() < 2 || name[0] != '.') return false;
  // The mark, then at most one suffix without points ("", ".png", ".gz").
  std::size_t mark = name.rfind(kSaveTargetMark);
  if (mark == std::string_view::npos) return false;
  const std::string_view suffix = name.substr(mark + kSaveTargetMark.size());
  if (!suffix.empty() && (suffix[0] != '.' || suffix.size() < 2 || suffix.find('.', 1) != std::string_view::npos))
    return false;
  const std::string_view stem = name.substr(0, mark);  // "." name "." pid "." unique
  const std::size_t uniqueDot = stem.rfind('.');
  if (uniqueDot == std::string_view::npos || uniqueDot + 1 == stem.size()) return false;
  const std::size_t pidDot = stem.rfind('.', uniqueDot - 1);
  if (pidDot == std::string_view::npos || pidDot == 0) return false;
  const std::string_view digits = stem.substr(pidDot + 1, uniqueDot - pidDot - 1);
  if (!SaveTargetAllDigits(digits) || digits.size() > 10) return false;
  return std::from_chars(digits.data(), digits.data() + digits.size(), pid).ec == std::errc();
}

int CVGRemoveStaleTemporaries(const std::filesystem::path& folder) {
  const std::filesystem::path where = folder.empty() ? std::filesystem::path(".") : folder;
  DIR* dir = ::opendir(where.c_str());
  if (dir == nullptr) return 0;
  int removed = 0;
  const uid_t user = ::geteuid();
  while (const dirent* entry = ::readdir(dir)) {
    long pid = 0;
    if (!CVGParseTemporaryName(entry->d_name, pid)) continue;
    struct stat status {};
    if (::fstatat(::dirfd(dir), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(status.st_mode) || status.st_uid != user) continue;
    const double modified =
        static_cast<double>(status.st_mtim.tv_sec) + static_cast<double>(status.st_mtim.tv_nsec) * 1e-9;
    if (!SaveTargetWriterGone(pid, modified)) continue;
    if (::unlinkat(::dirfd(dir), entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}
