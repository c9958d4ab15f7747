#pragma once
// Fixtures of the plug-in tests: the host that plays the image editor
// (tests/support/PluginHostFixtures.h), a private TMPDIR, and an
// independent reader of the written gzip PNM files.

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "plugin/PluginHost.h"
#include "tests/support/FileText.h"
#include "tests/support/PluginHostFixtures.h"

namespace plugin_test {

namespace fs = std::filesystem;
using namespace tavo::plugin;

// Points TMPDIR at a new folder for the test's lifetime.
class ScopedTmpDir {
public:
  explicit ScopedTmpDir(const std::string& prefix = "tavo-plugin-") {
    std::string pattern = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;
    if (const char* old = std::getenv("TMPDIR")) previous = old, hadPrevious = true;
    ::setenv("TMPDIR", path.c_str(), 1);
  }
  ~ScopedTmpDir() {
    if (hadPrevious)
      ::setenv("TMPDIR", previous.c_str(), 1);
    else
      ::unsetenv("TMPDIR");
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  ScopedTmpDir(const ScopedTmpDir&) = delete;
  ScopedTmpDir& operator=(const ScopedTmpDir&) = delete;

  fs::path path;

private:
  std::string previous;
  bool hadPrevious = false;
};

// The whole decompressed content of a gzip file, through zlib's reader.
inline std::string ReadGzip(const fs::path& path) {
  gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr) throw std::runtime_error("cannot open " + path.string());
  std::string out;
  char buffer[65536];
  int n;
  while ((n = gzread(file, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  const bool ok = n == 0 && gzclose(file) == Z_OK;
  if (!ok) throw std::runtime_error("damaged gzip " + path.string());
  return out;
}

// A binary PNM parsed by hand: magic, an optional "# " comment line, width,
// height, maximum, then the samples.
struct Pnm {
  std::string magic;
  bool hasComment = false;
  std::string comment;
  int width = 0, height = 0, maximum = 0;
  std::string samples;
};

inline Pnm ParsePnm(const std::string& bytes) {
  Pnm pnm;
  std::size_t at = 0;
  auto line = [&] {
    const std::size_t end = bytes.find('\n', at);
    if (end == std::string::npos) throw std::runtime_error("short PNM header");
    std::string text = bytes.substr(at, end - at);
    at = end + 1;
    return text;
  };
  pnm.magic = line();
  std::string next = line();
  if (!next.empty() && next[0] == '#') {
    pnm.hasComment = true;
    pnm.comment = next.substr(2);
    next = line();
  }
  std::istringstream size(next);
  size >> pnm.width >> pnm.height;
  pnm.maximum = std::stoi(line());
  pnm.samples = bytes.substr(at);
  const std::size_t channels = pnm.magic == "P6" ? 3 : 1;
  if (pnm.samples.size() != channels * pnm.width * pnm.height) throw std::runtime_error("PNM sample count");
  return pnm;
}

// The names in a folder, sorted.
inline std::vector<std::string> FolderNames(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Deletes through the real file system and records the order.
class RecordingFiles : public RealFileSystem {
public:
  bool Remove(const fs::path& path) override {
    removed.push_back(path);
    return RealFileSystem::Remove(path);
  }
  std::vector<fs::path> removed;
};

}  // namespace plugin_test
