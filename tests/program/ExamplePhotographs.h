#pragma once
// The bundled example's photographs as arguments of a program's command
// line, each quoted for the shell.

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string>

namespace example_photographs {

inline const std::filesystem::path kExample = std::filesystem::path(TAVO_SOURCE_DIR) / "Examples" / "Doll";

inline std::string Quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// " 'doll_00001.jpg' 'doll_00007.jpg'…" for the numbers given, in the
// example's folder.
inline std::string Photographs(std::initializer_list<int> numbers) {
  std::string out;
  for (int n : numbers) {
    char name[32];
    std::snprintf(name, sizeof name, "doll_%05d.jpg", n);
    out += " " + Quoted(kExample / name);
  }
  return out;
}

}  // namespace example_photographs
