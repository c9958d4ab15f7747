#pragma once
// Shared pieces of the image-file readers and writers (not for callers).

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/CVGAtomicOutputFile.h"
#include "imaging/CVGGenericImage2D.h"
#include "imaging/CVGImageIO.h"

namespace imagefile {

// Closes a C stream owned by a std::unique_ptr.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

using Path = std::filesystem::path;
using RGB8 = CVGPixelOf<CVGRGBCl, char>;
using Grey8 = CVGPixelOf<CVGItCl, char>;

#ifdef TAVO_IMAGE_PIXEL_LIMIT
inline constexpr std::int64_t kMaxPixels = TAVO_IMAGE_PIXEL_LIMIT;
#else
inline constexpr std::int64_t kMaxPixels = CVGImageIO::MaxPixels;
#endif

inline CVGString PathText(const Path& path) { return CVGString(path.c_str()); }

[[noreturn]] inline void ThrowBadFile(const Path& path, const char* message) {
  throw CVGImageIOBadFileException(PathText(path), message);
}
[[noreturn]] inline void ThrowBadFile(const Path& path, const std::string& message) {
  throw CVGImageIOBadFileException(PathText(path), CVGString(message.c_str()));
}
// "Could not open file: " and the system's reason (an errno value).
[[noreturn]] inline void ThrowOpenFailure(const Path& path, int error) {
  ThrowBadFile(path, std::string("Could not open file: ") + std::strerror(error));
}
[[noreturn]] inline void Throw(const char* message) { throw CVGImageIOException(message); }

// A writer's refusal or failure: "<message>: <path>", then ": <cause>" when
// a cause is known.
[[noreturn]] inline void ThrowWriteError(const Path& path, const std::string& message, const std::string& cause) {
  throw CVGImageIOBadFileException(CVGFileFailure(path, message + ":", cause));
}

// A writer's failure to write through out (the temporary is removed and the
// target left as it was): the save's refusal of the target ("Cannot save
// <path>: <why>"), else message with the path and the system's reason (a
// full disk says so), else with libraryCause (what the codec library said)
// when one is given.
[[noreturn]] inline void ThrowWriteFailure(CVGAtomicOutputFile& out, const char* message,
                                           const std::string& libraryCause = {}) {
  out.Finish();
  throw CVGImageIOBadFileException(out.Failure(std::string(message) + ":", libraryCause));
}

// Ends a writer's work on out: the data synced to the disk, not yet renamed.
inline void FinishWrite(CVGAtomicOutputFile& out, const char* message) {
  if (!out.Finish()) ThrowWriteFailure(out, message);
}

// The file at path written by write (which writes into the file it is given
// and finishes it) and renamed over path.
template <class Write>
void SaveAtomically(const Path& path, const char* message, Write&& write) {
  CVGAtomicOutputFile out(path);
  write(out);
  if (!out.Commit()) ThrowWriteFailure(out, message);
}

// The pixel type of image as the refusals name it, e.g. "the image is
// greyscale float"; "the image has no data" without a body.
std::string PixelTypeText(const CVGGenericImage2D& image, const char* which = "image");

// Refuses to write image to path: message with the path and the image's
// pixel type.
[[noreturn]] inline void RefuseWrite(const Path& path, const char* message, const CVGGenericImage2D& image) {
  ThrowWriteError(path, message, PixelTypeText(image));
}

// Whether width x height is a size the readers accept: both positive and at
// most kMaxPixels pixels in all.
inline bool AcceptableSize(std::int64_t width, std::int64_t height) {
  return width > 0 && height > 0 && width <= kMaxPixels && height <= kMaxPixels &&
         width * height <= kMaxPixels;
}

// Why AcceptableSize refuses width x height: "image size W x H is empty" or
// "image of W x H pixels exceeds the limit of N pixels".
inline std::string UnacceptableSizeText(std::int64_t width, std::int64_t height) {
  const std::string size = std::to_string(width) + " x " + std::to_string(height);
  if (width <= 0 || height <= 0) return "image size " + size + " is empty";
  return "image of " + size + " pixels exceeds the limit of " + std::to_string(kMaxPixels) + " pixels";
}

inline bool IsRGB8(const CVGGenericImage2D& image) {
  return image.HasBody() && image.ColourClass() == 3 && image.Precision() == 1;
}
inline bool IsGrey8(const CVGGenericImage2D& image) {
  return image.HasBody() && image.ColourClass() == 2 && image.Precision() == 1;
}

// The writers of colour with alpha: colour must be 8-bit RGB (else
// colourMessage is thrown) and, with withAlpha, alpha 8-bit intensity of
// colour's size; refused before path is touched.
void CheckColourAndAlpha(const Path& path, const CVGGenericImage2D& colour, const CVGGenericImage2D& alpha,
                         bool withAlpha, const char* colourMessage);

// Rows of an image of pixel type P, without copying memory bodies; other
// bodies are read pixel by pixel into a scratch row.
template <CVGPixelType P>
class RowSource {
public:
  explicit RowSource(const CVGGenericImage2D& source) : image(source) {
    if (source.StorageKind() == 0)
      memory = static_cast<const __CVGMemoryArray2D<P>*>(source.Body());
    else
      scratch.resize(static_cast<std::size_t>(source.Width()));
  }
  const P* Row(int y) {
    if (memory != nullptr) return memory->Row(y);
    for (int x = 0; x < image.Width(); ++x)
      scratch[static_cast<std::size_t>(x)] = image.GetPixel(x, y);
    return scratch.data();
  }

private:
  CVGArray2D<P> image;
  const __CVGMemoryArray2D<P>* memory = nullptr;
  std::vector<P> scratch;
};

// A file written beside its target and renamed over it once complete.
using AtomicOutputFile = CVGAtomicOutputFile;

// The writers into a file being saved (its target's name says nothing to
// them): each writes the whole file and finishes it (FinishWrite).
// P5 of an 8-bit intensity image or P6 of an 8-bit RGB image.
void WritePNMFile(AtomicOutputFile& out, const CVGGenericImage2D& image);
// The raw image file of any of the eight pixel types.
void WriteRawImageFile(AtomicOutputFile& out, const CVGGenericImage2D& image);
// A 24-bit BMP of an 8-bit RGB image.
void WriteBMPFile(AtomicOutputFile& out, const CVGGenericImage2D& image);
void WriteJPEGFile(AtomicOutputFile& out, const CVGGenericImage2D& image, int quality, bool progressive);
void WritePNGFile(AtomicOutputFile& out, const CVGGenericImage2D& colour, const CVGGenericImage2D& alpha,
                  bool withAlpha);
void WriteTIFFFile(AtomicOutputFile& out, const CVGGenericImage2D& colour, const CVGGenericImage2D& alpha,
                   bool withAlpha);

}  // namespace imagefile

// The format readers and writers behind CVGImageIO.
namespace imagefile {

// Portable anymaps, plain or gzip-compressed (P2, P3, P5, P6 plain; P5, P6
// compressed).
CVGGenericImage2D ReadPNMFile(const Path& path, bool compressed);
CVGGenericImage2D ReadBMPFile(const Path& path);
// An 8-bit RGB image.
CVGGenericImage2D ReadJPEGFile(const Path& path);
// The frame size from a JPEG's headers, without decoding its pixels.
void ReadJPEGSize(const Path& path, int size[2]);
// The image size from a TIFF's first directory, without reading its strips.
void ReadTIFFSize(const Path& path, int size[2]);
// Counts one decoded image file on the calling thread.
void CountDecodedFile() noexcept;
// Multiplies the samples of an 8-bit image read with maxval so that maxval
// comes near 255.
void RescaleToMaxval(CVGGenericImage2D& image, int maxval);

}  // namespace imagefile
