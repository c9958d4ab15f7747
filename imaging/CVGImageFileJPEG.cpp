// JPEG files through libjpeg: decoding at the file's size to 8-bit RGB, and
// baseline or progressive encoding.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/CVGException.h"
#include "core/Trace.h"
#include "imaging/CVGImageFileSupport.h"
#include "imaging/CVGJpegError.h"

namespace imagefile {
namespace {

// Progressive files may hold any number of scans, each a pass over all
// coefficients; more than this many is refused.
constexpr int kMaxScans = 500;

// ---- decoding ---------------------------------------------------------------------

// Everything the guarded steps of the decoder touch: plain data only.
struct DecodeState {
  jpeg_decompress_struct codec;
  CVGJpegErrorManager error;
  jpeg_progress_mgr progress;
  std::FILE* file;
  bool created;
  // A refusal by the header step itself, not by libjpeg: the step returns normally, so callers
  // must test this flag as well as the result of CVGJpegGuarded.
  bool unsupported;
  std::uint8_t* pixels;   // output: rows of 3 x width bytes
  std::uint8_t* scratch;  // one grey row
};

// Installed as the progress monitor, which libjpeg calls again and again while it decodes. Scan
// 500 still passes; scan 501 ends the decode through CVGJpegFail.
void LimitScans(j_common_ptr codec) {
  auto* decoder = reinterpret_cast<j_decompress_ptr>(codec);
  if (decoder->input_scan_number > kMaxScans) CVGJpegFail(codec, "too many scans");
}

void ReadJpegHeaderStep(void* data) {
  auto* s = static_cast<DecodeState*>(data);
  jpeg_create_decompress(&s->codec);
  s->created = true;
  // Creating the codec zeroes the struct except for its error manager and client data, so the
  // monitor can only be attached afterwards.
  s->codec.progress = &s->progress;
  jpeg_stdio_src(&s->codec, s->file);
  jpeg_read_header(&s->codec, TRUE);
  if (s->codec.jpeg_color_space == JCS_CMYK || s->codec.jpeg_color_space == JCS_YCCK ||
      (s->codec.num_components != 1 && s->codec.num_components != 3)) {
    s->unsupported = true;
    return;
  }
  // jpeg_read_header fills in default output settings, so the choice has to follow it. Grey stays
  // one sample per pixel here and is widened to RGB in ScanlinesStep.
  s->codec.out_color_space = s->codec.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  s->codec.dct_method = JDCT_ISLOW;
}

// A step of its own because output_width and output_height are settled here, and the caller needs
// them to allocate before ScanlinesStep runs. For a multi-scan file libjpeg reads the scans during
// this call, so the scan limit acts here.
void StartStep(void* data) {
  auto* s = static_cast<DecodeState*>(data);
  jpeg_start_decompress(&s->codec);
}

void ScanlinesStep(void* data) {
  auto* s = static_cast<DecodeState*>(data);
  const JDIMENSION width = s->codec.output_width;
  const bool grey = s->codec.out_color_space == JCS_GRAYSCALE;
  while (s->codec.output_scanline < s->codec.output_height) {
    // Worked out before the read, which advances output_scanline. With a width of 100, row 2
    // starts at byte 2 * 3 * 100 = 600.
    std::uint8_t* row = s->pixels + std::size_t{s->codec.output_scanline} * 3 * width;
    JSAMPROW target = grey ? s->scratch : row;
    // Anything but one row is an error: with no row delivered, output_scanline would stand still
    // and the loop would not end.
    if (jpeg_read_scanlines(&s->codec, &target, 1) != 1) CVGJpegFail(reinterpret_cast<j_common_ptr>(&s->codec), "no scanline");
    if (grey)
      for (JDIMENSION x = 0; x < width; ++x) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = s->scratch[x];
  }
  // Reads on to the end-of-image marker, so an error raised there still fails the decode although
  // the rows are complete.
  jpeg_finish_decompress(&s->codec);
}

class Decoder {
public:
  Decoder() : state{} {
    state.error.prematureEndIsFatal = true;
    state.progress.progress_monitor = LimitScans;
    // Must come before jpeg_create_decompress, which already reports its own errors through the
    // manager.
    CVGInstallJpegErrorManager(reinterpret_cast<j_common_ptr>(&state.codec), state.error);
  }
  ~Decoder() {
    if (state.created) jpeg_destroy_decompress(&state.codec);
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  DecodeState state;
};

// "Could not decode JPEG file: " and why: libjpeg's own words, or the colour
// space or size that the reader refuses.
[[noreturn]] void DecodeFailure(const Path& path, const DecodeState& state) {
  std::string why;
  // libjpeg's text wins when there is one; the refusals made by this reader are tried only if it
  // is empty.
  if (state.error.message[0] != 0) {
    Trace("JPEG %s: %s", path.c_str(), state.error.message);
    why = state.error.message;
  } else if (state.unsupported) {
    why = "unsupported colour space (" + std::to_string(state.codec.num_components) + " components)";
  } else if (!AcceptableSize(state.codec.image_width, state.codec.image_height)) {
    why = UnacceptableSizeText(state.codec.image_width, state.codec.image_height);
  }
  ThrowBadFile(path, why.empty() ? std::string("Could not decode JPEG file")
                                 : "Could not decode JPEG file: " + why);
}

// ---- encoding ---------------------------------------------------------------------

struct EncodeState {
  jpeg_compress_struct codec;
  CVGJpegErrorManager error;
  std::FILE* file;
  bool created;
  int width, height, quality;
  bool progressive;
  const RGB8* (*row)(void* source, int y);
  void* source;
};

void EncodeStep(void* data) {
  auto* s = static_cast<EncodeState*>(data);
  jpeg_create_compress(&s->codec);
  s->created = true;
  jpeg_stdio_dest(&s->codec, s->file);
  s->codec.image_width = static_cast<JDIMENSION>(s->width);
  s->codec.image_height = static_cast<JDIMENSION>(s->height);
  s->codec.input_components = 3;
  s->codec.in_color_space = JCS_RGB;
  // Needs in_color_space, set just above, and resets the other parameters: quality and progression
  // have to be applied after it or they would be lost.
  jpeg_set_defaults(&s->codec);
  jpeg_set_quality(&s->codec, s->quality, TRUE);
  if (s->progressive) jpeg_simple_progression(&s->codec);
  jpeg_start_compress(&s->codec, TRUE);
  for (int y = 0; y < s->height; ++y) {
    // libjpeg reads the row and never writes it.
    auto line = const_cast<JSAMPROW>(reinterpret_cast<const JSAMPLE*>(s->row(s->source, y)));
    jpeg_write_scanlines(&s->codec, &line, 1);
  }
  // Writes out what is still buffered; for a progressive file that is the bulk of the output, so a
  // full disk may show only here.
  jpeg_finish_compress(&s->codec);
}

const RGB8* NextRow(void* source, int y) { return static_cast<RowSource<RGB8>*>(source)->Row(y); }

}  // namespace

CVGGenericImage2D ReadJPEGFile(const Path& path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) ThrowOpenFailure(path, errno);
  CountDecodedFile();
  Decoder decoder;
  DecodeState& s = decoder.state;
  s.file = file.get();
  if (!CVGJpegGuarded(s.error, ReadJpegHeaderStep, &s) || s.unsupported) DecodeFailure(path, s);
  // Checked before StartStep, where libjpeg allocates its working buffers for the size given in
  // the header.
  if (!AcceptableSize(s.codec.image_width, s.codec.image_height)) DecodeFailure(path, s);
  // Whole-image coefficient buffers (progressive files) within a bound.
  s.codec.mem->max_memory_to_use = static_cast<long>(kMaxPixels * 3 * 2 + (64 << 20));
  if (!CVGJpegGuarded(s.error, StartStep, &s)) DecodeFailure(path, s);

