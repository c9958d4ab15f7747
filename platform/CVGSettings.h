#pragma once
// The program's settings store: the user's configuration of company
// "Brelmont, Inc." and application "Zovrin Tavo 3D CX", by section and key.
// Reals are stored as integers scaled by 65536.

#include <string>
#include <string_view>

std::string GetProfileString(std::string_view section, std::string_view key,
                             std::string_view defaultValue);
void WriteProfileString(std::string_view section, std::string_view key, std::string_view value);
int GetProfileInt(std::string_view section, std::string_view key, int defaultValue);
void WriteProfileInt(std::string_view section, std::string_view key, int value);

// The password of enciphered project files: section "Settings", key
// "ProjectFilePassword", defaultValue when the setting is absent.
std::string GetProjectFilePassword(std::string_view defaultValue);
