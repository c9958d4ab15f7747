/*
 * Makes image files and byte strings with chosen metadata, for tests of code that reads camera
 * information. ExifBuilder collects directories and entries, and Build lays them out as a TIFF
 * block that ExifApp1 can wrap for a JPEG marker. JPEG files come either from libjpeg or from
 * hand-made segments joined by Jpeg, whose contents need not be decodable. TIFF files are written
 * through libtiff, with an optional EXIF directory that is linked in afterwards. Failures of the
 * file writers are thrown as std::runtime_error, so a test does not go on with a broken fixture.
 */
#include "tests/support/CameraInfoFixtures.h"

#include <algorithm>

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace camerainfo_test {

namespace fs = std::filesystem;

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A file that cannot be opened gives an empty list, whereas WriteFileBytes throws.
Bytes ReadFileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFileBytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "tavo-camerainfo-XXXXXX").string();
  // mkdtemp creates the directory and overwrites the X characters in place, so it needs the
  // string's own buffer, and path is taken from the changed string.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The overload with an error code is used because an exception leaving a destructor would end
  // the program.
  fs::remove_all(path, ignored);
}

// ---- EXIF builder ----------------------------------------------------------

ExifBuilder::ExifBuilder(bool motorolaOrder) : motorola(motorolaOrder), directories(1) {}

// The constructor has already made directory 0, so the first call returns 1. The index is what the
// other calls take as dir or target.
int ExifBuilder::AddDirectory() {
  directories.emplace_back();
  return static_cast<int>(directories.size()) - 1;
}

// Writes the low 16 bits of v: 0x0112 becomes 01 12 in Motorola order and 12 01 otherwise.
void ExifBuilder::Put16(Bytes& out, std::uint32_t v) const {
  if (motorola) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
  } else {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  }
}

void ExifBuilder::Put32(Bytes& out, std::uint32_t v) const {
  if (motorola) {
    Put16(out, v >> 16);
    Put16(out, v & 0xFFFF);
  } else {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
  }
}

// Entries are written in the order they are added, without sorting by tag. A directory index that
// does not exist throws std::out_of_range.
ExifBuilder& ExifBuilder::Add(int dir, Entry entry) {
  directories.at(static_cast<std::size_t>(dir)).entries.push_back(std::move(entry));
  return *this;
}

ExifBuilder& ExifBuilder::Ascii(int dir, std::uint16_t tag, const std::string& text) {
  Bytes value = ToBytes(text);
  value.push_back(0);
  // The count includes the closing NUL, so "Canon" has count 6 and no longer fits in the four
  // bytes of an entry.
  auto count = static_cast<std::uint32_t>(value.size());
  return Add(dir, {tag, 2, count, std::move(value), {}, -1});
}

ExifBuilder& ExifBuilder::Short(int dir, std::uint16_t tag, std::vector<std::uint16_t> values) {
  Bytes value;
  for (std::uint16_t v : values) Put16(value, v);
  return Add(dir, {tag, 3, static_cast<std::uint32_t>(values.size()), std::move(value), {}, -1});
}

ExifBuilder& ExifBuilder::Long(int dir, std::uint16_t tag, std::uint32_t v) {
  Bytes value;
  Put32(value, v);
  return Add(dir, {tag, 4, 1, std::move(value), {}, -1});
}

ExifBuilder& ExifBuilder::Rational(int dir, std::uint16_t tag,
                                   std::vector<std::pair<std::int64_t, std::int64_t>> values, int format) {
  Bytes value;
  for (auto [numerator, denominator] : values) {
    // The cast keeps the low 32 bits, so a numerator of -1 is stored as FF FF FF FF, which a
    // signed format reads back as -1.
    Put32(value, static_cast<std::uint32_t>(numerator));
    Put32(value, static_cast<std::uint32_t>(denominator));
  }
  return Add(dir, {tag, static_cast<std::uint16_t>(format), static_cast<std::uint32_t>(values.size()),
                   std::move(value), {}, -1});
}

ExifBuilder& ExifBuilder::Double(int dir, std::uint16_t tag, double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  Bytes value;
  if (motorola) {
    Put32(value, static_cast<std::uint32_t>(bits >> 32));
    Put32(value, static_cast<std::uint32_t>(bits));
  } else {
    Put32(value, static_cast<std::uint32_t>(bits));
    Put32(value, static_cast<std::uint32_t>(bits >> 32));
  }
  return Add(dir, {tag, 12, 1, std::move(value), {}, -1});
}

