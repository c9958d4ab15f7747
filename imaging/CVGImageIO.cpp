/*
 * Chooses an image format from the file name and passes the work to that format's reader or
 * writer. Loading first rejects paths that are not usable input files, then switches on the
 * format; saving looks the name up in a table, checks the pixel type against the entry and only
 * then lets a writer fill a temporary file that is renamed over the target. Size queries go by the
 * file's first bytes instead and fall back to a full load. The refusal texts and the check of
 * colour with alpha are shared with the format writers. The only state that changes between calls
 * is a count of decoded files, kept per thread.
 */
#include "imaging/CVGImageIO.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "core/CVGInputFile.h"
#include "core/CVGSaveTarget.h"
#include "imaging/CVGImageFileSupport.h"

using namespace imagefile;

// ---- exceptions ---------------------------------------------------------------

CVGImageIOException::CVGImageIOException(const CVGString& text) : message(text) {}

// CStr may give null, which callers of what() do not expect, so an empty text takes its place.
const char* CVGImageIOException::what() const noexcept {
  const char* text = message.CStr();
  return text != nullptr ? text : "";
}

// The text goes to both bases: what() returns it bare, while the file failure holds it together
// with the file name.
CVGImageIOBadFileException::CVGImageIOBadFileException(const CVGString& file, const CVGString& text)
    : CVGImageIOException(text),
      CVGFileFailure(file.CStr() != nullptr ? file.CStr() : "", "", text.CStr() != nullptr ? text.CStr() : ""),
      fileName(file) {}

// Here what() returns the failure's full text, unlike the constructor above, whose message leaves
// the file name out.
CVGImageIOBadFileException::CVGImageIOBadFileException(const CVGFileFailure& failure)
    : CVGImageIOException(CVGString(failure.Text().c_str())), CVGFileFailure(failure),
      fileName(failure.Path().c_str()) {}

// ---- dispatch -------------------------------------------------------------------

namespace {

// Matches anywhere in the text and minds case, so "a.jpg.bak" contains ".jpg".
bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// tolower is undefined for negative values, which a plain char above 127 can have, hence the cast
// to unsigned char.
std::string Lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The formats of Save, in the order in which it looks for their texts in the
// lower-cased file name, and the text with which each refuses another pixel
// type.
enum class SaveWriter { PNM, BMP, JPEG, PNG, TIFF };
struct SaveFormat {
  const char* text;
  CVGSavePixels pixels;
  SaveWriter writer;
  const char* refusal;
};
// The first entry found anywhere in the name wins, not the last extension: "mask.ppm.tif" is
// written as a PPM. "a.tiff" matches ".tif", but "a.jpeg" matches no entry and becomes a raw image
// file.
constexpr SaveFormat kSaveFormats[] = {
    {".pgm", CVGSavePixels::Grey8, SaveWriter::PNM,
     "pgm file extension specified but data is not greyscale unsigned char"},
    {".ppm", CVGSavePixels::RGB8, SaveWriter::PNM, "ppm file extension specified but data is not RGB unsigned char"},
    {".bmp", CVGSavePixels::RGB8, SaveWriter::BMP, "bmp file extension specified but data is not RGB unsigned char"},
    {".jpg", CVGSavePixels::RGB8, SaveWriter::JPEG, "jpg file extension specified but data is not RGB unsigned char"},
    {".png", CVGSavePixels::RGB8, SaveWriter::PNG, "png file extension specified but data is not RGB unsigned char"},
    {".tif", CVGSavePixels::RGB8, SaveWriter::TIFF, "tif file extension specified but data is not RGB unsigned char"},
};

// The format Save writes path as; null for a raw image file.
const SaveFormat* SaveFormatOf(const CVGImageIO::Path& path) {
  const std::string name = Lowered(path.filename().string());
  for (const SaveFormat& format : kSaveFormats)
    if (Contains(name, format.text)) return &format;
  return nullptr;
}

}  // namespace

