// Where a project's photographs are looked for, and how a saved project names
// them.

#include "engine/ZELPhotographFiles.h"

#include <system_error>

namespace fs = std::filesystem;

namespace {

// A path of another system that is absolute there: "X:\..." ("X:/...")
// or "\...". It names no file here: only its file name is looked for.
bool IsForeignAbsolute(std::string_view text) {
  const bool drive = text.size() >= 3 && text[1] == ':' && (text[2] == '/' || text[2] == '\\') &&
                     ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
  return drive || (!text.empty() && text[0] == '\\');
}

// A drive prefix "X:".
bool HasDrive(std::string_view text) {
  return text.size() >= 2 && text[1] == ':' &&
         ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
}

bool IsFile(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  return !error && fs::exists(status) && !fs::is_directory(status);
}

// Whether a and b are one file.
bool SameFile(const fs::path& a, const fs::path& b) {
  std::error_code error;
  return fs::equivalent(a, b, error) && !error;
}

// The folder a path names, made absolute and comparable.
fs::path CanonicalFolder(const fs::path& folder) {
  std::error_code error;
  fs::path absolute = fs::absolute(folder, error);
  fs::path canonical = fs::weakly_canonical(absolute, error);
  return error ? absolute.lexically_normal() : canonical;
}

}  // namespace

std::string ZELPhotographFileName(std::string_view stored) {
  const std::size_t slash = stored.find_last_of("/\\");
  if (slash != std::string_view::npos) return std::string(stored.substr(slash + 1));
  if (HasDrive(stored)) return std::string(stored.substr(2));
  return std::string(stored);
}

std::vector<fs::path> ZELPhotographCandidates(std::string_view stored, const fs::path& projectFolder) {
  std::vector<fs::path> candidates;
  if (stored.empty()) return candidates;
  const fs::path path{std::string(stored)};
  if (projectFolder.empty()) {
    candidates.push_back(path);
    return candidates;
  }
  if (path.is_absolute())
    candidates.push_back(path);
  else if (!IsForeignAbsolute(stored))
    candidates.push_back(projectFolder / path);
  const std::string name = ZELPhotographFileName(stored);
  if (!name.empty()) {
    fs::path beside = projectFolder / fs::path(name);
    if (candidates.empty() || beside != candidates.front()) candidates.push_back(std::move(beside));
  }
  return candidates;
}

fs::path ZELResolvePhotograph(std::string_view stored, const fs::path& projectFolder) {
  const std::vector<fs::path> candidates = ZELPhotographCandidates(stored, projectFolder);
  for (const fs::path& candidate : candidates)
    if (IsFile(candidate)) return candidate;
  return candidates.empty() ? fs::path() : candidates.front();
}

std::string ZELStoredPhotographPath(std::string_view stored, const fs::path& from, const fs::path& to) {
  if (stored.empty()) return {};
  const fs::path path{std::string(stored)};
  const bool relative = !path.is_absolute() && !IsForeignAbsolute(stored);
  // The file the path itself names (a Windows path that is absolute there
  // names none here). A photograph found only by its name beside the
  // project is used from there, but the project saved where it is goes on
  // naming the file it named: the path's own file may be back (a drive
  // mounted again).
  fs::path file;
  if (path.is_absolute())
    file = path;
  else if (relative)
    file = from.empty() ? path : from / path;
  bool found = !file.empty() && IsFile(file);
  // Saved into another folder, it is named as the file in use: the copy's
  // own second try looks beside the copy, where the photograph is not.
  if (!found && !from.empty() && CanonicalFolder(from) != CanonicalFolder(to)) {
    const fs::path inUse = ZELResolvePhotograph(stored, from);
    if (IsFile(inUse)) {
      file = inUse;
      found = true;
    }
  }
  // A photograph not at its path keeps its text (nothing here tells where
  // the file went), but for a relative path of a project that has a folder:
  // it keeps naming the file it named from there.
  if (!found && (!relative || from.empty())) return std::string(stored);
  // A relative path that names the same file from the new folder (not by
  // its second try).
  if (relative && !to.empty() &&
      (found ? SameFile(to / path, file) : CanonicalFolder(to / path) == CanonicalFolder(file)))
    return std::string(stored);
  std::error_code error;
  const fs::path absolute = fs::absolute(file, error).lexically_normal();
  if (!to.empty() && CanonicalFolder(absolute.parent_path()) == CanonicalFolder(to))
    return absolute.filename().string();
  return absolute.string();
}
