/*
 * Reads a JPEG's marker sections into memory one after another until the start of scan, filling
 * the camera record on the way. An Exif section is handed to a directory walker that recurses
 * through linked directories and gives each entry to one tag switch, while GPS directories have a
 * walker of their own. The walkers share the block state (base pointer, byte order, walk count),
 * which must be set up before a number is decoded. Damage inside a block is reported and skipped
 * over or ends that block; damage to the section structure throws and fails the whole reading.
 */
#include "imaging/JpegExifReader.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <utility>

#include "core/Trace.h"

namespace camerainfo {

// The limits are tested before the cast because converting an out-of-range double or a NaN to int
// is undefined. NaN needs its own test, as it compares false with both limits.
int ToInt(double value) {
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<int>::max()))
    return std::numeric_limits<int>::max();
  if (value <= static_cast<double>(std::numeric_limits<int>::min()))
    return std::numeric_limits<int>::min();
  return static_cast<int>(value);
}

// NaN passes both comparisons and stays NaN; only finite values too large for a float need the
// detour, since casting them directly is undefined.
float ToFloat(double value) {
  constexpr double largest = std::numeric_limits<float>::max();
  if (value > largest) return std::numeric_limits<float>::infinity();
  if (value < -largest) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

void ApplyFocalPlaneResolution(ImageCameraInfo& info, int imageWidth, double unitMm,
                               double resolution) {
  // Width in pixels divided by pixels per unit, times millimetres per unit: 4000 pixels at 4000
  // per inch give 4000 * 25.4 / 4000 = 25.4 mm. A resolution of 0 leaves the width as it was.
  if (resolution != 0)
    info.SensorWidthMm = ToFloat(static_cast<double>(imageWidth) * unitMm / resolution);
  if (info.FocalLengthMm != 0 && info.FocalLength35mm == 0 && info.SensorWidthMm != 0) {
    double ratio = static_cast<double>(info.FocalLengthMm) / static_cast<double>(info.SensorWidthMm);
    // Scales to a 36 mm wide frame and rounds: 50 mm on a 25.4 mm sensor gives 70.87 + 0.5, cut to
    // 71.
    info.FocalLength35mm = ToInt(ratio * 36 + 0.5);
  }
}

double FocalPlaneUnitMm(int unit, double current) {
  switch (unit) {
    case 1:
    case 2: return 25.4;  // inch (1 means none; cameras use it for inches)
    case 3: return 10;    // centimetre
    case 4: return 1;     // millimetre
    case 5: return 0.001; // micrometre
    default: return current;
  }
}

}  // namespace camerainfo

using camerainfo::CopyText;
using camerainfo::ToFloat;
using camerainfo::ToInt;

namespace {

// EXIF number formats.
enum Format {
  FmtUByte = 1, FmtAscii, FmtUShort, FmtULong, FmtURational,
  FmtSByte, FmtUndefined, FmtSShort, FmtSLong, FmtSRational, FmtSingle, FmtDouble
};
constexpr int MaxFormat = 12;
// Bytes per component, indexed by format number. Format 0 has size 0, so such a value is empty and
// reads as 0.
constexpr std::size_t ComponentSize[MaxFormat + 1] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};

constexpr int MaxDateFields = 10;
constexpr std::size_t MaxCommentBytes = 2000;
constexpr std::size_t MaxUserComment = 199;
constexpr std::size_t DateLength = 19;
// Link targets less than this far past the data are an old writer's fault,
// ignored silently.
constexpr std::size_t LinkSlack = 20;
constexpr int MaxPaddingBytes = 6;

// Codes C0 to CF are frame headers except C4 (Huffman tables), C8 (reserved) and CC (arithmetic
// coding conditioning).
bool IsFrameHeader(int marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

int ClampToInt(std::size_t value) {
  return value > static_cast<std::size_t>(std::numeric_limits<int>::max())
             ? std::numeric_limits<int>::max()
             : static_cast<int>(value);
}

// value in fixed notation with precision decimals, right-aligned in width
// characters, independent of the locale.
std::string FormatFixed(double value, int width, int precision) {
  // Large enough for the longest double in fixed notation, 309 integer digits, with the sign, the
  // point and the few decimals asked for here.
  char buffer[400];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value,
                                    std::chars_format::fixed, precision);
  std::string text = error == std::errc() ? std::string(buffer, end) : std::string("?");
  if (static_cast<int>(text.size()) < width) text.insert(0, width - text.size(), ' ');
  return text;
}

}  // namespace

