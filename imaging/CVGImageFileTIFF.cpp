// TIFF files through libtiff: any file that its RGBA reader takes is read as
// 8-bit RGB (and alpha for four samples); written as LZW-compressed 8-bit RGB
// or RGBA. Messages of libtiff go to the trace channel, per handle.

#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/Trace.h"
#include "imaging/CVGImageFileSupport.h"

namespace imagefile {
namespace {

// Traces libtiff's error and keeps the first one in the handle's buffer
// (user), for the exception.
int TraceMessage(TIFF*, void* user, const char* module, const char* format, va_list args) {
  // A message longer than 511 characters is cut by vsnprintf, which still ends it with a null.
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  Trace("libtiff %s: %s", module != nullptr ? module : "", text);
  // TiffHandle passes its string as user and TiffOutput passes null, so a writer's errors are only
  // traced. Later errors do not replace the first one kept.
  if (auto* kept = static_cast<std::string*>(user); kept != nullptr && kept->empty()) *kept = text;
  // A non-zero result tells libtiff that the message is handled, so its global handler does not
  // run as well.
  return 1;
}

int IgnoreMessage(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// A TIFF handle opened with our handlers and allocation bound.
class TiffHandle {
public:
  // A failed open does not throw here: Get() then returns null, and the caller must test it before
  // any other libtiff call.
  TiffHandle(const Path& path, const char* mode, int fd = -1) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, TraceMessage, &error);
    TIFFOpenOptionsSetWarningHandlerExtR(options, IgnoreMessage, nullptr);
    // Bounds what a file's tags can make libtiff allocate in one piece: four bytes for each
    // allowed pixel plus 64 MiB. With the default limit of 2^28 pixels that is 1,073,741,824 +
    // 67,108,864 = 1,140,850,688 bytes.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(kMaxPixels * 4 + (64 << 20)));
    tif = fd >= 0 ? TIFFFdOpenExt(fd, path.c_str(), mode, options)
                  : TIFFOpenExt(path.c_str(), mode, options);
    // The opened handle has its own copy of these settings, so the options can go whether or not
    // the open succeeded.
    TIFFOpenOptionsFree(options);
  }
  ~TiffHandle() { Close(); }
  // A copy would close the same TIFF twice, and libtiff would go on writing its messages to the
  // first object's string.
  TiffHandle(const TiffHandle&) = delete;
  TiffHandle& operator=(const TiffHandle&) = delete;
  TIFF* Get() const { return tif; }
  // text, followed by libtiff's first error when it gave one.
  std::string Failure(const char* text) const { return error.empty() ? std::string(text) : text + (": " + error); }
  [[noreturn]] void Fail(const char* text) const { Throw(Failure(text).c_str()); }
  // Clearing tif lets the destructor run after an explicit Close without closing twice.
  void Close() {
    if (tif != nullptr) TIFFClose(tif);
    tif = nullptr;
  }

private:
  std::string error;  // before tif: libtiff may report while opening
  TIFF* tif = nullptr;
};

// The raster comes from calloc, so it must go back through free and not delete.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

}  // namespace

void ReadTIFFSize(const Path& path, int size[2]) {
  TiffHandle handle(path, "r");
  TIFF* tif = handle.Get();
  if (tif == nullptr) handle.Fail("TIFF: bad filename");
  // TIFFGetField leaves its argument alone when the tag is absent, so a file without a size stays
  // at 0 x 0 and is refused below as empty.
  std::uint32_t width = 0, height = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  if (!AcceptableSize(width, height))
    Throw(("TIFF image size is not acceptable: " + UnacceptableSizeText(width, height)).c_str());
  size[0] = static_cast<int>(width);
  size[1] = static_cast<int>(height);
}

}  // namespace imagefile

using namespace imagefile;

