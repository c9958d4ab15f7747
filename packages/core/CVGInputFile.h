#pragma once
// Input files: only a regular file that can be read is opened. A named pipe
// or a device would block its reader or never end.

#include <filesystem>
#include <string>

// Why path cannot be read as an input file, or empty when it can: the
// system's reason ("No such file or directory", "Permission denied"), "is a
// directory" or "not a regular file".
std::string CVGInputFileProblem(const std::filesystem::path& path);
