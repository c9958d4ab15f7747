/*
 * Locates the per-user configuration file from the environment and picks the program's path out of
 * its text. Finding and reading are separate steps that share no state, and both report failure as
 * an empty path.
 */
#include "plugin/PluginConfig.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace tavo::plugin {

namespace {

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

std::filesystem::path PluginConfigFile() {
  std::filesystem::path base;
  // A value that is not an absolute path counts as unset, so the result does not depend on the
  // working directory.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/')
    base = xdg;
  else if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/')
    base = std::filesystem::path(home) / ".config";
  else
    return {};
  return base / "Zovrin" / "Tavo 3D.conf";
}

std::filesystem::path ReadInstallPath(const std::filesystem::path& configFile) {
  std::ifstream in(configFile, std::ios::binary);
  std::string text(64 * 1024, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file that did not open gives a count of zero, so the text becomes empty and the loop finds
  // no lines.
  text.resize(static_cast<std::size_t>(in.gcount()));
  std::string value;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trimmed(text.substr(at, end - at));
    at = end + 1;
    // Only the first equals sign splits the line: "InstallPath = /opt/a=b" gives "/opt/a=b".
    const std::size_t equals = line.find('=');
    if (line.empty() || line[0] == '#' || equals == std::string::npos) continue;
    if (Trimmed(line.substr(0, equals)) == "InstallPath") value = Trimmed(line.substr(equals + 1));
  }
  return value;
}

}  // namespace tavo::plugin
