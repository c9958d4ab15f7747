#pragma once
// Byte paths of the model exporters: a buffered text writer with
// locale-free numbers, a gzip-compressing sink and a sink over a file
// descriptor.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <zlib.h>

#include "core/CVGException.h"
#include "engine/ZELStageObjects.h"

// Text lines into a sink through a buffer of 4096 bytes. Numbers are written
// as C printf writes them in the "C" locale, whatever the process locale.
// A sink that refuses bytes throws CVGException with the failure text given.
class ZELTextWriter {
public:
  static constexpr std::size_t BufferSize = 4096;

  ZELTextWriter(ZELByteSink& sink, std::string_view lineEnd, std::string failure);
  ZELTextWriter(const ZELTextWriter&) = delete;
  ZELTextWriter& operator=(const ZELTextWriter&) = delete;

  ZELTextWriter& Text(std::string_view text);
  // As printf "%.<precision>g".
  ZELTextWriter& Number(double value, int precision);
  ZELTextWriter& Integer(long long value);
  ZELTextWriter& EndLine() { return Text(lineEnd); }
  // The text and a line end.
  ZELTextWriter& Line(std::string_view text) { return Text(text).EndLine(); }
  // Hands the buffered bytes to the sink.
  void Flush();

private:
  void Reserve(std::size_t count);

  ZELByteSink& sink;
  std::string lineEnd;
  std::string failure;
  std::array<char, BufferSize> buffer{};
  std::size_t used = 0;
};

// A gzip stream (zlib deflate at its default level, the header that gzip
// writes) into another sink. Every zlib step and every write is checked: a
// failure throws CVGException "failed to write compressed VRML"; Write never
// returns false.
class ZELGzipSink final : public ZELByteSink {
public:
  explicit ZELGzipSink(ZELByteSink& out);
  ~ZELGzipSink() override;
  ZELGzipSink(const ZELGzipSink&) = delete;
  ZELGzipSink& operator=(const ZELGzipSink&) = delete;

  bool Write(const char* bytes, std::size_t count) override;
  // Ends the stream (its trailer); nothing may be written after.
  void Finish();

private:
  void Deflate(int flush);
  [[noreturn]] static void Fail();

  ZELByteSink& out;
  z_stream stream{};
  bool open = false;
  std::array<unsigned char, 4096> compressed{};
};

// Writes to an open file descriptor (not owned), retrying short writes.
class ZELDescriptorSink final : public ZELByteSink {
public:
  explicit ZELDescriptorSink(int fd) : fd(fd) {}
  bool Write(const char* bytes, std::size_t count) override;
  std::uint64_t BytesWritten() const noexcept { return written; }
  // The system's error number of the first refused write, or 0.
  int Error() const noexcept { return error; }

private:
  int fd;
  std::uint64_t written = 0;
  int error = 0;
};

// A writer's failure that the system caused (a full disk): what() is the
// writer's own text, Error() the system's error number. The export adds the
// file's path and the system's reason to it.
class ZELExportWriteError : public CVGException {
public:
  ZELExportWriteError(const std::string& text, int error) : CVGException(text), error(error) {}
  int Error() const noexcept { return error; }

private:
  int error;
};

// The file-name part of a path written with either separator (texture
// references in the model files name the picture without its folder).
std::string ZELExportFileName(const CVGString& path);
