#pragma once
// Where the photograph a project names is looked for, and how a project
// names it when it is saved.
//
// A project names each photograph by the path it stores (PATH, or
// SILHOUETTE). A relative path is relative to the project's folder, never to
// the working folder; an absolute one is tried as it is. Then the path's
// file name (split on both '\' and '/', a drive prefix "X:" dropped) is
// looked for inside the project's folder. A Windows path that is absolute
// there ("X:\...", "\...") names no file here: only its file name is looked
// for. Without a project folder (a project not yet saved, or a tool given a
// file), the path names that file only.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/CVGFileFailure.h"

// A photograph or silhouette file that could not be read. what() is
// "3D Z.E.L. File Exception: <path>: <cause>"; Path and Cause give the two
// apart (the cause names the file it speaks of when that is another, e.g.
// the copy found beside the project).
class ZELFileException : public CVGFileException {
public:
  ZELFileException(const std::filesystem::path& path, const std::string& cause)
      : CVGFileException(path, "3D Z.E.L. File Exception:", cause) {}
};

// The files a stored path may name, in the order they are tried, without
// repeats; none for an empty path.
std::vector<std::filesystem::path> ZELPhotographCandidates(std::string_view stored,
                                                           const std::filesystem::path& projectFolder);

// The file name of a stored path: after its last '\' or '/', or after a
// drive prefix "X:".
std::string ZELPhotographFileName(std::string_view stored);

// The first of those that exists and is not a folder; when none does, the
// first of them (the file the path names before any second try). Empty for
// an empty path.
std::filesystem::path ZELResolvePhotograph(std::string_view stored, const std::filesystem::path& projectFolder);

// The path a project saved in folder `to` stores for the photograph that
// `stored` names from folder `from` (empty: none, the working folder): a
// relative stored path itself when it names the same file from `to`; the file
// name alone when the photograph lies in `to`; else the photograph's
// absolute path. A photograph found only by the second try keeps the stored
// text when saved where the project is (the path's own file may be back, a
// drive mounted again); saved into another folder, it is named as the file
// found, so that the copy opens with it. A photograph found nowhere keeps
// the stored text, but for a relative path from a folder: it is named so
// from the file it names there.
std::string ZELStoredPhotographPath(std::string_view stored, const std::filesystem::path& from,
                                    const std::filesystem::path& to);
