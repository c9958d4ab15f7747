// PNG files through libpng: reading to 8-bit RGB with an optional alpha
// image, writing 8-bit RGB or RGBA, Adam7-interlaced.

#include <png.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/CVGProgress.h"
#include "core/Trace.h"
#include "imaging/CVGImageFileSupport.h"

namespace imagefile {
namespace {

// libpng's last error text, kept for the exception: the error pointer of a
// read or write struct points at one of these.
struct PngMessage {
  // Empty until libpng reports an error, which is how ThrowPngFailure tells whether there is any
  // text to add; longer messages are cut to 255 characters.
  char text[256];
};

// libpng requires that an error handler does not return, so this one keeps the text and then jumps
// back into Guarded. The text is copied since message need not outlive the jump.
void ErrorHandler(png_structp png, png_const_charp message) {
  Trace("libpng: %s", message);
  if (auto* kept = static_cast<PngMessage*>(png_get_error_ptr(png)); kept != nullptr && message != nullptr)
    std::snprintf(kept->text, sizeof kept->text, "%s", message);
  png_longjmp(png, 1);
}

void WarningHandler(png_structp, png_const_charp message) { Trace("libpng warning: %s", message); }

// Runs step(data) under png's jump buffer; false when libpng failed. The
// step's frame holds no C++ objects.
bool Guarded(png_structp png, void (*step)(void*), void* data) {
  // setjmp returns 0 when the buffer is first set and nonzero when png_longjmp comes back. The
  // buffer is valid only while this call is active, so a libpng call that may raise an error has
  // to run inside a step.
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  step(data);
  return true;
}

// ---- reading ----------------------------------------------------------------------

struct ReadState {
  png_structp png;
  png_infop info;
  std::FILE* file;
  png_uint_32 width, height;
  int bitDepth, colourType;
  int channels;
  png_size_t rowBytes;
  png_bytep* rows;
  PngMessage error;
};

void ReadPngHeaderStep(void* data) {
  auto* s = static_cast<ReadState*>(data);
  png_init_io(s->png, s->file);
  // LoadPNG has already consumed the 8 signature bytes with fread; without this libpng would look
  // for them where the first chunk begins.
  png_set_sig_bytes(s->png, 8);
  png_read_info(s->png, s->info);
  png_get_IHDR(s->png, s->info, &s->width, &s->height, &s->bitDepth, &s->colourType, nullptr,
               nullptr, nullptr);
}

void BackgroundStep(void* data) {
  auto* s = static_cast<ReadState*>(data);
  png_color_16p background;
  if (png_get_valid(s->png, s->info, PNG_INFO_bKGD)) png_get_bKGD(s->png, s->info, &background);
}

void TransformStep(void* data) {
  auto* s = static_cast<ReadState*>(data);
  // png_set_expand turns palette indices into RGB, widens grey below 8 bits and makes an alpha
  // channel from tRNS, so the three tests ask for one and the same call; repeating it changes
  // nothing.
  if (s->colourType == PNG_COLOR_TYPE_PALETTE) png_set_expand(s->png);
  if (s->colourType == PNG_COLOR_TYPE_GRAY && s->bitDepth < 8) png_set_expand(s->png);
  if (png_get_valid(s->png, s->info, PNG_INFO_tRNS)) png_set_expand(s->png);
  // Keeps the high byte of each sample: 0x1234 becomes 0x12.
  if (s->bitDepth == 16) png_set_strip_16(s->png);
  if (s->colourType == PNG_COLOR_TYPE_GRAY || s->colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
    png_set_gray_to_rgb(s->png);
  double gamma;
  // No correction happens when the product of the two values is about 1. A file written here
  // carries 1 / 2.2 = 0.4545, and 2.2 * 0.4545 = 1, so its samples come back unchanged.
  if (png_get_gAMA(s->png, s->info, &gamma)) png_set_gamma(s->png, 2.2, gamma);
  // Must follow the requests above: it applies them to info, so the row size and channel count
  // read next describe the converted rows.
  png_read_update_info(s->png, s->info);
  s->rowBytes = png_get_rowbytes(s->png, s->info);
  s->channels = png_get_channels(s->png, s->info);
}

void ImageStep(void* data) {
  auto* s = static_cast<ReadState*>(data);
  // Runs all passes of an interlaced file, going back over the same rows, so every row pointer
  // must stay valid for the whole call.
  png_read_image(s->png, s->rows);
  png_read_end(s->png, nullptr);
}

class Reader {
public:
  Reader() : state{} {}
  ~Reader() {
    if (state.png != nullptr) png_destroy_read_struct(&state.png, &state.info, nullptr);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ReadState state;
};

// ---- writing ----------------------------------------------------------------------

struct WriteState {
  png_structp png;
  png_infop info;
  std::FILE* file;
  png_uint_32 width, height;
  bool alpha;
  png_bytep* rows;
};

void WriteHeaderStep(void* data) {
  auto* s = static_cast<WriteState*>(data);
  png_init_io(s->png, s->file);
  png_set_compression_level(s->png, Z_DEFAULT_COMPRESSION);
  png_set_IHDR(s->png, s->info, s->width, s->height, 8,
               s->alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_ADAM7,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Marks the samples as prepared for a display gamma of 2.2, the same value TransformStep assumes
  // when reading.
  png_set_gAMA(s->png, s->info, 1.0 / 2.2);
  png_color_16 background{};
  background.red = 255;
  png_set_bKGD(s->png, s->info, &background);
  png_write_info(s->png, s->info);
  png_set_packing(s->png);
}

void WriteImageStep(void* data) {
  auto* s = static_cast<WriteState*>(data);
  // Adam7 goes over the image in seven passes, so all rows must be in memory at once instead of
  // being streamed.
  png_write_image(s->png, s->rows);
  png_write_end(s->png, nullptr);
}

class Writer {
public:
  Writer() : state{} {}
  ~Writer() {
    if (state.png != nullptr) png_destroy_write_struct(&state.png, &state.info);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  WriteState state;
};

}  // namespace
}  // namespace imagefile

using namespace imagefile;

namespace {

// A reading failure: text, followed by libpng's own words when it gave any.
[[noreturn]] void ThrowPngFailure(const char* text, const PngMessage& error) {
  if (error.text[0] == 0) Throw(text);
  throw CVGImageIOException(CVGString((std::string(text) + ": " + error.text).c_str()));
}

}  // namespace

// colour and alpha are assigned only after the whole file has been decoded; when a failure above
// that point throws, the caller's images are as they were.
void CVGImageIO::LoadPNG(const Path& path, CVGGenericImage2D& colour, CVGGenericImage2D& alpha) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) ThrowBadFile(path, std::string("Could not open PNG file: ") + std::strerror(errno));
  CountDecodedFile();
  png_byte signature[8];
  const std::size_t got = std::fread(signature, 1, 8, file.get());
  if (got != 8 || png_sig_cmp(signature, 0, 8) != 0)
    Throw(got == 0 ? "PNG file has incorrect signature: the file is empty" : "PNG file has incorrect signature");
  struct stat info;
  // An unknown size counts as 0, which leaves only the 4096 bytes of slack in the check below.
  const std::int64_t fileSize = fstat(fileno(file.get()), &info) == 0 ? info.st_size : 0;

  Reader reader;
  ReadState& s = reader.state;
  s.file = file.get();
  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s.error, ErrorHandler, WarningHandler);
  if (s.png != nullptr) s.info = png_create_info_struct(s.png);
  if (s.png == nullptr || s.info == nullptr) Throw("PNG file:  insufficient memory");
  // Replaces libpng's built-in limits on width and height, so a side beyond this already fails in
  // ReadPngHeaderStep; the two sides together are left to AcceptableSize.
  png_set_user_limits(s.png, static_cast<png_uint_32>(kMaxPixels), static_cast<png_uint_32>(kMaxPixels));
  if (!Guarded(s.png, ReadPngHeaderStep, &s)) ThrowPngFailure("PNG file has bad IHDR (libpng longjmp)", s.error);
  // Deflate packs at most 1032 bytes into one: a file too short for its
  // pixel data is refused before the image is allocated.
  const std::int64_t samplesPerPixel = png_get_channels(s.png, s.info);
  // Size of the pixels as stored, before any transformation: a 100 x 50 palette image with 4 bits
  // per pixel has one channel and needs 100 * 50 * 1 * 4 / 8 = 2500 bytes.
  const std::int64_t dataBytes =
      std::int64_t{s.width} * s.height * samplesPerPixel * s.bitDepth / 8;
  if (!AcceptableSize(s.width, s.height))
    Throw(("PNG: Failed to get image data: " + UnacceptableSizeText(s.width, s.height)).c_str());
  // A 100-byte file may claim up to 1032 * 100 + 4096 = 107296 bytes.
  if (dataBytes > 1032 * fileSize + 4096)
    Throw(("PNG: Failed to get image data: a file of " + std::to_string(fileSize) + " bytes cannot hold " +
           std::to_string(s.width) + " x " + std::to_string(s.height) + " pixels")
              .c_str());
  if (!Guarded(s.png, BackgroundStep, &s))
    ThrowPngFailure("PNG: libpng error while checking for background color", s.error);
  if (!Guarded(s.png, TransformStep, &s)) ThrowPngFailure("PNG: Failed to get image data", s.error);
  if (s.channels != 3 && s.channels != 4) Throw("PNG: Unrecognised number of image channels");
  // Ensures 8-bit samples without padding. The direct decode into colourImage and the 4-byte steps
  // of the splitting loop both depend on it.
  if (s.rowBytes != std::size_t{s.width} * static_cast<std::size_t>(s.channels))
    Throw("PNG: Failed to get image data");