// Decodes the whole file into one raster of packed 32-bit words, then splits these into a colour
// image and, for four samples, an alpha image. The outputs are assigned after decoding, so a file
// that cannot be read leaves the caller's images as they were.
void CVGImageIO::LoadTIFF(const Path& path, CVGGenericImage2D& colour, CVGGenericImage2D& alpha) {
  TiffHandle handle(path, "r");
  TIFF* tif = handle.Get();
  if (tif == nullptr) handle.Fail("TIFF: bad filename");
  // Counted once the file has opened, so one that fails to decode further down counts too.
  CountDecodedFile();
  std::uint32_t width = 0, height = 0;
  // One sample is the TIFF default; it stands when the tag is missing, and then no alpha image is
  // made.
  std::uint16_t samples = 1;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  if (width == 0 || height == 0) handle.Fail("TIFF: failed to load");
  if (!AcceptableSize(width, height)) Throw(("TIFF: out of memory: " + UnacceptableSizeText(width, height)).c_str());
  const std::size_t count = std::size_t{width} * height;
  // calloc reports a lack of memory by null, which the next line turns into the reader's own
  // exception. At the default limit the raster takes up to 2^28 x 4 bytes, or 1 GiB.
  std::unique_ptr<std::uint32_t, FreeDeleter> raster(
      static_cast<std::uint32_t*>(std::calloc(count, sizeof(std::uint32_t))));
  if (!raster) Throw("TIFF: out of memory");
  if (!TIFFReadRGBAImageOriented(tif, width, height, raster.get(), ORIENTATION_TOPLEFT, 0))
    handle.Fail("TIFF: failed to load");
  // Releases libtiff's buffers before the result images are allocated; the tags needed later are
  // already in local variables.
  handle.Close();

  CVGMemoryArray2D<RGB8> colourImage(static_cast<int>(width), static_cast<int>(height));
  RGB8* c = colourImage.begin();
  const std::uint32_t* word = raster.get();
  // libtiff packs red in the lowest byte and alpha in the highest: 0xFF102030 gives r = 0x30, g =
  // 0x20, b = 0x10 and, below, alpha 0xFF.
  for (std::size_t i = 0; i < count; ++i)
    c[i] = RGB8(static_cast<std::uint8_t>(word[i]), static_cast<std::uint8_t>(word[i] >> 8),
                static_cast<std::uint8_t>(word[i] >> 16));
  if (samples == 4) {
    CVGMemoryArray2D<Grey8> alphaImage(static_cast<int>(width), static_cast<int>(height));
    Grey8* a = alphaImage.begin();
    for (std::size_t i = 0; i < count; ++i) a[i] = Grey8(static_cast<std::uint8_t>(word[i] >> 24));
    alpha = alphaImage;
  } else {
    alpha = CVGGenericImage2D();
  }
  colour = colourImage;
}

namespace {

// A TIFF written through our own calls on a descriptor that the caller
// owns, so that the system's reason of a failed write is kept for the
// failure's message (libtiff reports only that it failed).
class TiffOutput {
public:
  // libtiff keeps this as its client handle, so the object must stay at one address. Opening for
  // writing already writes the file header, so Error() can be set even when Get() is null.
  TiffOutput(const Path& path, int descriptor) : fd(descriptor) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, TraceMessage, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, IgnoreMessage, nullptr);
    tif = TIFFClientOpenExt(path.c_str(), "w", this, Read, Write, Seek, DoNotClose, Size, DoNotMap, Unmap, options);
    TIFFOpenOptionsFree(options);
  }
  ~TiffOutput() { Close(); }
  TiffOutput(const TiffOutput&) = delete;
  TiffOutput& operator=(const TiffOutput&) = delete;
  TIFF* Get() const { return tif; }
  void Close() {
    if (tif != nullptr) TIFFClose(tif);
    tif = nullptr;
  }
  // The system's error number of the first failed write, or 0.
  int Error() const { return error; }

private:
  static TiffOutput& Of(thandle_t handle) { return *static_cast<TiffOutput*>(handle); }
  static tmsize_t Read(thandle_t handle, void* data, tmsize_t size) {
    for (;;) {
      const ssize_t n = ::read(Of(handle).fd, data, static_cast<std::size_t>(size));
      if (n >= 0 || errno != EINTR) return n;
    }
  }
  // Repeats short writes until all bytes are out: if 4096 of 8192 bytes are taken, the next call
  // starts at bytes + 4096. On failure the count returned is short, or -1 if nothing was written,
  // and libtiff takes either as an error. A write of 0 bytes sets no errno, so EIO stands in for
  // it.
  static tmsize_t Write(thandle_t handle, void* data, tmsize_t size) {
    TiffOutput& out = Of(handle);
    const auto* bytes = static_cast<const char*>(data);
    tmsize_t done = 0;
    while (done < size) {
      const ssize_t n = ::write(out.fd, bytes + done, static_cast<std::size_t>(size - done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (out.error == 0) out.error = n < 0 ? errno : EIO;
        return done > 0 ? done : -1;
      }
      done += n;
    }
    return done;
  }
  static toff_t Seek(thandle_t handle, toff_t offset, int whence) {
    const off_t at = ::lseek(Of(handle).fd, static_cast<off_t>(offset), whence);
    return at < 0 ? static_cast<toff_t>(-1) : static_cast<toff_t>(at);
  }
  // The descriptor belongs to the output file, which still has to sync it after TIFFClose.
  static int DoNotClose(thandle_t) { return 0; }
  static toff_t Size(thandle_t handle) {
    struct stat status {};
    return ::fstat(Of(handle).fd, &status) == 0 ? static_cast<toff_t>(status.st_size) : 0;
  }
  // Returning 0 says that no mapping was made, so libtiff goes through Read and Unmap has nothing
  // to undo.
  static int DoNotMap(thandle_t, void**, toff_t*) { return 0; }
  static void Unmap(thandle_t, void*, toff_t) {}

  int fd;
  int error = 0;
  TIFF* tif = nullptr;
};

}  // namespace