// Format and count are stored as given and not compared with the size of value, so entries that
// contradict themselves can be built.
ExifBuilder& ExifBuilder::Raw(int dir, std::uint16_t tag, int format, std::uint32_t count, Bytes value) {
  return Add(dir, {tag, static_cast<std::uint16_t>(format), count, std::move(value), {}, -1});
}

// The offset goes into the entry's value field unchanged and no data is laid out for it, so it may
// point anywhere, even outside the block.
ExifBuilder& ExifBuilder::Pointer(int dir, std::uint16_t tag, int format, std::uint32_t count,
                                  std::uint32_t offset) {
  return Add(dir, {tag, static_cast<std::uint16_t>(format), count, {}, offset, -1});
}

// The target's offset is looked up in Build, so the target may be filled after the link is made,
// but it must exist by then.
ExifBuilder& ExifBuilder::Link(int dir, std::uint16_t tag, int target) {
  return Add(dir, {tag, 4, 1, {}, {}, target});
}

ExifBuilder& ExifBuilder::Next(int dir, int target) {
  directories.at(static_cast<std::size_t>(dir)).next = target;
  return *this;
}

// A raw offset takes precedence over a target set by Next, whichever was called first.
ExifBuilder& ExifBuilder::NextRaw(int dir, std::uint32_t offset) {
  directories.at(static_cast<std::size_t>(dir)).nextRaw = offset;
  return *this;
}

ExifBuilder& ExifBuilder::FirstOffset(std::uint32_t offset) {
  firstOffset = offset;
  return *this;
}

// Offsets are worked out by Build, so call it first, and again after directories or entries have
// been added.
std::uint32_t ExifBuilder::DirectoryOffset(int dir) const {
  return offsets.at(static_cast<std::size_t>(dir));
}

Bytes ExifBuilder::Build() const {
  // Layout: each directory followed by its out-of-line values.
  offsets.assign(directories.size(), 0);
  std::vector<std::vector<std::uint32_t>> valueOffsets(directories.size());
  // The first directory follows the 8-byte header: two bytes of byte order, two for the number 42
  // and four for the first offset.
  std::uint32_t at = 8;
  for (std::size_t d = 0; d < directories.size(); ++d) {
    offsets[d] = at;
    // A directory takes 2 bytes for its entry count, 12 for each entry and 4 for the next offset.
    // With two entries that is 30 bytes, so the first outside value of directory 0 is at 38.
    at += 2 + 12 * static_cast<std::uint32_t>(directories[d].entries.size()) + 4;
    for (const Entry& e : directories[d].entries) {
      // An offset is recorded even for entries that do not use one, so that index i means the same
      // entry in both passes.
      valueOffsets[d].push_back(at);
      // This test and the padding to an even size must match the writing loop below, or every
      // later offset would be wrong. Five bytes of value, for example, take up six.
      if (!e.raw && e.link < 0 && e.value.size() > 4)
        at += static_cast<std::uint32_t>(e.value.size() + (e.value.size() & 1));
    }
  }

  Bytes out;
  out.push_back(motorola ? 'M' : 'I');
  out.push_back(motorola ? 'M' : 'I');
  Put16(out, 42);
  Put32(out, firstOffset.value_or(offsets[0]));
  for (std::size_t d = 0; d < directories.size(); ++d) {
    const Directory& dir = directories[d];
    Put16(out, static_cast<std::uint32_t>(dir.entries.size()));
    for (std::size_t i = 0; i < dir.entries.size(); ++i) {
      const Entry& e = dir.entries[i];
      Put16(out, e.tag);
      Put16(out, e.format);
      Put32(out, e.count);
      if (e.raw) {
        Put32(out, *e.raw);
      } else if (e.link >= 0) {
        Put32(out, offsets.at(static_cast<std::size_t>(e.link)));
      } else if (e.value.size() > 4) {
        Put32(out, valueOffsets[d][i]);
      } else {
        // Short values sit at the start of the field and zeros fill the rest: a single Short of 6
        // in Motorola order gives 00 06 00 00.
        Bytes inline4 = e.value;
        inline4.resize(4, 0);
        out.insert(out.end(), inline4.begin(), inline4.end());
      }
    }
    // A next offset of 0 ends the chain of directories.
    std::uint32_t next = dir.nextRaw ? *dir.nextRaw
                         : dir.next >= 0 ? offsets.at(static_cast<std::size_t>(dir.next))
                                         : 0;
    Put32(out, next);
    for (const Entry& e : dir.entries) {
      if (e.raw || e.link >= 0 || e.value.size() <= 4) continue;
      out.insert(out.end(), e.value.begin(), e.value.end());
      if (e.value.size() & 1) out.push_back(0);
    }
  }
  return out;
}

