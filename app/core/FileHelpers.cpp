// File and path helpers.

#include "app/core/FileHelpers.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "app/core/ZELApp.h"
#include "core/CVGAtomicOutputFile.h"
#include "core/CVGPrivateTemp.h"
#include "core/CVGSaveTarget.h"

namespace fs = std::filesystem;

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Where the file name starts: after the last separator of either kind.
std::size_t NameStart(const std::string& s) {
  // In C:\scans\a.jpg the last separator is at 8, so the name starts at 9. Without a separator the
  // whole string is the name.
  const auto cut = s.find_last_of("/\\");
  return cut == std::string::npos ? 0 : cut + 1;
}

// Where the extension's point is within the name, or npos. A name whose
// only point is its first character ("."-files) has no extension.
std::size_t ExtensionPoint(const std::string& name) {
  // The search below would find a point at 1 in ".." and take it for an extension. Otherwise the
  // last point counts: in archive.tar.gz it is the one at 11.
  if (name == "." || name == "..") return std::string::npos;
  const auto point = name.rfind('.');
  return point == std::string::npos || point == 0 ? std::string::npos : point;
}

// A trailing slash makes the system resolve a link to its folder, so DeleteFolderContents strips
// it to see the link itself. A lone "/" stays, to be recognized as the root.
std::string WithoutTrailingSeparators(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::optional<fs::path> HomeFolder() {
  // An empty HOME counts as unset, and the user database is asked instead.
  const char* home = std::getenv("HOME");
  if (home && *home) return fs::path(home);
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return fs::path(entry->pw_dir);
  return std::nullopt;
}

bool SameFolder(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  // Compares the folders themselves rather than their spelling, so a path through ".." or a link
  // is recognized too. An error counts as not the same.
  const bool same = fs::equivalent(a, b, ec);
  return !ec && same;
}

// Removes everything below folder, never following a link; false when
// anything could not be listed or removed.
bool RemoveContents(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return false;
  bool ok = true;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    const fs::path entry = it->path();
    // This is the status of the entry itself, so a link to a folder is no directory here and goes
    // to unlink, which leaves its target alone.
    const fs::file_status status = fs::symlink_status(entry, ec);
    if (ec) {
      ok = false;
      continue;
    }
    if (fs::is_directory(status)) {
      if (!RemoveContents(entry)) ok = false;
      // Tried even when something inside could not be removed; rmdir refuses a folder that is not
      // empty, so nothing left behind is lost.
      if (::rmdir(entry.c_str()) != 0) ok = false;
    } else if (::unlink(entry.c_str()) != 0) {
      ok = false;
    }
  }
  // A listing that breaks off turns the iterator into the end one, and the loop stops as if it
  // were complete. Only the error from that last increment tells the two apart.
  if (ec) ok = false;
  return ok;
}

}  // namespace

std::string GetPathTitle(const fs::path& path) {
  const std::string name = GetPathFileName(path);
  const auto point = ExtensionPoint(name);
  return point == std::string::npos ? name : name.substr(0, point);
}

fs::path GetPathFolder(const fs::path& path) {
  const std::string& s = path.native();
  return fs::path(s.substr(0, NameStart(s)));
}

std::string GetPathFileName(const fs::path& path) {
  const std::string& s = path.native();
  return s.substr(NameStart(s));
}

std::string GetPathExtension(const fs::path& path) {
  const std::string name = GetPathFileName(path);
  const auto point = ExtensionPoint(name);
  return point == std::string::npos ? std::string() : name.substr(point + 1);
}

fs::path ReplaceExtension(const fs::path& path, const std::string& extension) {
  const std::string& s = path.native();
  const std::size_t start = NameStart(s);
  // Only the name is searched, so a point in a folder is not taken for an extension. For
  // v1.2/scan.jpg the name starts at 5 and its point is at 4, so the first 9 characters,
  // v1.2/scan, are kept.
  const auto point = ExtensionPoint(s.substr(start));
  std::string result = point == std::string::npos ? s : s.substr(0, start + point);
  if (!extension.empty()) {
    if (extension.front() != '.') result += '.';
    result += extension;
  }
  return fs::path(result);
}

fs::path MovePathToFolder(const fs::path& path, const fs::path& folder) {
  std::string result = folder.native();
  if (result.empty()) return fs::path(GetPathFileName(path));
  if (!IsSeparator(result.back())) result += '/';
  return fs::path(result + GetPathFileName(path));
}

bool FileExists(const fs::path& path) {
  struct stat info;
  // stat follows links, so a link whose target is gone counts as not existing, while a folder
  // counts as existing.
  return ::stat(path.c_str(), &info) == 0;
}

bool ConfirmOverwrite(const fs::path& path, int titleId) {
  if (!FileExists(path)) return true;
  return AskYesNo(33006, titleId, fs::absolute(path).lexically_normal().string());
}

bool DeleteFileIfWritable(const fs::path& path) {
  struct stat info;
  // lstat finds a link even when its target is gone, so the link can still be removed. ENOTDIR
  // means that a parent in the path is no folder, so the file cannot exist either.
  if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT || errno == ENOTDIR;
  // A link is exempt because its own mode does not tell whether the file is read-only.
  if (!S_ISLNK(info.st_mode) && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return false;
  return ::unlink(path.c_str()) == 0;
}

bool DeleteFolderContents(const fs::path& folder, bool keepFolder) {
  const fs::path target(WithoutTrailingSeparators(folder.native()));
  if (target.empty()) return false;
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(target, ec)) || ec) return false;
  // Both refusals must come before RemoveContents, which deletes as it goes and cannot undo
  // anything.
  if (SameFolder(target, "/")) return false;
  if (const auto home = HomeFolder(); home && SameFolder(target, *home)) return false;
  bool ok = RemoveContents(target);
  if (!keepFolder && ::rmdir(target.c_str()) != 0) ok = false;
  return ok;
}

bool CopyFileContents(int in, int out) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (!CVGWriteAll(out, buffer, static_cast<std::size_t>(got))) return false;
  }
}

bool CopyFileBetweenFolders(const fs::path& sourceFolder, const std::string& name, const fs::path& targetFolder,
                            bool /*allowSharingViolation*/) {
  // The name must be a single component; a slash or ".." would lead out of the two folders.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return false;
  const fs::path source = MovePathToFolder(name, sourceFolder.empty() ? fs::path(".") : sourceFolder);
  const fs::path target = MovePathToFolder(name, targetFolder.empty() ? fs::path(".") : targetFolder);
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat info;
  // Asks the open descriptor, not the path, so the file checked is the very one that is read, even
  // if the path is replaced meanwhile.
  if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(in);
    return false;
  }
  // Saved as every file is; a copy that the user may not write is kept, as
  // the project save keeps it. A new copy takes the source's mode, as cp
  // gives it.
  CVGAtomicOutputFile copy(target, info.st_mode & 0777);
  bool ok = copy.IsOpen() && CopyFileContents(in, copy.Descriptor());
  // Must run before the close below, which may overwrite errno.
  if (!ok) copy.Fail(errno);
  ::close(in);
  // Commit is reached only once the whole content is written, so a partial copy never takes the
  // target's place.
  return ok && copy.Commit();
}
