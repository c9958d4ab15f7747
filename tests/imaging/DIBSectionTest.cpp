// The 24-bit bitmap's pixel half: the row stride, bitmaps made here, and
// packed bitmaps read in place, held against BMP files written by the image
// writer (a BMP file is a 14-byte file header in front of a packed bitmap).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/CVGException.h"
#include "imaging/CDIBSection.h"
#include "imaging/CVGImageIO.h"
#include "tests/support/ScratchFolder.h"

namespace {

using RGB8 = CVGPixelOf<CVGRGBCl, char>;

template <class F>
std::string ThrownMessage(F&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

CVGMemoryArray2D<RGB8> Pattern(int width, int height) {
  CVGMemoryArray2D<RGB8> image(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      image.Row(y)[x] = RGB8(static_cast<std::uint8_t>(10 + 40 * x), static_cast<std::uint8_t>(7 + 60 * y),
                             static_cast<std::uint8_t>(200 - 9 * x - 30 * y));
  return image;
}

// The packed bitmap of a BMP file the image writer wrote.
std::vector<std::uint8_t> PackedBitmapOf(const CVGMemoryArray2D<RGB8>& image) {
  ScratchFolder folder("tavo-dib");
  const std::filesystem::path path = folder.path / "image.bmp";
  CVGImageIO::Save(image, path, 100);
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return std::vector<std::uint8_t>(file.begin() + 14, file.end());
}

TEST(DIBSection, StrideIsThreeBytesAPixelRoundedUpToFour) {
  const int cases[][2] = {{1, 4}, {2, 8}, {3, 12}, {4, 12}, {5, 16}, {8, 24}, {0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(CDIBSection::StrideFor(c[0]), c[1]) << c[0];
    CDIBSection dib;
    dib.Create(c[0], 3, 24);
    EXPECT_EQ(dib.Stride(), c[1]);
    EXPECT_EQ(dib.BufferSize(), static_cast<std::size_t>(3 * c[1]));
    EXPECT_TRUE(dib.OwnsPixels());
  }
  CDIBSection dib;
  EXPECT_EQ(ThrownMessage([&] { dib.Create(-1, 3, 24); }), "illegal bitmap size");
  EXPECT_EQ(ThrownMessage([&] { dib.Create(0x7FFFFFFF, 0x7FFFFFFF, 24); }), "illegal bitmap size");
  EXPECT_EQ(dib.Width(), 0);
  EXPECT_EQ(dib.Bits(), nullptr);
}

// A packed bitmap from the image writer reads back pixel for pixel through
// GetPixel (rows counted from the top, channels red, green, blue), in place.
TEST(DIBSection, AttachedPackedBitmapReadsAsTheImageWritten) {
  for (const int width : {1, 4, 5}) {
    SCOPED_TRACE(width);
    const CVGMemoryArray2D<RGB8> image = Pattern(width, 3);
    std::vector<std::uint8_t> packed = PackedBitmapOf(image);
    CDIBSection dib;
    dib.Create(2, 2, 24);  // released by the attach
    dib.AttachPackedDIB(packed.data(), packed.size());
    EXPECT_FALSE(dib.OwnsPixels());
    EXPECT_EQ(dib.Bits(), packed.data() + 40);
    EXPECT_EQ(dib.Width(), width);
    EXPECT_EQ(dib.Height(), 3);
    EXPECT_EQ(dib.BitCount(), 24);
    EXPECT_EQ(dib.Compression(), 0u);
    EXPECT_EQ(dib.BufferSize(), packed.size() - 40);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < width; ++x) {
        std::uint8_t r = 0, g = 0, b = 0;
        ASSERT_TRUE(dib.GetPixel(x, y, r, g, b));
        EXPECT_EQ(RGB8(r, g, b), image.ConstRow(y)[x]) << x << ',' << y;
      }
    // The top-left pixel comes from the last row in memory.
    const std::uint8_t* last = dib.Bits() + 2 * dib.Stride();
    std::uint8_t r = 0, g = 0, b = 0;
    dib.GetPixel(0, 0, r, g, b);
    EXPECT_EQ(b, last[0]);
    EXPECT_EQ(r, last[2]);
    for (const auto& outside : {std::pair{-1, 0}, std::pair{width, 0}, std::pair{0, 3}, std::pair{0, -1}})
      EXPECT_FALSE(dib.GetPixel(outside.first, outside.second, r, g, b));
    dib.Destroy();
    EXPECT_EQ(dib.Width(), 0);
    EXPECT_EQ(dib.Height(), 0);
    EXPECT_EQ(dib.Bits(), nullptr);
  }
}

// A header that does not fit is refused; a header that fits but promises
// more rows than the buffer holds attaches, and its missing pixels read as
// absent (the buffer is never read past its end).
TEST(DIBSection, PackedBitmapIsNeverReadPastItsLength) {
  std::vector<std::uint8_t> packed = PackedBitmapOf(Pattern(5, 3));
  CDIBSection dib;
  struct Bad {
    const char* name;
    std::size_t length;
    std::uint32_t headerSize;
  };
  const Bad bad[] = {{"shorter than a header", 39, 40},
                     {"header size below 40", packed.size(), 12},
                     {"header size past the end", 60, 64}};
  for (const Bad& c : bad) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> copy = packed;
    copy[0] = static_cast<std::uint8_t>(c.headerSize);
    // A copy of exactly the length, so that the sanitizer sees any overread.
    std::vector<std::uint8_t> exact(copy.begin(), copy.begin() + static_cast<std::ptrdiff_t>(c.length));
    EXPECT_EQ(ThrownMessage([&] { dib.AttachPackedDIB(exact.data(), exact.size()); }), "illegal packed bitmap");
    EXPECT_EQ(dib.Bits(), nullptr);
  }

  // Two of the three rows (the bottom two in memory), and a byte short.
  std::vector<std::uint8_t> shortBuffer(packed.begin(), packed.begin() + 40 + 2 * 16 - 1);
  dib.AttachPackedDIB(shortBuffer.data(), shortBuffer.size());
  EXPECT_EQ(dib.Height(), 3);
  EXPECT_EQ(dib.BufferSize(), 31u);
  std::uint8_t r = 0, g = 0, b = 0;
  EXPECT_FALSE(dib.GetPixel(0, 0, r, g, b));  // the top row is missing
  EXPECT_TRUE(dib.GetPixel(4, 1, r, g, b));   // bytes 16 + 12 to 16 + 14
  EXPECT_TRUE(dib.GetPixel(0, 2, r, g, b));

  // A huge width or a negative height reads nothing.
  for (const auto& [w, h] : {std::pair{0x7FFFFFFF, 3}, std::pair{5, -3}}) {
    std::vector<std::uint8_t> copy = packed;
    for (int k = 0; k < 4; ++k) {
      copy[4 + k] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(w) >> (8 * k));
      copy[8 + k] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(h) >> (8 * k));
    }
    dib.AttachPackedDIB(copy.data(), copy.size());
    EXPECT_FALSE(dib.GetPixel(0, 0, r, g, b));
    EXPECT_FALSE(dib.GetPixel(1000000, 0, r, g, b));
  }
}


