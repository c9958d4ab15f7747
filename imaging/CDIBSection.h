#pragma once
// The pixels of a 24-bit device-independent bitmap: rows stored bottom-up
// (the first row in memory is the image's bottom row), 3 bytes a pixel in the
// order blue, green, red, each row padded to a stride of 3 x width rounded up
// to a multiple of 4 bytes. The bitmap either owns its pixels (Create) or
// points at the pixels of a packed bitmap in the caller's memory
// (AttachPackedDIB: a 40-byte or longer information header followed by the
// rows, as the clipboard and the body of a BMP file hold it). The views add
// drawing and the clipboard around it.
//
// One thread at a time uses an object.

#include <cstddef>
#include <cstdint>
#include <vector>

class CDIBSection {
public:
  // Empty: no pixels, width and height 0.
  CDIBSection() = default;
  virtual ~CDIBSection();
  CDIBSection(const CDIBSection&) = delete;
  CDIBSection& operator=(const CDIBSection&) = delete;

  // Releases what is held, then owns width x height zeroed pixels with the
  // stride of 3 bytes a pixel; bitsPerPixel is recorded as the bitmap's bit
  // count (every caller passes 24). Throws CVGException "illegal bitmap size"
  // for a negative size or one whose rows would not fit in memory.
  void Create(int width, int height, int bitsPerPixel);
  // Releases what is held, then points at the pixels of a packed bitmap of
  // length bytes: bits = packed + the header's size field; width, height,
  // bit count and compression from the header; the stride as for Create.
  // Nothing is copied, and the memory must outlive the use. The header is
  // not otherwise judged: BufferSize says how many bytes follow the header,
  // and readers check the rows against it. Throws CVGException "illegal
  // packed bitmap" when the length cannot hold a 40-byte header or the
  // header's size field (below 40, or past the end).
  void AttachPackedDIB(std::uint8_t* packed, std::size_t length);
  // Releases what is held: no pixels, width, height and stride 0.
  void Destroy();
  // Turns the rows upside down (row i swaps with row height - 1 - i); the
  // middle row of an odd height stays. Rows past the buffer are left alone.
  void FlipVertical();

  // The pixel at column x, row y counted from the top row (byte offset
  // 3 x + (height - y - 1) x stride): true with its channels; false, leaving
  // them alone, when the pixel lies outside the bitmap or its bytes outside
  // the buffer.
  bool GetPixel(int x, int y, std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue) const;

  std::uint8_t* Bits() { return bits; }
  const std::uint8_t* Bits() const { return bits; }
  int Width() const { return width; }
  int Height() const { return height; }
  // Bytes per row: 3 x width rounded up to a multiple of 4 (0 for a width
  // below 1).
  std::int64_t Stride() const { return stride; }
  // Bytes from Bits() to the end of the pixels held.
  std::size_t BufferSize() const { return bufferSize; }
  int BitCount() const { return bitCount; }
  // 0: uncompressed rows.
  std::uint32_t Compression() const { return compression; }
  // True after Create (the stand-in for holding a bitmap with its drawing
  // context): false when empty or attached to caller memory.
  bool OwnsPixels() const { return owned; }

  // 3 x width rounded up to a multiple of 4.
  static std::int64_t StrideFor(int width);

private:
  std::vector<std::uint8_t> pixels;
  std::uint8_t* bits = nullptr;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int64_t stride = 0;
  std::size_t bufferSize = 0;
  int bitCount = 0;
  std::uint32_t compression = 0;
  bool owned = false;
};

// Packed device-independent bitmaps (a 40-byte information header, the
// colour table, then the rows), as the clipboard and BMP files hold them.

// planes x bits per pixel rounded up to 1, 4, 8 or 24.
int PackedDIBBitCount(int planes, int bitsPerPixel);
// The colour table's entries for the header at the start of header (length
// bytes): its used-colour count when not 0, else 2, 16 or 256 for 1, 4 or 8
// bits, else 0. A 12-byte core header has no used-colour count. 0 when the
// length cannot hold the header.
int GetDIBColourCount(const std::uint8_t* header, std::size_t length);
// The colour table's bytes: entries x 4 after a 40-byte or longer header,
// x 3 after a 12-byte core header.
std::size_t GetDIBColourTableSize(const std::uint8_t* header, std::size_t length);
// The bitmap's pixels as a packed bitmap: header (width, height, 1 plane, 24
// bits, no compression, the image size), no colour table, the rows 40 bytes
// from the start. Empty when the bitmap holds no 24-bit pixels or its
// buffer is shorter than its rows.
std::vector<std::uint8_t> CreatePackedDIB(const CDIBSection& dib);
