/*
 * Carries exporter text to a file in stages: formatted text gathers in a fixed buffer and goes to
 * a sink, which may compress it into a further sink, down to a file descriptor. No destructor
 * hands on pending bytes, so a caller must flush the text writer first and then finish the gzip
 * sink, or the tail is lost. The descriptor sink reports refused bytes by returning false; the
 * stages above turn that into exceptions.
 */
#include "export/ZELExportStreams.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>

#include "core/CVGException.h"
#include "core/CVGPrivateTemp.h"

ZELTextWriter::ZELTextWriter(ZELByteSink& sink, std::string_view lineEnd, std::string failure)
    : sink(sink), lineEnd(lineEnd), failure(std::move(failure)) {}

void ZELTextWriter::Flush() {
  if (used == 0) return;
  const std::size_t count = used;
  // Cleared before the write, so a later Flush after a failure does not send the same bytes again.
  used = 0;
  if (!sink.Write(buffer.data(), count)) throw CVGException(failure.c_str());
}

void ZELTextWriter::Reserve(std::size_t count) {
  if (BufferSize - used < count) Flush();
}

// Splits long text: 5000 bytes into an empty buffer send 4096 on and leave 904 waiting.
ZELTextWriter& ZELTextWriter::Text(std::string_view text) {
  while (!text.empty()) {
    if (used == BufferSize) Flush();
    const std::size_t n = std::min(text.size(), BufferSize - used);
    std::memcpy(buffer.data() + used, text.data(), n);
    used += n;
    text.remove_prefix(n);
  }
  return *this;
}

ZELTextWriter& ZELTextWriter::Number(double value, int precision) {
  // %.17g of any double fits in 32 characters.
  Reserve(32);
  char* first = buffer.data() + used;
  const std::to_chars_result r =
      std::to_chars(first, buffer.data() + BufferSize, value, std::chars_format::general, precision);
  if (r.ec != std::errc()) throw CVGException("number formatting failed");
  used += static_cast<std::size_t>(r.ptr - first);
  return *this;
}

ZELTextWriter& ZELTextWriter::Integer(long long value) {
  // The longest value, the most negative 64-bit one, takes 20 characters.
  Reserve(24);
  char* first = buffer.data() + used;
  const std::to_chars_result r = std::to_chars(first, buffer.data() + BufferSize, value);
  if (r.ec != std::errc()) throw CVGException("number formatting failed");
  used += static_cast<std::size_t>(r.ptr - first);
  return *this;
}

ZELGzipSink::ZELGzipSink(ZELByteSink& out) : out(out) {
  // 15 window bits plus 16: a gzip header and trailer around the deflate data.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) Fail();
  open = true;
}

ZELGzipSink::~ZELGzipSink() {
  if (open) deflateEnd(&stream);
}

void ZELGzipSink::Fail() { throw CVGException("failed to write compressed VRML"); }

void ZELGzipSink::Deflate(int flush) {
  for (;;) {
    stream.next_out = compressed.data();
    stream.avail_out = static_cast<uInt>(compressed.size());
    const int status = deflate(&stream, flush);
    if (status == Z_STREAM_ERROR) Fail();
    const std::size_t produced = compressed.size() - stream.avail_out;
    if (produced > 0 && !out.Write(reinterpret_cast<const char*>(compressed.data()), produced)) Fail();
    if (flush == Z_FINISH) {
      if (status == Z_STREAM_END) return;
      // Z_OK here means output is still pending, so the loop offers an emptied buffer again until
      // Z_STREAM_END.
      if (status != Z_OK) Fail();
    } else {
      // Z_BUF_ERROR is harmless: the previous round filled the buffer exactly and left nothing to
      // do.
      if (status != Z_OK && status != Z_BUF_ERROR) Fail();
      // A part-filled output buffer: all input taken and nothing pending.
      if (stream.avail_out != 0) return;
    }
  }
}

bool ZELGzipSink::Write(const char* bytes, std::size_t count) {
  if (!open) Fail();
  while (count > 0) {
    const std::size_t n = std::min<std::size_t>(count, std::numeric_limits<uInt>::max());
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes));
    stream.avail_in = static_cast<uInt>(n);
    Deflate(Z_NO_FLUSH);
    if (stream.avail_in != 0) Fail();
    bytes += n;
    count -= n;
  }
  return true;
}

void ZELGzipSink::Finish() {
  if (!open) Fail();
  stream.next_in = nullptr;
  stream.avail_in = 0;
  Deflate(Z_FINISH);
  // Cleared before deflateEnd, so the destructor does not end the stream twice if Fail throws.
  open = false;
  if (deflateEnd(&stream) != Z_OK) Fail();
}

bool ZELDescriptorSink::Write(const char* bytes, std::size_t count) {
  if (!CVGWriteAll(fd, bytes, count)) {
    // Keeps the first error, and never 0 after a failure, because the export reads 0 as "not
    // caused by the system".
    if (error == 0) error = errno != 0 ? errno : EIO;
    return false;
  }
  written += count;
  return true;
}

std::string ZELExportFileName(const CVGString& path) {
  std::string name = TextOf(path);
  const std::size_t cut = name.find_last_of("/\\");
  // "a\b/c.jpg" gives "c.jpg"; a name without separators stays whole.
  if (cut != std::string::npos) name.erase(0, cut + 1);
  return name;
}