// Knows only the all-lower and all-upper spellings, so "a.Png" is Unknown here although Save
// writes that name as PNG. The order of the tests decides for names with several extensions, and
// ".gz" counts only in lower case and beside an anymap extension.
CVGImageFileFormat CVGImageIO::LoadFormatOf(const Path& path) {
  const std::string name = path.filename().string();
  if (Contains(name, ".pgm") || Contains(name, ".PGM") || Contains(name, ".ppm") ||
      Contains(name, ".PPM"))
    return Contains(name, ".gz") ? CVGImageFileFormat::CompressedPNM : CVGImageFileFormat::PNM;
  if (Contains(name, ".bmp") || Contains(name, ".BMP")) return CVGImageFileFormat::BMP;
  if (Contains(name, ".jpg") || Contains(name, ".JPG")) return CVGImageFileFormat::JPEG;
  if (Contains(name, ".png") || Contains(name, ".PNG")) return CVGImageFileFormat::PNG;
  if (Contains(name, ".tif") || Contains(name, ".TIF")) return CVGImageFileFormat::TIFF;
  return CVGImageFileFormat::Unknown;
}

CVGGenericImage2D CVGImageIO::Load(const Path& path) {
  CVGGenericImage2D alpha;
  return Load(path, alpha);
}

CVGGenericImage2D CVGImageIO::Load(const Path& path, CVGGenericImage2D& alpha) {
  // Cleared before anything can throw, so the caller never keeps an alpha image from an earlier
  // file.
  alpha = CVGGenericImage2D();
  // Only regular files: a pipe or device would block or never end.
  if (const std::string problem = CVGInputFileProblem(path); !problem.empty())
    ThrowBadFile(path, "Could not open file: " + problem);
  CVGGenericImage2D colour;
  // LoadTIFF counts its own file because it can also be called directly; counting it here too
  // would count it twice.
  switch (LoadFormatOf(path)) {
    case CVGImageFileFormat::PNM: CountDecodedFile(); return ReadPNMFile(path, false);
    case CVGImageFileFormat::CompressedPNM: CountDecodedFile(); return ReadPNMFile(path, true);
    case CVGImageFileFormat::BMP: CountDecodedFile(); return ReadBMPFile(path);
    case CVGImageFileFormat::JPEG: return ReadJPEGFile(path);
    case CVGImageFileFormat::PNG: LoadPNG(path, colour, alpha); return colour;
    case CVGImageFileFormat::TIFF: LoadTIFF(path, colour, alpha); return colour;
    case CVGImageFileFormat::Unknown: break;
  }
  ThrowBadFile(path, "Could not open file: no image format is known by the name " + path.filename().string() +
                         " (.jpg, .png, .tif, .bmp, .pgm, .ppm, .ppm.gz)");
}

namespace {

// The refusals of Save: the pixels that the name's format does not take.
const SaveFormat* CheckSave(const CVGGenericImage2D& image, const CVGImageIO::Path& path) {
  const SaveFormat* format = SaveFormatOf(path);
  if (format == nullptr) {
    // A raw file takes any pixel type, so only a missing body is refused. For the named formats
    // IsGrey8 and IsRGB8 cover that case, as both require a body.
    if (!image.HasBody()) RefuseWrite(path, "image has no data", image);
  } else if (!(format->pixels == CVGSavePixels::Grey8 ? IsGrey8(image) : IsRGB8(image))) {
    RefuseWrite(path, format->refusal, image);
  }
  // Handed back so that the caller writes in the very format that was checked. The test above
  // treats each entry that is not Grey8 as RGB8, so a table entry with Any would need its own
  // case.
  return format;
}

// The message of a failed write in format.
const char* WriteFailureMessage(const SaveFormat* format) {
  if (format == nullptr) return "error writing raw image file";
  switch (format->writer) {
    case SaveWriter::PNM: return "error writing PNM file";
    case SaveWriter::BMP: return "error writing BMP file";
    case SaveWriter::JPEG: return "error writing JPG file";
    case SaveWriter::PNG: return "error writing PNG file";
    case SaveWriter::TIFF: return "TIFF: failed to write";
  }
  // Reached only by a value outside the enumeration.
  return "error writing file";
}

void WriteAs(const SaveFormat* format, const CVGGenericImage2D& image, AtomicOutputFile& out, int quality) {
  // Fills the alpha parameter of the PNG and TIFF writers, which are told by withAlpha = false
  // that there is none.
  static const CVGGenericImage2D none;
  if (format == nullptr) {
    WriteRawImageFile(out, image);
    return;
  }
  // Only the JPEG writer uses quality, and from here it always writes baseline files.
  switch (format->writer) {
    case SaveWriter::PNM: WritePNMFile(out, image); break;
    case SaveWriter::BMP: WriteBMPFile(out, image); break;
    case SaveWriter::JPEG: WriteJPEGFile(out, image, quality, false); break;
    case SaveWriter::PNG: WritePNGFile(out, image, none, false); break;
    case SaveWriter::TIFF: WriteTIFFFile(out, image, none, false); break;
  }
}

}  // namespace