TEST(DIBSection, FlipVerticalKeepsTheMiddleRowOfAnOddHeight) {
  CDIBSection dib;
  dib.Create(2, 5, 24);
  // Each row's bytes hold its memory row number; the padding too.
  for (int row = 0; row < 5; ++row)
    std::memset(dib.Bits() + row * dib.Stride(), row + 1, static_cast<std::size_t>(dib.Stride()));
  dib.FlipVertical();
  for (int row = 0; row < 5; ++row)
    for (int k = 0; k < dib.Stride(); ++k) ASSERT_EQ(dib.Bits()[row * dib.Stride() + k], 5 - row) << row;
  // An even height swaps every pair; twice gives the start back.
  dib.Create(3, 4, 24);
  for (std::size_t i = 0; i < dib.BufferSize(); ++i) dib.Bits()[i] = static_cast<std::uint8_t>(i);
  const std::vector<std::uint8_t> before(dib.Bits(), dib.Bits() + dib.BufferSize());
  dib.FlipVertical();
  EXPECT_EQ(dib.Bits()[0], before[3 * 12]);
  dib.FlipVertical();
  EXPECT_EQ(std::vector<std::uint8_t>(dib.Bits(), dib.Bits() + dib.BufferSize()), before);
}

TEST(DIBSection, PackedBitmapOfA24BitSection) {
  CDIBSection dib;
  dib.Create(5, 3, 24);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      std::uint8_t* p = dib.Bits() + (3 - 1 - y) * dib.Stride() + 3 * x;
      p[0] = static_cast<std::uint8_t>(x);       // blue
      p[1] = static_cast<std::uint8_t>(y);       // green
      p[2] = static_cast<std::uint8_t>(x + y);   // red
    }
  std::vector<std::uint8_t> packed = CreatePackedDIB(dib);
  ASSERT_EQ(packed.size(), 40u + 16u * 3u);
  EXPECT_EQ(GetDIBColourCount(packed.data(), packed.size()), 0);
  EXPECT_EQ(GetDIBColourTableSize(packed.data(), packed.size()), 0u);
  // The pixels start right after the 40-byte header.
  EXPECT_EQ(0, std::memcmp(packed.data() + 40, dib.Bits(), 48));
  EXPECT_EQ(packed[20] | (packed[21] << 8), 48);  // image size
  // Read back by the packed-bitmap reader.
  CDIBSection back;
  back.AttachPackedDIB(packed.data(), packed.size());
  ASSERT_EQ(back.Width(), 5);
  ASSERT_EQ(back.Height(), 3);
  EXPECT_EQ(back.BitCount(), 24);
  std::uint8_t r = 0, g = 0, b = 0;
  ASSERT_TRUE(back.GetPixel(4, 2, r, g, b));
  EXPECT_EQ(std::vector<int>({r, g, b}), std::vector<int>({6, 2, 4}));

  CDIBSection empty;
  EXPECT_TRUE(CreatePackedDIB(empty).empty());
}