Bytes ExifApp1(const Bytes& tiff) {
  // Sized once and filled: growing a six-byte list by insert trips a false
  // array-bounds warning of GCC 12 at -O3.
  Bytes out(6 + tiff.size(), 0);
  const char header[4] = {'E', 'x', 'i', 'f'};
  // Just four of the six header bytes are copied; the other two must stay zero, as the Exif header
  // ends in two NULs.
  std::copy(header, header + 4, out.begin());
  std::copy(tiff.begin(), tiff.end(), out.begin() + 6);
  return out;
}

ExifBuilder FullExif(bool motorola) {
  ExifBuilder b(motorola);
  int exif = b.AddDirectory();
  int gps = b.AddDirectory();
  b.Ascii(0, 271, "Canon").Ascii(0, 272, "PowerShot S70").Short(0, 274, {6});
  b.Ascii(0, 306, "2006:05:01 10:11:12").Link(0, 34665, exif).Link(0, 34853, gps);
  b.Rational(exif, 33434, {{1, 125}}).Rational(exif, 33437, {{28, 10}}).Short(exif, 34850, {2});
  b.Short(exif, 34855, {100}).Ascii(exif, 36867, "2006:05:01 09:08:07");
  b.Rational(exif, 37380, {{-1, 3}}, 10).Rational(exif, 37382, {{150, 100}}).Short(exif, 37383, {5});
  b.Short(exif, 37384, {1}).Short(exif, 37385, {16}).Rational(exif, 37386, {{72, 10}});
  Bytes comment = ToBytes("ASCII");
  // Three NULs bring the character code up to eight bytes; the text follows without a NUL of its
  // own, 18 bytes in all.
  comment.insert(comment.end(), 3, 0);
  for (char c : std::string("Hello lens")) comment.push_back(static_cast<std::uint8_t>(c));
  b.Raw(exif, 37510, 7, static_cast<std::uint32_t>(comment.size()), comment);
  b.Long(exif, 40962, 3072).Long(exif, 40963, 2304);
  b.Rational(exif, 41486, {{1365333, 100}}).Short(exif, 41488, {2});
  b.Short(exif, 41986, {0}).Short(exif, 41987, {1}).Rational(exif, 41988, {{2, 1}});
  // The explicit length of 2 keeps the NUL, at which a string made from the bare literal would
  // stop.
  b.Raw(gps, 1, 2, 2, ToBytes(std::string("N\0", 2))).Rational(gps, 2, {{52, 1}, {22, 1}, {1034, 100}});
  b.Raw(gps, 3, 2, 2, ToBytes(std::string("E\0", 2))).Rational(gps, 4, {{4, 1}, {53, 1}, {5, 10}});
  b.Raw(gps, 5, 1, 1, {0}).Rational(gps, 6, {{1234, 10}});
  return b;
}

// ---- JPEG --------------------------------------------------------------------

namespace {

[[noreturn]] void ThrowingErrorExit(j_common_ptr cinfo) {
  char message[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, message);
  // libjpeg's own handler would exit the program, and the library does not expect this function to
  // return. Throwing takes control to the caller's catch block, which frees the codec and closes
  // the file.
  throw std::runtime_error(message);
}

}  // namespace

void WriteJpeg(const std::string& path, int width, int height,
               const std::vector<std::pair<int, Bytes>>& markers, int components) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw std::runtime_error("cannot create " + path);
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr error{};
  cinfo.err = jpeg_std_error(&error);
  error.error_exit = ThrowingErrorExit;
  try {
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = components;
    cinfo.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    // Markers have to be written after jpeg_start_compress and before the first scanline.
    for (const auto& [code, payload] : markers)
      jpeg_write_marker(&cinfo, code, payload.data(), static_cast<unsigned>(payload.size()));
    std::vector<JSAMPLE> row(static_cast<std::size_t>(width * components));
    for (int y = 0; y < height; ++y) {
      // A fixed pattern that wraps at 256: i = 40 in row 2 gives 280 + 26 = 306, stored as 50.
      for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<JSAMPLE>((i * 7 + y * 13) & 0xFF);
      JSAMPROW rows[1] = {row.data()};
      jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
  } catch (...) {
    jpeg_destroy_compress(&cinfo);
    std::fclose(file);
    throw;
  }
  jpeg_destroy_compress(&cinfo);
  std::fclose(file);
}

