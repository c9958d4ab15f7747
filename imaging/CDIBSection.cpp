#include "imaging/CDIBSection.h"

#include <limits>

#include "core/CVGException.h"

namespace {

std::uint32_t U32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (static_cast<std::uint32_t>(p[2]) << 16) |
         (static_cast<std::uint32_t>(p[3]) << 24);
}
std::int32_t I32(const std::uint8_t* p) { return static_cast<std::int32_t>(U32(p)); }
std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

constexpr std::size_t kInfoHeaderSize = 40;

}  // namespace

CDIBSection::~CDIBSection() { Destroy(); }

std::int64_t CDIBSection::StrideFor(int width) {
  if (width < 1) return 0;
  return (3 * static_cast<std::int64_t>(width) + 3) / 4 * 4;
}

void CDIBSection::Create(int width_, int height_, int bitsPerPixel) {
  Destroy();
  if (width_ < 0 || height_ < 0) throw CVGException("illegal bitmap size");
  const std::int64_t rowBytes = StrideFor(width_);
  if (height_ > 0 && rowBytes > std::numeric_limits<std::int64_t>::max() / 2 / height_)
    throw CVGException("illegal bitmap size");
  const std::uint64_t total = static_cast<std::uint64_t>(rowBytes) * static_cast<std::uint64_t>(height_);
  if (total > pixels.max_size()) throw CVGException("illegal bitmap size");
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
