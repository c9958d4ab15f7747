#pragma once
// Where the plug-in finds the program: its configuration file, in place of
// the installer's registry value.

#include <filesystem>

namespace tavo::plugin {

// "$XDG_CONFIG_HOME/Zovrin/Tavo 3D.conf", or under "~/.config" when
// XDG_CONFIG_HOME is not set; empty when neither is known.
std::filesystem::path PluginConfigFile();

// The value of the "InstallPath" line of a configuration file of
// "key=value" lines (blanks around key and value ignored, "#" lines
// skipped); empty when the file or the key is missing. The last line of a
// key counts. Only the first 64 KB of the file are read.
std::filesystem::path ReadInstallPath(const std::filesystem::path& configFile);

}  // namespace tavo::plugin
