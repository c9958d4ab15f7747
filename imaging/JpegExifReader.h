#pragma once
// JPEG section and EXIF reader: walks a JPEG file's marker sections up to the
// compressed data, takes the frame size and first comment, and parses EXIF
// blocks into an ImageCameraInfo. One reader object serves one reading, so
// readers on different threads share nothing.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/CVGException.h"
#include "imaging/ImageCameraInfo.h"

// A problem that spoils the whole file (too many sections, bad marker,
// premature end). ReadJpegCameraData catches it and reports failure.
class CVGExifFatalException : public CVGException {
public:
  using CVGException::CVGException;
};

class JpegExifReader {
public:
  static constexpr std::size_t MaxSections = 40;
  static constexpr int MaxNesting = 4;        // deepest directory level walked
  static constexpr int MaxDirectoryWalks = 64;  // per EXIF block

  struct Section {
    int Marker = 0;
    std::vector<std::uint8_t> Data;  // begins with the two length bytes
  };

  // Reads one file's sections; false (with the sections released) when the
  // file cannot be opened, is not a JPEG or is damaged beyond reading.
  bool ReadJpegCameraData(const char* path);
  // The section walk; true at the start of scan. Throws
  // CVGExifFatalException on a fatal problem.
  bool ScanJpegSections(std::FILE* file);
  // Parses an EXIF block. headerOffset 0: data is an APP1 section as stored
  // (length bytes, "Exif\0\0", TIFF header); headerOffset 8: data starts with
  // the TIFF header.
  void ParseExifBlock(const std::uint8_t* data, std::size_t length, int headerOffset);

  void ClearJpegSectionTable();
  // Frees every kept section and clears the record.
  void ReleaseJpegSections();

  ImageCameraInfo& Record() { return record; }
  const ImageCameraInfo& Record() const { return record; }
  const std::vector<Section>& Sections() const { return sections; }

private:
  // Where the current EXIF block lies and how its numbers are stored.
  struct Block {
    const std::uint8_t* tiff = nullptr;  // the TIFF header
    std::size_t length = 0;              // bytes from the TIFF header on
    bool motorola = false;
    double resolution = 0;   // focal-plane X resolution
    double unitMm = 0;       // millimetres per focal-plane unit
    int imageWidth = 0;
    bool orientationSeen = false;
    int walks = 0;
  };
  // One entry's value inside the block.
  struct Value {
    std::size_t offset = 0;  // from the TIFF header
    std::size_t size = 0;    // count x component size
    int format = 0;
  };
  struct BlockEnded {};  // thrown inside a block to stop walking it

  void WalkExifDirectory(std::size_t start, int nestingLevel);
  void WalkGpsDirectory(std::size_t start);
  // Checks a directory's place and size; the entry count, or -1 (reported).
  int DirectoryEntryCount(std::size_t start);
  // Decodes the entry at position; false (reported) when it must be skipped.
  bool ReadEntry(std::size_t position, std::uint16_t& tag, Value& value);
  void ApplyTag(std::uint16_t tag, const Value& value, int nestingLevel,
                std::size_t& thumbnailStart, std::size_t& thumbnailBytes, int& thumbnailParts);
  void ApplyDate(const Value& value);
  void ApplyUserComment(const Value& value);
  void ApplyGpsCoordinate(const Value& value, std::array<char, 31>& text);
  void FollowLink(std::uint32_t target, int nestingLevel, bool gps);
  void CountWalk();
  void DeriveSensorWidth();

  double ExifValueAsReal(const Value& value, std::size_t component = 0) const;
  std::uint16_t Get16u(std::size_t offset) const;
  std::uint32_t Get32u(std::size_t offset) const;
  const std::uint8_t* Bytes(const Value& value) const { return block.tiff + value.offset; }
  void StoreComment(const Section& section);

  ImageCameraInfo record{};
  std::vector<Section> sections;
  Block block;
};

// Helpers shared by the camera-information readers.
namespace camerainfo {
// Saturating conversion to int: NaN gives 0, out-of-range values the nearest
// representable one; the rest truncate toward zero.
int ToInt(double value);
// To single precision, out-of-range values becoming infinities.
float ToFloat(double value);
// Replaces field with at most max (and fewer than N) bytes of text, stopping
// at a zero byte.
template <std::size_t N>
void CopyText(std::array<char, N>& field, const void* text, std::size_t length, std::size_t max) {
  static_assert(N > 0);
  field.fill(0);
  const char* from = static_cast<const char*>(text);
  std::size_t limit = std::min({length, max, N - 1});
  for (std::size_t i = 0; i < limit && from[i] != 0; ++i) field[i] = from[i];
}
// Sensor width from the focal-plane resolution, and the 35 mm equivalent
// from it when none is known yet.
void ApplyFocalPlaneResolution(ImageCameraInfo& info, int imageWidth, double unitMm,
                               double resolution);
// Millimetres per focal-plane resolution unit, or current for an unknown unit.
double FocalPlaneUnitMm(int unit, double current);
}  // namespace camerainfo

// Writes "Nonfatal Error : " and the formatted message to the trace channel.
void ReportExifProblem(const char* format, int a = 0, int b = 0);
// Writes "Error : <message>" to the trace channel and throws
// CVGExifFatalException.
[[noreturn]] void ReportExifFatal(const char* message);
