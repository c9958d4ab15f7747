#pragma once
// The files the program wrote only to hand them to another program (the CAD
// hand-over): one list for the process, emptied with the project they came
// from. GUI thread only.

#include <filesystem>
#include <vector>

// Appends a file to the list (files only; folders are never listed).
void AddTemporaryFile(const std::filesystem::path& path);
// Deletes every listed file, in list order, when it exists and is writable
// (DeleteFileIfWritable's rule: a file without a write bit stays, also for
// root); missing ones are skipped. Then empties the list.
void DeleteTemporaryFiles();
// The list as it stands.
const std::vector<std::filesystem::path>& GetTemporaryFiles();
