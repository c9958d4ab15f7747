// Round trips through every writer, checked against the bytes and against
// the libraries' own readers.

#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tiffio.h>

#include <cstring>
#include <string>

#include "tests/support/ImageFilesFixtures.h"
#include "imaging/CVGImageIO.h"

using namespace imagefiles_test;

namespace {

// Copies a slice of a file into a string so that magic numbers and headers compare as text. The
// range must lie inside the buffer, since the iterators are advanced without a check.
std::string Text(const Bytes& bytes, std::size_t from, std::size_t count) {
  return std::string(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(from + count));
}

// Reads four bytes, lowest first, whatever the byte order of the host. The top byte is widened to
// unsigned before its shift, because a value of 128 or more moved by 24 would not fit a signed
// int. Bytes 6D 0B 00 00 give 0x6D + 0x0B * 256 = 109 + 2816 = 2925.
std::uint32_t U32(const Bytes& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t U16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8); }

}  // namespace

TEST(ImageFilesRoundTrip, PnmHeadersAndSamplesByteForByte) {
  TempDir dir;
  auto grey = GreyImage(3, 2);
  CVGImageIO::Save(grey, dir.File("g.pgm"), 100);
  Bytes bytes = ReadFileBytes(dir.File("g.pgm"));
  // Three bytes of magic, four of "3 2\n" and four of "255\n" make the 11 that later offsets start
  // from.
  ASSERT_EQ(Text(bytes, 0, 11), "P5\n3 2\n255\n");
  ASSERT_EQ(bytes.size(), 11u + 6);
  // Samples follow row by row without padding, so pixel (1, 1) of a 3-wide image is sample 1 * 3 +
  // 1 = 4.
  EXPECT_EQ(bytes[11 + 4], grey.GetPixel(1, 1).value);
  ExpectSameGrey(grey, CVGImageIO::Load(dir.File("g.pgm")));

  auto colour = SmoothImage(3, 2);
  // The upper-case extension must select the same writer as a lower-case one; the P6 header read
  // back below proves it did.
  CVGImageIO::Save(colour, dir.File("c.PPM"), 100);
  bytes = ReadFileBytes(dir.File("c.PPM"));
  ASSERT_EQ(Text(bytes, 0, 11), "P6\n3 2\n255\n");
  ASSERT_EQ(bytes.size(), 11u + 18);
  RGB8 p = colour.GetPixel(2, 1);
  // Pixel (2, 1) starts at (1 * 3 + 2) * 3 = 15, with red first and blue two bytes later.
  EXPECT_EQ(bytes[11 + 15], p.r);
  EXPECT_EQ(bytes[11 + 17], p.b);
  ExpectSameRGB(colour, CVGImageIO::Load(dir.File("c.PPM")));
}

