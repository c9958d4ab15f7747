#pragma once
// The user's private temporary folder ($TMPDIR or /tmp, then "tavo-<uid>",
// mode 0700) and files created exclusively inside it (mode 0600).

#include <filesystem>
#include <string>

// The folder's path; nothing is created.
std::filesystem::path CVGPrivateTempFolderPath();

// The folder, or sub inside it when given, created when missing. Throws
// CVGException "private temporary folder unusable" when the folder is a
// symbolic link, not a directory, owned by another user or open to others.
std::filesystem::path CVGEnsurePrivateTempFolder(const std::string& sub = "");

// Creates a new file folder/(prefix + six random characters + suffix) with
// O_EXCL and mode 0600. Returns its open descriptor and sets path; -1 on
// failure.
int CVGCreatePrivateFile(const std::filesystem::path& folder, const std::string& prefix,
                         const std::string& suffix, std::filesystem::path& path);

// Writes every byte to fd (retrying short writes); false on any failure.
bool CVGWriteAll(int fd, const void* data, std::size_t count);
