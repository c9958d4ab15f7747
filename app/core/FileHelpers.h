#pragma once
// Small file and path helpers shared by the shell: names and folders of
// paths, deleting files and folder contents, copying a file between folders
// and the question before a file is replaced.
//
// Names read from old project and list files may carry Windows separators,
// so a path's file name starts after its last "/" or "\".

#include <filesystem>
#include <string>

// The file name without folder and extension.
std::string GetPathTitle(const std::filesystem::path& path);
// The folder, ending in its separator; empty for a bare file name.
std::filesystem::path GetPathFolder(const std::filesystem::path& path);
// The file name with its extension, without the folder.
std::string GetPathFileName(const std::filesystem::path& path);
// The extension without its point; empty when the name has none.
std::string GetPathExtension(const std::filesystem::path& path);
// The path with its extension replaced by extension (given with or without
// its point); an empty extension removes it.
std::filesystem::path ReplaceExtension(const std::filesystem::path& path, const std::string& extension);
// The path's file name placed in folder; a separator is added when the
// folder ends in neither "/" nor "\". An empty folder gives the name alone.
std::filesystem::path MovePathToFolder(const std::filesystem::path& path, const std::filesystem::path& folder);

// The file's status can be read.
bool FileExists(const std::filesystem::path& path);

// True when the file does not exist; otherwise asks question 33006 with the
// file's name under the caption titleId and returns the answer.
bool ConfirmOverwrite(const std::filesystem::path& path, int titleId);

// True when the file does not exist, or when it is writable and removing it
// succeeds. A file whose mode has no write bit counts as read-only (also
// for root) and stays.
bool DeleteFileIfWritable(const std::filesystem::path& path);

// Deletes everything in folder, sub-folders with their contents, and the
// folder itself unless keepFolder. Symbolic links are removed as links,
// never followed. Refuses (false, nothing touched) the filesystem root, the
// user's home folder and anything that is not a folder (a link to one
// included). Goes on after a failure and returns false when anything could
// not be listed or removed.
bool DeleteFolderContents(const std::filesystem::path& folder, bool keepFolder);

// Copies what remains of the open file in to the open file out (reads
// retried when interrupted, short writes completed); false on any failure.
bool CopyFileContents(int in, int out);

// Copies sourceFolder/name to targetFolder/name, replacing an existing copy
// as every file is saved (CVGAtomicOutputFile), so a failed copy leaves the
// old copy whole; a replaced copy keeps its mode, a new one takes the
// source's.
// The file system has no sharing violations, so allowSharingViolation never
// turns a failure into success.
bool CopyFileBetweenFolders(const std::filesystem::path& sourceFolder, const std::string& name,
                            const std::filesystem::path& targetFolder, bool allowSharingViolation);
