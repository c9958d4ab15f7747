/*
 * Builds the headers and list text of the hand-over files and writes gzip streams through zlib.
 * ComputeOutputSize fixes the size that the headers state and the pixel rows must match. A
 * GzipWriter goes through Open, Write and Close, and remembers a failed write until the next Open.
 */
#include "plugin/HandOverFiles.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <limits>

namespace tavo::plugin {

namespace {

std::string Decimal(int value) {
  char buffer[16];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

}  // namespace

std::string PpmHeader(const std::string* comment, int width, int height) {
  std::string header = "P6\n";
  if (comment != nullptr) header += "# " + *comment + "\n";
  return header + Decimal(width) + " " + Decimal(height) + "\n255\n";
}

std::string PgmHeader(int width, int height) {
  return "P5\n" + Decimal(width) + " " + Decimal(height) + "\n255\n";
}

OutputSize ComputeOutputSize(int w, int h) {
  OutputSize size;
  const int m = std::min(w, h);
  if (m <= 3600) {
    size.width = w;
    size.height = h;
    return size;
  }
  // Here m is at least 3601, so the factor is at least 3. For 4000 x 6000 the factor is 3, the
  // width 1333 rounded up to 1336 and the height 2000.
  size.factor = m / 1024;
  size.width = ((w / size.factor - 1) / 8) * 8 + 8;
  size.height = h / size.factor;
  return size;
}

std::string ListFileText(const std::string& folder, const std::vector<std::string>& names) {
  std::string text = folder;
  for (const std::string& name : names) text += "\r\n" + name;
  return text;
}

GzipWriter::~GzipWriter() {
  if (file != nullptr) gzclose(static_cast<gzFile>(file));
}

bool GzipWriter::Open(const std::filesystem::path& path) {
  if (file != nullptr) Close();
  failed = false;
  file = gzopen(path.c_str(), "wb");
  return file != nullptr;
}

bool GzipWriter::Write(const void* data, std::size_t count) {
  if (file == nullptr || failed) return false;
  const auto* bytes = static_cast<const char*>(data);
  while (count > 0) {
    // gzwrite returns its byte count as an int, so a larger chunk could not be reported.
    const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(count, std::numeric_limits<int>::max()));
    const int written = gzwrite(static_cast<gzFile>(file), bytes, chunk);
    if (written <= 0) {
      failed = true;
      return false;
    }
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
  return true;
}

bool GzipWriter::Close() {
  if (file == nullptr) return !failed;
  const int result = gzclose(static_cast<gzFile>(file));
  // gzclose ends the stream even when it reports an error, so the pointer is cleared to keep the
  // destructor from closing it again.
  file = nullptr;
  return result == Z_OK && !failed;
}

}  // namespace tavo::plugin
