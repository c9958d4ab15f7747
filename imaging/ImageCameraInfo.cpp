/*
 * Reads camera make, model and lens data from an image file into an ImageCameraInfo.
 * ReadImageCameraInfo looks at the first bytes and passes the path to the JPEG, TIFF or gzip
 * reader, each of which resets info before it starts. The TIFF reader gathers values from the
 * directories, their EXIF directories and embedded resource blocks into one record, so later finds
 * can replace earlier ones. JPEG files and resource blocks are parsed by a JpegExifReader, whose
 * record is reset before parsing and copied out before its sections are released.
 */
#include "imaging/ImageCameraInfo.h"

#include <sys/stat.h>
#include <strings.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <unordered_set>

#include "core/Trace.h"
#include "imaging/JpegExifReader.h"

using camerainfo::CopyText;
using camerainfo::ToFloat;
using camerainfo::ToInt;

namespace {

// Looked for in a TIFF image description; a match makes the TIFF read succeed even without a
// camera name.
constexpr char OwnMarker[] = "Tarsuvian";
constexpr std::size_t MakeMax = 31;
constexpr std::size_t ModelMax = 39;

// The reader a file's first bytes call for: JPEG (SOI marker), TIFF (either
// byte order, classic or big), gzip (a compressed anymap); none for anything
// else, PNG included, and for a file that cannot be read.
enum class CameraInfoSource { None, Jpeg, Tiff, CompressedPPM };

CameraInfoSource CameraInfoSourceOf(const char* path) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return CameraInfoSource::None;
  unsigned char head[4] = {0, 0, 0, 0};
  const std::size_t got = std::fread(head, 1, sizeof head, file);
  std::fclose(file);
  if (got >= 2 && head[0] == 0xFF && head[1] == 0xD8) return CameraInfoSource::Jpeg;
  if (got >= 2 && head[0] == 0x1F && head[1] == 0x8B) return CameraInfoSource::CompressedPPM;
  // All four bytes are needed here, two for JPEG and gzip. 49 49 2A 00 is a classic little-endian
  // TIFF; 43 in place of 42 marks the big variant.
  if (got == 4 && ((head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0) ||
                   (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43))))
    return CameraInfoSource::Tiff;
  return CameraInfoSource::None;
}

// EXIF uses 0 as a real value, for instance for a flash that did not fire, so a code that was not
// read needs -1.
void SetUnknownCodes(ImageCameraInfo& info) {
  info.FlashCode = -1;
  info.WhiteBalanceCode = -1;
  info.MeteringCode = -1;
}

bool HasCameraName(const ImageCameraInfo& info) {
  return info.MakeText[0] != 0 || info.ModelText[0] != 0;
}

// ---- TIFF ----------------------------------------------------------------

int TiffMessage(TIFF*, void*, const char* module, const char* format, va_list args) {
  char message[512];
  // Messages longer than 511 characters are cut.
  std::vsnprintf(message, sizeof message, format, args);
  Trace("TIFF %s: %s", module ? module : "", message);
  return 1;  // handled: the process-wide handlers stay silent
}

// The text of tag in the current directory; tags with a count use it as the
// length, the others their terminating zero.
template <std::size_t N>
void GetTiffText(TIFF* tif, std::uint32_t tag, std::array<char, N>& field, std::size_t max) {
  const TIFFField* info = TIFFFindField(tif, tag, TIFF_ANY);
  if (info == nullptr) return;
  if (TIFFFieldPassCount(info)) {
    void* data = nullptr;
    std::size_t count = 0;
    // TIFFGetField writes through untyped variable arguments, so the count variable must have
    // exactly the width the field declares; a wrong one would corrupt the stack or leave the count
    // half filled.
    if (TIFFFieldSetGetCountSize(info) == 2) {
      std::uint16_t n = 0;
      if (!TIFFGetField(tif, tag, &n, &data)) return;
      count = n;
    } else {
      std::uint32_t n = 0;
      if (!TIFFGetField(tif, tag, &n, &data)) return;
      count = n;
    }
    if (data != nullptr) CopyText(field, data, count, max);
  } else if (TIFFFieldDataType(info) == TIFF_ASCII) {
    // The string belongs to the TIFF handle, hence the copy.
    char* text = nullptr;
    if (TIFFGetField(tif, tag, &text) && text != nullptr)
      CopyText(field, text, std::strlen(text), max);
  }
}

