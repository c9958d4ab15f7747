// Portable anymaps (PGM, PPM; plain or gzip-compressed) and the raw image file.

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <bit>
#include <charconv>
#include <cstring>
#include <fstream>
#include <locale>
#include <string>
#include <system_error>
#include <vector>

#include "core/CVGProgress.h"
#include "imaging/CVGImageDispatch.h"
#include "imaging/CVGImageFileSupport.h"
#include "imaging/arithmetic/CVGScaleInPlaceOp.h"

namespace imagefile {
namespace {

[[noreturn]] void BadHeader() { Throw("Bad PNM header"); }
[[noreturn]] void Truncated() { Throw("PNM file appears truncated"); }
[[noreturn]] void UnknownType() { Throw("Unknown PNM file type"); }

struct Header {
  bool rgb = false;
  bool binary = true;
  int width = 0;
  int height = 0;
  int maxval = 255;
};

void CheckSizes(const Header& header) {
  if (!AcceptableSize(header.width, header.height)) BadHeader();
  // Samples are held in one byte each, so a maxval above 255 is refused; 0 is let through.
  if (header.maxval < 0 || header.maxval > 255) BadHeader();
}

std::int64_t SampleCount(const Header& header) {
  // Widened to 64 bits before multiplying: 40000 x 40000 in RGB is 4,800,000,000 samples, more
  // than a 32-bit int can hold.
  return std::int64_t{header.width} * header.height * (header.rgb ? 3 : 1);
}

CVGGenericImage2D NewImage(const Header& header) {
  if (header.rgb) return CVGMemoryArray2D<RGB8>(header.width, header.height);
  return CVGMemoryArray2D<Grey8>(header.width, header.height);
}

// The sample bytes of the 8-bit image, which this handle alone holds.
std::uint8_t* Samples(CVGGenericImage2D& image) {
  image.Detach();
  // The casts fit only the two types that NewImage makes; an image of another precision must not
  // be passed in.
  if (image.ColourClass() == 3)
    return reinterpret_cast<std::uint8_t*>(static_cast<__CVGMemoryArray2D<RGB8>*>(image.Body())->Data());
  return reinterpret_cast<std::uint8_t*>(static_cast<__CVGMemoryArray2D<Grey8>*>(image.Body())->Data());
}

bool Blank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The low 8 bits of the next decimal integer of a text anymap.
std::uint8_t ReadTextSample(std::streambuf& in) {
  using Traits = std::streambuf::traits_type;
  int c = in.sbumpc();
  while (c != Traits::eof() && Blank(c)) c = in.sbumpc();
  bool negative = false;
  if (c == '-' || c == '+') {
    negative = c == '-';
    c = in.sbumpc();
  }
  if (c == Traits::eof() || c < '0' || c > '9') Truncated();
  unsigned value = 0;
  for (;;) {
    // Masking after every digit keeps the value small however long the number is, and leaves the
    // low 8 bits right: "300" goes 3, 30, 300 & 255 = 44.
    value = (value * 10 + static_cast<unsigned>(c - '0')) & 0xFFu;
    // Peeks only, so the character after the number stays for the next call. End of file is
    // negative and ends the number here like any non-digit.
    c = in.sgetc();
    if (c < '0' || c > '9') break;
    in.sbumpc();
  }
  return static_cast<std::uint8_t>(negative ? (0u - value) & 0xFFu : value);
}

CVGGenericImage2D ReadPlain(std::istream& in, std::int64_t fileSize) {
  // The magic word: at most two characters before white space.
  using Traits = std::istream::traits_type;
  int c = in.get();
  while (c != Traits::eof() && Blank(c)) c = in.get();
  char magic[2] = {};
  int length = 0;
  while (c != Traits::eof() && !Blank(c)) {
    if (length == 2) UnknownType();
    magic[length++] = static_cast<char>(c);
    c = in.get();
  }
  if (length != 2 || magic[0] != 'P') UnknownType();
  Header header;
  switch (magic[1]) {
    case '5': header = {false, true}; break;
    case '2': header = {false, false}; break;
    case '3': header = {true, false}; break;
    case '6': header = {true, true}; break;
    default: UnknownType();
  }

  SkipPGMComments(in);
  if (!(in >> header.width >> header.height)) BadHeader();
  SkipPGMComments(in);
  if (!(in >> header.maxval)) BadHeader();
  CheckSizes(header);
  // Exactly one character separates maxval from binary samples. Skipping white space instead would
  // swallow leading pixels whose value is 10 or 32.
  if (header.binary && in.get() == Traits::eof()) Truncated();

  const std::int64_t samples = SampleCount(header);
  // Where the samples start. After "P6\n100 50\n255\n" this is 14, so the file needs at least 14 +
  // 15000 bytes; a shorter one is refused before the image is allocated.
  const std::int64_t position = in.tellg();
  // Every sample takes at least one byte of the file.
  if (position < 0 || fileSize - position < samples) Truncated();

  CVGGenericImage2D image = NewImage(header);
  std::uint8_t* data = Samples(image);
  const std::int64_t rowSamples = samples / header.height;
  if (header.binary && header.rgb) {
    if (!in.read(reinterpret_cast<char*>(data), samples)) Truncated();
  } else if (header.binary) {
    CVGIterativeProgressReporter progress(header.height, "Loading PGM image");
    for (int y = 0; y < header.height; ++y) {
      progress.NextIteration();
      if (!in.read(reinterpret_cast<char*>(data + y * rowSamples), rowSamples)) Truncated();
    }
  } else {
    CVGIterativeProgressReporter progress(std::max(header.height - 1, 1), "Loading PGM image");
    std::streambuf& buffer = *in.rdbuf();
    for (int y = 0; y < header.height; ++y) {
      progress.NextIteration();
      std::uint8_t* row = data + y * rowSamples;
      for (std::int64_t i = 0; i < rowSamples; ++i) row[i] = ReadTextSample(buffer);
    }
  }
  RescaleToMaxval(image, header.maxval);
  return image;
}

// ---- gzip -------------------------------------------------------------------------

class GzFile {
public:
  explicit GzFile(const Path& path) : file(gzopen(path.c_str(), "rb")) {
    // zlib accepts a new buffer size only before the first read, so it is set as soon as the file
    // is open.
    if (file != nullptr) gzbuffer(file, 1 << 17);
  }
  ~GzFile() {
    if (file != nullptr) gzclose(file);
  }
  GzFile(const GzFile&) = delete;
  GzFile& operator=(const GzFile&) = delete;
  gzFile Get() const { return file; }

private:
  gzFile file;
};

// Reads one line, keeping at most max characters of it (the rest of a longer
// line is dropped). False at the end of the stream with nothing read.
bool ReadLine(gzFile file, std::string& line, std::size_t max) {
  line.clear();
  bool any = false;
  for (;;) {
    int c = gzgetc(file);
    // gzgetc returns -1 at the end and on errors alike. A last line without a newline still counts
    // as read.
    if (c < 0) return any;
    any = true;
    if (c == '\n') return true;
    if (line.size() < max) line += static_cast<char>(c);
  }
}

// The next line that does not begin with "#".
void ReadHeaderLine(gzFile file, std::string& line) {
  do {
    if (!ReadLine(file, line, 254)) BadHeader();
  } while (!line.empty() && line[0] == '#');
}

// Parses a decimal integer after white space, as "%d" would.
bool ParseInt(const char*& text, const char* end, int& value) {
  while (text < end && Blank(static_cast<unsigned char>(*text))) ++text;
  // std::from_chars takes a minus sign but not a plus, so that one is skipped by hand.
  if (text < end && *text == '+') ++text;
  // Fails on a missing number and also on one too large for int, such as 3000000000.
  auto [next, error] = std::from_chars(text, end, value);
  if (error != std::errc()) return false;
  text = next;
  return true;
}

// Appends count bytes of the stream to data, growing it only as the data comes.
void ReadBytes(gzFile file, std::vector<std::uint8_t>& data, std::int64_t count) {
  constexpr std::int64_t kChunk = 1 << 20;
  while (count > 0) {
    const std::size_t old = data.size();
    // At most 1 MiB is added before the stream has to prove that it holds that much, so a header
    // claiming a huge size costs little when the data is short.
    const auto part = static_cast<unsigned>(std::min(count, kChunk));
    data.resize(old + part);
    int got = gzread(file, data.data() + old, part);
    if (got != static_cast<int>(part)) Truncated();
    count -= part;
  }
}

CVGGenericImage2D ReadCompressed(const Path& path) {
  // zlib hands a file that is not gzip-compressed through unchanged, so plain P5 and P6 files load
  // here too.
  GzFile gz(path);
  if (gz.Get() == nullptr) ThrowOpenFailure(path, errno);
  gzFile file = gz.Get();
  std::string line;
  if (!ReadLine(file, line, 99)) UnknownType();
  Header header;
  if (line.find("P5") != std::string::npos)
    header.rgb = false;
  else if (line.find("P6") != std::string::npos)
    header.rgb = true;
  else
    UnknownType();

  ReadHeaderLine(file, line);
  const char* text = line.c_str();
  const char* end = text + line.size();
  // Width and height must stand together on one line and maxval on a later one, a stricter layout
  // than ReadPlain takes.
  if (!ParseInt(text, end, header.width) || !ParseInt(text, end, header.height)) BadHeader();
  ReadHeaderLine(file, line);
  text = line.c_str();
  end = text + line.size();
  if (!ParseInt(text, end, header.maxval)) BadHeader();
  CheckSizes(header);

  const std::int64_t samples = SampleCount(header);
  std::vector<std::uint8_t> data;
  // Reserves 16 MiB at most, whatever the header claims; beyond that the vector grows as bytes
  // arrive.
  data.reserve(static_cast<std::size_t>(std::min<std::int64_t>(samples, 1 << 24)));
  if (header.rgb) {
    ReadBytes(file, data, samples);
  } else {
    CVGIterativeProgressReporter progress(std::max(header.height - 1, 1), "Loading PGM image");
    for (int y = 0; y < header.height; ++y) {
      progress.NextIteration();
      ReadBytes(file, data, header.width);
    }
  }
  CVGGenericImage2D image = NewImage(header);
  std::memcpy(Samples(image), data.data(), data.size());
  RescaleToMaxval(image, header.maxval);
  return image;
}

}  // namespace

CVGGenericImage2D ReadPNMFile(const Path& path, bool compressed) {
  try {
    if (compressed) return ReadCompressed(path);
    std::ifstream in(path, std::ios::binary);
    if (!in) ThrowOpenFailure(path, errno);
    // Keeps a global locale with digit grouping from changing how the header's numbers are parsed.
    in.imbue(std::locale::classic());
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error) ThrowOpenFailure(path, error.value());
    return ReadPlain(in, static_cast<std::int64_t>(size));
  } catch (const CVGImageIOBadFileException&) {
    // Already a bad-file error, so it passes unchanged; the plain ones caught next gain the path.
    throw;
  } catch (const CVGImageIOException& e) {
    ThrowBadFile(path, e.what());
  }
}