TEST(DIBSection, ColourTableSizes) {
  struct Case {
    std::uint32_t headerSize;
    int bitCount;
    std::uint32_t used;
    int count;
    std::size_t bytes;
  };
  const std::vector<Case> cases{
      {40, 1, 0, 2, 8},   {40, 4, 0, 16, 64}, {40, 8, 0, 256, 1024}, {40, 24, 0, 0, 0},
      {40, 8, 17, 17, 68}, {12, 8, 0, 256, 768}, {12, 4, 0, 16, 48},  {12, 24, 0, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> header(40, 0);
    header[0] = static_cast<std::uint8_t>(c.headerSize);
    if (c.headerSize == 12)
      header[10] = static_cast<std::uint8_t>(c.bitCount);
    else
      header[14] = static_cast<std::uint8_t>(c.bitCount);
    header[32] = static_cast<std::uint8_t>(c.used);
    EXPECT_EQ(GetDIBColourCount(header.data(), header.size()), c.count) << c.headerSize << "/" << c.bitCount;
    EXPECT_EQ(GetDIBColourTableSize(header.data(), header.size()), c.bytes) << c.headerSize << "/" << c.bitCount;
  }
  for (const auto& [bits, rounded] :
       std::vector<std::pair<int, int>>{{0, 1}, {1, 1}, {2, 4}, {4, 4}, {5, 8}, {8, 8}, {16, 24}, {32, 24}})
    EXPECT_EQ(PackedDIBBitCount(1, bits), rounded) << bits;
}

}  // namespace