TEST(ImageFilesRoundTrip, RawImageFileHeaderAndBuffer) {
  TempDir dir;
  CVGMemoryArray2D<float> grey(3, 2);
  // Gives -2, -0.5, 1, 2.5, 4 and 5.5: negative and fractional samples that a float holds exactly,
  // so clamping or rounding on the way to disk would show.
  for (int i = 0; i < 6; ++i) grey.begin()[i] = CVGPixelOf<CVGItCl, float>(i * 1.5f - 2);
  CVGImageIO::Save(grey, dir.File("image.dat"), 100);
  Bytes bytes = ReadFileBytes(dir.File("image.dat"));
  ASSERT_EQ(bytes.size(), 32u + 4 * 6);
  EXPECT_EQ(Text(bytes, 0, 13), "ZODERERUVARO\n");
  // The text ends at byte 12. The gap up to the first number at offset 16 starts with a zero byte.
  EXPECT_EQ(bytes[13], 0);
  // Four little-endian words describe the buffer: colour class (2 grey, 3 RGB), precision (3
  // float, 4 double), width, height. The sides differ here, so swapping them would fail.
  EXPECT_EQ(U32(bytes, 16), 2u);
  EXPECT_EQ(U32(bytes, 20), 3u);
  EXPECT_EQ(U32(bytes, 24), 3u);
  EXPECT_EQ(U32(bytes, 28), 2u);
  // The six floats are compared as raw memory, which means the file holds the buffer itself and no
  // converted form of it.
  EXPECT_EQ(std::memcmp(bytes.data() + 32, grey.cbegin(), 24), 0);

  CVGMemoryArray2D<CVGPixelOf<CVGRGBCl, double>> colour(2, 1);
  colour.SetPixel(1, 0, {1.0, -2.5, 1e300});
  // A name without an extension gets the same raw format as .dat.
  CVGImageIO::Save(colour, dir.File("noextension"), 100);
  bytes = ReadFileBytes(dir.File("noextension"));
  ASSERT_EQ(bytes.size(), 32u + 24 * 2);
  EXPECT_EQ(U32(bytes, 16), 3u);
  EXPECT_EQ(U32(bytes, 20), 4u);
  double b;
  // Skips the 32-byte header, the first 24-byte pixel, then red and green of the second, 8 bytes
  // each. Copying into a double avoids reading one through a byte pointer.
  std::memcpy(&b, bytes.data() + 32 + 24 + 16, 8);
  EXPECT_EQ(b, 1e300);
}

TEST(ImageFilesRoundTrip, BmpHeaderTableForWidthsOneToFour) {
  TempDir dir;
  for (int width = 1; width <= 4; ++width) {
    SCOPED_TRACE(width);
    const int height = 3;
    auto image = SmoothImage(width, height);
    std::string path = dir.File("w" + std::to_string(width) + ".bmp");
    CVGImageIO::SaveBMP(image, path);
    Bytes b = ReadFileBytes(path);
    // Rows are rounded up to whole 32-bit words. Width 2 has 48 bits: (48 + 31) / 32 = 2 words, so
    // 8 bytes for 6 bytes of pixels. The next line restates the results as constants so that an
    // error in this formula cannot hide.
    const std::uint32_t stride = static_cast<std::uint32_t>((width * 24 + 31) / 32 * 4);
    EXPECT_EQ(stride, width == 1 ? 4u : width == 2 ? 8u : 12u);
    ASSERT_EQ(b.size(), 54 + stride * height);
    EXPECT_EQ(Text(b, 0, 2), "BM");
    // The header's own total must agree with the real size: a 14-byte file header, a 40-byte info
    // header and the padded rows. For width 3 that is 54 + 12 * 3 = 90.
    EXPECT_EQ(U32(b, 2), 54 + stride * height);
    EXPECT_EQ(U16(b, 6), 0);
    EXPECT_EQ(U16(b, 8), 0);
    EXPECT_EQ(U32(b, 10), 54u);
    EXPECT_EQ(U32(b, 14), 40u);
    EXPECT_EQ(U32(b, 18), static_cast<std::uint32_t>(width));
    EXPECT_EQ(U32(b, 22), static_cast<std::uint32_t>(height));
    EXPECT_EQ(U16(b, 26), 1);
    EXPECT_EQ(U16(b, 28), 24);
    EXPECT_EQ(U32(b, 30), 0u);
    EXPECT_EQ(U32(b, 34), stride * height);
    EXPECT_EQ(U32(b, 38), 2925u);
    EXPECT_EQ(U32(b, 42), 2925u);
    EXPECT_EQ(U32(b, 46), 0u);
    EXPECT_EQ(U32(b, 50), 0u);
    // First stored row is the bottom one, blue first; padding is zero.
    RGB8 p = image.GetPixel(0, height - 1);
    EXPECT_EQ(b[54], p.b);
    EXPECT_EQ(b[56], p.r);
    // Widths 1, 2 and 3 leave 1, 2 and 3 bytes of padding. Width 4 fills its 12 bytes exactly, so
    // the loop body does not run.
    for (std::uint32_t i = 3 * static_cast<std::uint32_t>(width); i < stride; ++i) EXPECT_EQ(b[54 + i], 0);
    ExpectSameRGB(image, CVGImageIO::Load(path));
  }
}

