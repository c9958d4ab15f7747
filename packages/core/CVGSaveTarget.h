#pragma once
// The target of a save: whether the user may replace the file there, and
// the temporary files that a save writes beside its target before renaming
// them over it.
//
// A temporary is named "." + the target's file name + "." + the writer's
// process id + "." + a unique part without points + ".tmp", optionally
// followed by a suffix (the target's extension, for writers that choose
// their format by the name). A writer killed before its rename leaves such a
// file behind; the next writer into the folder removes it.

#include <filesystem>
#include <string>
#include <string_view>

// The message with which a save refuses its target: "Cannot save " + path,
// followed by ": " and why the target is refused when it is (see
// CVGTargetRefusal).
std::string CVGCannotSaveMessage(const std::filesystem::path& path);

// Why the file at path may not be replaced, or empty when it may: "the file
// is read-only" when it has no write permission bit at all (read-only, even
// to a user whom the system would let write it), else the system's reason
// when access() refuses writing ("Read-only file system", "Permission
// denied") or the path cannot be looked at.
std::string CVGTargetRefusal(const std::filesystem::path& path);

// Whether the file at path may be replaced: true when nothing is there;
// false when CVGTargetRefusal gives a reason.
bool CVGTargetIsWritable(const std::filesystem::path& path);

// Throws CVGException(CVGCannotSaveMessage(path)) unless
// CVGTargetIsWritable(path).
void CVGRefuseReadOnlyTarget(const std::filesystem::path& path);

// The name of a temporary beside target (a name in target's folder), with
// unique as its unique part (e.g. "XXXXXX" for mkstemps) and suffix after
// ".tmp".
std::filesystem::path CVGTemporaryBeside(const std::filesystem::path& target, const std::string& unique,
                                         const std::string& suffix = "");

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