void RescaleToMaxval(CVGGenericImage2D& image, int maxval) {
  // The factor is 256 / (maxval + 1), so 255 gives 1 and nothing to do. With maxval 15 it is 16
  // and a sample of 15 becomes 240; with 100 it is about 2.53 and a sample of 100 becomes 253.
  if (maxval == 255) return;
  // Integer factor when it is exact (maxval 0, 1, 3, ..., 127); the operator
  // clamps to 255 and truncates real products.
  if (256 % (maxval + 1) == 0)
    CVGScaleInPlaceOp(256 / (maxval + 1)).Dispatch(image);
  else
    CVGScaleInPlaceOp(256.0 / (maxval + 1)).Dispatch(image);
}

// ---- writers ----------------------------------------------------------------------

void WritePNMFile(AtomicOutputFile& out, const CVGGenericImage2D& image) {
  const bool rgb = image.ColourClass() == 3;
  std::FILE* file = out.Stream();
  if (file == nullptr) ThrowWriteFailure(out, "error writing PNM file");
  const int width = image.Width(), height = image.Height();
  // The samples must follow the last newline directly, matching the single character ReadPlain
  // drops.
  bool ok = std::fprintf(file, "%s\n%d %d\n255\n", rgb ? "P6" : "P5", width, height) > 0;
  auto writeRows = [&]<class P>(RowSource<P> rows) {
    // The first short write ends the loop; the failure is then reported once, after the branch for
    // either pixel type.
    for (int y = 0; ok && y < height; ++y)
      ok = std::fwrite(rows.Row(y), sizeof(P), static_cast<std::size_t>(width), file) ==
           static_cast<std::size_t>(width);
  };
  if (rgb)
    writeRows(RowSource<RGB8>(image));
  else
    writeRows(RowSource<Grey8>(image));
  if (!ok) ThrowWriteFailure(out, "error writing PNM file");
  FinishWrite(out, "error writing PNM file");
}

