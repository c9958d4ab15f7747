#pragma once
// Camera information of image files: make, model, focal length, sensor width
// and frame size, read from a file's headers without decoding its pixels.

#include <array>
#include <cstddef>
#include <cstdint>

// The record filled by ReadImageCameraInfo and by the JPEG/EXIF reader.
// Texts are zero-terminated bytes in fixed arrays; a new text replaces the
// field's previous text whole. Value-initialise (ImageCameraInfo{}) to clear.
struct ImageCameraInfo {
  std::array<char, 32> MakeText{};
  std::array<char, 40> ModelText{};
  std::array<char, 20> DateTimeText{};
  int FrameHeight = 0;
  int FrameWidth = 0;
  int OrientationCode = 0;  // EXIF orientation 1 to 8; 0 absent or invalid
  int IsColour = 0;         // the JPEG frame has three components
  int FrameMarker = 0;      // marker code of the JPEG frame header
  int FlashCode = 0;        // -1 unknown
  float FocalLengthMm = 0;
  float ExposureSeconds = 0;
  float ApertureNumber = 0;
  float SubjectDistance = 0;
  float SensorWidthMm = 0;
  float ExposureBias = 0;
  float DigitalZoom = 0;
  int FocalLength35mm = 0;  // for a 36 mm wide film frame; 0 unknown
  int WhiteBalanceCode = 0;  // -1 unknown
  int MeteringCode = 0;      // -1 unknown
  int ExposureProgramCode = 0;
  int ExposureModeCode = 0;
  int LightSourceCode = 0;
  int IsoSpeed = 0;
  std::array<char, 2000> CommentText{};
  // Offsets from the EXIF block's TIFF header.
  int ThumbnailStart = 0;
  int ThumbnailBytes = 0;
  std::array<int, 10> DateFieldPositions{};
  int DateFieldCount = 0;
  int GpsPresent = 0;
  std::array<char, 31> GpsLatitudeText{};
  std::array<char, 31> GpsLongitudeText{};
  std::array<char, 20> GpsAltitudeText{};
};

// Clears info and fills it from the file at path, by what its first bytes
// show it to be (never by its name): TIFF tags for a TIFF, the header comment
// for a gzip-compressed PPM, the frame header, comment and EXIF block for a
// JPEG; any other file (a PNG, say) is not read further and gives false.
// Returns whether camera information was found; never throws for a bad file.
bool ReadImageCameraInfo(const char* path, ImageCameraInfo& info);

// The three paths of ReadImageCameraInfo.
bool ReadTIFFCameraInfo(const char* path, ImageCameraInfo& info);
bool ReadCompressedPPMCameraInfo(const char* path, ImageCameraInfo& info);
bool ReadJpegCameraInfo(const char* path, ImageCameraInfo& info);

// Walks Photoshop image resource blocks ("8BIM" blocks) of count bytes; an
// EXIF resource (id 0x0422) replaces info with what its EXIF block holds.
// Returns false when a block is not an image resource or does not fit.
bool WalkImageResourceBlocks(const std::uint8_t* data, std::size_t count, ImageCameraInfo& info);