void CVGImageIO::SaveTIFF(const Path& path, const CVGGenericImage2D& colour,
                          const CVGGenericImage2D& alpha, bool withAlpha) {
  using namespace imagefile;
  // The pixels are refused before the target or its folder is touched.
  CheckColourAndAlpha(path, colour, alpha, withAlpha,
                      "tif file extension specified but data is not RGB unsigned char");
  SaveAtomically(path, "TIFF: failed to write",
                 [&](AtomicOutputFile& out) { WriteTIFFFile(out, colour, alpha, withAlpha); });
}

void imagefile::WriteTIFFFile(AtomicOutputFile& out, const CVGGenericImage2D& colour, const CVGGenericImage2D& alpha,
                              bool withAlpha) {
  const Path& path = out.Target();
  // Checked here as well because CVGImageIO::Save comes here without SaveTIFF. RowSource casts the
  // image body to the pixel type it is given, so the type must be settled first.
  CheckColourAndAlpha(path, colour, alpha, withAlpha,
                      "tif file extension specified but data is not RGB unsigned char");
  if (out.Descriptor() < 0) ThrowWriteFailure(out, "Could not open TIFF file");
  TiffOutput handle(path, out.Descriptor());
  TIFF* tif = handle.Get();
  if (tif == nullptr)
    ThrowWriteFailure(out, "Could not open TIFF file",
                      handle.Error() != 0 ? std::strerror(handle.Error()) : "libtiff cannot write it");
  const int width = colour.Width(), height = colour.Height();
  const int samples = withAlpha ? 4 : 3;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height));
  TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, "Tarsuvian Image");
  // Must follow the size, sample and compression tags, since libtiff works out the default strip
  // from the length of a row.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));

  std::vector<std::uint8_t> line(static_cast<std::size_t>(width) * samples);
  RowSource<RGB8> colourRows(colour);
  // Built only with alpha, because otherwise the alpha image may have no body to read.
  std::unique_ptr<RowSource<Grey8>> alphaRows;
  if (withAlpha) alphaRows = std::make_unique<RowSource<Grey8>>(alpha);
  bool ok = true;
  for (int y = 0; ok && y < height; ++y) {
    const RGB8* c = colourRows.Row(y);
    const Grey8* a = withAlpha ? alphaRows->Row(y) : nullptr;
    std::uint8_t* to = line.data();
    for (int x = 0; x < width; ++x) {
      *to++ = c[x].r;
      *to++ = c[x].g;
      *to++ = c[x].b;
      // Alpha is written as a mask: 0 stays 0, while 1, 128 and 255 all become 255.
      if (withAlpha) *to++ = a[x].value != 0 ? 255 : 0;
    }
    ok = TIFFWriteScanline(tif, line.data(), static_cast<std::uint32_t>(y), 0) == 1;
  }
  ok = ok && TIFFFlush(tif) == 1;
  // Closing can still write, and TIFFClose returns nothing, so the error number is read only
  // afterwards. Testing it earlier could miss a disk that fills up at the end.
  handle.Close();
  ok = ok && handle.Error() == 0;
  if (!ok) {
    // Hands the system's error to out first, so that the exception names that cause.
    if (handle.Error() != 0) out.Fail(handle.Error());
    ThrowWriteFailure(out, "TIFF: failed to write");
  }
  FinishWrite(out, "TIFF: failed to write");
}
