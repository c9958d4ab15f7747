#pragma once
// Shared pieces of the image-file readers and writers (not for callers).

#include <cstdint>
#include <cstdio>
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
[[noreturn]] inline void Throw(const char* message) { throw CVGImageIOException(message); }

// A writer's failure to write path through out: the save's refusal of a
// read-only target, else message with the system's reason (a full disk
// says so).
[[noreturn]] inline void ThrowWriteFailure(const Path& path, CVGAtomicOutputFile& out, const char* message) {
  out.Close();
  throw CVGImageIOBadFileException(PathText(path), CVGString(out.Failure(message).c_str()));
}

// Whether width x height is a size the readers accept: both positive and at
// most kMaxPixels pixels in all.
inline bool AcceptableSize(std::int64_t width, std::int64_t height) {
  return width > 0 && height > 0 && width <= kMaxPixels && height <= kMaxPixels &&
         width * height <= kMaxPixels;
}

inline bool IsRGB8(const CVGGenericImage2D& image) {
  return image.HasBody() && image.ColourClass() == 3 && image.Precision() == 1;
}
inline bool IsGrey8(const CVGGenericImage2D& image) {
  return image.HasBody() && image.ColourClass() == 2 && image.Precision() == 1;
}

// The writers of colour with alpha: colour must be 8-bit RGB (else
// colourMessage is thrown) and, with withAlpha, alpha 8-bit intensity of
// colour's size.
inline void CheckColourAndAlpha(const CVGGenericImage2D& colour, const CVGGenericImage2D& alpha,
                                bool withAlpha, const char* colourMessage) {
  if (!IsRGB8(colour)) Throw(colourMessage);
  if (withAlpha && (!IsGrey8(alpha) || alpha.Width() != colour.Width() ||
                    alpha.Height() != colour.Height()))
    Throw("alpha image is not greyscale unsigned char of the image's size");
}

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

}  // namespace imagefile

// The format readers and writers behind CVGImageIO.
namespace imagefile {

// Portable anymaps, plain or gzip-compressed (P2, P3, P5, P6 plain; P5, P6
// compressed).
CVGGenericImage2D ReadPNMFile(const Path& path, bool compressed);
// P5 of an 8-bit intensity image or P6 of an 8-bit RGB image.
void WritePNMFile(const Path& path, const CVGGenericImage2D& image);
// The raw image file of any of the eight pixel types.
void WriteRawImageFile(const Path& path, const CVGGenericImage2D& image);
CVGGenericImage2D ReadBMPFile(const Path& path);
// A 24-bit BMP of an 8-bit RGB image.
void WriteBMPFile(const Path& path, const CVGGenericImage2D& image);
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