TEST(ImageFilesRoundTrip, PngChunksAndPixelsThroughLibpng) {
  TempDir dir;
  auto colour = SmoothImage(13, 7);
  auto mask = MaskImage(13, 7);
  // The mask is passed in both rounds, so the flag alone must decide whether an alpha channel is
  // written.
  for (bool withAlpha : {false, true}) {
    SCOPED_TRACE(withAlpha);
    std::string path = dir.File(withAlpha ? "a.png" : "c.png");
    CVGImageIO::SavePNG(path, colour, mask, withAlpha);
    auto chunks = PngChunks(ReadFileBytes(path));
    ASSERT_FALSE(chunks.empty());
    ASSERT_EQ(chunks.front().type, "IHDR");
    // In IHDR the width and height take the first eight bytes, which puts the bit depth at index
    // 8.
    EXPECT_EQ(chunks.front().data[8], 8);                   // bit depth
    EXPECT_EQ(chunks.front().data[9], withAlpha ? 6 : 2);   // colour type
    EXPECT_EQ(chunks.front().data[12], 1);                  // Adam7
    int ends = 0, gammas = 0, backgrounds = 0;
    for (const auto& chunk : chunks) {
      EXPECT_NE(chunk.type, "tIME");
      EXPECT_NE(chunk.type, "tEXt");
      if (chunk.type == "IEND") ++ends;
      if (chunk.type == "gAMA") {
        ++gammas;
        // PNG numbers are big-endian and gamma is stored times 100000: 0xB18F = 177 * 256 + 143 =
        // 45455, about 1 / 2.2.
        EXPECT_EQ(chunk.data, (Bytes{0, 0, 0xB1, 0x8F}));  // 45455
      }
      if (chunk.type == "bKGD") {
        ++backgrounds;
        // For colour images the background is three 16-bit big-endian samples, here 255, 0, 0,
        // which is pure red at 8 bits per sample.
        EXPECT_EQ(chunk.data, (Bytes{0, 255, 0, 0, 0, 0}));
      }
    }
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(chunks.back().type, "IEND");
    EXPECT_EQ(gammas, 1);
    EXPECT_EQ(backgrounds, 1);

    png_image image{};
    // libpng's simplified reader requires a zeroed structure with the version filled in before the
    // first call.
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
    // Must be set between begin and finish, because PNG_IMAGE_SIZE and the decoder both depend on
    // it. Asking for RGBA gives both files the same four-byte layout, and libpng supplies 255
    // where the file has no alpha.
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means tightly packed rows, which the (y * 13 + x) * 4 index below relies
    // on.
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 13; ++x) {
        const std::uint8_t* px = &pixels[static_cast<std::size_t>((y * 13 + x) * 4)];
        // Any nonzero mask value is stored as 255, so the file's alpha is either 0 or 255 whatever
        // the mask held.
        const std::uint8_t a = withAlpha ? (mask.GetPixel(x, y).value ? 255 : 0) : 255;
        ASSERT_EQ(px[3], a);
        // Only opaque pixels are compared through libpng. The colour hidden under zero alpha is
        // covered by the comparison after LoadPNG.
        if (a == 255) {
          ASSERT_EQ(RGB8(px[0], px[1], px[2]), colour.GetPixel(x, y));
        }
      }

    CVGGenericImage2D readColour, readAlpha;
    CVGImageIO::LoadPNG(path, readColour, readAlpha);
    ExpectSameRGB(colour, readColour);
    if (!withAlpha) {
      EXPECT_FALSE(readAlpha.HasBody());
    } else {
      // Fatal on purpose: the typed view made next needs a body to look at.
      ASSERT_TRUE(readAlpha.HasBody());
      CVGArray2D<Grey8> a(readAlpha);
      for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 13; ++x) ASSERT_EQ(a.GetPixel(x, y).value, mask.GetPixel(x, y).value ? 255 : 0);
    }
  }
}