// The format may use up to two ints; a message longer than the buffer is cut by snprintf.
void ReportExifProblem(const char* format, int a, int b) {
  char message[256];
  std::snprintf(message, sizeof message, format, a, b);
  Trace("Nonfatal Error : %s", message);
}

void ReportExifFatal(const char* message) {
  Trace("Error : %s\n", message);
  throw CVGExifFatalException(message);
}

// The file is closed on success and on a fatal problem alike. On failure the sections and the
// partly filled record are dropped, so the caller sees no half-read data. Nothing is cleared at
// the start, so a second call would add to what the first one kept.
bool JpegExifReader::ReadJpegCameraData(const char* path) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    Trace("can't open '%s'", path);
    return false;
  }
  bool read = false;
  try {
    read = ScanJpegSections(file);
  } catch (const CVGExifFatalException&) {
    read = false;
  }
  if (!read) Trace("Not JPEG: %s", path);
  std::fclose(file);
  if (!read) ReleaseJpegSections();
  return read;
}

bool JpegExifReader::ScanJpegSections(std::FILE* file) {
  if (std::fgetc(file) != 0xFF || std::fgetc(file) != 0xD8) return false;
  bool commentSeen = false;
  for (;;) {
    // Counts only sections still held: those popped below do not use up the limit.
    if (sections.size() >= MaxSections) ReportExifFatal("Too many sections in jpg file");

    int marker = 0;
    // Skips the FF bytes in front of a marker code, the marker's own prefix included. Six are
    // accepted and a seventh ends the scan. End of file also leaves this loop and is caught by the
    // length check below.
    for (int padding = 0;; ++padding) {
      marker = std::fgetc(file);
      if (marker != 0xFF) break;
      if (padding >= MaxPaddingBytes) {
        Trace("too many padding bytes");
        return false;
      }
    }

    int high = std::fgetc(file);
    int low = std::fgetc(file);
    if (high == EOF || low == EOF) ReportExifFatal("invalid marker");
    // The length is big-endian whatever byte order the EXIF block uses, and counts its own two
    // bytes: 00 10 means 16, so 14 more bytes follow. That is why a length below 2 is fatal.
    std::size_t length = static_cast<std::size_t>(high) << 8 | static_cast<std::size_t>(low);
    if (length < 2) ReportExifFatal("invalid marker");

    Section section;
    section.Marker = marker;
    try {
      section.Data.resize(length);
    } catch (const std::bad_alloc&) {
      ReportExifFatal("Could not allocate memory");
    }
    section.Data[0] = static_cast<std::uint8_t>(high);
    section.Data[1] = static_cast<std::uint8_t>(low);
    if (std::fread(section.Data.data() + 2, 1, length - 2, file) != length - 2)
      ReportExifFatal("Premature end of file?");
    sections.push_back(std::move(section));
    // Refers into the last section, so it must not be used after a pop_back below or after the
    // next push_back.
    const std::vector<std::uint8_t>& data = sections.back().Data;

    if (IsFrameHeader(marker)) {
      // A frame header too short to hold the size is kept but not read.
      if (length >= 8) {
        // Byte 2 is the sample precision. Bytes 01 E0 02 80 from index 3 on give height 480 and
        // width 640.
        record.FrameHeight = data[3] << 8 | data[4];
        record.FrameWidth = data[5] << 8 | data[6];
        record.IsColour = data[7] == 3 ? 1 : 0;
        record.FrameMarker = marker;
      }
      continue;
    }
    switch (marker) {
      case 0xD9:
        Trace("No image in jpeg!");
        return false;
      // Compressed data follows the scan header, so the walk by section lengths has to stop here.
      case 0xDA:
        return true;
      case 0xE0:
        sections.pop_back();
        break;
      case 0xE1:
        // Length 6 is the least that holds the two length bytes and the four compared. Other APP1
        // sections are dropped.
        if (length >= 6 && std::memcmp(data.data() + 2, "Exif", 4) == 0)
          ParseExifBlock(data.data(), length, 0);
        else
          sections.pop_back();
        break;
      case 0xFE:
        // The first comment wins. It shares its field with the EXIF user comment, so between those
        // two the one later in the file stands.
        if (commentSeen) {
          sections.pop_back();
        } else {
          commentSeen = true;
          StoreComment(sections.back());
        }
        break;
      default:
        break;
    }
  }
}

