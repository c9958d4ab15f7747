// Malformed files per reader, refused saves and failed writes.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <typeinfo>
#include <vector>

#include "tests/support/ImageFilesFixtures.h"
#include "core/CVGException.h"
#include "imaging/CVGImageIO.h"

using namespace imagefiles_test;
namespace fs = std::filesystem;

namespace {

Bytes Text(const std::string& text, const Bytes& data = {}) {
  Bytes out(text.begin(), text.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// The smaller of the two sizes is taken because resize would otherwise pad a short input with
// zeros instead of cutting it.
Bytes Truncate(Bytes bytes, std::size_t keep) {
  bytes.resize(std::min(keep, bytes.size()));
  return bytes;
}

// Each call overwrites the same scratch file in dir and reads it back at once, so several calls
// can stand in one table.
Bytes Gzip(const TempDir& dir, const std::string& content) {
  WriteGzip(dir.File("scratch.gz"), content);
  return ReadFileBytes(dir.File("scratch.gz"));
}

// A BMP file header and 40-byte header with the given fields, then data.
Bytes BmpHeader(std::int32_t width, std::int32_t height, int planes, int bitCount, int compression,
                const Bytes& data = {}, std::uint32_t headerSize = 40) {
  Bytes b{'B', 'M'};
  PutLE(b, 0, 4);
  PutLE(b, 0, 4);
  // The pixel offset counts the two headers and no colour table, so for 8-bit cases the table is
  // simply the first 1024 bytes of data.
  PutLE(b, 14 + headerSize, 4);
  PutLE(b, headerSize, 4);
  // The cast keeps the bit pattern, so a height of -1 is stored as FF FF FF FF, the form of a
  // bitmap whose rows run from the top.
  PutLE(b, static_cast<std::uint32_t>(width), 4);
  PutLE(b, static_cast<std::uint32_t>(height), 4);
  // Planes and bit count are 16-bit fields written as a low byte and a zero, which limits both
  // arguments to 0 to 255.
  b.push_back(static_cast<std::uint8_t>(planes));
  b.push_back(0);
  b.push_back(static_cast<std::uint8_t>(bitCount));
  b.push_back(0);
  PutLE(b, static_cast<std::uint32_t>(compression), 4);
  // Five zero fields complete the 40 bytes: 4 + 4 + 4 + 2 + 2 + 4 + 20. They are written in full
  // even when headerSize claims another length.
  for (int i = 0; i < 5; ++i) PutLE(b, 0, 4);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// Tells which exception type a failed load or save must throw: IO for CVGImageIOException, BadFile
// for CVGImageIOBadFileException, which also carries the file name.
enum class Kind { IO, BadFile };

// One broken file and the failure it must give. The name is the file name on disk as well as the
// trace label, so its extension takes part in how Load treats the bytes.
struct Malformed {
  std::string name;
  Bytes bytes;
  Kind kind;
  std::string message;
};

// Runs load and checks the exception type, the whole message and, for a bad file, the path it
// carries. Each handler compares its own kind with the expected one, so the right text under the
// wrong type still fails. An exception of an unrelated type is not caught here and fails the test
// through the framework.
void ExpectFailure(const std::string& path, Kind kind, const std::string& message,
                   const std::function<void()>& load) {
  try {
    load();
    ADD_FAILURE() << "no exception";
  } catch (const CVGImageIOBadFileException& e) {
    EXPECT_EQ(kind, Kind::BadFile) << "BadFile: " << e.what();
    // The expected message is a std::string, so this compares the characters of the complete text
    // and not two pointers.
    EXPECT_EQ(e.what(), message);
    EXPECT_STREQ(e.FileName().CStr(), path.c_str());
  } catch (const CVGImageIOException& e) {
    EXPECT_EQ(kind, Kind::IO) << "IO: " << e.what();
    EXPECT_EQ(e.what(), message);
  }
}

// Writes each case into dir under its own name and loads it from there. The checks do not stop at
// the first failure, so one run shows all the cases that go wrong.
void RunTable(const TempDir& dir, const std::vector<Malformed>& table) {
  for (const Malformed& m : table) {
    SCOPED_TRACE(m.name);
    const std::string path = dir.File(m.name);
    WriteFileBytes(path, m.bytes);
    ExpectFailure(path, m.kind, m.message, [&] { CVGImageIO::Load(path); });
  }
}

}  // namespace

// Three stages can refuse a file: the type at the start, the header numbers, and the amount of
// pixel data. The .gz cases repeat the three for compressed input, and gzcut cuts the compressed
// stream itself instead of the text inside it.
TEST(ImageFilesMalformed, PortableAnymaps) {
  TempDir dir;
  const auto K = Kind::BadFile;
  // The sizes sit close to the limits. short6 needs 4 * 4 * 3 = 48 bytes and has 47. max256 has
  // the 8 bytes that two-byte samples would need and is still refused for its maximum. gzhuge asks
  // for 2.7 * 10^9 bytes and fails as a header, while gzbig asks for 3 * 10^8, passes the header
  // and fails for lack of data.
  RunTable(dir, {
      {"empty.pgm", {}, K, "Unknown PNM file type"},
      {"p7.pgm", Text("P7\n2 2\n255\n"), K, "Unknown PNM file type"},
      {"long.pgm", Text("P55 2 2 255\n"), K, "Unknown PNM file type"},
      {"zero.pgm", Text("P5\n0 4\n255\n"), K, "Bad PNM header"},
      {"negative.pgm", Text("P5\n-3 4\n255\n"), K, "Bad PNM header"},
      {"letters.pgm", Text("P5\nx 4\n255\n"), K, "Bad PNM header"},
      {"huge.pgm", Text("P5\n100000 100000\n255\n"), K, "Bad PNM header"},
      {"overflow.pgm", Text("P5\n99999999999 2\n255\n"), K, "Bad PNM header"},
      {"comment.pgm", Text("P5\n2 # no\n2\n255\n1234"), K, "Bad PNM header"},
      {"maxneg.pgm", Text("P5\n2 2\n-1\n1234"), K, "Bad PNM header"},
      {"max256.pgm", Text("P5\n2 2\n256\n12345678"), K, "Bad PNM header"},
      {"nomax.pgm", Text("P5\n2 2\n"), K, "Bad PNM header"},
      {"short5.pgm", Text("P5\n4 4\n255\n123"), K, "PNM file appears truncated"},
      {"short6.ppm", Text("P6\n4 4\n255\n", Bytes(47, 1)), K, "PNM file appears truncated"},
      {"short2.pgm", Text("P2\n2 2\n255\n1 2 3"), K, "PNM file appears truncated"},
      {"word3.ppm", Text("P3\n1 1\n255\n1 x 3 4 5 6"), K, "PNM file appears truncated"},
      {"noend.pgm", Text("P5\n1 1\n255"), K, "PNM file appears truncated"},
      {"badgz.ppm.gz", Gzip(dir, "P4\n2 2\n255\n"), K, "Unknown PNM file type"},
      {"gzsize.pgm.gz", Gzip(dir, "P5\n2\n255\n"), K, "Bad PNM header"},
      {"gzmax.pgm.gz", Gzip(dir, "P5\n2 2\n300\n1234"), K, "Bad PNM header"},
      {"gzhuge.ppm.gz", Gzip(dir, "P6\n30000 30000\n255\n"), K, "Bad PNM header"},
      {"gzshort.pgm.gz", Gzip(dir, "P5\n# c\n4 4\n255\n123"), K, "PNM file appears truncated"},
      {"gzbig.ppm.gz", Gzip(dir, "P6\n10000 10000\n255\n12"), K, "PNM file appears truncated"},
      {"gzcut.ppm.gz", Truncate(Gzip(dir, "P6\n4 4\n255\n" + std::string(48, 'x')), 20), K,
       "PNM file appears truncated"},
  });
}

// The message tells which check refused the file. A compression that does not go with the bit
// count is reported without the planes, while a bad size, plane count or unknown compression gets
// the longer text with all three values.
TEST(ImageFilesMalformed, Bitmaps) {
  TempDir dir;
  const auto K = Kind::BadFile;
  // Rows are padded to four bytes, and the short cases lack one byte. data24 has rows of 2 * 3 = 6
  // bytes padded to 8, so two rows need 16 and 15 are given. data8 has rows of 5 padded to 8 and
  // again 15 of 16 after its 1024-byte table. rleshort holds one run of four pixels and an end of
  // line, so one row of three.
  RunTable(dir, {
      {"sig.bmp", Text("XX"), K, "Not a BMP file"},
      {"one.bmp", Text("B"), K, "Not a BMP file"},
      {"header.bmp", Text("BM12345"), K, "Unexpected EOF"},
      {"size20.bmp", BmpHeader(1, 1, 1, 24, 0, {}, 20), K, "Not a BMP file"},
      {"bits16.bmp", BmpHeader(1, 1, 1, 16, 0), K, "Bogus BMP File! (bitCount=16, Planes=1, Compression=0)"},
      {"planes.bmp", BmpHeader(1, 1, 2, 24, 0), K, "Bogus BMP File! (bitCount=24, Planes=2, Compression=0)"},
      {"bitfields.bmp", BmpHeader(1, 1, 1, 24, 3), K, "Bogus BMP File! (bitCount=24, Planes=1, Compression=3)"},
      {"rle24.bmp", BmpHeader(1, 1, 1, 24, 1), K, "Bogus BMP File! (bitCount=24, Compression=1)"},
      {"rle4bit.bmp", BmpHeader(1, 1, 1, 4, 1), K, "Bogus BMP File! (bitCount=4, Compression=1)"},
      {"rle4.bmp", BmpHeader(1, 1, 1, 4, 2, Bytes(64, 0)), K, "Can't handle 4 bits per pixel"},
      {"mono.bmp", BmpHeader(1, 1, 1, 1, 0, Bytes(16, 0)), K, "Can't handle 1 bit per pixel"},
      {"width0.bmp", BmpHeader(0, 1, 1, 24, 0), K, "Bogus BMP File! (bitCount=24, Planes=1, Compression=0)"},
      {"height0.bmp", BmpHeader(1, 0, 1, 24, 0), K, "Bogus BMP File! (bitCount=24, Planes=1, Compression=0)"},
      {"huge.bmp", BmpHeader(1 << 20, 1 << 20, 1, 24, 0), K,
       "Bogus BMP File! (bitCount=24, Planes=1, Compression=0)"},
      {"toprle.bmp", BmpHeader(1, -1, 1, 8, 1, Bytes(1024, 0)), K,
       "Bogus BMP File! (bitCount=8, Planes=1, Compression=1)"},
      {"table.bmp", BmpHeader(1, 1, 1, 8, 0, Bytes(100, 0)), K, "Unexpected EOF"},
      {"data24.bmp", BmpHeader(2, 2, 1, 24, 0, Bytes(15, 0)), K, "File appears truncated"},
      {"data8.bmp", BmpHeader(5, 2, 1, 8, 0, Bytes(1024 + 15, 0)), K, "File appears truncated"},
      {"rleshort.bmp", BmpHeader(4, 3, 1, 8, 1, [] { Bytes b(1024, 0); b.insert(b.end(), {4, 1, 0, 0}); return b; }()), K,
       "File appears truncated"},
  });
}

TEST(ImageFilesMalformed, PngTiffAndJpeg) {
  TempDir dir;
  auto image = SmoothImage(32, 16);
  // The good files are raw material: the cases below cut them or change single bytes, so that
  // everything before the damage is valid and the reader gets as far as the step under test.
  CVGImageIO::SavePNG(dir.File("good.png"), image, CVGGenericImage2D(), false);
  CVGImageIO::SaveTIFF(dir.File("good.tif"), image, CVGGenericImage2D(), false);
  CVGImageIO::Save(image, dir.File("good.jpg"), 90);
  JpegDesc cmyk;
  cmyk.cmyk = true;
  WriteLibjpeg(dir.File("cmyk-source.jpg"), 32, 16, Samples(image), cmyk);
  const Bytes png = ReadFileBytes(dir.File("good.png"));
  const Bytes tif = ReadFileBytes(dir.File("good.tif"));
  const Bytes jpg = ReadFileBytes(dir.File("good.jpg"));
  Bytes badCrc = png;
  // The CRC starts at 29: 8 bytes of signature, 4 of length, 4 of chunk type and 13 of IHDR data.
  badCrc[29] ^= 0xFF;  // IHDR's CRC
  // 16384 x 16384 pixels: more than so small a file can inflate to.
  Bytes hugePng = png;
  // Width and height as big-endian 32-bit numbers, 0x4000 = 16384 each. They go to offset 16,
  // right after the signature, the chunk length and the chunk type.
  const std::uint8_t size[8] = {0, 0, 0x40, 0, 0, 0, 0x40, 0};
  std::copy(size, size + 8, hugePng.begin() + 16);
  // A PNG chunk's CRC covers its type and data, here 4 + 13 = 17 bytes from offset 12. It is
  // computed anew so that the changed header passes the CRC check and the file is refused for its
  // size instead.
  const uLong crc = crc32(0, hugePng.data() + 12, 17);
  for (int i = 0; i < 4; ++i) hugePng[29 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  const auto IO = Kind::IO, K = Kind::BadFile;
  // PNG and TIFF failures are expected as the plain image exception, JPEG failures as the bad-file
  // one. Much of the text after the colon is worded by the libraries, so a library with other
  // wording makes these cases fail.
  RunTable(dir, {
      // Each refusal names the format tried and, after it, why it failed.
      {"sig.png", Text("GIF89a......"), IO, "PNG file has incorrect signature"},
      {"empty.png", {}, IO, "PNG file has incorrect signature: the file is empty"},
      {"ihdr.png", Truncate(png, 20), IO, "PNG file has bad IHDR (libpng longjmp): Read Error"},
      {"crc.png", badCrc, IO, "PNG file has bad IHDR (libpng longjmp): IHDR: CRC error"},
      {"data.png", Truncate(png, png.size() - 200), IO, "PNG: Failed to get image data: Read Error"},
      {"huge.png", hugePng, IO,
       "PNG: Failed to get image data: a file of " + std::to_string(hugePng.size()) + " bytes cannot hold 16384 x 16384 pixels"},
      {"garbage.tif", Text("II*\0garbage"), IO, "TIFF: bad filename: Cannot read TIFF header"},
      {"empty.tif", {}, IO, "TIFF: bad filename: Cannot read TIFF header"},
      {"cut.tif", Truncate(tif, 100), IO, "TIFF: bad filename: Can not read TIFF directory count"},
      {"garbage.jpg", Text("not a jpeg"), K, "Could not decode JPEG file: Not a JPEG file: starts with 0x6e 0x6f"},
      {"empty.jpg", {}, K, "Could not decode JPEG file: Empty input file"},
      {"cut.jpg", Truncate(jpg, jpg.size() / 2), K, "Could not decode JPEG file: Premature end of JPEG file"},
      {"header.jpg", Truncate(jpg, 200), K, "Could not decode JPEG file: Premature end of JPEG file"},
      {"cmyk.jpg", ReadFileBytes(dir.File("cmyk-source.jpg")), K,
       "Could not decode JPEG file: unsupported colour space (4 components)"},
  });
}

// ---- saving -------------------------------------------------------------------------

namespace {

// The names in folder, temporaries included.
std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // A directory iterator gives no fixed order, so the names are sorted to let two listings be
  // compared with ==.
  std::sort(names.begin(), names.end());
  return names;
}

struct PixelType {
  std::string text;  // as the refusals name it
  CVGGenericImage2D image;
  // At most one of the two is set. With both false the image is one that no 8-bit writer accepts.
  bool grey8, rgb8;
};

// A 3 x 2 image of each of the eight pixel types, and an image without a
// body.
std::vector<PixelType> EveryPixelType() {
  using RGBi = CVGPixelOf<CVGRGBCl, int>;
  using RGBf = CVGPixelOf<CVGRGBCl, float>;
  using RGBd = CVGPixelOf<CVGRGBCl, double>;
  // Nine entries, eight with pixels and one without. The counts of refusals in the test below rest
  // on this number.
  return {
      {"the image is greyscale unsigned char", GreyImage(3, 2), true, false},
      {"the image is greyscale int", CVGMemoryArray2D<int>(3, 2), false, false},
      {"the image is greyscale float", CVGMemoryArray2D<float>(3, 2), false, false},
      {"the image is greyscale double", CVGMemoryArray2D<double>(3, 2), false, false},
      {"the image is RGB unsigned char", SmoothImage(3, 2), false, true},
      {"the image is RGB int", CVGMemoryArray2D<RGBi>(3, 2), false, false},
      {"the image is RGB float", CVGMemoryArray2D<RGBf>(3, 2), false, false},
      {"the image is RGB double", CVGMemoryArray2D<RGBd>(3, 2), false, false},
      {"the image has no data", CVGGenericImage2D(), false, false},
  };
}

}  // namespace

// Every way of writing an image, with every pixel type that it does not
// take: refused before anything is touched, with the format's text, the path
// and the image's pixel type; the old file stays byte for byte and the
// folder holds nothing new.
TEST(ImageFilesSave, RefusedPixelTypesKeepTheOldFile) {
  TempDir dir;
  const std::string rgbText = " file extension specified but data is not RGB unsigned char";
  // One way of writing: the pixel types it accepts, the start of its refusal text and the call.
  // The three flags decide which images the loop leaves out, so they must agree with what the
  // writer really takes.
  struct Writer {
    std::string name;  // of the target
    bool takesGrey8, takesRGB8, takesAny;
    std::string refusal;
    std::function<void(const CVGGenericImage2D&, const std::string&)> save;
  };
  auto save = [](const CVGGenericImage2D& image, const std::string& path) { CVGImageIO::Save(image, path, 90); };
  // The masks given to the PNG and TIFF writers are 3 x 2 like the images, so a refusal here comes
  // from the image and not from its alpha.
  const Writer writers[] = {
      {"a.pgm", true, false, false, "pgm file extension specified but data is not greyscale unsigned char", save},
      {"a.ppm", false, true, false, "ppm" + rgbText, save},
      {"a.bmp", false, true, false, "bmp" + rgbText, save},
      {"a.jpg", false, true, false, "jpg" + rgbText, save},
      {"a.png", false, true, false, "png" + rgbText, save},
      {"a.tif", false, true, false, "tif" + rgbText, save},
      {"A.TIF.bak", false, true, false, "tif" + rgbText, save},  // by the lower-cased name
      {"a.raw", true, true, true, "image has no data", save},
      {"b.bmp", false, true, false, "BMP save - data is not RGB unsigned char",
       [](const CVGGenericImage2D& image, const std::string& path) { CVGImageIO::SaveBMP(image, path); }},
      {"p.jpg", false, true, false, "jpg" + rgbText,
       [](const CVGGenericImage2D& image, const std::string& path) {
         CVGImageIO::SaveProgressiveJPEG(image, path, 90);
       }},
      {"m.png", false, true, false, "png" + rgbText,
       [](const CVGGenericImage2D& image, const std::string& path) {
         CVGImageIO::SavePNG(path, image, MaskImage(3, 2), true);
       }},
      {"m.tif", false, true, false, "tif" + rgbText,
       [](const CVGGenericImage2D& image, const std::string& path) {
         CVGImageIO::SaveTIFF(path, image, MaskImage(3, 2), true);
       }},
  };
  const Bytes old = Text("the user's file");
  // All targets are written before the listing is taken, so that listing stays valid for the whole
  // test and any added or lost file shows up at the end.
  for (const Writer& w : writers) WriteFileBytes(dir.File(w.name), old);
  const auto before = Listing(dir.File(""));
  for (const Writer& w : writers) {
    int refused = 0;
    for (const PixelType& type : EveryPixelType()) {
      // An image without a body is taken by no writer, not even by the raw one that accepts every
      // pixel type.
      const bool takes = type.image.HasBody() && (w.takesAny || (type.grey8 && w.takesGrey8) || (type.rgb8 && w.takesRGB8));
      if (takes) continue;
      SCOPED_TRACE(w.name + ", " + type.text);
      const std::string path = dir.File(w.name);
      ExpectFailure(path, Kind::BadFile, w.refusal + ": " + path + ": " + type.text, [&] { w.save(type.image, path); });
      EXPECT_EQ(ReadFileBytes(path), old);
      ++refused;
    }
    // All but the one pixel type it takes; the raw file only an image
    // without data.
    EXPECT_EQ(refused, w.takesAny ? 1 : 8) << w.name;
  }
  EXPECT_EQ(Listing(dir.File("")), before);
  // Save tells which pixels it takes by the same names.
  EXPECT_EQ(CVGImageIO::SavePixelsOf("x/a.PGM"), CVGSavePixels::Grey8);
  EXPECT_EQ(CVGImageIO::SavePixelsOf("a.ppm.png"), CVGSavePixels::RGB8);
  // The format is found inside the lower-cased file name and need not stand at its end, so this
  // counts as a TIFF. By the same rule a.jpeg has no known extension and takes any pixels, and a
  // .pgm in a folder's name does not count.
  EXPECT_EQ(CVGImageIO::SavePixelsOf("A.TIF.bak"), CVGSavePixels::RGB8);
  EXPECT_EQ(CVGImageIO::SavePixelsOf("a.jpeg"), CVGSavePixels::Any);
  EXPECT_EQ(CVGImageIO::SavePixelsOf("d.pgm/a.raw"), CVGSavePixels::Any);
}

// An alpha image of another pixel type or size is refused likewise.
TEST(ImageFilesSave, RefusedAlphaImagesKeepTheOldFile) {
  TempDir dir;
  const auto colour = SmoothImage(2, 2);
  const std::string text = "alpha image is not greyscale unsigned char of the image's size";
  for (const char* name : {"m.png", "m.tif"}) {
    SCOPED_TRACE(name);
    const std::string path = dir.File(name);
    WriteFileBytes(path, Text("old"));
    // Picks the writer by the file name, so both formats go through the same three refusals and
    // must word them alike.
    auto save = [&](const CVGGenericImage2D& alpha) {
      if (std::string(name) == "m.png")
        CVGImageIO::SavePNG(path, colour, alpha, true);
      else
        CVGImageIO::SaveTIFF(path, colour, alpha, true);
    };
    ExpectFailure(path, Kind::BadFile, text + ": " + path + ": the alpha image is 3 x 2 pixels, the image 2 x 2",
                  [&] { save(GreyImage(3, 2)); });
    ExpectFailure(path, Kind::BadFile, text + ": " + path + ": the alpha image has no data",
                  [&] { save(CVGGenericImage2D()); });
    // The colour image serves as its own alpha: its size is right, so the pixel type alone is the
    // reason for the refusal.
    ExpectFailure(path, Kind::BadFile, text + ": " + path + ": the alpha image is RGB unsigned char",
                  [&] { save(colour); });
    EXPECT_EQ(ReadFileBytes(path), Text("old"));
  }
  EXPECT_EQ(Listing(dir.File("")), (std::vector<std::string>{"m.png", "m.tif"}));
  EXPECT_EQ(CVGImageIO::DeleteFileIfWritable(dir.File("missing")), -1);
}

// A named pipe or a folder is refused at once, by every way in, for any
// name: nothing waits for a writer on the pipe.
TEST(ImageFilesMalformed, PipesAndFoldersAreRefusedWithoutWaiting) {
  TempDir dir;
  for (const char* name : {"pipe.png", "pipe.jpg", "pipe.tif", "pipe.ppm"}) {
    SCOPED_TRACE(name);
    const std::string path = dir.File(name);
    // No process opens the other end, so a reader that simply opened the pipe would block and hang
    // the test instead of failing it.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    int size[2] = {};
    const std::string refusal = "Could not open file: not a regular file";
    ExpectFailure(path, Kind::BadFile, refusal, [&] { CVGImageIO::Load(path); });
    // The size query is a second way to the file and needs the same refusal as Load.
    ExpectFailure(path, Kind::BadFile, refusal, [&] { CVGImageIO::GetImageSize(path, size); });
  }
  const std::string folder = dir.File("folder.jpg");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  int size[2] = {};
  // A folder gets a text of its own, different from the one for a pipe.
  ExpectFailure(folder, Kind::BadFile, "Could not open file: is a directory",
                [&] { CVGImageIO::GetImageSize(folder, size); });
}

// Every writer refuses a file without write permission with the project
// save's message, also for root, and leaves it and its folder as they were.
TEST(ImageFilesSave, ReadOnlyTargetsAreRefusedByEveryWriter) {
  TempDir dir;
  const auto colour = SmoothImage(4, 4);
  const auto grey = GreyImage(4, 4);
  const auto mask = MaskImage(4, 4);
  struct Case {
    std::string name;
    std::function<void(const std::string&)> save;
  };
  const Case cases[] = {
      {"a.pgm", [&](const std::string& p) { CVGImageIO::Save(grey, p, 90); }},
      {"a.ppm", [&](const std::string& p) { CVGImageIO::Save(colour, p, 90); }},
      {"a.bmp", [&](const std::string& p) { CVGImageIO::SaveBMP(colour, p); }},
      {"a.jpg", [&](const std::string& p) { CVGImageIO::Save(colour, p, 90); }},
      {"p.jpg", [&](const std::string& p) { CVGImageIO::SaveProgressiveJPEG(colour, p, 90); }},
      {"m.png", [&](const std::string& p) { CVGImageIO::SavePNG(p, colour, mask, true); }},
      {"m.tif", [&](const std::string& p) { CVGImageIO::SaveTIFF(p, colour, mask, true); }},
      {"a.raw", [&](const std::string& p) { CVGImageIO::Save(colour, p, 90); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(c.name);
    WriteFileBytes(path, Text("old"));
    // Root may write to a file whatever its permission bits say, so an attempt to open it would
    // succeed there. The expected refusal has to come from the mode itself.
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    ExpectFailure(path, Kind::BadFile, "Cannot save " + path + ": the file is read-only", [&] { c.save(path); });
    EXPECT_EQ(ReadFileBytes(path), Text("old"));
    EXPECT_EQ(CVGImageIO::DeleteFileIfWritable(path), -1);
  }
  int entries = 0;
  // Each case leaves one file, so a count above the number of cases means that a writer left
  // something behind.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.File(""))) ++entries;
  EXPECT_EQ(entries, static_cast<int>(std::size(cases))) << "a temporary remains";
}

// Targets that cannot be written: in a missing folder (nothing is created)
// and a folder of the target's name (it stays with what it holds, and no
// temporary remains). The message names the writer's failure, the path and
// what the system said.
TEST(ImageFilesSave, UnwritableTargetsNameThePathAndTheCause) {
  TempDir dir;
  const auto colour = SmoothImage(4, 4);
  const auto grey = GreyImage(4, 4);
  const auto mask = MaskImage(4, 4);
  struct Case {
    std::string name, message;
    std::function<void(const std::string&)> save;
  };
  auto save = [&](const std::string& path) { CVGImageIO::Save(colour, path, 90); };
  const Case cases[] = {
      {"a.pgm", "error writing PNM file", [&](const std::string& p) { CVGImageIO::Save(grey, p, 90); }},
      {"a.ppm", "error writing PNM file", save},
      {"a.bmp", "error writing BMP file", save},
      {"b.bmp", "error writing BMP file", [&](const std::string& p) { CVGImageIO::SaveBMP(colour, p); }},
      {"a.jpg", "error writing JPG file", save},
      {"p.jpg", "error writing JPG file", [&](const std::string& p) { CVGImageIO::SaveProgressiveJPEG(colour, p, 90); }},
      {"a.png", "Could not open PNG file", save},
      {"a.tif", "Could not open TIFF file", save},
      {"a.raw", "error writing raw image file", save},
  };
  // The trailing slash makes this a prefix for the target paths, and the folder is never created
  // by the test. The check after the loop would show a writer that made it.
  const std::string missing = dir.File("missing-folder") + "/";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectFailure(missing + c.name, Kind::BadFile, c.message + ": " + missing + c.name + ": " + std::strerror(ENOENT),
                  [&] { c.save(missing + c.name); });
  }
  EXPECT_FALSE(fs::exists(missing));

  // A folder of the target's name is refused before anything is written.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(c.name);
    // All the folders are made before the listing is taken, and each holds a file, so that both a
    // replaced folder and an emptied one would be noticed.
    ASSERT_TRUE(fs::create_directory(path));
    WriteFileBytes(path + "/inside", Text("kept"));
  }
  const auto before = Listing(dir.File(""));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(c.name);
    // The cause must be the system's text for a directory, where the missing folder above gives
    // the one for no such entry.
    ExpectFailure(path, Kind::BadFile, c.message + ": " + path + ": " + std::strerror(EISDIR), [&] { c.save(path); });
    EXPECT_EQ(ReadFileBytes(path + "/inside"), Text("kept"));
    EXPECT_EQ(Listing(path), std::vector<std::string>{"inside"});
  }
  EXPECT_EQ(Listing(dir.File("")), before) << "a temporary remains";
}

// Every writer, in a child whose files may not grow past a few kilobytes:
// the write fails with what the system said and the path, the old file stays
// as it was and no temporary remains.
TEST(ImageFilesSave, FailedWritesLeaveTheOldFileWhole) {
  TempDir dir;
  // Noise hardly compresses, so the JPEG, PNG and TIFF outputs are meant to pass the 4096-byte
  // limit too. Uncompressed, the colour image takes 120 * 90 * 3 = 32400 bytes and the grey one
  // 10800.
  const auto colour = NoiseImage(120, 90, 7);
  const auto grey = GreyImage(120, 90);
  const auto mask = MaskImage(120, 90);
  const CVGMemoryArray2D<double> real(120, 90);
  struct Case {
    std::string name, message;
    std::function<void(const std::string&)> save;
  };
  const Case cases[] = {
      {"a.pgm", "error writing PNM file", [&](const std::string& p) { CVGImageIO::Save(grey, p, 90); }},
      {"a.ppm", "error writing PNM file", [&](const std::string& p) { CVGImageIO::Save(colour, p, 90); }},
      {"a.bmp", "error writing BMP file", [&](const std::string& p) { CVGImageIO::Save(colour, p, 90); }},
      {"b.bmp", "error writing BMP file", [&](const std::string& p) { CVGImageIO::SaveBMP(colour, p); }},
      {"a.jpg", "error writing JPG file", [&](const std::string& p) { CVGImageIO::Save(colour, p, 100); }},
      {"p.jpg", "error writing JPG file", [&](const std::string& p) { CVGImageIO::SaveProgressiveJPEG(colour, p, 100); }},
      {"a.png", "error writing PNG file", [&](const std::string& p) { CVGImageIO::Save(colour, p, 90); }},
      {"m.png", "error writing PNG file", [&](const std::string& p) { CVGImageIO::SavePNG(p, colour, mask, true); }},
      {"a.tif", "TIFF: failed to write", [&](const std::string& p) { CVGImageIO::Save(colour, p, 90); }},
      {"m.tif", "TIFF: failed to write", [&](const std::string& p) { CVGImageIO::SaveTIFF(p, colour, mask, true); }},
      {"a.raw", "error writing raw image file", [&](const std::string& p) { CVGImageIO::Save(real, p, 90); }},
  };
  const Bytes old = Text("previous contents");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(c.name);
    WriteFileBytes(path, old);
    const auto before = Listing(dir.File(""));
    // The child cannot hand its exception to the parent, so the message travels through this pipe
    // and the outcome through the exit status.
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    // Output still waiting in the stdio buffers would be copied by fork and could be printed
    // twice.
    std::fflush(nullptr);
    // The size limit applies to the whole process and its hard part cannot be raised again without
    // privileges, so it is set in a child and the test process keeps its own.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(pipeEnds[0]);
      // By default this signal ends a process that writes past the limit. Ignored, the write fails
      // with EFBIG instead, and the writer has an error to report.
      std::signal(SIGXFSZ, SIG_IGN);
      rlimit limit{4096, 4096};
      setrlimit(RLIMIT_FSIZE, &limit);
      int status = 3;
      std::string message;
      try {
        c.save(path);
        status = 1;  // no failure reported
      } catch (const CVGImageIOBadFileException& e) {
        status = 0;
        message = e.what();
      } catch (...) {
        status = 2;
      }
      // The message is short enough to fit the pipe's buffer, so the child can finish before the
      // parent starts to read.
      if (write(pipeEnds[1], message.data(), message.size()) < 0) status = 4;
      // Leaves without running destructors or exit handlers, so the child's copy of dir is not
      // destroyed while the parent still uses the folder, and the child does not go on into the
      // rest of the tests.
      _exit(status);
    }
    // The parent's own write end must be closed first, since the read loop below ends only when no
    // write end is open.
    close(pipeEnds[1]);
    std::string message;
    char buffer[512];
    for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) message.append(buffer, static_cast<std::size_t>(n));
    close(pipeEnds[0]);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Tells a normal exit from a death by signal, for which the exit status would mean nothing.
    ASSERT_TRUE(WIFEXITED(status));
    // 0 stands for the expected bad-file exception, 1 for a save that reported no failure, 2 for
    // another exception and 4 for a message that could not be sent.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(message, c.message + ": " + path + ": " + std::strerror(EFBIG));
    // The old contents must survive although the write had already failed partway, and the listing
    // below shows that no partial output stays beside them.
    EXPECT_EQ(ReadFileBytes(path), old);
    EXPECT_EQ(Listing(dir.File("")), before) << "a temporary remains";
  }
}
