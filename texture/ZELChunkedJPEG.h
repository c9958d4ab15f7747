#pragma once
// A texture map as a progressive JPEG, cut at scan boundaries into numbered
// chunk files whose concatenation is the whole file, so that a viewer can
// fetch a coarse texture first and the refinements after it.
//
// The file at the path is written first (atomically, by the JPEG writer).
// When cutting is asked for, the file is read back into memory and decoded
// in buffered-image mode; each time the decoder reaches the SOS marker of a
// further scan, the count of bytes consumed so far is a scan offset (the end
// of that SOS segment). The cuts are the first scan offset, then offsets that
// halve the span towards the start of the file, then the file's end. Chunk 0
// (the path itself) holds the bytes up to the first cut, chunk i (the name
// followed by i, same folder and extension) those up to cut i.
//
// Every chunk is written to its own temporary beside its target and checked;
// the chunks are renamed into place only when all are written, chunk 0 last.
// Any failure removes the chunks already renamed, leaves the full JPEG at the
// path and throws CVGImageIOBadFileException "error writing file <chunk>",
// with the system's reason when one is known.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "imaging/CVGGenericImage2D.h"

// The file steps of one chunk; tests stand in for them to fail any step.
class ZELChunkFile {
public:
  virtual ~ZELChunkFile() = default;
  // Whether the temporary was created.
  virtual bool Open() = 0;
  // The number of bytes written.
  virtual std::size_t Write(const std::uint8_t* data, std::size_t count) = 0;
  // Flushes, syncs and closes; false when anything written failed.
  virtual bool Close() = 0;
  // Renames the temporary over the target; false on failure.
  virtual bool Commit() = 0;
  // The system's error number of the first failure, or 0 when none is known.
  virtual int Error() const { return 0; }
};

// The chunk file over CVGAtomicOutputFile: an uncommitted temporary is
// removed with the object.
std::unique_ptr<ZELChunkFile> ZELNewAtomicChunkFile(const std::filesystem::path& target);

struct ZELChunkedJPEGSeams {
  // Runs between writing the JPEG and reading it back.
  std::function<void(const std::filesystem::path&)> afterEncode;
  // Makes the file of one chunk (ZELNewAtomicChunkFile when empty).
  std::function<std::unique_ptr<ZELChunkFile>(const std::filesystem::path&)> chunkFile;
};

struct ZELJpegChunks {
  // Bytes of the JPEG (of the file read back when it was cut).
  std::int64_t totalSize = 0;
  // Where each further scan's SOS segment ends, in bytes from the start of
  // the file, ascending; empty when the file was not read back.
  std::vector<std::int64_t> scanOffsets;
  // The end of every chunk, ascending, the last being totalSize; empty when
  // the file was not cut.
  std::vector<std::int64_t> cuts;
  // The chunk files written (none when uncut) with their sizes in bytes.
  std::vector<std::filesystem::path> files;
  std::vector<std::int64_t> sizes;
  // With wantFirstChunkLength and chunkCount 1: the first scan offset (the
  // whole file when it holds one scan only); else -1.
  std::int64_t firstChunkLength = -1;
};

// Writes image (8-bit RGB) as a progressive JPEG of quality 1 to 100 at path.
// With chunkCount <= 1 and no first-chunk length asked for, nothing more is
// done. With chunkCount 1 and wantFirstChunkLength the length of the first
// chunk is measured and nothing is cut. Otherwise the file is cut into at
// most chunkCount chunks (fewer when there are few scans; at least 2 when
// cutting is asked for with a count below 1). The JPEG writer's exceptions
// pass; a file that does not read back as a JPEG throws
// CVGImageIOBadFileException and writes no chunk.
ZELJpegChunks ZELSaveChunkedJPEG(const CVGGenericImage2D& image, const std::filesystem::path& path,
                                 int chunkCount, int quality, bool wantFirstChunkLength,
                                 const ZELChunkedJPEGSeams& seams = {});

// The name of chunk i of path: path itself for 0, else the name followed by
// i in decimal, in the same folder with the same extension.
std::filesystem::path ZELChunkFileName(const std::filesystem::path& path, int i);
