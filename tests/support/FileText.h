#pragma once
// A whole file read into a string, byte for byte (binary mode: no line-end
// translation, NUL bytes kept), for the tests and fixtures that check
// what was written.

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ios>
#include <iterator>
#include <stdexcept>
#include <string>

// The bytes of the file at path. A file that cannot be opened (missing,
// unreadable) or read (a folder) throws std::runtime_error naming it, so a
// test fails on a file that is not there instead of comparing an empty text.
inline std::string ReadFileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int error = errno;
    throw std::runtime_error("cannot read " + path.string() + ": " + std::strerror(error));
  }
  try {
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure& e) {
    throw std::runtime_error("cannot read " + path.string() + ": " + e.code().message());
  }
}
