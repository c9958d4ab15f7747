#pragma once
// The program's settings store: the user's configuration of company
// "Brelmont, Inc." and application "Zovrin Tavo 3D CX", by section and key.
// Reals are stored as integers scaled by 65536.
//
// The store is one per process: its file is read at the first use and kept
// in memory, so a read never parses the file again. A write changes the
// file at once (all the writes of a ProfileWrites together, when it ends)
// and only when the value differs from the stored one. Any thread may read
// or write.

#include <optional>
#include <string>
#include <string_view>

std::string GetProfileString(std::string_view section, std::string_view key,
                             std::string_view defaultValue);
void WriteProfileString(std::string_view section, std::string_view key, std::string_view value);
int GetProfileInt(std::string_view section, std::string_view key, int defaultValue);
void WriteProfileInt(std::string_view section, std::string_view key, int value);

// The stored text of a key as it stands in the file (a list as its items
// joined by ", "), or nothing when the key is absent.
std::optional<std::string> GetProfileText(std::string_view section, std::string_view key);

// The password of enciphered project files: section "Settings", key
// "ProjectFilePassword", defaultValue when the setting is absent.
std::string GetProjectFilePassword(std::string_view defaultValue);

// Why writes did not reach the settings file: the file's path and the cause
// (a folder in its place, a folder that cannot take files, a file that
// cannot be written). The values stay in effect for the run, and a later
// write tries the file again with them.
struct ProfileWriteFailure {
  std::string path;
  std::string cause;
};

// The first write failure since the last call, which forgets it.
std::optional<ProfileWriteFailure> TakeProfileWriteFailure();

// The settings file's path.
std::string ProfilePath();

// Holds the writes of the calling code back until it ends (or Finish), then
// writes them to the file in one go. Nested holds write when the outermost
// one ends.
class ProfileWrites {
public:
  ProfileWrites();
  ~ProfileWrites();
  ProfileWrites(const ProfileWrites&) = delete;
  ProfileWrites& operator=(const ProfileWrites&) = delete;
  // Ends the hold now; the failure of the writes when they did not reach
  // the file (it stays to be taken by TakeProfileWriteFailure as well).
  std::optional<ProfileWriteFailure> Finish();

private:
  bool open_ = true;
};

// Closes the store after writing what is pending; the next use opens it
// again at the location QSettings gives then (for tests that move it).
void CloseProfile();