  CVGMemoryArray2D<RGB8> image(static_cast<int>(s.codec.output_width),
                               static_cast<int>(s.codec.output_height));
  std::vector<std::uint8_t> scratch(s.codec.output_width);
  // ScanlinesStep addresses the pixels as one unbroken run of bytes, so this relies on RGB8 being
  // three bytes in r, g, b order and on rows following without gaps.
  s.pixels = reinterpret_cast<std::uint8_t*>(image.begin());
  s.scratch = scratch.data();
  if (!CVGJpegGuarded(s.error, ScanlinesStep, &s)) DecodeFailure(path, s);
  return image;
}

// Stops after the header. size receives the width, then the height, and is left untouched when the
// function throws.
void ReadJPEGSize(const Path& path, int size[2]) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) ThrowOpenFailure(path, errno);
  Decoder decoder;
  DecodeState& s = decoder.state;
  s.file = file.get();
  if (!CVGJpegGuarded(s.error, ReadJpegHeaderStep, &s) || s.unsupported) DecodeFailure(path, s);
  if (!AcceptableSize(s.codec.image_width, s.codec.image_height)) DecodeFailure(path, s);
  size[0] = static_cast<int>(s.codec.image_width);
  size[1] = static_cast<int>(s.codec.image_height);
}

}  // namespace imagefile

void imagefile::WriteJPEGFile(AtomicOutputFile& out, const CVGGenericImage2D& image, int quality, bool progressive) {
  const Path& path = out.Target();
  if (!IsRGB8(image)) RefuseWrite(path, "jpg file extension specified but data is not RGB unsigned char", image);
  std::FILE* file = out.Stream();
  if (file == nullptr) ThrowWriteFailure(out, "error writing JPG file");
  RowSource<RGB8> rows(image);

  struct Encoder {
    EncodeState state;
    Encoder() : state{} {
      CVGInstallJpegErrorManager(reinterpret_cast<j_common_ptr>(&state.codec), state.error);
    }
    ~Encoder() {
      if (state.created) jpeg_destroy_compress(&state.codec);
    }
  } encoder;
  EncodeState& s = encoder.state;
  s.file = file;
  s.width = image.Width();
  s.height = image.Height();
  s.quality = quality;
  s.progressive = progressive;
  s.row = NextRow;
  s.source = &rows;
  if (!CVGJpegGuarded(s.error, EncodeStep, &s)) {
    Trace("JPEG %s: %s", path.c_str(), s.error.message);
    // The library's stdio destination fails on a short write: the file's
    // own failure, with its reason.
    if (std::ferror(file) != 0) ThrowWriteFailure(out, "error writing JPG file");
    // The stream reports no error of its own, so the failure is libjpeg's and its message is
    // passed on as the reason.
    ThrowWriteFailure(out, "fatal error in JPEG library", s.error.message);
  }
  FinishWrite(out, "error writing JPG file");
}

void WriteJPEGFile(const std::filesystem::path& path, const CVGGenericImage2D& image, int quality,
                   bool progressive) {
  using namespace imagefile;
  // The pixels are refused before the target or its folder is touched.
  if (!IsRGB8(image)) RefuseWrite(path, "jpg file extension specified but data is not RGB unsigned char", image);
  // SaveAtomically supplies the output file, and the lambda hands it to the overload above, chosen
  // by the type of its first argument.
  SaveAtomically(path, "error writing JPG file",
                 [&](AtomicOutputFile& out) { WriteJPEGFile(out, image, quality, progressive); });
}