namespace {

void PutInt32(std::uint8_t* at, std::int32_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  // Low byte first on any machine: 640 is 0x280 and becomes the bytes 80 02 00 00.
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

void WriteRawImageFile(AtomicOutputFile& out, const CVGGenericImage2D& image) {
  // The header goes through PutInt32, but the pixels are written as they lie in memory, so only
  // they depend on the machine's byte order.
  static_assert(std::endian::native == std::endian::little,
                "the raw image file holds pixels in little-endian order");
  std::FILE* file = out.Stream();
  if (file == nullptr) ThrowWriteFailure(out, "error writing raw image file");
  // Bytes 0 to 12 take the signature, 13 to 15 stay zero, and four integers fill 16 to 31.
  std::uint8_t header[32] = {};
  std::memcpy(header, "ZODERERUVARO\n", 13);
  PutInt32(header + 16, image.ColourClass());
  PutInt32(header + 20, image.Precision());
  PutInt32(header + 24, image.Width());
  PutInt32(header + 28, image.Height());
  bool ok = std::fwrite(header, 1, sizeof header, file) == sizeof header;
  CVGSelectPixelType(image.ColourClass(), image.Precision(), [&]<class P>(CVGPixelTag<P>) {
    RowSource<P> rows(image);
    const auto width = static_cast<std::size_t>(image.Width());
    // Rows follow one another without padding, so a complete file is 32 + width * height *
    // sizeof(P) bytes long.
    for (int y = 0; ok && y < image.Height(); ++y)
      ok = std::fwrite(rows.Row(y), sizeof(P), width, file) == width;
  });
  if (!ok) ThrowWriteFailure(out, "error writing raw image file");
  FinishWrite(out, "error writing raw image file");
}

}  // namespace imagefile