// Copying starts after the two length bytes and stops at index 2000, so at most 1998 bytes are
// written and the field keeps a terminating zero. CR LF becomes LF; a lone CR, a zero or another
// control byte becomes '?'.
void JpegExifReader::StoreComment(const Section& section) {
  const std::vector<std::uint8_t>& data = section.Data;
  std::size_t end = std::min(data.size(), MaxCommentBytes);
  record.CommentText.fill(0);
  std::size_t out = 0;
  for (std::size_t i = 2; i < end; ++i) {
    std::uint8_t c = data[i];
    if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n') continue;
    bool printable = c == '\t' || c == '\n' || c >= 32;
    record.CommentText[out++] = printable ? static_cast<char>(c) : '?';
  }
}

// Unlike ReleaseJpegSections, this leaves the record in place.
void JpegExifReader::ClearJpegSectionTable() { sections.clear(); }

void JpegExifReader::ReleaseJpegSections() {
  sections.clear();
  record = ImageCameraInfo{};
}

// Does no range check; the caller must have shown that the bytes lie inside the block. Bytes 01 02
// read as 258 in Motorola order and 513 otherwise.
std::uint16_t JpegExifReader::Get16u(std::size_t offset) const {
  const std::uint8_t* p = block.tiff + offset;
  return block.motorola ? static_cast<std::uint16_t>(p[0] << 8 | p[1])
                        : static_cast<std::uint16_t>(p[1] << 8 | p[0]);
}

std::uint32_t JpegExifReader::Get32u(std::size_t offset) const {
  const std::uint8_t* p = block.tiff + offset;
  if (block.motorola)
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
  return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}

// Turns any numeric format into a double, so the tag code need not care which one a camera wrote.
// ReadEntry has already checked that the whole value lies in the block; only the component index
// is tested here. A rational with denominator 0 reads as 0, and 1/250 as 0.004.
double JpegExifReader::ExifValueAsReal(const Value& value, std::size_t component) const {
  std::size_t size = ComponentSize[value.format];
  // A value without that component (count 0, or fewer components) reads as 0.
  if (size == 0 || (component + 1) * size > value.size) return 0;
  std::size_t at = value.offset + component * size;
  switch (value.format) {
    case FmtUByte: return block.tiff[at];
    case FmtSByte: return static_cast<std::int8_t>(block.tiff[at]);
    case FmtUShort: return Get16u(at);
    case FmtSShort: return static_cast<std::int16_t>(Get16u(at));
    case FmtULong: return Get32u(at);
    case FmtSLong: return static_cast<std::int32_t>(Get32u(at));
    case FmtURational:
    case FmtSRational: {
      auto numerator = static_cast<std::int32_t>(Get32u(at));
      auto denominator = static_cast<std::int32_t>(Get32u(at + 4));
      return denominator == 0 ? 0.0 : static_cast<double>(numerator) / denominator;
    }
    case FmtSingle: return std::bit_cast<float>(Get32u(at));
    case FmtDouble: {
      std::uint64_t first = Get32u(at);
      std::uint64_t second = Get32u(at + 4);
      // Get32u orders the bytes within each half, so the order of the two halves still has to be
      // chosen.
      return std::bit_cast<double>(block.motorola ? first << 32 | second : second << 32 | first);
    }
    default: return 0;  // ASCII, undefined, format 0
  }
}

