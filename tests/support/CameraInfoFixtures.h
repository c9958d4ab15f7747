#pragma once
// Fixtures of the camera-information tests: an EXIF block builder, JPEG files
// written through libjpeg, raw JPEG section streams, TIFF files written
// through libtiff, gzip hand-over images, and a private temporary folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace camerainfo_test {

using Bytes = std::vector<std::uint8_t>;

Bytes ToBytes(const std::string& text);
Bytes ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, const Bytes& bytes);

// A private folder (mode 0700) removed with its contents at the end.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string File(const std::string& name) const { return (path / name).string(); }

private:
  std::filesystem::path path;
};

// Builds the TIFF-structured part of an EXIF block (TIFF header, directories,
// out-of-line values) in either byte order. Directory 0 comes first.
class ExifBuilder {
public:
  explicit ExifBuilder(bool motorola = false);

  int AddDirectory();  // a further directory; returns its index
  ExifBuilder& Ascii(int dir, std::uint16_t tag, const std::string& text);  // with its zero
  ExifBuilder& Short(int dir, std::uint16_t tag, std::vector<std::uint16_t> values);
  ExifBuilder& Long(int dir, std::uint16_t tag, std::uint32_t value);
  // Unsigned (format 5) or signed (10) rationals.
  ExifBuilder& Rational(int dir, std::uint16_t tag, std::vector<std::pair<std::int64_t, std::int64_t>> values,
                        int format = 5);
  ExifBuilder& Double(int dir, std::uint16_t tag, double value);
  // Raw value bytes of any format (written as given).
  ExifBuilder& Raw(int dir, std::uint16_t tag, int format, std::uint32_t count, Bytes value);
  // An entry whose value field holds offset as it stands.
  ExifBuilder& Pointer(int dir, std::uint16_t tag, int format, std::uint32_t count, std::uint32_t offset);
  // A LONG entry holding the offset of directory target.
  ExifBuilder& Link(int dir, std::uint16_t tag, int target);
  ExifBuilder& Next(int dir, int target);  // link to the next directory
  ExifBuilder& NextRaw(int dir, std::uint32_t offset);
  ExifBuilder& FirstOffset(std::uint32_t offset);

  Bytes Build() const;
  // Offset of directory dir in the last layout (after Build).
  std::uint32_t DirectoryOffset(int dir) const;

private:
  struct Entry {
    std::uint16_t tag = 0;
    std::uint16_t format = 0;
    std::uint32_t count = 0;
    Bytes value;
    std::optional<std::uint32_t> raw;
    int link = -1;
  };
  struct Directory {
    std::vector<Entry> entries;
    int next = -1;
    std::optional<std::uint32_t> nextRaw;
  };
  void Put16(Bytes& out, std::uint32_t v) const;
  void Put32(Bytes& out, std::uint32_t v) const;
  ExifBuilder& Add(int dir, Entry entry);

  bool motorola;
  std::vector<Directory> directories;
  std::optional<std::uint32_t> firstOffset;
  mutable std::vector<std::uint32_t> offsets;
};

// The APP1 payload of an EXIF block: "Exif\0\0" and the TIFF part.
Bytes ExifApp1(const Bytes& tiff);

// A JPEG written by libjpeg, with markers (code, payload) written right
// after the headers; components 1 or 3.
void WriteJpeg(const std::string& path, int width, int height,
               const std::vector<std::pair<int, Bytes>>& markers, int components = 3);
// Frame size as libjpeg reads it.
std::pair<int, int> LibjpegFrameSize(const std::string& path);

// Raw section streams: a marker with its length, after padding bytes 0xFF.
Bytes Segment(int marker, const Bytes& payload, int padding = 1);
Bytes FrameSegment(int width, int height, int components = 3, int marker = 0xC0);
Bytes ScanSegment();  // start of scan with a short header
Bytes Jpeg(const std::vector<Bytes>& segments);  // start of image + segments

struct TiffDesc {
  std::string make, model, description;
  Bytes photoshop;  // tag 34377 when non-empty
  bool exif = false;
  double focalLength = 0;
  std::uint32_t pixelX = 0, pixelY = 0;
  double focalPlaneXResolution = 0;
  std::uint16_t focalPlaneUnit = 0;
  std::uint16_t focalLength35 = 0;
  int extraPages = 0;  // further image directories after the first
  std::string lastPageMake;
};
void WriteTiff(const std::string& path, const TiffDesc& desc);

// A Photoshop image resource block.
Bytes ResourceBlock(std::uint16_t id, const std::string& name, const Bytes& data);

// The hand-over image as the plug-in writes it, gzip-compressed.
std::string HandOverImage(const std::optional<std::string>& comment, int width = 4, int height = 3);
void WriteGzip(const std::string& path, const std::string& content);

// A block with make, model, focal length 7.2 mm, PixelXDimension 3072,
// PixelYDimension 2304, FocalPlaneXResolution 13653.33 per inch, GPS,
// dates, orientation and a user comment.
ExifBuilder FullExif(bool motorola);

// A fixed-size text field of the camera information as a string.
inline std::string Text(const auto& field) { return std::string(field.data()); }

}  // namespace camerainfo_test
