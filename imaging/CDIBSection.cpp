/*
 * Manages bottom-up 24-bit bitmaps and converts them to packed bitmaps, reading and writing header
 * fields byte by byte in little-endian order whatever the host uses. Create and AttachPackedDIB
 * both start with Destroy and then fill the same fields, so later calls need not know who owns the
 * memory. GetPixel and FlipVertical check their rows against bufferSize before touching them,
 * because an attached header may claim more than its buffer holds. The colour table functions work
 * on raw header bytes alone and need no bitmap object.
 */
#include "imaging/CDIBSection.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/CVGException.h"

namespace {

// The upper two bytes are widened to unsigned before shifting, so a high bit in p[3] never lands
// in an int's sign bit. Bytes 28 00 00 00 (hex) give 40.
std::uint32_t U32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (static_cast<std::uint32_t>(p[2]) << 16) |
         (static_cast<std::uint32_t>(p[3]) << 24);
}
std::int32_t I32(const std::uint8_t* p) { return static_cast<std::int32_t>(U32(p)); }
std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

constexpr std::size_t kInfoHeaderSize = 40;

}  // namespace

CDIBSection::~CDIBSection() { Destroy(); }

// Computed in 64 bits, so a large width cannot overflow. Width 5 gives (15 + 3) / 4 * 4 = 16, and
// width 4 gives exactly 12.
std::int64_t CDIBSection::StrideFor(int width) {
  if (width < 1) return 0;
  return (3 * static_cast<std::int64_t>(width) + 3) / 4 * 4;
}

void CDIBSection::Create(int width_, int height_, int bitsPerPixel) {
  // Releasing comes before the checks, so a rejected size leaves the bitmap empty rather than
  // unchanged.
  Destroy();
  if (width_ < 0 || height_ < 0) throw CVGException("illegal bitmap size");
  const std::int64_t rowBytes = StrideFor(width_);
  // Dividing the limit instead of multiplying keeps the test itself from overflowing; height_ > 0
  // also prevents a division by zero.
  if (height_ > 0 && rowBytes > std::numeric_limits<std::int64_t>::max() / 2 / height_)
    throw CVGException("illegal bitmap size");
  const std::uint64_t total = static_cast<std::uint64_t>(rowBytes) * static_cast<std::uint64_t>(height_);
  if (total > pixels.max_size()) throw CVGException("illegal bitmap size");
  // The allocation comes before the fields are set, so if it throws they still describe an empty
  // bitmap.
  pixels.assign(static_cast<std::size_t>(total), 0);
  width = width_;
  height = height_;
  stride = rowBytes;
  bits = pixels.data();
  bufferSize = pixels.size();
  bitCount = bitsPerPixel;
  compression = 0;
  owned = true;
}

void CDIBSection::AttachPackedDIB(std::uint8_t* packed, std::size_t length) {
  Destroy();
  if (packed == nullptr || length < kInfoHeaderSize) throw CVGException("illegal packed bitmap");
  const std::uint32_t headerSize = U32(packed);
  // The upper bound also keeps length - headerSize below from wrapping around.
  if (headerSize < kInfoHeaderSize || headerSize > length) throw CVGException("illegal packed bitmap");
  width = I32(packed + 4);
  height = I32(packed + 8);
  bitCount = U16(packed + 14);
  compression = U32(packed + 16);
  stride = StrideFor(width);
  bits = packed + headerSize;
  bufferSize = length - headerSize;
  owned = false;
}

void CDIBSection::Destroy() {
  // Swapping with a temporary frees the storage, which clear() would keep. Attached memory is
  // merely forgotten, as it belongs to the caller.
  std::vector<std::uint8_t>().swap(pixels);
  bits = nullptr;
  width = 0;
  height = 0;
  stride = 0;
  bufferSize = 0;
  bitCount = 0;
  compression = 0;
  owned = false;
}

bool CDIBSection::GetPixel(int x, int y, std::uint8_t& red, std::uint8_t& green,
                           std::uint8_t& blue) const {
  if (bits == nullptr || x < 0 || y < 0 || x >= width || y >= height) return false;
  // Within the bitmap both terms are non-negative and far from overflowing.
  const std::uint64_t offset = 3 * static_cast<std::uint64_t>(x) +
                               static_cast<std::uint64_t>(height - y - 1) * static_cast<std::uint64_t>(stride);
  if (offset + 3 > bufferSize) return false;
  blue = bits[offset];
  green = bits[offset + 1];
  red = bits[offset + 2];
  return true;
}