// Starts a fresh block state but leaves the record alone, so a second EXIF block adds to or
// overwrites what the first one gave.
void JpegExifReader::ParseExifBlock(const std::uint8_t* data, std::size_t length, int headerOffset) {
  CVG_ASSERT(headerOffset == 0 || headerOffset == 8, "EXIF header offset is 0 or 8");
  block = Block{};
  // Two length bytes and the six of the Exif signature come before the TIFF header; data that
  // starts at the header skips nothing.
  std::size_t skip = static_cast<std::size_t>(8 - headerOffset);
  if (headerOffset == 0 && (length < 8 || std::memcmp(data + 2, "Exif\0\0", 6) != 0)) {
    ReportExifProblem("Incorrect Exif header");
    return;
  }
  if (length < skip + 8) {  // no room for the TIFF header
    ReportExifProblem("Incorrect Exif header");
    return;
  }
  block.tiff = data + skip;
  block.length = length - skip;

  // The byte order has to be known before the first Get16u or Get32u.
  if (std::memcmp(block.tiff, "II", 2) == 0) {
    block.motorola = false;
  } else if (std::memcmp(block.tiff, "MM", 2) == 0) {
    block.motorola = true;
  } else {
    ReportExifProblem("Invalid Exif alignment marker.");
    return;
  }
  if (Get16u(2) != 42) {
    ReportExifProblem("Invalid Exif start (1)");
    return;
  }
  std::uint32_t first = Get32u(4);
  // Only reported: a usable directory further on is still read, and DirectoryEntryCount refuses an
  // offset outside the block.
  if (first < 8 || first > 16) ReportExifProblem("Suspicious offset of first IFD value");

  try {
    // When the walk is broken off, the fields already set stay and the derivation below still
    // runs.
    WalkExifDirectory(first, 0);
  } catch (const BlockEnded&) {
  }
  // Done after the walk because width, unit and resolution are separate entries that may come in
  // any order.
  camerainfo::ApplyFocalPlaneResolution(record, block.imageWidth, block.unitMm, block.resolution);
}

// Bounds the total work of a block. The nesting limit alone would not do, since one directory can
// hold many links, also to itself. EXIF and GPS walks count together, and the 65th ends the block.
void JpegExifReader::CountWalk() {
  if (++block.walks > MaxDirectoryWalks) {
    ReportExifProblem("Maximum directory nesting exceeded (corrupt exif header)");
    throw BlockEnded{};
  }
}

int JpegExifReader::DirectoryEntryCount(std::size_t start) {
  if (start + 2 > block.length) {
    ReportExifProblem("Illegally sized directory");
    return -1;
  }
  int count = Get16u(start);
  std::size_t end = start + 2 + 12 * static_cast<std::size_t>(count);
  // A directory is a 2-byte count, 12 bytes per entry and a 4-byte link, but blocks ending right
  // after the entries or two bytes later are accepted too. With start 8 and 2 entries, end is 34:
  // lengths 34, 36 and 38 upwards pass, 35 and 37 do not. Whatever passes has all its entries
  // inside the block.
  if (end + 4 > block.length && end != block.length && end + 2 != block.length) {
    ReportExifProblem("Illegally sized directory");
    return -1;
  }
  return count;
}

bool JpegExifReader::ReadEntry(std::size_t position, std::uint16_t& tag, Value& value) {
  tag = Get16u(position);
  int format = Get16u(position + 2);
  std::uint32_t count = Get32u(position + 4);
  if (format > MaxFormat) {
    ReportExifProblem("Illegal number format %d for tag %04x", format, tag);
    return false;
  }
  value.format = format;
  value.size = static_cast<std::size_t>(count) * ComponentSize[format];
  // Up to four bytes are stored in the entry itself, anything longer at an offset from the TIFF
  // header. One short (2 bytes) sits at position + 8; three shorts (6 bytes) are pointed to.
  // Either way at least four bytes can be read at value.offset.
  if (value.size <= 4) {
    value.offset = position + 8;
  } else {
    value.offset = Get32u(position + 8);
    if (value.offset + value.size > block.length) {
      ReportExifProblem("Illegal value pointer for tag %04x", tag);
      return false;
    }
  }
  return true;
}

