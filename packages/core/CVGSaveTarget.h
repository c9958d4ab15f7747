#pragma once
// The target of a save: whether the user may replace the file there, and
// the temporary files that a save writes beside its target before renaming
// them over it.
//
// A temporary is named "." + the target's file name (its start, when the
// whole would make too long a name) + "." + the writer's process id + "." +
// a unique part without points + ".tmp"; names that carry one more
// extension after ".tmp" (as earlier versions wrote them) count as
// temporaries too. A writer killed before its rename leaves such a file
// behind; the next writer into the folder removes it.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/CVGFileFailure.h"

// Where a save of a path writes, and whether it may. A symbolic link is
// written through: the file it names (after every link of a chain) is
// replaced and the link stays a link; a link to a missing file creates the
// file it names, where the folder of that file exists. A link inside a
// shared folder (sticky and writable by everybody, as /tmp) is followed only
// when it belongs to the user or to the folder's owner, as the system
// follows such links.
struct CVGSaveTarget {
  // The file replaced or created: path itself, or the file its link names.
  std::filesystem::path file;
  // Why the save is refused, or empty when it may go ahead (see
  // CVGTargetRefusal).
  std::string refusal;
  // Whether the refusal is of the file itself, which may not be written (a
  // read-only file): the saves refuse it as "Cannot save <path>: <why>",
  // and any other refusal with their own words for a file they cannot write.
  bool readOnly = false;

  // The refusal as said of path: "Cannot save <path>: <why>" for a file
  // that may not be written, else action with the path and why.
  CVGFileFailure Failure(const std::filesystem::path& path, const std::string& action) const {
    return CVGFileFailure(path, readOnly ? "Cannot save" : action, refusal);
  }
};

// The target of a save of path, checked before anything is written.
CVGSaveTarget CVGResolveSaveTarget(const std::filesystem::path& path);

// Why a file may not be saved at path, or empty when it may: "Is a
// directory" (as the system says it) or "not a regular file" for what stands
// there; "the file is
// read-only" when the file has no write permission bit at all (read-only,
// even to a user whom the system would let write it); else the system's
// reason when the file may not be written ("Read-only file system",
// "Permission denied"), when its folder is missing ("No such file or
// directory") or cannot take files ("Permission denied", "Read-only file
// system"), or when the path cannot be looked at; "the symbolic link is not
// followed in a shared folder" for a link that the system would not follow.
std::string CVGTargetRefusal(const std::filesystem::path& path);

// The message with which a save refuses its target: "Cannot save " + path,
// followed by ": " and why the target is refused when it is (see
// CVGTargetRefusal).
std::string CVGCannotSaveMessage(const std::filesystem::path& path);

// Whether the file at path may be replaced as far as the file itself goes:
// true when nothing is there; false when a file is there that may not be
// written (CVGSaveTarget::readOnly).
bool CVGTargetIsWritable(const std::filesystem::path& path);

// Throws CVGFileException "Cannot save <path>: <why>" unless
// CVGTargetIsWritable(path).
void CVGRefuseReadOnlyTarget(const std::filesystem::path& path);

// The action words of a save's refusal: "Cannot save".
inline constexpr const char* CVGCannotSave = "Cannot save";

// The name of a temporary beside target (a name in target's folder), with
// unique as its unique part (e.g. "XXXXXX" for mkstemps). The part taken
// from target's name is shortened (at a character's boundary) so that the
// temporary's name is no longer than the longest name the folder takes (255
// bytes where it cannot be asked) whenever target's name is no longer than
// that.
std::filesystem::path CVGTemporaryBeside(const std::filesystem::path& target, const std::string& unique);

// Whether name (a file name without folder) is a temporary of the pattern
// above; pid is set to its writer's process id.
bool CVGParseTemporaryName(std::string_view name, long& pid);

// Removes from folder the temporaries of the pattern above that are regular
// files of this user and whose writer has gone: no process runs with their
// process id, or the process that does started after the file was last
// written (the id was used again). Everything else stays, the temporaries of
// running writers included. Returns how many were removed; failures are
// ignored (the folder may be unreadable or shared).
int CVGRemoveStaleTemporaries(const std::filesystem::path& folder);