std::pair<int, int> LibjpegFrameSize(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) throw std::runtime_error("cannot open " + path);
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr error{};
  cinfo.err = jpeg_std_error(&error);
  error.error_exit = ThrowingErrorExit;
  std::pair<int, int> size{0, 0};
  try {
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, file);
    // Reading the header is enough for the frame size; no pixels are decoded, so damaged image
    // data goes unnoticed here.
    jpeg_read_header(&cinfo, TRUE);
    size = {static_cast<int>(cinfo.image_width), static_cast<int>(cinfo.image_height)};
  } catch (...) {
    jpeg_destroy_decompress(&cinfo);
    std::fclose(file);
    throw;
  }
  jpeg_destroy_decompress(&cinfo);
  std::fclose(file);
  return size;
}

// The padding includes the 0xFF that must precede the marker code, so it has to be at least 1;
// larger values add fill bytes.
Bytes Segment(int marker, const Bytes& payload, int padding) {
  Bytes out(static_cast<std::size_t>(padding), 0xFF);
  out.push_back(static_cast<std::uint8_t>(marker));
  // The length counts its own two bytes, so a payload of 6 is stored as 8. Payloads above 65533
  // bytes do not fit the 16-bit field.
  std::size_t length = payload.size() + 2;
  out.push_back(static_cast<std::uint8_t>(length >> 8));
  out.push_back(static_cast<std::uint8_t>(length));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes FrameSegment(int width, int height, int components, int marker) {
  // Sample precision comes first, then height before width. Three components make a payload of 6 +
  // 3 * 3 = 15 bytes.
  Bytes payload = {8, static_cast<std::uint8_t>(height >> 8), static_cast<std::uint8_t>(height),
                   static_cast<std::uint8_t>(width >> 8), static_cast<std::uint8_t>(width),
                   static_cast<std::uint8_t>(components)};
  for (int c = 0; c < components; ++c) {
    payload.push_back(static_cast<std::uint8_t>(c + 1));
    payload.push_back(0x11);
    payload.push_back(0);
  }
  return Segment(marker, payload);
}

Bytes ScanSegment() {
  Bytes out = Segment(0xDA, {1, 1, 0, 0, 63, 0});
  // The last two bytes are the end-of-image marker, so this segment belongs at the end of the list
  // given to Jpeg, which adds just the start marker.
  out.insert(out.end(), {0x12, 0x34, 0xFF, 0xD9});  // a little "compressed data"
  return out;
}

Bytes Jpeg(const std::vector<Bytes>& segments) {
  Bytes out = {0xFF, 0xD8};
  for (const Bytes& s : segments) out.insert(out.end(), s.begin(), s.end());
  return out;
}

// ---- TIFF ----------------------------------------------------------------------

namespace {

// Leaves the directory unwritten, so the caller can add more tags before calling
// TIFFWriteDirectory. A row is 4 pixels of 3 samples, 12 bytes.
void WritePage(TIFF* tif, const std::string& make) {
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 4u);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 2u);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 2u);
  if (!make.empty()) TIFFSetField(tif, TIFFTAG_MAKE, make.c_str());
  std::uint8_t row[12] = {};
  for (std::uint32_t y = 0; y < 2; ++y)
    if (TIFFWriteScanline(tif, row, y, 0) < 0) throw std::runtime_error("TIFFWriteScanline failed");
}

}  // namespace

