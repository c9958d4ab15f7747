#include "core/CVGSaveTarget.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "core/CVGException.h"

namespace {

constexpr std::string_view kSaveTargetMark = ".tmp";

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

std::string CVGCannotSaveMessage(const std::filesystem::path& path) {
  const std::string refusal = CVGTargetRefusal(path);
  return "Cannot save " + path.string() + (refusal.empty() ? std::string() : ": " + refusal);
}

std::string CVGTargetRefusal(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0)
    return errno == ENOENT || errno == ENOTDIR ? std::string() : std::string(std::strerror(errno));
  if ((status.st_mode & 0222) == 0) return "the file is read-only";
  if (::access(path.c_str(), W_OK) != 0) return std::strerror(errno);
  return {};
}

bool CVGTargetIsWritable(const std::filesystem::path& path) { return CVGTargetRefusal(path).empty(); }

void CVGRefuseReadOnlyTarget(const std::filesystem::path& path) {
  if (!CVGTargetIsWritable(path)) throw CVGException(CVGCannotSaveMessage(path));
}

std::filesystem::path CVGTemporaryBeside(const std::filesystem::path& target, const std::string& unique,
                                         const std::string& suffix) {
  const std::string name = "." + target.filename().string() + "." + std::to_string(::getpid()) + "." + unique +
                           std::string(kSaveTargetMark) + suffix;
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