// Applies the entries in order, skipping bad ones, then follows the link to the next directory.
// That link counts as a nesting level just as a subdirectory does.
void JpegExifReader::WalkExifDirectory(std::size_t start, int nestingLevel) {
  CountWalk();
  if (nestingLevel > MaxNesting) {
    ReportExifProblem("Maximum directory nesting exceeded (corrupt exif header)");
    return;
  }
  int count = DirectoryEntryCount(start);
  if (count < 0) return;

  std::size_t thumbnailStart = 0, thumbnailBytes = 0;
  int thumbnailParts = 0;  // bit 0 offset seen, bit 1 size seen
  for (int i = 0; i < count; ++i) {
    std::uint16_t tag = 0;
    Value value;
    if (!ReadEntry(start + 2 + 12 * static_cast<std::size_t>(i), tag, value)) continue;
    ApplyTag(tag, value, nestingLevel, thumbnailStart, thumbnailBytes, thumbnailParts);
  }

  std::size_t end = start + 2 + 12 * static_cast<std::size_t>(count);
  // The link is read only if it fits, as DirectoryEntryCount also lets shorter directories
  // through.
  if (end + 4 <= block.length) {
    std::uint32_t link = Get32u(end);
    if (link != 0) {
      if (link > block.length) {
        if (link >= block.length + LinkSlack) ReportExifProblem("Illegal subdirectory link");
      } else {
        WalkExifDirectory(link, nestingLevel + 1);
      }
    }
  }

  // Needs both offset and size from this same directory. The size is cut at the block's end: start
  // 500 and 9000 bytes in an 8000-byte block give 7500. Linked directories were walked first, so
  // this directory's thumbnail replaces theirs.
  if (thumbnailParts == 3 && thumbnailStart <= block.length) {
    record.ThumbnailStart = ClampToInt(thumbnailStart);
    record.ThumbnailBytes = ClampToInt(std::min(thumbnailBytes, block.length - thumbnailStart));
  }
}

// A target equal to the block length passes here and is refused by DirectoryEntryCount. GPS
// directories follow no links, so they need no nesting level.
void JpegExifReader::FollowLink(std::uint32_t target, int nestingLevel, bool gps) {
  if (target > block.length) {
    ReportExifProblem(gps ? "Illegal GPS directory link"
                          : "Illegal exif or interop ofset directory link");
  } else if (gps) {
    WalkGpsDirectory(target);
  } else {
    WalkExifDirectory(target, nestingLevel + 1);
  }
}

