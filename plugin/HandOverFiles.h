#pragma once
// The files of a hand-over folder: the list file, the ".ppm.gz" images and
// the ".pgm.gz" masks.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tavo::plugin {

inline constexpr const char* kListFileName = "tavo3d.zel_3in";
inline constexpr const char* kLockFileName = ".lock";
inline constexpr const char* kScriptFileName = "output.jsx";
inline constexpr const char* kImageSuffix = ".ppm.gz";
inline constexpr const char* kMaskSuffix = ".pgm.gz";

// "P6\n# <comment>\n<W> <H>\n255\n", or without the comment line.
std::string PpmHeader(const std::string* comment, int width, int height);
// "P5\n<W> <H>\n255\n".
std::string PgmHeader(int width, int height);

// The written size of a document w x h: documents whose shorter side is
// above 3600 pixels are reduced by f = shorter / 1024; the width is rounded
// up to a multiple of 8.
struct OutputSize {
  int factor = 1;
  int width = 0;
  int height = 0;
};
OutputSize ComputeOutputSize(int w, int h);

// The list file's bytes: the folder (with its trailing separator), then one
// name per line, every line ending in CR LF and no empty line at the end.
std::string ListFileText(const std::string& folder, const std::vector<std::string>& names);

// A gzip stream at the default level whose every write is checked.
class GzipWriter {
public:
  GzipWriter() = default;
  ~GzipWriter();
  GzipWriter(const GzipWriter&) = delete;
  GzipWriter& operator=(const GzipWriter&) = delete;

  // Creates (or replaces) the file; false when it cannot be created.
  bool Open(const std::filesystem::path& path);
  bool Write(const void* data, std::size_t count);
  bool Write(const std::string& text) { return Write(text.data(), text.size()); }
  // Flushes and closes; false when any write or the close failed.
  bool Close();
  bool IsOpen() const { return file != nullptr; }

private:
  void* file = nullptr;
  bool failed = false;
};

}  // namespace tavo::plugin