void CVGImageIO::Save(const CVGGenericImage2D& image, const Path& path, int quality) {
  // Every refusal comes before the writer touches the target or its folder.
  const SaveFormat* format = CheckSave(image, path);
  // The lambda runs before SaveAtomically returns, so it can hold its arguments by reference. The
  // message serves a failed commit, which happens after the writer is done.
  SaveAtomically(path, WriteFailureMessage(format),
                 [&](AtomicOutputFile& out) { WriteAs(format, image, out, quality); });
}

// Does not commit: the caller renames the file, possibly together with others. A target that out
// has already refused is reported before any pixel is written.
void CVGImageIO::Save(const CVGGenericImage2D& image, CVGAtomicOutputFile& out, int quality) {
  const SaveFormat* format = CheckSave(image, out.Target());
  if (out.Refused()) ThrowWriteFailure(out, WriteFailureMessage(format));
  WriteAs(format, image, out, quality);
}

CVGSavePixels CVGImageIO::SavePixelsOf(const Path& path) {
  const SaveFormat* format = SaveFormatOf(path);
  return format != nullptr ? format->pixels : CVGSavePixels::Any;
}

// The name plays no part here, so the file is a BMP whatever its extension.
void CVGImageIO::SaveBMP(const CVGGenericImage2D& image, const Path& path) {
  if (!IsRGB8(image)) RefuseWrite(path, "BMP save - data is not RGB unsigned char", image);
  SaveAtomically(path, "error writing BMP file", [&](AtomicOutputFile& out) { WriteBMPFile(out, image); });
}

void CVGImageIO::SaveProgressiveJPEG(const CVGGenericImage2D& image, const Path& path,
                                     int quality) {
  // A path as first argument selects the global WriteJPEGFile, not the one in imagefile that
  // writes into an open output file.
  WriteJPEGFile(path, image, quality, true);
}

// Values without a name are given as numbers, so an unexpected type still yields a usable message:
// colour class 7 with precision 1 reads "the image is of colour class 7 unsigned char".
std::string imagefile::PixelTypeText(const CVGGenericImage2D& image, const char* which) {
  const std::string subject = std::string("the ") + which;
  if (!image.HasBody()) return subject + " has no data";
  std::string text = subject + " is ";
  switch (image.ColourClass()) {
    case 2: text += "greyscale "; break;
    case 3: text += "RGB "; break;
    default: text += "of colour class " + std::to_string(image.ColourClass()) + " "; break;
  }
  switch (image.Precision()) {
    case 1: text += "unsigned char"; break;
    case 2: text += "int"; break;
    case 3: text += "float"; break;
    case 4: text += "double"; break;
    default: text += "of precision " + std::to_string(image.Precision()); break;
  }
  return text;
}

// Returns only if the pair can be written. Without withAlpha the alpha image is not looked at and
// may lack a body.
void imagefile::CheckColourAndAlpha(const Path& path, const CVGGenericImage2D& colour,
                                    const CVGGenericImage2D& alpha, bool withAlpha,
                                    const char* colourMessage) {
  if (!IsRGB8(colour)) RefuseWrite(path, colourMessage, colour);
  if (!withAlpha) return;
  if (!IsGrey8(alpha))
    ThrowWriteError(path, "alpha image is not greyscale unsigned char of the image's size",
                    PixelTypeText(alpha, "alpha image"));
  // Comes after the type check, which has made sure that alpha has a body and so a size to
  // compare.
  if (alpha.Width() != colour.Width() || alpha.Height() != colour.Height())
    ThrowWriteError(path, "alpha image is not greyscale unsigned char of the image's size",
                    "the alpha image is " + std::to_string(alpha.Width()) + " x " + std::to_string(alpha.Height()) +
                        " pixels, the image " + std::to_string(colour.Width()) + " x " +
                        std::to_string(colour.Height()));
}