// A single-valued number tag of the current directory.
bool GetTiffReal(TIFF* tif, std::uint32_t tag, double& value) {
  // On false, value is left untouched, so callers keep what they had. As with the counts above,
  // the variable's type must match what libtiff stores, which is why each case checks the size
  // first.
  const TIFFField* info = TIFFFindField(tif, tag, TIFF_ANY);
  if (info == nullptr || TIFFFieldPassCount(info)) return false;
  switch (TIFFFieldDataType(info)) {
    case TIFF_SHORT: {
      std::uint16_t v = 0;
      if (TIFFFieldSetGetSize(info) != 2 || !TIFFGetField(tif, tag, &v)) return false;
      value = v;
      return true;
    }
    case TIFF_LONG: {
      std::uint32_t v = 0;
      if (TIFFFieldSetGetSize(info) != 4 || !TIFFGetField(tif, tag, &v)) return false;
      value = v;
      return true;
    }
    case TIFF_RATIONAL:
    case TIFF_SRATIONAL:
    case TIFF_FLOAT:
    case TIFF_DOUBLE:
      // Depending on the field, libtiff returns these as float or as double, and the declared size
      // tells which.
      if (TIFFFieldSetGetSize(info) == 4) {
        float v = 0;
        if (!TIFFGetField(tif, tag, &v)) return false;
        value = v;
        return true;
      }
      if (TIFFFieldSetGetSize(info) == 8) {
        double v = 0;
        if (!TIFFGetField(tif, tag, &v)) return false;
        value = v;
        return true;
      }
      return false;
    default:
      return false;
  }
}

// ---- hand-over images ----------------------------------------------------

// A real number as "%f" reads it after text: blanks skipped, then the
// number in the classic notation whatever the locale; 0 when there is none.
float ScanReal(const char* text) {
  while (*text != 0 && std::isspace(static_cast<unsigned char>(*text))) ++text;
  // std::from_chars accepts no leading plus, so it is skipped, but not before a minus: "+35.5mm"
  // gives 35.5, while "+-5" gives 0.
  if (*text == '+' && text[1] != '-') ++text;
  float value = 0;
  auto [end, error] = std::from_chars(text, text + std::strlen(text), value);
  // A number outside the float range, such as 1e99, also gives 0.
  return error == std::errc() ? value : 0.0f;
}

// Copies the text between the double quote at open and the next one;
// returns the closing quote, or null (field unchanged) when there is none.
template <std::size_t N>
const char* CopyQuoted(const char* open, std::array<char, N>& field, std::size_t max) {
  const char* close = std::strchr(open + 1, '"');
  if (close != nullptr) CopyText(field, open + 1, static_cast<std::size_t>(close - open - 1), max);
  return close;
}

}  // namespace

bool ReadImageCameraInfo(const char* path, ImageCameraInfo& info) {
  info = ImageCameraInfo{};
  if (path == nullptr) return false;
  // Only regular files: opening a named pipe would wait for a writer.
  struct stat status {};
  if (::stat(path, &status) == 0 && !S_ISREG(status.st_mode)) {
    SetUnknownCodes(info);
    return false;
  }
  try {
    switch (CameraInfoSourceOf(path)) {
      case CameraInfoSource::Jpeg: return ReadJpegCameraInfo(path, info);
      case CameraInfoSource::Tiff: return ReadTIFFCameraInfo(path, info);
      case CameraInfoSource::CompressedPPM: return ReadCompressedPPMCameraInfo(path, info);
      case CameraInfoSource::None: break;
    }
    // A hand-over anymap may also be stored uncompressed under its usual name.
    const std::size_t length = std::strlen(path);
    // The length check keeps the suffix pointer inside the path and asks for at least one
    // character before it. gzopen passes uncompressed data through unchanged, so the same reader
    // serves both forms.
    if (length > 7 && strcasecmp(path + length - 7, ".ppm.gz") == 0) return ReadCompressedPPMCameraInfo(path, info);
    return false;
  } catch (const std::exception& problem) {
    Trace("Camera information of %s not read: %s", path, problem.what());
    return false;
  }
}