// Most tags simply overwrite, so the last entry read wins. The exceptions are orientation, where
// the first wins, and the fallbacks that fill a field only while it is still 0 or holds no date.
void JpegExifReader::ApplyTag(std::uint16_t tag, const Value& value, int nestingLevel,
                              std::size_t& thumbnailStart, std::size_t& thumbnailBytes,
                              int& thumbnailParts) {
  auto real = [&] { return ExifValueAsReal(value); };
  auto integer = [&] { return ToInt(ExifValueAsReal(value)); };
  auto single = [&] { return ToFloat(ExifValueAsReal(value)); };
  switch (tag) {
    case 271: CopyText(record.MakeText, Bytes(value), value.size, 31); break;
    case 272: CopyText(record.ModelText, Bytes(value), value.size, 39); break;
    case 274:
      // Only the first orientation in the block counts, so that a later directory, such as the
      // thumbnail's, cannot replace the main image's. An invalid first value is stored as 0 and
      // still uses up the turn.
      if (!block.orientationSeen) {
        block.orientationSeen = true;
        int orientation = integer();
        if (orientation < 1 || orientation > 8) {
          ReportExifProblem("Undefined rotation value %d", orientation);
          orientation = 0;
        }
        record.OrientationCode = orientation;
      }
      break;
    case 306:
    case 36868: ApplyDate(value); break;
    case 36867:
      // This date replaces one already taken from tag 306 or 36868; those two only fill a field
      // that does not yet start with a digit.
      CopyText(record.DateTimeText, Bytes(value), value.size, DateLength);
      ApplyDate(value);
      break;
    case 513:
      // Clamped before the cast, as a negative double has no defined size_t value. The argument
      // order matters: with NaN, std::max returns its first argument, 0.
      thumbnailStart = static_cast<std::size_t>(std::max(0.0, std::min(real(), 4294967295.0)));
      thumbnailParts |= 1;
      break;
    case 514:
      thumbnailBytes = static_cast<std::size_t>(std::max(0.0, std::min(real(), 4294967295.0)));
      thumbnailParts |= 2;
      break;
    case 33434: record.ExposureSeconds = single(); break;
    case 33437: record.ApertureNumber = single(); break;
    case 34665:
    // The link is read as four raw bytes whatever format the entry claims.
    case 40965: FollowLink(Get32u(value.offset), nestingLevel, false); break;
    case 34850: record.ExposureProgramCode = integer(); break;
    case 34853: FollowLink(Get32u(value.offset), nestingLevel, true); break;
    case 34855: {
      int iso = integer();
      // Values under 50 are taken as a coded scale: 2 becomes 400. A 0 stays 0 and leaves the
      // field open for tag 41493.
      record.IsoSpeed = iso < 50 ? ToInt(static_cast<double>(iso) * 200) : iso;
      break;
    }
    case 37377:
      // Shutter speed is stored as a base-2 logarithm: 7 gives 1/128 s. It serves only while no
      // exposure time is known, and tag 33434 overwrites it if it comes later.
      if (record.ExposureSeconds == 0) record.ExposureSeconds = ToFloat(1 / std::exp2(real()));
      break;
    case 37378:
    case 37381:
      // Aperture is stored as twice the base-2 logarithm of the f-number: 4 gives f/4, 5 about
      // f/5.66.
      if (record.ApertureNumber == 0) record.ApertureNumber = ToFloat(std::exp2(real() * 0.5));
      break;
    case 37380: record.ExposureBias = single(); break;
    case 37382: record.SubjectDistance = single(); break;
    case 37383: record.MeteringCode = integer(); break;
    case 37384: record.LightSourceCode = integer(); break;
    case 37385: record.FlashCode = integer(); break;
    case 37386: record.FocalLengthMm = single(); break;
    case 37510: ApplyUserComment(value); break;
    case 40962:
    // Keeps the larger of the two image sides, so 3000 x 4000 gives 4000 whichever entry comes
    // first.
    case 40963: block.imageWidth = std::max(block.imageWidth, integer()); break;
    case 41486: block.resolution = real(); break;
    case 41488: block.unitMm = camerainfo::FocalPlaneUnitMm(integer(), block.unitMm); break;
    case 41493:
      if (record.IsoSpeed == 0) record.IsoSpeed = integer();
      break;
    case 41986: record.ExposureModeCode = integer(); break;
    case 41987: record.WhiteBalanceCode = integer(); break;
    case 41988: record.DigitalZoom = single(); break;
    case 41989: record.FocalLength35mm = integer(); break;
    default: break;  // MakerNote (37500) and the rest are not interpreted
  }
}

void JpegExifReader::ApplyDate(const Value& value) {
  if (record.DateTimeText[0] < '0' || record.DateTimeText[0] > '9')
    CopyText(record.DateTimeText, Bytes(value), value.size, DateLength);
  // Records where the date text lies in the block, also when the text itself was not taken.
  // Positions beyond the tenth are reported and dropped.
  if (record.DateFieldCount < MaxDateFields)
    record.DateFieldPositions[record.DateFieldCount++] = ClampToInt(value.offset);
  else
    ReportExifProblem("More than %d date fields!  This is nuts", MaxDateFields);
}

void JpegExifReader::ApplyUserComment(const Value& value) {
  const std::uint8_t* text = Bytes(value);
  std::size_t length = value.size;
  while (length > 0 && text[length - 1] == ' ') --length;  // trailing blanks
  if (length >= 5 && std::memcmp(text, "ASCII", 5) == 0) {
    // The text starts at the first byte from 5 to 9 that is neither zero nor blank: after "ASCII"
    // and three zeros that is index 8. If there is none, the comment already in the field stays.
    for (std::size_t i = 5; i < 10 && i < length; ++i) {
      if (text[i] != 0 && text[i] != ' ') {
        CopyText(record.CommentText, text + i, length - i, MaxUserComment);
        break;
      }
    }
  } else {
    CopyText(record.CommentText, text, length, MaxUserComment);
  }
}

