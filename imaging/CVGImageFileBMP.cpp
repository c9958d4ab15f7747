// Windows bitmap files: 8-bit (plain or RLE8) and 24-bit reading, 24-bit writing.

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/CVGProgress.h"
#include "imaging/CVGImageFileSupport.h"

namespace imagefile {
namespace {

using File = std::unique_ptr<std::FILE, FileCloser>;

// Builds the value from little-endian bytes, whatever the host's byte order. The upper bytes are
// widened to unsigned first, since a byte of 128 or more shifted left by 24 would not fit an int.
std::uint32_t U32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (static_cast<std::uint32_t>(p[2]) << 16) |
         (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// Read parses the headers and colour table, checks the sizes, then hands the stream to one of
// three pixel readers, which rely on width, rows, topDown and table being set by then. The path is
// held by reference and must outlive the reader.
class BmpReader {
public:
  explicit BmpReader(const Path& path) : path(path) {}
  CVGGenericImage2D Read();

private:
  [[noreturn]] void Fail(const std::string& message) const { ThrowBadFile(path, message.c_str()); }
  bool ReadBytes(void* to, std::size_t count) {
    return std::fread(to, 1, count, file.get()) == count;
  }
  void Need(void* to, std::size_t count, const char* message) {
    if (!ReadBytes(to, count)) Fail(message);
  }
  // Moves count bytes on; a position past the end shows in the next read.
  void Skip(std::int64_t count) {
    if (count > 0 && std::fseek(file.get(), static_cast<long>(count), SEEK_CUR) != 0)
      Fail("Unexpected EOF");
  }
  // Negative once a skip has gone past the end, so the size check in Read fails then too; a failed
  // ftell counts as nothing left.
  std::int64_t Remaining() const {
    long at = std::ftell(file.get());
    return at < 0 ? 0 : fileSize - at;
  }
  void ReadUncompressed24(CVGMemoryArray2D<RGB8>& image);
  void ReadUncompressed8(CVGMemoryArray2D<RGB8>& image);
  void ReadRLE8(CVGMemoryArray2D<RGB8>& image);

  const Path& path;
  File file;
  std::int64_t fileSize = 0;
  std::int64_t width = 0, rows = 0;
  bool topDown = false;
  std::array<RGB8, 256> table{};
};

CVGGenericImage2D BmpReader::Read() {
  file.reset(std::fopen(path.c_str(), "rb"));
  if (!file) Fail(std::string("Unable to open file: ") + std::strerror(errno));
  struct stat info;
  if (fstat(fileno(file.get()), &info) != 0) Fail(std::string("Unable to open file: ") + std::strerror(errno));
  fileSize = info.st_size;

  std::uint8_t bytes[36];
  if (!ReadBytes(bytes, 2) || bytes[0] != 'B' || bytes[1] != 'M') Fail("Not a BMP file");
  // Two bytes are already consumed, so this covers file offsets 2 to 17: the data offset at 10
  // lands at bytes + 8, the header size at 14 lands at bytes + 12.
  Need(bytes, 16, "Unexpected EOF");
  const std::uint32_t dataOffset = U32(bytes + 8);
  const std::uint32_t headerSize = U32(bytes + 12);
  std::int64_t rawWidth, rawHeight;
  std::uint32_t planes, bitCount, compression = 0, coloursUsed = 0;
  const bool shortHeader = headerSize == 12;
  if (shortHeader) {
    Need(bytes, 8, "Unexpected EOF");
    rawWidth = U16(bytes);
    rawHeight = U16(bytes + 2);
    planes = U16(bytes + 4);
    bitCount = U16(bytes + 6);
  } else if (headerSize >= 40) {
    // The 4-byte size field is already read, so 36 bytes complete a 40-byte header; the rest of a
    // longer one is skipped further down.
    Need(bytes, 36, "Unexpected EOF");
    // Signed, unlike the 16-bit fields of the short header: a negative height must survive to mark
    // top-down rows.
    rawWidth = static_cast<std::int32_t>(U32(bytes));
    rawHeight = static_cast<std::int32_t>(U32(bytes + 4));
    planes = U16(bytes + 8);
    bitCount = U16(bytes + 10);
    compression = U32(bytes + 12);
    coloursUsed = U32(bytes + 28);
  } else {
    Fail("Not a BMP file");
  }

  const std::string counts = "Bogus BMP File! (bitCount=" + std::to_string(bitCount);
  const std::string longMessage = counts + ", Planes=" + std::to_string(planes) +
                                  ", Compression=" + std::to_string(compression) + ")";
  if ((bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24) || planes != 1 ||
      compression > 2)
    Fail(longMessage);
  if (((bitCount == 1 || bitCount == 24) && compression != 0) ||
      (bitCount == 4 && compression == 1) || (bitCount == 8 && compression == 2))
    Fail(counts + ", Compression=" + std::to_string(compression) + ")");
  // Negative heights are top-down rows, which run-length data cannot have.
  width = rawWidth;
  // The 64-bit type lets -2147483648 be negated without overflow.
  rows = rawHeight < 0 ? -rawHeight : rawHeight;
  topDown = rawHeight < 0;
  if (width <= 0 || rows == 0 || (topDown && compression != 0) || !AcceptableSize(width, rows))
    Fail(longMessage);

  std::int64_t gap = 0;
  if (!shortHeader) {
    Skip(std::int64_t{headerSize} - 40);
    // Bytes between the headers and the pixels, at first including the colour table. A data offset
    // of 1078 with a 40-byte header gives 1024, which 256 entries of 4 bytes bring down to 0.
    gap = std::int64_t{dataOffset} - headerSize - 14;
  }
  if (bitCount != 24) {
    std::int64_t entries = coloursUsed != 0 ? coloursUsed : std::int64_t{1} << bitCount;
    // Keeps the index inside the table; surplus entries remain part of the gap and are skipped
    // with it.
    entries = std::min<std::int64_t>(entries, 256);
    const std::size_t entrySize = shortHeader ? 3 : 4;
    for (std::int64_t i = 0; i < entries; ++i) {
      Need(bytes, entrySize, "Unexpected EOF");
      // Entries are stored blue, green, red; the fourth byte of the long form is ignored.
      table[static_cast<std::size_t>(i)] = RGB8(bytes[2], bytes[1], bytes[0]);
      if (!shortHeader) gap -= 4;
    }
  }
  // A zero or negative gap skips nothing, and reading goes on right after the table.
  if (!shortHeader) Skip(gap);
  if (bitCount == 1) Fail("Can't handle 1 bit per pixel");
  if (bitCount == 4) Fail("Can't handle 4 bits per pixel");

  if (compression == 0) {
    // The rows of uncompressed data must all be in the file.
    const std::int64_t stride = bitCount == 24 ? (3 * width + 3) / 4 * 4 : (width + 3) / 4 * 4;
    // Comes before the image is made, so a short file that states a large size fails without that
    // allocation.
    if (stride * rows > Remaining()) Fail("File appears truncated");
  }
  CVGMemoryArray2D<RGB8> image(static_cast<int>(width), static_cast<int>(rows));
  if (bitCount == 24)
    ReadUncompressed24(image);
  else if (compression == 0)
    ReadUncompressed8(image);
  else
    ReadRLE8(image);
  return image;
}

void BmpReader::ReadUncompressed24(CVGMemoryArray2D<RGB8>& image) {
  CVGIterativeProgressReporter progress(static_cast<int>(rows), "Loading BMP image");
  const auto w = static_cast<std::size_t>(width);
  // Rows fill up to a multiple of 4 bytes: width 5 has 15 bytes and 1 of padding. The outer % 4
  // turns 4 into 0 for width 4, whose 12 bytes need none.
  const std::size_t padding = (4 - (3 * w) % 4) % 4;
  std::uint8_t pad[3];
  for (std::int64_t r = 0; r < rows; ++r) {
    progress.NextIteration();
    RGB8* row = image.Row(static_cast<int>(topDown ? r : rows - 1 - r));
    if (!ReadBytes(row, 3 * w) || !ReadBytes(pad, padding)) Fail("File appears truncated");
    // The file's blue, green, red bytes were read straight into the row, which needs RGB8 to be
    // three packed bytes; swapping the outer two puts them in order.
    for (std::size_t x = 0; x < w; ++x) std::swap(row[x].r, row[x].b);
  }
}

void BmpReader::ReadUncompressed8(CVGMemoryArray2D<RGB8>& image) {
  CVGIterativeProgressReporter progress(static_cast<int>(rows), "Loading BMP image");
  std::vector<std::uint8_t> line(static_cast<std::size_t>((width + 3) / 4 * 4));
  for (std::int64_t r = 0; r < rows; ++r) {
    progress.NextIteration();
    if (!ReadBytes(line.data(), line.size())) Fail("File appears truncated");
    RGB8* row = image.Row(static_cast<int>(topDown ? r : rows - 1 - r));
    // No range check is needed: the table has 256 entries however many the file supplied.
    for (std::int64_t x = 0; x < width; ++x) row[x] = table[line[static_cast<std::size_t>(x)]];
  }
}

// Decodes byte pairs: 3, 7 sets three pixels to index 7, while a zero first byte starts an escape.
// Read rejects compressed top-down files, so the flip in the final loop is unconditional.
void BmpReader::ReadRLE8(CVGMemoryArray2D<RGB8>& image) {
  // Indices, bottom row first; pixels that no run reaches keep index 0.
  std::vector<std::uint8_t> indices(static_cast<std::size_t>(width * rows), 0);
  std::int64_t x = 0, r = 0;
  auto next = [&] {
    int c = std::getc(file.get());
    if (c == EOF) Fail("File appears truncated");
    return static_cast<std::uint8_t>(c);
  };
  // Pixels beyond the row's end are dropped and x stops at width, which keeps a long run out of
  // the next row and lets the end-of-file test compare x with width.
  auto put = [&](std::uint8_t value) {
    if (x < width) indices[static_cast<std::size_t>(r * width + x)] = value;
    x = std::min(x + 1, width);
  };
  while (r < rows) {
    // Files that end right after the last row's pixels, without the
    // end-of-line or end-of-bitmap escape, are complete.
    const int first = std::getc(file.get());
    if (first == EOF && r == rows - 1 && x == width && !std::ferror(file.get())) break;
    if (first == EOF) Fail("File appears truncated");
    const auto count = static_cast<std::uint8_t>(first);
    const std::uint8_t value = next();
    if (count > 0) {
      for (int i = 0; i < count; ++i) put(value);
    } else if (value == 0) {
      // End of line. On the last row this also ends the loop, so no end-of-bitmap escape has to
      // follow.
      ++r;
      x = 0;
    } else if (value == 1) {
      break;
    } else if (value == 2) {
      const std::uint8_t dx = next();
      const std::uint8_t dy = next();
      // Moves dx pixels along and dy rows on, leaving the passed pixels at index 0. A move past
      // the last row ends the loop before anything more is stored.
      x = std::min(x + dx, width);
      r += dy;
    } else {
      for (int i = 0; i < value; ++i) put(next());
      // Literal runs take an even number of bytes: 5 indices are followed by one unused byte.
      if (value % 2 == 1) next();
    }
  }
  CVGIterativeProgressReporter progress(static_cast<int>(rows), "Loading BMP image");
  for (std::int64_t y = 0; y < rows; ++y) {
    progress.NextIteration();
    RGB8* row = image.Row(static_cast<int>(y));
    const std::uint8_t* from = indices.data() + (rows - 1 - y) * width;
    for (std::int64_t i = 0; i < width; ++i) row[i] = table[from[i]];
  }
}

void PutU32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

CVGGenericImage2D ReadBMPFile(const Path& path) { return BmpReader(path).Read(); }

// Writes a 14-byte file header and a 40-byte info header, hence the 54, then the rows. The height
// is stored positive, which declares bottom-up rows, so the loop must run from the last row to the
// first.
void WriteBMPFile(AtomicOutputFile& out, const CVGGenericImage2D& image) {
  const int width = image.Width(), height = image.Height();
  // Rounds the row up to whole 32-bit words: width 5 gives 151 / 32 = 4 words, or 16 bytes.
  const auto stride = static_cast<std::uint32_t>((std::int64_t{width} * 24 + 31) / 32 * 4);
  const std::uint32_t dataSize = stride * static_cast<std::uint32_t>(height);
  std::uint8_t header[54] = {'B', 'M'};
  PutU32(header + 2, 54 + dataSize);
  PutU32(header + 10, 54);
  PutU32(header + 14, 40);
  PutU32(header + 18, static_cast<std::uint32_t>(width));
  PutU32(header + 22, static_cast<std::uint32_t>(height));
  header[26] = 1;
  header[28] = 24;
  PutU32(header + 34, dataSize);
  PutU32(header + 38, 2925);
  PutU32(header + 42, 2925);

  std::FILE* file = out.Stream();
  if (file == nullptr) ThrowWriteFailure(out, "error writing BMP file");
  bool ok = std::fwrite(header, 1, sizeof header, file) == sizeof header;
  RowSource<RGB8> rows(image);
  // Starts as zeros, and the pixel loop does not touch the bytes past 3 * width, so the padding is
  // written as zeros.
  std::vector<std::uint8_t> line(stride, 0);
  for (int y = height - 1; ok && y >= 0; --y) {
    const RGB8* row = rows.Row(y);
    for (int x = 0; x < width; ++x) {
      line[3 * static_cast<std::size_t>(x)] = row[x].b;
      line[3 * static_cast<std::size_t>(x) + 1] = row[x].g;
      line[3 * static_cast<std::size_t>(x) + 2] = row[x].r;
    }
    ok = std::fwrite(line.data(), 1, line.size(), file) == line.size();
  }
  if (!ok) ThrowWriteFailure(out, "error writing BMP file");
  FinishWrite(out, "error writing BMP file");
}

}  // namespace imagefile