bool ReadJpegCameraInfo(const char* path, ImageCameraInfo& info) {
  info = ImageCameraInfo{};
  JpegExifReader reader;
  reader.ClearJpegSectionTable();
  reader.Record() = ImageCameraInfo{};
  SetUnknownCodes(reader.Record());
  bool read = reader.ReadJpegCameraData(path);
  if (read) info = reader.Record();
  reader.ReleaseJpegSections();
  // A file with EXIF data but neither make nor model gives false, though info keeps what was read.
  return read && HasCameraName(info);
}

// Returns false at the first malformed block; what earlier blocks put into info stays.
bool WalkImageResourceBlocks(const std::uint8_t* data, std::size_t count, ImageCameraInfo& info) {
  auto be16 = [](const std::uint8_t* p) { return static_cast<std::uint32_t>(p[0] << 8 | p[1]); };
  auto be32 = [](const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
  };
  std::size_t position = 0;
  while (position < count) {
    const std::uint8_t* block = data + position;
    std::size_t remaining = count - position;
    if (remaining < 4 || std::memcmp(block, "8BIM", 4) != 0) return false;
    if (remaining < 7) return false;  // no room for the id and the name length
    std::uint32_t id = be16(block + 4);
    // The name is a length byte plus its characters, padded to an even total: length 0 takes 2
    // bytes, 3 takes 4, and 4 takes 6. An empty name thus makes a header of 12 bytes.
    std::size_t name = (1 + std::size_t{block[6]} + 1) & ~std::size_t{1};  // padded to even
    std::size_t header = 4 + 2 + name + 4;
    // This check must precede the read of the size field, which ends the header. The next one
    // subtracts instead of adding, so a huge size can't wrap around.
    if (header > remaining) return false;
    std::size_t size = be32(block + 6 + name);
    if (size > remaining - header) return false;
    if (id == 0x0422) {  // EXIF data
      JpegExifReader reader;
      reader.ClearJpegSectionTable();
      reader.Record() = ImageCameraInfo{};
      reader.ParseExifBlock(block + header, size, 8);
      // Replaces info as a whole, not field by field.
      info = reader.Record();
      reader.ReleaseJpegSections();
    }
    // Data of odd size is followed by a padding byte. If the last block lacks it, position ends
    // one past count and the loop still stops.
    position += header + size + (size & 1);
  }
  return true;
}

bool ReadTIFFCameraInfo(const char* path, ImageCameraInfo& info) {
  info = ImageCameraInfo{};
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options, TiffMessage, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, TiffMessage, nullptr);
  TIFF* tif = TIFFOpenExt(path, "r", options);
  TIFFOpenOptionsFree(options);
  if (tif == nullptr) return false;

  bool marked = false;
  double resolution = 0, unitMm = 0;
  int imageWidth = 0;
  // Main directories seen, by offset: returning from an EXIF directory
  // restarts libtiff's own loop detection.
  std::unordered_set<std::uint64_t> seen;
  do {
    const std::uint64_t directory = TIFFCurrentDirOffset(tif);
    // A directory chain that loops back ends the walk here instead of running forever.
    if (!seen.insert(directory).second) break;
    GetTiffText(tif, TIFFTAG_MAKE, info.MakeText, MakeMax);
    GetTiffText(tif, TIFFTAG_MODEL, info.ModelText, ModelMax);
    char* description = nullptr;
    if (TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &description) && description != nullptr &&
        std::strstr(description, OwnMarker) != nullptr) {
      CopyText(info.CommentText, OwnMarker, sizeof OwnMarker - 1, info.CommentText.size());
      marked = true;
    }
    std::uint32_t resourceBytes = 0;
    void* resources = nullptr;
    // The result is ignored, so a damaged resource block does not fail the whole read.
    if (TIFFGetField(tif, TIFFTAG_PHOTOSHOP, &resourceBytes, &resources) && resources != nullptr)
      WalkImageResourceBlocks(static_cast<const std::uint8_t*>(resources), resourceBytes, info);

    toff_t exifOffset = 0;
    // Success makes the EXIF directory the current one, so the reads below go to it until
    // TIFFSetSubDirectory switches back.
    if (TIFFGetField(tif, TIFFTAG_EXIFIFD, &exifOffset) && TIFFReadEXIFDirectory(tif, exifOffset)) {
      GetTiffText(tif, TIFFTAG_MAKE, info.MakeText, MakeMax);
      GetTiffText(tif, TIFFTAG_MODEL, info.ModelText, ModelMax);
      double value = 0;
      if (GetTiffReal(tif, EXIFTAG_FOCALLENGTH, value)) info.FocalLengthMm = ToFloat(value);
      // The larger of the two dimensions is kept, across all directories: 3000 x 4000 gives 4000.
      if (GetTiffReal(tif, EXIFTAG_PIXELXDIMENSION, value)) imageWidth = std::max(imageWidth, ToInt(value));
      if (GetTiffReal(tif, EXIFTAG_PIXELYDIMENSION, value)) imageWidth = std::max(imageWidth, ToInt(value));
      if (GetTiffReal(tif, EXIFTAG_FOCALPLANEXRESOLUTION, value)) resolution = value;
      if (GetTiffReal(tif, EXIFTAG_FOCALPLANERESOLUTIONUNIT, value))
        unitMm = camerainfo::FocalPlaneUnitMm(ToInt(value), unitMm);
      if (GetTiffReal(tif, EXIFTAG_FOCALLENGTHIN35MMFILM, value)) info.FocalLength35mm = ToInt(value);
      // Back to the image directory by its offset (not its number, which
      // walks the chain from the start), so the walk goes on from there.
      if (!TIFFSetSubDirectory(tif, directory)) break;
    }
  } while (TIFFReadDirectory(tif));
  TIFFClose(tif);

  // Done after the walk because width, unit and resolution may come from different directories.
  camerainfo::ApplyFocalPlaneResolution(info, imageWidth, unitMm, resolution);
  return HasCameraName(info) || marked;
}