TEST(ImageFilesRoundTrip, TiffTagsAndRgbaThroughLibtiff) {
  TempDir dir;
  auto colour = SmoothImage(9, 5);
  auto mask = MaskImage(9, 5);
  // Plants a known colour under a zero mask. Reading 10, 20, 30 back shows that the writer does
  // not multiply colour by alpha, which would give 0, 0, 0.
  colour.SetPixel(4, 2, RGB8(10, 20, 30));
  mask.SetPixel(4, 2, Grey8(0));
  for (bool withAlpha : {false, true}) {
    SCOPED_TRACE(withAlpha);
    std::string path = dir.File(withAlpha ? "a.tif" : "c.tif");
    CVGImageIO::SaveTIFF(path, colour, mask, withAlpha);
    auto tags = TiffTags(ReadFileBytes(path));
    // Expected to be absent in both rounds, even when the file has a fourth sample per pixel.
    EXPECT_EQ(std::count(tags.begin(), tags.end(), TIFFTAG_EXTRASAMPLES), 0);
    EXPECT_EQ(std::count(tags.begin(), tags.end(), TIFFTAG_IMAGEDESCRIPTION), 1);

    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    // TIFFGetField is variadic and writes through the pointers, so these must have the exact
    // 16-bit width libtiff uses for the tags. Starting from zero makes an absent tag fail the
    // checks below.
    std::uint16_t compression = 0, samples = 0, bits = 0, photometric = 0;
    char* description = nullptr;
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    // The string belongs to the open TIFF handle, so it has to be compared before TIFFClose.
    TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &description);
    EXPECT_EQ(compression, COMPRESSION_LZW);
    EXPECT_EQ(samples, withAlpha ? 4 : 3);
    EXPECT_EQ(bits, 8);
    EXPECT_EQ(photometric, PHOTOMETRIC_RGB);
    ASSERT_NE(description, nullptr);
    EXPECT_STREQ(description, "Tarsuvian Image");
    std::vector<std::uint8_t> line(static_cast<std::size_t>(TIFFScanlineSize(tif)));
    // Compressed strips are read from their first row.
    for (std::uint32_t row = 0; row <= 2; ++row) EXPECT_EQ(TIFFReadScanline(tif, line.data(), row, 0), 1);
    // After the loop the buffer holds row 2. Column 4 begins at byte 12 with three samples per
    // pixel and at byte 16 with four.
    const std::size_t at = 4u * samples;
    EXPECT_EQ(line[at], 10);
    EXPECT_EQ(line[at + 1], 20);
    EXPECT_EQ(line[at + 2], 30);
    if (withAlpha) {
      EXPECT_EQ(line[at + 3], 0);
    }
    TIFFClose(tif);

    CVGGenericImage2D readColour, readAlpha;
    CVGImageIO::LoadTIFF(path, readColour, readAlpha);
    ExpectSameRGB(colour, readColour);
    EXPECT_EQ(readAlpha.HasBody(), withAlpha);
    if (withAlpha) {
      CVGArray2D<Grey8> a(readAlpha);
      for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 9; ++x) ASSERT_EQ(a.GetPixel(x, y).value, mask.GetPixel(x, y).value ? 255 : 0);
    }
  }
}

