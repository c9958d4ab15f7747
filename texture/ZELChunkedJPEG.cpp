/*
 * Saves an image as a progressive JPEG and, on request, splits the encoded bytes into numbered
 * files that concatenate back to the same stream. The save always encodes to the target path
 * first; when more than the total size is wanted, it reads that file into memory and lets the
 * decoder walk the scans to find offsets where the stream can be cut. Some of those offsets become
 * the cuts, and each span goes to its own chunk file. All chunks are written and closed before the
 * first commit, and the chunk that replaces the target path itself is committed last.
 */
#include "texture/ZELChunkedJPEG.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <system_error>

#include "core/CVGAtomicOutputFile.h"
#include "core/CVGSaveTarget.h"
#include "core/Trace.h"
#include "imaging/CVGImageIO.h"
#include "imaging/CVGJpegError.h"

namespace {

using Path = std::filesystem::path;

// More scans than this are refused (the writer's progressive files have ten).
constexpr int kMaxScans = 1000;

// The default chunk file, a thin adapter over the atomic output file. The calls go in the order
// Open, Write, Close, Commit; the target takes the new content only at Commit.
class AtomicChunkFile final : public ZELChunkFile {
public:
  explicit AtomicChunkFile(const Path& target) : file(target) {}
  bool Open() override { return file.IsOpen() && file.Stream() != nullptr; }
  std::size_t Write(const std::uint8_t* data, std::size_t count) override {
    std::FILE* stream = file.Stream();
    // A short count is the failure signal: the caller compares it with the length it asked for.
    return stream == nullptr ? 0 : std::fwrite(data, 1, count, stream);
  }
  bool Close() override { return file.Finish(); }
  bool Commit() override { return file.Commit(); }
  int Error() const override { return file.Error(); }

private:
  CVGAtomicOutputFile file;
};

// ---- reading the scan offsets back -----------------------------------------------

// Everything the guarded decoder steps touch: plain data only.
struct ScanState {
  jpeg_decompress_struct codec;
  CVGJpegErrorManager error;
  bool created;
  const std::uint8_t* data;
  std::size_t size;
  int chunkCount;
  // Not owned: points at the vector in ScanOffsets, which is declared before the reader and so
  // outlives it.
  std::vector<std::int64_t>* offsets;
};

void HeaderStep(void* p) {
  auto* s = static_cast<ScanState*>(p);
  jpeg_create_decompress(&s->codec);
  // Set only once the create call has returned, so that the destructor never destroys a decoder
  // that was not created.
  s->created = true;
  // The memory source does not copy the bytes, so the buffer has to stay alive and unchanged until
  // the decoder is done.
  jpeg_mem_src(&s->codec, s->data, static_cast<unsigned long>(s->size));
  jpeg_read_header(&s->codec, TRUE);
}

void ScanStep(void* p) {
  auto* s = static_cast<ScanState*>(p);
  // Buffered-image mode makes the start call return without decoding the whole picture, which
  // leaves the loop in control of the input. The header step has already consumed the first SOS,
  // so the first one reported here opens the second scan. The first offset therefore lies behind
  // the complete first scan and the second scan's header.
  s->codec.buffered_image = TRUE;
  jpeg_start_decompress(&s->codec);
  while (!jpeg_input_complete(&s->codec)) {
    const int result = jpeg_consume_input(&s->codec);
    if (s->codec.input_scan_number > kMaxScans)
      CVGJpegFail(reinterpret_cast<j_common_ptr>(&s->codec), "too many scans");
    if (result == JPEG_REACHED_EOI) break;
    if (result != JPEG_REACHED_SOS) continue;
    // The bytes consumed: up to the end of this scan's SOS segment.
    const auto offset = static_cast<std::int64_t>(s->size - s->codec.src->bytes_in_buffer);
    Trace("scan %d ended at %lld", static_cast<int>(s->offsets->size()), static_cast<long long>(offset));
    // Keeps the offsets strictly ascending, which the binary search for the cuts relies on.
    if (s->offsets->empty() || offset > s->offsets->back()) s->offsets->push_back(offset);
    // With at most two chunks only the first offset is used, so the remaining scans need not be
    // read.
    if (s->chunkCount <= 2) break;
  }
}

class ScanReader {
public:
  ScanReader() : state{} {
    // The error manager must be in place before the decoder is created, since the create call may
    // already report an error through it.
    state.error.prematureEndIsFatal = true;
    CVGInstallJpegErrorManager(reinterpret_cast<j_common_ptr>(&state.codec), state.error);
  }
  ~ScanReader() {
    if (state.created) jpeg_destroy_decompress(&state.codec);
  }
  ScanReader(const ScanReader&) = delete;
  ScanReader& operator=(const ScanReader&) = delete;
  ScanState state;
};

[[noreturn]] void DecodeFailure(const Path& path, const char* message) {
  std::string text = "Could not decode JPEG file";
  if (message != nullptr && message[0] != 0) {
    Trace("JPEG %s: %s", path.c_str(), message);
    text += std::string(": ") + message;
  }
  throw CVGImageIOBadFileException(CVGString(path.c_str()), CVGString(text.c_str()));
}

std::vector<std::int64_t> ScanOffsets(const Path& path, const std::vector<std::uint8_t>& bytes, int chunkCount) {
  std::vector<std::int64_t> offsets;
  ScanReader reader;
  ScanState& s = reader.state;
  s.data = bytes.data();
  s.size = bytes.size();
  s.chunkCount = chunkCount;
  s.offsets = &offsets;
  if (bytes.empty() || !CVGJpegGuarded(s.error, HeaderStep, &s)) DecodeFailure(path, s.error.message);
  // Widened to 64 bits so that the product below cannot overflow before it is compared.
  const std::int64_t w = s.codec.image_width, h = s.codec.image_height;
  if (w <= 0 || h <= 0 || w * h > CVGImageIO::MaxPixels) DecodeFailure(path, "image too large");
  // Whole-image coefficient buffers within a bound.
  s.codec.mem->max_memory_to_use = static_cast<long>(CVGImageIO::MaxPixels * 3 * 2 + (64 << 20));
  if (!CVGJpegGuarded(s.error, ScanStep, &s)) DecodeFailure(path, s.error.message);
  return offsets;
}

std::vector<std::uint8_t> ReadWholeFile(const Path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open())
    throw CVGImageIOBadFileException(CVGString(path.c_str()),
                                     CVGString(("Could not open file: " + std::string(std::strerror(errno))).c_str()));
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad())
    throw CVGImageIOBadFileException(CVGString(path.c_str()),
                                     CVGString(("Could not read file: " + std::string(std::strerror(errno))).c_str()));
  return bytes;
}