void JpegExifReader::WalkGpsDirectory(std::size_t start) {
  CountWalk();
  record.GpsPresent = 1;
  // Placeholders for missing entries. Index 0 holds the hemisphere letter, index 1 a blank, and
  // the coordinate starts at index 2, so reference and value can arrive in either order.
  CopyText(record.GpsLatitudeText, "? ?", 3, 3);
  CopyText(record.GpsLongitudeText, "? ?", 3, 3);
  record.GpsAltitudeText.fill(0);

  int count = DirectoryEntryCount(start);
  if (count < 0) return;
  for (int i = 0; i < count; ++i) {
    std::uint16_t tag = 0;
    Value value;
    if (!ReadEntry(start + 2 + 12 * static_cast<std::size_t>(i), tag, value)) continue;
    switch (tag) {
      case 1: record.GpsLatitudeText[0] = static_cast<char>(Bytes(value)[0]); break;
      case 3: record.GpsLongitudeText[0] = static_cast<char>(Bytes(value)[0]); break;
      case 2: ApplyGpsCoordinate(value, record.GpsLatitudeText); break;
      case 4: ApplyGpsCoordinate(value, record.GpsLongitudeText); break;
      case 5: record.GpsAltitudeText[0] = Bytes(value)[0] != 0 ? '-' : ' '; break;
      case 6: {
        char metres[16];
        // Two bytes are held back so that the 'm' always fits. Metres are cut to a whole number,
        // 152.7 becoming "152m", and stored from index 1, behind the sign that tag 5 writes.
        auto [end, error] = std::to_chars(metres, metres + sizeof metres - 2,
                                          ToInt(ExifValueAsReal(value)));
        if (error == std::errc()) {
          *end++ = 'm';
          auto& text = record.GpsAltitudeText;
          std::size_t length = std::min<std::size_t>(end - metres, text.size() - 2);
          std::memcpy(text.data() + 1, metres, length);
          text[1 + length] = 0;
        }
        break;
      }
      default: break;
    }
  }
}

// Formats degrees, minutes and seconds, each with as many decimals as its denominator suggests:
// 37/1, 48/1, 3012/100 become "37d 48m 30.12s". An unexpected format is reported but still
// formatted, a missing component as 0.
void JpegExifReader::ApplyGpsCoordinate(const Value& value, std::array<char, 31>& text) {
  if (value.format != FmtURational)
    ReportExifProblem("Inappropriate format (%d) for GPS coordinates!", value.format);
  constexpr int MaxPrecision = 9;
  static const char* const units[3] = {"d ", "m ", "s"};
  std::size_t size = ComponentSize[value.format];
  std::string formatted;
  for (std::size_t i = 0; i < 3; ++i) {
    // Decimals: how often the denominator divides by ten while above 1.
    std::int32_t denominator = 1;
    bool rational = value.format == FmtURational || value.format == FmtSRational;
    if (rational && (i + 1) * size <= value.size)
      denominator = static_cast<std::int32_t>(Get32u(value.offset + i * size + 4));
    int precision = 0;
    // A denominator of 100 goes 100, 10, 1 and gives 2 decimals.
    while (denominator > 1 && precision < MaxPrecision) {
      denominator /= 10;
      ++precision;
    }
    // Room for two integer digits, the decimals and the point if there is one; with 2 decimals the
    // width is 5, so 5.5 becomes " 5.50".
    int width = precision + 2 + (precision != 0 ? 1 : 0);
    formatted += FormatFixed(ExifValueAsReal(value, i), width, precision);
    formatted += units[i];
  }
  // At most 28 characters from index 2 on, which leaves index 30 for the terminating zero.
  std::size_t length = std::min(formatted.size(), text.size() - 3);
  std::memcpy(text.data() + 2, formatted.data(), length);
  text[2 + length] = 0;
}