void CDIBSection::FlipVertical() {
  if (bits == nullptr || height < 2 || stride <= 0) return;
  const std::size_t rowBytes = static_cast<std::size_t>(stride);
  const std::size_t rows = std::min<std::size_t>(static_cast<std::size_t>(height), bufferSize / rowBytes);
  // All or nothing: if the buffer holds fewer whole rows than the height, no row moves.
  if (rows < static_cast<std::size_t>(height)) return;
  std::vector<std::uint8_t> temp(rowBytes);
  for (std::size_t i = 0; i < rows / 2; ++i) {
    std::uint8_t* a = bits + i * rowBytes;
    std::uint8_t* b = bits + (rows - 1 - i) * rowBytes;
    std::memcpy(temp.data(), a, rowBytes);
    std::memcpy(a, b, rowBytes);
    std::memcpy(b, temp.data(), rowBytes);
  }
}

// A product of 0 or less gives 1, and anything above 8 gives 24, so 16 and 32 do too.
int PackedDIBBitCount(int planes, int bitsPerPixel) {
  const int count = planes * bitsPerPixel;
  if (count <= 1) return 1;
  if (count <= 4) return 4;
  if (count <= 8) return 8;
  return 24;
}

int GetDIBColourCount(const std::uint8_t* header, std::size_t length) {
  if (header == nullptr || length < 12) return 0;
  const std::uint32_t size = U32(header);
  int bitCount = 0;
  // The core header keeps its bit count at offset 10, the longer headers at offset 14.
  if (size == 12) {
    bitCount = U16(header + 10);
  } else {
    if (size < kInfoHeaderSize || length < kInfoHeaderSize) return 0;
    const std::uint32_t used = U32(header + 32);
    // A stated count wins over the bit depth. The cap keeps the conversion to int positive.
    if (used != 0) return static_cast<int>(std::min<std::uint32_t>(used, 1u << 24));
    bitCount = U16(header + 14);
  }
  switch (bitCount) {
    case 1:
      return 2;
    case 4:
      return 16;
    case 8:
      return 256;
    default:
      return 0;
  }
}

std::size_t GetDIBColourTableSize(const std::uint8_t* header, std::size_t length) {
  const std::size_t count = static_cast<std::size_t>(GetDIBColourCount(header, length));
  // Returning here on 0 also means the header is read below only after GetDIBColourCount has found
  // it non-null and long enough.
  if (count == 0) return 0;
  return count * (U32(header) == 12 ? 3 : 4);
}

std::vector<std::uint8_t> CreatePackedDIB(const CDIBSection& dib) {
  if (dib.Bits() == nullptr || dib.Width() <= 0 || dib.Height() <= 0) return {};
  if (PackedDIBBitCount(1, dib.BitCount()) != 24 || dib.Compression() != 0) return {};
  const std::uint64_t image = static_cast<std::uint64_t>(dib.Stride()) * static_cast<std::uint64_t>(dib.Height());
  // The image must fit the buffer for the copy below, and the header's 32-bit size field.
  if (image > dib.BufferSize() || image > 0xFFFFFFFFu) return {};
  // Zero filling supplies the fields not written below, such as compression and the upper bytes of
  // planes and bit count. A 5 x 2 bitmap has stride 16, so it takes 40 + 32 = 72 bytes.
  std::vector<std::uint8_t> packed(kInfoHeaderSize + static_cast<std::size_t>(image), 0);
  auto put32 = [&packed](std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) packed[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
  };
  put32(0, static_cast<std::uint32_t>(kInfoHeaderSize));
  put32(4, static_cast<std::uint32_t>(dib.Width()));
  put32(8, static_cast<std::uint32_t>(dib.Height()));
  packed[12] = 1;  // planes
  packed[14] = 24;  // bits per pixel
  put32(20, static_cast<std::uint32_t>(image));
  std::memcpy(packed.data() + kInfoHeaderSize, dib.Bits(), static_cast<std::size_t>(image));
  return packed;
}