// ---- writing the chunks ----------------------------------------------------------

// "error writing file <name>", with the system's reason (an errno value)
// when one is known.
[[noreturn]] void WriteFailure(const Path& name, const std::vector<Path>& committed, int error) {
  // Chunks already in place are useless without the rest, so they are taken away again. A failed
  // removal is ignored, which keeps the write error as the one reported.
  for (const Path& file : committed) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
  }
  Trace("error writing file %s", name.c_str());
  throw CVGImageIOBadFileException(CVGFileFailure(name, "error writing file", CVGSystemCause(error)));
}

}  // namespace

std::unique_ptr<ZELChunkFile> ZELNewAtomicChunkFile(const Path& target) {
  return std::make_unique<AtomicChunkFile>(target);
}

Path ZELChunkFileName(const Path& path, int i) {
  // Chunk 0 takes the path itself; later ones get their number before the extension: a/photo.jpg
  // gives a/photo2.jpg for i = 2.
  if (i == 0) return path;
  Path name = path.stem();
  name += std::to_string(i);
  name += path.extension();
  return path.parent_path() / name;
}

ZELJpegChunks ZELSaveChunkedJPEG(const CVGGenericImage2D& image, const Path& path, int chunkCount, int quality,
                                 bool wantFirstChunkLength, const ZELChunkedJPEGSeams& seams) {
  ZELJpegChunks result;
  Trace("saving PJPEG %s", path.c_str());
  CVGImageIO::SaveProgressiveJPEG(image, path, quality);
  Trace("done");

  // Only the total size is wanted, so the file is neither read back nor decoded, and the offsets
  // and cuts stay empty.
  if (!wantFirstChunkLength && chunkCount <= 1) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error)
      throw CVGImageIOBadFileException(CVGString(path.c_str()),
                                       CVGString(("Could not open file: " + error.message()).c_str()));
    result.totalSize = static_cast<std::int64_t>(size);
    return result;
  }

  if (seams.afterEncode) seams.afterEncode(path);
  // The file once in memory: the decoder reads it from there, and the chunks
  // are cut from exactly these bytes.
  const std::vector<std::uint8_t> bytes = ReadWholeFile(path);
  result.totalSize = static_cast<std::int64_t>(bytes.size());
  result.scanOffsets = ScanOffsets(path, bytes, chunkCount);
  const std::vector<std::int64_t>& offsets = result.scanOffsets;

  if (chunkCount == 1) {
    // Without an offset there is no second scan to split off, so the first chunk is the whole
    // file.
    result.firstChunkLength = offsets.empty() ? result.totalSize : offsets.front();
    return result;
  }

  // Cuts: the first scan offset, then halving the span towards the start.
  std::set<std::int64_t> cuts;
  if (!offsets.empty()) {
    const std::int64_t first = offsets.front();
    std::int64_t current = offsets.back();
    cuts.insert(first);
    // Example: offsets 600, 3000, 5000, 8000, 12000 with four chunks. Half of 12000 - 600 is 5700,
    // and the next offset above it is 8000; half of 8000 - 600 is 3700, giving 5000. The cuts are
    // 600, 5000 and 8000, then the end of the file.
    for (int j = 2; j < chunkCount; ++j) {
      const std::int64_t half = (current - first) / 2;
      const auto next = std::upper_bound(offsets.begin(), offsets.end(), half);
      // No offset left below the current one: the file then gets fewer chunks than asked for.
      if (next == offsets.end() || *next >= current) break;
      cuts.insert(*next);
      current = *next;
    }
  }
  // The end of the file closes the last chunk. The set drops duplicates, so no chunk is empty, and
  // without offsets this is the sole cut.
  cuts.insert(result.totalSize);
  result.cuts.assign(cuts.begin(), cuts.end());

  // Every chunk written and closed before any is renamed into place.
  const auto count = result.cuts.size();
  std::vector<std::unique_ptr<ZELChunkFile>> files;
  std::int64_t begin = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const Path name = ZELChunkFileName(path, static_cast<int>(i));
    const std::int64_t end = result.cuts[i];
    const auto length = static_cast<std::size_t>(end - begin);
    if (std::string refusal = CVGTargetRefusal(name); !refusal.empty())
      throw CVGImageIOBadFileException(CVGFileFailure(name, CVGCannotSave, refusal));
    std::unique_ptr<ZELChunkFile> file = seams.chunkFile ? seams.chunkFile(name) : ZELNewAtomicChunkFile(name);
    // Nothing has been committed during this loop, so there is nothing to remove on failure.
    if (!file || !file->Open()) WriteFailure(name, {}, file ? file->Error() : 0);
    const std::size_t written = file->Write(bytes.data() + begin, length);
    Trace("wrote %d bytes to %s", static_cast<int>(written), name.c_str());
    if (written != length || !file->Close()) WriteFailure(name, {}, file->Error());
    files.push_back(std::move(file));
    result.files.push_back(name);
    result.sizes.push_back(end - begin);
    begin = end;
  }
  std::vector<Path> committed;
  // Backwards, so that chunk 0 comes last: until then the path still holds the complete JPEG saved
  // above, and once it is cut short its continuations are already in place.
  for (std::size_t k = count; k-- > 0;) {
    if (!files[k]->Commit()) WriteFailure(result.files[k], committed, files[k]->Error());
    committed.push_back(result.files[k]);
  }
  return result;
}
