#pragma once
// Image files: reading and writing images by file name.
//
// Load and Save choose the format from the last component of the path (the
// file's own name, never a folder's): portable anymaps (PGM, PPM, read also
// gzip-compressed), BMP, JPEG, PNG and TIFF; Save writes any other name as a
// raw image file ("ZODERERUVARO" header and the pixel buffer), which this
// program never reads back.
//
// Readers produce 8-bit memory images: RGB, or intensity for P2/P5 anymaps;
// PNG and TIFF also give an 8-bit intensity alpha image. They refuse images
// of more than CVGImageIO::MaxPixels pixels before allocating, and data that
// the file is too short to hold.
//
// Writers check the image first and refuse a pixel type that the format
// does not take before touching any file. They write a temporary file beside
// the target and rename it over the target once every byte is written,
// flushed and closed; a refused or failed write leaves the previous file
// whole and no temporary. New files get mode 0666 less the umask. Every
// refusal and failure of a writer is a CVGImageIOBadFileException whose
// message is "<what>: <path>: <cause>" (a read-only target: the project
// save's "Cannot save <path>"), the cause being what the system said (e.g.
// "No space left on device"), what the codec library said, or the pixel type
// of the image refused.
//
// Everything keeps its state per call: files may be read and written from
// several threads at once.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <istream>
#include <memory>
#include <string>

#include "core/CVGFileFailure.h"
#include "core/CVGString.h"
#include "imaging/CVGGenericImage2D.h"

class CVGAtomicOutputFile;

class CVGImageIOException : public std::exception {
public:
  explicit CVGImageIOException(const CVGString& message);
  const char* what() const noexcept override;

private:
  CVGString message;
};

// A failure tied to a file; FileName is the file as the caller named it.
// As a file failure it names the file: a reader's message, which leaves the
// file beside it, reads "<file>: <message>" there.
class CVGImageIOBadFileException : public CVGImageIOException, public CVGFileFailure {
public:
  CVGImageIOBadFileException(const CVGString& fileName, const CVGString& message);
  // A writer's failure; the message is the failure's text.
  explicit CVGImageIOBadFileException(const CVGFileFailure& failure);
  const CVGString& FileName() const noexcept { return fileName; }

private:
  CVGString fileName;
};

// The format that Load reads a name as.
enum class CVGImageFileFormat { Unknown, PNM, CompressedPNM, BMP, JPEG, PNG, TIFF };

// The pixels that Save takes for a name: 8-bit intensity (".pgm"), 8-bit RGB
// (".ppm", ".bmp", ".jpg", ".png", ".tif") or any of the eight pixel types
// (other names: a raw image file).
enum class CVGSavePixels { Grey8, RGB8, Any };

class CVGImageIO {
public:
  using Path = std::filesystem::path;

  static constexpr std::int64_t MaxPixels = std::int64_t{1} << 28;

  // Reads the file named by path. Throws CVGImageIOBadFileException "Could not
  // open file" when it cannot be read or its name names no format, and the
  // readers' exceptions otherwise.
  static CVGGenericImage2D Load(const Path& path);
  // Load, also giving the alpha image of a PNG or TIFF file (an image
  // without a body for the other formats and for a file without alpha).
  static CVGGenericImage2D Load(const Path& path, CVGGenericImage2D& alpha);
  // Writes image by the lower-cased name: ".pgm" (8-bit intensity), ".ppm",
  // ".bmp", ".jpg" (at quality 1 to 100, baseline), ".png", ".tif" (8-bit
  // RGB), else a raw image file. An image of a pixel type that the format
  // does not take (or without a body) throws CVGImageIOBadFileException
  // "<ext> file extension specified but data is not ..." with the path and
  // the image's pixel type, and leaves an existing file of that name as it
  // was.
  static void Save(const CVGGenericImage2D& image, const Path& path, int quality);
  // Save into a file being saved, by the name of its target: the whole file
  // written and synced to the disk, not yet renamed (the caller commits it,
  // with the other files of the same save). The refusals and failures of
  // Save; the caller's file is then failed and removed when it goes.
  static void Save(const CVGGenericImage2D& image, CVGAtomicOutputFile& out, int quality);
  // The pixels Save takes for path's name (the lower-cased file name, as Save
  // reads it).
  static CVGSavePixels SavePixelsOf(const Path& path);
  // A 24-bit BMP of an 8-bit RGB image; other pixel types throw
  // CVGImageIOException "BMP save - data is not RGB unsigned char".
  static void SaveBMP(const CVGGenericImage2D& image, const Path& path);
  // The file's width and height: from the headers alone for a PNG, a JPEG or
  // a TIFF (known by their first bytes, whatever the name), by loading the
  // file for the other formats.
  static void GetImageSize(const Path& path, int size[2]);
  // Why the readers refuse an image of width x height pixels ("image of W x
  // H pixels exceeds the limit of N pixels", "image size W x H is empty"),
  // or empty when they take that size: for readers of images outside this
  // class (the PGM masks), which hold to the same limit.
  static std::string SizeRefusal(std::int64_t width, std::int64_t height);
  // How many image files Load, LoadPNG and LoadTIFF have decoded on the
  // calling thread (header reads do not count): for tests and measurements.
  static std::uint64_t DecodedFilesOnThisThread() noexcept;
  // -1 when the file does not exist or is not writable (a file without any
  // write permission bit is not, also for root); else the result of removing
  // it (0 removed, -1 not). The writers never call it: a refused or failed
  // write keeps the old file.
  static int DeleteFileIfWritable(const Path& path);

  // colour: an 8-bit RGB image; alpha: an 8-bit intensity image of the same
  // size, or an image without a body when the file has no alpha.
  static void LoadPNG(const Path& path, CVGGenericImage2D& colour, CVGGenericImage2D& alpha);
  static void LoadTIFF(const Path& path, CVGGenericImage2D& colour, CVGGenericImage2D& alpha);
  // colour must be 8-bit RGB; with withAlpha, alpha must be 8-bit intensity of
  // colour's size and is written as 255 where it is not 0, else 0.
  static void SavePNG(const Path& path, const CVGGenericImage2D& colour,
                      const CVGGenericImage2D& alpha, bool withAlpha);
  static void SaveTIFF(const Path& path, const CVGGenericImage2D& colour,
                       const CVGGenericImage2D& alpha, bool withAlpha);
  // A progressive JPEG of an 8-bit RGB image.
  static void SaveProgressiveJPEG(const CVGGenericImage2D& image, const Path& path, int quality);

  // The format Load picks for path (by the last path component).
  static CVGImageFileFormat LoadFormatOf(const Path& path);
};

// Writes an 8-bit RGB image as a JPEG of the given quality, baseline or
// progressive.
void WriteJPEGFile(const std::filesystem::path& path, const CVGGenericImage2D& image, int quality,
                   bool progressive);

// Skips white space, then every line whose first non-blank character is "#",
// and leaves the next character unread. An exhausted stream is left failed.
void SkipPGMComments(std::istream& in);