bool ReadCompressedPPMCameraInfo(const char* path, ImageCameraInfo& info) {
  info = ImageCameraInfo{};
  SetUnknownCodes(info);
  // These names remain when the comment line carries no id.
  CopyText(info.MakeText, "unknown", 7, MakeMax);
  CopyText(info.ModelText, "unknown", 7, ModelMax);

  gzFile file = gzopen(path, "rb");
  if (file == nullptr) return false;
  char line[1024];  // a longer line is cut at 1023 characters
  // The order matters because the second gzgets overwrites the buffer: the first line must contain
  // P6, and the second must be a comment holding a focal length. Everything below parses that
  // second line.
  if (gzgets(file, line, sizeof line) == nullptr || std::strstr(line, "P6") == nullptr ||
      gzgets(file, line, sizeof line) == nullptr || line[0] != '#' ||
      (std::strstr(line, "fLen: ") == nullptr && std::strstr(line, "f: ") == nullptr)) {
    gzclose(file);
    return false;
  }
  gzclose(file);

  // The search can't fail, since both accepted keys contain ": ". For "# fLen: 7.4 ccd: 5.3" the
  // focal length becomes 7.4 and the sensor width 5.3.
  info.FocalLengthMm = ScanReal(std::strstr(line, ": ") + 1);
  if (const char* ccd = std::strstr(line, "ccd: ")) {
    info.SensorWidthMm = ScanReal(ccd + 4);
    // At a sensor width of 35 the focal length already is the 35 mm equivalent, so 50 is stored as
    // 50. The exact comparison works because float represents 35 exactly.
    if (info.SensorWidthMm == 35.0f && info.FocalLengthMm != 0)
      info.FocalLength35mm = ToInt(info.FocalLengthMm);
  }
  if (const char* id = std::strstr(line, "id:\"")) {
    // id + 3 is the opening quote of the make. In id:"A" "B" the next quote after the make's
    // closing one opens the model; if a quote is missing, the field concerned keeps its default.
    const char* makeEnd = CopyQuoted(id + 3, info.MakeText, MakeMax);
    const char* modelOpen = makeEnd ? std::strchr(makeEnd + 1, '"') : nullptr;
    if (modelOpen != nullptr) CopyQuoted(modelOpen, info.ModelText, ModelMax);
  }
  Trace("EXIF read make %s model %s", info.MakeText.data(), info.ModelText.data());
  return true;
}