std::string CVGImageIO::SizeRefusal(std::int64_t width, std::int64_t height) {
  return AcceptableSize(width, height) ? std::string() : UnacceptableSizeText(width, height);
}

void CVGImageIO::GetImageSize(const Path& path, int size[2]) {
  // Only regular files, as Load: reading a pipe's first bytes would block.
  if (const std::string problem = CVGInputFileProblem(path); !problem.empty())
    ThrowBadFile(path, "Could not open file: " + problem);
  // PNG, JPEG and TIFF by their first bytes: the size from the headers alone.
  std::uint8_t head[24] = {};
  // Stays 0 when the file cannot be opened; no signature matches then, and the Load at the end
  // reports the failure.
  std::size_t got = 0;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
  }
  static constexpr std::uint8_t PngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // A PNG begins with 8 signature bytes, a 4-byte chunk length and "IHDR", then the width at byte
  // 16 and the height at byte 20. That makes 24 bytes, so a shorter file cannot give its size
  // here.
  if (got == sizeof head && std::memcmp(head, PngSignature, 8) == 0 && std::memcmp(head + 12, "IHDR", 4) == 0) {
    // Each byte is widened before the shift, so a first byte of 0x80 or more does not turn the
    // value negative. The bytes 00 00 04 00 give 4 << 8 = 1024.
    auto be32 = [](const std::uint8_t* p) {
      return std::int64_t{p[0]} << 24 | std::int64_t{p[1]} << 16 | std::int64_t{p[2]} << 8 | std::int64_t{p[3]};
    };
    const std::int64_t width = be32(head + 16), height = be32(head + 20);
    if (!AcceptableSize(width, height))
      Throw(("PNG image size is not acceptable: " + UnacceptableSizeText(width, height)).c_str());
    size[0] = static_cast<int>(width);
    size[1] = static_cast<int>(height);
    return;
  }
  if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) {
    ReadJPEGSize(path, size);
    return;
  }
  // The two byte orders of a TIFF header: "II" stores 42 low byte first, "MM" high byte first.
  // BigTIFF has 43 there and so goes on to Load.
  if (got >= 4 && ((head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0) ||
                   (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 42))) {
    ReadTIFFSize(path, size);
    return;
  }
  // Decodes the whole image, which adds to the decoded count, and goes by the name, so an unknown
  // extension throws.
  CVGGenericImage2D image = Load(path);
  size[0] = image.Width();
  size[1] = image.Height();
}

namespace {
// One counter per thread needs no lock, and work on other threads does not disturb a measurement.
thread_local std::uint64_t decodedFilesOnThisThread = 0;
}  // namespace

void imagefile::CountDecodedFile() noexcept { ++decodedFilesOnThisThread; }

std::uint64_t CVGImageIO::DecodedFilesOnThisThread() noexcept { return decodedFilesOnThisThread; }

// A missing file fails the access test and gives -1.
int CVGImageIO::DeleteFileIfWritable(const Path& path) {
  // A file without any write permission bit stays, also for root.
  if (::access(path.c_str(), W_OK) != 0 || !CVGTargetIsWritable(path)) return -1;
  // Can fail even for a writable file, since removal depends on the rights to the folder.
  return std::remove(path.c_str()) == 0 ? 0 : -1;
}

// ---- anymap header comments ---------------------------------------------------------

void SkipPGMComments(std::istream& in) {
  using Traits = std::istream::traits_type;
  // A fixed set, so the result does not change with the locale as isspace would.
  auto blank = [](int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  // Each round drops blanks and at most one comment line. For "# made\n 640" the first round eats
  // through the newline; the second skips the space, meets "6" and puts it back, so the next read
  // gives 640.
  for (;;) {
    int c = in.get();
    while (c != Traits::eof() && blank(c)) c = in.get();
    // The get that hit the end has set the stream's fail bit, which tells the caller that no value
    // follows.
    if (c == Traits::eof()) return;
    if (c != '#') {
      in.unget();
      return;
    }
    while (c != Traits::eof() && c != '\n') c = in.get();
    // A comment on the last line may end without a newline; the stream is then left failed as
    // well.
    if (c == Traits::eof()) return;
  }
}