TEST(ImageFilesRoundTrip, JpegQualityAndFrameKind) {
  TempDir dir;
  auto image = SmoothImage(64, 48);
  CVGImageIO::Save(image, dir.File("q.jpg"), 100);
  CVGImageIO::SaveProgressiveJPEG(image, dir.File("p.jpg"), 100);
  auto baseline = JpegMarkers(ReadFileBytes(dir.File("q.jpg")));
  auto progressive = JpegMarkers(ReadFileBytes(dir.File("p.jpg")));
  // The marker 0xC0 starts a baseline frame and 0xC2 a progressive one. The baseline file must
  // have the first and lack the second.
  EXPECT_NE(std::find(baseline.begin(), baseline.end(), 0xC0), baseline.end());
  EXPECT_EQ(std::find(baseline.begin(), baseline.end(), 0xC2), baseline.end());
  EXPECT_NE(std::find(progressive.begin(), progressive.end(), 0xC2), progressive.end());
  for (const char* name : {"q.jpg", "p.jpg"}) {
    CVGGenericImage2D read = CVGImageIO::Load(dir.File(name));
    ASSERT_EQ(read.Width(), 64);
    ASSERT_EQ(read.Height(), 48);
    // JPEG loses detail even at quality 100, so the pixels are held to a signal-to-noise floor and
    // not to equality.
    EXPECT_GT(Psnr(image, read), 40.0) << name;
  }
}

TEST(ImageFilesRoundTrip, SavedFilesTakeModeOfUmaskAndReplaceTheOldFile) {
  TempDir dir;
  std::string path = dir.File("m.ppm");
  // An older, shorter file under the same name shows that saving replaces the content and does not
  // append to it.
  WriteFileBytes(path, Bytes{'o', 'l', 'd'});
  // The mask belongs to the whole process, so it is set to a known value just for the save and put
  // back right after. A file created with 0666 then ends up as 0666 & ~022 = 0644.
  mode_t old = umask(022);
  CVGImageIO::Save(SmoothImage(2, 2), path, 100);
  umask(old);
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  // An 11-byte header and 2 * 2 * 3 = 12 sample bytes. Appending to the old content would give 26.
  EXPECT_EQ(ReadFileBytes(path).size(), 11u + 12);
  // Counts the directory entries: a helper file left behind by the save would make it 2.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()),
                          std::filesystem::directory_iterator()),
            1);
  int size[2] = {};
  CVGImageIO::GetImageSize(path, size);
  EXPECT_EQ(size[0], 2);
  EXPECT_EQ(size[1], 2);
}

#ifdef TAVO_IMAGE_INFO
// Built only when the build defines the path of the tool to run.
TEST(ImageFilesTool, ImageInfoPrintsOneJsonLinePerFile) {
  TempDir dir;
  CVGImageIO::SavePNG(dir.File("m.png"), SmoothImage(5, 4), MaskImage(5, 4), true);
  CVGImageIO::Save(GreyImage(3, 2), dir.File("g.pgm"), 100);
  // Two bytes without the "BM" signature, so the BMP reader has to refuse the file.
  WriteFileBytes(dir.File("bad.bmp"), Bytes{'X', 'X'});
  const std::string command = std::string(TAVO_IMAGE_INFO) + " " + dir.File("m.png") + " " +
                              dir.File("g.pgm") + " " + dir.File("bad.bmp");
  std::FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  // Returns a wait status and not an exit code, hence the WIFEXITED and WEXITSTATUS pair below.
  const int status = pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "a refused file makes the exit status 1";
  // The pipe carries standard output alone, so the line for the refused file must be printed there
  // too, in argument order with the others.
  EXPECT_EQ(output,
            "{\"file\":\"" + dir.File("m.png") +
                "\",\"width\":5,\"height\":4,\"colourClass\":3,\"precision\":1,\"alpha\":true}\n"
                "{\"file\":\"" + dir.File("g.pgm") +
                "\",\"width\":3,\"height\":2,\"colourClass\":2,\"precision\":1,\"alpha\":false}\n"
                "{\"file\":\"" + dir.File("bad.bmp") +
                "\",\"exception\":\"CVGImageIOBadFileException\",\"message\":\"Not a BMP file\",\"fileName\":\"" +
                dir.File("bad.bmp") + "\"}\n");
}
#endif