void WriteTiff(const std::string& path, const TiffDesc& desc) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (tif == nullptr) throw std::runtime_error("cannot create " + path);
  WritePage(tif, desc.make);
  if (!desc.model.empty()) TIFFSetField(tif, TIFFTAG_MODEL, desc.model.c_str());
  if (!desc.description.empty()) TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, desc.description.c_str());
  if (!desc.photoshop.empty())
    TIFFSetField(tif, TIFFTAG_PHOTOSHOP, static_cast<std::uint32_t>(desc.photoshop.size()),
                 desc.photoshop.data());
  // The EXIF directory's offset is unknown until it has been written, so a zero holds the tag's
  // place in the page.
  if (desc.exif) TIFFSetField(tif, TIFFTAG_EXIFIFD, std::uint64_t{0});  // patched below
  if (!TIFFWriteDirectory(tif)) throw std::runtime_error("TIFFWriteDirectory failed");

  if (desc.exif) {
    if (TIFFCreateEXIFDirectory(tif) != 0) throw std::runtime_error("TIFFCreateEXIFDirectory failed");
    // A zero in the description means that the tag is left out, not written as 0.
    if (desc.focalLength != 0) TIFFSetField(tif, EXIFTAG_FOCALLENGTH, desc.focalLength);
    if (desc.pixelX != 0) TIFFSetField(tif, EXIFTAG_PIXELXDIMENSION, desc.pixelX);
    if (desc.pixelY != 0) TIFFSetField(tif, EXIFTAG_PIXELYDIMENSION, desc.pixelY);
    if (desc.focalPlaneXResolution != 0)
      TIFFSetField(tif, EXIFTAG_FOCALPLANEXRESOLUTION, desc.focalPlaneXResolution);
    if (desc.focalPlaneUnit != 0) TIFFSetField(tif, EXIFTAG_FOCALPLANERESOLUTIONUNIT, desc.focalPlaneUnit);
    if (desc.focalLength35 != 0) TIFFSetField(tif, EXIFTAG_FOCALLENGTHIN35MMFILM, desc.focalLength35);
    std::uint64_t exifOffset = 0;
    if (!TIFFWriteCustomDirectory(tif, &exifOffset)) throw std::runtime_error("TIFFWriteCustomDirectory failed");
    // The EXIF directory is still the current one here; page 0 must be selected again before its
    // tag is set and the page rewritten.
    if (!TIFFSetDirectory(tif, 0)) throw std::runtime_error("TIFFSetDirectory failed");
    TIFFSetField(tif, TIFFTAG_EXIFIFD, exifOffset);
    if (!TIFFRewriteDirectory(tif)) throw std::runtime_error("TIFFRewriteDirectory failed");
  }
  for (int page = 0; page < desc.extraPages; ++page) {
    // lastPageMake goes on the final extra page alone, and is not used when there are no extra
    // pages.
    WritePage(tif, page + 1 == desc.extraPages ? desc.lastPageMake : std::string());
    if (!TIFFWriteDirectory(tif)) throw std::runtime_error("TIFFWriteDirectory failed");
  }
  TIFFClose(tif);
}

Bytes ResourceBlock(std::uint16_t id, const std::string& name, const Bytes& data) {
  Bytes out = ToBytes("8BIM");
  out.push_back(static_cast<std::uint8_t>(id >> 8));
  out.push_back(static_cast<std::uint8_t>(id));
  out.push_back(static_cast<std::uint8_t>(name.size()));
  out.insert(out.end(), name.begin(), name.end());
  // The length byte and the name together must take an even number of bytes: an empty name takes
  // two, "ab" takes four. The single length byte limits names to 255 characters.
  if ((name.size() + 1) & 1) out.push_back(0);
  // The stored size is big-endian and leaves out the padding: five bytes of data are recorded as 5
  // but followed by a zero.
  auto size = static_cast<std::uint32_t>(data.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(size >> shift));
  out.insert(out.end(), data.begin(), data.end());
  if (data.size() & 1) out.push_back(0);
  return out;
}

// ---- hand-over images ----------------------------------------------------------

std::string HandOverImage(const std::optional<std::string>& comment, int width, int height) {
  std::string header = "P6\n";
  // An empty comment still writes a "# " line; just an absent one leaves the line out.
  if (comment) header += "# " + *comment + "\n";
  header += std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  std::string pixels(static_cast<std::size_t>(width * height * 3), '\0');
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<char>(i * 5);
  return header + pixels;
}

void WriteGzip(const std::string& path, const std::string& content) {
  gzFile file = gzopen(path.c_str(), "wb");
  if (file == nullptr) throw std::runtime_error("cannot create " + path);
  int written = gzwrite(file, content.data(), static_cast<unsigned>(content.size()));
  // gzclose comes first in the condition so that the file is closed even after a short write. It
  // also flushes pending data, so its result has to be checked too.
  if (gzclose(file) != Z_OK || written != static_cast<int>(content.size()))
    throw std::runtime_error("cannot write " + path);
}

}  // namespace camerainfo_test