  const int width = static_cast<int>(s.width), height = static_cast<int>(s.height);
  CVGMemoryArray2D<RGB8> colourImage(width, height);
  std::vector<std::uint8_t> buffer;
  std::vector<png_bytep> rows(s.height);
  // Three channels are decoded straight into the image; four need a buffer because colour and
  // alpha go to separate images.
  if (s.channels == 3) {
    for (int y = 0; y < height; ++y) rows[static_cast<std::size_t>(y)] = reinterpret_cast<png_bytep>(colourImage.Row(y));
  } else {
    buffer.resize(s.rowBytes * s.height);
    for (std::size_t y = 0; y < s.height; ++y) rows[y] = buffer.data() + y * s.rowBytes;
  }
  s.rows = rows.data();
  if (!Guarded(s.png, ImageStep, &s)) ThrowPngFailure("PNG: Failed to get image data", s.error);

  if (s.channels == 3) {
    Trace("Image channels == 3 - Height: %d, Width: %d", height, width);
    colour = colourImage;
    // Clears an earlier alpha image of the caller, so it cannot pass for this file's.
    alpha = CVGGenericImage2D();
    return;
  }
  CVGMemoryArray2D<Grey8> alphaImage(width, height);
  CVGIterativeProgressReporter progress(height, "Loading PNG image");
  for (int y = 0; y < height; ++y) {
    progress.NextIteration();
    const std::uint8_t* from = rows[static_cast<std::size_t>(y)];
    RGB8* c = colourImage.Row(y);
    Grey8* a = alphaImage.Row(y);
    for (int x = 0; x < width; ++x, from += 4) {
      c[x] = RGB8(from[0], from[1], from[2]);
      a[x] = Grey8(from[3]);
    }
  }
  colour = colourImage;
  alpha = alphaImage;
}

void CVGImageIO::SavePNG(const Path& path, const CVGGenericImage2D& colour,
                         const CVGGenericImage2D& alpha, bool withAlpha) {
  using namespace imagefile;
  // The pixels are refused before the target or its folder is touched.
  CheckColourAndAlpha(path, colour, alpha, withAlpha,
                      "png file extension specified but data is not RGB unsigned char");
  SaveAtomically(path, "error writing PNG file",
                 [&](AtomicOutputFile& out) { WritePNGFile(out, colour, alpha, withAlpha); });
}

void imagefile::WritePNGFile(AtomicOutputFile& out, const CVGGenericImage2D& colour, const CVGGenericImage2D& alpha,
                             bool withAlpha) {
  // Repeated from SavePNG because this function can also be called with an output file directly.
  CheckColourAndAlpha(out.Target(), colour, alpha, withAlpha,
                      "png file extension specified but data is not RGB unsigned char");
  std::FILE* file = out.Stream();
  if (file == nullptr) ThrowWriteFailure(out, "Could not open PNG file");

  Writer writer;
  WriteState& s = writer.state;
  s.file = file;
  s.width = static_cast<png_uint_32>(colour.Width());
  s.height = static_cast<png_uint_32>(colour.Height());
  s.alpha = withAlpha;
  PngMessage libraryMessage{};
  s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &libraryMessage, ErrorHandler, WarningHandler);
  if (s.png != nullptr) s.info = png_create_info_struct(s.png);
  if (s.png == nullptr || s.info == nullptr)
    ThrowWriteFailure(out, "writepng_init - insufficient memory", std::strerror(ENOMEM));
  if (!Guarded(s.png, WriteHeaderStep, &s)) {
    // libpng jumps out on a short write too, so the stream's error flag decides whether the file
    // or the library is named as the cause.
    if (std::ferror(file) != 0) ThrowWriteFailure(out, "error writing PNG file");
    ThrowWriteFailure(out, "writepng_init - libpng initialization problem (longjmp)", libraryMessage.text);
  }

  const int width = colour.Width(), height = colour.Height();
  std::vector<std::uint8_t> buffer;
  std::vector<png_bytep> rows;
  try {
    rows.resize(static_cast<std::size_t>(height));
    RowSource<RGB8> colourRows(colour);
    // The row pointers are used after colourRows is gone, so they must lead into the image itself,
    // which this branch counts on for storage kind 0. Other images, and those written with alpha,
    // are copied into buffer.
    if (!withAlpha && colour.StorageKind() == 0) {
      // libpng copies each row before it filters it: the image's own rows serve.
      for (int y = 0; y < height; ++y)
        rows[static_cast<std::size_t>(y)] = const_cast<png_bytep>(reinterpret_cast<const png_byte*>(colourRows.Row(y)));
    } else {
      const std::size_t rowBytes = static_cast<std::size_t>(width) * (withAlpha ? 4 : 3);
      buffer.resize(rowBytes * static_cast<std::size_t>(height));
      std::unique_ptr<RowSource<Grey8>> alphaRows;
      if (withAlpha) alphaRows = std::make_unique<RowSource<Grey8>>(alpha);
      for (int y = 0; y < height; ++y) {
        png_bytep to = buffer.data() + rowBytes * static_cast<std::size_t>(y);
        rows[static_cast<std::size_t>(y)] = to;
        const RGB8* c = colourRows.Row(y);
        const Grey8* a = withAlpha ? alphaRows->Row(y) : nullptr;
        for (int x = 0; x < width; ++x) {
          *to++ = c[x].r;
          *to++ = c[x].g;
          *to++ = c[x].b;
          // Alpha is written as a mask: 0 stays 0 and 1 to 255 all become 255, so a value of 128
          // reads back as 255.
          if (withAlpha) *to++ = a[x].value != 0 ? 255 : 0;
        }
      }
    }
  } catch (const std::bad_alloc&) {
    ThrowWriteFailure(out, "insufficient memory - png interlaced image data", std::strerror(ENOMEM));
  }
  s.rows = rows.data();
  if (!Guarded(s.png, WriteImageStep, &s)) {
    if (std::ferror(file) != 0) ThrowWriteFailure(out, "error writing PNG file");
    ThrowWriteFailure(out, "writepng_encode_image failure", libraryMessage.text);
  }
  FinishWrite(out, "error writing PNG file");
}
